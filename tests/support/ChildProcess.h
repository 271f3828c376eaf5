// A program a test runs beside itself (a peer, a server, a relay): in a process
// group of its own that dies with the test (with the thread that started it, as
// the kernel's parent-death signal goes), its standard input and output on pipes
// when asked. Standard C++ and POSIX only, without GoogleTest, so that the
// benchmarks can use it too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::test {

// The wait for anything a peer should do: generous, for loaded machines.
inline constexpr std::chrono::milliseconds kPeerWait{30000};

// Reads from a descriptor (a pipe, a socket) into `into` until the text appears
// at or after `from`; false after the wait or at the end of the input.
bool ReadUntil(int fd, std::string& into, std::string_view text, size_t from = 0,
               std::chrono::milliseconds wait = kPeerWait);
// Reads until the end of the input; false after the wait.
bool ReadToEnd(int fd, std::string& into, std::chrono::milliseconds wait = kPeerWait);

class TChildProcess {
 public:
  // Starts argv[0] (looked up on the PATH) in the folder `dir` (the test's own
  // when empty). Without pipes its standard input and output are /dev/null; its
  // standard error is the test's.
  TChildProcess(const std::vector<std::string>& argv, bool pipes, const std::string& dir = {});
  // Closes its input, gives it 5 seconds to end, then ends its group.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  int InputFd() const { return toChild_; }
  int OutputFd() const { return fromChild_; }

  // Writes all of the bytes to its input; false when it no longer reads.
  bool Write(std::string_view bytes);
  void CloseInput();
  // Reads its output into Output until the text appears at or after `from`;
  // false after the wait or at the end of its output.
  bool ReadUntil(std::string_view text, size_t from = 0, std::chrono::milliseconds wait = kPeerWait) {
    return test::ReadUntil(fromChild_, Output, text, from, wait);
  }
  // Reads its output until it ends; false after the wait.
  bool ReadToEnd(std::chrono::milliseconds wait = kPeerWait) { return test::ReadToEnd(fromChild_, Output, wait); }
  // True once it has ended (reaped, its exit code in ExitCode).
  bool Exited(std::chrono::milliseconds wait);
  // SIGTERM to its group, and SIGKILL after 5 seconds; true once it has ended.
  bool Stop();
  void Signal(int signal);

  // Everything read from its output so far.
  std::string Output;
  // Its exit status, or 128 + the signal that ended it; -1 while it runs.
  int ExitCode = -1;

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
};

// Runs `program` on the connection of `caller` (a relay whose standard input and
// output are a connection, as tovrik-cli telnet) until the program ends: the
// program reads `pending` first (what the caller printed already and was meant
// for it), then what the caller prints; what the program prints goes to the
// caller. What the caller printed meanwhile is added to caller.Output as well.
// The program's exit code, or -1 when it had not ended within the wait (it is
// stopped then).
int Splice(TChildProcess& caller, TChildProcess& program, std::string pending,
           std::chrono::milliseconds wait = std::chrono::milliseconds(120000));

// True once no process `pid` is left (none at all, or a zombie), within the wait;
// a zombie child of the test is reaped.
bool ProcessGone(pid_t pid, std::chrono::milliseconds wait = kPeerWait);

}  // namespace tovrik::test
