// The ZModem auto-download in the main window against the tests' own BBS
// (tovrik-test-bbs running Debian's sz on the connection): Dial, the key that
// starts the door's send, the status window, the packet in the download folder,
// the terminal back with the BBS's next screen, the packet opened and read; the
// next download of the same name; and the ways a transfer ends early.
#include <QAction>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "app/AutoDownload.h"
#include "app/qt/WindowTestSupport.h"
#include "support/StoredZip.h"
#include "support/TestBbsProcess.h"
#include "telnet/TelnetClient.h"
#include "terminal/qt/TerminalWindow.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ZmodemPeers.h"
#include "transfer/qt/ProtocolStatus.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TestMessage;
using test::TestPacket;
using test::TTestBbsProcess;
using test::TShowWatch;
using test::TWindow;

// The window with the test BBS as its BBS, directly or through a noisy line.
struct TDownloadWindow : TWindow {
  explicit TDownloadWindow(std::vector<std::string> bbsOptions, std::optional<test::TFaultPlan> line = {})
      : TWindow("", false), Bbs(std::move(bbsOptions)) {
    EXPECT_TRUE(Bbs.Started());
    if (line) Line.emplace(Bbs.Port(), *line);
    std::ofstream(Dir / "selvo.ini", std::ios::app) << "BbsHost=" << (Line ? Line->Address() : Bbs.Address()) << "\n";
    Start();
    EXPECT_TRUE(WaitForGreeting());
    Watch = std::make_unique<TShowWatch>(*Main->ProtocolStatus1);
  }

  TTestBbsProcess Bbs;
  std::optional<test::TFaultLine> Line;
  std::unique_ptr<TShowWatch> Watch;

  TAutoDownload& Download() const { return *Main->Download; }
  // The BBS's menu waits for a key, with the cursor after its prompt.
  bool AtPrompt() const {
    return !Download().Transferring() && Row(Emulator().Buffer().CursorRow()) == "Your choice:";
  }
  bool Dial() {
    Main->mnuDial->trigger();
    return WaitFor([this] { return Main->Telnet->Connected() && AtPrompt(); });
  }
  // Presses a menu key and waits until the BBS has ended the transfer it starts
  // (the transfer-th of the call) and shows its menu again.
  bool Transfer(const std::string& key, int transfer) {
    if (!Type(key)) return false;
    return WaitForLog("transfer ended", transfer) && WaitFor([this] { return AtPrompt(); });
  }
  std::string Status() const { return Main->StatusText(1).toStdString(); }
  // Waits, with the window's events running, until the BBS's log has the text
  // count times.
  bool WaitForLog(const std::string& text, int count = 1) {
    return WaitFor([&] {
      const std::string log = Bbs.Log();
      int n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n >= count;
    });
  }
};

// A packet of the tests' own: conference 1 with two messages.
TestPacket Packet() {
  TestPacket p;
  p.BBSName = "Tovrik Test BBS";
  p.BBSID = "TESTBBS";
  TestMessage first;
  first.Subject = "Welcome aboard";
  first.Lines = {"The mail door sent this.", "Line two."};
  TestMessage second;
  second.Subject = "Second";
  second.Lines = {"More mail."};
  p.Conferences = {{"1", "Main Board", {first, second}}};
  return p;
}

// The packet zipped as the door would send it.
fs::path WritePacket(const fs::path& folder) {
  test::TempDir stage;
  Packet().Write(stage.path());
  fs::create_directories(folder);
  const fs::path path = folder / "TESTBBS.QWK";
  test::WriteFile(path, test::StoredZip(test::MembersOf(stage.path())));
  return path;
}

TEST(DownloadWindow, TheWholeRoadDialDownloadOpenAndRead) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  const fs::path sent = WritePacket(door.path());
  TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q"});
  ASSERT_TRUE(w.Dial());
  EXPECT_NE(w.Download().RzTriggerHandle(), 0) << "armed by Dial";

  // During the transfer: the status window is up, the terminal has let go of the
  // port, and keys and the commands that write to the terminal do nothing.
  bool sawTransfer = false;
  size_t chooserCalls = 0;
  w.Watch->AtShow = [&] {
    sawTransfer = w.Download().Transferring() && !w.Main->Terminal->Active() && w.Main->ProtocolStatus1->isVisible();
    const size_t chunks = w.Received.size();
    QTest::keyClick(w.Main->Terminal, Qt::Key_X);
    w.Main->OpenPacket();
    w.Main->mnuDial->trigger();
    chooserCalls = w.Dialogs.Calls.size();
    EXPECT_EQ(w.Received.size(), chunks) << "no key reached the local server";
  };
  ASSERT_TRUE(w.Transfer("D", 1));
  EXPECT_EQ(w.Watch->Shown, 1);
  EXPECT_TRUE(sawTransfer);
  EXPECT_EQ(chooserCalls, 0u) << "refused, not asked";
  EXPECT_FALSE(w.Main->ProtocolStatus1->isVisible());
  w.Watch->AtShow = nullptr;

  // The packet byte for byte, the terminal active with the BBS's words after the
  // transfer, the status bar naming file and folder, no box.
  const fs::path received = w.Downloads() / "TESTBBS.QWK";
  EXPECT_EQ(test::ReadFile(received), test::ReadFile(sent));
  EXPECT_TRUE(w.Main->Terminal->Active());
  EXPECT_GT(w.RowWith("Download ended: sz exit status 0."), 0);
  EXPECT_EQ(w.Status(), "Received TESTBBS.QWK in " + w.Downloads().string());
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});

  // The next download needs no Dial; yesterday's file stays, today's gets -1.
  ASSERT_TRUE(w.Transfer("D", 2));
  EXPECT_EQ(w.Watch->Shown, 2);
  EXPECT_EQ(w.DownloadFiles(), (std::vector<std::string>{"TESTBBS-1.QWK", "TESTBBS.QWK"}));
  EXPECT_EQ(test::ReadFile(w.Downloads() / "TESTBBS-1.QWK"), test::ReadFile(sent));
  EXPECT_EQ(w.Status(), "Received TESTBBS-1.QWK in " + w.Downloads().string());

  // The history file has both, under the names used.
  const std::string history = test::ReadFile(w.Dir / "TRANSFER.HIS");
  for (const fs::path& file : {received, w.Downloads() / "TESTBBS-1.QWK"}) {
    EXPECT_NE(history.find("Zmodem receive started on  "), std::string::npos);
    EXPECT_NE(history.find(" : " + file.string() + "\n"), std::string::npos) << history;
  }
  size_t finished = 0;
  for (size_t at = history.find("Zmodem receive finished OK "); at != std::string::npos;
       at = history.find("Zmodem receive finished OK ", at + 1))
    ++finished;
  EXPECT_EQ(finished, 2u) << history;

  // The received packet opens and reads with the reader's keys.
  w.Open(w.Downloads() / "TESTBBS-1.QWK");
  ASSERT_TRUE(w.WaitFor([&] { return w.RowWith("Conferences have messages.") > 0; }));
  EXPECT_EQ(w.GridRows(), std::vector<std::string>{"1|Main Board|2"});
  ASSERT_TRUE(w.OpenConference(1));
  EXPECT_EQ(w.Row(1), "Subj: Welcome aboard");
  EXPECT_GT(w.RowWith("The mail door sent this."), 0);
  ASSERT_TRUE(w.Type("n"));
  ASSERT_TRUE(w.WaitFor([&] { return w.Row(1) == "Subj: Second"; })) << w.Row(1);
  EXPECT_TRUE(w.WaitForRow(40, "[1] Main Board (?=Menu) (2 of 2):")) << w.Row(40);
}

TEST(DownloadWindow, EveryEarlyEndRestoresTheTerminalAndArmsTheTrigger) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  // Large enough that the BBS's cut after 64 KiB comes while the data flows.
  const fs::path sent = door / "BIG.QWK";
  test::WriteFile(sent, std::string(1 << 20, 'q'));
  TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q", "--kill-after", "65536", "--calls", "2"});
  ASSERT_TRUE(w.Dial());
  const auto restored = [&] {
    return w.Main->Terminal->Active() && !w.Download().Transferring() && w.Download().RzTriggerHandle() != 0;
  };

  // Cancel in the status window, or Ctrl+X in the terminal: the finish only, no
  // box.
  int transfers = 0;
  const std::function<void()> cancels[] = {
      [&] { w.Main->ProtocolStatus1->findChild<QPushButton*>("btnCancel")->click(); },
      [&] { QTest::keyClick(w.Main->Terminal, Qt::Key_X, Qt::ControlModifier); },
  };
  for (const auto& cancel : cancels) {
    w.Watch->AtShow = cancel;
    ASSERT_TRUE(w.Transfer("D", ++transfers));
    EXPECT_TRUE(restored());
    EXPECT_EQ(w.Status(), "Download failed: Cancel requested.");
    EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
    EXPECT_TRUE(w.Main->isVisible()) << "Ctrl+X is not the window's exit then";
  }
  w.Watch->AtShow = nullptr;

  // The BBS kills sz and cancels: the same.
  ASSERT_TRUE(w.Transfer("K", ++transfers));
  EXPECT_TRUE(w.WaitForLog("killed (cut off by the BBS)"));
  EXPECT_TRUE(restored());
  EXPECT_EQ(w.Status(), "Download failed: the BBS's sender gave up.");
  EXPECT_LT(fs::file_size(w.Downloads() / "BIG.QWK.part"), size_t{1} << 20) << "the part that came stays";
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});

  // "RZ" and a CR start nothing.
  ASSERT_TRUE(w.Type("T"));
  ASSERT_TRUE(w.WaitFor([&] { return w.RowWith("<- RZ and a carriage return; nothing starts.") > 0 && w.AtPrompt(); }));
  EXPECT_EQ(w.Watch->Shown, transfers);

  // A folder that is not there: the box, the sender told, nothing written.
  w.Main->Configuration->DownloadPath = (w.Dir / "gone").string();
  ASSERT_TRUE(w.Transfer("D", ++transfers));
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{QString::fromStdString(
                                      "Cannot download into " + (w.Dir / "gone").string() +
                                      ": No such file or directory")});
  EXPECT_EQ(w.Status(), "Cannot download into " + (w.Dir / "gone").string() + ": No such file or directory");
  EXPECT_TRUE(restored());
  EXPECT_FALSE(fs::exists(w.Dir / "gone"));
  w.Dialogs.Calls.clear();
  w.Main->Configuration->DownloadPath = w.Downloads().string();

  // The error -6003 has no text of its own.
  w.Download().ProtocolProtocolError(-6003);
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{"Fatal Protocol Error: "});
  w.Dialogs.Calls.clear();

  // The window coming back to the front (a dialog over it closed) keeps the
  // trigger; after the BBS hangs up, a second Dial registers no second one: one
  // key, one transfer.
  const uint16_t trigger = w.Download().RzTriggerHandle();
  w.Main->FormActivate();
  EXPECT_EQ(w.Download().RzTriggerHandle(), trigger);
  ASSERT_TRUE(w.Type("Q"));
  ASSERT_TRUE(w.WaitFor([&] { return !w.Main->Telnet->Connected(); }));
  ASSERT_TRUE(w.Dial());
  EXPECT_EQ(w.Download().RzTriggerHandle(), trigger);
  const int shown = w.Watch->Shown;
  ASSERT_TRUE(w.Transfer("D", ++transfers));
  EXPECT_EQ(w.Watch->Shown, shown + 1);
  EXPECT_EQ(test::ReadFile(w.Downloads() / "BIG-1.QWK"), test::ReadFile(sent));
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
}

// A download the BBS cuts off is only BIG.QWK.part, which nothing takes for a
// finished file; the sender's resume (sz -r) continues it, and the whole file
// then takes its name. The history and the status bar name the file as it is.
TEST(DownloadWindow, ACutDownloadIsAPartFileUntilTheResumeCompletesIt) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  const fs::path sent = door / "BIG.QWK";
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);  // a wrong offset shows
  test::WriteFile(sent, data);
  TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q -r", "--kill-after", "65536"});
  ASSERT_TRUE(w.Dial());
  const fs::path part = w.Downloads() / "BIG.QWK.part";
  const fs::path whole = w.Downloads() / "BIG.QWK";

  ASSERT_TRUE(w.Transfer("K", 1));
  EXPECT_EQ(w.Status(), "Download failed: the BBS's sender gave up.");
  EXPECT_EQ(w.DownloadFiles(), std::vector<std::string>{"BIG.QWK.part"});
  const std::string partial = test::ReadFile(part);
  ASSERT_LT(partial.size(), data.size());
  EXPECT_EQ(partial, data.substr(0, partial.size()));
  EXPECT_NE(test::ReadFile(w.Dir / "TRANSFER.HIS").find("Zmodem receive failed " + part.string() + " "),
            std::string::npos);

  ASSERT_TRUE(w.Transfer("D", 2));
  EXPECT_EQ(w.Status(), "Received BIG.QWK in " + w.Downloads().string());
  EXPECT_EQ(w.DownloadFiles(), std::vector<std::string>{"BIG.QWK"});
  EXPECT_EQ(test::ReadFile(whole), data);
  const std::string history = test::ReadFile(w.Dir / "TRANSFER.HIS");
  EXPECT_NE(history.find("Zmodem receive finished OK "), std::string::npos) << history;
  EXPECT_NE(history.find(" : " + whole.string() + "\n"), std::string::npos) << history;
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
}

// An sz whose output pauses briefly after every 64 KiB of the first 512 KiB
// (read a byte at a time, so that nothing is lost), so that the transfer is
// still running when its first data have come.
fs::path PausingSz(const fs::path& folder) {
  const fs::path wrapper = folder / "sz-pause";
  test::WriteFile(wrapper, "#!/bin/sh\nsz \"$@\" | { for i in 1 2 3 4 5 6 7 8; do dd bs=1 count=65536 2>/dev/null;"
                           " sleep 0.2; done; cat; }\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  return wrapper;
}

// Runs `act` once, when the first data of the transfer have come; `done` says
// whether it has run.
TSubscription WhenDataCome(TDownloadWindow& w, bool& done, std::function<void()> act) {
  return w.Main->Protocol->OnProtocolStatus.Subscribe([&done, act = std::move(act)](TCustomProtocol& p, uint16_t) {
    if (done || p.BytesDone() == 0) return;
    done = true;
    act();
  });
}

// The line of the transfer history that tells of a failed download.
std::string FailedLine(const std::string& history) {
  const size_t at = history.find("Zmodem receive failed ");
  return at == std::string::npos ? std::string() : history.substr(at, history.find('\n', at) - at);
}

// Hang Up and the BBS going away while the data flow: the history's line says
// which it was, in the words of the status bar.
TEST(DownloadWindow, AHangUpAndTheBbsGoingAwayEachGiveTheirReasonInTheHistory) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  const struct {
    const char* Name;
    std::function<void(TDownloadWindow&)> End;
    const char* Reason;
    const char* Status;
  } cases[] = {
      {"Hang Up", [](TDownloadWindow& w) { w.Main->mnuHangUp->trigger(); }, "You hung up",
       "Download failed: you hung up."},
      {"the BBS went away", [](TDownloadWindow& w) { w.Bbs.Process().Stop(); }, "The connection to the BBS ended",
       "Download failed: the connection to the BBS ended."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir door;
    const fs::path sent = door / "BIG.QWK";
    test::WriteFile(sent, std::string(size_t{4} << 20, 'q'));
    TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q", "--sz", PausingSz(door.path()).string(), "--calls", "1"});
    ASSERT_TRUE(w.Dial());
    bool ended = false;
    const TSubscription status = WhenDataCome(w, ended, [&] { c.End(w); });
    ASSERT_TRUE(w.Type("D"));
    ASSERT_TRUE(w.WaitFor([&] { return ended && !w.Download().Transferring(); }));
    EXPECT_EQ(w.Status(), c.Status);
    const std::string line = FailedLine(test::ReadFile(w.Dir / "TRANSFER.HIS"));
    EXPECT_EQ(line.rfind("Zmodem receive failed " + (w.Downloads() / "BIG.QWK.part").string(), 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(std::string(" ") + c.Reason + "\r")) << line;
    EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
  }
}

// A file of ENQ bytes: every one the terminal saw would be answered. Cancelled
// while the data flow, the sender's frames still on their way are dropped:
// nothing of them shows, none is answered, and the BBS's next screen shows whole.
TEST(DownloadWindow, NothingTheSenderLeftAfterACancelIsShownOrAnswered) {
  test::TempDir door;
  const fs::path sent = door / "ENQ.BIN";
  test::WriteFile(sent, std::string(size_t{4} << 20, '\x05'));
  // The BBS's line pauses, so that the cancel comes while the sender has more on
  // its way; no pause is long enough to end the swallow.
  TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q", "--sz", PausingSz(door.path()).string(), "--calls", "1"});
  ASSERT_TRUE(w.Dial());
  size_t atCancel = 0;
  bool cancelled = false;
  // Once data have come, between two pauses.
  const TSubscription status = WhenDataCome(w, cancelled, [&] {
    atCancel = w.Received.size();
    w.Main->ProtocolStatus1->findChild<QPushButton*>("btnCancel")->click();
  });
  ASSERT_TRUE(w.Transfer("D", 1)) << w.Bbs.Log();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(w.Status(), "Download failed: Cancel requested.");
  EXPECT_TRUE(w.WaitForLog("transfer ended"));
  // The BBS's line after the transfer, then its menu.
  EXPECT_TRUE(w.WaitFor([&] { return w.RowWith("Download ended: sz-pause exit status") > 0 && w.Settled(); }));
  int answers = 0;
  for (size_t i = atCancel; i < w.Received.size(); ++i)
    for (size_t at = w.Received[i].find("Selvo"); at != std::string::npos; at = w.Received[i].find("Selvo", at + 1))
      ++answers;
  EXPECT_EQ(answers, 0);
  for (const std::string& row : w.Screen()) EXPECT_EQ(row.find("\u2663"), std::string::npos) << row;
  EXPECT_FALSE(w.Download().SwallowingTail());
  EXPECT_TRUE(w.Main->Terminal->Active());
}

// Hung up while the sender's leftovers are being swallowed: nothing more of
// them can come, so the swallow ends with the line, and the terminal (not the
// swallow, which would put it on whatever the screen shows by then) writes the
// line's end.
TEST(DownloadWindow, HangingUpWhileTheSendersTailIsSwallowedEndsTheSwallow) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  const fs::path sent = door / "BIG.BIN";
  // Bytes that are no plain text, which would end the swallow as the BBS's next
  // screen does.
  test::WriteFile(sent, std::string(size_t{4} << 20, '\x02'));
  TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q", "--sz", PausingSz(door.path()).string(), "--calls", "1"});
  ASSERT_TRUE(w.Dial());
  bool cancelled = false;
  const TSubscription status =
      WhenDataCome(w, cancelled, [&] { w.Main->ProtocolStatus1->findChild<QPushButton*>("btnCancel")->click(); });
  // Hang Up as the swallow starts, the sender's frames still on their way.
  bool swallowing = false;
  const TSubscription ended = w.Download().OnTransferEnded.Subscribe([&] {
    swallowing = w.Download().SwallowingTail();
    w.Main->mnuHangUp->trigger();
  });
  ASSERT_TRUE(w.Type("D"));
  ASSERT_TRUE(w.WaitFor([&] { return cancelled && !w.Main->Telnet->Connected(); }));
  ASSERT_TRUE(swallowing);
  EXPECT_FALSE(w.Download().SwallowingTail());
  EXPECT_TRUE(w.Main->Terminal->Active());
  EXPECT_TRUE(w.WaitFor([&] { return w.RowWith("Connection closed.") > 0 && w.Settled(); }));
}

// Runs the window's event loop as the program does (QTest's waits sleep 10 ms
// between their rounds of events, which would pace the download) until the
// condition holds; false after the wait.
bool RunUntil(const std::function<bool()>& condition, int ms) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  poll.start(5);
  if (!condition()) loop.exec();
  return condition();
}

// A noisy line between the BBS and the window: one byte in 10,000 of what the
// BBS sends changes (seeded), from the key that starts the download on. Every
// download completes byte for byte, and the line is never quiet for 15 s (the
// receiver asks again from its position after 10 s without valid data). The
// suite runs two seeds on a small file; TOVRIK_ZMODEM_FAULT_RUNS, _SIZE and
// _RATES make the long runs of scripts/zmodem-faults.sh.
TEST(DownloadWindow, ANoisyLineStillDelivers) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  const test::TFaultRuns f = test::FaultRunsFromEnv(2, 200000, {1e-4});
  test::TempDir door;
  const fs::path sent = door / "NOISY.BIN";
  const std::string data = test::SeededBytes(f.Size, 35);
  test::WriteFile(sent, data);
  const int wait = 600000;
  for (double rate : f.Rates) {
    int completed = 0;
    for (uint64_t seed = 1; seed <= f.Runs; ++seed) {
      SCOPED_TRACE("rate " + std::to_string(rate) + ", seed " + std::to_string(seed));
      TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q"}, test::NoisyLinePlan(rate, seed));
      ASSERT_TRUE(w.Dial());
      test::TFaultRelay& relay = *w.Line->Relay();
      relay.Arm();
      relay.WatchQuiet();
      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(w.Type("D"));
      ASSERT_TRUE(RunUntil([&] { return w.Bbs.Log().find("transfer ended") != std::string::npos; }, wait));
      relay.EndQuiet();
      test::TLineRun run;
      run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.LongestQuiet = relay.LongestQuiet();
      // The menu again: the receiver has let go of the line.
      ASSERT_TRUE(RunUntil([&] { return w.AtPrompt(); }, wait));
      const fs::path got = w.Downloads() / "NOISY.BIN";
      run.Completed = fs::exists(got) && test::ReadFile(got) == data;
      std::cout << test::Describe(seed, run) << std::endl;
      completed += run.Completed;
      EXPECT_TRUE(run.Completed) << w.Status();
      EXPECT_LT(run.LongestQuiet, 15);
    }
    std::cout << "rate " << rate << ": " << completed << " of " << f.Runs << " completed through the window, "
              << f.Size << " bytes" << std::endl;
  }
}

TEST(DownloadWindow, TheBbsGoingAwayDuringADownloadEndsIt) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  const fs::path sent = door / "BIG.QWK";
  test::WriteFile(sent, std::string(1 << 20, 'q'));
  TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q"});
  ASSERT_TRUE(w.Dial());
  w.Watch->AtShow = [&] { w.Bbs.Process().Stop(); };
  ASSERT_TRUE(w.Type("D"));
  ASSERT_TRUE(w.WaitFor([&] { return w.Watch->Shown == 1 && !w.Download().Transferring(); }));
  EXPECT_EQ(w.Status(), "Download failed: the connection to the BBS ended.");
  EXPECT_EQ(w.Main->StatusText(TfrmMain::kConnectionPanel), "Offline");
  // The line the window shows at the end of a call comes once the terminal is back.
  EXPECT_TRUE(w.WaitFor([&] { return w.RowWith("Connection closed.") > 0; }));
  EXPECT_TRUE(w.Main->Terminal->Active());
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
}

// Hang Up during a download: the status bar says the user hung up, not that
// a cancel was asked for.
TEST(DownloadWindow, HangingUpDuringADownloadSaysSo) {
  test::TempDir door;
  const fs::path sent = door / "BIG.QWK";
  test::WriteFile(sent, std::string(1 << 20, 'q'));
  TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q"});
  ASSERT_TRUE(w.Dial());
  w.Watch->AtShow = [&] { w.Main->mnuHangUp->trigger(); };
  ASSERT_TRUE(w.Type("D"));
  ASSERT_TRUE(w.WaitFor([&] { return w.Watch->Shown == 1 && !w.Download().Transferring(); }));
  EXPECT_EQ(w.Status(), "Download failed: you hung up.");
  EXPECT_TRUE(w.WaitFor([&] { return w.Main->Terminal->Active() && w.RowWith("Connection closed.") > 0; }));
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
}

TEST(DownloadWindow, ClosingTheWindowDuringADownloadCancelsItAndCloses) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  test::TempDir door;
  const fs::path sent = door / "BIG.QWK";
  test::WriteFile(sent, std::string(1 << 20, 'q'));
  // sz reads the caller through a copy, so that what reached it can be seen.
  const fs::path capture = door / "from-caller";
  const fs::path wrapper = door / "sz-tee";
  test::WriteFile(wrapper, "#!/bin/sh\ntee " + capture.string() + " | sz \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  TDownloadWindow w({"--send", sent.string(), "--sz-args", "-q", "--sz", wrapper.string()});
  ASSERT_TRUE(w.Dial());
  w.Watch->AtShow = [&] { w.Main->close(); };
  ASSERT_TRUE(w.Type("D"));
  ASSERT_TRUE(w.WaitFor([&] { return !w.Main->isVisible(); }));
  EXPECT_FALSE(w.Download().Transferring());
  ASSERT_TRUE(w.WaitForLog("transfer ended"));
  EXPECT_NE(test::ReadFile(capture).find(std::string(8, '\x18')), std::string::npos) << "the cancel sequence";
  EXPECT_TRUE(w.WaitForLog("closed by the caller"));
}

}  // namespace
}  // namespace tovrik
