// The message reader on built packets: the screens it draws (rendered through the
// VT100 emulator), the pager, the keys that reach it through the local loopback,
// and the packet faults it meets.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "qwk/AnsiColors.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketBuilder.h"
#include "qwk/ReaderFakes.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TestConference;
using test::TestMessage;
using test::TestPacket;

TestMessage Message(const std::string& subject, int lines, std::size_t width = 0) {
  TestMessage m;
  m.Subject = subject;
  for (int i = 1; i <= lines; ++i) {
    std::string line = "Line " + std::to_string(i) + " of " + subject;
    if (width > line.size()) line.resize(width, '.');
    m.Lines.push_back(line);
  }
  return m;
}

struct Reader {
  test::TFakeHost host;
  test::TRecordingTerminal term;
  TMessageReader reader{host, term};
  std::vector<std::vector<int>> blocks;
  TestPacket packet;

  Reader() { host.Reader = &reader; }

  // Unpacks the packet into the work path and fills the grid, last conference
  // first, as opening it does.
  void Load(TestPacket p) {
    packet = std::move(p);
    blocks = packet.Write(host.Work / "TESTBBS");
    std::string error;
    ASSERT_TRUE(ReadControlFile(host.Work.path(), "TESTBBS", reader.ControlInfo, error)) << error;
    reader.PacketLoaded = true;
    int row = 1;
    for (auto c = packet.Conferences.rbegin(); c != packet.Conferences.rend(); ++c, ++row) {
      host.SetGridCell(0, row, c->Number);
      host.SetGridCell(1, row, c->Name);
      host.SetGridRowCount(row + 1);
    }
  }
  void Open(const std::string& number) {
    for (int row = 1; row < host.GridRows; ++row)
      if (host.GridCell(0, row) == number) host.Selected = row;
    EXPECT_TRUE(reader.OpenConference());
  }
  // Each key as its own chunk, as the terminal sends typed keys.
  void Keys(const std::string& keys) {
    for (char k : keys) reader.LocalServerInput(std::string(1, k));
  }
  fs::path PacketDir() const { return host.Work / "TESTBBS"; }
  // Points the conference's index at these blocks.
  void WriteIndex(const std::string& file, const std::vector<int64_t>& blockNumbers) {
    std::string ndx;
    for (int64_t b : blockNumbers) {
      const auto mbf = test::MbfBytes(b);
      ndx.append(reinterpret_cast<const char*>(mbf.data()), 4);
      ndx += '\0';
    }
    test::WriteFile(PacketDir() / file, ndx);
  }
};

// Three short messages in conference 1, one in conference 7.
TestPacket ThreeMessages() {
  TestPacket p;
  p.Conferences = {{"1", "General", {Message("First", 3), Message("Second", 2), Message("Third", 1)}},
                   {"7", "Seven", {Message("Only", 1)}}};
  return p;
}

TEST(Reader, OpeningAConferenceShowsItsFirstMessageAndThePrompt) {
  Reader f;
  f.Load(ThreeMessages());
  f.Open("1");
  const auto screen = f.term.Screen();
  EXPECT_EQ(screen[0], "Subj: First");
  EXPECT_EQ(screen[1], "To  : ALL");
  EXPECT_EQ(screen[2], "From: SYSOP");
  EXPECT_EQ(screen[3], "Date: Fri Dec 31 1999 11:59 PM");  // two-digit year 99 is 1999
  EXPECT_EQ(screen[4], std::string(79, '-'));
  EXPECT_EQ(screen[5], "Line 1 of First");
  EXPECT_EQ(screen[7], "Line 3 of First");
  EXPECT_EQ(screen[38], "");
  EXPECT_EQ(screen[39], "[1] General (?=Menu) (1 of 3):");

  // Colours as the emulator sees them: labels, values and the prompt's parts.
  const std::string& bytes = f.term.Bytes;
  EXPECT_NE(bytes.find(ColorLabel + "Subj: " + ColorValue + "First\r\n"), std::string::npos);
  EXPECT_NE(bytes.find(ColorLabel + std::string(79, '-') + ColorNormal + "\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[39;1H\x1b[K\r\n\x1b[K" + ColorPrompt + "[" + ColorHighlight + "1" + ColorPrompt +
                       "] General (" + ColorHighlight + "?" + ColorPrompt + "=Menu) (" + ColorHighlight + "1" +
                       ColorPrompt + " of " + ColorHighlight + "3" + ColorPrompt + "):" + ColorNormal + " "),
            std::string::npos);
  // Cells: "code:text colour:fill colour:attributes".
  TScreenRenderer cells;
  cells.Feed(bytes);
  std::istringstream all(cells.Cells());
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(all, line);) {
    std::istringstream cellsOfRow(line);
    rows.emplace_back(std::istream_iterator<std::string>(cellsOfRow), std::istream_iterator<std::string>());
  }
  EXPECT_EQ(rows[0][0], "83:8080FF:000000:01");   // "S" of "Subj: " in bright blue
  EXPECT_EQ(rows[0][6], "70:80FFFF:000000:01");   // "F" of the subject in bright cyan
  EXPECT_EQ(rows[5][0], "76:C0C0C0:000000:00");   // the text in grey
  EXPECT_EQ(rows[39][0], "91:800000:000000:00");  // "[" in red
  EXPECT_EQ(rows[39][1], "49:FF8080:000000:01");  // the conference number in bright red

  EXPECT_EQ(f.reader.Keyboard, rkPrompt);
  EXPECT_EQ(f.host.Status[1], "There are 3 messages in this conference..");
  EXPECT_EQ(f.host.Status[0], "Offset: " + std::to_string(f.blocks[0][0]));
  EXPECT_EQ(f.reader.CurrentConference.Name, "General");
}

// A row's conference is the packet's, whatever the grid shows (the window's
// grid holds Unicode text for the control file's bytes).
TEST(Reader, ARowsConferenceComesFromThePacketNotTheGrid) {
  Reader f;
  TestPacket p = ThreeMessages();
  p.Conferences[1].Name = "Caf\x82";  // code page 437; listed first
  f.Load(p);
  f.host.SetGridCell(0, 1, "?");
  f.host.SetGridCell(1, 1, "Caf\xc3\xa9");  // as shown
  f.host.Selected = 1;
  ASSERT_TRUE(f.reader.OpenConference());
  EXPECT_EQ(f.reader.CurrentConference.Number, "7");
  EXPECT_EQ(f.reader.CurrentConference.Name, "Caf\x82");
  // A row beyond the list is no conference.
  f.host.Selected = 5;
  ASSERT_TRUE(f.reader.OpenConference());
  EXPECT_EQ(f.reader.CurrentConference.Number, "");
}

TEST(Reader, AttrLineWhenViewAttrIsOn) {
  Reader f;
  TestPacket p = ThreeMessages();
  p.Conferences[0].Messages[0].Status = '*';
  f.Load(p);
  f.host.Config.ViewAttr = true;
  f.Open("1");
  EXPECT_EQ(f.term.Row(2), "Attr: Private/Read/Other");
  EXPECT_EQ(f.term.Row(3), "To  : ALL");
  EXPECT_EQ(f.term.Row(7), "Line 1 of First");
}

TEST(Reader, KeysAtThePrompt) {
  struct Case {
    std::string keys;
    int current;
    std::string digits;
    std::string subject;  // on row 1 afterwards
    bool noSuchMessage = false;
  } cases[] = {
      {"n", 2, "", "Second"},       {"N", 2, "", "Second"},       {"nn", 3, "", "Third"},
      {"nnn", 3, "", "Third"},      {"p", 1, "", "First"},        {"nnp", 2, "", "Second"},
      {"3\r", 3, "", "Third"},      {"9\b2\r", 2, "", "Second"},
      {"9\x7f" "2\r", 2, "", "Second"}, {"\r", 2, "", "Second"},  {"nn\r", 3, "", "Third"},
      {"x", 1, "", "First"},        {"\b", 1, "", "First"},       {"12", 1, "12", "First"},
      {"000000000003\r", 3, "", "Third"},  // leading zeros count for nothing
      // A number that names no message says so; the next digit starts afresh.
      {"9\r", 1, "", "First", true},  {"0\r", 1, "", "First", true},  {"65537\r", 1, "", "First", true},
      {"9\r\b", 1, "", "First", true}, {"9\r2", 1, "2", "First"},      {"9\r2\r", 2, "", "Second"},
  };
  for (const auto& c : cases) {
    Reader f;
    f.Load(ThreeMessages());
    f.Open("1");
    f.Keys(c.keys);
    EXPECT_EQ(f.reader.CurrentMessage, c.current) << c.keys;
    EXPECT_EQ(f.reader.DigitBuffer, c.digits) << c.keys;
    EXPECT_EQ(f.term.Row(1), "Subj: " + c.subject) << c.keys;
    std::string prompt = "[1] General (?=Menu) (" + std::to_string(c.current) + " of 3):";
    if (!c.digits.empty()) prompt += " " + c.digits;
    if (c.noSuchMessage) prompt += " No such message.";
    EXPECT_EQ(f.term.Row(40), prompt) << c.keys;
    EXPECT_EQ(f.term.Row(39), "") << c.keys;
  }
}

TEST(Reader, ChunksThatAreNotOneKey) {
  Reader f;
  f.Load(ThreeMessages());
  f.Open("1");
  f.term.Take();
  f.reader.LocalServerInput("nn");  // two letters pasted at once
  f.reader.LocalServerInput("");
  EXPECT_EQ(f.term.Take(), "");
  EXPECT_EQ(f.reader.CurrentMessage, 1);
  f.reader.LocalServerInput(std::string("\r\0", 2));  // Enter as CR NUL
  EXPECT_EQ(f.reader.CurrentMessage, 2);
  f.reader.Keyboard = rkNone;  // the keyboard is elsewhere
  f.reader.LocalServerInput("n");
  EXPECT_EQ(f.reader.CurrentMessage, 2);
}

TEST(Reader, NumberBeyondThirtyTwoBitsIsAConversionError) {
  Reader f;
  f.Load(ThreeMessages());
  f.Open("1");
  f.Keys("99999999999");
  EXPECT_THROW(f.Keys("\r"), std::out_of_range);
  EXPECT_EQ(f.reader.DigitBuffer, "99999999999");
  f.Keys(std::string(11, '\b') + "2\r");
  EXPECT_EQ(f.reader.CurrentMessage, 2);
}

TEST(Reader, ReplyKeyAnswersTheMessageShown) {
  Reader f;
  f.Load(ThreeMessages());
  f.Open("1");
  f.Keys("nr");
  EXPECT_EQ(f.host.Replies, std::vector<int32_t>{f.blocks[0][1]});
  EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (2 of 3):");
  EXPECT_EQ(f.reader.Keyboard, rkPrompt);
}

TEST(Reader, PagerAfterExactlyThirtyTwoLineEnds) {
  for (bool viewAttr : {false, true}) {
    Reader f;
    TestPacket p;
    p.Conferences = {{"1", "General", {Message("Paged", 32), Message("Unpaged", 31)}}};
    f.Load(p);
    f.host.Config.ViewAttr = viewAttr;
    std::vector<std::string> atWait;
    TReaderKeyboard modeAtWait = rkNone;
    f.host.DuringWait = [&] {
      if (atWait.empty()) atWait = f.term.Screen();
      modeAtWait = f.reader.Keyboard;
    };
    f.host.Keys = {"x", " "};  // x does nothing, Space continues
    f.Open("1");
    ASSERT_FALSE(atWait.empty());
    const int header = viewAttr ? 6 : 5;  // header lines
    EXPECT_EQ(atWait[static_cast<std::size_t>(header + 31)], "Line 32 of Paged") << viewAttr;
    EXPECT_EQ(atWait[static_cast<std::size_t>(header + 32)], "--More--") << viewAttr;
    EXPECT_EQ(modeAtWait, rkPager);
    EXPECT_EQ(f.host.Waits, 2);
    EXPECT_NE(f.term.Bytes.find(ColorPager + "--More--" + ColorNormal), std::string::npos);
    // After Space: the header again, then the rest of the text (none), then the prompt.
    EXPECT_EQ(f.term.Row(1), "Subj: Paged");
    EXPECT_EQ(f.term.Row(header + 1), "");
    EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (1 of 2):");
    EXPECT_EQ(f.reader.Keyboard, rkPrompt);

    f.Keys("n");  // 31 line ends: no page break
    EXPECT_EQ(f.host.Waits, 2);
    EXPECT_EQ(f.term.Row(header + 31), "Line 31 of Unpaged");
  }
}

// Numbered words of six columns each (with their blank): "w0001 w0002 ...".
std::vector<std::string> WordLines(int lines, int wordsPerLine) {
  std::vector<std::string> text;
  int n = 0;
  for (int l = 0; l < lines; ++l) {
    std::string line;
    for (int w = 0; w < wordsPerLine; ++w) {
      char word[16];
      std::snprintf(word, sizeof word, "w%04d", ++n);
      line += std::string(w ? " " : "") + word;
    }
    text.push_back(line);
  }
  return text;
}

std::vector<std::string> Words(const std::string& row) {
  std::istringstream in(row);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

TEST(Reader, LongLinesArePagedByScreenRows) {
  // Ten lines of 330 columns: five rows each, so the first page break falls in
  // the middle of the seventh line.
  for (bool viewAttr : {false, true}) {
    SCOPED_TRACE(viewAttr ? "ViewAttr" : "plain");
    Reader f;
    TestMessage m;
    m.Subject = "Wide";
    m.Lines = WordLines(10, 55);
    TestPacket p;
    p.Conferences = {{"1", "General", {m}}};
    f.Load(p);
    f.host.Config.ViewAttr = viewAttr;
    const int header = viewAttr ? 6 : 5;
    std::vector<std::vector<std::string>> pages;
    f.host.DuringWait = [&] { pages.push_back(f.term.Screen()); };
    f.host.AutoKey = " ";
    f.Open("1");
    ASSERT_EQ(pages.size(), 1u);
    pages.push_back(f.term.Screen());  // the last page, under the prompt

    std::vector<std::string> shown;
    for (std::size_t page = 0; page < pages.size(); ++page) {
      const auto& screen = pages[page];
      EXPECT_EQ(screen[0], "Subj: Wide") << page;
      EXPECT_EQ(screen[static_cast<std::size_t>(header - 1)], std::string(79, '-')) << page;
      const std::size_t end = page + 1 < pages.size() ? static_cast<std::size_t>(header + 32) : 38;
      for (std::size_t r = static_cast<std::size_t>(header); r < end; ++r) {
        EXPECT_LE(screen[r].size(), 79u) << page << " " << r;
        for (const std::string& w : Words(screen[r])) shown.push_back(w);
      }
      if (page + 1 < pages.size()) {
        EXPECT_EQ(screen[static_cast<std::size_t>(header + 32)], "--More--") << page;
      }
    }
    // Every word once, in order: no row scrolled away, none shown twice.
    std::vector<std::string> all;
    for (const std::string& line : m.Lines)
      for (const std::string& w : Words(line)) all.push_back(w);
    EXPECT_EQ(shown, all);
    // Rows break between words: the first row holds thirteen of them.
    EXPECT_EQ(pages[0][static_cast<std::size_t>(header)], m.Lines[0].substr(0, 13 * 6 - 1));
  }
}

TEST(Reader, FullSubjectAndNames) {
  const std::string subject = "A subject far longer than the twenty-five bytes of a header";
  const std::string from = "Somebody With A Long Name Indeed";
  TestMessage lines;
  lines.Subject = subject;  // the packet builder cuts it to 25
  lines.From = from;
  lines.Lines = {"Subject: " + subject, "From: " + from, "", "The text itself."};
  TestMessage listed = Message("Listed", 1);
  TestMessage wide;
  wide.Subject = std::string(50, 'a') + " " + std::string(49, 'b');  // 100 columns
  wide.Lines = {"Subject: " + wide.Subject};
  for (int i = 1; i <= 40; ++i) wide.Lines.push_back("Wide line " + std::to_string(i));
  TestPacket p;
  p.Conferences = {{"1", "General", {lines, listed, wide}}};
  Reader f;
  f.Load(p);
  test::WriteFile(f.PacketDir() / "HEADERS.DAT",
                  "[" + (std::ostringstream() << std::hex << (f.blocks[0][1] - 1) * 128).str() +
                      "]\r\nSubject: Listed, and more than the header holds\r\nTo: ALL of you\r\n");
  f.Open("1");
  EXPECT_EQ(f.term.Row(1), "Subj: " + subject);
  EXPECT_EQ(f.term.Row(3), "From: " + from);
  EXPECT_EQ(f.term.Row(6), "The text itself.") << "the header lines and the empty line after them are left out";

  f.Keys("n");
  EXPECT_EQ(f.term.Row(1), "Subj: Listed, and more than the header holds");
  EXPECT_EQ(f.term.Row(2), "To  : ALL of you");
  EXPECT_EQ(f.term.Row(6), "Line 1 of Listed");

  // A subject that takes two rows: the page holds one text row less.
  std::vector<std::string> atWait;
  f.host.DuringWait = [&] { atWait = f.term.Screen(); };
  f.host.Keys = {" "};
  f.Keys("n");
  ASSERT_FALSE(atWait.empty());
  EXPECT_EQ(atWait[0], "Subj: " + std::string(50, 'a'));
  EXPECT_EQ(atWait[1], std::string(49, 'b'));
  EXPECT_EQ(atWait[2], "To  : ALL");
  EXPECT_EQ(atWait[6], "Wide line 1");
  EXPECT_EQ(atWait[36], "Wide line 31");
  EXPECT_EQ(atWait[37], "--More--");
  EXPECT_EQ(f.term.Row(7), "Wide line 32");
}

TEST(Reader, OpeningAConferenceGivesTheTerminalTheKeysBeforeThePagerWaits) {
  Reader f;
  TestPacket p;
  p.Conferences = {{"1", "General", {Message("Long", 40)}}};
  f.Load(p);
  int focusedAtWait = 0;
  f.host.DuringWait = [&] { focusedAtWait = f.host.Focused; };
  f.host.Keys = {" "};
  f.Open("1");
  EXPECT_EQ(f.host.Waits, 1);
  EXPECT_GE(focusedAtWait, 1);
}

TEST(Reader, PagerKeys) {
  struct Case {
    std::vector<std::string> keys;
    bool continued;  // the second page was shown
  } cases[] = {
      {{" "}, true},
      {{"\r"}, true},
      {{std::string("\r\0", 2)}, true},
      {{"x", "y", " "}, true},
      {{"q"}, false},
      {{"Q"}, false},
      {{"  "}, false},  // a two-byte chunk is no key: the wait goes on (here: called off)
  };
  for (const auto& c : cases) {
    Reader f;
    TestPacket p;
    p.Conferences = {{"1", "General", {Message("Long", 40)}}};
    f.Load(p);
    f.host.Keys.assign(c.keys.begin(), c.keys.end());
    f.Open("1");
    const std::string label = c.keys.back();
    EXPECT_EQ(f.term.Bytes.find("Line 33 of Long") != std::string::npos, c.continued) << label;
    if (c.continued) {
      EXPECT_EQ(f.term.Row(6), "Line 33 of Long") << label;
    }
    EXPECT_EQ(f.reader.Keyboard, rkPrompt) << label;
    EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (1 of 1):") << label;
    EXPECT_FALSE(f.reader.PagerQuit) << label;
  }
}

TEST(Reader, QAtThePromptEndsTheNextLongMessageAtItsFirstPage) {
  Reader f;
  TestPacket p;
  p.Conferences = {{"1", "General", {Message("Short", 2), Message("Long", 80)}}};
  f.Load(p);
  f.Open("1");
  f.Keys("q");
  EXPECT_TRUE(f.reader.PagerQuit);
  f.Keys("n");
  EXPECT_EQ(f.host.Waits, 0);
  const auto screen = f.term.Screen();
  EXPECT_EQ(screen[0], "Subj: Long");
  EXPECT_EQ(screen[36], "Line 32 of Long");
  EXPECT_EQ(screen[37], "--More--");
  EXPECT_EQ(screen[39], "[1] General (?=Menu) (2 of 2):");
  EXPECT_EQ(f.term.Bytes.find("Line 33 of Long"), std::string::npos);
  EXPECT_FALSE(f.reader.PagerQuit);
  EXPECT_EQ(f.reader.Keyboard, rkPrompt);
}

TEST(Reader, WhileThePagerWaits) {
  Reader f;
  TestPacket p;
  p.Conferences = {{"1", "General", {Message("Long", 40), Message("Other", 1)}}, {"7", "Seven", {Message("X", 1)}}};
  f.Load(p);
  bool checked = false;
  f.host.DuringWait = [&] {
    if (checked) return;
    checked = true;
    EXPECT_TRUE(f.reader.PagerWaiting());
    EXPECT_TRUE(f.reader.Busy());
    f.host.Selected = 1;  // conference 7
    EXPECT_FALSE(f.reader.OpenConference());
    f.reader.ReaderKey('n');
    EXPECT_EQ(f.reader.CurrentMessage, 1);
    EXPECT_EQ(f.reader.CurrentConference.Number, "1");
  };
  f.host.Keys = {" "};
  f.Open("1");
  EXPECT_TRUE(checked);
  EXPECT_FALSE(f.reader.PagerWaiting());
  EXPECT_FALSE(f.reader.Busy());

  // A wait that is called off (the window closes) ends the display there.
  f.host.Keys.clear();
  f.term.Clear();
  f.Keys("p");  // nothing: at message 1
  EXPECT_EQ(f.term.Bytes, "");
  f.reader.CurrentMessage = 2;
  f.Keys("p");
  EXPECT_NE(f.term.Bytes.find("--More--"), std::string::npos);
  EXPECT_EQ(f.term.Bytes.find("Line 33 of Long"), std::string::npos);
  EXPECT_FALSE(f.reader.PagerWaiting());
}

// The pager's wait holds nobody: the command that showed the message returns at
// "--More--", and the display goes on when the key comes (or ends when it is
// called off).
TEST(Reader, ThePagerWaitsWithoutHoldingTheCaller) {
  Reader f;
  TestPacket p;
  p.Conferences = {{"1", "General", {Message("Long", 40), Message("Other", 1)}}};
  f.Load(p);
  f.host.KeysLater = true;
  f.Open("1");
  EXPECT_TRUE(f.reader.PagerWaiting());
  EXPECT_TRUE(f.reader.Busy());
  EXPECT_EQ(f.reader.Keyboard, rkPager);
  EXPECT_EQ(f.host.Status[1], "Reading Message #1 of 2");
  EXPECT_EQ(f.term.Row(38), "--More--");
  f.Keys(" ");
  EXPECT_FALSE(f.reader.Busy());
  EXPECT_NE(f.term.Bytes.find("Line 40 of Long"), std::string::npos);
  EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (1 of 2):");
  EXPECT_EQ(f.host.Status[1], "There are 2 messages in this conference..");

  // Called off: the display ends at its first page, and the prompt follows.
  f.term.Clear();
  f.Keys("1\r");
  ASSERT_TRUE(f.reader.PagerWaiting());
  f.reader.CallOffPager();
  EXPECT_FALSE(f.reader.Busy());
  EXPECT_EQ(f.term.Bytes.find("Line 33 of Long"), std::string::npos);
  EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (1 of 2):");
  EXPECT_EQ(f.reader.Keyboard, rkPrompt);
}

TEST(Reader, HeaderSearchFromAnIndexEntryInsideAMessage) {
  // "Body" has 14 text blocks (30 lines, most of 60 characters) after its header, with
  // no digits in them that could pass for a block count.
  TestMessage body;
  body.Subject = "Body";
  body.Lines.assign(29, std::string(60, 'x'));
  body.Lines.push_back("Last line of Body");
  struct Case {
    int offset;  // index entry = header block + offset
    bool found;
    int lastTried;  // relative to the header
  } cases[] = {{0, true, 0}, {3, true, 0}, {5, true, 0}, {6, false, 1}, {14, false, 9}};
  for (const auto& c : cases) {
    Reader f;
    TestPacket p;
    p.Conferences = {{"2", "Two", {body}}};
    f.Load(p);
    const int header = f.blocks[0][0];
    f.WriteIndex("002.NDX", {header + c.offset});
    f.Open("2");
    EXPECT_EQ(f.term.Bytes.find("INVALID MESSAGE SEGMENT") == std::string::npos, c.found) << c.offset;
    EXPECT_EQ(f.host.Status[0], "Offset: " + std::to_string(header + c.lastTried)) << c.offset;
    if (c.found) {
      EXPECT_EQ(f.term.Row(1), "Subj: Body");
      EXPECT_EQ(f.term.Row(35), "Last line of Body");
    } else {
      EXPECT_EQ(f.term.Row(6), "INVALID MESSAGE SEGMENT") << c.offset;
    }
    EXPECT_EQ(f.term.Row(40), "[2] Two (?=Menu) (1 of 1):");
  }
  // Block 0 is taken as 1, the packet's title block, which is no header.
  Reader f;
  TestPacket p;
  p.Conferences = {{"2", "Two", {Message("Body", 1)}}};
  f.Load(p);
  f.WriteIndex("002.NDX", {0});
  f.Open("2");
  EXPECT_EQ(f.host.Status[0], "Offset: 1");
  EXPECT_EQ(f.term.Row(6), "INVALID MESSAGE SEGMENT");
}

TEST(Reader, HighSegmentCountWarnsAndShowsTheWholeMessage) {
  Reader f;
  TestPacket p;
  // 626 lines of 60 characters (61 bytes with the line end) fill 299 text blocks.
  p.Conferences = {{"1", "General", {Message("Big", 626, 60)}}};
  f.Load(p);
  f.host.AutoKey = " ";
  f.Open("1");
  ASSERT_EQ(f.host.Boxes.size(), 1u);
  EXPECT_EQ(f.host.Boxes[0], (test::TBoxCall{"Danger!  High segment count!", "Warning!", icError}));
  EXPECT_EQ(f.host.Waits, 626 / 32);
  EXPECT_NE(f.term.Bytes.find("Line 626 of Big"), std::string::npos);
  EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (1 of 1):");
}

TEST(Reader, BrokenHeadersAndMessages) {
  // A date that does not convert: the header lines before the date are shown,
  // the error reaches the caller, the prompt is drawn, and the keys go on working.
  {
    Reader f;
    TestPacket p = ThreeMessages();
    p.Conferences[0].Messages[1].Date = "13-45-99";
    f.Load(p);
    f.Open("1");
    EXPECT_THROW(f.Keys("n"), EQwkError);
    EXPECT_EQ(f.term.Row(1), "Subj: Second");
    EXPECT_EQ(f.term.Row(3).rfind("From: ", 0), 0u) << f.term.Row(3);
    EXPECT_EQ(f.term.Row(4), "");
    EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (2 of 3):");
    f.Keys("n");
    EXPECT_EQ(f.term.Row(1), "Subj: Third");
  }
  // A block count beyond the end of the message file: the text there is shown,
  // then the error.
  {
    Reader f;
    TestPacket p;
    TestMessage m = Message("Cut", 2);
    m.CountText = "40";
    p.Conferences = {{"1", "General", {m}}};
    f.Load(p);
    f.host.Selected = 1;
    EXPECT_THROW(f.reader.OpenConference(), EQwkError);
    EXPECT_EQ(f.term.Row(7), "Line 2 of Cut");
    EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (1 of 1):");
    EXPECT_EQ(f.host.Status[1], "There are 1 messages in this conference..");
  }
  // An index entry beyond the end of the file.
  {
    Reader f;
    f.Load(ThreeMessages());
    f.WriteIndex("001.NDX", {900});
    f.host.Selected = 2;
    EXPECT_THROW(f.reader.OpenConference(), EQwkError);
    EXPECT_EQ(f.reader.Keyboard, rkPrompt);
  }
}

TEST(Reader, IndexFiles) {
  // No index file: the conference has no messages, shown as for an empty index
  // on a cleared screen.
  {
    Reader f;
    TestPacket p = ThreeMessages();
    p.Conferences.push_back({"5", "Five", {Message("Lost", 1)}});
    p.Conferences.back().WriteNdx = false;
    f.Load(p);
    f.Open("1");
    f.Keys("n");
    f.Open("5");
    EXPECT_EQ(f.term.Row(1), "There are no messages in this conference.");
    EXPECT_EQ(f.term.Row(2), "");
    EXPECT_EQ(f.term.Row(40), "[5] Five (?=Menu) (0 of 0):");
    EXPECT_EQ(f.term.Bytes.find("Unable to open"), std::string::npos);
    EXPECT_EQ(f.reader.CurrentConference.Number, "5");
    EXPECT_EQ(f.reader.MessageCount, 0);
    EXPECT_EQ(f.reader.CurrentMessage, 0);
    EXPECT_EQ(f.reader.Keyboard, rkPrompt);
    EXPECT_EQ(f.host.Status[1], "There are 0 messages in this conference..");
    f.Keys("npr1\r");
    EXPECT_TRUE(f.host.Replies.empty());
    EXPECT_EQ(f.term.Row(40), "[5] Five (?=Menu) (0 of 0): No such message.");
  }
  // An empty index: no message to show, and the keys do nothing.
  {
    Reader f;
    TestPacket p;
    p.Conferences = {{"3", "Empty", {}}};
    f.Load(p);
    f.Open("3");
    EXPECT_EQ(f.term.Row(1), "There are no messages in this conference.");
    EXPECT_EQ(f.term.Row(40), "[3] Empty (?=Menu) (0 of 0):");
    f.Keys("npr1\r\r");
    EXPECT_TRUE(f.host.Replies.empty());
    EXPECT_EQ(f.reader.CurrentMessage, 0);
    EXPECT_EQ(f.host.Status[1], "There are 0 messages in this conference..");
  }
  // More than 8000 records: the box, and the first 8000 are used.
  {
    Reader f;
    f.Load(ThreeMessages());
    f.WriteIndex("001.NDX", std::vector<int64_t>(8001, f.blocks[0][0]));
    f.Open("1");
    EXPECT_EQ(f.host.Boxes, (std::vector<test::TBoxCall>{{"Message count exceeds array bounds!", "Critical Error", icError}}));
    EXPECT_EQ(f.reader.MessageCount, 8000);
    EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (1 of 8000):");
  }
  // No packet loaded: the conference is taken, nothing is shown.
  {
    Reader f;
    f.Load(ThreeMessages());
    f.reader.PacketLoaded = false;
    f.Open("7");
    EXPECT_EQ(f.reader.CurrentConference.Name, "Seven");
    EXPECT_EQ(f.term.Bytes, "");
  }
}

TEST(Reader, Menu) {
  Reader f;
  f.Load(ThreeMessages());
  f.Open("1");
  f.term.Take();
  f.Keys("?");
  std::string out = f.term.Take();
  EXPECT_EQ(out.substr(0, out.find("\x1b[39;1H")), "\r\nNo menu found\r\n\r\n");
  EXPECT_EQ(f.term.Row(40), "[1] General (?=Menu) (1 of 3):");

  f.host.MenuFile = "resources/share/READMENU.ANS";
  f.Keys("?");
  out = f.term.Take();
  const std::string menu = test::ReadFile(*f.host.MenuFile);
  EXPECT_EQ(out.substr(0, out.find("-- done --")), "\r\n\r\n" + menu.substr(0, menu.find('\x1a')));
  const auto screen = f.term.Screen();
  EXPECT_EQ(screen[0].substr(0, 7), " \u2554\u2550");  // the box's top left corner
  int keysListed = 0;
  for (const std::string& row : screen)
    for (const char* key : {"  N  ", "  P  ", "  R  ", "  Q  ", "  ?  ", "  0-9  "})
      if (row.find(key) != std::string::npos) ++keysListed;
  EXPECT_GE(keysListed, 6);
  bool done = false;
  for (const std::string& row : screen) done = done || row.find("-- done --") != std::string::npos;
  EXPECT_TRUE(done);
  EXPECT_EQ(screen[39], "[1] General (?=Menu) (1 of 3):");
}

TEST(ReaderDate, FormatsWithGivenOrEnglishNames) {
  TDateNames german;
  german.ShortDays = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  german.ShortMonths = {"Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  german.AM = "vorm.";
  german.PM = "nachm.";
  german.TimeSeparator = ".";
  TDateNames monthsOnly;
  monthsOnly.ShortMonths[11] = "dic";
  struct Case {
    QwkDateTime when;
    const TDateNames* names;
    const char* text;
  } cases[] = {
      {{1999, 12, 31, 23, 59, 0}, nullptr, "Fri Dec 31 1999 11:59 PM"},
      {{2079, 1, 1, 0, 5, 0}, nullptr, "Sun Jan 01 2079 12:05 AM"},
      {{1980, 2, 29, 12, 0, 0}, nullptr, "Fri Feb 29 1980 12:00 PM"},
      {{2000, 1, 1, 11, 59, 0}, nullptr, "Sat Jan 01 2000 11:59 AM"},
      {{1999, 12, 31, 23, 59, 0}, &german, "Fr Dez 31 1999 11.59 nachm."},
      {{1999, 12, 31, 9, 7, 0}, &monthsOnly, "Fri dic 31 1999 09:07 AM"},
  };
  const TDateNames english;
  for (const auto& c : cases) EXPECT_EQ(FormatReaderDate(c.when, c.names ? *c.names : english), c.text);
  EXPECT_THROW(FormatReaderDate({1999, 2, 30, 0, 0, 0}, english), EQwkError);
  EXPECT_THROW(FormatReaderDate({1999, 1, 1, 24, 0, 0}, english), EQwkError);
  EXPECT_THROW(FormatReaderDate({10000, 1, 1, 0, 0, 0}, english), EQwkError);
}

}  // namespace
}  // namespace tovrik
