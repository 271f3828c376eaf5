/*
 * Runs the configuration dialog against a real settings file in a temporary folder and checks its
 * layout, its filling on show, its saving and its refusals. The form does not own the settings: it
 * asks a function for the current TConfiguration, fills its controls when shown and copies them
 * back on Save. Message boxes, folder dialogs and modal runs go through TScriptedDialogs, so
 * answers and handlers are queued before the call that needs them. Some tests use show() and a
 * click instead of a modal run and read the outcome from result().
 */
#include "config/qt/uConfig.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "platform/qt/Dialogs.h"
#include "support/TestSupport.h"

using tovrik::TConfiguration;
using tovrik::TfrmConfig;
using tovrik::TScriptedDialogs;

namespace {

// The form is declared last, so it is destroyed first, while the configuration and the dialogs it
// uses still exist. Its lambda holds this, so a Fixture must stay where it was created.
struct Fixture {
  tovrik::test::TempDir dir;
  TScriptedDialogs dialogs;
  TConfiguration config;
  TfrmConfig form{nullptr, [this]() -> TConfiguration& { return config; }, "/program/"};

  Fixture() {
    config.SetDefaults(dir.path().string());
    // Sends messages from the configuration to the scripted message boxes, where they appear in
    // one list with the dialog's own.
    config.OnMessage = [](const std::string& m) { tovrik::ShowMessage(QString::fromStdString(m)); };
  }
  // Reads the file afresh at each call, so the text is as it stands after the latest save.
  std::string Ini() { return tovrik::test::ReadFile(dir / "selvo.ini"); }
};

TEST(ConfigDialog, Design) {
  Fixture f;
  EXPECT_EQ(f.form.windowTitle(), "Tovrik - Configuration");
  struct Case {
    const char* name;
    QString text;
    QRect geometry;  // null: not checked
  } cases[] = {
      {"StaticText1", "Download Directory", {}},  {"btnBrDownload", "Browse", {408, 0, 89, 21}},
      {"StaticText2", "Work Directory", {}},      {"btnWorkBrowse", "Browse", {408, 24, 89, 21}},
      {"Label1", "Handle", {}},                   {"Label2", "Real Name", {}},
      {"chkMsgAttr", "View Message Attributes", {}},
      {"CheckBox1", "Clear Work Directory on Exit", {}},
      {"lblBbsHost", "BBS Address", {}},          {"btnSave", "&Save", {388, 200, 61, 21}},
      {"btnCancel", "&Cancel", {452, 200, 57, 21}},
      {"editDownload", "", {120, 0, 281, 21}},    {"editWork", "", {120, 24, 281, 21}},
      {"edtHandle", "", {52, 4, 117, 21}},        {"edtRealName", "", {64, 32, 161, 21}},
      {"edtBbsHost", "", {}},                     {"ConfigPages", "", {0, 0, 505, 161}},
  };
  for (const Case& c : cases) {
    auto* w = f.form.findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    // Read as a Qt property so that labels, buttons, boxes and fields share one table. A widget
    // without a text property, such as the tab control, gives an empty string.
    QString text = w->property("text").toString();
    EXPECT_EQ(text, c.text) << c.name;
    // The design's places, or further right (and wider) where a label or a
    // caption needs the room in this font (LabelsFitBesideTheirFields).
    if (!c.geometry.isNull()) {
      EXPECT_GE(w->x(), c.geometry.x()) << c.name;
      EXPECT_EQ(w->y(), c.geometry.y()) << c.name;
      EXPECT_GE(w->width(), c.geometry.width()) << c.name;
      EXPECT_EQ(w->height(), c.geometry.height()) << c.name;
    }
  }
  // QRect::right() is x plus width minus 1, so the designed button ends at 452 + 57 - 1 = 508 in a
  // dialog 540 wide. The remaining 32 must hold even when the dialog has grown.
  EXPECT_EQ(f.form.width() - f.form.btnCancel->geometry().right(), 540 - 508) << "Cancel keeps to the right edge";
  QStringList pages;
  for (int i = 0; i < f.form.ConfigPages->count(); ++i)
    pages << f.form.ConfigPages->widget(i)->objectName() + "=" + f.form.ConfigPages->tabText(i);
  EXPECT_EQ(pages, QStringList({"TabSheet1=File Paths", "TabSheet2=User Information", "TabSheet3=Options",
                                "TabSheet4=Connection"}));
  EXPECT_EQ(f.form.CheckBox1->toolTip(),
            "When selected, Tovrik will erase the contents of the work directory when you close the program.");
}

TEST(ConfigDialog, ShowFillsFromTheCurrentConfiguration) {
  Fixture f;
  // Starts on another page, so the check for page 0 in the handler proves that showing the form
  // goes back to the first one.
  f.form.ConfigPages->setCurrentIndex(2);
  f.dialogs.ModalHandlers.push_back([&](QDialog&) {
    EXPECT_EQ(f.form.edtHandle->text(), "New User");
    EXPECT_EQ(f.form.edtRealName->text(), "New User");
    EXPECT_EQ(f.form.editDownload->text(), "");
    EXPECT_EQ(f.form.editWork->text(), "");
    EXPECT_FALSE(f.form.chkMsgAttr->isChecked());
    EXPECT_FALSE(f.form.CheckBox1->isChecked());
    EXPECT_EQ(f.form.ConfigPages->currentIndex(), 0);
  });
  EXPECT_EQ(tovrik::Dialogs().ShowModal(f.form), tovrik::mrCancel) << "left open: closed as by the close box";

  // Changed behind the form's back after it was closed: the next show must pick these up and not
  // repeat the old texts.
  f.config.WorkPath = "/w/";
  f.config.ClearWork = true;
  f.config.BbsHost = "bbs:2323";
  f.form.show();
  EXPECT_EQ(f.form.editWork->text(), "/w/");
  EXPECT_TRUE(f.form.CheckBox1->isChecked());
  EXPECT_EQ(f.form.edtBbsHost->text(), "bbs:2323");
  f.form.hide();
}

TEST(ConfigDialog, SaveStoresTheControls) {
  Fixture f;
  // 300 characters, cut to 255 on Save, in the configuration as well as in the file.
  const QString long300 = "/" + QString(299, 'x');
  f.dialogs.ModalHandlers.push_back([&](QDialog&) {
    f.form.edtHandle->setText("Sysop");
    // Typed without a slash and written that way; the load at the end adds it and gives
    // "/work/dir/".
    f.form.editWork->setText("/work/dir");
    f.form.editDownload->setText(long300);
    f.form.chkMsgAttr->setChecked(true);
    f.form.CheckBox1->setChecked(true);
    f.form.edtBbsHost->setText("bbs.example.org");
    f.form.btnSave->click();
  });
  EXPECT_EQ(tovrik::Dialogs().ShowModal(f.form), tovrik::mrOk);
  EXPECT_FALSE(f.form.isVisible());
  EXPECT_EQ(f.dialogs.Messages(), QStringList{"Saved!"});
  EXPECT_EQ(f.config.DownloadPath, long300.left(255).toStdString());
  const std::string ini = f.Ini();
  const std::vector<std::string> lines = {
      "WorkPath=/work/dir\n", "DownloadPath=" + long300.left(255).toStdString() + "\n", "UserHandle=Sysop\n",
      "UserRealName=New User\n", "ViewAttr=1\n", "ClearWork=1\n", "BbsHost=bbs.example.org\n"};
  for (const std::string& line : lines)
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;

  TConfiguration loaded;
  ASSERT_TRUE(loaded.LoadConfiguration(f.config.ConfigFolder));
  EXPECT_EQ(loaded.WorkPath, "/work/dir/");
}

TEST(ConfigDialog, FailedSaveAndCancel) {
  Fixture f;
  // A blank folder makes the save fail without touching the disk.
  f.config.ConfigFolder.clear();
  f.dialogs.ModalHandlers.push_back([&](QDialog&) {
    f.form.edtHandle->setText("Typed");
    f.form.btnSave->click();
  });
  EXPECT_EQ(tovrik::Dialogs().ShowModal(f.form), tovrik::mrAbort);
  // The first message comes from the configuration through OnMessage and the second from the
  // dialog, so the user sees the cause before the result.
  EXPECT_EQ(f.dialogs.Messages(),
            QStringList({"Configuration path is blank, cannot save!", "Save Failed!"}));
  EXPECT_EQ(f.config.UserHandle, "Typed") << "copied before the save";

  // The close box must count as Cancel: the same result, and nothing copied from the fields.
  for (bool closeBox : {false, true}) {
    f.dialogs.ModalHandlers.push_back([&](QDialog& d) {
      f.form.edtRealName->setText("Not kept");
      if (closeBox) {
        d.close();
      } else {
        f.form.btnCancel->click();
      }
    });
    EXPECT_EQ(tovrik::Dialogs().ShowModal(f.form), tovrik::mrCancel);
    EXPECT_EQ(f.config.UserRealName, "New User");
  }
}

TEST(ConfigDialog, BrowseStartsInTheTypedFolderWhenItExists) {
  Fixture f;
  f.form.show();
  f.form.editWork->setText("/typed");
  // Used up in order, one for each click on a Browse button. The empty first answer stands for a
  // cancelled dialog.
  f.dialogs.FolderAnswers = {std::nullopt, QString("/chosen/work"), QString("/chosen/download")};
  f.form.btnWorkBrowse->click();
  EXPECT_EQ(f.form.editWork->text(), "/typed") << "cancelled: unchanged";
  f.form.btnWorkBrowse->click();
  EXPECT_EQ(f.form.editWork->text(), "/chosen/work");
  f.form.btnBrDownload->click();
  EXPECT_EQ(f.form.editDownload->text(), "/chosen/download");
  ASSERT_EQ(f.dialogs.Calls.size(), 3u);
  // None of the three fields named an existing folder when its button was pressed, so each dialog
  // started in the program's folder.
  for (const auto& call : f.dialogs.Calls) EXPECT_EQ(call.Start, "/program/") << "no such folder";

  const QString here = QString::fromStdString(f.dir.path().string());
  struct Case {
    QString Typed, Start;
  } cases[] = {{here, here},
               {here + "/", here + "/"},
               {"/", "/program/"},  // what a blank path loads as
               {"", "/program/"},
               {here + "/selvo.ini", "/program/"}};  // a file, not a folder
  // Created so that the last row names something that exists, which shows that existing is not
  // enough and it has to be a folder.
  tovrik::test::WriteFile(f.dir / "selvo.ini", "");
  for (const Case& c : cases) {
    // Cleared for each row, so that the count of 1 and index 0 refer to this click.
    f.dialogs.Calls.clear();
    f.form.editDownload->setText(c.Typed);
    f.form.btnBrDownload->click();
    ASSERT_EQ(f.dialogs.Calls.size(), 1u);
    EXPECT_EQ(f.dialogs.Calls[0].Start, c.Start) << c.Typed.toStdString();
  }
  f.form.hide();
}

// Labels never reach into their fields, in the dialog's own font or a larger
// one; the fields of the first page stay aligned and everything stays inside.
TEST(ConfigDialog, LabelsFitBesideTheirFields) {
  Fixture f;
  QFont large("DejaVu Serif");
  large.setPixelSize(18);
  large.setBold(true);
  // The list copies the form's own font before setFont replaces it. The large font comes last,
  // because the width check after the loop relies on it still being set.
  for (const QFont& font : {f.form.font(), large}) {
    SCOPED_TRACE(font.family().toStdString() + " " + std::to_string(font.pixelSize()));
    f.form.setFont(font);
    const struct {
      QWidget *Label, *Field, *Button;
    } rows[] = {{f.form.StaticText1, f.form.editDownload, f.form.btnBrDownload},
                {f.form.StaticText2, f.form.editWork, f.form.btnWorkBrowse},
                {f.form.Label1, f.form.edtHandle, nullptr},
                {f.form.Label2, f.form.edtRealName, nullptr},
                {f.form.lblBbsHost, f.form.edtBbsHost, nullptr}};
    for (const auto& r : rows) {
      const std::string name = r.Label->objectName().toStdString();
      // sizeHint is the room the text needs, so a label narrower than that would be cut off even
      // without touching its field.
      EXPECT_LE(r.Label->sizeHint().width(), r.Label->width()) << name << ": the whole text";
      EXPECT_LT(r.Label->geometry().right(), r.Field->x()) << name;
      QRect last = r.Field->geometry();
      if (r.Button) {
        EXPECT_LT(r.Field->geometry().right(), r.Button->x()) << name;
        last = r.Button->geometry();
      }
      // Keeps a margin of 8 pixels inside the page, measured from the button where a row has one
      // and from the field otherwise.
      EXPECT_LE(last.right(), f.form.ConfigPages->width() - 8) << name;
    }
    EXPECT_EQ(f.form.editDownload->x(), f.form.editWork->x());
    for (QCheckBox* box : {f.form.chkMsgAttr, f.form.CheckBox1})
      EXPECT_LE(box->geometry().right(), f.form.ConfigPages->width() - 8);
    EXPECT_LE(f.form.ConfigPages->geometry().right(), f.form.width());
    EXPECT_LT(f.form.btnSave->geometry().right(), f.form.btnCancel->x());
    EXPECT_LE(f.form.btnCancel->geometry().right(), f.form.width());
    // The "&" marks the shortcut letter and is not drawn, so it is taken out before the caption is
    // measured.
    for (QPushButton* b : {f.form.btnSave, f.form.btnCancel, f.form.btnBrDownload})
      EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text().remove('&')), b->width()) << "whole captions";
  }
  EXPECT_GT(f.form.width(), 540) << "the large font needs a wider dialog";
}

// The limit of 25 belongs to the reply, not to the settings: a longer handle brings a note, but it
// is stored whole.
TEST(ConfigDialog, AHandleLongerThanAReplyHoldsGetsANoteAndIsSavedAsTyped) {
  const QString handle25 = "Twenty-five characters, e";
  ASSERT_EQ(handle25.size(), 25);
  struct Case {
    QString Handle;
    // Exactly 25 characters fit and 26 do not. The last row is 30 accented letters, which take 60
    // bytes in UTF-8, so its note shows that characters are counted.
    bool Note;
  } cases[] = {{handle25, false}, {handle25 + "x", true}, {QString(30, QChar(0x00E9)), true}};
  for (const Case& c : cases) {
    Fixture f;
    f.form.show();
    f.form.edtHandle->setText(c.Handle);
    f.form.btnSave->click();
    const QStringList messages = f.dialogs.Messages();
    ASSERT_EQ(messages.size(), c.Note ? 2 : 1) << c.Handle.toStdString();
    EXPECT_EQ(messages.back(), "Saved!");
    if (c.Note) {
      // Counts whole characters, where QString::size would count UTF-16 units and see two for a
      // character outside the basic plane.
      const QList<uint> chars = c.Handle.toUcs4();
      EXPECT_EQ(messages[0], QString("The handle is %1 characters long, but the From field of a reply holds 25: "
                                     "replies will carry only \"%2\".")
                                 .arg(chars.size())
                                 .arg(c.Handle.left(25)));
    }
    EXPECT_EQ(f.config.UserHandle, c.Handle.toStdString());
    EXPECT_NE(f.Ini().find("UserHandle=" + c.Handle.toStdString() + "\n"), std::string::npos);
  }
}

// The form must ask for the configuration again when Save is pressed. A reference kept from the
// time it was shown would write to an object that is no longer in use.
TEST(ConfigDialog, SavesIntoTheObjectHeldNow) {
  tovrik::test::TempDir dir;
  TScriptedDialogs dialogs;
  TConfiguration first, second;
  first.SetDefaults("");  // would fail to save
  second.SetDefaults(dir.path().string());
  TConfiguration* current = &first;
  TfrmConfig form(nullptr, [&]() -> TConfiguration& { return *current; }, "/p/");
  form.show();
  current = &second;  // the main window reloaded meanwhile
  form.edtHandle->setText("Later");
  form.btnSave->click();
  // Saving into first would fail on its blank folder, so this result alone already points to
  // second.
  EXPECT_EQ(form.result(), tovrik::mrOk);
  EXPECT_EQ(second.UserHandle, "Later");
  EXPECT_EQ(first.UserHandle, "New User");
}

// Folders saved empty load as the root: the fields show them empty, say what
// empty means, and the next Save writes them empty again.
TEST(ConfigDialog, FolderSettingsSavedEmptyComeBackEmptyAndSayWhatEmptyMeans) {
  Fixture f;
  tovrik::test::TScopedEnv home("HOME", (f.dir / "home").string());
  tovrik::test::TScopedEnv config("XDG_CONFIG_HOME", (f.dir / "config").string());
  tovrik::test::TScopedEnv data("XDG_DATA_HOME", "/data");
  ASSERT_TRUE(f.config.SaveConfiguration());
  // The first round reads a file saved by the configuration and the second one saved by the
  // dialog, so an empty folder that turned into "/" on the way would show up in the second.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(f.config.LoadConfiguration(f.config.ConfigFolder));
    ASSERT_EQ(f.config.DownloadPath, "/");
    f.form.show();
    EXPECT_EQ(f.form.editDownload->text(), "");
    EXPECT_EQ(f.form.editWork->text(), "");
    EXPECT_EQ(f.form.editDownload->placeholderText(), "Empty: your download folder, ~/Downloads");
    EXPECT_EQ(f.form.editWork->placeholderText(), "Empty: your data folder for packets, /data/tovrik/packets/");
    f.form.btnSave->click();
    EXPECT_EQ(f.form.result(), tovrik::mrOk);
    const std::string ini = f.Ini();
    EXPECT_NE(ini.find("[Paths]\nDownloadPath=\nWorkPath=\n"), std::string::npos) << ini;
  }
  // Shadows the value set above for the rest of the test. It is destroyed before data, so the
  // variables are restored in reverse order.
  tovrik::test::TScopedEnv dataUnset("XDG_DATA_HOME", std::nullopt);
  f.form.show();
  // Without XDG_DATA_HOME the hint falls back to the home folder, written as "~" and not as its
  // full path.
  EXPECT_EQ(f.form.editWork->placeholderText(), "Empty: your data folder for packets, ~/.local/share/tovrik/packets/");
  f.form.hide();
}

// An address that cannot be dialled is refused at Save: a message, the dialog
// open on the Connection page with the field focused, nothing copied or saved.
TEST(ConfigDialog, AnAddressThatCannotBeDialledIsRefusedAtSaveWithTheFieldFocused) {
  // The messages quote the address without the spaces around it. A bad port and a bad host get
  // different texts, and an empty address is accepted, because the setting is optional even though
  // ParseBbsAddress refuses it.
  const struct {
    const char* typed;
    const char* message;  // null: saved
  } cases[] = {
      {"bbs.example.org:65536",
       "The port of the BBS address \"bbs.example.org:65536\" must be a number from 1 to 65535."},
      {" bbs:99999 ", "The port of the BBS address \"bbs:99999\" must be a number from 1 to 65535."},
      {"[::1]:70000", "The port of the BBS address \"[::1]:70000\" must be a number from 1 to 65535."},
      {"bbs:0", "The port of the BBS address \"bbs:0\" must be a number from 1 to 65535."},
      {"bbs:23x", "The port of the BBS address \"bbs:23x\" must be a number from 1 to 65535."},
      {"my bbs", "\"my bbs\" is not a BBS address: enter a host name or address, optionally followed by :port."},
      {"bbs.example.org:65535", nullptr},
      {"[::1]:2323", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new fixture for each row, so that no settings file from an accepted address is left when a
    // refused one checks that none was written.
    Fixture f;
    f.form.show();
    f.form.edtHandle->setText("Typed");
    f.form.edtBbsHost->setText(c.typed);
    // Another page and another field are made current first, so the checks below can pass only if
    // Save itself moved both.
    f.form.ConfigPages->setCurrentIndex(1);
    f.form.edtHandle->setFocus();
    f.form.btnSave->click();
    if (c.message) {
      EXPECT_EQ(f.dialogs.Messages(), QStringList{c.message});
      EXPECT_TRUE(f.form.isVisible());
      EXPECT_EQ(f.form.ConfigPages->currentWidget(), f.form.TabSheet4);
      // The form's own record of its focused child, which holds even when the window is not the
      // active one on the screen.
      EXPECT_EQ(f.form.focusWidget(), f.form.edtBbsHost);
      EXPECT_EQ(f.config.UserHandle, "New User") << "nothing copied";
      EXPECT_FALSE(std::filesystem::exists(f.dir / "selvo.ini"));
      f.form.hide();
    } else {
      EXPECT_EQ(f.dialogs.Messages(), QStringList{"Saved!"});
      EXPECT_EQ(f.config.BbsHost, c.typed);
    }
  }
}

}  // namespace
