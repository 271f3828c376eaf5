// tovrik-test-bbs run by a test: started with a log of its own in a temporary
// folder, its port read from its first line, stopped (with whatever it started)
// when the object goes. Without GoogleTest, so that the benchmarks can use it;
// the program's path comes from TOVRIK_TEST_BBS_PATH.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/ChildProcess.h"

namespace tovrik::test {

class TTestBbsProcess {
 public:
  // The program's options (see tests/support/bbs/TestBbs.cpp), without --log.
  explicit TTestBbsProcess(const std::vector<std::string>& options);
  ~TTestBbsProcess();
  TTestBbsProcess(const TTestBbsProcess&) = delete;
  TTestBbsProcess& operator=(const TTestBbsProcess&) = delete;

  // False when the program did not start or printed no port.
  bool Started() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  // "127.0.0.1:PORT", as a BBS address setting.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The log so far, and a wait until it holds a line containing `text` at least
  // `count` times.
  std::string Log() const;
  bool WaitForLog(std::string_view text, int count = 1, std::chrono::milliseconds wait = kPeerWait) const;
  // The processes of the transfers started so far ("transfer started pid N: ...").
  std::vector<pid_t> TransferPids() const;

  TChildProcess& Process() { return process_; }

 private:
  std::string dir_;
  std::string log_;
  TChildProcess process_;
  uint16_t port_ = 0;
};

}  // namespace tovrik::test
