// The SSH connection against OpenSSH's sshd on 127.0.0.1, whose sessions run the
// tests' own BBS: host keys (unknown, accepted and remembered, changed), login
// by key, the welcome screen, and a ZModem download through tovrik-cli ssh.
#include "ssh/SshConnection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/ChildProcess.h"
#include "support/SshServer.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;

TEST(SshAddress, Forms) {
  struct {
    const char* Text;
    const char* User;
    const char* Host;
    uint16_t Port;
  } good[] = {{"bbs.example.org", "", "bbs.example.org", 22},
              {"sysop@bbs.example.org:2222", "sysop", "bbs.example.org", 2222},
              {"a@b@host:22", "a@b", "host", 22},
              {"[::1]:2022", "", "::1", 2022},
              {"guest@::1", "guest", "::1", 22}};
  for (const auto& c : good) {
    const TSshAddress a = ParseSshAddress(c.Text);
    EXPECT_EQ(a.User, c.User) << c.Text;
    EXPECT_EQ(a.Host, c.Host) << c.Text;
    EXPECT_EQ(a.Port, c.Port) << c.Text;
  }
  for (const char* bad : {"", "@host", "host:", "host:0", "host:65536", "host:22x", "[::1", "[::1]x", "user@"}) {
    EXPECT_THROW(ParseSshAddress(bad), ESshError) << bad;
  }
}

// Reads the stream until `text` has come; what was read.
std::string ReadUntil(int fd, const std::string& text) {
  std::string got;
  test::ReadUntil(fd, got, text);
  return got;
}

class SshServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test::TTestSshServer>(std::vector<std::string>{"--send", file_.string()});
    if (!server_->Started()) GTEST_SKIP() << server_->Problem();
  }

  TSshOptions Options() const {
    TSshOptions o;
    o.Host = "127.0.0.1";
    o.Port = server_->Port();
    o.User = server_->User();
    o.KnownHostsFile = dir_ / "config" / "known_hosts";
    o.Identities = {server_->UserKey()};
    o.UseAgent = false;
    return o;
  }

  test::TempDir dir_;
  fs::path file_ = [this] {
    std::string data;
    for (int i = 0; i < 200000; ++i) data += static_cast<char>((i * 7 + i / 251) & 0xff);
    test::WriteFile(dir_ / "SSHBBS.QWK", data);
    return dir_ / "SSHBBS.QWK";
  }();
  std::unique_ptr<test::TTestSshServer> server_;
};

TEST_F(SshServerTest, HostKeysAreAskedRememberedAndRefusedWhenChanged) {
  TSshPrompts refuse;
  std::string shown;
  refuse.AcceptNewHostKey = [&](const std::string&, const std::string& fingerprint) {
    shown = fingerprint;
    return false;
  };
  try {
    TSshConnection::Open(Options(), refuse);
    FAIL() << "an unknown host key was taken without asking";
  } catch (const ESshError& e) {
    EXPECT_NE(std::string(e.what()).find("was not accepted"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(shown.starts_with("SHA256:")) << shown;
  EXPECT_FALSE(fs::exists(Options().KnownHostsFile));

  int asked = 0;
  TSshPrompts accept;
  accept.AcceptNewHostKey = [&](const std::string&, const std::string& fingerprint) {
    ++asked;
    EXPECT_EQ(fingerprint, shown);
    return true;
  };
  {
    auto ssh = TSshConnection::Open(Options(), accept);
    EXPECT_EQ(ssh->Fingerprint(), shown);
    EXPECT_NE(ReadUntil(ssh->Fd(), "Your choice: ").find("Your choice: "), std::string::npos);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fs::exists(Options().KnownHostsFile));
  // Known now: not asked again.
  TSshConnection::Open(Options(), accept);
  EXPECT_EQ(asked, 1);

  // A new key for the same host is refused, whatever the prompt would say.
  ASSERT_TRUE(server_->ChangeHostKey()) << server_->Problem();
  try {
    TSshConnection::Open(Options(), accept);
    FAIL() << "a changed host key was accepted";
  } catch (const ESshError& e) {
    EXPECT_NE(std::string(e.what()).find("has changed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(asked, 1);
}

TEST_F(SshServerTest, AWrongKeyIsDenied) {
  TSshOptions o = Options();
  ASSERT_EQ(test::Run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "other").string()}).ExitCode, 0);
  o.Identities = {dir_ / "other"};
  TSshPrompts prompts;
  prompts.AcceptNewHostKey = [](const std::string&, const std::string&) { return true; };
  try {
    TSshConnection::Open(o, prompts);
    FAIL() << "logged in with a key the server does not know";
  } catch (const ESshError& e) {
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }
}

TEST_F(SshServerTest, CommandLineDownloadsOverSsh) {
  const fs::path downloads = dir_ / "in";
  fs::create_directories(downloads);
  std::vector<std::string> argv = {TOVRIK_CLI_PATH, "ssh", server_->Address(), "--rz", downloads.string(),
                                   "--identity", server_->UserKey(), "--accept-new-host-key"};
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  test::TChildProcess cli(argv, true);
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.ReadUntil("Your choice: ")) << cli.Output;
  ASSERT_TRUE(cli.Write("D"));
  ASSERT_TRUE(cli.ReadUntil("Download ended", cli.Output.size())) << cli.Output;
  ASSERT_TRUE(cli.Write("Q"));
  ASSERT_TRUE(cli.ReadToEnd());
  ASSERT_TRUE(cli.Exited(test::kPeerWait));
  EXPECT_EQ(cli.ExitCode, 0);
  EXPECT_EQ(test::ReadFile(downloads / "SSHBBS.QWK"), test::ReadFile(file_));
  EXPECT_NE(server_->BbsLog().find("transfer ended"), std::string::npos) << server_->BbsLog();
}

}  // namespace
}  // namespace tovrik
