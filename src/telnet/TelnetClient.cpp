#include "telnet/TelnetClient.h"

#include <algorithm>
#include <cassert>
#include <charconv>

namespace tovrik {

using namespace telnet;

namespace {

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

TTelnetAddress ParseTelnetAddress(std::string_view typed, uint16_t defaultPort) {
  const std::string_view address = Trim(typed);
  const auto bad = [&](const std::string& why) {
    return ETelnetClientConnectError("The BBS address \"" + std::string(typed) + "\" " + why);
  };
  if (address.empty()) throw bad("is empty.");
  TTelnetAddress out;
  out.Port = defaultPort;
  std::string_view host = address;
  std::string_view port;
  bool hasPort = false;
  if (address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) throw bad("has no \"]\" after its IPv6 address.");
    host = address.substr(1, close - 1);
    const std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw bad("has text after its \"]\" that is not \":port\".");
      port = rest.substr(1);
      hasPort = true;
    }
  } else if (const size_t colon = address.find(':'); colon != std::string_view::npos &&
                                                     address.find(':', colon + 1) == std::string_view::npos) {
    // One colon separates the port; more than one make an IPv6 address without a port.
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty() || host.find_first_of(" \t") != std::string_view::npos) throw bad("names no host.");
  if (hasPort) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
      throw bad("needs a port number from 1 to 65535 after the colon.");
    out.Port = static_cast<uint16_t>(value);
  }
  out.Host = std::string(host);
  return out;
}

// The reader: no thread of its own, it takes each batch the connection
// announces, on the connection's thread, and runs it through the state machine.
// A batch announced while one is being processed (an error box shown from inside
// a batch runs the event loop) waits until that one has finished, so batches run
// one at a time and in order; once stopped it starts no further batch.
class TTelnet::TTelnetReadThread {
 public:
  explicit TTelnetReadThread(TTelnet& owner) : owner_(owner) {}

  void Start() {
    running_ = true;
    held_ = false;
  }
  void Stop() { running_ = false; }
  bool Busy() const { return busy_; }
  bool Held() const { return held_; }
  void Hold(bool hold) {
    held_ = hold && !draining_;
    if (!held_) InputReady();
  }
  // The peer has closed: what it sent last is taken, held or not.
  void Drain() {
    draining_ = true;
    Hold(false);
    draining_ = false;
  }

  void InputReady() {
    if (busy_ || !running_ || held_) return;
    busy_ = true;
    struct TDone {
      bool& Busy;
      ~TDone() { Busy = false; }
    } done{busy_};
    while (running_ && !held_) {
      const std::string batch = owner_.tcp_.TakeInput();
      if (batch.empty()) break;
      owner_.ProcessTelnetInput(batch);
    }
  }

 private:
  TTelnet& owner_;
  bool running_ = false;
  bool busy_ = false;
  bool held_ = false;
  bool draining_ = false;
};

TTelnet::TTelnet(TTcpClient& connection)
    : tcp_(connection), reader_(std::make_unique<TTelnetReadThread>(*this)) {
  tcp_.OnConnected = [this] { Opened(); };
  tcp_.OnConnectFailed = [this](const std::string& error) { ConnectFailed(error); };
  tcp_.OnDataReady = [this] { reader_->InputReady(); };
  tcp_.OnClosed = [this](const std::string&) { Ended(); };
}

TTelnet::~TTelnet() {
  // A batch still running would come back to a destroyed client.
  assert(!reader_->Busy());
  OnDisconnect.DisconnectAll();
  try {
    DisconnectFromHost(true);
  } catch (...) {
  }
  tcp_.OnConnected = nullptr;
  tcp_.OnConnectFailed = nullptr;
  tcp_.OnDataReady = nullptr;
  tcp_.OnClosed = nullptr;
}

void TTelnet::ConnectToHost() {
  const std::string where = HostAndPortText(Host, Port);
  if (connected_) throw ETelnetClientConnectError("Already connected to " + where + ".");
  if (connecting_) throw ETelnetClientConnectError("Already connecting to " + where + ".");
  connecting_ = true;
  try {
    tcp_.Connect(Host, Port);
  } catch (const ETcpClientError& e) {
    connecting_ = false;
    throw ETelnetClientConnectError(e.what());
  }
}

void TTelnet::Opened() {
  connecting_ = false;
  // A new peer: nothing of the previous connection's commands is pending.
  ResetReceiver();
  peerIsTelnet_ = false;
  reader_->Start();
  if (!tcp_.StartReading()) {
    reader_->Stop();
    tcp_.Close(true);
    ConnectFailed("Cannot create listening thread.");
    return;
  }
  connected_ = true;
  if (OnConnect) OnConnect(*this);
}

void TTelnet::ConnectFailed(const std::string& error) {
  connecting_ = false;
  if (OnConnectError) OnConnectError(*this, error);
}

void TTelnet::Ended() {
  if (!connected_) return;
  reader_->Drain();
  if (!connected_) return;  // disconnected by a handler meanwhile
  connected_ = false;
  peerIsTelnet_ = false;
  reader_->Stop();
  if (OnDisconnect) OnDisconnect(*this);
}

void TTelnet::DisconnectFromHost(bool notifyPeer) {
  peerIsTelnet_ = false;
  if (!connected_ && !connecting_) return;
  const bool wasConnected = connected_;
  connected_ = false;
  connecting_ = false;
  // A batch in progress (this call came from inside it) finishes without a
  // connection, and no further one starts.
  reader_->Stop();
  std::exception_ptr closeError;
  try {
    tcp_.Close(notifyPeer);
  } catch (...) {
    closeError = std::current_exception();
  }
  if (wasConnected && OnDisconnect) OnDisconnect(*this);
  if (closeError) std::rethrow_exception(closeError);
}

void TTelnet::HoldInput(bool hold) { reader_->Hold(hold); }

bool TTelnet::InputHeld() const { return reader_->Held(); }

// ---- sending ---------------------------------------------------------------------

void TTelnet::SendTelnetChar(uint8_t b) {
  if (!connected_) return;
  if (b == '\r' && !peerIsTelnet_ && !Raw) {
    tcp_.Write("\r\n");
  } else {
    const char c = static_cast<char>(b);
    tcp_.Write(std::string_view(&c, 1));
  }
}

void TTelnet::SendRaw(std::string_view bytes) {
  if (connected_) tcp_.Write(bytes);
}

void TTelnet::SendData(std::string_view bytes) {
  if (!connected_) throw ETelnetError("Not connected to the BBS.");
  if (Raw || bytes.find(static_cast<char>(IAC)) == std::string_view::npos) {
    tcp_.Write(bytes);
    return;
  }
  std::string doubled;
  doubled.reserve(bytes.size() + 16);
  for (char c : bytes) {
    doubled += c;
    if (static_cast<uint8_t>(c) == IAC) doubled += c;
  }
  tcp_.Write(doubled);
}

void AskForBinary(TTelnet& telnet) {
  if (telnet.Raw) return;  // a raw stream is binary already
  telnet.SendTelnetChar(IAC);
  telnet.SendTelnetChar(DO);
  telnet.SendTelnetChar(TransmitBinary);
}

// ---- receiving -------------------------------------------------------------------

void TTelnet::ResetReceiver() {
  state_ = tnData;
  afterCr_ = false;
  peerBinary_ = false;
  sbOption_ = 0;
  sbData_.clear();
  sbCount_ = 0;
  ownOptions_.fill(TOptionState::Unknown);
  peerOptions_.fill(TOptionState::Unknown);
}

void TTelnet::Answer(uint8_t reply, uint8_t option) {
  const char answer[3] = {static_cast<char>(IAC), static_cast<char>(reply), static_cast<char>(option)};
  SendRaw(std::string_view(answer, 3));
}

void TTelnet::Report(TTelnetCommand command) {
  if (OnTelnetCommand) OnTelnetCommand(*this, command);
}

void TTelnet::ProcessTelnetInput(std::string_view bytes) {
  if (Raw) {
    if (bytes.empty()) return;
    if (!OnDataAvailable) throw ETelnetError("OnDataAvailable event is nil.");
    OnDataAvailable(*this, bytes);
    return;
  }
  std::string data;
  data.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain data runs (no IAC, no CR) are copied whole.
    if (state_ == tnData && !afterCr_) {
      const size_t stop = bytes.find_first_of(std::string_view("\xff\r", 2), i);
      const size_t end = stop == std::string_view::npos ? bytes.size() : stop;
      data.append(bytes.substr(i, end - i));
      i = end;
      if (i == bytes.size()) break;
    }
    Receive(static_cast<uint8_t>(bytes[i++]), data);
  }
  if (data.empty()) return;
  if (!OnDataAvailable) throw ETelnetError("OnDataAvailable event is nil.");
  OnDataAvailable(*this, data);
}

void TTelnet::Receive(uint8_t b, std::string& data) {
  switch (state_) {
    case tnData: ReceiveData(b, data); return;
    case tnIac: ReceiveCommand(b, data); return;
    case tnWill: ReceiveWill(b); break;
    case tnDo: ReceiveDo(b); break;
    case tnWont: ReceiveWont(b); break;
    case tnDont: ReceiveDont(b); break;
    case tnSbOption:
      if (b == IAC) {
        state_ = tnSbSkip;
      } else {
        sbOption_ = b;
        sbData_.clear();
        sbCount_ = 0;
        state_ = tnSbData;
      }
      return;
    case tnSbSkip: break;
    case tnSbData: ReceiveSubnegotiation(b); return;
    case tnSbIac: ReceiveSubnegotiationIac(b); return;
  }
  state_ = tnData;
}

void TTelnet::ReceiveData(uint8_t b, std::string& data) {
  const bool afterCr = afterCr_;
  afterCr_ = false;
  if (b == IAC) {
    peerIsTelnet_ = true;
    state_ = tnIac;
    return;
  }
  // The network virtual terminal sends a bare CR as CR NUL (RFC 854).
  if (b == 0 && afterCr && !peerBinary_) return;
  afterCr_ = b == '\r';
  data += static_cast<char>(b);
}

void TTelnet::ReceiveCommand(uint8_t b, std::string& data) {
  switch (b) {
    case IAC:  // an escaped data byte 255
      data += static_cast<char>(IAC);
      state_ = tnData;
      return;
    case WILL: state_ = tnWill; return;
    case WONT: state_ = tnWont; return;
    case DO: state_ = tnDo; return;
    case DONT: state_ = tnDont; return;
    case SB:
      sbCount_ = 0;
      state_ = tnSbOption;
      return;
    default:  // EOR, SE, NOP, GA and the rest: ignored
      state_ = tnData;
      return;
  }
}

// Options accepted: ECHO and END-OF-RECORD from the peer, ECHO and TERMINAL-TYPE
// for us, TRANSMIT-BINARY both ways (a BBS left in the network virtual terminal may
// put a NUL after every CR, which breaks a file transfer). Everything else is
// refused.
//
// A request is answered only when the answer changes the option's state (RFC 854:
// a request to enter a mode already in effect is not acknowledged, nor one to
// leave a mode not in effect): two peers that acknowledge every request would
// otherwise answer each other without end. The first request of each option is
// always answered, and so is every refused WILL or DO (RFC 1143): the peer waits
// for that answer, and the WONT or DONT it may send back changes nothing.
bool TTelnet::Settle(TOptionSide side, uint8_t option, bool enabled) {
  std::array<TOptionState, 256>& states = side == TOptionSide::Peer ? peerOptions_ : ownOptions_;
  const TOptionState next = enabled ? TOptionState::On : TOptionState::Off;
  if (states[option] == next) return false;
  states[option] = next;
  return true;
}

void TTelnet::ReceiveWill(uint8_t option) {
  const bool accept = option == Echo || option == TransmitBinary || option == EndOfRecord;
  if (!Settle(TOptionSide::Peer, option, accept) && accept) return;
  Answer(accept ? DO : DONT, option);
  if (option == TransmitBinary) peerBinary_ = true;
  if (option == Echo) Report(tncNoLocalEcho);
}

void TTelnet::ReceiveDo(uint8_t option) {
  // AUTHENTICATION is among the refused.
  const bool accept = option == Echo || option == TransmitBinary || option == TerminalType;
  if (!Settle(TOptionSide::Own, option, accept) && accept) return;
  Answer(accept ? WILL : WONT, option);
  if (option == Echo) Report(tncLocalEcho);
}

void TTelnet::ReceiveWont(uint8_t option) {
  if (option == TransmitBinary) peerBinary_ = false;
  if (!Settle(TOptionSide::Peer, option, false)) return;
  Answer(DONT, option);
  if (option == Echo) Report(tncLocalEcho);
}

void TTelnet::ReceiveDont(uint8_t option) {
  if (!Settle(TOptionSide::Own, option, false)) return;
  Answer(WONT, option);
  if (option == Echo) Report(tncEcho);
}

void TTelnet::ReceiveSubnegotiation(uint8_t b) {
  if (b == IAC) {
    state_ = tnSbIac;
    return;
  }
  KeepSubnegotiationByte(b);
}

void TTelnet::KeepSubnegotiationByte(uint8_t b) {
  if (sbData_.size() < kMaxSubnegotiation) sbData_ += static_cast<char>(b);
  ++sbCount_;
}

void TTelnet::ReceiveSubnegotiationIac(uint8_t b) {
  switch (b) {
    case SE:
      EndSubnegotiation();
      state_ = tnData;
      return;
    case SB:
      EndSubnegotiation();
      state_ = tnSbOption;
      return;
    case IAC:  // an escaped 255 inside the sub-negotiation
      KeepSubnegotiationByte(IAC);
      state_ = tnSbData;
      return;
    default: state_ = tnData; return;
  }
}

void TTelnet::EndSubnegotiation() {
  AnswerSubnegotiation(sbOption_, sbData_, sbCount_);
  sbOption_ = 0;
  sbData_.clear();
  sbCount_ = 0;
  ownOptions_.fill(TOptionState::Unknown);
  peerOptions_.fill(TOptionState::Unknown);
}

void TTelnet::AnswerSubnegotiation(uint8_t /*option*/, std::string_view data, size_t count) {
  // The terminal-type question (IAC SB TERMINAL-TYPE SEND IAC SE), whatever the
  // option code it came with.
  if (count == 0 || data != std::string_view("\x01", 1)) return;
  if (Terminal.empty()) Terminal = "dumb";
  std::string answer = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(TerminalType),
                        static_cast<char>(TtypeIs)};
  answer += Terminal;
  answer += static_cast<char>(IAC);
  answer += static_cast<char>(SE);
  SendRaw(answer);
}

}  // namespace tovrik
