// The window's SSH client against OpenSSH's sshd running the tests' BBS: the
// questions asked on the window's thread, the BBS's screen, the hang-up, and an
// attempt given up halfway.
#include "ssh/qt/SshClient.h"

#include <QCoreApplication>
#include <QThread>
#include <QTest>

#include <gtest/gtest.h>

#include "support/SshServer.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

// The known-hosts path names a file that nothing here writes, so the server's key is new to the
// client and the host key prompt gets asked. With the agent off, only the server's own user key is
// offered, whatever keys the machine running the tests holds.
struct Fixture {
  test::TempDir dir;
  test::TTestSshServer server{std::vector<std::string>{}};
  TSshOptions options;
  Fixture() {
    options.User = server.User();
    options.KnownHostsFile = dir / "known_hosts";
    options.Identities = {server.UserKey()};
    options.UseAgent = false;
  }
};

TEST(QtSshClient, ConnectsAsksOnTheWindowThreadAndSeesTheHangUp) {
  Fixture f;
  if (!f.server.Started()) TOVRIK_MISSING_PEER(f.server.Problem());
  TSshPrompts prompts;
  bool askedOnWindowThread = false;
  // A fingerprint in another form makes this return false, which refuses the key, so the format is
  // checked through the connection itself.
  prompts.AcceptNewHostKey = [&](const std::string&, const std::string& fingerprint) {
    askedOnWindowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    return fingerprint.starts_with("SHA256:");
  };
  TQtSshClient client(f.options, prompts);
  bool connected = false, closed = false;
  std::string failure, screen;
  // Reading is started from inside the event, and its result is what counts as connected: a false
  // here leaves the wait below without success.
  client.OnConnected = [&] { connected = client.StartReading(); };
  client.OnConnectFailed = [&](const std::string& e) { failure = e; };
  client.OnDataReady = [&] { screen += client.TakeInput(); };
  client.OnClosed = [&](const std::string&) { closed = true; };
  client.Connect("127.0.0.1", f.server.Port());
  EXPECT_TRUE(client.Connecting());
  EXPECT_FALSE(connected) << "connecting goes on in the background";
  // Either outcome ends the wait, so a failed attempt shows its reason at once instead of after 30
  // seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return connected || !failure.empty(); }, 30000)) << "no answer";
  ASSERT_TRUE(connected) << failure;
  EXPECT_TRUE(askedOnWindowThread);
  // The prompt may arrive split over several data events, so the search runs over everything
  // collected so far. Q is sent only once the BBS is asking for a choice.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.find("Your choice: ") != std::string::npos; }, 30000)) << screen;
  client.Write("Q");
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 30000));
  EXPECT_FALSE(client.Connected());
}

TEST(QtSshClient, ARefusedKeyFailsAndAnAttemptGivenUpRaisesNothing) {
  Fixture f;
  if (!f.server.Started()) TOVRIK_MISSING_PEER(f.server.Problem());
  TSshPrompts refuse;
  refuse.AcceptNewHostKey = [](const std::string&, const std::string&) { return false; };
  std::string failure;
  {
    TQtSshClient client(f.options, refuse);
    client.OnConnectFailed = [&](const std::string& e) { failure = e; };
    client.Connect("127.0.0.1", f.server.Port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !failure.empty(); }, 30000));
    EXPECT_NE(failure.find("was not accepted"), std::string::npos) << failure;
    EXPECT_FALSE(client.Connecting());
  }

  // Closed while its question waits: the question is never answered, no event
  // follows, and the client can go.
  bool asked = false, raised = false;
  // This prompt would accept the key, so an attempt that wrongly went on could connect and set
  // raised.
  TSshPrompts waits;
  waits.AcceptNewHostKey = [&](const std::string&, const std::string&) {
    asked = true;
    return true;
  };
  auto client = std::make_unique<TQtSshClient>(f.options, waits);
  client->OnConnected = [&] { raised = true; };
  client->OnConnectFailed = [&](const std::string&) { raised = true; };
  client->Connect("127.0.0.1", f.server.Port());
  // No events are handled on this thread between Connect and Close, so a question queued for the
  // window's thread is still unanswered here.
  client->Close(false);
  EXPECT_FALSE(client->Connecting());
  client.reset();
  // A marker through the same event loop: anything the attempt queued has run.
  bool marker = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { marker = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(QTest::qWaitFor([&] { return marker; }, 5000));
  EXPECT_FALSE(raised);
}

}  // namespace
}  // namespace tovrik
