// tovrik-cli mailrun against the test servers, and the ~/.netrc it takes the
// password from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mailrun/Netrc.h"
#include "support/MailPeers.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::TMailPeer;
using test::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// The command runs as a program of its own, with a home folder made for the test, so the .netrc of
// whoever runs the tests is not read.
struct MailRunCli : ::testing::Test {
  TempDir dir;
  fs::path Home() const { return dir / "home"; }
  fs::path Server() const { return dir / "server"; }
  fs::path Get() const { return dir / "get"; }

  void SetUp() override {
    if (const std::string missing = test::MailPeersMissing(); !missing.empty()) TOVRIK_MISSING_PEER(missing);
    for (const fs::path& p : {Home(), Server(), Get()}) fs::create_directories(p);
  }
  // By default only the owner may read and write the file, as the command requires; a test can
  // pass wider permissions to see it refused. A second call replaces the text.
  void Netrc(const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) const {
    WriteFile(Home() / ".netrc", text);
    fs::permissions(Home() / ".netrc", perms);
  }
  // The command with this HOME and no terminal to ask a password on.
  test::RunResult MailRun(std::vector<std::string> args) const {
    // setsid starts a new session, which has no controlling terminal, and -w makes it wait and
    // hand on the exit code. HOME is set by env for this command alone, not for the test program.
    std::vector<std::string> argv{"setsid", "-w", "env", "HOME=" + Home().string(), TOVRIK_CLI_PATH, "mailrun"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv);
  }
};

TEST_F(MailRunCli, SendsTheReplyPacketFetchesThePacketAndWarnsOfAPlainPassword) {
  WriteFile(Server() / "TESTBBS.qwk", "the new packet");
  WriteFile(dir / "TESTBBS.REP", "a reply packet");
  // The entry for another machine comes first and has to be passed over. The quotes hold a
  // password with a space together.
  Netrc("machine elsewhere login x password y\nmachine 127.0.0.1 login reader password \"s3cret pass\"\n");
  const test::TMailServer server(TMailPeer::Ftp, Server(), {});
  ASSERT_TRUE(server.Listening());
  // Neither --qwkid nor --user is given: the ID can only come from the name of the reply packet,
  // TESTBBS.REP, and the user from .netrc.
  const auto r = MailRun({server.Url(), "--put", (dir / "TESTBBS.REP").string(), "--get", Get().string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // Standard output holds the path of the new packet and nothing else, so a script can use it;
  // warnings go to standard error.
  EXPECT_EQ(r.Out, (Get() / "TESTBBS.QWK").string() + "\n");
  EXPECT_EQ(ReadFile(Get() / "TESTBBS.QWK"), "the new packet");
  EXPECT_EQ(ReadFile(Server() / "TESTBBS.rep"), "a reply packet");
  EXPECT_THAT(r.Err, HasSubstr("warning: the password travels unencrypted to 127.0.0.1"));
  // The password must not show up in any message.
  EXPECT_THAT(r.Err, Not(HasSubstr("s3cret")));
}

TEST_F(MailRunCli, ExitCodesForNoNewMailAndForAFailureWithItsReason) {
  Netrc("default login reader password wrong\n");
  for (const TMailPeer peer : {TMailPeer::Ftp, TMailPeer::Http}) {
    SCOPED_TRACE(test::PeerName(peer));
    const test::TMailServer server(peer, Server(), {});
    ASSERT_TRUE(server.Listening());
    // No user is named, so the login comes from the default entry, whose password is wrong. Exit
    // code 1 stands for a failure, with the server's own code in the reason.
    const auto refused = MailRun({server.Url(), "--qwkid", "TESTBBS", "--get", Get().string()});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_THAT(refused.Err, HasSubstr(peer == TMailPeer::Ftp ? "530" : "401"));

    const auto again = MailRun({server.Url(), "--qwkid", "TESTBBS", "--user", "reader", "--get", Get().string()});
    EXPECT_EQ(again.ExitCode, 1) << "the default entry serves a user named too";
  }
  // Replaces the file, now with the right password, so the same calls get past the login.
  Netrc("default login reader password \"s3cret pass\"\n");
  for (const TMailPeer peer : {TMailPeer::Ftp, TMailPeer::Http}) {
    SCOPED_TRACE(test::PeerName(peer));
    const test::TMailServer server(peer, Server(), {});
    const auto none = MailRun({server.Url(), "--qwkid", "TESTBBS", "--get", Get().string()});
    // No new mail has its own exit code, 3, so that a script can tell it from a failure. No path
    // is printed, as no file came.
    EXPECT_EQ(none.ExitCode, 3) << none.Err;
    EXPECT_THAT(none.Err, HasSubstr("No new mail"));
    EXPECT_EQ(none.Out, "");
  }
  EXPECT_TRUE(fs::is_empty(Get()));
}

TEST_F(MailRunCli, OverTlsWithTheCaFileAndWithoutAWarning) {
  // A folder apart from those of the fixture, so the key and certificate do not lie among the
  // served files.
  TempDir certificates;
  ASSERT_TRUE(test::MakeCertificate(certificates.path(), "bbs"));
  WriteFile(Server() / "TESTBBS.qwk", "over TLS");
  Netrc("machine 127.0.0.1 login reader password \"s3cret pass\"\n");
  test::TMailServerOptions options;
  options.Certificate = (certificates.path() / "bbs").string();
  const test::TMailServer server(TMailPeer::Https, Server(), options);
  ASSERT_TRUE(server.Listening());
  // The certificate is made by the test and the system's store does not know it, so without --ca
  // the run must fail.
  const auto untrusted = MailRun({server.Url(), "--qwkid", "TESTBBS", "--get", Get().string()});
  EXPECT_EQ(untrusted.ExitCode, 1);
  EXPECT_THAT(untrusted.Err, HasSubstr("certificate could not be verified"));
  const auto r = MailRun({server.Url(), "--qwkid", "TESTBBS", "--get", Get().string(), "--ca",
                          (certificates.path() / "bbs.pem").string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ReadFile(Get() / "TESTBBS.QWK"), "over TLS");
  EXPECT_THAT(r.Err, Not(HasSubstr("unencrypted")));
  // "over TLS" is 8 bytes long. The single line also shows that the refused run before it
  // confirmed nothing.
  EXPECT_EQ(ReadFile(Server() / "received.log"), "8\n");
}

TEST_F(MailRunCli, ANetrcOthersCanReadIsNotUsedAndWithoutATerminalNothingIsAsked) {
  // Mode 644: the entry itself would fit, and only the permissions keep it from being used.
  Netrc("machine 127.0.0.1 login reader password \"s3cret pass\"\n",
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // No server is needed, as the command ends for want of a password. With no terminal to ask on it
  // must fail with a reason instead of waiting.
  const auto r = MailRun({"ftp://127.0.0.1:1/", "--qwkid", "TESTBBS", "--user", "reader", "--get", Get().string()});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_THAT(r.Err, HasSubstr("can be read or changed by others: it is not used (chmod 600"));
  EXPECT_THAT(r.Err, HasSubstr("no password for reader at 127.0.0.1: none in ~/.netrc and no terminal to ask on"));
}

TEST_F(MailRunCli, BadArgumentsShowTheUsage) {
  // No address, an option without its value, an unknown option, two addresses and a time-out that
  // is no number. Each ends with exit code 2, kept for wrong usage.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"ftp://bbs/", "--qwkid"}, {"ftp://bbs/", "--frobnicate"}, {"ftp://a/", "ftp://b/"},
           {"ftp://bbs/", "--stall-timeout", "soon"}}) {
    const auto r = MailRun(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_THAT(r.Err, HasSubstr("usage: tovrik-cli mailrun URL"));
  }
  // The arguments are well formed here, but nothing gives the QWK ID. This counts as a failure
  // with exit code 1 and names the missing option.
  const auto noId = MailRun({"ftp://bbs/", "--get", Get().string()});
  EXPECT_EQ(noId.ExitCode, 1);
  EXPECT_THAT(noId.Err, HasSubstr("--qwkid"));
}

TEST(Netrc, TheHostsEntryTheUsersOrTheDefault) {
  TempDir dir;
  const fs::path file = dir / "netrc";
  // Covers two entries for one host, an entry spread over several lines, a macro that lasts until
  // the blank line, and a quoted password with an escaped quote in it.
  WriteFile(file,
            "machine bbs.example.org login ann password one\n"
            "machine bbs.example.org\n  login bob\n  password \"two words\"\n"
            "macdef init\ncd /\nmachine not.a.machine\n\n"
            "default login guest password \"quo\\\"te\"\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // With no user given, the first entry of the host wins, so ann comes before bob; a named user
  // selects the matching entry. Hosts without an entry get the default.
  const struct {
    std::string Host, User, Login, Password;
  } cases[] = {
      {"bbs.example.org", "", "ann", "one"},
      {"bbs.example.org", "bob", "bob", "two words"},
      {"other.example.org", "", "guest", "quo\"te"},
      {"not.a.machine", "", "guest", "quo\"te"},  // inside the macro: no entry
  };
  for (const auto& c : cases) {
    std::string error;
    const auto login = NetrcLogin(file, c.Host, c.User, error);
    ASSERT_TRUE(login) << c.Host << " " << c.User << ": " << error;
    EXPECT_EQ(login->Login, c.Login) << c.Host << " " << c.User;
    EXPECT_EQ(login->Password, c.Password) << c.Host << " " << c.User;
  }
  std::string error;
  // A missing file is no error, just no login, so the text stays empty and the caller can go on to
  // ask for the password.
  EXPECT_FALSE(NetrcLogin(dir / "missing", "bbs.example.org", "", error));
  EXPECT_EQ(error, "");
  // Adds one permission to the 600 set above, making it 604. That is enough to refuse the whole
  // file, this time with a reason.
  fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
  EXPECT_FALSE(NetrcLogin(file, "bbs.example.org", "", error));
  EXPECT_THAT(error, HasSubstr("chmod 600"));

  // User, port and path are cut off, and an IPv6 address loses its brackets, leaving the bare host
  // to look up in .netrc. Text that is no address gives an empty host.
  EXPECT_EQ(AddressHost("ftp://user@bbs.example.org:2121/x"), "bbs.example.org");
  EXPECT_EQ(AddressHost("https://[::1]:8443/qwk"), "::1");
  EXPECT_EQ(AddressHost("no address"), "");
}

}  // namespace
}  // namespace tovrik
