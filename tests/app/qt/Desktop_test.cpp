// The main window on a desktop larger than its design: growing, maximised and
// back, and status panels that show their texts whole in any font. CTest runs
// this program on an offscreen screen of 1920 x 1200 (tests/CMakeLists.txt).
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>

#include "app/qt/StatusPanel.h"
#include "app/qt/WindowTestSupport.h"
#include "terminal/qt/TerminalWindow.h"

namespace tovrik {
namespace {

using test::TWindow;

constexpr uint32_t kSilver = 0xC0C0C0;

struct TLook {
  QSize Cell;
  int GridRows = 0;  // whole data rows the grid shows
};

TLook LookOf(const TfrmMain& m) {
  TLook look;
  look.Cell = QSize(m.Terminal->CellWidth(), m.Terminal->CellHeight());
  look.GridRows = m.confGrid->viewport()->height() / m.confGrid->verticalHeader()->defaultSectionSize();
  return look;
}

// Pixel rows of the terminal's first screen row that are silver from its first
// cell to its 80th without a break.
int WholeLinesOfRowOne(TTerminal& t) {
  const QImage image = t.grab().toImage();
  const QRect row = t.CellRect(1, 1) | t.CellRect(1, 80);
  int lines = 0;
  for (int y = row.top(); y <= row.bottom(); ++y) {
    bool whole = true;
    for (int x = row.left(); x <= row.right() && whole; ++x) {
      const QColor c = image.pixelColor(x, y);
      whole = (static_cast<uint32_t>(c.red()) | c.green() << 8 | c.blue() << 16) == kSilver;
    }
    lines += whole;
  }
  return lines;
}

// The screen as the window shows it: 80 x 40 whole, no scroll bars, and a row of
// code page 437 196 one unbroken line.
void ExpectWholeScreen(TWindow& w) {
  TTerminal& t = *w.Main->Terminal;
  EXPECT_EQ(t.FullyVisibleCols(), 80);
  EXPECT_EQ(t.FullyVisibleRows(), 40);
  EXPECT_TRUE(t.HorizontalScrollBar()->isHidden());
  EXPECT_TRUE(t.VerticalScrollBar()->isHidden());
  t.InjectText("\x1b[H" + std::string(80, '\xc4') + "\x1b[5;1H");
  std::string line;
  for (int i = 0; i < 80; ++i) line += "\u2500";
  ASSERT_TRUE(w.WaitForRow(1, line));
  // Lazy display: painted on the timer.
  EXPECT_TRUE(TWindow::WaitFor([&] { return WholeLinesOfRowOne(t) == 1; }));
}

TEST(Desktop, TheWindowGrowsAndMaximisesWithLargerCellsAndMoreGridRows) {
  TWindow w;
  TfrmMain& m = *w.Main;
  ASSERT_TRUE(w.WaitForGreeting());
  const TLook design = LookOf(m);
  const QRect designTerminal = m.Terminal->geometry();
  EXPECT_EQ(designTerminal, QRect(8, 167, 661, 495));

  m.resize(1600, 1200);
  ASSERT_TRUE(TWindow::WaitFor([&] { return m.ClientArea->width() == 1600; }));
  const TLook grown = LookOf(m);
  EXPECT_GT(grown.Cell.width(), design.Cell.width());
  EXPECT_GT(grown.Cell.height(), design.Cell.height());
  EXPECT_GT(grown.GridRows, design.GridRows);
  // The terminal takes the width; the meter and the status bar follow the edges.
  EXPECT_EQ(m.Terminal->geometry().right(), m.ClientArea->width() - 1 - (794 - 669));
  EXPECT_EQ(m.Meter1->geometry().right(), m.Terminal->geometry().right());
  EXPECT_EQ(m.StatusBar->geometry().bottom(), m.ClientArea->height() - 1);
  EXPECT_GT(m.Terminal->geometry().top(), m.confGrid->geometry().bottom());
  EXPECT_LT(m.Meter1->geometry().bottom(), m.StatusBar->geometry().top());
  ExpectWholeScreen(w);

  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  if (available.width() < 1200 || available.height() < 1000)
    GTEST_SKIP() << "the screen is " << available.width() << " x " << available.height()
                 << "; run through CTest for a large one";
  m.showMaximized();
  ASSERT_TRUE(TWindow::WaitFor([&] { return m.isMaximized() && m.ClientArea->width() > 1600; }));
  const TLook maximised = LookOf(m);
  EXPECT_GE(maximised.Cell.width(), grown.Cell.width());
  EXPECT_GT(maximised.Cell.height(), design.Cell.height());
  EXPECT_GT(maximised.GridRows, design.GridRows);
  ExpectWholeScreen(w);

  // Back to the design's size: the design's layout and cells again.
  m.showNormal();
  m.resize(m.size() - m.ClientArea->size() + QSize(794, 771));
  ASSERT_TRUE(TWindow::WaitFor([&] { return m.ClientArea->size() == QSize(794, 771); }));
  EXPECT_EQ(m.Terminal->geometry(), designTerminal);
  EXPECT_EQ(m.confGrid->geometry(), QRect(8, 36, 285, 125));
  EXPECT_EQ(m.Meter1->geometry(), QRect(464, 668, 205, 9));
  EXPECT_EQ(m.StatusBar->geometry(), QRect(0, 748, 794, 23));
  EXPECT_EQ(LookOf(m).Cell, design.Cell);
  EXPECT_EQ(LookOf(m).GridRows, design.GridRows);
}

TEST(Desktop, StatusPanelsShowTheirTextsWholeInAnyFont) {
  TWindow w;
  TfrmMain& m = *w.Main;
  QFont large("DejaVu Serif");
  large.setPixelSize(17);
  large.setBold(true);
  for (const QFont& font : {m.ClientArea->font(), large}) {
    SCOPED_TRACE(font.family().toStdString());
    m.ClientArea->setFont(font);
    const struct {
      int Panel;
      const char* Text;
    } texts[] = {{0, "Exploding Packet..."},
                 {0, "Offset: 1234567"},
                 {1, "There are 837 messages in this conference.."},
                 {1, "Reading Message #12345 of 12345"}};
    for (const auto& t : texts) {
      m.SetStatusText(t.Panel, t.Text);
      const QLabel& panel = *m.StatusPanels[t.Panel];
      EXPECT_LE(panel.sizeHint().width(), panel.width()) << t.Text;
      EXPECT_LE(panel.fontMetrics().horizontalAdvance(t.Text), panel.contentsRect().width()) << t.Text;
    }
  }
}

// The connection keeps a panel of its own; the panels share the bar's width,
// and a text that does not fit is cut with the whole text as its tooltip.
TEST(Desktop, StatusPanelsShareTheWidthAndCutTextsShowWholeAsTips) {
  TWindow w;
  TfrmMain& m = *w.Main;
  const QString online = "Online: bbs.example.org:2323";
  m.SetStatusText(TfrmMain::kConnectionPanel, online);
  m.SetStatusText(0, "Ready.");
  m.SetStatusText(1, "Packed OWL.REP");
  EXPECT_EQ(m.StatusText(TfrmMain::kConnectionPanel), online) << "the reader's texts go elsewhere";
  const auto noneCut = [&] {
    return std::none_of(std::begin(m.StatusPanels), std::end(m.StatusPanels),
                        [](const TStatusPanel* panel) { return panel->Elided(); });
  };
  EXPECT_TRUE(TWindow::WaitFor(noneCut));
  int total = 0;
  for (const TStatusPanel* panel : m.StatusPanels) total += panel->width();
  EXPECT_GT(total, m.StatusBar->width() * 9 / 10) << "the panels take the bar's width";
  EXPECT_LE(total, m.StatusBar->width());

  const QString sent = "Sent HISPAMSX.REP; the replies are kept as HISPAMSX.MSG.SENT in /home/someone/.local/share";
  m.SetStatusText(1, sent);
  const TStatusPanel& panel = *m.StatusPanels[1];
  ASSERT_TRUE(panel.Elided());
  EXPECT_TRUE(panel.ShownText().endsWith(QChar(0x2026))) << panel.ShownText().toStdString();
  EXPECT_EQ(panel.toolTip(), sent);
  EXPECT_EQ(m.StatusText(1), sent);

  // A wider window: the same text whole, and no tip of its own.
  m.resize(1600, m.height());
  ASSERT_TRUE(TWindow::WaitFor([&] { return !panel.Elided(); }));
  EXPECT_EQ(panel.toolTip(), "");
  EXPECT_FALSE(m.StatusPanels[TfrmMain::kConnectionPanel]->Elided());
}

TEST(Desktop, OpenLastUnpackedPacketOpensItAsIfChosen) {
  TWindow w;
  TfrmMain& m = *w.Main;
  ASSERT_TRUE(w.WaitForGreeting());
  auto menuShown = [&] {
    emit m.mnuFile->aboutToShow();
    return m.mnuOpenLastPacket->isEnabled();
  };
  EXPECT_FALSE(menuShown()) << "no packet opened yet";

  w.Open(w.Zip(test::ThreeConferences(), "mybbs.qwk"));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Reader().PacketLoaded; }));
  const std::string last = (w.Downloads() / "mybbs").string();
  ASSERT_EQ(m.Configuration->LastPacket, last);
  EXPECT_EQ(LastPacketFile(last), (w.Downloads() / "mybbs.QWK").string());
  ASSERT_TRUE(menuShown());

  // Again from the menu, with no chooser: the work path's copy unpacked anew.
  std::filesystem::remove_all(w.Work() / "mybbs");
  m.SetGridRowCount(1);
  const size_t calls = w.Dialogs.Calls.size();
  m.mnuOpenLastPacket->trigger();
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.GridRows().size() == 3; }));
  EXPECT_TRUE(std::filesystem::exists(w.Work() / "mybbs" / "CONTROL.DAT"));
  EXPECT_EQ(w.Dialogs.Calls.size(), calls);
  EXPECT_EQ(w.DownloadFiles(), std::vector<std::string>{"mybbs.QWK"});

  // Named in another letter case, as the chooser would find it; then gone.
  std::filesystem::rename(w.Downloads() / "mybbs.QWK", w.Downloads() / "MyBbs.qwk");
  EXPECT_EQ(LastPacketFile(last), (w.Downloads() / "MyBbs.qwk").string());
  EXPECT_TRUE(menuShown());
  std::filesystem::rename(w.Downloads() / "MyBbs.qwk", w.Downloads() / "other.qwk");
  EXPECT_FALSE(menuShown());
  m.mnuOpenLastPacket->trigger();
  EXPECT_EQ(w.Dialogs.Calls.size(), calls) << "disabled: nothing";
  EXPECT_EQ(LastPacketFile(""), std::nullopt);
}

TEST(Desktop, AboutShowsTheNameVersionAndWhatItDoes) {
  TWindow w;
  w.Main->mnuAbout->trigger();
  ASSERT_EQ(w.Dialogs.Calls.size(), 1u);
  const auto& call = w.Dialogs.Calls[0];
  EXPECT_EQ(call.Caption, "About Tovrik");
  EXPECT_EQ(call.Icon, QMessageBox::Information);
  const QStringList lines = call.Text.split('\n');
  ASSERT_EQ(lines.size(), 2) << call.Text.toStdString();
  EXPECT_TRUE(QRegularExpression("^Tovrik \\d+\\.\\d+\\.\\d+$").match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains("QWK")) << lines[1].toStdString();
}

}  // namespace
}  // namespace tovrik
