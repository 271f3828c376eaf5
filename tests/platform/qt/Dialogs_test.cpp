/*
 * Exercises the application's replaceable dialog layer without a user. A TScriptedDialogs object
 * puts itself in place of the current dialogs while it lives, records what it is asked to show in
 * Calls, and answers from MessageAnswers and ModalHandlers. The free functions under test reach it
 * through the global Dialogs(), so it must be constructed before they are called.
 */
#include "platform/qt/Dialogs.h"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/TestSupport.h"

using tovrik::TScriptedDialogs;

namespace {

TEST(Dialogs, ScriptedDialogsInstallThemselves) {
  tovrik::TDialogs* before = &tovrik::Dialogs();
  {
    TScriptedDialogs scripted;
    EXPECT_EQ(&tovrik::Dialogs(), &scripted);
    tovrik::ShowMessage("Saved!");
    ASSERT_EQ(scripted.Calls.size(), 1u);
    EXPECT_EQ(scripted.Calls[0].Text, "Saved!");
    EXPECT_EQ(scripted.Calls[0].Caption, QCoreApplication::applicationName());
    EXPECT_EQ(scripted.Calls[0].Icon, QMessageBox::NoIcon);
  }
  // Leaving the scope puts the earlier object back, so one test's script cannot answer for the
  // next.
  EXPECT_EQ(&tovrik::Dialogs(), before);
}

TEST(Dialogs, EscapingErrorsReachTheErrorBox) {
  TScriptedDialogs scripted;
  bool after = false;
  tovrik::RunHandler([] { throw std::runtime_error("I/O error 103"); });
  // An int carries no message, so the box is just required to show some text. The third handler
  // returns normally and adds no call, which keeps the count at 2.
  tovrik::RunHandler([] { throw 42; });
  tovrik::RunHandler([&] { after = true; });
  EXPECT_TRUE(after);
  ASSERT_EQ(scripted.Calls.size(), 2u);
  EXPECT_EQ(scripted.Calls[0].Text, "I/O error 103");
  EXPECT_EQ(scripted.Calls[0].Icon, QMessageBox::Critical);
  EXPECT_FALSE(scripted.Calls[1].Text.isEmpty());
}

TEST(Dialogs, ModalDialogsNeverBlock) {
  TScriptedDialogs scripted;
  QDialog dialog;
  dialog.setObjectName("frmTest");
  auto* ok = new QPushButton("OK", &dialog);
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { dialog.done(tovrik::mrOk); });

  EXPECT_EQ(scripted.ShowModal(dialog), QDialog::Rejected) << "no handler: rejected";
  // The handler plays the user while the dialog is up: its click runs done(mrOk), and that result
  // becomes the return value of ShowModal.
  scripted.ModalHandlers.push_back([&](QDialog& d) {
    EXPECT_TRUE(d.isVisible());
    ok->click();
  });
  EXPECT_EQ(tovrik::Dialogs().ShowModal(dialog), tovrik::mrOk);
  EXPECT_FALSE(dialog.isVisible());
  // Both runs are recorded, the rejected one too, with the object name as text.
  ASSERT_EQ(scripted.Calls.size(), 2u);
  EXPECT_EQ(scripted.Calls[1].Text, "frmTest");
}

TEST(Dialogs, MessageAnswers) {
  TScriptedDialogs scripted;
  auto& d = tovrik::Dialogs();
  // With no scripted answer the default button is returned if one is given, as in the second call;
  // here, without one, it is Yes. A scripted answer comes before both.
  EXPECT_EQ(d.MessageBox(nullptr, "q", "c", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No),
            QMessageBox::Yes);
  EXPECT_EQ(d.MessageBox(nullptr, "q", "c", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No),
            QMessageBox::No);
  scripted.MessageAnswers.push_back(QMessageBox::Cancel);
  EXPECT_EQ(d.MessageBox(nullptr, "q", "c", QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel),
            QMessageBox::Cancel);
  // An unscripted folder choice counts as cancelled, but the call is still recorded with its start
  // folder.
  EXPECT_EQ(d.ChooseFolder(nullptr, "c", "/start"), std::nullopt);
  EXPECT_EQ(scripted.Calls.back().Start, "/start");
}

TEST(Dialogs, CreateFolderAfterAsking) {
  tovrik::test::TempDir dir;
  TScriptedDialogs scripted;
  const QString fresh = QString::fromStdString((dir / "new/deeper/").string());

  scripted.MessageAnswers = {QMessageBox::No};
  EXPECT_FALSE(tovrik::CreateFolderAfterAsking(fresh, nullptr));
  // Refusing must not leave even the outer folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));

  scripted.MessageAnswers = {QMessageBox::Yes};
  EXPECT_TRUE(tovrik::CreateFolderAfterAsking(fresh, nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new/deeper"));
  ASSERT_EQ(scripted.Calls.size(), 2u);
  EXPECT_EQ(scripted.Calls[1].Icon, QMessageBox::Question);
  // The path was passed as "new/deeper/", yet the quote follows "deeper" directly: the question
  // shows it without the trailing slash.
  EXPECT_TRUE(scripted.Calls[1].Text.contains("new/deeper\""));

  scripted.Calls.clear();
  EXPECT_TRUE(tovrik::CreateFolderAfterAsking(fresh, nullptr)) << "exists: no question";
  EXPECT_TRUE(scripted.Calls.empty());

  // A plain file in the parent's place makes creation fail after the Yes, so two calls are
  // expected: the question, then a warning.
  tovrik::test::WriteFile(dir / "file", "");
  scripted.MessageAnswers = {QMessageBox::Yes};
  EXPECT_FALSE(tovrik::CreateFolderAfterAsking(QString::fromStdString((dir / "file/sub").string()), nullptr));
  ASSERT_EQ(scripted.Calls.size(), 2u);
  EXPECT_EQ(scripted.Calls[1].Icon, QMessageBox::Warning);
}

TEST(Dialogs, CenterOn) {
  QWidget owner;
  owner.setGeometry(100, 100, 400, 300);
  QWidget window;
  window.resize(100, 50);
  tovrik::CenterOn(window, &owner);
  // Integer centres are rounded, so the two may differ by a pixel in each direction.
  EXPECT_LE((window.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
}

}  // namespace
