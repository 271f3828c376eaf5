// The mail run against real servers on 127.0.0.1: an FTP server (plain and with
// explicit TLS) and a QWK web endpoint (plain and TLS), each case for each of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <random>

#include "mailrun/MailRun.h"
#include "mailrun/MailRunSettings.h"
#include "support/MailPeers.h"
#include "qwk/TestReplies.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::TMailPeer;
using test::WriteFile;

using test::AppendTestReply;

// The same size and seed give the same bytes on each run, so a failed comparison can be repeated.
// Each call of the generator yields 32 bits, of which the cast keeps one byte.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

// Sorted because a directory iterator promises no order, so that a test can compare the result
// with a literal list. Names come without their folder, and whatever lies in the folder counts, so
// a leftover temporary file shows up as an extra name.
std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The certificates the TLS servers use: "trusted" is named by the CA setting,
// "stranger" is not.
struct TCertificates {
  TempDir dir;
  // The folder has to be declared first, since members are initialised in order and both
  // certificates are written into it. One failure makes this false, which each test's SetUp then
  // reports.
  bool made = test::MakeCertificate(dir.path(), "trusted") && test::MakeCertificate(dir.path(), "stranger");
};
// Made on the first call and shared by the tests of this program, so openssl runs once and not for
// each case. The folder lives until the program ends.
const TCertificates& Certificates() {
  static const TCertificates certificates;
  return certificates;
}

// The parameter picks the kind of server. Each test gets fresh folders for what the server serves,
// what the run downloads and where the replies queue, so no case sees files of another.
struct MailRunPeers : ::testing::TestWithParam<TMailPeer> {
  TempDir dir;
  fs::path Server() const { return dir / "server"; }
  fs::path Downloads() const { return dir / "downloads"; }
  fs::path Packet() const { return dir / "packet"; }
  const std::string earlier = "the packet fetched yesterday";

  void SetUp() override {
    // An empty text means that nothing is missing. This comes before the certificates are asked
    // for.
    if (const std::string missing = test::MailPeersMissing(); !missing.empty()) TOVRIK_MISSING_PEER(missing);
    ASSERT_TRUE(Certificates().made) << "openssl made no certificate";
    for (const fs::path& p : {Server(), Downloads(), Packet()}) fs::create_directories(p);
    // The previous packet stays where it is, whatever happens.
    WriteFile(Downloads() / "TESTBBS.QWK", earlier);
  }

  // The certificate is passed as a path without extension, to which Settings() adds ".pem" when it
  // names the CA file. It is set for the plain servers too. The caller must keep the returned
  // pointer for as long as a run needs the server.
  std::unique_ptr<test::TMailServer> Start(test::TMailServerOptions options = {},
                                           const std::string& certificate = "trusted") {
    options.Certificate = (Certificates().dir / certificate).string();
    auto server = std::make_unique<test::TMailServer>(GetParam(), Server(), options);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns one.
    EXPECT_TRUE(server->Listening());
    return server;
  }

  // Trusts the "trusted" certificate and bounds both waits at ten seconds, so a server that hangs
  // fails the test instead of blocking it. Tests about time-outs change their own copy.
  TMailTransferSettings Settings() const {
    TMailTransferSettings settings;
    settings.CaFile = (Certificates().dir / "trusted.pem").string();
    settings.ConnectTimeoutMs = 10000;
    settings.StallTimeoutMs = 10000;
    return settings;
  }

  // The default password is the one the servers accept, and it has a space in it, so each login
  // also shows that the password arrives unharmed. A test of a refused login passes another.
  TMailRunJob Job(const test::TMailServer& server, const std::string& password = "s3cret pass") const {
    TMailRunJob job;
    job.Account = {server.Url(), "TESTBBS", "reader"};
    job.Password = password;
    job.PacketDir = Packet();
    job.DownloadFolder = Downloads();
    return job;
  }

  // No packet came and nothing was left behind: yesterday's packet alone (beside
  // the reply packet built for the run, as "Pack Replies" leaves it).
  void ExpectEarlierPacketAlone() const {
    // The reply packet is there only if replies were queued; std::erase does nothing when the name
    // is absent, so the same check serves runs with and without replies. A partly written download
    // under another name would still fail the comparison.
    std::vector<std::string> files = Files(Downloads());
    std::erase(files, "TESTBBS.REP");
    EXPECT_EQ(files, std::vector<std::string>{"TESTBBS.QWK"});
    EXPECT_EQ(ReadFile(Downloads() / "TESTBBS.QWK"), earlier);
  }
};

TEST_P(MailRunPeers, RepliesGoOutAndAreMarkedSentThenThePacketComesAndIsConfirmed) {
  AppendTestReply(Packet(), "TESTBBS", "First reply\r\nwith two lines");
  // At 3000 characters this reply spans many of the 128-byte blocks of a QWK message file, beside
  // the short one above.
  AppendTestReply(Packet(), "TESTBBS", std::string(3000, 'x'));
  // 300 * 1024 + 17 is 307217 bytes, no multiple of a usual buffer size, so the last piece is a
  // short one. Random bytes also include line ends and zeros, which a transfer in text mode or
  // through C strings would damage.
  const std::string packet = RandomBytes(300 * 1024 + 17, 7);
  WriteFile(Server() / "TESTBBS.qwk", packet);
  const auto server = Start();

  TMailRun run(Settings());
  std::vector<TMailRunPhase> phases;
  int64_t lastDownloaded = 0;
  // Progress is reported many times within a phase, so a phase is noted only when it differs from
  // the last one noted. A phase that came back later would be noted again and fail the comparison
  // of the order below.
  run.OnProgress = [&](TMailRunPhase phase, const TTransferProgress& progress) {
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    if (phase == TMailRunPhase::mpDownloading) lastDownloaded = progress.Bytes;
  };
  const TMailRunResult result = run.Run(Job(*server));
  // ASSERT, because the checks below read the files named in the result, which mean something only
  // after a fetch.
  ASSERT_EQ(result.Outcome, TMailRunOutcome::moFetched) << result.Reason;
  EXPECT_EQ(result.Warning, "");

  // The reply packet reached the server byte for byte, and only then were the
  // replies put aside.
  EXPECT_EQ(result.ReplyPacket, Downloads() / "TESTBBS.REP");
  // The name ends in lower-case ".rep" on the server and in upper-case ".REP" in the download
  // folder; the contents must be equal.
  EXPECT_EQ(ReadFile(Server() / "TESTBBS.rep"), ReadFile(result.ReplyPacket));
  EXPECT_EQ(result.RepliesSent, 2);
  EXPECT_EQ(result.SentFile, Packet() / "TESTBBS.MSG.SENT");
  // The queue file must be gone under its old name, or the next run would send the same replies
  // again.
  EXPECT_FALSE(fs::exists(Packet() / "TESTBBS.MSG"));
  EXPECT_TRUE(fs::exists(result.SentFile));

  // The packet came whole, beside yesterday's, which kept its name.
  EXPECT_EQ(result.Packet, Downloads() / "TESTBBS-1.QWK");
  EXPECT_EQ(ReadFile(result.Packet), packet);
  EXPECT_EQ(ReadFile(Downloads() / "TESTBBS.QWK"), earlier);
  EXPECT_EQ(Files(Downloads()), (std::vector<std::string>{"TESTBBS-1.QWK", "TESTBBS.QWK", "TESTBBS.REP"}));
  // The last report of the download phase must have reached the full 307217 bytes.
  EXPECT_EQ(lastDownloaded, int64_t(packet.size()));

  if (test::PeerIsHttp(GetParam())) {
    // The web endpoint is told how many bytes arrived, here 307217. The request log shows the
    // order: replies first, then the packet, and the confirmation only after the packet has come.
    EXPECT_EQ(ReadFile(Server() / "received.log"), std::to_string(packet.size()) + "\n");
    EXPECT_EQ(ReadFile(Server() / "requests.log"),
              "POST /qwk\nGET /qwk\nPOST /qwk?received=" + std::to_string(packet.size()) + "\n");
    EXPECT_EQ(phases, (std::vector<TMailRunPhase>{TMailRunPhase::mpPacking, TMailRunPhase::mpUploading,
                                                 TMailRunPhase::mpDownloading, TMailRunPhase::mpConfirming}));
  } else {
    // FTP has no confirming request, so its run ends with the download phase.
    EXPECT_EQ(phases, (std::vector<TMailRunPhase>{TMailRunPhase::mpPacking, TMailRunPhase::mpUploading,
                                                 TMailRunPhase::mpDownloading}));
  }

  // Once more: nothing queued goes out again, and the BBS has nothing new.
  fs::remove(Server() / "TESTBBS.rep");
  // With both files gone the server has no packet to offer, and a reply packet found there
  // afterwards could only come from the second run.
  fs::remove(Server() / "TESTBBS.qwk");
  TMailRun again(Settings());
  const TMailRunResult second = again.Run(Job(*server));
  EXPECT_EQ(second.Outcome, TMailRunOutcome::moNoNewMail) << second.Reason;
  EXPECT_FALSE(second.ReplyPacketSent);
  EXPECT_FALSE(fs::exists(Server() / "TESTBBS.rep"));
}

// Nothing is queued and the server folder is empty, so the run comes straight to a download that
// finds no file. That must not count as a failure.
TEST_P(MailRunPeers, NoNewMailIsAResultOfItsOwn) {
  const auto server = Start();
  TMailRun run(Settings());
  const TMailRunResult result = run.Run(Job(*server));
  EXPECT_EQ(result.Outcome, TMailRunOutcome::moNoNewMail) << result.Reason;
  EXPECT_EQ(result.Status, TMailTransferStatus::tsNoFile);
  // Each protocol says it in its own way: the web endpoint answers 204 without content, the FTP
  // server refuses the file with 550 and a text, which must reach the user.
  EXPECT_THAT(result.Reason, ::testing::HasSubstr(test::PeerIsHttp(GetParam())
                                                      ? "204"
                                                      : "550 No QWK packet created (no new messages)"));
  ExpectEarlierPacketAlone();
}

TEST_P(MailRunPeers, AWrongPasswordIsRefusedWithTheReasonAndTheRepliesStayQueued) {
  AppendTestReply(Packet(), "TESTBBS", "Not yet sent");
  // Kept to compare byte for byte after the failed run; checking that the file still exists would
  // miss a changed queue.
  const std::string queued = ReadFile(Packet() / "TESTBBS.MSG");
  // A packet is waiting, so an empty download folder afterwards is due to the refusal and not to a
  // lack of mail.
  WriteFile(Server() / "TESTBBS.qwk", "new mail");
  const auto server = Start();
  TMailRun run(Settings());
  const TMailRunResult result = run.Run(Job(*server, "wrong"));
  EXPECT_EQ(result.Outcome, TMailRunOutcome::moFailed);
  EXPECT_EQ(result.Status, TMailTransferStatus::tsRefused);
  EXPECT_THAT(result.Reason, ::testing::HasSubstr(test::PeerIsHttp(GetParam()) ? "401" : "530"));
  EXPECT_THAT(result.Reason, ::testing::HasSubstr("stay queued"));
  EXPECT_EQ(result.RepliesSent, 0);
  EXPECT_EQ(ReadFile(Packet() / "TESTBBS.MSG"), queued);
  EXPECT_FALSE(fs::exists(Packet() / "TESTBBS.MSG.SENT"));
  ExpectEarlierPacketAlone();
}

TEST_P(MailRunPeers, AStalledDownloadTimesOutAndLeavesNothingBehind) {
  WriteFile(Server() / "TESTBBS.qwk", RandomBytes(200 * 1024, 3));
  test::TMailServerOptions options;
  // The server sends 20480 of the 204800 bytes and then goes silent with the connection still
  // open, so only the run's own time-out can end the transfer.
  options.StallAfter = 20 * 1024;
  const auto server = Start(options);
  TMailTransferSettings settings = Settings();
  settings.StallTimeoutMs = 1000;
  TMailRun run(settings);
  int64_t before = 0;
  // No replies are queued, so there is no upload to count and these bytes are those of the packet.
  // The last value stays for the check that the stall came in the middle.
  run.OnProgress = [&](TMailRunPhase, const TTransferProgress& progress) { before = progress.Bytes; };
  TMailRunJob job = Job(*server);
  const TMailRunResult result = run.Run(job);
  EXPECT_EQ(result.Outcome, TMailRunOutcome::moFailed);
  EXPECT_EQ(result.Status, TMailTransferStatus::tsTimedOut);
  EXPECT_THAT(result.Reason, ::testing::HasSubstr("stalled"));
  EXPECT_GT(before, 0) << "part of the packet came before the stall";
  ExpectEarlierPacketAlone();
}

TEST_P(MailRunPeers, CancelEndsARunningTransferAndLeavesNothingBehind) {
  WriteFile(Server() / "TESTBBS.qwk", RandomBytes(200 * 1024, 5));
  test::TMailServerOptions options;
  options.StallAfter = 10 * 1024;
  const auto server = Start(options);
  TMailTransferSettings settings = Settings();
  settings.StallTimeoutMs = 600000;  // only Cancel ends this one
  TMailRun run(settings);
  // Cancel comes from another thread, as from the window's.
  std::promise<void> moving;
  // A promise can be set only once and throws the second time, while progress keeps coming. The
  // bytes are tested first, so that an early report of 0 bytes does not use up the flag.
  std::atomic<bool> told{false};
  run.OnProgress = [&](TMailRunPhase, const TTransferProgress& progress) {
    if (progress.Bytes > 0 && !told.exchange(true)) moving.set_value();
  };
  // The thread takes the future for itself but only refers to the run, so it must be joined before
  // the run goes out of scope. Waiting for the first bytes makes sure that Cancel meets a transfer
  // under way.
  std::thread canceller([&run, started = moving.get_future()] {
    started.wait();
    run.Cancel();
  });
  const TMailRunResult result = run.Run(Job(*server));
  canceller.join();
  EXPECT_EQ(result.Outcome, TMailRunOutcome::moCancelled) << result.Reason;
  ExpectEarlierPacketAlone();
}

using MailRunTlsPeers = MailRunPeers;

// Both rounds use the same server and queue: a refused run leaves the replies in place, so the
// second round again has something to send.
TEST_P(MailRunTlsPeers, AnUntrustedCertificateIsRefused) {
  AppendTestReply(Packet(), "TESTBBS", "Not for strangers");
  WriteFile(Server() / "TESTBBS.qwk", "mail");
  const auto server = Start({}, "stranger");
  // The server shows the "stranger" certificate, which neither the CA file nor the system's store
  // vouches for. Without the second round, a check made only when a CA file is set would go
  // unnoticed.
  for (const bool withCaFile : {true, false}) {
    TMailTransferSettings settings = Settings();
    if (!withCaFile) settings.CaFile.clear();  // the system's store alone
    TMailRun run(settings);
    const TMailRunResult result = run.Run(Job(*server));
    EXPECT_EQ(result.Outcome, TMailRunOutcome::moFailed);
    EXPECT_EQ(result.Status, TMailTransferStatus::tsUntrusted);
    EXPECT_THAT(result.Reason, ::testing::HasSubstr("certificate could not be verified"));
    EXPECT_TRUE(fs::exists(Packet() / "TESTBBS.MSG"));
    // The upload comes first in a run, so a reply packet on the server would mean that data went
    // out before the certificate was checked.
    EXPECT_FALSE(fs::exists(Server() / "TESTBBS.rep"));
  }
  ExpectEarlierPacketAlone();
}

// gtest builds the test names with this, so each name must be unique and made of letters, digits
// and underscores only.
const auto kPeerName = [](const auto& info) { return std::string(test::PeerName(info.param)); };
INSTANTIATE_TEST_SUITE_P(Servers, MailRunPeers,
                         ::testing::Values(TMailPeer::Ftp, TMailPeer::Ftps, TMailPeer::Http, TMailPeer::Https),
                         kPeerName);
// Only the servers with TLS, as the plain ones show no certificate to refuse.
INSTANTIATE_TEST_SUITE_P(Servers, MailRunTlsPeers, ::testing::Values(TMailPeer::Ftps, TMailPeer::Https), kPeerName);

TEST(MailRunPlainFtps, AServerWithoutTlsIsRefusedBeforeTheLogin) {
  if (const std::string missing = test::MailPeersMissing(); !missing.empty()) TOVRIK_MISSING_PEER(missing);
  TempDir dir;
  const test::TMailServer server(TMailPeer::Ftp, dir.path(), {});
  ASSERT_TRUE(server.Listening());
  TMailRunJob job;
  job.Account = {"ftps" + server.Url().substr(3), "TESTBBS", "reader"};
  job.Password = "s3cret pass";
  job.DownloadFolder = dir.path();
  TMailRun run(TMailTransferSettings{});
  const TMailRunResult result = run.Run(job);
  EXPECT_EQ(result.Outcome, TMailRunOutcome::moFailed);
  EXPECT_THAT(result.Reason, ::testing::HasSubstr("TLS"));
}

// A server that takes the connection and then says nothing: no TLS handshake,
// no FTP greeting. The kernel completes the connection; nothing ever accepts it.
TEST(MailRunTimeouts, AServerThatNeverAnswersTimesOut) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Zeroed, so the port is 0 and bind lets the kernel choose a free one. The test cannot collide
  // with another program.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // From here on the kernel completes connections by itself; the queue of 8 has room for one from
  // each of the three schemes.
  ASSERT_EQ(listen(listener, 8), 0);
  // Overwrites the address with the one really bound, which is the only way to learn the chosen
  // port. It is in network byte order, hence ntohs below.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  TempDir dir;
  for (const std::string scheme : {"https", "ftps", "ftp"}) {
    TMailRunJob job;
    job.Account = {scheme + "://127.0.0.1:" + port + "/", "TESTBBS", ""};
    job.DownloadFolder = dir.path();
    TMailTransferSettings settings;
    // 300 ms is what the reason must show as "0.3 s". The TCP connection itself succeeds at once,
    // so this limit has to cover the wait for the handshake or the greeting as well.
    settings.ConnectTimeoutMs = 300;
    settings.StallTimeoutMs = 600000;  // the connect time-out alone ends these
    TMailRun run(settings);
    const TMailRunResult result = run.Run(job);
    EXPECT_EQ(result.Outcome, TMailRunOutcome::moFailed) << scheme;
    EXPECT_EQ(result.Status, TMailTransferStatus::tsTimedOut) << scheme << ": " << result.Reason;
    EXPECT_THAT(result.Reason, ::testing::HasSubstr("No connection to the server within 0.3 s")) << scheme;
    EXPECT_TRUE(fs::is_empty(dir.path())) << scheme;
  }
  close(listener);
}

// No server is started here: the reason must name the bad input and not a failed connection.
TEST(MailRunJob, BadInputIsRefusedBeforeAnyConnection) {
  TempDir dir;
  // An address needs a scheme the run knows, and one without any is refused like gopher. The QWK
  // ID becomes part of file names such as TESTBBS.QWK, so an empty one, one with a path in it and
  // one with a space are refused.
  const struct {
    std::string Address, QwkId, Expected;
  } cases[] = {
      {"gopher://bbs/", "TESTBBS", "is no ftp://"},
      {"bbs.example.org", "TESTBBS", "is no ftp://"},
      {"ftp://bbs/", "", "is no QWK ID"},
      {"ftp://bbs/", "../etc", "is no QWK ID"},
      {"ftp://bbs/", "A B", "is no QWK ID"},
  };
  for (const auto& c : cases) {
    TMailRunJob job;
    job.Account = {c.Address, c.QwkId, ""};
    job.DownloadFolder = dir.path();
    TMailRun run(TMailTransferSettings{});
    const TMailRunResult result = run.Run(job);
    EXPECT_EQ(result.Outcome, TMailRunOutcome::moFailed) << c.Address << " " << c.QwkId;
    EXPECT_THAT(result.Reason, ::testing::HasSubstr(c.Expected)) << c.Address << " " << c.QwkId;
  }
}

TEST(MailRunAddresses, FilesInTheFolderAndTheConfirmation) {
  // A slash is put between folder and file only where the address does not end in one, so the
  // first two cases give the same result.
  EXPECT_EQ(FileAddress("ftp://bbs.example.org", "X.qwk"), "ftp://bbs.example.org/X.qwk");
  EXPECT_EQ(FileAddress("ftp://bbs.example.org/", "X.qwk"), "ftp://bbs.example.org/X.qwk");
  EXPECT_EQ(FileAddress("ftps://bbs:2121/qwk", "X.rep"), "ftps://bbs:2121/qwk/X.rep");
  // The "~" must stay as it is: in libcurl's SFTP addresses it stands for the user's home folder.
  EXPECT_EQ(FileAddress("sftp://bbs/~/", "X.qwk"), "sftp://bbs/~/X.qwk");
  // The count starts a query with "?" or joins an existing one with "&".
  EXPECT_EQ(ReceivedAddress("https://bbs/qwk", 1234), "https://bbs/qwk?received=1234");
  EXPECT_EQ(ReceivedAddress("https://bbs/qwk?x=1", 5), "https://bbs/qwk?x=1&received=5");
  EXPECT_EQ(NoNewMailText(false), "No new mail");
  EXPECT_THAT(NoNewMailText(true), ::testing::HasSubstr("While you are online"));
  EXPECT_TRUE(SendsPasswordInClear("FTP://bbs/"));
  EXPECT_TRUE(SendsPasswordInClear("http://bbs/"));
  for (const char* safe : {"ftps://bbs/", "sftp://bbs/", "https://bbs/"}) EXPECT_FALSE(SendsPasswordInClear(safe));
}

TEST(MailRunSettings, TheTransfersInTheirOwnSectionBesideTheOthers) {
  TIniFile ini;
  ini.SetText("[Modem]\nBbsHost=bbs.example.org\n");
  TMailTransferSettings transfer;
  transfer.CaFile = "/etc/tovrik/bbs-ca.pem";
  transfer.StallTimeoutMs = 1500;
  // The [Modem] section must stay untouched. The connect time-out, left at its default of 30000
  // ms, is written out all the same.
  WriteTransferSettings(ini, transfer);
  EXPECT_EQ(ini.Text(),
            "[Modem]\nBbsHost=bbs.example.org\n\n"
            "[MailRun]\nCaFile=/etc/tovrik/bbs-ca.pem\nConnectTimeout=30000\nStallTimeout=1500\n");
  const TMailTransferSettings read = ReadTransferSettings(ini);
  EXPECT_EQ(read.CaFile, transfer.CaFile);
  EXPECT_EQ(read.ConnectTimeoutMs, 30000);
  EXPECT_EQ(read.StallTimeoutMs, 1500);

  // A time-out out of range or no number gives the default.
  for (const char* bad : {"5", "99", "3600001", "soon"}) {
    // Each round replaces the value of the last one, so only one bad value is read at a time: two
    // too small, one just above an hour in milliseconds and one that is no number.
    ini.WriteString(kMailRunSection, "StallTimeout", bad);
    EXPECT_EQ(ReadTransferSettings(ini).StallTimeoutMs, TMailTransferSettings{}.StallTimeoutMs) << bad;
  }
}

// One entry has only an address to dial, the other has mail-run data as well, so the lookup has to
// pass over the first.
TEST(MailRunSettings, EachBbsOfTheDirectoryByItsQwkId) {
  TBbsDirectory directory;
  TBbsEntry telnetOnly;
  telnetOnly.Name = "Dial only";
  telnetOnly.Address = "bbs.example.org";
  TBbsEntry mail;
  mail.Name = "Mail";
  mail.Address = "mail.example.org";
  mail.MailRunUrl = "https://mail.example.org/qwk";
  mail.QwkId = "TestBBS";
  mail.MailRunUser = "reader";
  directory.Put(telnetOnly);
  directory.Put(mail);

  // Entered as "TestBBS" and sought as "TESTBBS": the case of the letters does not matter, and the
  // account below keeps the spelling of the entry.
  const TBbsEntry* found = FindBbsByQwkId(directory, "TESTBBS");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "Mail");
  const auto account = MailRunAccount(*found);
  ASSERT_TRUE(account);
  // The account takes the mail-run address, not the address of the entry itself, which is
  // "mail.example.org".
  EXPECT_EQ(account->Address, "https://mail.example.org/qwk");
  EXPECT_EQ(account->QwkId, "TestBBS");
  EXPECT_EQ(account->User, "reader");
  EXPECT_EQ(FindBbsByQwkId(directory, "OTHER"), nullptr);
  EXPECT_FALSE(MailRunAccount(telnetOnly)) << "no mail-run address";
}

}  // namespace
}  // namespace tovrik
