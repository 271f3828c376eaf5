/*
 * Routes bytes between the BBS connection, the local port and the message reader. Bytes from the
 * BBS go straight to the local port, while bytes coming back are sent to the BBS or the reader,
 * depending on a running transfer first and the input mode second. The mode is not stored whole:
 * it is worked out from one online flag and the reader's own keyboard state. Dialling sets the
 * flag, and the telnet events then arm the download and report the status.
 */
#include "app/OnlineControl.h"

#include "qwk/AnsiColors.h"
#include "qwk/MessageReader.h"
#include "telnet/TelnetClient.h"

namespace tovrik {

TOnlineControl::TOnlineControl(TOnlineHost& host, TTelnet& telnet, TMessageReader& reader)
    : host_(host), telnet_(telnet), reader_(reader) {
  telnet_.OnDataAvailable = [this](TTelnet&, std::string_view data) { TelnetDataAvailable(data); };
  telnet_.OnConnect = [this](TTelnet&) { Connected(); };
  telnet_.OnConnectError = [this](TTelnet&, const std::string& error) { ConnectFailed(error); };
  telnet_.OnDisconnect = [this](TTelnet&) { Disconnected(); };
  reader_.OnKeyboardTaken = [this] { online_ = false; };
}

TOnlineControl::~TOnlineControl() {
  // The handlers capture this object, while the telnet client and the reader are only referenced
  // and may outlive it, so a later event must find no handler.
  telnet_.OnDataAvailable = nullptr;
  telnet_.OnConnect = nullptr;
  telnet_.OnConnectError = nullptr;
  telnet_.OnDisconnect = nullptr;
  reader_.OnKeyboardTaken = nullptr;
}

TInputMode TOnlineControl::InputMode() const {
  // The flag outranks the reader: with Keyboard at rkPrompt, dialling gives imOnline, and once
  // OnKeyboardTaken clears the flag the same value gives imReader.
  if (online_) return imOnline;
  switch (reader_.Keyboard) {
    case rkPager: return imPager;
    case rkPrompt: return imReader;
    case rkNone: break;
  }
  return imIdle;
}

void TOnlineControl::SetInputMode(TInputMode mode) {
  online_ = mode == imOnline;
  if (online_) return;  // the reader's part stays for when it takes the keyboard again
  reader_.Keyboard = mode == imPager ? rkPager : mode == imReader ? rkPrompt : rkNone;
}

void TOnlineControl::Dial() {
  const bool busy = telnet_.Connected() || telnet_.Connecting();
  if (!busy) {
    const std::string typed = host_.BbsHost();
    if (typed.find_first_not_of(" \t") == std::string::npos) {
      host_.ShowMessage(kNoBbsHost);
      return;
    }
    // Parsed before anything is changed, so an address that raises leaves the host, port and input
    // mode as they were.
    const TTelnetAddress address = ParseTelnetAddress(typed);
    telnet_.Host = address.Host;
    telnet_.Port = address.Port;
  }
  if (Download) Download->BindProtocol();
  SetInputMode(imOnline);
  if (!busy) host_.SetConnectionStatus("Connecting to " + HostAndPortText(telnet_.Host, telnet_.Port) + "...");
  telnet_.ConnectToHost();  // refuses while connected or connecting
}

void TOnlineControl::Connected() {
  if (Download) {
    Download->BindProtocol();
    Download->ArmDownloadTrigger();
  }
  AskForBinary(telnet_);
  host_.SetConnectionStatus("Online: " + HostAndPortText(telnet_.Host, telnet_.Port));
}

void TOnlineControl::ConnectFailed(const std::string& error) {
  host_.SetConnectionStatus(kOffline);
  host_.ShowError(error);
}

void TOnlineControl::Disconnected() {
  host_.SetConnectionStatus(kOffline);
  // A transfer would read the line as protocol bytes: it comes once the
  // terminal has the port again.
  if (Download && Download->Transferring()) {
    // Set before the cancel, since TransferEnded does nothing without it and the line would be
    // lost if the transfer ended within that call.
    closedLinePending_ = true;
    Download->ConnectionEnded();
    return;
  }
  SendClosedLine();
}

void TOnlineControl::TransferEnded() {
  if (!closedLinePending_) return;
  closedLinePending_ = false;
  SendClosedLine();
}

// Through the local server, behind whatever the BBS sent last.
void TOnlineControl::SendClosedLine() { host_.SendToLocalPort("\r\n" + ColorNormal + kConnectionClosed + "\r\n"); }

void TOnlineControl::HangUp() {
  // Read before disconnecting, which ends the attempt and with it the answer.
  const bool attempt = telnet_.Connecting();
  telnet_.DisconnectFromHost(true);
  if (attempt) host_.SetConnectionStatus(kOffline);
}

void TOnlineControl::CloseOnline() { HangUp(); }

void TOnlineControl::LocalServerReadLine(std::string_view chunk) {
  // Tested ahead of the mode, or protocol replies could be taken for reader keys.
  if (Download && Download->Transferring()) {
    if (telnet_.Connected()) telnet_.SendData(chunk);
    return;
  }
  switch (InputMode()) {
    case imOnline: telnet_.SendData(chunk); return;
    case imPager:
    case imReader:
      if (host_.ReaderTakesKeys()) reader_.LocalServerInput(chunk);
      return;
    case imIdle: return;
  }
}

void TOnlineControl::TelnetDataAvailable(std::string_view chunk) { host_.SendToLocalPort(chunk); }

}  // namespace tovrik
