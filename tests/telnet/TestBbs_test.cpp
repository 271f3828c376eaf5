// The tests' own BBS (tovrik-test-bbs) against a plain socket, where every byte
// it sends is seen, and against lrzsz behind the program's telnet client
// (tovrik-cli telnet): downloads and uploads of 255-rich files byte for byte,
// the download the BBS cuts off, its time-outs, and no process left behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TestBbsProcess.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

using test::TChildProcess;
using test::TTestBbsProcess;

const std::string kPrompt = "Your choice: ";
// The start of a ZModem receiver's ZRINIT hex header.
const std::string kReceiverReady = "**\x18" "B01";

// A connection to the BBS without any telnet of its own.
class TPlainCaller {
 public:
  explicit TPlainCaller(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    Connected = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TPlainCaller() { HangUp(); }
  void Send(std::string_view bytes) const { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  bool ReadUntil(std::string_view text, size_t from = 0) { return test::ReadUntil(fd_, Received, text, from); }
  bool ReadToEnd() { return test::ReadToEnd(fd_, Received); }
  void HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Connected = false;
  std::string Received;

 private:
  int fd_ = -1;
};

// A file that a telnet layer or a ZModem stream is most likely to damage: runs
// of 255, CR NUL and CR LF, ZDLE, XON and XOFF with and without the high bit,
// and "rz" CR, between random bytes.
std::string HazardousBytes(size_t size, unsigned seed) {
  static const std::string hazards[] = {"\xff",     "\xff\xff\xff", std::string("\r\0", 2), "\r\n", "\x18",
                                        "\x11\x13", "\x91\x93",      "\x8d",                   "rz\r", "\xff\xfb\x01"};
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    if (random() % 2) {
      bytes += hazards[random() % std::size(hazards)];
    } else {
      bytes += static_cast<char>(random());
    }
  }
  bytes.resize(size);
  return bytes;
}

std::vector<std::string> LogLines(const TTestBbsProcess& bbs) {
  std::vector<std::string> lines;
  std::istringstream in(bbs.Log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ListensOnLoopbackOnly(uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, ":%04X ", port);
  std::ifstream tcp("/proc/net/tcp");
  int listening = 0, elsewhere = 0;
  for (std::string line; std::getline(tcp, line);) {
    // "sl local_address rem_address st": listening is state 0A.
    std::istringstream fields(line);
    std::string sl, address, remote, state;
    fields >> sl >> address >> remote >> state;
    if (state != "0A" || (address + " ").find(local) == std::string::npos) continue;
    ++listening;
    elsewhere += !address.starts_with("0100007F:");
  }
  return listening == 1 && elsewhere == 0;
}

TEST(TestBbs, MenuTextNegotiationAndGoodbyeOnAPlainSocket) {
  TTestBbsProcess bbs({"--calls", "2"});
  ASSERT_TRUE(bbs.Started());
  EXPECT_TRUE(ListensOnLoopbackOnly(bbs.Port()));

  TPlainCaller caller(bbs.Port());
  ASSERT_TRUE(caller.Connected);
  ASSERT_TRUE(caller.ReadUntil(kPrompt));
  // The offers first (WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL and DO BINARY, DO
  // TERMINAL-TYPE), then a cleared screen and the menu in colours, drawn in code
  // page 437, listing its keys.
  const std::string menu = caller.Received;
  EXPECT_TRUE(menu.starts_with("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x18\x1b[0m\x1b[2J"));
  for (const char* part : {"\x1b[0;1;37;44m\xc9\xcd\xcd", "\xbb\x1b[0m\r\n", "\xc8\xcd", "\xba", "Tovrik Test BBS",
                           "[D] \x1b[0;37;44mDownload (sz)", "[U] \x1b[0;37;44mUpload (rz)", "[T]", "[K]", "[Q]"})
    EXPECT_NE(menu.find(part), std::string::npos) << part;

  // T, the caller not in binary: the bare CR after RZ goes as CR NUL. After DO
  // BINARY (lower case key) it goes alone; the menu follows each time.
  struct Case {
    std::string Send;
    std::string Expected;
  } texts[] = {{"T", std::string("  RZ\r\0\x1b[20C", 9)}, {std::string("\xff\xfd\x00t", 4), "  RZ\r\x1b[20C"}};
  for (const Case& c : texts) {
    const size_t mark = caller.Received.size();
    caller.Send(c.Send);
    ASSERT_TRUE(caller.ReadUntil(kPrompt, mark)) << c.Send;
    const std::string shown = caller.Received.substr(mark);
    EXPECT_TRUE(shown.starts_with("T\r\n")) << shown;
    EXPECT_NE(shown.find(c.Expected), std::string::npos) << shown;
    EXPECT_NE(shown.find("[Q]"), std::string::npos);
  }

  // Negotiation and data around Q: the terminal type asked once offered and read;
  // an unknown option refused; NOP dropped; IAC IAC (the data byte 255) and
  // CR NUL are no keys; a command split over two writes.
  size_t mark = caller.Received.size();
  caller.Send("\xff\xfb\x18\xff\xfa\x18");
  caller.Send(std::string("\x00" "ansi\xff\xf0\xff\xf1\xff\xff\r\0\xff", 14));
  caller.Send("\xfd\x63q");
  ASSERT_TRUE(caller.ReadToEnd());
  const std::string last = caller.Received.substr(mark);
  EXPECT_EQ(last,
            "\xff\xfa\x18\x01\xff\xf0"  // SB TERMINAL-TYPE SEND
            "\xff\xfc\x63"              // WONT 99
            "Q\r\n\x1b[1;35mGoodbye from the Tovrik test BBS.\x1b[0m\r\n");
  caller.HangUp();

  // The second call; this caller hangs up.
  TPlainCaller second(bbs.Port());
  ASSERT_TRUE(second.ReadUntil(kPrompt));
  second.HangUp();
  ASSERT_TRUE(bbs.Process().Exited(test::kPeerWait));
  EXPECT_EQ(bbs.Process().ExitCode, 0);

  std::vector<std::string> lines = LogLines(bbs);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "listening on " + bbs.Address());
  EXPECT_TRUE(lines[1].starts_with("connected call 1 from 127.0.0.1:")) << lines[1];
  lines.erase(lines.begin(), lines.begin() + 2);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_TRUE(lines[8].starts_with("connected call 2 from 127.0.0.1:")) << lines[8];
  lines.erase(lines.begin() + 8);
  EXPECT_EQ(lines, (std::vector<std::string>{"key T", "caller DO 0", "key T", "caller WILL 24", "terminal ansi",
                                             "caller DO 99", "key Q", "closed by the BBS", "closed by the caller",
                                             "stopped"}));
}

struct TTransferFiles {
  test::TempDir Dir;
  std::string Packet = HazardousBytes(300 * 1024, 1);
  std::string Small = HazardousBytes(1000, 2);
  std::filesystem::path PacketPath = Dir / "TESTBBS.QWK";
  std::filesystem::path SmallPath = Dir / "small.bin";
  std::filesystem::path Uploads = Dir / "uploads";
  TTransferFiles() {
    test::WriteFile(PacketPath, Packet);
    test::WriteFile(SmallPath, Small);
    std::filesystem::create_directory(Uploads);
  }
  std::filesystem::path Folder(const std::string& name) {
    std::filesystem::create_directory(Dir / name);
    return Dir / name;
  }
};

// Presses the key, waits for the text that starts the transfer, and runs the
// program on the connection from there; its exit code.
int Transfer(TChildProcess& caller, const std::string& key, const std::string& start,
             const std::vector<std::string>& program, const std::filesystem::path& dir) {
  const size_t mark = caller.Output.size();
  caller.Write(key);
  if (!caller.ReadUntil(start, mark)) return -2;
  TChildProcess peer(program, true, dir.string());
  return test::Splice(caller, peer, caller.Output.substr(caller.Output.find(start, mark)));
}

// The ending line, once the menu's prompt has followed it.
std::string AfterTransfer(TChildProcess& caller, const std::string& ending, size_t from) {
  if (!caller.ReadUntil(ending, from))
    return "no \"" + ending + "\" before " + caller.Output.substr(std::max(from, caller.Output.size() - 200));
  const size_t at = caller.Output.find(ending, from);
  if (!caller.ReadUntil(kPrompt, at)) return "no menu after \"" + ending + "\"";
  return ending;
}

TEST(TestBbs, DownloadsTwiceAndUploadsByteForByteThroughTheTelnetClient) {
  TOVRIK_NEED_PEER("lrzsz", "sz", "rz");
  TTransferFiles files;
  TTestBbsProcess bbs({"--send", files.PacketPath.string(), files.SmallPath.string(), "--sz-args", "-q -b",
                       "--rz-dir", files.Uploads.string(), "--rz-args", "-q"});
  ASSERT_TRUE(bbs.Started());
  TChildProcess caller({TOVRIK_CLI_PATH, "telnet", bbs.Address()}, true);
  ASSERT_TRUE(caller.ReadUntil(kPrompt));

  // Two downloads on one connection, each a batch of both files, received by rz.
  for (const char* key : {"d", "D"}) {
    const std::filesystem::path into = files.Folder(std::string("down-") + key);
    const size_t mark = caller.Output.size();
    EXPECT_EQ(Transfer(caller, key, "rz\r", {"rz", "-q"}, into), 0) << key;
    EXPECT_EQ(AfterTransfer(caller, "Download ended: sz exit status 0.", mark), "Download ended: sz exit status 0.");
    EXPECT_TRUE(test::ReadFile(into / "TESTBBS.QWK") == files.Packet) << key;
    EXPECT_TRUE(test::ReadFile(into / "small.bin") == files.Small) << key;
  }

  // An upload, sent by sz to the BBS's rz.
  const size_t mark = caller.Output.size();
  EXPECT_EQ(Transfer(caller, "u", kReceiverReady, {"sz", "-q", "-b", files.PacketPath.string()}, files.Dir.path()),
            0);
  EXPECT_EQ(AfterTransfer(caller, "Upload ended: rz exit status 0.", mark), "Upload ended: rz exit status 0.");
  EXPECT_TRUE(test::ReadFile(files.Uploads / "TESTBBS.QWK") == files.Packet);

  caller.Write("q");
  ASSERT_TRUE(caller.ReadToEnd());
  EXPECT_NE(caller.Output.find("Goodbye from the Tovrik test BBS."), std::string::npos);
  ASSERT_TRUE(caller.Exited(test::kPeerWait));
  EXPECT_EQ(caller.ExitCode, 0);
  ASSERT_TRUE(bbs.Process().Exited(test::kPeerWait));
  EXPECT_EQ(bbs.Process().ExitCode, 0);

  // The log: the keys, each transfer with its command, its status and at least
  // the files' bytes in its direction.
  const std::string log = bbs.Log();
  const std::vector<pid_t> pids = bbs.TransferPids();
  ASSERT_EQ(pids.size(), 3u) << log;
  for (const char* line : {"terminal ansi", "key D", "key U", "key Q", "closed by the BBS"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
  const std::string sz = "sz -q -b " + files.PacketPath.string() + " " + files.SmallPath.string();
  EXPECT_NE(log.find("transfer started pid " + std::to_string(pids[0]) + ": " + sz), std::string::npos) << log;
  EXPECT_NE(log.find("transfer started pid " + std::to_string(pids[2]) + ": rz -q"), std::string::npos) << log;
  for (size_t i = 0; i < pids.size(); ++i) {
    const std::string ended = "transfer ended pid " + std::to_string(pids[i]) + ": exit 0, ";
    const size_t at = log.find(ended);
    ASSERT_NE(at, std::string::npos) << log;
    unsigned long long toCaller = 0, fromCaller = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at + ended.size(), "%llu bytes to the caller, %llu from the caller",
                          &toCaller, &fromCaller),
              2);
    EXPECT_GT(i < 2 ? toCaller : fromCaller, files.Packet.size() + files.Small.size() * (i < 2)) << i;
    EXPECT_TRUE(test::ProcessGone(pids[i])) << pids[i];
  }
}

TEST(TestBbs, CutsADownloadOffAndCancels) {
  TOVRIK_NEED_PEER("lrzsz", "sz", "rz");
  TTransferFiles files;
  TTestBbsProcess bbs({"--send", files.PacketPath.string(), "--sz-args", "-q", "--kill-after", "20000"});
  ASSERT_TRUE(bbs.Started());
  TChildProcess caller({TOVRIK_CLI_PATH, "telnet", bbs.Address()}, true);
  ASSERT_TRUE(caller.ReadUntil(kPrompt));

  const std::filesystem::path into = files.Folder("down");
  const size_t mark = caller.Output.size();
  const int rz = Transfer(caller, "k", "rz\r", {"rz", "-q"}, into);
  EXPECT_NE(rz, 0);
  EXPECT_NE(rz, -1) << "rz did not stop on the BBS's cancel";
  const std::string ending = "Download cut off by the BBS after 20000 bytes.";
  EXPECT_EQ(AfterTransfer(caller, ending, mark), ending);
  const std::vector<pid_t> pids = bbs.TransferPids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(test::ProcessGone(pids[0]));
  EXPECT_NE(bbs.Log().find("transfer ended pid " + std::to_string(pids[0]) +
                           ": killed (cut off by the BBS), 20000 bytes to the caller, "),
            std::string::npos)
      << bbs.Log();

  // The menu works on.
  const size_t before = caller.Output.size();
  caller.Write("T");
  EXPECT_TRUE(caller.ReadUntil(kPrompt, before));
}

TEST(TestBbs, LeavesNoProcessBehindHoweverItEnds) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  // Orphans come to the test, which can then see them end and reap them.
  struct TSubreaper {
    TSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~TSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper;
  TTransferFiles files;
  struct Case {
    const char* Ending;
    std::function<void(TTestBbsProcess&, TPlainCaller&)> End;
    int ExitCode;
    const char* Logged;
  } cases[] = {
      {"the caller hangs up", [](TTestBbsProcess&, TPlainCaller& c) { c.HangUp(); }, 0,
       "killed (closed by the caller)"},
      {"SIGTERM", [](TTestBbsProcess& b, TPlainCaller&) { b.Process().Signal(SIGTERM); }, 0,
       "killed (closed on signal 15)"},
      {"SIGKILL", [](TTestBbsProcess& b, TPlainCaller&) { b.Process().Signal(SIGKILL); }, 128 + SIGKILL, nullptr},
  };
  for (const Case& c : cases) {
    // A download that waits for a receiver that never comes.
    TTestBbsProcess bbs({"--send", files.PacketPath.string(), "--sz-args", "-q"});
    ASSERT_TRUE(bbs.Started());
    TPlainCaller caller(bbs.Port());
    ASSERT_TRUE(caller.ReadUntil(kPrompt));
    caller.Send("D");
    ASSERT_TRUE(caller.ReadUntil("rz\r")) << c.Ending;
    ASSERT_TRUE(bbs.WaitForLog("transfer started pid ")) << c.Ending;
    const pid_t sz = bbs.TransferPids().at(0);
    EXPECT_FALSE(test::ProcessGone(sz, std::chrono::milliseconds(0))) << c.Ending;

    c.End(bbs, caller);
    EXPECT_TRUE(test::ProcessGone(sz)) << c.Ending;
    ASSERT_TRUE(bbs.Process().Exited(test::kPeerWait)) << c.Ending;
    EXPECT_EQ(bbs.Process().ExitCode, c.ExitCode) << c.Ending;
    if (c.Logged) {
      EXPECT_NE(bbs.Log().find(c.Logged), std::string::npos) << bbs.Log();
    }
  }

  // The BBS's parent dies (here a shell that started it): the BBS goes, and its
  // transfer with it.
  const std::filesystem::path log = files.Dir / "orphan.log";
  TChildProcess shell({"sh", "-c",
                       std::string(TOVRIK_TEST_BBS_PATH) + " --log " + log.string() + " --send " +
                           files.PacketPath.string() + " --sz-args -q & echo pid $!; wait"},
                      true);
  // Two lines in either order: the BBS's port and the shell's "pid N".
  while (std::count(shell.Output.begin(), shell.Output.end(), '\n') < 2)
    ASSERT_TRUE(shell.ReadUntil("\n", shell.Output.rfind('\n') + 1)) << shell.Output;
  std::istringstream lines(shell.Output);
  pid_t bbs = 0;
  unsigned port = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("pid "))
      bbs = std::stoi(line.substr(4));
    else
      port = std::stoul(line);
  }
  TPlainCaller caller(static_cast<uint16_t>(port));
  ASSERT_TRUE(caller.ReadUntil(kPrompt));
  caller.Send("D");
  ASSERT_TRUE(caller.ReadUntil("rz\r"));
  pid_t sz = 0;
  const auto deadline = std::chrono::steady_clock::now() + test::kPeerWait;
  while (sz == 0 && std::chrono::steady_clock::now() < deadline) {
    const std::string text = test::ReadFile(log);
    const size_t at = text.find("transfer started pid ");
    if (at != std::string::npos) sz = std::stoi(text.substr(at + 21));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(sz, 0);
  shell.Signal(SIGKILL);
  EXPECT_TRUE(test::ProcessGone(bbs));
  EXPECT_TRUE(test::ProcessGone(sz));
  EXPECT_NE(test::ReadFile(log).find("closed on signal 15"), std::string::npos) << test::ReadFile(log);
}

TEST(TestBbs, TimesOutAndRefusesBadOptions) {
  // Nobody calls.
  {
    TTestBbsProcess bbs({"--timeout", "1"});
    ASSERT_TRUE(bbs.Started());
    ASSERT_TRUE(bbs.Process().Exited(test::kPeerWait));
    EXPECT_EQ(bbs.Process().ExitCode, 1);
    EXPECT_TRUE(bbs.WaitForLog("no caller for 1 seconds"));
  }
  // A caller who says nothing.
  {
    TTestBbsProcess bbs({"--timeout", "1"});
    ASSERT_TRUE(bbs.Started());
    TPlainCaller caller(bbs.Port());
    EXPECT_TRUE(caller.ReadToEnd());
    EXPECT_NE(caller.Received.find(kPrompt), std::string::npos);
    EXPECT_TRUE(bbs.WaitForLog("closed after 1 seconds of silence"));
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port", "65536"}, {"--timeout", "0"}, {"--calls"}, {"--kill-after", "-1"}, {"--colour", "on"}}) {
    std::vector<std::string> argv{TOVRIK_TEST_BBS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::RunResult r = test::Run(argv);
    EXPECT_EQ(r.ExitCode, 2) << args[0];
    EXPECT_NE(r.Err.find("usage: tovrik-test-bbs"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

}  // namespace
}  // namespace tovrik
