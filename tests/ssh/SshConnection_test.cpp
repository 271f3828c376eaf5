// The SSH connection against OpenSSH's sshd on 127.0.0.1, whose sessions run the
// tests' own BBS: host keys (unknown, accepted and remembered, changed), login
// by key, the welcome screen, and a ZModem download through tovrik-cli ssh.
#include "ssh/SshConnection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/ChildProcess.h"
#include "support/SshServer.h"
#include "support/TestSupport.h"

// The test's own server reads requests through libssh's message interface,
// which the library marks deprecated in favour of callbacks; it serves here.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tovrik {
namespace {

namespace fs = std::filesystem;

// Checks how an address is split, then how TSshConnection::Open deals with host keys and logins,
// on two kinds of server on the loopback address. TPasswordServer answers password logins on a
// thread of its own; SshServerTest starts a TTestSshServer for each test, for key logins and the
// BBS session. Open gets the target from TSshOptions and puts its questions through TSshPrompts;
// it reports failure as ESshError, whose text the tests search. The tests that call Open keep
// known hosts in a temporary directory and turn the agent off, so the user's own keys and hosts
// have no influence.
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
  // The user ends at the last "@", so "a@b@host:22" logs in as "a@b". An IPv6 address needs
  // brackets to carry a port: in "guest@::1" the colons belong to the address and the port stays
  // 22.
  for (const auto& c : good) {
    const TSshAddress a = ParseSshAddress(c.Text);
    EXPECT_EQ(a.User, c.User) << c.Text;
    EXPECT_EQ(a.Host, c.Host) << c.Text;
    EXPECT_EQ(a.Port, c.Port) << c.Text;
  }
  // Leaving the user out is allowed, but an "@" with nothing before it is not. A port has to be a
  // whole number from 1 to 65535 with nothing after it.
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

// A small SSH server of the test's own (libssh's server side) for what OpenSSH
// here cannot be given: logins by password and by keyboard-interactive, with a
// password of the test's choosing. Every session that gets a shell is told the
// terminal type and size it asked for, then closed.
class TPasswordServer {
 public:
  // Starts listening before the constructor returns, so a client can connect at once. If listening
  // fails, port_ stays 0 and no thread starts, which the test checks through Port().
  TPasswordServer(std::string password, int methods) : password_(std::move(password)), methods_(methods) {
    ssh_key key = nullptr;
    ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key);
    bind_ = ssh_bind_new();
    const int zero = 0;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    // Port 0 lets the system choose a free one, so tests running side by side do not collide;
    // getsockname below finds out which it was.
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &zero);
    // The bind takes the key over and releases it in ssh_bind_free, so it is not freed here.
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key);
    if (ssh_bind_listen(bind_) != SSH_OK) return;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TPasswordServer() {
    // Has to come before the connection below: Serve looks at the flag when the accept returns,
    // and if it were still false the loop could go back to waiting and the join would never end.
    stop_ = true;
    // A last connection releases the accept.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    // There is no thread to join if listening failed. The bind is freed only after the join,
    // because Serve uses it until it returns.
    if (thread_.joinable()) thread_.join();
    ssh_bind_free(bind_);
  }
  uint16_t Port() const { return port_; }
  int PasswordsTried() const { return tried_; }

 private:
  void Serve() {
    while (!stop_) {
      ssh_session session = ssh_new();
      // Clients are served one at a time, and one that fails the key exchange is dropped before
      // the next is accepted. The second look at stop_ keeps the destructor's bare connection,
      // which never speaks SSH, out of the key exchange.
      if (ssh_bind_accept(bind_, session) == SSH_OK && !stop_ && ssh_handle_key_exchange(session) == SSH_OK)
        Session(session);
      ssh_disconnect(session);
      ssh_free(session);
    }
  }

  bool Good(const char* password) {
    ++tried_;
    // The password can be null, and comparing a std::string with a null pointer is undefined, so
    // the pointer is tested first.
    return password && password_ == password;
  }

  // Answers the client's requests until it gets a shell: login, channel, terminal, shell. Each
  // message gets one reply, either in its own branch or the default refusal at the end, and is
  // then freed. A shell request arrives on an open channel, so channel is set by the time the loop
  // ends.
  void Session(ssh_session session) {
    ssh_channel channel = nullptr;
    std::string terminal;
    bool shell = false;
    while (!shell) {
      ssh_message m = ssh_message_get(session);
      // No message means that the connection has ended, as when the client gives up after refused
      // passwords.
      if (!m) return;
      const int type = ssh_message_type(m), subtype = ssh_message_subtype(m);
      bool answered = false;
      if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD && (methods_ & SSH_AUTH_METHOD_PASSWORD)) {
        if (Good(ssh_message_auth_password(m))) answered = ssh_message_auth_reply_success(m, 0) == SSH_OK;
      } else if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_INTERACTIVE &&
                 (methods_ & SSH_AUTH_METHOD_INTERACTIVE)) {
        // Keyboard-interactive takes two messages. The first asks to log in and is answered with a
        // prompt, which already counts as its reply; the second brings the answers. A wrong answer
        // leaves answered false and is refused below.
        if (!ssh_message_auth_kbdint_is_response(m)) {
          const char* prompts[] = {"Password: "};
          // Zero tells the client not to show what is typed at this prompt.
          char echo[] = {0};
          answered = ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo) == SSH_OK;
        } else if (ssh_userauth_kbdint_getnanswers(session) == 1 &&
                   Good(ssh_userauth_kbdint_getanswer(session, 0))) {
          answered = ssh_message_auth_reply_success(m, 0) == SSH_OK;
        }
      } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
        channel = ssh_message_channel_request_open_reply_accept(m);
        answered = channel != nullptr;
      } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_PTY) {
        // Kept for the welcome line: type "ansi" with 132 columns and 40 rows becomes "ansi
        // 132x40".
        terminal = std::string(ssh_message_channel_request_pty_term(m)) + " " +
                   std::to_string(ssh_message_channel_request_pty_width(m)) + "x" +
                   std::to_string(ssh_message_channel_request_pty_height(m));
        answered = ssh_message_channel_request_reply_success(m) == SSH_OK;
      } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SHELL) {
        shell = answered = ssh_message_channel_request_reply_success(m) == SSH_OK;
      }
      if (!answered) {
        // A refused login tells the client which methods may continue, so the list has to be set
        // before the default reply goes out.
        if (type == SSH_REQUEST_AUTH) ssh_message_auth_set_methods(m, methods_);
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
    }
    const std::string welcome = "Welcome, " + terminal + "\r\n";
    ssh_channel_write(channel, welcome.data(), static_cast<uint32_t>(welcome.size()));
    // The end of file and the close are what let the client's ReadToEnd return instead of waiting
    // for more.
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  }

  std::string password_;
  int methods_;
  ssh_bind bind_ = nullptr;
  uint16_t port_ = 0;
  std::thread thread_;
  // Set by the thread that destroys the server and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::atomic<int> tried_{0};
};

TEST(SshPassword, PasswordAndKeyboardInteractiveLogins) {
  // Each server offers one method only, so a login cannot succeed by falling back on the other.
  for (const int methods : {SSH_AUTH_METHOD_PASSWORD, SSH_AUTH_METHOD_INTERACTIVE}) {
    SCOPED_TRACE(methods == SSH_AUTH_METHOD_PASSWORD ? "password" : "keyboard-interactive");
    TPasswordServer server("s3cret", methods);
    ASSERT_NE(server.Port(), 0);
    test::TempDir dir;
    TSshOptions o;
    o.Host = "127.0.0.1";
    o.Port = server.Port();
    o.User = "caller";
    o.KnownHostsFile = dir / "known_hosts";
    // With no agent and no key files, Open has nothing to try but the password prompt.
    o.UseAgent = false;
    o.Identities = {};
    o.Columns = 132;
    o.Rows = 40;
    TSshPrompts prompts;
    prompts.AcceptNewHostKey = [](const std::string&, const std::string&) { return true; };
    std::vector<std::string> asked;
    std::vector<std::string> answers = {"wrong", "s3cret"};
    prompts.Password = [&](const std::string& prompt) -> std::optional<std::string> {
      asked.push_back(prompt);
      // The prompt has already been added to asked, so the first call takes index 0 and the second
      // index 1; later calls repeat the last answer. With "wrong" as the only answer, min(3, 1) -
      // 1 = 0 on the third try as well.
      return answers[std::min(asked.size(), answers.size()) - 1];
    };
    {
      // The second answer is right; the terminal type and size reach the server.
      auto ssh = TSshConnection::Open(o, prompts);
      std::string got;
      test::ReadToEnd(ssh->Fd(), got);
      EXPECT_EQ(got, "Welcome, ansi 132x40\r\n");
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("caller@127.0.0.1:" + std::to_string(server.Port())), std::string::npos) << asked[0];

    // Wrong every time: three tries, then the refusal.
    asked.clear();
    answers = {"wrong"};
    try {
      TSshConnection::Open(o, prompts);
      ADD_FAILURE() << "logged in with a wrong password";
    } catch (const ESshError& e) {
      EXPECT_NE(std::string(e.what()).find("Permission denied for caller@"), std::string::npos) << e.what();
    }
    // Counts the prompts of the second login only, since asked was cleared before it.
    EXPECT_EQ(asked.size(), 3u);
    // Cancelled at the prompt.
    prompts.Password = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // No answer means that the user cancelled, which has to end the login with an error.
    EXPECT_THROW(TSshConnection::Open(o, prompts), ESshError);
  }
}

class SshServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created here rather than as a plain member so that the file it is to send has been written
    // first.
    server_ = std::make_unique<test::TTestSshServer>(std::vector<std::string>{"--send", file_.string()});
    if (!server_->Started()) TOVRIK_MISSING_PEER(server_->Problem());
  }

  TSshOptions Options() const {
    TSshOptions o;
    o.Host = "127.0.0.1";
    o.Port = server_->Port();
    o.User = server_->User();
    // The fixture does not create the config directory, so remembering an accepted key has to work
    // without it.
    o.KnownHostsFile = dir_ / "config" / "known_hosts";
    o.Identities = {server_->UserKey()};
    o.UseAgent = false;
    return o;
  }

  // Declared before file_, whose initialiser writes into this directory; swapping the two would
  // use dir_ before it is built.
  test::TempDir dir_;
  fs::path file_ = [this] {
    std::string data;
    // Gives binary data with control characters in it, which a transfer must carry unchanged. The
    // i / 251 part keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
    // (1792 + 1) & 0xff = 1.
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
  // A refused key must leave no trace, or the next connection would take the host for a known one.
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
    // Getting as far as the BBS's own prompt shows that the login and the session work, not just
    // the host key check.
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
  // Still 1, so the changed key was refused without calling the prompt, which would have said yes.
  EXPECT_EQ(asked, 1);
}

TEST_F(SshServerTest, AWrongKeyIsDenied) {
  TSshOptions o = Options();
  ASSERT_EQ(test::Run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "other").string()}).ExitCode, 0);
  // Replaces the key the server knows. The host key is accepted below, so the refusal can only
  // come from the login.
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
  TOVRIK_NEED_PEER("lrzsz", "sz");
  const fs::path downloads = dir_ / "in";
  fs::create_directories(downloads);
  std::vector<std::string> argv = {TOVRIK_CLI_PATH, "ssh", server_->Address(), "--rz", downloads.string(),
                                   "--identity", server_->UserKey(), "--accept-new-host-key"};
  // Has to be set before the child starts, since it inherits the environment; it keeps the tool's
  // configuration in the temporary directory instead of the user's own.
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  test::TChildProcess cli(argv, true);
  ASSERT_TRUE(cli.Started());
  // Each key is sent only once the output shows that the BBS is ready for it, so the exchange does
  // not depend on timing.
  ASSERT_TRUE(cli.ReadUntil("Your choice: ")) << cli.Output;
  ASSERT_TRUE(cli.Write("D"));
  ASSERT_TRUE(cli.ReadUntil("Download ended", cli.Output.size())) << cli.Output;
  ASSERT_TRUE(cli.Write("Q"));
  ASSERT_TRUE(cli.ReadToEnd());
  ASSERT_TRUE(cli.Exited(test::kPeerWait));
  EXPECT_EQ(cli.ExitCode, 0);
  // Compares the whole file, so a byte lost or altered on the way through SSH and ZModem would
  // show.
  EXPECT_EQ(test::ReadFile(downloads / "SSHBBS.QWK"), test::ReadFile(file_));
  EXPECT_NE(server_->BbsLog().find("transfer ended"), std::string::npos) << server_->BbsLog();
}

}  // namespace
}  // namespace tovrik
