/*
 * Starts programs with fork and exec, exchanges bytes with them over pipes and collects their exit
 * codes. Both readers go through ReadSome, one poll and one read at a time, until their deadline.
 * Within the class only Exited reaps the child, and the reaped_ flag it sets tells Signal and Stop
 * that the pid is no longer theirs to signal. Splice joins two such children by non-blocking
 * copying, then closes, waits for and if need be stops the program through the same methods.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>

namespace tovrik::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Never negative, because poll takes a negative timeout as no limit at all.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The test writes to pipes of programs that may have ended: an error, not a signal.
void IgnoreBrokenPipes() {
  static const bool once = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)once;
}

// Reads what arrives within the wait; false at the end of the input.
bool ReadSome(int fd, std::string& into, milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(wait.count()));
  // A timeout or an interrupted call is no end: it gives true with nothing added, and the caller's
  // own deadline decides whether to go on.
  if (ready <= 0) return ready == 0 || errno == EINTR;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

bool ReadUntil(int fd, std::string& into, std::string_view text, size_t from, milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  // The search comes before the read, so text already collected is found without touching the
  // descriptor, and text split over two reads is found once both halves are in.
  while (into.find(text, from) == std::string::npos) {
    if (Clock::now() >= deadline || fd < 0) return false;
    if (!ReadSome(fd, into, milliseconds(MsLeft(deadline)))) return into.find(text, from) != std::string::npos;
  }
  return true;
}

bool ReadToEnd(int fd, std::string& into, milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (fd >= 0 && Clock::now() < deadline) {
    if (!ReadSome(fd, into, milliseconds(MsLeft(deadline)))) return true;
  }
  return false;
}

TChildProcess::TChildProcess(const std::vector<std::string>& argv, bool pipes, const std::string& dir) {
  IgnoreBrokenPipes();
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec drops the child's spare pipe ends at exec; if it kept its copy of in[1], it
  // would never see the end of its input. The dup2 copies on 0 and 1 do not inherit the flag. If a
  // pipe fails, pid_ stays -1 and Started is false.
  if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl took effect, no death signal would come, so a changed
    // parent ends the child here.
    if (getppid() != parent) _exit(1);
    std::signal(SIGPIPE, SIG_DFL);
    if (pipes) {
      dup2(in[0], 0);
      dup2(out[1], 1);
    } else {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
    }
    // A failed chdir or exec is seen only as exit code 126 or 127; Started is still true then.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Set on both sides of the fork, so the group exists by the time the constructor returns,
  // whichever process runs first.
  if (pid_ > 0) setpgid(pid_, pid_);
  if (pipes) {
    // The parent must let go of out[1], or reading fromChild_ would never reach an end after the
    // child exits.
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
}

TChildProcess::~TChildProcess() {
  CloseInput();
  if (fromChild_ >= 0) close(fromChild_);
  if (pid_ > 0 && !Exited(milliseconds(5000))) Stop();
  // Whatever the group started goes with it.
  if (pid_ > 0) kill(-pid_, SIGKILL);
}

bool TChildProcess::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(toChild_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void TChildProcess::CloseInput() {
  if (toChild_ >= 0) close(toChild_);
  toChild_ = -1;
}

bool TChildProcess::Exited(milliseconds wait) {
  if (reaped_) return true;
  if (pid_ <= 0) return false;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // A program ended by SIGKILL, signal 9, gives 128 + 9 = 137.
      ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

void TChildProcess::Signal(int signal) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

bool TChildProcess::Stop() {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  kill(-pid_, SIGTERM);
  if (Exited(milliseconds(5000))) return true;
  kill(-pid_, SIGKILL);
  return Exited(milliseconds(5000));
}

int Splice(TChildProcess& caller, TChildProcess& program, std::string pending, milliseconds wait) {
  // Both ways through buffers, so that neither side can block the other.
  std::string toCaller;
  const int callerIn = caller.InputFd(), callerOut = caller.OutputFd();
  const int programIn = program.InputFd(), programOut = program.OutputFd();
  for (int fd : {callerIn, programIn}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Writes what fits and keeps the rest. When the reader has gone the bytes are dropped, or the
  // last loop would wait on them until the deadline.
  auto put = [](int fd, std::string& bytes) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) bytes.erase(0, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) bytes.clear();  // that side has gone
  };
  const auto deadline = Clock::now() + wait;
  bool programOpen = true, callerOpen = true;
  while (programOpen && Clock::now() < deadline) {
    // poll skips a descriptor of -1: a side is read only while its buffer is below 1 MiB, and
    // written only when something is waiting for it. Without the second rule an empty pipe, being
    // writable, would make the loop spin.
    pollfd fds[4] = {{callerOpen && pending.size() < (1 << 20) ? callerOut : -1, POLLIN, 0},
                     {toCaller.size() < (1 << 20) ? programOut : -1, POLLIN, 0},
                     {pending.empty() ? -1 : programIn, POLLOUT, 0},
                     {toCaller.empty() ? -1 : callerIn, POLLOUT, 0}};
    if (poll(fds, 4, MsLeft(deadline)) < 0 && errno != EINTR) break;
    char buffer[65536];
    if (fds[0].revents) {
      const ssize_t n = read(callerOut, buffer, sizeof buffer);
      if (n > 0) {
        pending.append(buffer, static_cast<size_t>(n));
        caller.Output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        callerOpen = false;
      }
    }
    if (fds[1].revents) {
      const ssize_t n = read(programOut, buffer, sizeof buffer);
      if (n > 0)
        toCaller.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        programOpen = false;
    }
    if (fds[2].revents) put(programIn, pending);
    if (fds[3].revents) put(callerIn, toCaller);
  }
  // The program's last words still go to the caller.
  while (!toCaller.empty() && Clock::now() < deadline) {
    pollfd p{callerIn, POLLOUT, 0};
    if (poll(&p, 1, MsLeft(deadline)) > 0) put(callerIn, toCaller);
  }
  // The caller lives on, and its Write takes EAGAIN as a failure, so its input goes back to
  // blocking.
  fcntl(callerIn, F_SETFL, fcntl(callerIn, F_GETFL) & ~O_NONBLOCK);
  program.CloseInput();
  if (!program.Exited(milliseconds(MsLeft(deadline)))) {
    program.Stop();
    return -1;
  }
  return program.ExitCode;
}

bool ProcessGone(pid_t pid, milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    // For a pid that is not a child of the test this fails and changes nothing. The status is
    // thrown away, so Exited can no longer obtain it for a process reaped here.
    waitpid(pid, nullptr, WNOHANG);  // a child of the test that has ended
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // "pid (name) state ...": the state follows the last parenthesis.
    const size_t close = line.rfind(')');
    // The name may itself hold parentheses: in "12 (a) b) Z 1" only the last one leads to the
    // state Z, two places further on.
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

}  // namespace tovrik::test
