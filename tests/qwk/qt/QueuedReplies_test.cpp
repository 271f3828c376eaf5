// The queued replies dialog: the list, Edit through the reply editor, and Delete
// after asking.
#include "qwk/qt/QueuedReplies.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/qt/Dialogs.h"
#include "qwk/PacketBuilder.h"
#include "qwk/uMsgEditor.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;

// The editor as a test drives it: Execute runs OnExecute with the save.
class TFakeEditor : public TMsgEditorForm {
 public:
  void SetHeaderLabels(const std::string& to, const std::string&, const std::string&) override { To = to; }
  void SetSubject(const std::string& subject) override { SubjectText = subject; }
  std::string Subject() const override { return SubjectText; }
  // Appends, as an insertion into a real editor would, so text left from an earlier use shows up
  // unless the dialog clears it first.
  void InsertEditorText(const std::string& text) override { Text += text; }
  void ClearEditorText() override { Text.clear(); }
  std::size_t EditorTextLength() const override { return Text.size(); }
  std::string CopyEditorText() const override { return Text; }
  void SetStatusText(int, const std::string&) override {}
  // Without OnExecute this acts as an editor closed without saving. Otherwise the hook has to run
  // before save, so that the subject and text it sets are the ones that get stored.
  bool Execute(const std::function<void()>& save) override {
    if (!OnExecute) return false;
    OnExecute();
    save();
    return true;
  }
  std::string To, SubjectText, Text;
  std::function<void()> OnExecute;
};

// Members are built in this order and destroyed in reverse, so the directory, the scripted dialogs
// and the editor exist before the form and outlive it. The form's factory hands out a reference to
// editor through the captured this, so a Queued must stay where it was built.
struct Queued {
  test::TempDir dir;
  TScriptedDialogs dialogs;
  TFakeEditor editor;
  TfrmQueuedReplies form{nullptr, [this]() -> TMsgEditorForm& { return editor; }};

  fs::path Packet() const { return dir / "PKT"; }
  // Queues a reply straight through SaveReply, bypassing the dialog, which sees it only at the
  // next LoadReplies.
  void Reply(const std::string& conf, const std::string& to, const std::string& subject, const std::string& text) {
    TReplyRequest r;
    r.PacketDir = Packet();
    r.BbsId = "LAKE";
    // The sender of the answered message becomes the recipient when `to` is empty, which is why
    // the second row shows ANN.
    PutFieldText("ANN", r.Answered, QwkHeader::From);
    r.ConferenceNumber = conf;
    r.UserHandle = "Writer";
    r.To = to;
    r.Subject = subject;
    r.Text = text;
    r.Now = {2027, 1, 4, 14, 5, 6};
    SaveReply(r);
  }
  std::vector<QStringList> Rows() const {
    std::vector<QStringList> rows;
    for (int i = 0; i < form.lstReplies->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = form.lstReplies->topLevelItem(i);
      rows.push_back({item->text(0), item->text(1), item->text(2), item->text(3)});
    }
    return rows;
  }
};

TEST(QueuedRepliesDialog, ListsEditsAndDeletes) {
  Queued q;
  fs::create_directories(q.Packet());
  // A packet directory without a reply file loads as an empty list, with nothing to edit or
  // delete.
  q.form.LoadReplies(q.Packet(), "LAKE");
  EXPECT_TRUE(q.Rows().empty());
  EXPECT_FALSE(q.form.btnEdit->isEnabled());
  EXPECT_FALSE(q.form.btnDelete->isEnabled());

  // This subject has 50 characters and the first recipient 33, both beyond a 25-character header
  // field, yet the list and the delete question must show them whole.
  const std::string longSubject = "A subject longer than the twenty-five of its field";
  q.Reply("3", "Bartholomew Fitzgerald-Montgomery", longSubject, "First.");
  q.Reply("12", "", "Short", "Second, a bit longer.");
  q.form.LoadReplies(q.Packet(), "LAKE");
  q.form.show();
  EXPECT_EQ(q.form.windowTitle(), "Tovrik - Queued Replies");
  // The last column is the length of the text: "First." has 6 characters, "Second, a bit longer."
  // has 21.
  EXPECT_EQ(q.Rows(), (std::vector<QStringList>{
                          {"3", "Bartholomew Fitzgerald-Montgomery", QString::fromStdString(longSubject), "6"},
                          {"12", "ANN", "Short", "21"}}));
  ASSERT_TRUE(q.form.btnEdit->isEnabled());

  // Edit: the reply alone in the editor, saved in place.
  q.form.lstReplies->setCurrentItem(q.form.lstReplies->topLevelItem(1));
  // If Edit did not clear the editor, the hook below would find this in front of the reply's text.
  q.editor.Text = "left over";
  q.editor.OnExecute = [&] {
    EXPECT_EQ(q.editor.Text, "Second, a bit longer.");
    EXPECT_EQ(q.editor.To, "ANN");
    q.editor.SubjectText = "Edited";
    q.editor.Text = "Changed.";
  };
  q.form.btnEdit->click();
  EXPECT_EQ(q.Rows()[1], (QStringList{"12", "ANN", "Edited", "8"}));
  // The row above shows what the list displays; loading the queue again shows what reached the
  // disk.
  EXPECT_EQ(TReplyQueue::Load(q.Packet(), "LAKE").Replies()[1].Text, "Changed.");

  // Delete asks first: No keeps the reply, Yes removes it.
  q.form.lstReplies->setCurrentItem(q.form.lstReplies->topLevelItem(0));
  // The answers are used up in order, one for each question, so the first click gets No and the
  // second Yes.
  q.dialogs.MessageAnswers = {QMessageBox::No, QMessageBox::Yes};
  q.form.btnDelete->click();
  EXPECT_EQ(q.Rows().size(), 2u);
  ASSERT_EQ(q.dialogs.Messages().size(), 1);
  EXPECT_EQ(q.dialogs.Messages()[0],
            "Delete the reply to Bartholomew Fitzgerald-Montgomery, \"" + QString::fromStdString(longSubject) + "\"?");
  q.form.btnDelete->click();
  EXPECT_EQ(q.Rows(), (std::vector<QStringList>{{"12", "ANN", "Edited", "8"}}));
  EXPECT_EQ(TReplyQueue::Load(q.Packet(), "LAKE").Replies().size(), 1u);
  EXPECT_TRUE(q.form.btnDelete->isEnabled()) << "the next reply is selected";
}

}  // namespace
}  // namespace tovrik
