// Answering a message: the text between the packet and the editor, and
// ComposeReply driving a scripted editor form on built packets.
#include <gtest/gtest.h>

#include "platform/CodePage437.h"
#include "qwk/PacketBuilder.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "qwk/ReaderFakes.h"
#include "qwk/ReplyQueue.h"
#include "qwk/uMsgEditor.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TestMessage;
using test::TestPacket;

// Follows a reply from packet to reply file. Composing writes a small packet to disk and opens its
// conference in a real reader. TReplyComposer then fills TFakeForm, whose OnExecute script plays
// the user and may call the save callback, and the tests check the form, the terminal, the message
// boxes and the bytes saved. OnExecute has to be set before the composer is called, because
// Execute runs it at once; with no script Execute returns false, which counts as an abort. The
// form keeps its text and caret from one run to the next, and several tests depend on that.
TEST(MessageText, BetweenThePacketAndTheEditor) {
  struct Case {
    std::string packet;
    std::string editor;
  } toEditor[] = {
      {"One\xE3Two\xE3", "One\r\nTwo\r\n"},
      {"One\xE3\xE3Tail  ", "One\r\n\r\nTail  \r\n"},  // the last line needs no 227
      {"Caf\x82 \xC9\xCD\xBB\xE3", "Caf\u00E9 \u2554\u2550\u2557\r\n"},
      {"\x1b[1mBold\xE3", "\x1b[1mBold\r\n"},  // escape sequences as they are
      {"", ""},
  };
  for (const Case& c : toEditor) EXPECT_EQ(MessageTextForEditor(c.packet), c.editor) << c.packet;

  struct Back {
    std::string editor;
    std::string packet;
    // Counts characters, not bytes: the four-byte emoji gives one "?" and the stray byte 0xFF
    // another, hence 2 in the last case.
    std::size_t replaced;
  } fromEditor[] = {
      {"One\r\nTwo", "One\xE3Two", 0},
      {"a\r\n\r\nb\nc\rd\r\n", "a\xE3\xE3" "b\xE3" "c\xE3" "d\xE3", 0},
      {"Caf\u00E9 \u2554", "Caf\x82 \xC9", 0},
      {"\u03C0 r\u00B2 \u20AC", "? r\xFD ?", 2},  // pi's byte ends lines; no euro
      {"\U0001F600\xFF", "??", 2},
  };
  // CR LF, a lone LF and a lone CR each become a single 227, and a last line without an ending
  // gets none.
  for (const Back& c : fromEditor) {
    const TMessageText text = MessageTextFromEditor(c.editor);
    EXPECT_EQ(text.Bytes, c.packet) << c.editor;
    EXPECT_EQ(text.Replaced, c.replaced) << c.editor;
  }

  EXPECT_EQ(EditorStatusText(0, 0), "0 Bytes in message.");
  EXPECT_EQ(EditorStatusText(130, 1), "130 Bytes in message.  1 character will be saved as \"?\".");
  EXPECT_EQ(EditorStatusText(7, 3), "7 Bytes in message.  3 characters will be saved as \"?\".");
}

// The editor dialog as ComposeReply sees it; OnExecute plays the user.
class TFakeForm : public TMsgEditorForm {
 public:
  void SetHeaderLabels(const std::string& to, const std::string& from, const std::string& date) override {
    To = to;
    From = from;
    Date = date;
  }
  void SetSubject(const std::string& subject) override { SubjectText = subject; }
  std::string Subject() const override { return SubjectText; }
  // Inserts at the caret, so text already in the form stays in front of what the composer adds.
  void InsertEditorText(const std::string& text) override {
    Text.insert(Caret, text);
    Caret += text.size();
  }
  // The caret has to go back with the text: std::string::insert throws when the position lies past
  // the end.
  void ClearEditorText() override {
    Text.clear();
    Caret = 0;
  }
  std::size_t EditorTextLength() const override {
    std::size_t n = 0;
    for (char c : Text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
  }
  std::string CopyEditorText() const override { return Text; }
  void SetStatusText(int panel, const std::string& text) override { Status[panel] = text; }
  bool Execute(const std::function<void()>& save) override {
    ++Executions;
    return OnExecute ? OnExecute(save) : false;
  }
  // Save as the dialog does it: the dialog stays open when saving fails.
  bool Save(const std::function<void()>& save) {
    try {
      save();
      return true;
    } catch (const EQwkError& e) {
      // Only EQwkError is kept for the test to inspect; another exception would leave the script
      // and fail the test.
      Errors.push_back(e.what());
      return false;
    }
  }

  std::string To, From, Date, SubjectText, Text;
  // A byte offset into Text. A test that assigns Text directly has to place the caret itself.
  std::size_t Caret = 0;
  std::map<int, std::string> Status;
  int Executions = 0;
  // Its result is what Execute returns: true after a successful save, false for an abort. It may
  // call the callback more than once.
  std::function<bool(const std::function<void()>&)> OnExecute;
  std::vector<std::string> Errors;
};

class THost : public test::TFakeHost {
 public:
  TReplyComposer* Composer = nullptr;
  // Leads the reader's R key to the real composer; Composer must be set before a key is sent.
  void ComposeReply(int32_t blockNumber) override { Composer->ComposeReply(blockNumber); }
};

// A packet in the work path, conference 5 current, its index read.
struct Composing {
  // Members are built in this order: the reader needs the host and the terminal, the composer
  // needs the reader and the form.
  THost host;
  test::TRecordingTerminal term;
  TMessageReader reader{host, term};
  TFakeForm form;
  TReplyComposer composer{reader, form};
  std::vector<int> blocks;  // header blocks of conference 5's messages

  explicit Composing(std::vector<TestMessage> messages) {
    // The host points at its sibling members, so a copied or moved Composing would leave these
    // pointers on the old object.
    host.Composer = &composer;
    host.Reader = &reader;
    host.Config.UserHandle = "Quick Writer";
    // A fixed clock makes the saved header predictable: "03-05-24" and "07:08", without the
    // seconds.
    composer.Clock = [] { return QwkDateTime{2024, 3, 5, 7, 8, 9}; };
    TestPacket p;
    p.BBSID = "OWL";
    p.Conferences = {{"5", "Five", std::move(messages)}};
    // Block 1 is the packet's producer block, so the first header is block 2; a second Picnic,
    // after one header and one text block, starts at 4.
    blocks = p.Write(host.Work / "OWLPKT")[0];
    std::string error;
    // EXPECT rather than ASSERT, since ASSERT returns from the function with a value, which a
    // constructor cannot do.
    EXPECT_TRUE(ReadControlFile(host.Work.path(), "OWLPKT", reader.ControlInfo, error)) << error;
    reader.PacketLoaded = true;
    // Fills by hand the grid row that the packet opener would make; row 0 is the heading, so the
    // conference is row 1 of 2.
    host.SetGridCell(0, 1, "5");
    host.SetGridCell(1, 1, "Five");
    host.SetGridRowCount(2);
    host.Selected = 1;
    EXPECT_TRUE(reader.OpenConference());
    // Drops what opening the conference produced, so that the tests see only the reply's own
    // output.
    term.Clear();
    host.Boxes.clear();
  }
  fs::path ReplyFile() const { return host.Work / "OWLPKT" / "OWL.MSG"; }
};

TestMessage Picnic() {
  TestMessage m;
  m.Number = "4321";
  m.Date = "07-04-88";
  m.Time = "09:15";
  m.To = "QUICK WRITER";
  m.From = "ANN";
  m.Subject = "Picnic";
  m.Lines = {"Bring food.", "Caf\x82 at noon"};
  return m;
}

TEST(ComposeReply, FillsTheDialogFromTheHeaderFoundAndSaves) {
  Composing c({Picnic()});
  c.form.Text = "kept\r\n";  // from an earlier reply
  c.form.Caret = 6;
  c.form.OnExecute = [&](const std::function<void()>& save) {
    EXPECT_EQ(c.form.To, "QUICK WRITER" + std::string(13, ' '));  // as the fields stand
    EXPECT_EQ(c.form.From, "ANN" + std::string(22, ' '));
    EXPECT_EQ(c.form.Date, "09:15 07-04-88");
    EXPECT_EQ(c.form.SubjectText, "Re: Picnic");
    // The last line is the text block's fill: every byte of it belongs to the text.
    EXPECT_EQ(c.form.Text, "kept\r\nBring food.\r\nCaf\u00E9 at noon\r\n" + std::string(103, ' ') + "\r\n");
    // 6 + 13 + 14 + 105 = 138 characters, each CR LF counted as two. The fill is 103 because the
    // two lines take 25 of the block's 128 bytes.
    EXPECT_EQ(c.form.Status[2], "138 Bytes in message.");
    c.form.SubjectText = "Re: Picnic";
    c.form.Text += "Yes!";
    return c.form.Save(save);
  };
  // The index entry points at the text block after the header: the block before
  // it is the header.
  c.composer.ComposeReply(c.blocks[0] + 1);
  EXPECT_EQ(c.form.Executions, 1);
  EXPECT_TRUE(c.host.Boxes.empty());
  EXPECT_EQ(c.term.Bytes, "\x1b[2J\x1b[1;1H");

  const std::string file = ReadFile(c.ReplyFile());
  // Four blocks: the BBS ID, the header and two of text. A shorter file must stop the test here,
  // before the header is copied out of it.
  ASSERT_EQ(file.size(), 4 * 128u);
  EXPECT_EQ(file.substr(0, 128), "OWL" + std::string(125, ' '));
  QwkBlock header;
  std::copy_n(file.begin() + 128, 128, header.begin());
  // The sender answered becomes the addressee, and From comes from the configured handle, not from
  // the capitals in the message's To field.
  EXPECT_EQ(FieldText(header, QwkHeader::To), "ANN" + std::string(22, ' '));
  EXPECT_EQ(FieldText(header, QwkHeader::From), "Quick Writer" + std::string(13, ' '));
  EXPECT_EQ(FieldText(header, QwkHeader::Subject), "Re: Picnic" + std::string(15, ' '));
  EXPECT_EQ(FieldText(header, QwkHeader::Date), "03-05-24");
  EXPECT_EQ(FieldText(header, QwkHeader::Time), "07:08");
  EXPECT_EQ(FieldText(header, QwkHeader::Reference), "4321    ");
  // In a reply this field carries the conference number; the number of the message answered is in
  // Reference.
  EXPECT_EQ(FieldText(header, QwkHeader::MessageNumber), "5      ");
  const std::string text = "kept\xE3" "Bring food.\xE3" "Caf\x82 at noon\xE3" + std::string(103, ' ') + "\xE3" "Yes!";
  EXPECT_EQ(HeaderBlockCount(header), 3);
  // The text is 138 bytes, so 118 NULs, not spaces, fill the second block.
  EXPECT_EQ(file.substr(256), text + std::string(256 - text.size(), '\0'));
}

TEST(ComposeReply, NoHeaderWithinSixBlocksOpensNoDialog) {
  TestMessage broken = Picnic();
  // The rest of the header is intact; the count of 0 alone keeps it from being taken for one.
  broken.CountText = "0";
  Composing c({broken});
  c.form.Text = "kept";
  c.composer.ComposeReply(c.blocks[0]);
  EXPECT_EQ(c.form.Executions, 0);
  EXPECT_EQ(c.term.Bytes, "\x1b[2J\x1b[1;1HINVALID MESSAGE SEGMENT\r\n");
  EXPECT_EQ(c.form.Text, "kept");
  EXPECT_TRUE(c.host.Boxes.empty());
  EXPECT_FALSE(fs::exists(c.ReplyFile()));
}

TEST(ComposeReply, HighSegmentCountWarnsAndGoesOn) {
  TestMessage big = Picnic();
  big.Lines = {std::string(299 * 128 - 1, 'x')};  // 299 text blocks: count 300
  Composing c({big});
  c.composer.ComposeReply(c.blocks[0]);
  // The warning comes first and does not stop the dialog; the second box is the abort of the form
  // without a script.
  EXPECT_EQ(c.host.Boxes, (std::vector<test::TBoxCall>{{"Danger!  High segment count!", "Warning!", icError},
                                                         {"Message Aborted.", "User Abort", icInformation}}));
  // The line and its 227 fill 299 blocks exactly, so there is no line of fill here, only the final
  // CR LF.
  EXPECT_EQ(c.form.Text.size(), 299 * 128 - 1 + 2);
}

TEST(ComposeReply, AbortAndRefusedSavesWriteNothing) {
  Composing c({Picnic()});
  // Abort (and the close box, which the dialog turns into Abort).
  c.composer.ComposeReply(c.blocks[0]);
  EXPECT_EQ(c.host.Boxes, (std::vector<test::TBoxCall>{{"Message Aborted.", "User Abort", icInformation}}));
  EXPECT_FALSE(fs::exists(c.ReplyFile()));

  // 65536 characters as written are refused; the dialog stays open, and the
  // user shortens the text and saves.
  c.host.Boxes.clear();
  c.form.OnExecute = [&](const std::function<void()>& save) {
    c.form.Text = std::string(MaxReplyLength + 1, 'x');
    EXPECT_FALSE(c.form.Save(save));
    EXPECT_FALSE(fs::exists(c.ReplyFile()));
    c.form.Text.pop_back();
    return c.form.Save(save);
  };
  c.composer.ComposeReply(c.blocks[0]);
  ASSERT_EQ(c.form.Errors.size(), 1u);
  EXPECT_EQ(c.form.Errors[0], "The reply is 65536 characters long; at most 65535 can be saved");
  EXPECT_TRUE(c.host.Boxes.empty());
  // 65535 bytes need 512 text blocks, with one byte of fill, after the ID block and the header.
  EXPECT_EQ(fs::file_size(c.ReplyFile()), 128 + 128 + 512 * 128u);
}

TEST(ComposeReply, FromTheReaderKeyWithThePromptAfterwards) {
  Composing c({Picnic(), Picnic()});
  c.form.OnExecute = [&](const std::function<void()>&) {
    // While the dialog is up the reader's keys and a second R do nothing.
    c.reader.LocalServerInput("n");
    // If this nested call opened the dialog, the script would call itself without end.
    c.composer.ComposeReply(c.blocks[1]);
    EXPECT_EQ(c.reader.CurrentMessage, 1);
    return false;
  };
  c.reader.LocalServerInput("r");
  EXPECT_EQ(c.form.Executions, 1);
  EXPECT_EQ(c.reader.Keyboard, rkPrompt);
  EXPECT_EQ(c.term.Row(40), "[5] Five (?=Menu) (1 of 2):");

  // An index entry beyond the message file: the error, and the prompt still.
  c.reader.LocalServerInput("n");
  // Entries are indexed by message number from 1, so this is the message that "n" has just moved
  // to.
  c.reader.MessageIndex[2].BlockNumber = 999;
  c.term.Clear();
  EXPECT_THROW(c.reader.LocalServerInput("R"), EQwkError);
  EXPECT_EQ(c.form.Executions, 1);
  EXPECT_EQ(c.term.Row(40), "[5] Five (?=Menu) (2 of 2):");
  // A reader left busy by the exception would go on ignoring keys.
  EXPECT_FALSE(c.reader.Busy());
}

TEST(ComposeReply, QuotingPrefixesAndRewrapsTheAnsweredText) {
  TestMessage m = Picnic();
  m.From = "Ann Smith";
  m.Lines = {"Bring food, and bring enough of it for everybody who comes along to the lake",
             "on Sunday.",
             "",
             " QW> Shall I bring the boat?",
             "Yes: the boat too."};
  Composing c({m});
  c.host.Config.QuoteReplies = true;
  c.host.Config.QuoteChar = ">";
  c.form.OnExecute = [&](const std::function<void()>&) {
    // Lines hold at most 75 characters with the prefix: the first has 72, and " the" would make
    // 76. "on Sunday." joins the paragraph before it, the blank line ends that paragraph, the
    // older " QW>" quote gets no second prefix, and the text block's trailing fill is dropped.
    EXPECT_EQ(c.form.Text,
              "On Mon Jul 04 1988 09:15 AM, Ann Smith wrote to QUICK WRITER:\r\n"
              " AS> Bring food, and bring enough of it for everybody who comes along to\r\n"
              " AS> the lake on Sunday.\r\n"
              " AS>\r\n"
              " QW> Shall I bring the boat?\r\n"
              " AS> Yes: the boat too.\r\n"
              "\r\n");
    EXPECT_EQ(c.form.SubjectText, "Re: Picnic");
    return false;
  };
  c.composer.ComposeReply(c.blocks[0]);
  EXPECT_EQ(c.form.Executions, 1);

  // Initials of the first and last words; ">" for an empty quote character.
  EXPECT_EQ(QuotePrefix("ann de la mer", ""), " AM> ");
  EXPECT_EQ(QuotePrefix("  sysop", "|"), " S| ");
  // A word longer than a line is cut; "#" as the quote character.
  EXPECT_EQ(QuotedTextForEditor(std::string(80, 'x') + "\xE3", "On X, A wrote to B:", QuotePrefix("zed", "#")),
            "On X, A wrote to B:\r\n Z# " + std::string(71, 'x') + "\r\n Z# " + std::string(9, 'x') + "\r\n\r\n");
}

TEST(EditQueuedReply, OpensTheReplyAloneAndSavesItInPlace) {
  Composing c({Picnic()});
  c.form.OnExecute = [&](const std::function<void()>& save) {
    c.form.Text = "Caf\u00E9 at noon\r\nSee you.";
    return c.form.Save(save);
  };
  c.composer.ComposeReply(c.blocks[0]);
  TReplyQueue queue = TReplyQueue::Load(c.ReplyFile().parent_path(), "OWL");
  ASSERT_EQ(queue.Replies().size(), 1u);

  // Unlike ComposeReply, which adds to the text it finds, editing a queued reply must clear this
  // first.
  c.form.Text = "left from before";
  c.form.OnExecute = [&](const std::function<void()>& save) {
    EXPECT_EQ(c.form.Text, "Caf\u00E9 at noon\r\nSee you.");
    EXPECT_EQ(c.form.SubjectText, "Re: Picnic");
    EXPECT_EQ(c.form.To, "ANN");
    EXPECT_EQ(c.form.From, "Quick Writer" + std::string(13, ' '));
    EXPECT_EQ(c.form.Date, "07:08 03-05-24");
    EXPECT_EQ(c.form.Status[2], "22 Bytes in message.");
    // 46 characters, though the header's subject field has 25; it must come back whole, with
    // nothing of it showing in Text.
    c.form.SubjectText = "Re: Picnic, and the boats on the lake after it";
    c.form.Text = "See you at one.";
    return c.form.Save(save);
  };
  EXPECT_TRUE(EditQueuedReply(queue, 0, c.form));
  // Loads from disk again, so the checks see what was written and not the queue in memory.
  const TReplyQueue again = TReplyQueue::Load(c.ReplyFile().parent_path(), "OWL");
  ASSERT_EQ(again.Replies().size(), 1u);
  EXPECT_EQ(again.Replies()[0].Subject, "Re: Picnic, and the boats on the lake after it");
  EXPECT_EQ(again.Replies()[0].To, "ANN");
  EXPECT_EQ(again.Replies()[0].Text, "See you at one.");
  // ID block, header and one text block: the reply was replaced, since a second one appended would
  // make five.
  EXPECT_EQ(fs::file_size(c.ReplyFile()), 3 * 128u);
  EXPECT_THROW(EditQueuedReply(queue, 1, c.form), EQwkError);
}

}  // namespace
}  // namespace tovrik
