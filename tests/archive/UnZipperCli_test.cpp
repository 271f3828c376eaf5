// tovrik-cli unzip: exit status, one line per failed item, any extension.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::ReadFile;
using test::RunCli;
using test::TempDir;

// Runs the tool once per table row and checks the exit code first, then standard error. The rows
// fix three levels: 0 when all went well, 1 when the archive opened but items failed, 2 when it
// could not be opened.
TEST(UnZipCli, ExitStatusAndFailureLines) {
  TempDir tmp;
  test::WriteFile(tmp / "text.zip", "not an archive, only text\r\n");
  // Same bytes as the first case under another extension, so a different result could only come
  // from the name.
  fs::copy_file(FixturePath("zip/structure.zip"), tmp / "PACKET.QWK");
  struct Case {
    std::string archive;
    int exit_code;
    std::vector<std::string> err_lines;  // each must appear on standard error
  } cases[] = {
      {FixturePath("zip/structure.zip").string(), 0, {}},
      {(tmp / "PACKET.QWK").string(), 0, {}},
      {FixturePath("zip/badcrc.zip").string(), 1, {"BAD.DAT: Failed CRC Check (ecArchive 23)\n"}},
      {FixturePath("zip/unsupported.zip").string(),
       1,
       {"BZIP2.TXT: Cannot extract file - newer version required (ecArchive 1)\n",
        "SECRET.TXT: Cannot extract file - invalid password (ecArchive 4)\n"}},
      {(tmp / "text.zip").string(), 2, {"Unhandled Archive Type\n"}},
      {(tmp / "missing.zip").string(), 2, {"File not found\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::path dest = tmp / "dest";
    // Both structure.zip cases write the same file names, so without a fresh destination the
    // second would run over the first one's output.
    fs::remove_all(dest);
    fs::create_directory(dest);
    auto r = RunCli({"unzip", c.archive, dest.string()});
    EXPECT_EQ(r.ExitCode, c.exit_code) << r.Err;
    // A substring search: the trailing newline pins where the line ends, but other output may
    // surround it.
    for (const std::string& line : c.err_lines) EXPECT_NE(r.Err.find(line), std::string::npos) << r.Err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.Err, "");
    }
  }
  EXPECT_TRUE(fs::exists(tmp / "PACKET.QWK"));  // never renamed
  // A missing destination argument shares status 2 with an archive that cannot be opened.
  EXPECT_EQ(RunCli({"unzip", "only-one-argument"}).ExitCode, 2);
}

TEST(UnZipCli, MaskChoosesItems) {
  TempDir tmp;
  // Semicolons separate the patterns and case is ignored, so "readme" selects README.
  auto r = RunCli({"unzip", FixturePath("zip/structure.zip").string(), tmp.path().string(), "*.TXT;readme"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "EMPTY.TXT", "README"}));
}

// The same bytes and times as the unzip tool gives, paths dropped, later items replacing earlier ones.
TEST(UnZipCli, SameFilesAsUnzip) {
  TOVRIK_NEED_PEER("Info-ZIP unzip", "unzip");
  for (const char* name : {"structure.zip", "mzstub.zip", "datadesc.zip", "deflate.zip"}) {
    SCOPED_TRACE(name);
    TempDir ours, theirs;
    std::string archive = FixturePath(std::string("zip/") + name).string();
    auto r = RunCli({"unzip", archive, ours.path().string()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // -j drops stored paths as the tool does; items may then share a name, and -o makes unzip
    // overwrite instead of asking.
    auto o = test::Run({"unzip", "-q", "-o", "-j", archive, "-d", theirs.path().string()});
    ASSERT_EQ(o.ExitCode, 0) << o.Err;
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(theirs.path())) {
      ++count;
      fs::path mine = ours.path() / e.path().filename();
      ASSERT_TRUE(fs::exists(mine)) << mine;
      EXPECT_EQ(ReadFile(mine), ReadFile(e.path())) << mine;
      EXPECT_EQ(fs::last_write_time(mine), fs::last_write_time(e.path())) << mine;
    }
    // The loop only finds files missing from our side; equal counts rule out extra ones.
    EXPECT_EQ(count, static_cast<size_t>(std::distance(fs::directory_iterator(ours.path()), {})));
  }
}

}  // namespace
}  // namespace tovrik
