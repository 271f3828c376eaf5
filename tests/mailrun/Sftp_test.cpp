// The mail run over SFTP against OpenSSH's server run by the test on 127.0.0.1
// (public-key login with the key in the test's home folder), and its host key
// checked against that home's known_hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "mailrun/MailRun.h"
#include "qwk/TestReplies.h"
#include "support/SshServer.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Each test starts its own SSH server and has its own home folder, so a host key trusted in one
// test is unknown in the next.
struct MailRunSftp : ::testing::Test {
  TempDir dir;
  std::unique_ptr<test::TTestSshServer> server;
  fs::path Home() const { return dir / "home"; }
  fs::path Served() const { return fs::path(server->Folder()) / "bbs"; }
  fs::path Downloads() const { return dir / "downloads"; }
  fs::path Packet() const { return dir / "packet"; }

  void SetUp() override {
    server = std::make_unique<test::TTestSshServer>(std::vector<std::string>{}, test::TSshService::Sftp);
    if (!server->Started()) TOVRIK_MISSING_PEER(server->Problem());
    for (const fs::path& p : {Home() / ".ssh", Served(), Downloads(), Packet()}) fs::create_directories(p);
    // The login key where a user keeps it, for libcurl to find.
    fs::copy_file(server->UserKey(), Home() / ".ssh" / "id_rsa");
    // Readable by the owner alone, as OpenSSH demands of a private key.
    fs::permissions(Home() / ".ssh" / "id_rsa", fs::perms::owner_read | fs::perms::owner_write);
    // Changes the environment of the test program itself, because the run happens in this process
    // and looks for the key and known_hosts under HOME. SetUp does it anew for each test, as the
    // folder differs.
    setenv("HOME", Home().c_str(), 1);
  }
  // Without this call the home has no known_hosts at all. A port other than 22 is written as
  // "[host]:port" there. The public key file reads "type key comment", and cutting at the last
  // space drops the comment.
  void TrustHostKey() const {
    const std::string key = ReadFile(fs::path(server->Folder()) / "host_key.pub");
    std::ofstream(Home() / ".ssh" / "known_hosts")
        << "[127.0.0.1]:" << server->Port() << " " << key.substr(0, key.rfind(' ')) << "\n";
  }
  TMailRunJob Job() const {
    TMailRunJob job;
    job.Account = {"sftp://127.0.0.1:" + std::to_string(server->Port()) + Served().string(), "TESTBBS",
                   server->User()};
    job.PacketDir = Packet();
    job.DownloadFolder = Downloads();
    return job;
  }
};

TEST_F(MailRunSftp, RepliesGoOutAndThePacketComesFromAKnownHost) {
  TrustHostKey();
  test::AppendTestReply(Packet(), "TESTBBS", "Over SSH");
  WriteFile(Served() / "TESTBBS.qwk", std::string(100000, 'q'));
  TMailRun run(TMailTransferSettings{});
  const TMailRunResult result = run.Run(Job());
  ASSERT_EQ(result.Outcome, TMailRunOutcome::moFetched) << result.Reason;
  EXPECT_EQ(ReadFile(Served() / "TESTBBS.rep"), ReadFile(Downloads() / "TESTBBS.REP"));
  EXPECT_EQ(result.RepliesSent, 1);
  EXPECT_TRUE(fs::exists(Packet() / "TESTBBS.MSG.SENT"));
  EXPECT_EQ(ReadFile(result.Packet), std::string(100000, 'q'));

  // The replies were put aside by the first run, so the second has nothing to send and finds no
  // packet: over SFTP, too, a missing file means no new mail.
  fs::remove(Served() / "TESTBBS.qwk");
  TMailRun again(TMailTransferSettings{});
  const TMailRunResult none = again.Run(Job());
  EXPECT_EQ(none.Outcome, TMailRunOutcome::moNoNewMail) << none.Reason;
}

TEST_F(MailRunSftp, AnUnknownHostKeyIsRefused) {
  test::AppendTestReply(Packet(), "TESTBBS", "Not for strangers");
  WriteFile(Served() / "TESTBBS.qwk", "mail");
  // The order matters: the first round needs a home without known_hosts, and the second writes
  // one. The queued replies survive the first round, so both have something to send.
  for (const bool listed : {false, true}) {
    // Not there at all, then another key under the server's name.
    if (listed) {
      // Same form of entry as in TrustHostKey(), so the server's name and port match and only the
      // key differs.
      std::ofstream(Home() / ".ssh" / "known_hosts")
          << "[127.0.0.1]:" << server->Port()
          << " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    }
    TMailRun run(TMailTransferSettings{});
    const TMailRunResult result = run.Run(Job());
    EXPECT_EQ(result.Outcome, TMailRunOutcome::moFailed);
    EXPECT_EQ(result.Status, TMailTransferStatus::tsUntrusted) << result.Reason;
    EXPECT_THAT(result.Reason, ::testing::HasSubstr("host key could not be verified"));
    EXPECT_TRUE(fs::exists(Packet() / "TESTBBS.MSG"));
    // Nothing may be uploaded before the host key has been checked.
    EXPECT_FALSE(fs::exists(Served() / "TESTBBS.rep"));
  }
}

}  // namespace
}  // namespace tovrik
