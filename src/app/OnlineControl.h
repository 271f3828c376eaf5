// The online control: where the bytes that reach the local server go (as the
// window's modes say, MainModes.h), Dial and Hang Up, and the road from the BBS
// to the local port. It works on the telnet client, the message reader, the
// modes and a small host interface the main window implements; it knows no
// toolkit. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Event.h"

namespace tovrik {

class TMainModes;
class TMessageReader;
class TTelnet;

// What bytes arriving at the local server mean.
enum TInputMode : uint16_t {
  imIdle = 0,    // nothing takes them
  imPager = 1,   // the "--More--" pager waits for a key
  imReader = 2,  // the message reader's one-key commands
  imOnline = 3,  // they go to the BBS
};

// What the control needs of the main window.
class TOnlineHost {
 public:
  virtual ~TOnlineHost() = default;
  // The BBS address to dial: the settings' "BbsHost", or the directory's BBS.
  virtual std::string BbsHost() = 0;
  // The port of an address that names none: telnet's, or SSH's for an SSH BBS.
  virtual uint16_t BbsDefaultPort() { return 23; }
  // Bytes into the local server towards the local port, as if from the BBS: the
  // terminal shows them, the data trigger watches them, a transfer reads them.
  virtual void SendToLocalPort(std::string_view bytes) = 0;
  // The application's standard error box.
  virtual void ShowError(const std::string& text) = 0;
  // A plain message.
  virtual void ShowMessage(const std::string& text) = 0;
  // The status bar's word on the connection.
  virtual void SetConnectionStatus(const std::string& text) = 0;
  // Escape at the reader's prompt while offline: the keyboard goes to the
  // conference grid.
  virtual void FocusConferenceGrid() {}
};

// Where the automatic ZModem download joins Dial: the protocol is bound to the
// local port before connecting and again once connected (Dial's first and fourth
// steps), and the "rz" CR trigger is registered once connected unless it is
// already (the fifth). Without one, those steps are skipped.
class TDownloadControl {
 public:
  virtual ~TDownloadControl() = default;
  virtual void BindProtocol() = 0;
  virtual void ArmDownloadTrigger() = 0;
  // The connection to the BBS has ended while a transfer had the local port.
  virtual void ConnectionEnded() {}
  // The user is hanging up (before the connection's end).
  virtual void HangingUp() {}
};

class TOnlineControl {
 public:
  // Listens to the telnet client's events (beside any other listener) and tells
  // the modes Dial and the connection's events.
  TOnlineControl(TOnlineHost& host, TTelnet& telnet, TMessageReader& reader, TMainModes& modes);
  ~TOnlineControl();
  TOnlineControl(const TOnlineControl&) = delete;
  TOnlineControl& operator=(const TOnlineControl&) = delete;

  // The auto-download, once there is one.
  TDownloadControl* Download = nullptr;

  // imOnline from Dial until the reader takes the keyboard (its prompt is drawn
  // or its pager waits); otherwise what the reader's keyboard says. The modes'.
  TInputMode InputMode() const;

  // Dial: the keyboard goes to the BBS and the telnet client connects to
  // BbsHost in the background; once connected the client asks the BBS for binary
  // transmission. An empty BbsHost gets a message naming the "Connection" page and
  // connects nowhere; an address that does not parse raises its error. While
  // connected (or connecting) the keyboard goes back to the BBS and the telnet
  // client's refusal is raised.
  void Dial();
  // Ends the connection (notifying the BBS) or the attempt; harmless otherwise.
  void HangUp();
  // "Back to BBS": while connected (or connecting) the keyboard goes back to the
  // BBS, with no message; true when it did. Escape at the reader's prompt does
  // the same, and offline gives the keyboard to the conference grid.
  bool BackToBbs();
  // The window is closing: the same as HangUp.
  void CloseOnline();

  // A chunk that reached the local server from the local port (keys, pasted text,
  // protocol replies): online it goes to the BBS with every 255 doubled, raising
  // when the connection is not open; otherwise to the pager or the reader's keys.
  // While a transfer runs it is the protocol's and goes to the BBS in any mode
  // (dropped once the connection is gone: the transfer is being cancelled).
  void LocalServerReadLine(std::string_view chunk);
  // Data bytes from the BBS: into the local server, towards the terminal.
  void TelnetDataAvailable(std::string_view chunk);
  // A download has given the local port back to the terminal: a "Connection
  // closed." line held back while the transfer had the port is shown now. When
  // the BBS is gone, the protocol's last bytes may still be on their way through
  // the loopback: they are dropped, not taken for keys, until a key is typed.
  void TransferEnded();
  // A key was typed in the terminal: the chunks that follow are the user's.
  void KeyTyped() { protocolTail_ = false; }

  // Texts.
  static constexpr const char* kNoBbsHost =
      "No BBS address is set. Enter it on the \"Connection\" page of the configuration.";
  static constexpr const char* kConnectionClosed = "Connection closed.";
  static constexpr const char* kOffline = "Offline";

 private:
  void Connected();
  void ConnectFailed(const std::string& error);
  void Disconnected();
  void SendClosedLine();

  TOnlineHost& host_;
  TTelnet& telnet_;
  TMessageReader& reader_;
  TMainModes& modes_;
  TSubscriptions subscriptions_;
  bool closedLinePending_ = false;
  bool protocolTail_ = false;  // a transfer ended without a connection; no key typed since
};

}  // namespace tovrik
