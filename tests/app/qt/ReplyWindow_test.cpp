// Answering messages in the main window: R typed at the reader's prompt opens the
// reply editor, keys are typed into it and its buttons pressed, and the reply
// file it writes is compared byte by byte and read back with the packet code.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

#include "app/qt/WindowTestSupport.h"
#include "app/qt/frmEditor.h"
#include "qwk/QWKControl.h"
#include "qwk/qt/TextEditor.h"
#include "qwk/uMsgEditor.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TestMessage;
using test::TestPacket;
using test::TWindow;

TestMessage Message(const std::string& number, const std::string& from, const std::string& subject,
                    std::vector<std::string> lines) {
  TestMessage m;
  m.Number = number;
  m.Date = "07-04-88";
  m.Time = "09:15";
  m.To = "QUICK WRITER";
  m.From = from;
  m.Subject = subject;
  m.Lines = std::move(lines);
  return m;
}

// "Night Owl" [OWL], conference 1 with three messages, the second without text.
TestPacket Packet() {
  TestPacket p;
  p.BBSName = "Night Owl";
  p.BBSID = "OWL";
  p.Conferences = {{"1", "Main",
                    {Message("101", "ANN", "Picnic", {"Bring food.", "Caf\x82 at noon"}),
                     Message("102", "BOB", "Empty", {}), Message("103", "CY", "Third", {"Third text"})}}};
  return p;
}

// The bytes of a reply, laid out here field by field: dated 03-05-24 07:08, from
// "Quick Writer", in conference 1.
std::string Reply(const std::string& to, const std::string& subject, const std::string& reference,
                  const std::string& text) {
  const std::size_t blocks = (text.size() + 127) / 128;
  std::string r = " ";
  r += TestPacket::Field("1", 7) + "03-05-24" + "07:08" + TestPacket::Field(to, 25) +
       TestPacket::Field("Quick Writer", 25) + TestPacket::Field(subject, 25) + std::string(12, ' ') +
       TestPacket::Field(reference, 8) + TestPacket::Field(std::to_string(blocks + 1), 6);
  r += std::string("\xE1\x01\x00  ", 5) + " ";  // active flag, conference 1, logical number, net tag as read
  return r + text + std::string(blocks * 128 - text.size(), '\0');
}

const std::string kFill1(103, ' ');  // the text block fill after message 1's two lines
const std::string kFill3(117, ' ');  // and after message 3's line

struct Replying : TWindow {
  Replying() : TWindow("[User]\nUserHandle=Quick Writer") {
    EXPECT_TRUE(WaitForGreeting());
    Open(Zip(Packet(), "owl.qwk"));
    EXPECT_TRUE(WaitFor([this] { return RowWith("Conferences have messages.") > 0; }));
    EXPECT_TRUE(OpenConference(1));
    Main->Replies->Clock = [] { return QwkDateTime{2024, 3, 5, 7, 8, 9}; };
  }
  TfrmEditor& Editor() const { return *Main->frmEditor; }
  fs::path ReplyFile() const { return Work() / "owl" / "OWL.MSG"; }
  std::string ReplyBytes() const { return fs::exists(ReplyFile()) ? test::ReadFile(ReplyFile()) : ""; }

  // Goes to message n, types R, and lets `user` work the dialog; true when the
  // prompt is back.
  bool Answer(int n, std::function<void(TfrmEditor&)> user) {
    const std::string at = "(" + std::to_string(n) + " of 3):";
    if (!Type(std::to_string(n)) || !Type("\r") || !WaitFor([&] { return Row(40).find(at) != std::string::npos; }))
      return false;
    Dialogs.ModalHandlers.push_back([this, user](QDialog& dialog) {
      EXPECT_EQ(&dialog, &Editor());
      user(Editor());
    });
    const size_t modals = ModalCount();
    if (!Type("r")) return false;
    EXPECT_EQ(ModalCount(), modals + 1);
    return WaitFor([&] { return Row(40).find(at) != std::string::npos; });
  }
  size_t ModalCount() const {
    return std::count_if(Dialogs.Calls.begin(), Dialogs.Calls.end(),
                         [](const auto& c) { return c.Kind == TScriptedDialogs::TKind::Modal; });
  }
};

// Each character as a key press; Enter for a line end. Characters beyond ASCII
// come as key events carrying their text, as from a keyboard layout that has them.
void TypeInto(QWidget* widget, const QString& keys) {
  for (QChar c : keys) {
    if (c == '\n')
      QTest::keyClick(widget, Qt::Key_Return);
    else if (c.unicode() < 0x80)
      QTest::keyClick(widget, c.toLatin1());
    else
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

void ClearEdit(QWidget* widget) {
  QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(widget, Qt::Key_Backspace);
}

std::string EditorText(const TfrmEditor& e) { return e.Editor->CopyEditorText().toStdString(); }

TEST(ReplyEditor, Design) {
  TWindow w;
  TfrmEditor& e = *w.Main->frmEditor;
  EXPECT_FALSE(e.isVisible());
  EXPECT_EQ(e.objectName(), "frmEditor");
  EXPECT_EQ(e.windowTitle(), "Tovrik - Message Editor");
  EXPECT_EQ(e.size(), QSize(633, 583));
  EXPECT_TRUE(e.font().bold());
  EXPECT_EQ(e.font().pixelSize(), 11);
  struct Control {
    QWidget* widget;
    const char* name;
    QRect geometry;  // width and height 0: not checked
    const char* text;
  } controls[] = {
      {e.Label1, "Label1", {8, 8, 61, 0}, "To:"},
      {e.Label2, "Label2", {8, 24, 61, 0}, "From:"},
      {e.Label6, "Label6", {8, 40, 61, 0}, "Date:"},
      {e.Label5, "Label5", {8, 60, 61, 0}, "Subject:"},
      {e.lblTo, "lblTo", {72, 8, 141, 0}, ""},
      {e.lblFrom, "lblFrom", {72, 24, 141, 0}, ""},
      {e.lblDate, "lblDate", {72, 40, 145, 0}, ""},
      {e.edtSubject, "edtSubject", {72, 56, 165, 21}, ""},
      {e.Editor, "Editor", {0, 80, 633, 449}, ""},
      {e.btnSave, "btnSave", {496, 532, 61, 21}, "Save"},
      {e.btnAbort, "btnAbort", {560, 532, 61, 21}, "Abort"},
      {e.StatusBar, "StatusBar", {0, 558, 633, 25}, ""},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.widget->objectName(), c.name);
    EXPECT_EQ(c.widget->pos(), c.geometry.topLeft());
    EXPECT_EQ(c.widget->width(), c.geometry.width() == 0 ? c.widget->width() : c.geometry.width());
    if (c.geometry.height() > 0) {
      EXPECT_EQ(c.widget->height(), c.geometry.height());
    }
    if (auto* label = qobject_cast<QLabel*>(c.widget)) {
      EXPECT_EQ(label->text(), c.text);
    }
    if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
      EXPECT_EQ(button->text(), c.text);
      EXPECT_FALSE(button->autoDefault()) << "Enter in the subject saves nothing";
    }
  }
  EXPECT_TRUE(e.Label5->alignment() & Qt::AlignRight);
  EXPECT_EQ(e.StatusPanels[0]->width(), 50);
  EXPECT_EQ(e.StatusPanels[1]->width(), 50);
}

// One table of answers in one run, in order: the editor keeps what it holds.
TEST(ReplyEditor, RepliesTypedInTheDialog) {
  Replying w;
  const std::string shown1 = "Bring food.\r\nCaf\u00E9 at noon\r\n" + kFill1 + "\r\n";
  const std::string typed1 = "Fine, \u20AC5\r\n  Indented\r\n  next \u03C0";
  const std::string shown3 = shown1 + typed1 + " moreThird text\r\n" + kFill3 + "\r\n";
  const std::string text1 = "Bring food.\xE3" "Caf\x82 at noon\xE3" + kFill1 + "\xE3" "Fine, ?5\xE3  Indented\xE3  next ?";
  const std::string text3 = text1 + " moreThird text\xE3" + kFill3 + "\xE3" "ok";
  const std::string letters128 = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  struct Step {
    const char* name;
    int message;
    std::string shown;  // the editor's text when the dialog opens
    std::function<void(TfrmEditor&)> user;
    std::string appended;  // what the reply file gains
    QStringList boxes;
  } steps[] = {
      {"the first reply creates the file with its BBS ID block", 1, shown1,
       [](TfrmEditor& e) {
         EXPECT_EQ(e.lblTo->text(), "QUICK WRITER" + QString(13, ' '));
         EXPECT_EQ(e.lblFrom->text(), "ANN" + QString(22, ' '));
         EXPECT_EQ(e.lblDate->text(), "09:15 07-04-88");
         EXPECT_EQ(e.edtSubject->text(), "Re: Picnic");
         EXPECT_EQ(e.StatusPanels[2]->text().toStdString(), "132 Bytes in message.");
         ClearEdit(e.edtSubject);
         TypeInto(e.edtSubject, "Re: Picnic");
         // Auto-indent gives the third line its blanks; euro and pi have no byte.
         TypeInto(e.Editor, QString::fromUtf8("Fine, \u20AC5\n  Indented\nnext \u03C0"));
         EXPECT_EQ(e.StatusPanels[2]->text().toStdString(), "162 Bytes in message.  2 characters will be saved as \"?\".");
         e.btnSave->click();
       },
       "OWL" + std::string(125, ' ') + Reply("ANN", "Re: Picnic", "101", text1),
       {}},
      {"the close box is Abort", 2, shown1 + typed1,
       [](TfrmEditor& e) {
         TypeInto(e.Editor, " more");
         e.close();
       },
       "",
       {"Message Aborted."}},
      {"the second reply holds the first's text and the message's at the caret", 3, shown3,
       [](TfrmEditor& e) {
         TypeInto(e.Editor, "ok");
         QTest::mouseClick(e.btnSave, Qt::LeftButton);
       },
       Reply("CY", "Re: Third", "103", text3),
       {}},
      {"128 characters and an emptied subject", 2, shown3 + "ok",
       [&](TfrmEditor& e) {
         ClearEdit(e.Editor);
         TypeInto(e.Editor, QString::fromStdString(letters128));
         ClearEdit(e.edtSubject);
         e.btnSave->click();
       },
       Reply("BOB", "No Subject", "102", letters128),
       {}},
      {"129 characters", 2, letters128,
       [](TfrmEditor& e) {
         TypeInto(e.Editor, "!");
         e.btnSave->click();
       },
       Reply("BOB", "Re: Empty", "102", letters128 + "!"),
       {}},
  };
  std::string file;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const size_t calls = w.Dialogs.Calls.size();
    std::string shown;
    ASSERT_TRUE(w.Answer(s.message, [&](TfrmEditor& e) {
      shown = EditorText(e);
      s.user(e);
    }));
    EXPECT_EQ(shown, s.shown);
    file += s.appended;
    EXPECT_EQ(w.ReplyBytes(), file);
    QStringList boxes;
    for (size_t i = calls; i < w.Dialogs.Calls.size(); ++i)
      if (w.Dialogs.Calls[i].Kind == TScriptedDialogs::TKind::Message) boxes << w.Dialogs.Calls[i].Text;
    EXPECT_EQ(boxes, s.boxes);
    if (!s.boxes.isEmpty()) {
      EXPECT_EQ(w.Dialogs.Calls.back().Caption, "User Abort");
      EXPECT_EQ(w.Dialogs.Calls.back().Icon, QMessageBox::Information);
    }
    // The screen stays cleared apart from the prompt.
    EXPECT_EQ(w.Row(1), "");
    EXPECT_FALSE(w.Editor().isVisible());
  }

  // Read back with the packet code: the reply file has the message file's layout.
  test::TempDir copy;
  fs::copy_file(w.ReplyFile(), copy / "MESSAGES.DAT");
  TMessageFile replies(copy.path());
  struct Expected {
    std::string to, subject;
    int blocks;
    std::vector<std::string> lines;  // the text split on 227
  } expected[] = {
      {"ANN", "Re: Picnic", 3, {"Bring food.", "Caf\x82 at noon", kFill1, "Fine, ?5", "  Indented", "  next ?"}},
      {"CY", "Re: Third", 4,
       {"Bring food.", "Caf\x82 at noon", kFill1, "Fine, ?5", "  Indented", "  next ? moreThird text", kFill3, "ok"}},
      {"BOB", "No Subject", 2, {letters128}},
      {"BOB", "Re: Empty", 3, {letters128 + "!"}},
  };
  int64_t block = 2;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.subject);
    const MessageLocation m = LocateMessage(replies, block);
    ASSERT_TRUE(m.Found);
    ASSERT_EQ(m.HeaderBlock, block);
    EXPECT_EQ(StatusByteText(m.Header[QwkHeader::Status.Offset]), "Public/Unread");
    EXPECT_EQ(m.Header[123] | m.Header[124] << 8, 1);
    const MessageHeaderText h = DescribeHeader(m.Header);
    EXPECT_EQ(h.To, e.to);
    EXPECT_EQ(h.From, "Quick Writer");
    EXPECT_EQ(h.Subject, e.subject);
    EXPECT_EQ(h.Date, "Tue Mar 05 2024 07:08 AM");
    EXPECT_EQ(m.BlockCount, e.blocks);
    std::string text = ReadMessageText(replies, m);
    text.erase(text.find_last_not_of('\0') + 1);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find('\xE3', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    EXPECT_EQ(lines, e.lines);
    block += m.BlockCount;
  }
  EXPECT_EQ(block - 1, replies.BlockCount());
}

TEST(ReplyEditor, AFailedWriteLeavesTheFileAsItWasAndTheDialogOpen) {
  Replying w;
  ASSERT_TRUE(w.Answer(2, [](TfrmEditor& e) {
    TypeInto(e.Editor, "first");
    e.btnSave->click();
  }));
  const std::string before = w.ReplyBytes();
  ASSERT_EQ(before.size(), 3 * 128u);

  ASSERT_TRUE(w.Answer(2, [&](TfrmEditor& e) {
    TypeInto(e.Editor, QString(300, 'x'));
    {
      // Room for less than the reply: the write stops half-way, as on a full disk.
      test::FileSizeLimit full(before.size() + 200);
      e.btnSave->click();
    }
    EXPECT_TRUE(e.isVisible()) << "the dialog stays open with the text";
    EXPECT_EQ(w.ReplyBytes(), before);
    ASSERT_FALSE(w.Dialogs.Calls.empty());
    const auto& box = w.Dialogs.Calls.back();
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_TRUE(box.Text.startsWith("Cannot write " + QString::fromStdString(w.ReplyFile().string()))) << box.Text.toStdString();
    EXPECT_TRUE(box.Text.endsWith("the reply was not saved")) << box.Text.toStdString();
    // Saved again once there is room.
    e.btnSave->click();
  }));
  EXPECT_EQ(w.ReplyBytes(), before + Reply("BOB", "Re: Empty", "102", "first" + std::string(300, 'x')));
  EXPECT_EQ(w.Dialogs.Messages().filter("Message Aborted.").size(), 0);
}

}  // namespace
}  // namespace tovrik
