// The auto-download on a descriptor port whose far side plays the BBS, with the
// tests' line protocol in place of ZModem (so that every path can be driven from
// the far side) and a terminal that collects what it is given: the trigger, the
// hand-over of the port and back, the error texts, the destination read at each
// start, the free name for a file that is there already, and what the host is
// told after each transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AutoDownload.h"
#include "app/PortTerminal.h"
#include "support/PortRig.h"
#include "support/ScriptedProtocol.h"
#include "support/TestSupport.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TScriptedProtocol;
using namespace test;

class TRecordingHost final : public TDownloadHost {
 public:
  explicit TRecordingHost(TPortTerminal& terminal) : terminal_(terminal) {}

  std::string Folder;
  std::vector<std::string> Boxes;  // protocol errors and other errors
  std::vector<std::string> Files;  // "received NAME SIZE", "skipped NAME", "failed NAME"
  std::vector<std::string> Reasons;  // of the files not received
  std::vector<std::string> Done;   // "ok: summary" or "failed: summary"
  std::vector<bool> ActiveSwitches;

  void SetTerminalActive(bool active) override {
    ActiveSwitches.push_back(active);
    terminal_.SetActive(active);
  }
  std::string DownloadPath() override { return Folder; }
  void ShowProtocolError(const std::string& text) override { Boxes.push_back(text); }
  void ShowError(const std::string& text) override { Boxes.push_back("error: " + text); }
  void FileDone(const TDownloadedFile& f) override {
    static const char* const kinds[] = {"received", "skipped", "failed"};
    Files.push_back(std::string(kinds[f.Outcome]) + " " + f.Path.filename().string() +
                    (f.Outcome == TDownloadedFile::Received ? " " + std::to_string(f.Size) : ""));
    if (f.Outcome != TDownloadedFile::Received) Reasons.push_back(f.Reason);
  }
  void TransferDone(const std::string& summary, bool ok) override {
    Done.push_back((ok ? "ok: " : "failed: ") + summary);
  }

 private:
  TPortTerminal& terminal_;
};

class AutoDownload : public ::testing::Test {
 protected:
  AutoDownload() {
    host_.Folder = dir_.path().string();
    protocol_.SetNotifySink(std::make_shared<test::TTestSink>(rig_.Ui()));
    protocol_.SetProtocol(std::make_unique<TScriptedProtocol>());
  }
  void SetUp() override { ASSERT_TRUE(rig_.Connected()); }

  bool WaitFor(const std::function<bool()>& cond) { return rig_.WaitFor(cond); }
  bool PeerSaw(const std::string& text, size_t from = 0) {
    return WaitFor([&] { return rig_.Received().find(text, from) != std::string::npos; });
  }
  bool ScreenHas(const std::string& text) {
    return WaitFor([&] { return screen_.find(text) != std::string::npos; });
  }
  // The BBS starts a send and the receiver is ready for it.
  bool Announce(const std::string& before = "") {
    const size_t seen = rig_.Received().size();
    rig_.Send(before + "rz\r");
    return PeerSaw("READY\n", seen);
  }
  bool Finished(size_t transfers) { return WaitFor([&] { return host_.Done.size() >= transfers; }); }
  // Everything already sent by the far side has been taken by someone.
  void Settle() {
    const std::string mark = "#" + std::to_string(marks_++) + "#";
    rig_.Send(mark);
    ASSERT_TRUE(ScreenHas(mark));
  }

  test::TSocketPairRig rig_{std::make_unique<test::TQueueUiThread>()};
  TempDir dir_;
  std::string screen_;
  TPortTerminal terminal_{rig_.Port(), [this](std::string_view b) { screen_ += b; }};
  TRecordingHost host_{terminal_};
  TProtocolLog history_;  // bound where a test reads the history
  TProtocol protocol_;    // after the rig and the log: gone before them
  TAutoDownload download_{host_, rig_.Port(), protocol_};
  int marks_ = 0;
};

TEST_F(AutoDownload, TheTriggerHandsThePortOverAndTheEndGivesItBack) {
  // Before the first Dial there is no trigger: the bytes are only shown.
  rig_.Send("rz\r");
  Settle();
  EXPECT_EQ(download_.RzTriggerHandle(), 0);
  EXPECT_FALSE(download_.Transferring());

  // The receiver takes the 8 KiB subpackets BBS senders offer.
  EXPECT_TRUE(protocol_.Zmodem8K());

  download_.ArmDownloadTrigger();
  const uint16_t first = download_.RzTriggerHandle();
  ASSERT_NE(first, 0);
  ASSERT_TRUE(Announce("Menu\r\n"));
  EXPECT_TRUE(download_.Transferring());
  EXPECT_EQ(download_.RzTriggerHandle(), 0) << "dropped while the receiver has the port";
  EXPECT_EQ(host_.ActiveSwitches, std::vector<bool>{false});
  EXPECT_NE(screen_.find("Menu\r\n"), std::string::npos);

  // The receiver reads the port; the terminal shows none of it.
  rig_.Send("OFFER packet.qwk 11\nDATA hello\nDATA  world\nEOF\nEND\n");
  ASSERT_TRUE(Finished(1));
  EXPECT_EQ(ReadFile(dir_ / "packet.qwk"), "hello world");
  EXPECT_EQ(screen_.find("OFFER"), std::string::npos);
  EXPECT_EQ(host_.ActiveSwitches, (std::vector<bool>{false, true}));
  EXPECT_FALSE(download_.Transferring());
  EXPECT_NE(download_.RzTriggerHandle(), 0) << "armed again";
  EXPECT_EQ(host_.Files, std::vector<std::string>{"received packet.qwk 11"});
  EXPECT_EQ(host_.Done, std::vector<std::string>{"ok: Received packet.qwk in " + dir_.path().string()});
  EXPECT_TRUE(host_.Boxes.empty());

  // The BBS's next screen reaches the terminal again.
  rig_.Send("Back at the menu");
  EXPECT_TRUE(ScreenHas("Back at the menu"));

  // The upper-case bytes start nothing; a second Dial registers no second trigger,
  // so one announcement starts one transfer.
  rig_.Send("RZ\r");
  Settle();
  EXPECT_FALSE(download_.Transferring());
  const uint16_t armed = download_.RzTriggerHandle();
  download_.ArmDownloadTrigger();
  EXPECT_EQ(download_.RzTriggerHandle(), armed);

  // The next download needs no Dial; the same name is free under NAME-1.
  const size_t seen = rig_.Received().size();
  ASSERT_TRUE(Announce());
  rig_.Send("OFFER packet.qwk 3\nDATA new\nEOF\nEND\n");
  ASSERT_TRUE(Finished(2));
  ASSERT_TRUE(PeerSaw("BYE\n", seen));
  EXPECT_EQ(rig_.Received().substr(seen), "READY\nGO\nOK\nBYE\n") << "one receiver started";
  EXPECT_EQ(ReadFile(dir_ / "packet.qwk"), "hello world") << "untouched";
  EXPECT_EQ(ReadFile(dir_ / "packet-1.qwk"), "new");
  EXPECT_EQ(host_.Done.back(), "ok: Received packet-1.qwk in " + dir_.path().string());
}

// Another listener on the port's trigger and the protocol's events hears them
// beside the auto-download; neither takes the events from the other, and the
// other listener going leaves the auto-download's in place.
TEST_F(AutoDownload, AnotherListenerHearsTheTriggerAndTheProtocolToo) {
  std::vector<std::string> heard;
  auto trigger = std::make_unique<TSubscription>(
      rig_.Port().OnTriggerData.Subscribe([&](TComPort&, uint16_t h) { heard.push_back("trigger " + std::to_string(h)); }));
  auto finish = std::make_unique<TSubscription>(protocol_.OnProtocolFinish.Subscribe(
      [&](TCustomProtocol&, int code) { heard.push_back("finish " + std::to_string(code)); }));
  // The protocol's assigned handler is a slot of its own.
  protocol_.OnProtocolLog = [&](TCustomProtocol&, uint16_t code) { heard.push_back("log " + std::to_string(code)); };

  download_.ArmDownloadTrigger();
  const uint16_t handle = download_.RzTriggerHandle();
  ASSERT_TRUE(Announce());
  rig_.Send("OFFER one.qwk 3\nDATA one\nEOF\nEND\n");
  ASSERT_TRUE(Finished(1));
  EXPECT_EQ(host_.Done, std::vector<std::string>{"ok: Received one.qwk in " + dir_.path().string()});
  EXPECT_EQ(heard, (std::vector<std::string>{"trigger " + std::to_string(handle), "log " + std::to_string(LogReceiveStart),
                                             "log " + std::to_string(LogReceiveOk), "finish 0"}));

  heard.clear();
  trigger.reset();
  finish.reset();
  protocol_.OnProtocolLog = nullptr;
  ASSERT_TRUE(Announce());
  rig_.Send("OFFER two.qwk 3\nDATA two\nEOF\nEND\n");
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(host_.Done.back(), "ok: Received two.qwk in " + dir_.path().string());
  EXPECT_EQ(ReadFile(dir_ / "two.qwk"), "two");
  EXPECT_TRUE(heard.empty());
}

TEST_F(AutoDownload, ErrorsShowTheirTextAndTheEndRestoresTheTerminal) {
  // The table, and the codes without a text.
  const std::pair<int, const char*> texts[] = {
      {-6001, "Bad format in file list."},
      {-6002, "No search mask specified during transmit."},
      {-6003, ""},
      {-6004, "Directory in search mask doesn't exist."},
      {-6005, "Cancel requested."},
      {-6006, "Fatal time out."},
      {-6007, "Unrecoverable event during transfer."},
      {-6008, "Too many errors during transfer."},
      {-6009, "Block sequence error in XModem."},
      {-6010, "No filename specified in protocol."},
      {-6011, "File was rejected."},
      {-6012, "Can't write file."},
      {-6013, "Kermit window table is full, fatal error."},
      {-6014, "Aborting due to carrier loss."},
      {-6015, "Function not supported by protocol."},
      {-6016, ""},
      {-2, ""},
      {0, ""},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(ProtocolErrorText(code), text) << code;

  download_.ArmDownloadTrigger();
  ASSERT_TRUE(Announce());
  rig_.Send("OFFER bad.qwk 10\nDATA part\nERROR -6003\nFAIL\n");
  ASSERT_TRUE(Finished(1));
  EXPECT_EQ(host_.Boxes, std::vector<std::string>{"Fatal Protocol Error: "});
  EXPECT_EQ(host_.Files, std::vector<std::string>{"failed bad.qwk.part"});
  EXPECT_EQ(host_.Done, std::vector<std::string>{"failed: Download failed: No files matched search mask."});
  EXPECT_EQ(host_.ActiveSwitches, (std::vector<bool>{false, true}));
  EXPECT_NE(download_.RzTriggerHandle(), 0);

  // A listed code, after a file that arrived.
  host_.Boxes.clear();
  ASSERT_TRUE(Announce());
  rig_.Send("OFFER one.qwk 1\nDATA 1\nEOF\nERROR -6008\nEND\n");
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(host_.Boxes, std::vector<std::string>{"Fatal Protocol Error: Too many errors during transfer."});
  EXPECT_EQ(host_.Done.back(), "failed: Received one.qwk in " + dir_.path().string() +
                                   "; then the download failed: Too many errors during transfer.");
}

// Each way a download ends early says which it was, in the same words in the
// summary, the file's reason and the history line: the user's cancel, the user
// hanging up, the BBS dropping the line, the BBS's sender giving up.
TEST_F(AutoDownload, CancelAndTheBbsGoingAwayEndTheTransferWithoutABox) {
  history_.HistoryName = (dir_ / "TRANSFER.HIS").string();
  history_.DateTimeText = [] { return "now"; };
  protocol_.SetProtocolLog(&history_);
  struct TCase {
    const char* Name;
    std::function<void()> End;
    const char* Reason;   // the file's reason and the history line's end
    const char* Summary;  // after "Download failed: "
    bool CancelSent = true;  // the sender is told
  };
  const TCase cases[] = {
      {"the status window's Cancel", [&] { download_.Cancel(); }, "Cancel requested", "Cancel requested."},
      {"the BBS went away", [&] { download_.ConnectionEnded(); }, "The connection to the BBS ended",
       "the connection to the BBS ended."},
      {"Hang Up",
       [&] {
         download_.HangingUp();
         download_.ConnectionEnded();
       },
       "You hung up", "you hung up."},
      {"the sender gave up", [&] { rig_.Send("STATUS " + std::to_string(tsCancelRequested) + "\nFAIL\n"); },
       "The BBS's sender gave up", "the BBS's sender gave up.", false},
  };
  download_.Cancel();  // idle: nothing
  download_.ArmDownloadTrigger();
  size_t round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t seen = rig_.Received().size();
    ASSERT_TRUE(Announce());
    rig_.Send("OFFER part.qwk 100\nDATA abc\n");
    ASSERT_TRUE(PeerSaw("GO\n", seen));
    c.End();
    ASSERT_TRUE(Finished(++round));
    if (c.CancelSent) {
      EXPECT_TRUE(PeerSaw("CANCEL\n", seen));
    }
    EXPECT_TRUE(host_.Boxes.empty());
    EXPECT_EQ(host_.Done.back(), std::string("failed: Download failed: ") + c.Summary);
    EXPECT_EQ(host_.Reasons.back(), c.Reason);
    const std::string name = round == 1 ? "part.qwk.part" : "part-" + std::to_string(round - 1) + ".qwk.part";
    EXPECT_NE(ReadFile(dir_ / "TRANSFER.HIS")
                  .find("Zmodem receive failed " + (dir_ / name).string() + " " + c.Reason + "\r\n\n"),
              std::string::npos)
        << ReadFile(dir_ / "TRANSFER.HIS");
    EXPECT_FALSE(download_.Transferring());
    EXPECT_NE(download_.RzTriggerHandle(), 0);
  }
  EXPECT_TRUE(fs::exists(dir_ / "part.qwk.part")) << "a partial file stays";
  EXPECT_TRUE(fs::exists(dir_ / "part-1.qwk.part"));
  protocol_.SetProtocolLog(nullptr);
}

TEST_F(AutoDownload, TheDestinationIsReadAtEachStartAndAnUnusableOneWritesNothing) {
  download_.ArmDownloadTrigger();
  struct TCase {
    const char* Name;
    fs::path Folder;
    std::string Box;
  };
  const fs::path file = dir_ / "plain-file";
  WriteFile(file, "");
  const TCase cases[] = {
      {"missing", dir_ / "missing", "Cannot download into " + (dir_ / "missing").string() + ": No such file or directory"},
      {"a file", file, "Cannot download into " + file.string() + ": No such file or directory"},
  };
  size_t transfers = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    host_.Boxes.clear();
    host_.Folder = c.Folder.string();
    const size_t seen = rig_.Received().size();
    rig_.Send("rz\r");
    // The sender is told at once; an offer that comes all the same is refused.
    ASSERT_TRUE(PeerSaw("CANCEL\n", seen));
    ASSERT_TRUE(Finished(++transfers));
    EXPECT_EQ(host_.Boxes, std::vector<std::string>{c.Box});
    EXPECT_EQ(host_.Done.back(), "failed: " + c.Box);
    EXPECT_NE(download_.RzTriggerHandle(), 0);
    EXPECT_EQ(host_.ActiveSwitches.back(), true);
  }
  EXPECT_TRUE(host_.Files.empty());

  // A folder that refuses new files.
  fs::create_directory(dir_ / "locked");
  {
    test::TReadOnlyFolder locked(dir_ / "locked", {dir_.path()});
    if (locked.Refuses()) {
      host_.Boxes.clear();
      host_.Folder = (dir_ / "locked").string();
      rig_.Send("rz\r");
      ASSERT_TRUE(Finished(++transfers));
      ASSERT_EQ(host_.Boxes.size(), 1u);
      EXPECT_EQ(host_.Boxes[0], "Cannot download into " + (dir_ / "locked").string() + ": Permission denied");
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "locked"));

  // The setting as it stands at the start counts.
  fs::create_directory(dir_ / "second");
  host_.Folder = (dir_ / "second").string();
  ASSERT_TRUE(Announce());
  rig_.Send("OFFER p.qwk 2\nDATA ok\nEOF\nEND\n");
  ASSERT_TRUE(Finished(++transfers));
  EXPECT_EQ(ReadFile(dir_ / "second" / "p.qwk"), "ok");
}

// An empty setting, and the "/" an empty setting loads as, mean the user's own
// download folder (made when missing), never the root folder.
TEST_F(AutoDownload, AnEmptySettingIsTheUsersDownloadFolder) {
  struct TEnv {
    std::string Name, Saved;
    bool Had;
    TEnv(const char* name, const std::string& value) : Name(name), Had(std::getenv(name) != nullptr) {
      if (Had) Saved = std::getenv(name);
      setenv(name, value.c_str(), 1);
    }
    ~TEnv() { Had ? setenv(Name.c_str(), Saved.c_str(), 1) : unsetenv(Name.c_str()); }
  };
  TempDir home;
  TEnv h("HOME", home.path().string());
  TEnv x("XDG_CONFIG_HOME", (home / ".config").string());
  download_.ArmDownloadTrigger();
  size_t transfers = 0;
  for (const char* setting : {"", "/"}) {
    SCOPED_TRACE(setting);
    host_.Folder = setting;
    ASSERT_TRUE(Announce());
    rig_.Send("OFFER mine.qwk 4\nDATA mail\nEOF\nEND\n");
    ASSERT_TRUE(Finished(++transfers));
    EXPECT_EQ(host_.Done.back(), "ok: Received " + std::string(transfers == 1 ? "mine.qwk" : "mine-1.qwk") +
                                     " in " + (home / "Downloads").string());
  }
  EXPECT_EQ(ReadFile(home / "Downloads" / "mine-1.qwk"), "mail");
  EXPECT_FALSE(fs::exists("/mine.qwk"));
}

// A download is NAME.part until it is complete: the name chosen is one free
// both as NAME and as NAME.part (nothing of either is touched), the whole file
// then takes NAME, or the first free NAME-n should NAME be taken meanwhile; a
// download cut off is only NAME.part.
TEST_F(AutoDownload, ADownloadIsAPartFileUntilItIsComplete) {
  struct TCase {
    const char* Name;
    std::function<void(const fs::path&)> Before, During;
    const char* Part;   // what is written while the data come
    const char* Final;  // what the whole file is called; "" for a download cut off
    std::vector<std::string> After;
  };
  const auto foreign = [](const char* name) { return [name](const fs::path& d) { WriteFile(d / name, "mine"); }; };
  const auto none = [](const fs::path&) {};
  const TCase cases[] = {
      {"a free name", none, none, "NAME.QWK.part", "NAME.QWK", {"NAME.QWK"}},
      {"the name taken", foreign("NAME.QWK"), none, "NAME-1.QWK.part", "NAME-1.QWK", {"NAME-1.QWK", "NAME.QWK"}},
      {"the part name taken by another file", foreign("NAME.QWK.part"), none, "NAME-1.QWK.part", "NAME-1.QWK",
       {"NAME-1.QWK", "NAME.QWK.part"}},
      {"the part name a dangling link", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "NAME.QWK.part"); },
       none, "NAME-1.QWK.part", "NAME-1.QWK", {"NAME-1.QWK", "NAME.QWK.part"}},
      {"the name taken during the download", none, foreign("NAME.QWK"), "NAME.QWK.part", "NAME-1.QWK",
       {"NAME-1.QWK", "NAME.QWK"}},
      {"cut off", none, none, "NAME.QWK.part", "", {"NAME.QWK.part"}},
  };
  download_.ArmDownloadTrigger();
  size_t transfers = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = dir_ / std::to_string(transfers);
    fs::create_directory(folder);
    host_.Folder = folder.string();
    c.Before(folder);
    const size_t seen = rig_.Received().size();
    ASSERT_TRUE(Announce());
    rig_.Send("OFFER NAME.QWK 4\nDATA mail\n");
    ASSERT_TRUE(PeerSaw("GO\n", seen));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / c.Part))) << "written as " << c.Part;
    const bool complete = *c.Final != '\0';
    if (complete) {
      EXPECT_FALSE(fs::exists(folder / c.Final)) << "nothing finished before the end";
    }
    c.During(folder);
    rig_.Send(complete ? "EOF\nEND\n" : "FAIL\n");
    ASSERT_TRUE(Finished(++transfers));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.After);
    for (const std::string& name : names) {
      if (name == c.Final || name == c.Part) continue;
      if (fs::is_symlink(folder / name)) EXPECT_EQ(fs::read_symlink(folder / name), folder / "nowhere");
      else EXPECT_EQ(ReadFile(folder / name), "mine") << name << " untouched";
    }
    if (complete) {
      EXPECT_EQ(ReadFile(folder / c.Final), "mail");
      EXPECT_EQ(host_.Files.back(), "received " + std::string(c.Final) + " 4");
      EXPECT_EQ(host_.Done.back(), "ok: Received " + std::string(c.Final) + " in " + folder.string());
    } else {
      EXPECT_EQ(host_.Files.back(), "failed " + std::string(c.Part));
    }
  }
}

TEST(FreeDownloadName, TheFirstFreeNumberBeforeTheExtension) {
  TempDir dir;
  const std::string base = (dir / "TESTBBS.QWK").string();
  EXPECT_EQ(FreeDownloadName(base), base) << "nothing there";
  WriteFile(dir / "TESTBBS.QWK", "");
  EXPECT_EQ(FreeDownloadName(base), (dir / "TESTBBS-1.QWK").string());
  WriteFile(dir / "TESTBBS-1.QWK", "");
  fs::create_symlink(dir / "nowhere", dir / "TESTBBS-2.QWK");  // a dangling link is taken too
  fs::create_directory(dir / "TESTBBS-3.QWK");
  EXPECT_EQ(FreeDownloadName(base), (dir / "TESTBBS-4.QWK").string());
  // Another letter case is another name.
  EXPECT_EQ(FreeDownloadName((dir / "testbbs.qwk").string()), (dir / "testbbs.qwk").string());

  // Without an extension, and with dots before it.
  WriteFile(dir / "README", "");
  EXPECT_EQ(FreeDownloadName((dir / "README").string()), (dir / "README-1").string());
  WriteFile(dir / "a.b.zip", "");
  EXPECT_EQ(FreeDownloadName((dir / "a.b.zip").string()), (dir / "a.b-1.zip").string());

  // At the length limit the name gives way, never the number or the extension.
  const std::string folder = (dir / "").string();
  const std::string longName = std::string(255 - folder.size() - 4, 'N') + ".QWK";
  WriteFile(dir / longName, "");
  const std::string renamed = FreeDownloadName(folder + longName);
  EXPECT_EQ(renamed.size(), 255u);
  EXPECT_TRUE(renamed.ends_with("N-1.QWK")) << renamed;
}

// With a part suffix the name is free both ways, and the part name fits the
// length limit too.
TEST(FreeDownloadName, WithAPartSuffixBothNamesAreFreeAndFit) {
  TempDir dir;
  const std::string base = (dir / "TESTBBS.QWK").string();
  EXPECT_EQ(FreeDownloadName(base, ".part"), base);
  WriteFile(dir / "TESTBBS.QWK.part", "");
  EXPECT_EQ(FreeDownloadName(base), base) << "without a suffix the part name is no matter";
  EXPECT_EQ(FreeDownloadName(base, ".part"), (dir / "TESTBBS-1.QWK").string());
  WriteFile(dir / "TESTBBS-1.QWK", "");
  EXPECT_EQ(FreeDownloadName(base, ".part"), (dir / "TESTBBS-2.QWK").string());

  const std::string folder = (dir / "").string();
  const std::string longName = std::string(255 - folder.size() - 4, 'N') + ".QWK";
  const std::string shortened = FreeDownloadName(folder + longName, ".part");
  EXPECT_EQ(shortened.size(), 250u);
  EXPECT_TRUE(shortened.ends_with("NN.QWK")) << shortened;
  WriteFile(shortened + ".part", "");
  const std::string numbered = FreeDownloadName(folder + longName, ".part");
  EXPECT_EQ(numbered.size(), 250u);
  EXPECT_TRUE(numbered.ends_with("N-1.QWK")) << numbered;
}

}  // namespace
}  // namespace tovrik
