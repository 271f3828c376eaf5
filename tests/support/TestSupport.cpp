/*
 * Backs the test programs with file access, child processes, temporary changes to process state
 * and the bookkeeping for missing peers. The scoped classes change permissions, limits or
 * environment variables in the constructor and undo that in the destructor, so nested ones must
 * end in reverse order. RunCli goes through Run, which feeds and drains a child from one poll
 * loop. HavePeer asks MissingPeer, which searches through HaveProgram, and a peer that is not
 * required raises a counter through NoteSkippedPart. ExitStatus reads that counter, so it must be
 * called after the tests have run.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tovrik::test {

std::filesystem::path FixturePath(const std::string& relative) {
  return std::filesystem::path(TOVRIK_SOURCE_DIR) / "tests" / "fixtures" / relative;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  // Copying an empty file this way sets failbit on s, not on in, and the result is still an empty
  // string.
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  before_ = limit.rlim_cur;
  // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft one
  // again without privileges; a value above the hard limit makes setrlimit fail and the
  // constructor throw.
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = before_;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovrik-test-XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern itself, so the string must be writable and
  // holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable first so read-only fixtures inside can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A directory gets its permissions before increment descends into it, so one that was
    // unreadable can still be entered. Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

namespace {
constexpr uid_t kNobody = 65534;
}

// The order matters: the writable trees are opened while the thread still has its full rights,
// since another account could not change the mode of files it does not own. The folder is closed
// after them, in case it lies inside one of those trees.
TReadOnlyFolder::TReadOnlyFolder(const std::filesystem::path& folder,
                                 const std::vector<std::filesystem::path>& writable)
    : folder_(folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::path& tree : writable) {
    fs::permissions(tree, fs::perms::all, ec);
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // Directories need the execute bit to be entered; plain files get read and write only.
      const bool dir = it->is_directory(ec);
      fs::permissions(it->path(), dir ? fs::perms::all : fs::perms(0666), ec);
    }
  }
  fs::permissions(folder_, fs::perms(0555), ec);
  if (geteuid() == 0) {
    setfsuid(kNobody);
    // setfsuid reports no errors; it returns the previous id. The call with -1 changes nothing and
    // so reveals whether the switch took effect.
    unprivileged_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == kNobody;
  }
  const fs::path probe = folder_ / ".probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  // The outcome is measured by trying to create a file, not derived from the mode bits.
  refuses_ = fd < 0;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
}

TReadOnlyFolder::~TReadOnlyFolder() {
  // Root's rights come back first, because the ordinary account could not change the mode of a
  // folder owned by root.
  if (unprivileged_) setfsuid(0);
  std::error_code ec;
  std::filesystem::permissions(folder_, std::filesystem::perms(0755), ec);
}

RunResult Run(const std::vector<std::string>& argv, const std::string& input) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must not keep the write end of its own input, or it would never see end of file
    // there.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. 127 is also what a
    // shell reports for a command it cannot find.
    _exit(127);
  }
  close(in_pipe[0]);
  // With the parent's copies of the write ends open, the reads below would never reach end of
  // file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A blocking write of a large input could wait on a child that is itself waiting for its full
  // output pipe to be read.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    if (poll(fds, n, -1) < 0) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_pipe[0];
      // A closed pipe may report only POLLHUP; the read then returns 0 and ends that stream here.
      if (r <= 0) {
        (is_out ? out_open : err_open) = false;
      } else {
        (is_out ? result.Out : result.Err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9) becomes 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TScopedEnv::TScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // The old value is copied before setenv, which may invalidate the pointer. An empty old_ means
  // the variable was unset, which differs from set to an empty text.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

TScopedEnv::~TScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

RunResult RunCli(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{TOVRIK_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, input);
}

bool PeersRequired() {
  const char* v = std::getenv("TOVRIK_REQUIRE_PEERS");
  // Unset, empty and "0" mean no; any other text, even "false", means yes.
  return v && *v && std::string(v) != "0";
}

std::string MissingPeer(const std::string& package, std::initializer_list<std::string> programs) {
  for (const std::string& p : programs) {
    const bool there = p.find('/') != std::string::npos ? access(p.c_str(), X_OK) == 0 : HaveProgram(p);
    if (!there) {
      return package + " is not installed (" + p + " was not found)" +
             (PeersRequired() ? "; TOVRIK_REQUIRE_PEERS is set" : "");
    }
  }
  return {};
}

namespace {
int skipped_parts = 0;
}

void NoteSkippedPart(const std::string& why) {
  ++skipped_parts;
  // Null outside a running test, in which case the line carries no test name.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::cout << "[  SKIPPED ] part of " << (info ? std::string(info->test_suite_name()) + "." + info->name() : "")
            << ": " << why << std::endl;
}

bool HavePeer(const std::string& package, std::initializer_list<std::string> programs) {
  const std::string missing = MissingPeer(package, programs);
  if (missing.empty()) return true;
  if (PeersRequired()) {
    ADD_FAILURE() << missing;
  } else {
    NoteSkippedPart(missing);
  }
  return false;
}

int ExitStatus(int runResult) {
  // A failure outranks skips: the skipped code is returned only when nothing failed.
  if (runResult != 0) return runResult;
  const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
  if (skipped == 0 && skipped_parts == 0) return 0;
  std::cout << "[  SKIPPED ] " << skipped << " tests and " << skipped_parts << " parts of tests\n";
  return kSkippedExitCode;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace tovrik::test
