// The terminal's history in the main window (Shift+PgUp / Shift+PgDn, the wheel,
// the screen back on a key or new output) and capture to a file.
#include <QAction>
#include <QLabel>
#include <QWheelEvent>

#include "app/qt/WindowTestSupport.h"

namespace tovrik::test {
namespace {

// Bytes from the BBS, as the telnet client hands them on.
void FromBbs(TWindow& w, const std::string& bytes) { w.Main->Online->TelnetDataAvailable(bytes); }

void Wheel(QWidget* target, int notches) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &wheel);
}

TEST(HistoryWindow, ScrollsBackAndComesBackToTheScreen) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  TTerminal& t = *w.Main->Terminal;
  EXPECT_EQ(t.ScrollbackRows(), t.Rows() + TfrmMain::kHistoryRows);
  std::string lines;
  for (int i = 1; i <= 150; ++i) lines += "line " + std::to_string(i) + "\r\n";
  FromBbs(w, lines);
  ASSERT_TRUE(w.WaitFor([&] { return w.Settled() && w.RowWith("line 150") > 0; }));
  EXPECT_EQ(t.ViewTopRow(), 1);

  QTest::keyClick(&t, Qt::Key_PageUp, Qt::ShiftModifier);
  const int page = t.ViewTopRow();
  EXPECT_LT(page, 1);
  Wheel(&t, 1);
  EXPECT_EQ(t.ViewTopRow(), page - 3);
  Wheel(&t, -1);
  EXPECT_EQ(t.ViewTopRow(), page);
  QTest::keyClick(&t, Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(t.ViewTopRow(), 1);
  EXPECT_FALSE(t.Scrollback());

  // Back as far as the history goes, then a key brings the screen back.
  for (int i = 0; i < 60; ++i) QTest::keyClick(&t, Qt::Key_PageUp, Qt::ShiftModifier);
  EXPECT_EQ(t.ViewTopRow(), t.Rows() - t.ScrollbackRows() + 1) << "the whole history";
  int first = 0;
  for (int r = t.ViewTopRow(); r <= 1 && first == 0; ++r)
    if (w.Row(r) == "line 1") first = r;
  EXPECT_EQ(w.Row(first + 149), "line 150") << "every row that scrolled off is kept";
  QTest::keyClick(&t, Qt::Key_A);
  EXPECT_EQ(t.ViewTopRow(), 1);

  // And so does new output.
  QTest::keyClick(&t, Qt::Key_PageUp, Qt::ShiftModifier);
  ASSERT_LT(t.ViewTopRow(), 1);
  FromBbs(w, "more\r\n");
  EXPECT_TRUE(w.WaitFor([&] { return t.ViewTopRow() == 1; }));
}

TEST(HistoryWindow, CapturesWhatTheTerminalReceives) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  const std::filesystem::path file = w.Dir / "session.cap";
  w.Dialogs.FileAnswers.push_back(QString::fromStdString(file.string()));
  w.Main->mnuCapture->trigger();
  EXPECT_TRUE(w.Main->mnuCapture->isChecked());
  EXPECT_EQ(w.Main->StatusText(2), "Capturing to session.cap");

  const std::string received = "\x1b[1;33mWelcome\x1b[0m to the BBS\r\n\xb0\xb1\xb2\r\n";
  FromBbs(w, received);
  ASSERT_TRUE(w.WaitFor([&] { return w.Settled() && w.RowWith("Welcome to the BBS") > 0; }));
  w.Main->mnuCapture->trigger();
  EXPECT_FALSE(w.Main->mnuCapture->isChecked());
  EXPECT_EQ(w.Main->StatusText(2), "");
  FromBbs(w, "not captured\r\n");
  ASSERT_TRUE(w.WaitFor([&] { return w.Settled() && w.RowWith("not captured") > 0; }));
  EXPECT_EQ(ReadFile(file), received);

  // A file that cannot be made: the error box, and no capture.
  w.Dialogs.FileAnswers.push_back(QString::fromStdString((w.Dir / "no" / "such" / "x.cap").string()));
  w.Main->mnuCapture->trigger();
  EXPECT_FALSE(w.Main->mnuCapture->isChecked());
  EXPECT_EQ(w.Dialogs.Calls.back().Icon, QMessageBox::Critical);
  EXPECT_EQ(w.Main->Terminal->Capture(), cmOff);
}

}  // namespace
}  // namespace tovrik::test
