// tovrik-cli telnet HOST:PORT --rz DIR against the tests' own BBS running
// Debian's sz: the BBS's screens on standard output, the ZModem sends received
// into DIR in between (one line per file on standard error), the next download
// of the same name as NAME-1, "RZ" CR starting nothing, and the download the BBS
// cuts off.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TestBbsProcess.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TChildProcess;
using test::TTestBbsProcess;

const std::string kPrompt = "Your choice: ";

// Every byte value, runs of 255, CR NUL, the start of a ZModem header and "rz"
// CR: what telnet and ZModem must carry untouched.
std::string AwkwardBytes(size_t size) {
  std::string pattern;
  for (int b = 0; b < 256; ++b) pattern += static_cast<char>(b);
  pattern += std::string(5, '\xff') + std::string("\r\0", 2) + "**\x18" "B00" + "rz\r";
  std::string bytes;
  while (bytes.size() < size) bytes += pattern;
  bytes.resize(size);
  return bytes;
}

// tovrik-cli with its standard error in a file.
struct TCliSession {
  TCliSession(const std::string& address, const fs::path& dir, const fs::path& errFile)
      : Cli({"sh", "-c", "exec \"$0\" telnet \"$1\" --rz \"$2\" 2>\"$3\"", TOVRIK_CLI_PATH, address, dir.string(),
             errFile.string()},
            true) {}
  // Presses a key and reads the screen until the menu's prompt comes again.
  bool Press(const std::string& key) {
    const size_t from = Cli.Output.size();
    return Cli.Write(key) && Cli.ReadUntil(kPrompt, from);
  }
  TChildProcess Cli;
};

TEST(TelnetRzCli, DownloadsLandInTheFolderAndTheScreenGoesOn) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  const fs::path sent = door / "AWKWARD.QWK";
  const std::string data = AwkwardBytes(300000);
  test::WriteFile(sent, data);
  TTestBbsProcess bbs({"--send", sent.string(), "--sz-args", "-q", "--kill-after", "65536"});
  ASSERT_TRUE(bbs.Started());
  test::TempDir dl;
  const fs::path errFile = door / "err";
  TCliSession s(bbs.Address(), dl.path(), errFile);
  ASSERT_TRUE(s.Cli.ReadUntil(kPrompt));

  ASSERT_TRUE(s.Press("D"));
  EXPECT_EQ(test::ReadFile(dl / "AWKWARD.QWK"), data);
  ASSERT_TRUE(s.Press("T"));
  EXPECT_NE(s.Cli.Output.find("<- RZ and a carriage return; nothing starts."), std::string::npos);
  ASSERT_TRUE(s.Press("D"));
  EXPECT_EQ(test::ReadFile(dl / "AWKWARD-1.QWK"), data);
  ASSERT_TRUE(s.Press("K"));
  ASSERT_TRUE(bbs.WaitForLog("killed (cut off by the BBS)"));
  ASSERT_TRUE(s.Cli.Write("Q"));
  ASSERT_TRUE(s.Cli.ReadToEnd());
  ASSERT_TRUE(s.Cli.Exited(test::kPeerWait));
  EXPECT_EQ(s.Cli.ExitCode, 3) << "a download failed";

  // Standard error: a line per file, and why the last download failed.
  const std::string dir = dl.path().string();
  EXPECT_EQ(test::ReadFile(errFile), "Received " + dir + "/AWKWARD.QWK (300000 bytes)\n"
                                     "Received " + dir + "/AWKWARD-1.QWK (300000 bytes)\n"
                                     "Failed " + dir + "/AWKWARD-2.QWK.part: The BBS's sender gave up\n"
                                     "Download failed: the BBS's sender gave up.\n");
  // Standard output: the BBS's screens, with nothing of the transfers.
  const std::string& out = s.Cli.Output;
  EXPECT_EQ(out.find("**\x18" "B0"), std::string::npos) << "no ZModem header shown";
  EXPECT_EQ(out.find("rz\r"), std::string::npos);
  EXPECT_NE(out.find("Download ended: sz exit status 0."), std::string::npos);
  EXPECT_NE(out.find("Goodbye from the Tovrik test BBS."), std::string::npos);
  EXPECT_EQ(bbs.TransferPids().size(), 3u);
}

// A sender that asks to resume (sz -r) continues the part file that an earlier
// download of the session left, which then takes its own name, instead of
// starting a new one.
TEST(TelnetRzCli, AResumeKeepsTheName) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  const fs::path sent = door / "AWKWARD.QWK";
  const std::string data = AwkwardBytes(200000);
  test::WriteFile(sent, data);
  TTestBbsProcess bbs({"--send", sent.string(), "--sz-args", "-q -r", "--kill-after", "70000"});
  ASSERT_TRUE(bbs.Started());
  test::TempDir dl;
  TCliSession s(bbs.Address(), dl.path(), door / "err");
  ASSERT_TRUE(s.Cli.ReadUntil(kPrompt));
  ASSERT_TRUE(s.Press("K"));
  ASSERT_TRUE(bbs.WaitForLog("killed (cut off by the BBS)"));
  const std::string partial = test::ReadFile(dl / "AWKWARD.QWK.part");
  ASSERT_LT(partial.size(), data.size());
  EXPECT_EQ(partial, data.substr(0, partial.size()));
  EXPECT_FALSE(fs::exists(dl / "AWKWARD.QWK")) << "nothing looks finished";
  ASSERT_TRUE(s.Press("D"));
  EXPECT_EQ(test::ReadFile(dl / "AWKWARD.QWK"), data);
  EXPECT_FALSE(fs::exists(dl / "AWKWARD.QWK.part"));
  EXPECT_FALSE(fs::exists(dl / "AWKWARD-1.QWK"));
}

// A file of the offered name that this program did not leave incomplete is
// never resumed, replaced or appended to, whatever the sender asks (resume with
// clobber or append, a shorter file of the same name or part name): the
// download gets the next free name.
TEST(TelnetRzCli, AResumeOfAnotherFileTakesANewName) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  const fs::path sent = door / "AWKWARD.QWK";
  const std::string data = AwkwardBytes(100000);
  test::WriteFile(sent, data);
  const std::string yesterday(100000, 'Y');
  struct TCase {
    const char* Args;
    std::string Before;
    const char* There = "AWKWARD.QWK";
  };
  const TCase cases[] = {{"-q -r -y", yesterday},
                         {"-q -r -+", yesterday},
                         {"-q -r", data.substr(0, 70000)},
                         // A part file of that name that this program did not leave.
                         {"-q -r", data.substr(0, 70000), "AWKWARD.QWK.part"}};
  for (const auto& [args, before, there] : cases) {
    SCOPED_TRACE(std::string(args) + " " + there);
    TTestBbsProcess bbs({"--send", sent.string(), "--sz-args", args});
    ASSERT_TRUE(bbs.Started());
    test::TempDir dl;
    test::WriteFile(dl / there, before);
    TCliSession s(bbs.Address(), dl.path(), door / "err");
    ASSERT_TRUE(s.Cli.ReadUntil(kPrompt));
    ASSERT_TRUE(s.Press("D"));
    EXPECT_EQ(test::ReadFile(dl / there), before) << "untouched";
    EXPECT_EQ(test::ReadFile(dl / "AWKWARD-1.QWK"), data);
  }
}

TEST(TelnetRzCli, BadArgumentsAreRefused) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"telnet"}, {"telnet", "127.0.0.1:1", "--rz"}, {"telnet", "--rz", "/tmp"}, {"telnet", "a", "b"}}) {
    const test::RunResult r = test::RunCli(args);
    EXPECT_EQ(r.ExitCode, 2) << args.size();
    EXPECT_EQ(r.Err, "usage: tovrik-cli telnet HOST[:PORT] [--rz DIR]\n");
  }
  // A folder that is not there is said at the first download, not here; an
  // address that cannot be reached fails as without --rz.
  const test::RunResult r = test::RunCli({"telnet", "127.0.0.1:1", "--rz", "/nonexistent"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "Could not connect to 127.0.0.1:1: the connection was refused.\n");
}

}  // namespace
}  // namespace tovrik
