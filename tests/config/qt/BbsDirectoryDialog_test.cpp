/*
 * Drives the BBS list dialog and its entry form without a person at the screen. TScriptedDialogs
 * holds queued handlers and answers, which have to be in place before the click that opens a
 * dialog, because the click does not return until that dialog is done. After a change the tests
 * read bbs.ini back through TBbsDirectory, so they check the saved file as well as the table.
 */
#include "config/qt/BbsDirectoryDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/qt/Dialogs.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

// dir is declared before file because members are initialised in that order and file is built from
// it.
struct Fixture {
  test::TempDir dir;
  TScriptedDialogs dialogs;
  std::filesystem::path file = dir / "bbs.ini";

  // The entry form's answer: fills it and presses OK.
  void Answer(const QString& name, const QString& address, bool ssh = false, bool isDefault = false) {
    // Captures by copy, since the handler runs later, when the arguments of Answer are gone. The
    // cast to a reference throws if the dialog that opens is not the entry form.
    dialogs.ModalHandlers.push_back([=](QDialog& d) {
      auto& form = dynamic_cast<TfrmBbsEntry&>(d);
      form.edtName->setText(name);
      form.edtAddress->setText(address);
      form.cmbProtocol->setCurrentIndex(ssh ? 1 : 0);
      form.chkDefault->setChecked(isDefault);
      form.btnOk->click();
    });
  }
  // Filtered rows stay in the table and are merely hidden, so rowCount alone would count too many.
  QStringList Shown(const TfrmDirectory& d) const {
    QStringList names;
    for (int r = 0; r < d.lstBbs->rowCount(); ++r)
      if (!d.lstBbs->isRowHidden(r)) names << d.lstBbs->item(r, 0)->text();
    return names;
  }
};

TEST(DirectoryDialog, AddEditFilterConnectDelete) {
  Fixture f;
  TfrmDirectory d(nullptr, f.file);
  EXPECT_EQ(d.objectName(), "frmDirectory");

  f.Answer("Zed's Place", "zed.example.org:2323");
  d.btnAdd->click();
  f.Answer("Alpha", "alpha.example.org", true, true);
  d.btnAdd->click();
  // A name taken already: the box, and the form again with what was typed.
  f.Answer("alpha", "other.example.org");
  // A refused name opens the form a second time, so this click needs two handlers: the first gives
  // the taken name, and this one checks the text and cancels.
  f.dialogs.ModalHandlers.push_back([](QDialog& d) {
    EXPECT_EQ(dynamic_cast<TfrmBbsEntry&>(d).edtName->text(), "alpha");
    d.reject();
  });
  d.btnAdd->click();
  // "alpha" collides with "Alpha", so names are compared without regard to case.
  EXPECT_TRUE(f.dialogs.Messages().last().contains("already")) << f.dialogs.Messages().join("|").toStdString();

  // Saved at once, and whole.
  TBbsDirectory saved = TBbsDirectory::Load(f.file);
  ASSERT_EQ(saved.Entries.size(), 2u);
  // The file keeps the order of entry: Alpha was added second and is at index 1, although it sorts
  // first in the table.
  EXPECT_EQ(saved.Entries[1].Protocol, TBbsProtocol::Ssh);
  EXPECT_EQ(saved.DefaultName, "Alpha");

  // Sorted by name; the filter hides what does not match name or address.
  d.lstBbs->sortItems(0);
  EXPECT_EQ(f.Shown(d), (QStringList{"Alpha", "Zed's Place"}));
  // The name "Zed's Place" does not contain "zed.EX", so the row can match only through its
  // address, and only if case is ignored.
  QTest::keyClicks(d.edtFilter, "zed.EX");
  EXPECT_EQ(f.Shown(d), QStringList{"Zed's Place"});
  EXPECT_EQ(d.SelectedName(), "Zed's Place") << "the selection follows the filter";

  // Edit: renamed, still the one selected.
  f.dialogs.ModalHandlers.push_back([](QDialog& d) {
    auto& form = dynamic_cast<TfrmBbsEntry&>(d);
    EXPECT_EQ(form.edtAddress->text(), "zed.example.org:2323");
    form.edtName->setText("Zed");
    form.btnOk->click();
  });
  d.btnEdit->click();
  // With the filter cleared both rows are visible again, so the selection checked next is due to
  // the edit and not to being the one row left.
  d.edtFilter->clear();
  EXPECT_EQ(d.SelectedName(), "Zed");

  // Enter connects to the selected BBS, which is remembered.
  TBbsEntry connected;
  d.OnConnect = [&](const TBbsEntry& e) { connected = e; };
  // The key goes to the filter field, not to the table, so a user can type a few letters and
  // connect at once.
  QTest::keyClick(d.edtFilter, Qt::Key_Return);
  EXPECT_EQ(connected.Name, "Zed");
  EXPECT_EQ(connected.Address, "zed.example.org:2323");
  EXPECT_EQ(TBbsDirectory::Load(f.file).LastConnectedName, "Zed");

  // Opened again: the last connected BBS is selected; Delete asks first.
  TfrmDirectory again(nullptr, f.file);
  EXPECT_EQ(again.SelectedName(), "Zed");
  // Answers are taken in order: the first click on Delete is refused and leaves both entries in
  // the file, the second is confirmed.
  f.dialogs.MessageAnswers.push_back(QMessageBox::No);
  again.btnDelete->click();
  EXPECT_EQ(TBbsDirectory::Load(f.file).Entries.size(), 2u);
  f.dialogs.MessageAnswers.push_back(QMessageBox::Yes);
  again.btnDelete->click();
  saved = TBbsDirectory::Load(f.file);
  ASSERT_EQ(saved.Entries.size(), 1u);
  EXPECT_EQ(saved.Entries[0].Name, "Alpha");
  // Deleting the last connected BBS also clears its remembered name, so the file does not point to
  // an entry that is gone.
  EXPECT_EQ(saved.LastConnectedName, "");
}

// An entry without an address does not stop the import: the lines around it are taken, and the
// summary names it by its number, counted from 1.
TEST(DirectoryDialog, ImportsAListAndSaysWhatItSkipped) {
  Fixture f;
  test::WriteFile(f.dir / "list.txt", "Board One one.example.org\nno-address\nBoard Two two.example.org:23\n");
  TfrmDirectory d(nullptr, f.file);
  // Stands for the file picked in the open dialog.
  f.dialogs.FileAnswers.push_back(QString::fromStdString((f.dir / "list.txt").string()));
  d.btnImport->click();
  EXPECT_EQ(f.Shown(d).size(), 2);
  const QString summary = f.dialogs.Messages().last();
  EXPECT_TRUE(summary.startsWith("2 BBS")) << summary.toStdString();
  EXPECT_TRUE(summary.contains("line 2")) << summary.toStdString();
  EXPECT_EQ(TBbsDirectory::Load(f.file).Entries.size(), 2u);
}

TEST(DirectoryDialog, AFileThatCannotBeWrittenLeavesTheListAsItWas) {
  Fixture f;
  // A regular file in the place of a folder makes writing bbs.ini fail for root as well, where
  // file permissions would not.
  const std::filesystem::path blocked = f.dir / "not-a-folder";
  test::WriteFile(blocked, "");
  TfrmDirectory d(nullptr, blocked / "bbs.ini");
  f.Answer("One", "one.example.org");
  d.btnAdd->click();
  // The entry was filled in correctly, but an add that cannot be saved must not stay in the table
  // and look as if it had been.
  EXPECT_EQ(d.lstBbs->rowCount(), 0);
  EXPECT_EQ(f.dialogs.Calls.back().Icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace tovrik
