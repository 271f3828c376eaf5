// The mail run's passwords in a real secret store: a session bus and
// gnome-keyring-daemon's Secret Service started by the test in a home folder of
// its own, and no copy of the password in the settings or any other file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>

#include "config/IniFile.h"
#include "config/uConfiguration.h"
#include "mailrun/MailRunSettings.h"
#include "mailrun/qt/PasswordStore.h"
#include "support/SecretService.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TSecretService;
using test::TempDir;

// Runs the event loop until done() is true, for at most the peers' wait.
template <typename TDonePredicate>
bool SpinUntil(TDonePredicate done) {
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(int(test::kPeerWait.count()));
  while (!done() && limit.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents, 100);
  return done();
}

struct TReadBack {
  bool Done = false;
  std::optional<QString> Password;
  QString Error;
};

// The store's entry, read back through the event loop.
TReadBack ReadBack(TPasswordStore& store, const QString& qwkId, const QString& user) {
  TReadBack back;
  store.Read(qwkId, user, [&](std::optional<QString> password, QString error) {
    back.Password = std::move(password);
    back.Error = std::move(error);
    back.Done = true;
  });
  EXPECT_TRUE(SpinUntil([&] { return back.Done; })) << "the store did not answer";
  return back;
}

bool FileHolds(const fs::path& file, const std::string& text) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  return test::ReadFile(file).find(text) != std::string::npos;
}

TEST(PasswordStore, ThePasswordLivesInTheSecretStoreAndNowhereElse) {
  TempDir home;
  const TSecretService service(home.path());
  if (!service.Missing().empty()) TOVRIK_MISSING_PEER(service.Missing());
  const QString password = QStringLiteral("correct horse b\u00e4ttery staple");
  const std::string passwordBytes = password.toStdString();

  // The BBS's entry and the mail run's settings, saved as the window saves them.
  const fs::path settingsFolder = home / "config" / "tovrik";
  const fs::path settingsFile = settingsFolder / kConfigFileName;
  TIniFile ini(settingsFile.string());
  WriteTransferSettings(ini, TMailTransferSettings{});
  ini.UpdateFile();
  TBbsDirectory directory;
  TBbsEntry bbs;
  bbs.Name = "Test BBS";
  bbs.Address = "bbs.example.org";
  bbs.MailRunUrl = "ftps://bbs.example.org/";
  bbs.QwkId = "TESTBBS";
  bbs.MailRunUser = "reader";
  directory.Put(bbs);
  directory.Save(BbsDirectoryFile(settingsFolder.string()));

  TPasswordStore store;
  std::optional<QString> written;
  store.Write("TESTBBS", "reader", password, [&](QString error) { written = error; });
  ASSERT_TRUE(SpinUntil([&] { return written.has_value(); }));
  ASSERT_EQ(*written, QString()) << written->toStdString();

  // Read back by a store of its own, as by the next start of the program.
  TPasswordStore later;
  const TReadBack stored = ReadBack(later, "TESTBBS", "reader");
  ASSERT_TRUE(stored.Password) << stored.Error.toStdString();
  EXPECT_EQ(*stored.Password, password);

  // Another user of the same BBS has no entry: nothing, and no error.
  const TReadBack someone = ReadBack(later, "TESTBBS", "someone");
  EXPECT_FALSE(someone.Password);
  EXPECT_EQ(someone.Error, QString());

  // No file in the home folder holds it in the clear: not the settings, not a
  // fallback store, not a log.
  ASSERT_TRUE(fs::exists(settingsFile));
  ASSERT_TRUE(fs::exists(BbsDirectoryFile(settingsFolder.string())));
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    EXPECT_FALSE(FileHolds(entry.path(), passwordBytes)) << entry.path();
  }

  std::optional<QString> removed;
  store.Remove("TESTBBS", "reader", [&](QString e) { removed = e; });
  ASSERT_TRUE(SpinUntil([&] { return removed.has_value(); }));
  EXPECT_EQ(*removed, QString());
  EXPECT_FALSE(ReadBack(later, "TESTBBS", "reader").Password) << "removed";
}

}  // namespace
}  // namespace tovrik
