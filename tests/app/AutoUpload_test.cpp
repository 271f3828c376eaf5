// Uploads through the auto-download control with the real ZModem sender on a
// descriptor port, lrzsz's rz at the far end playing the BBS's receiver: its
// ZRINIT opens the chooser, the chosen file goes out, Cancel stops rz at once,
// and only a file the receiver took whole counts as sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AutoDownload.h"
#include "app/PortTerminal.h"
#include "platform/FdPort.h"
#include "support/PortRig.h"
#include "support/ScriptedProtocol.h"
#include "support/TestSupport.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ZmodemPeers.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using namespace test;

class TUploadHost final : public TDownloadHost {
 public:
  explicit TUploadHost(TPortTerminal& terminal) : terminal_(terminal) {}

  bool Uploads = true;
  std::optional<fs::path> Choice;          // what the chooser answers
  std::function<void()> WhileChoosing;     // runs while the chooser is open
  int Choosers = 0;
  std::vector<std::string> Boxes;
  std::vector<std::string> Done;           // "ok: summary" or "failed: summary"
  std::vector<fs::path> Uploaded;          // FileUploaded calls

  void SetTerminalActive(bool active) override { terminal_.SetActive(active); }
  std::string DownloadPath() override { return {}; }
  void ShowProtocolError(const std::string& text) override { Boxes.push_back(text); }
  void ShowError(const std::string& text) override { Boxes.push_back("error: " + text); }
  void TransferDone(const std::string& summary, bool ok) override { Done.push_back((ok ? "ok: " : "failed: ") + summary); }
  bool OffersUploads() override { return Uploads; }
  std::optional<fs::path> ChooseUpload() override {
    ++Choosers;
    if (WhileChoosing) WhileChoosing();
    return Choice;
  }
  std::string FileUploaded(const fs::path& file) override {
    Uploaded.push_back(file);
    return "; put aside";
  }

 private:
  TPortTerminal& terminal_;
};

// The line, the port with its user-interface thread, the control, and rz at the
// far end.
struct TUploadRig {
  TUploadRig() {
    ui.Attach(port);
    port.SetOpen(true);
    protocol.SetNotifySink(std::make_shared<TTestSink>(ui));
    fs::create_directory(dir / "bbs");
    WriteFile(dir / "REPLY.REP", std::string(5000, 'r') + "\x18\x11\x13\xff the end");
  }
  ~TUploadRig() { port.SetOpen(false); }

  // The BBS's receiver on the far end of the line.
  void StartReceiver() {
    rz.emplace(std::vector<std::string>{"rz"}, line.B, line.B, (dir / "bbs").string(), (dir / "rz.err").string());
    line.CloseB();
  }
  bool WaitFor(const std::function<bool()>& cond) { return ui.WaitFor(cond, 60000); }
  // The receiver's exit code once it has ended.
  int ReceiverExit() {
    int code = -1;
    WaitFor([&] { return (code = rz->Wait(0)) != -1 || !rz->Running(); });
    return code;
  }
  bool Finished() { return WaitFor([&] { return !host.Done.empty() && !control.Transferring(); }); }
  bool Arrived() { return fs::exists(dir / "bbs" / "REPLY.REP") && ReadFile(dir / "bbs" / "REPLY.REP") == ReadFile(dir / "REPLY.REP"); }

  TempDir dir;
  TSocketPair line;
  TQueueUiThread ui;
  TFdPort port{line.A, line.A};
  std::string screen;
  TPortTerminal terminal{port, [this](std::string_view b) { screen += b; }};
  TUploadHost host{terminal};
  TProtocol protocol;
  TAutoDownload control{host, port, protocol};
  std::optional<TChild> rz;
};

class AutoUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVRIK_NEED_PEER("lrzsz", "rz");
  }
};

TEST_F(AutoUpload, TheReceiverAnnouncingItselfSendsTheChosenFile) {
  TUploadRig rig;
  rig.control.ArmDownloadTrigger();
  ASSERT_NE(rig.control.UploadTriggerHandle(), 0);
  rig.host.Choice = rig.dir / "REPLY.REP";
  rig.StartReceiver();
  ASSERT_TRUE(rig.Finished());
  EXPECT_EQ(rig.host.Choosers, 1);
  EXPECT_EQ(rig.ReceiverExit(), 0);
  EXPECT_TRUE(rig.Arrived());
  EXPECT_EQ(rig.host.Done, std::vector<std::string>{"ok: Sent REPLY.REP; put aside"});
  EXPECT_EQ(rig.host.Uploaded, std::vector<fs::path>{rig.dir / "REPLY.REP"});
  EXPECT_TRUE(rig.host.Boxes.empty());
  // The terminal has the port again, both triggers armed, and saw nothing of it.
  EXPECT_TRUE(rig.terminal.Active());
  EXPECT_NE(rig.control.RzTriggerHandle(), 0);
  EXPECT_NE(rig.control.UploadTriggerHandle(), 0);
  EXPECT_EQ(rig.screen.find("**\x18" "B01"), std::string::npos);
}

TEST_F(AutoUpload, CancelInTheChooserStopsTheReceiverAtOnce) {
  TUploadRig rig;
  rig.control.ArmDownloadTrigger();
  rig.StartReceiver();
  ASSERT_TRUE(rig.Finished());
  EXPECT_EQ(rig.host.Done, std::vector<std::string>{"failed: Upload cancelled."});
  // rz repeats its ZRINIT every ten seconds until it gives up: it ends because of
  // the cancel sequence, which it says.
  EXPECT_EQ(rig.ReceiverExit(), 128);
  EXPECT_NE(ReadFile(rig.dir / "rz.err").find("ZCAN"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(rig.dir / "bbs"));
  EXPECT_TRUE(rig.host.Uploaded.empty());
  EXPECT_TRUE(rig.terminal.Active());
  EXPECT_NE(rig.control.UploadTriggerHandle(), 0);
}

// Only a file the receiver took whole is sent: refused, unreadable, or with the
// line gone while choosing, it is not, and the host is not told that it was.
TEST_F(AutoUpload, WhatIsNotTakenWholeIsNotSent) {
  struct TCase {
    const char* Name;
    std::function<void(TUploadRig&)> Prepare;
    std::string Done;
    std::vector<std::string> Boxes;
  };
  const TCase cases[] = {
      {"the receiver has the file already",
       [](TUploadRig& r) { WriteFile(r.dir / "bbs" / "REPLY.REP", "yesterday's"); },
       "failed: Not sent: the BBS refused REPLY.REP.",
       {}},
      {"the file is not there",
       [](TUploadRig& r) { r.host.Choice = r.dir / "GONE.REP"; },
       "failed: Upload of GONE.REP failed: No such file or directory.",
       {"Fatal Protocol Error: "}},
      {"the connection ends while choosing",
       [](TUploadRig& r) { r.host.WhileChoosing = [&r] { r.control.ConnectionEnded(); }; },
       "failed: Upload cancelled: the connection to the BBS ended.",
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TUploadRig rig;
    rig.host.Choice = rig.dir / "REPLY.REP";
    c.Prepare(rig);
    rig.control.ArmDownloadTrigger();
    rig.StartReceiver();
    ASSERT_TRUE(rig.Finished());
    EXPECT_EQ(rig.host.Done, std::vector<std::string>{c.Done});
    EXPECT_EQ(rig.host.Boxes, c.Boxes);
    EXPECT_TRUE(rig.host.Uploaded.empty());
  }
}

// Without Dial no trigger: the menu entry starts the send, and a receiver that
// waits takes it.
TEST_F(AutoUpload, UploadByHand) {
  TUploadRig rig;
  rig.host.Choice = rig.dir / "REPLY.REP";
  rig.StartReceiver();
  rig.control.Upload();
  ASSERT_TRUE(rig.Finished());
  EXPECT_EQ(rig.host.Done, std::vector<std::string>{"ok: Sent REPLY.REP; put aside"});
  EXPECT_TRUE(rig.Arrived());
  EXPECT_EQ(rig.ReceiverExit(), 0);
}

// A program that offers no uploads (the command line's telnet) registers no
// upload trigger: the receiver's announcement is only shown.
TEST_F(AutoUpload, NoUploadsNoUploadTrigger) {
  TUploadRig rig;
  rig.host.Uploads = false;
  rig.control.ArmDownloadTrigger();
  EXPECT_NE(rig.control.RzTriggerHandle(), 0);
  EXPECT_EQ(rig.control.UploadTriggerHandle(), 0);
  rig.StartReceiver();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.screen.find("**\x18" "B01") != std::string::npos; }));
  EXPECT_EQ(rig.host.Choosers, 0);
  EXPECT_FALSE(rig.control.Transferring());
}

}  // namespace
}  // namespace tovrik
