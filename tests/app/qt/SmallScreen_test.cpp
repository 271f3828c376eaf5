// The main window on a 1366 x 768 screen: maximised it fits with its title,
// menu and status bars, and it shrinks to about 640 x 600 with smaller
// terminal cells and fewer grid rows, the whole 80 x 40 screen still shown;
// it starts so when the screen has less room than its design.
// CTest runs this program on such an offscreen screen (tests/CMakeLists.txt).
#include <QGuiApplication>
#include <QHeaderView>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "app/qt/WindowTestSupport.h"
#include "terminal/qt/TerminalWindow.h"

namespace tovrik {
namespace {

using test::TWindow;

int GridRows(const TfrmMain& m) {
  return m.confGrid->viewport()->height() / m.confGrid->verticalHeader()->defaultSectionSize();
}

// The 80 x 40 screen whole, the meter between it and the status bar, the
// status bar at the bottom of the client area.
void ExpectWholeLayout(const TfrmMain& m) {
  EXPECT_EQ(m.Terminal->FullyVisibleCols(), 80);
  EXPECT_EQ(m.Terminal->FullyVisibleRows(), 40);
  EXPECT_TRUE(m.Terminal->HorizontalScrollBar()->isHidden());
  EXPECT_TRUE(m.Terminal->VerticalScrollBar()->isHidden());
  EXPECT_GT(m.Terminal->geometry().top(), m.confGrid->geometry().bottom());
  EXPECT_GT(m.Meter1->geometry().top(), m.Terminal->geometry().bottom());
  EXPECT_LT(m.Meter1->geometry().bottom(), m.StatusBar->geometry().top());
  EXPECT_EQ(m.StatusBar->geometry().bottom(), m.ClientArea->height() - 1);
  EXPECT_LE(m.Terminal->geometry().right(), m.ClientArea->width() - 1);
}

// Shown first on a screen lower than its design, the window comes up fitting
// it: frame, title and status bar on the screen, the design's width kept, the
// whole terminal shown.
TEST(SmallScreen, TheWindowStartsFittingTheScreen) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  if (available.height() > 800)
    GTEST_SKIP() << "the screen is " << available.width() << " x " << available.height()
                 << "; run through CTest for a 1366 x 768 one";
  TWindow w;
  TfrmMain& m = *w.Main;
  ASSERT_TRUE(w.WaitForGreeting());
  EXPECT_FALSE(m.isMaximized());
  EXPECT_TRUE(available.contains(m.frameGeometry()))
      << m.frameGeometry().y() << " " << m.frameGeometry().height() << " in " << available.height();
  EXPECT_EQ(m.ClientArea->width(), 794);
  EXPECT_LT(m.ClientArea->height(), 771);
  ExpectWholeLayout(m);
}

TEST(SmallScreen, TheWindowFitsAndShrinksWithSmallerCellsAndFewerGridRows) {
  TWindow w;
  TfrmMain& m = *w.Main;
  ASSERT_TRUE(w.WaitForGreeting());
  const QSize designCell(m.Terminal->CellWidth(), m.Terminal->CellHeight());
  const int designRows = GridRows(m);
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  if (available.height() > 800)
    GTEST_SKIP() << "the screen is " << available.width() << " x " << available.height()
                 << "; run through CTest for a 1366 x 768 one";

  // Maximised, frame and all on the screen; the grid keeps its rows but one at most.
  m.showMaximized();
  ASSERT_TRUE(TWindow::WaitFor([&] { return m.isMaximized() && m.ClientArea->width() > 794; }));
  EXPECT_TRUE(available.contains(m.frameGeometry())) << m.frameGeometry().height();
  ExpectWholeLayout(m);
  EXPECT_GE(GridRows(m), designRows - 1);

  // About 640 x 600: smaller cells, fewer grid rows, nothing cut.
  m.showNormal();
  EXPECT_LE(m.minimumSize().width(), 640);
  EXPECT_LE(m.minimumSize().height(), 600);
  m.resize(640, 600);
  ASSERT_TRUE(TWindow::WaitFor([&] { return m.size() == QSize(640, 600); })) << m.size().width() << "x"
                                                                               << m.size().height();
  ASSERT_TRUE(TWindow::WaitFor([&] { return m.Terminal->CellHeight() < designCell.height(); }));
  EXPECT_LT(m.Terminal->CellWidth(), designCell.width());
  EXPECT_LT(GridRows(m), designRows);
  EXPECT_GE(GridRows(m), 2);
  ExpectWholeLayout(m);
  EXPECT_EQ(m.StatusBar->width(), m.ClientArea->width());
}

}  // namespace
}  // namespace tovrik
