/*
 * Carries bytes between the local terminal and the BBS, and turns the telnet client's events into
 * mode transitions, status text and terminal lines. BBS data goes straight to the host's local
 * port; bytes coming back are routed by what the modes say at that moment, so no routing state is
 * kept here. Two flags cover a connection lost around a transfer: one holds back the closing line,
 * the other drops leftover protocol bytes.
 */
#include "app/OnlineControl.h"

#include "app/MainModes.h"

#include "qwk/AnsiColors.h"
#include "qwk/MessageReader.h"
#include "telnet/TelnetClient.h"

namespace tovrik {

TOnlineControl::TOnlineControl(TOnlineHost& host, TTelnet& telnet, TMessageReader& reader, TMainModes& modes)
    : host_(host), telnet_(telnet), reader_(reader), modes_(modes) {
  subscriptions_ +=
      telnet_.OnDataAvailable.Subscribe([this](TTelnet&, std::string_view data) { TelnetDataAvailable(data); });
  subscriptions_ += telnet_.OnConnect.Subscribe([this](TTelnet&) { Connected(); });
  subscriptions_ +=
      telnet_.OnConnectError.Subscribe([this](TTelnet&, const std::string& error) { ConnectFailed(error); });
  subscriptions_ += telnet_.OnDisconnect.Subscribe([this](TTelnet&) { Disconnected(); });
}

TOnlineControl::~TOnlineControl() = default;

TInputMode TOnlineControl::InputMode() const { return modes_.InputMode(); }

void TOnlineControl::Dial() {
  const bool busy = telnet_.Connected() || telnet_.Connecting();
  if (!busy) {
    const std::string typed = host_.BbsHost();
    // A blank address such as two spaces returns before the Dialled event, so the keyboard stays
    // where it was.
    if (typed.find_first_not_of(" \t") == std::string::npos) {
      host_.ShowMessage(kNoBbsHost);
      return;
    }
    const TTelnetAddress address = ParseTelnetAddress(typed, host_.BbsDefaultPort());
    telnet_.Host = address.Host;
    telnet_.Port = address.Port;
  }
  if (Download) Download->BindProtocol();
  // Must precede ConnectToHost: Dialled moves a link that is down to connecting, so sent after a
  // failure it would leave the modes connecting with no attempt running. The events sent from this
  // class return no effects, so the result of On is not used.
  modes_.On(TModeEvent::Dialled);
  if (!busy) host_.SetConnectionStatus("Connecting to " + HostAndPortText(telnet_.Host, telnet_.Port) + "...");
  telnet_.ConnectToHost();  // refuses while connected or connecting
}

void TOnlineControl::Connected() {
  modes_.On(TModeEvent::Connected);
  protocolTail_ = false;
  if (Download) {
    Download->BindProtocol();
    Download->ArmDownloadTrigger();
  }
  AskForBinary(telnet_);
  host_.SetConnectionStatus("Online: " + HostAndPortText(telnet_.Host, telnet_.Port));
}

void TOnlineControl::ConnectFailed(const std::string& error) {
  modes_.On(TModeEvent::ConnectFailed);
  host_.SetConnectionStatus(kOffline);
  host_.ShowError(error);
}

void TOnlineControl::Disconnected() {
  modes_.On(TModeEvent::Disconnected);
  host_.SetConnectionStatus(kOffline);
  // A transfer would read the line as protocol bytes: it comes once the
  // terminal has the port again.
  if (Download) Download->ConnectionEnded();
  // Asked after ConnectionEnded, so a transfer that ended inside that call no longer delays the
  // line.
  if (modes_.Transferring()) {
    closedLinePending_ = true;
    return;
  }
  SendClosedLine();
}

void TOnlineControl::TransferEnded() {
  if (!telnet_.Connected()) protocolTail_ = true;
  if (!closedLinePending_) return;
  closedLinePending_ = false;
  SendClosedLine();
}

// Through the local server, behind whatever the BBS sent last.
void TOnlineControl::SendClosedLine() { host_.SendToLocalPort("\r\n" + ColorNormal + kConnectionClosed + "\r\n"); }

void TOnlineControl::HangUp() {
  // Read before disconnecting, which ends the attempt. A called-off attempt is then recorded as
  // failed here, without the error box ConnectFailed would show.
  const bool attempt = telnet_.Connecting();
  if (Download && telnet_.Connected()) Download->HangingUp();
  telnet_.DisconnectFromHost(true);
  if (!attempt) return;
  modes_.On(TModeEvent::ConnectFailed);
  host_.SetConnectionStatus(kOffline);
}

void TOnlineControl::CloseOnline() { HangUp(); }

bool TOnlineControl::BackToBbs() {
  if (!telnet_.Connected() && !telnet_.Connecting()) return false;
  modes_.On(TModeEvent::BackToBbs);
  return true;
}

void TOnlineControl::LocalServerReadLine(std::string_view chunk) {
  switch (modes_.KeysTo()) {
    case TKeysTo::Transfer:
      if (telnet_.Connected()) telnet_.SendData(chunk);
      return;
    case TKeysTo::Bbs:
      if (protocolTail_ && !telnet_.Connected()) return;
      telnet_.SendData(chunk);
      return;
    case TKeysTo::Reader:
      // Only a chunk that is exactly one Escape byte counts: an arrow key's "\x1b[A" is three
      // bytes and goes on to the reader, as does Escape in the pager.
      if (chunk == "\x1b" && modes_.InputMode() == imReader) {
        if (!BackToBbs()) host_.FocusConferenceGrid();
        return;
      }
      reader_.LocalServerInput(chunk, modes_.InputMode() == imPager ? rkPager : rkPrompt);
      return;
    case TKeysTo::Nobody: return;
  }
}

void TOnlineControl::TelnetDataAvailable(std::string_view chunk) { host_.SendToLocalPort(chunk); }

}  // namespace tovrik
