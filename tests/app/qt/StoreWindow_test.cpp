// The window with its mail store, on a real packet: read marks that survive a
// restart, the grid's "New" column and the first-unread start, "U" across
// conferences, and the list and thread keys. Each window has a store of its own
// (TWindow points XDG_DATA_HOME into its folder).
#include <QApplication>

#include <filesystem>
#include <string>

#include "app/ReaderStore.h"
#include "app/qt/WindowTestSupport.h"

namespace fs = std::filesystem;
using tovrik::imReader;
using tovrik::test::TWindow;

namespace {

// The grid row (1-based) of the conference, 0 when it is not listed.
int RowOf(const TWindow& w, const char* conference) {
  for (int r = 1; r < w.Main->GridRowCount(); ++r)
    if (w.Main->GridCell(0, r) == conference) return r;
  return 0;
}

std::string NewOf(const TWindow& w, const char* conference) {
  return w.Main->GridCell(3, RowOf(w, conference)).toStdString();
}

// Opens HISPAMSX from the download folder and waits for its listing and for
// the store to have taken it in.
bool OpenHispa(TWindow& w) {
  if (!w.WaitForGreeting()) return false;
  const fs::path packet = w.Downloads() / "HISPAMSX.QWK";
  if (!fs::exists(packet)) fs::copy_file(tovrik::test::FixturePath("qwk-real/HISPAMSX.QWK"), packet);
  w.Open(packet);
  return TWindow::WaitFor([&] {
    return w.RowWith("15 Conferences have messages.") > 0 && !NewOf(w, "4001").empty() && w.Main->Modes.Allows(tovrik::TCommand::OpenConference);
  });
}

// Types the key at the prompt and waits for the prompt to show the text.
bool Key(TWindow& w, const std::string& key, const std::string& prompt) {
  if (!w.Type(key)) return false;
  return TWindow::WaitFor([&] {
    return w.Main->Online->InputMode() == imReader && w.Settled() && w.Row(40).find(prompt) != std::string::npos;
  });
}

bool Open(TWindow& w, const char* conference, const std::string& prompt) {
  return w.OpenConference(RowOf(w, conference)) &&
         TWindow::WaitFor([&] { return w.Settled() && w.Row(40).find(prompt) != std::string::npos; });
}

}  // namespace

TEST(StoreWindow, ReadMarksSurviveARestart) {
  TWindow w;
  w.AutoPager = "q";  // a long message ends at its first page, which marks it read
  ASSERT_TRUE(OpenHispa(w));
  EXPECT_EQ(w.Main->GridCell(3, 0), "New");
  EXPECT_EQ(NewOf(w, "4008"), "20");
  EXPECT_EQ(NewOf(w, "4001"), "837");

  ASSERT_TRUE(Open(w, "4008", "(1 of 20)"));
  ASSERT_TRUE(Key(w, "n", "(2 of 20)"));
  ASSERT_TRUE(Key(w, "n", "(3 of 20)"));
  EXPECT_TRUE(TWindow::WaitFor([&] { return NewOf(w, "4008") == "17"; })) << NewOf(w, "4008");

  // The program again: the same packet's grid counts what is left, and the
  // conference opens at its first unread message.
  w.Main.reset();
  w.Start();
  ASSERT_TRUE(OpenHispa(w));
  EXPECT_EQ(NewOf(w, "4008"), "17");
  EXPECT_EQ(NewOf(w, "4001"), "837");
  ASSERT_TRUE(Open(w, "4008", "(4 of 20)"));
  EXPECT_EQ(NewOf(w, "4008"), "16");

  // "M" takes the mark off the message on screen, and puts it back.
  ASSERT_TRUE(Key(w, "m", "Marked unread."));
  EXPECT_EQ(NewOf(w, "4008"), "17");
  ASSERT_TRUE(Key(w, "m", "Marked read."));
  EXPECT_EQ(NewOf(w, "4008"), "16");
}

TEST(StoreWindow, NextUnreadCrossesIntoTheNextConference) {
  TWindow w;
  w.AutoPager = "q";
  ASSERT_TRUE(OpenHispa(w));
  ASSERT_TRUE(Open(w, "4006", "(1 of 2)"));
  ASSERT_TRUE(Key(w, "u", "(2 of 2)"));
  ASSERT_TRUE(Key(w, "u", "(1 of 24)"));
  EXPECT_TRUE(w.Row(40).starts_with("[4007] ")) << w.Row(40);
  EXPECT_EQ(NewOf(w, "4006"), "0");
  EXPECT_EQ(NewOf(w, "4007"), "23");
}

TEST(StoreWindow, ListAndThreadKeys) {
  TWindow w;
  w.AutoPager = "q";
  ASSERT_TRUE(OpenHispa(w));
  ASSERT_TRUE(Open(w, "4008", "(1 of 20)"));

  // The list: one line a message, the first read and the rest unread.
  ASSERT_TRUE(Key(w, "l", "(1 of 20)"));
  EXPECT_TRUE(w.Row(1).find("From") != std::string::npos) << w.Row(1);
  EXPECT_TRUE(w.Row(3).starts_with("    1   ")) << w.Row(3);
  EXPECT_TRUE(w.Row(4).starts_with("    2 * ")) << w.Row(4);
  EXPECT_TRUE(w.Row(14).find("Just saying Hello to the HAMS") != std::string::npos) << w.Row(14);
  EXPECT_TRUE(w.Row(22).starts_with("   20 * ")) << w.Row(22);
  // A number and Enter reads that message.
  ASSERT_TRUE(Key(w, "1", "(1 of 20)"));
  ASSERT_TRUE(Key(w, "2", "(1 of 20)"));
  ASSERT_TRUE(Key(w, "\r", "(12 of 20)"));
  EXPECT_EQ(w.Row(1), "Subj: Just saying Hello to the HAMS");

  // "]" follows the thread, "[" goes back to the message answered.
  ASSERT_TRUE(Key(w, "]", "(13 of 20)"));
  ASSERT_TRUE(Key(w, "]", "(14 of 20)"));
  ASSERT_TRUE(Key(w, "[", "(13 of 20)"));
  ASSERT_TRUE(Key(w, "[", "(12 of 20)"));
  ASSERT_TRUE(Key(w, "[", "No message answered."));
}
