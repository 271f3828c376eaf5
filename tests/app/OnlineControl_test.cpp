// The online control on a recording connection, a real message reader and a
// recording window: Dial's steps and failures, where each chunk from the local
// port goes in each input mode, the reader taking the keyboard, the BBS's bytes
// on their way to the local port, and the end of a connection.
#include <gtest/gtest.h>

#include "app/MainModes.h"
#include "app/OnlineControl.h"
#include "qwk/AnsiColors.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketBuilder.h"
#include "qwk/ReaderFakes.h"
#include "telnet/RecordingConnection.h"
#include "telnet/TelnetClient.h"

namespace tovrik {
namespace {

using namespace std::string_literals;

class TRecordingWindow final : public TOnlineHost, public TDownloadControl {
 public:
  std::string Address;
  std::string ToLocalPort;
  std::vector<std::string> Log;  // errors, messages, status texts and the download steps, in order

  std::string BbsHost() override { return Address; }
  void SendToLocalPort(std::string_view bytes) override { ToLocalPort += bytes; }
  void ShowError(const std::string& text) override { Log.push_back("error: " + text); }
  void ShowMessage(const std::string& text) override { Log.push_back("message: " + text); }
  void SetConnectionStatus(const std::string& text) override { Log.push_back("status: " + text); }
  void BindProtocol() override { Log.push_back("bind protocol"); }
  void ArmDownloadTrigger() override { Log.push_back("arm trigger"); }
  // Told when the connection ends while a download has the local port.
  void ConnectionEnded() override { Log.push_back("download told"); }
};

struct TOnline {
  test::TRecordingConnection Tcp;
  TTelnet Telnet{Tcp};
  test::TFakeHost ReaderHost;
  test::TRecordingTerminal Screen;
  TMessageReader Reader{ReaderHost, Screen};
  TRecordingWindow Window;
  TMainModes Modes;
  TSubscriptions Feed = FeedModes(Modes, Reader, nullptr, nullptr);
  TOnlineControl Control{Window, Telnet, Reader, Modes};

  TOnline() {
    ReaderHost.Reader = &Reader;
    Control.Download = &Window;
    Window.Address = "bbs.example:2323";
  }
  // The keyboard given as the reader and Dial would give it.
  void SetInputMode(TInputMode mode) {
    const TModeEvent events[] = {TModeEvent::ReaderLetGo, TModeEvent::PagerWaiting, TModeEvent::PromptDrawn,
                                 TModeEvent::Dialled};
    Modes.On(events[mode]);
  }
  // Dialled and connected, with the logs cleared.
  void Online() {
    Control.Dial();
    Tcp.Written.clear();
    Window.Log.clear();
  }
};

const std::string kClosedLine = "\r\n" + ColorNormal + "Connection closed.\r\n";

TEST(OnlineControl, DialConnectsInTheBackgroundThenAsksForBinary) {
  TOnline o;
  o.Tcp.ConnectAnswers = false;
  o.Control.Dial();
  EXPECT_EQ(o.Control.InputMode(), imOnline);
  EXPECT_EQ(o.Tcp.Host, "bbs.example");
  EXPECT_EQ(o.Tcp.Port, 2323);
  EXPECT_EQ(o.Window.Log, (std::vector<std::string>{"bind protocol", "status: Connecting to bbs.example:2323..."}));
  EXPECT_EQ(o.Tcp.Written, "");
  o.Window.Log.clear();
  o.Tcp.Answer();
  EXPECT_EQ(o.Window.Log,
            (std::vector<std::string>{"bind protocol", "arm trigger", "status: Online: bbs.example:2323"}));
  EXPECT_EQ(o.Tcp.Written, "\xff\xfd\x00"s);
  EXPECT_EQ(o.Window.ToLocalPort, "");
}

TEST(OnlineControl, DialFailures) {
  // No address: a message naming the page, nothing else.
  for (const char* blank : {"", "  "}) {
    TOnline o;
    o.Window.Address = blank;
    o.Control.Dial();
    EXPECT_EQ(o.Window.Log, std::vector<std::string>{"message: " + std::string(TOnlineControl::kNoBbsHost)});
    EXPECT_FALSE(o.Telnet.Connecting());
    EXPECT_EQ(o.Control.InputMode(), imIdle);
  }
  // An address that does not parse: its error, nothing else.
  {
    TOnline o;
    o.Window.Address = "bbs.example:99999";
    EXPECT_THROW(o.Control.Dial(), ETelnetClientConnectError);
    EXPECT_TRUE(o.Window.Log.empty());
    EXPECT_FALSE(o.Telnet.Connecting());
    EXPECT_EQ(o.Control.InputMode(), imIdle);
  }
  // The connection fails: the error box; the keyboard stays with the BBS, and
  // neither the trigger nor the binary request follows.
  {
    TOnline o;
    o.Tcp.ConnectAnswers = false;
    o.Control.Dial();
    o.Window.Log.clear();
    o.Tcp.Refuse("Could not connect to bbs.example:2323: the connection was refused.");
    EXPECT_EQ(o.Window.Log,
              (std::vector<std::string>{"status: Offline",
                                        "error: Could not connect to bbs.example:2323: the connection was refused."}));
    EXPECT_EQ(o.Control.InputMode(), imOnline);
    EXPECT_EQ(o.Tcp.Written, "");
  }
  // Dial while connected: the keyboard goes back to the BBS and the telnet client
  // refuses a second connection, to the host it is connected to.
  {
    TOnline o;
    o.Online();
    o.Reader.DrawReaderPrompt();
    EXPECT_EQ(o.Control.InputMode(), imReader);
    o.Window.Log.clear();
    o.Window.Address = "elsewhere.example";
    try {
      o.Control.Dial();
      FAIL() << "second connection allowed";
    } catch (const ETelnetClientConnectError& e) {
      EXPECT_STREQ(e.what(), "Already connected to bbs.example:2323.");
    }
    EXPECT_EQ(o.Control.InputMode(), imOnline);
    EXPECT_EQ(o.Window.Log, std::vector<std::string>{"bind protocol"});
    EXPECT_TRUE(o.Telnet.Connected());
  }
}

TEST(OnlineControl, ChunksFromTheLocalPortGoWhereTheInputModeSays) {
  TOnline o;
  // Online: to the BBS unchanged but for 255 doubled, whatever the length.
  o.Online();
  const std::string chunks[] = {"\r", "\r\0"s, "\x1b[A", "Selvo", "\xff", "a\xff\xff" "b"};
  for (const std::string& chunk : chunks) o.Control.LocalServerReadLine(chunk);
  EXPECT_EQ(o.Tcp.Written, "\r\r\0\x1b[ASelvo\xff\xff" "a\xff\xff\xff\xff" "b"s);
  EXPECT_TRUE(o.Reader.DigitBuffer.empty());

  // At the prompt: the reader's keys, one byte a chunk (CR NUL counting as CR).
  o.Tcp.Written.clear();
  o.SetInputMode(imReader);
  o.Control.LocalServerReadLine("1");
  o.Control.LocalServerReadLine("23");
  o.Control.LocalServerReadLine("4");
  EXPECT_EQ(o.Reader.DigitBuffer, "14");
  // Not while a packet is being unpacked.
  o.Modes.On(TModeEvent::OpenStarted);
  o.Control.LocalServerReadLine("5");
  EXPECT_EQ(o.Reader.DigitBuffer, "14");
  o.Modes.On(TModeEvent::OpenEnded);

  // At the pager: Space, CR or Q; then the keyboard is idle and keys go nowhere.
  o.SetInputMode(imPager);
  o.Control.LocalServerReadLine("x");
  EXPECT_FALSE(o.Reader.PagerContinue);
  o.Control.LocalServerReadLine("\r\0"s);
  EXPECT_TRUE(o.Reader.PagerContinue);
  EXPECT_EQ(o.Control.InputMode(), imIdle);
  o.Control.LocalServerReadLine("9");
  EXPECT_EQ(o.Reader.DigitBuffer, "14");
  EXPECT_EQ(o.Tcp.Written, "");

  // Online again without a connection: the write fails, so that the loss shows.
  o.Telnet.DisconnectFromHost(true);
  o.SetInputMode(imOnline);
  EXPECT_THROW(o.Control.LocalServerReadLine("k"), ETelnetError);
}

TEST(OnlineControl, TheReaderTakesTheKeyboardFromTheBbs) {
  TOnline o;
  test::TestPacket p;
  test::TestMessage longOne;
  longOne.Subject = "Long";
  for (int i = 1; i <= 40; ++i) longOne.Lines.push_back("Line " + std::to_string(i));
  p.Conferences = {{"1", "General", {longOne}}};
  p.Write(o.ReaderHost.Work / "TESTBBS");
  std::string error;
  ASSERT_TRUE(ReadControlFile(o.ReaderHost.Work.path(), "TESTBBS", o.Reader.ControlInfo, error)) << error;
  o.Reader.PacketLoaded = true;
  o.ReaderHost.SetGridCell(0, 1, "1");
  o.ReaderHost.SetGridCell(1, 1, "General");
  o.ReaderHost.SetGridRowCount(2);
  o.ReaderHost.Selected = 1;

  o.Online();
  // The pager waits for its key: the keyboard is the pager's, until Space.
  std::vector<TInputMode> atWait;
  o.ReaderHost.DuringWait = [&] { atWait.push_back(o.Control.InputMode()); };
  o.ReaderHost.Keys = {" "};
  ASSERT_TRUE(o.Reader.OpenConference());
  EXPECT_EQ(atWait, std::vector<TInputMode>{imPager});
  EXPECT_EQ(o.Control.InputMode(), imReader);  // the prompt came after the message
  o.Control.LocalServerReadLine("7");
  EXPECT_EQ(o.Reader.DigitBuffer, "7");
  EXPECT_EQ(o.Tcp.Written, "");

  // Dial gives the keyboard back to the BBS; the prompt's state stays for later.
  EXPECT_THROW(o.Control.Dial(), ETelnetClientConnectError);
  EXPECT_EQ(o.Control.InputMode(), imOnline);
  o.Reader.DropPrompt();  // a new packet drops the prompt: online stays online
  EXPECT_EQ(o.Control.InputMode(), imOnline);
}

TEST(OnlineControl, BbsBytesAndTheEndOfTheConnection) {
  TOnline o;
  o.Online();
  o.Tcp.Receive("\x1b[1;31mWelcome\xff\xff\r\n\xff\xfd\x18");
  EXPECT_EQ(o.Window.ToLocalPort, "\x1b[1;31mWelcome\xff\r\n");
  EXPECT_EQ(o.Tcp.Written, "\xff\xfb\x18");

  // The BBS hangs up: the line comes behind its last bytes.
  o.Window.ToLocalPort.clear();
  o.Tcp.Receive("Bye");
  o.Tcp.PeerCloses();
  EXPECT_EQ(o.Window.ToLocalPort, "Bye" + kClosedLine);
  // The download hears of it too: a sender's tail it swallows ends with the line.
  EXPECT_EQ(o.Window.Log, (std::vector<std::string>{"status: Offline", "download told"}));
  EXPECT_EQ(o.Control.InputMode(), imOnline) << "a connection's end leaves the keyboard where it was";

  // Hang Up: the peer is notified, the same line; again it is harmless.
  o.Window.ToLocalPort.clear();
  o.Online();
  o.Control.HangUp();
  o.Control.HangUp();
  EXPECT_EQ(o.Tcp.Closes, std::vector<std::string>{"notify"});
  EXPECT_EQ(o.Window.ToLocalPort, kClosedLine);

  // Hang Up while connecting ends the attempt.
  o.Window.ToLocalPort.clear();
  o.Window.Log.clear();
  o.Tcp.ConnectAnswers = false;
  o.Control.Dial();
  o.Control.HangUp();
  EXPECT_FALSE(o.Telnet.Connecting());
  EXPECT_EQ(o.Window.Log.back(), "status: Offline");
  EXPECT_EQ(o.Window.ToLocalPort, "");
  // Closing the window likewise.
  o.Tcp.ConnectAnswers = true;
  o.Control.Dial();
  o.Control.CloseOnline();
  EXPECT_FALSE(o.Telnet.Connected());
  EXPECT_EQ(o.Tcp.Closes.back(), "notify");
}

// Another listener on the telnet client's events hears them beside the online
// control, and its going leaves the control's in place.
TEST(OnlineControl, AnotherListenerHearsTheTelnetEventsToo) {
  TOnline o;
  std::vector<std::string> heard;
  auto listening = std::make_unique<TSubscriptions>();
  *listening += o.Telnet.OnConnect.Subscribe([&](TTelnet&) { heard.push_back("connect"); });
  *listening += o.Telnet.OnDataAvailable.Subscribe(
      [&](TTelnet&, std::string_view data) { heard.push_back("data " + std::string(data)); });
  *listening += o.Telnet.OnDisconnect.Subscribe([&](TTelnet&) { heard.push_back("disconnect"); });
  o.Online();
  o.Tcp.Receive("Hello");
  EXPECT_EQ(o.Window.ToLocalPort, "Hello");
  o.Tcp.PeerCloses();
  EXPECT_EQ(heard, (std::vector<std::string>{"connect", "data Hello", "disconnect"}));
  EXPECT_EQ(o.Window.ToLocalPort, "Hello" + kClosedLine);

  heard.clear();
  listening.reset();
  o.Window.ToLocalPort.clear();
  o.Online();
  o.Tcp.Receive("Again");
  EXPECT_EQ(o.Window.ToLocalPort, "Again");
  EXPECT_TRUE(heard.empty());
}

// While a download has the local port, what reaches the local server is the
// protocol's: to the BBS whatever the input mode, dropped once the BBS is gone.
TEST(OnlineControl, ADownloadsRepliesGoToTheBbsInEveryMode) {
  TOnline o;
  o.Online();
  o.Modes.On(TModeEvent::DownloadStarted);
  const std::string zrinit = "**\x18" "B0100000023be50\r\x8a";
  std::string sent;
  for (TInputMode mode : {imOnline, imReader, imPager, imIdle}) {
    o.SetInputMode(mode);
    o.Control.LocalServerReadLine(zrinit);
    sent += zrinit;
  }
  EXPECT_EQ(o.Tcp.Written, sent);
  EXPECT_TRUE(o.Reader.DigitBuffer.empty());
  EXPECT_FALSE(o.Reader.PagerContinue);

  // The BBS hangs up: the download is told, and the line waits for the terminal.
  o.Window.ToLocalPort.clear();
  o.Tcp.PeerCloses();
  EXPECT_EQ(o.Window.Log, (std::vector<std::string>{"status: Offline", "download told"}));
  EXPECT_EQ(o.Window.ToLocalPort, "");
  o.Control.LocalServerReadLine(std::string(8, '\x18'));  // the cancel: nowhere to go, no error
  o.Modes.On(TModeEvent::TransferEnded);
  o.Control.TransferEnded();
  EXPECT_EQ(o.Window.ToLocalPort, kClosedLine);
  o.Control.TransferEnded();
  EXPECT_EQ(o.Window.ToLocalPort, kClosedLine) << "once";
  o.SetInputMode(imOnline);
  // The protocol's last bytes, still on their way through the loopback, are
  // not keys; once a key is typed, keys again say so.
  o.Control.LocalServerReadLine(std::string(8, '\x08'));
  o.Control.KeyTyped();
  EXPECT_THROW(o.Control.LocalServerReadLine("k"), ETelnetError) << "keys again say so";
}

}  // namespace
}  // namespace tovrik
