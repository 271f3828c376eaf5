// Helpers shared by the tests: fixture paths, scratch directories, running tools.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovrik::test {

// A path inside tests/fixtures/ of the source tree.
std::filesystem::path FixturePath(const std::string& relative);

// Reads a whole file; fails the current test when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& data);

// A fresh directory under the system temporary folder, removed with its contents
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A folder whose contents cannot be changed, as on read-only media or in another
// user's folder. Its write permission is taken away; when the tests run as root
// (whom permissions do not stop), this thread reaches files with the rights of
// an ordinary account until the object goes. The trees the test goes on writing
// to are opened to everybody first.
class TReadOnlyFolder {
 public:
  TReadOnlyFolder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& writable);
  ~TReadOnlyFolder();
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;
  // True when a file cannot be made in the folder (else the test cannot be made).
  bool Refuses() const { return refuses_; }

 private:
  std::filesystem::path folder_;
  bool unprivileged_ = false;
  bool refuses_ = false;
};

struct RunResult {
  int ExitCode = -1;
  std::string Out;  // standard output
  std::string Err;  // standard error
};

// An environment variable set (or, with no value, unset) for the object's
// lifetime, then restored.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::optional<std::string>& value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs a program with arguments (no shell) and collects its output.
RunResult Run(const std::vector<std::string>& argv, const std::string& input = "");

// Runs build/bin/tovrik-cli with the arguments.
RunResult RunCli(const std::vector<std::string>& args, const std::string& input = "");

// True when a program of that name is on the PATH (for oracle peers).
bool HaveProgram(const std::string& name);

// Peer programs (lrzsz, Info-ZIP, telnetd, ...) and oracle libraries. test.sh
// installs them and sets TOVRIK_REQUIRE_PEERS: a missing peer then fails the test
// that needs it. Without the variable that test is skipped, and the test program
// ends with kSkippedExitCode, which CTest reports as skipped.
constexpr int kSkippedExitCode = 77;
bool PeersRequired();

// "" when every program is there (a name with a slash is a path); otherwise
// what is missing, naming the package.
std::string MissingPeer(const std::string& package, std::initializer_list<std::string> programs);

// For a part of a test that needs a peer: true when the programs are there.
// Otherwise the test goes on without that part: it fails with TOVRIK_REQUIRE_PEERS
// set, else the part is reported as skipped and so is the test program.
bool HavePeer(const std::string& package, std::initializer_list<std::string> programs);

// The exit status of a test program from RUN_ALL_TESTS()'s result: a run with
// skipped tests or parts that otherwise passed ends with kSkippedExitCode.
int ExitStatus(int runResult);

// Marks the current test program as having left out a part (for ExitStatus).
void NoteSkippedPart(const std::string& why);

// While it exists, no file of this process can grow beyond `bytes`: a write past
// the limit fails half-way with EFBIG, as on a full file system (and also for
// root, whom permissions do not stop). The signal such a write raises is ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long before_;
};

}  // namespace tovrik::test

// Ends the current test as skipped, or as failed with TOVRIK_REQUIRE_PEERS set,
// because a peer is missing: TOVRIK_MISSING_PEER("libvterm was not found").
#define TOVRIK_MISSING_PEER(why)                                  \
  do {                                                            \
    if (::tovrik::test::PeersRequired()) FAIL() << (why);         \
    GTEST_SKIP() << (why);                                        \
  } while (false)

// Skips (or fails) the current test unless the programs of the package are there:
// TOVRIK_NEED_PEER("lrzsz", "sz", "rz").
#define TOVRIK_NEED_PEER(package, ...)                                                             \
  do {                                                                                             \
    const std::string tovrik_missing_ = ::tovrik::test::MissingPeer(package, {__VA_ARGS__});       \
    if (!tovrik_missing_.empty()) TOVRIK_MISSING_PEER(tovrik_missing_);                            \
  } while (false)
