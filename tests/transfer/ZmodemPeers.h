// Peers of the ZModem tests: a child process on given descriptors (lrzsz's sz
// and rz, tovrik-cli rz), socket pairs, and a relay between two descriptors
// that corrupts or drops bytes at a seeded rate in either direction.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovrik::test {

// Both ends of a stream socket pair, closed with the object.
struct TSocketPair {
  int A = -1;
  int B = -1;
  TSocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    A = fds[0];
    B = fds[1];
  }
  ~TSocketPair() {
    CloseA();
    CloseB();
  }
  TSocketPair(const TSocketPair&) = delete;
  TSocketPair& operator=(const TSocketPair&) = delete;
  void CloseA() {
    if (A >= 0) close(A);
    A = -1;
  }
  void CloseB() {
    if (B >= 0) close(B);
    B = -1;
  }
};

// A program running with its standard input and output on the given
// descriptors and its standard error in a file; killed with the object if it is
// still running.
class TChild {
 public:
  TChild(const std::vector<std::string>& argv, int in, int out, const std::string& cwd = "",
         const std::string& errFile = "/dev/null") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~TChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // Waits at most ms for the exit; the exit code, or -1 when it is still running
  // (or died of a signal).
  int Wait(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0) {
      int status = 0;
      ReadPeak();
      const pid_t r = wait4(pid_, &status, WNOHANG, &usage_);
      if (r == pid_) {
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return code_;
  }
  bool Running() const { return pid_ > 0; }
  // The highest resident memory of the program seen while waiting, in KiB (the
  // high-water mark of its own image, read from /proc as it runs; the exit
  // status's figure would include the spawning process's).
  long PeakKiB() const { return peakKiB_; }
  // User and system time of the ended program.
  double CpuSeconds() const {
    return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
  }

 private:
  void ReadPeak() {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
      if (key == "VmHWM:" && status >> value) peakKiB_ = std::max(peakKiB_, value);
      status.ignore(1 << 20, '\n');
    }
  }

  pid_t pid_ = -1;
  long peakKiB_ = 0;
  rusage usage_{};
  int code_ = -1;
};

// What the relay does to the bytes it forwards.
struct TFaultPlan {
  double Rate = 0;  // chance of a fault per byte
  uint64_t Seed = 1;
  bool ToReceiver = true;  // faults on the sender's bytes
  bool ToSender = true;    // faults on the receiver's replies
  bool Corrupt = true;     // a fault changes the byte...
  bool Drop = true;        // ...or drops it (either, at random, when both)
};

// Forwards bytes between the sender's descriptor and the receiver's, in both
// directions, on a thread of its own, injecting the plan's faults. When one side
// ends its output the relay ends the other side's input (shutdown for writing)
// once everything before has been forwarded.
class TFaultRelay {
 public:
  TFaultRelay(int senderFd, int receiverFd, TFaultPlan plan) : plan_(plan), rng_(plan.Seed) {
    if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    dirs_[0].From = dirs_[1].To = senderFd;
    dirs_[0].To = dirs_[1].From = receiverFd;
    dirs_[0].Faulty = plan.ToReceiver;
    dirs_[1].Faulty = plan.ToSender;
    for (TDirection& d : dirs_) {
      fcntl(d.From, F_SETFL, fcntl(d.From, F_GETFL) | O_NONBLOCK);
      d.NextFault = NextGap();
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~TFaultRelay() {
    const char b = 1;
    (void)!write(stop_[1], &b, 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  TFaultRelay(const TFaultRelay&) = delete;
  TFaultRelay& operator=(const TFaultRelay&) = delete;

  // Faults injected so far towards the receiver (0) and the sender (1).
  uint64_t Faults(int dir) const { return dirs_[dir].Faults.load(); }
  uint64_t Forwarded(int dir) const { return dirs_[dir].Forwarded.load(); }

 private:
  struct TDirection {
    int From = -1;
    int To = -1;
    bool Faulty = false;
    std::string Pending;
    bool Ended = false;   // From gave its end
    bool ShutDone = false;
    uint64_t NextFault = 0;  // bytes until the next fault
    std::atomic<uint64_t> Faults{0};
    std::atomic<uint64_t> Forwarded{0};
  };

  uint64_t NextGap() {
    if (plan_.Rate <= 0) return UINT64_MAX;
    std::geometric_distribution<uint64_t> gap(plan_.Rate);
    return gap(rng_);
  }

  void Inject(TDirection& d, const char* data, size_t n) {
    size_t i = 0;
    while (i < n) {
      if (!d.Faulty || d.NextFault >= n - i) {
        d.Pending.append(data + i, n - i);
        if (d.Faulty) d.NextFault -= n - i;
        break;
      }
      d.Pending.append(data + i, d.NextFault);
      i += d.NextFault;
      const bool drop = plan_.Drop && (!plan_.Corrupt || rng_() % 2);
      if (!drop) d.Pending += static_cast<char>(data[i] ^ static_cast<char>(1 + rng_() % 255));
      ++i;
      ++d.Faults;
      d.NextFault = NextGap();
    }
  }

  void Run() {
    char buf[65536];
    for (;;) {
      pollfd fds[5];
      int n = 0;
      fds[n++] = {stop_[0], POLLIN, 0};
      int idx[2][2] = {{-1, -1}, {-1, -1}};
      for (int k = 0; k < 2; ++k) {
        TDirection& d = dirs_[k];
        if (!d.Ended && d.Pending.size() < (1u << 20)) {
          idx[k][0] = n;
          fds[n++] = {d.From, POLLIN, 0};
        }
        if (!d.Pending.empty()) {
          idx[k][1] = n;
          fds[n++] = {d.To, POLLOUT, 0};
        }
      }
      if (poll(fds, static_cast<nfds_t>(n), 1000) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      for (int k = 0; k < 2; ++k) {
        TDirection& d = dirs_[k];
        if (idx[k][0] >= 0 && fds[idx[k][0]].revents) {
          const ssize_t r = read(d.From, buf, sizeof buf);
          if (r > 0) {
            Inject(d, buf, static_cast<size_t>(r));
          } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            d.Ended = true;
          }
        }
        if (idx[k][1] >= 0 && fds[idx[k][1]].revents) {
          const ssize_t w = send(d.To, d.Pending.data(), d.Pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (w > 0) {
            d.Forwarded += static_cast<uint64_t>(w);
            d.Pending.erase(0, static_cast<size_t>(w));
          } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            d.Pending.clear();  // the other side has gone
          }
        }
        if (d.Ended && d.Pending.empty() && !d.ShutDone) {
          shutdown(d.To, SHUT_WR);
          d.ShutDone = true;
        }
      }
    }
  }

  TFaultPlan plan_;
  std::mt19937_64 rng_;
  int stop_[2] = {-1, -1};
  TDirection dirs_[2];
  std::thread thread_;
};

// The fault runs of a test: its own few by default; TOVRIK_ZMODEM_FAULT_RUNS
// (runs per rate), TOVRIK_ZMODEM_FAULT_SIZE (bytes) and TOVRIK_ZMODEM_FAULT_RATES
// (a comma-separated list) make the long runs of scripts/zmodem-faults.sh.
struct TFaultRuns {
  size_t Runs;
  size_t Size;
  std::vector<double> Rates = {1e-5, 1e-4, 1e-3};
};

inline TFaultRuns FaultRunsFromEnv(size_t runs, size_t size) {
  const auto number = [](const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : fallback;
  };
  TFaultRuns r{number("TOVRIK_ZMODEM_FAULT_RUNS", runs), number("TOVRIK_ZMODEM_FAULT_SIZE", size)};
  if (const char* list = std::getenv("TOVRIK_ZMODEM_FAULT_RATES"); list && *list) {
    r.Rates.clear();
    for (const char* p = list; *p;) {
      char* end = nullptr;
      const double rate = std::strtod(p, &end);
      if (end == p) break;
      r.Rates.push_back(rate);
      p = *end == ',' ? end + 1 : end;
    }
  }
  return r;
}

}  // namespace tovrik::test
