// "Get Mail" with the password in the desktop's secret store: a Secret Service
// started by the test (its own program: the session bus is found once), the
// password asked once with "remember" ticked, read from the store the next time,
// and never in the settings file or any other file.
#include <gtest/gtest.h>

#include <QEventLoop>

#include "app/qt/MailWindowSupport.h"
#include "mailrun/qt/PasswordStore.h"
#include "support/SecretService.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::kPassword;

size_t PasswordDialogs(const TScriptedDialogs& dialogs) {
  return std::count_if(dialogs.Calls.begin(), dialogs.Calls.end(),
                       [](const auto& c) { return c.Kind == TScriptedDialogs::TKind::Modal && c.Text == "dlgMailPassword"; });
}

TEST(MailRunSecretWindow, ThePasswordIsAskedOnceAndThenReadFromTheSecretStore) {
  if (const std::string missing = test::MailPeersMissing(); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(test::Certificates().made);
  test::TempDir home;
  const test::TSecretService service(home.path());
  if (!service.Missing().empty()) GTEST_SKIP() << service.Missing();

  test::MailWindow w;
  ASSERT_TRUE(w.StartWith(test::TMailPeer::Https));
  w.Serve(test::BbsPacket("New", 3));
  w.AnswerPassword(kPassword, true);
  ASSERT_TRUE(w.GetMail());
  ASSERT_TRUE(w.WaitFor([&] { return w.Main->Configuration->LastPacket == (w.Downloads() / "TESTBBS").string(); }))
      << w.Dialogs.Messages().join("\n").toStdString();
  EXPECT_EQ(PasswordDialogs(w.Dialogs), 1u);

  // Stored: read back by a store of the test's own.
  TPasswordStore store;
  std::optional<QString> stored;
  ASSERT_TRUE(w.WaitFor([&] {
    bool done = false;
    store.Read("TESTBBS", "reader", [&](std::optional<QString> password, QString) {
      stored = password;
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return stored.has_value();
  }));
  EXPECT_EQ(*stored, QString(kPassword));

  // The next run asks nothing.
  w.Serve(test::BbsPacket("Newer", 2));
  ASSERT_TRUE(w.GetMail());
  ASSERT_TRUE(w.WaitFor([&] { return w.Main->Configuration->LastPacket == (w.Downloads() / "TESTBBS-1").string(); }))
      << w.Dialogs.Messages().join("\n").toStdString();
  EXPECT_EQ(PasswordDialogs(w.Dialogs), 1u);
  EXPECT_EQ(w.GridRows(), std::vector<std::string>{"1|General|2"});

  // In the clear nowhere: not the settings, not the dialing directory, not a log.
  w.ExpectPasswordNowhere();
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(test::ReadFile(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace tovrik
