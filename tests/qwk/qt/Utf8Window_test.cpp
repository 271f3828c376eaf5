// A packet with UTF-8 messages read in the terminal window (offscreen): the
// reader's screens go in as the program's own text, and the window's cells hold
// the characters, drawn in their cells.
#include <gtest/gtest.h>

#include <cstdio>

#include "qwk/MessageReader.h"
#include "qwk/PacketBuilder.h"
#include "qwk/ReaderFakes.h"
#include "terminal/qt/TerminalTestSupport.h"

namespace tovrik {
namespace {

// The reader's output into the window, as the main window hands it over.
struct TWindowSink : TTerminalSink {
  explicit TWindowSink(TTerminal& t) : Term(t) {}
  void InjectText(std::string_view bytes) override { Term.InjectText(bytes); }
  TTerminal& Term;
};

TEST(Utf8Window, MessagesInLatinCyrillicGreekAndCjkFillTheCells) {
  test::TestMessage m;
  m.Subject = "Scripts";
  m.LineEnd = '\n';
  m.Lines = {"Latin: Gr\xC3\xBC\xC3\x9F" "e, na\xC3\xAFve caf\xC3\xA9", "Cyrillic: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
             "Greek: \xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
             "CJK: \xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C"};
  test::TestPacket p;
  p.Conferences = {{"1", "General", {m}}};

  test::TFakeHost host;
  TVT100Emulator emulator;
  emulator.DisplayUpperASCII = true;
  TTerminal term;
  term.SetEmulator(&emulator);
  term.SetRows(40);
  test::FitScreen(term);
  TWindowSink sink(term);
  TMessageReader reader(host, sink);
  host.Reader = &reader;
  const auto blocks = p.Write(host.Work / "TESTBBS");
  char section[32];
  std::snprintf(section, sizeof section, "[%x]\nUtf8 = true\n", (blocks[0][0] - 1) * 128);
  test::WriteFile(host.Work / "TESTBBS" / "HEADERS.DAT", section);
  std::string error;
  ASSERT_TRUE(ReadControlFile(host.Work.path(), "TESTBBS", reader.ControlInfo, error)) << error;
  reader.PacketLoaded = true;
  host.SetGridCell(0, 1, "1");
  host.SetGridCell(1, 1, "General");
  host.SetGridRowCount(2);
  host.Selected = 1;
  ASSERT_TRUE(reader.OpenConference());
  test::RunQueued();

  const TTerminalBuffer& b = emulator.Buffer();
  ASSERT_EQ(b.CharSize(), 4);
  EXPECT_EQ(CellsText(b, 6, 1, 24), "Latin: Grüße, naïve café");
  EXPECT_EQ(CellsText(b, 7, 1, 16), "Cyrillic: Привет");
  EXPECT_EQ(CellsText(b, 8, 1, 15), "Greek: Καλημέρα");
  EXPECT_EQ(CellsText(b, 9, 1, 13), "CJK: 你好世界");
  EXPECT_EQ(b.CharPlane().Item(b.SVRowCount() - b.RowCount() + 8, 5), 0x4F60u);  // 你 in column 6
  EXPECT_EQ(b.CharPlane().Item(b.SVRowCount() - b.RowCount() + 8, 6), kWideCharTail);

  // Painted: ink in both cells of 你 and in the Cyrillic letters.
  const QImage image = term.grab().toImage();
  auto inked = [&](int row, int col) {
    const QRect cell = term.CellRect(row, col);
    int n = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) n += test::PixelAt(image, x, y) != 0;
    return n;
  };
  EXPECT_GT(inked(9, 6), 0);
  EXPECT_GT(inked(9, 7), 0);
  EXPECT_GT(inked(7, 11), 0);
  EXPECT_EQ(inked(9, 20), 0);
}

}  // namespace
}  // namespace tovrik
