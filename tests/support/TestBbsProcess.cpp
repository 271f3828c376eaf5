/*
 * Starts the test BBS as a child process and reads what it did from its log file. The constructor
 * makes a temporary folder, starts the program logging into it and takes the port from the first
 * output line. The log queries reread the whole file on each call, so they keep no position
 * between them.
 */
#include "support/TestBbsProcess.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tovrik::test {

namespace {

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovrik-bbs-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::vector<std::string> Command(const std::vector<std::string>& options, const std::string& log) {
  std::vector<std::string> argv{TOVRIK_TEST_BBS_PATH, "--log", log};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

// Occurrences don't overlap: "aa" is found twice in "aaaa".
int Count(const std::string& text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

// Members are initialised in declaration order, so the folder exists before the process starts.
// Without a first line, port_ stays 0 and Started() is false.
TTestBbsProcess::TTestBbsProcess(const std::vector<std::string>& options)
    : dir_(MakeTempDir()), log_(dir_ + "/bbs.log"), process_(Command(options, log_), true) {
  if (process_.ReadUntil("\n")) port_ = static_cast<uint16_t>(std::stoul(process_.Output));
}

TTestBbsProcess::~TTestBbsProcess() {
  // Stopped first, since the process logs into the folder removed next.
  process_.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TTestBbsProcess::Log() const {
  std::ifstream in(log_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TTestBbsProcess::WaitForLog(std::string_view text, int count, std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The log is checked before the deadline, so even a zero wait looks once.
  while (Count(Log(), text) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<pid_t> TTestBbsProcess::TransferPids() const {
  std::vector<pid_t> pids;
  std::istringstream lines(Log());
  const std::string started = "transfer started pid ";
  // stol stops at the first non-digit, so "transfer started pid 412: x" gives 412.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(started)) pids.push_back(static_cast<pid_t>(std::stol(line.substr(started.size()))));
  return pids;
}

}  // namespace tovrik::test
