// TTelnet: the telnet client the program dials the BBS with. It speaks just
// enough of the protocol (RFC 854 with option negotiation, RFC 1091 terminal
// type) to let a BBS treat the program as a terminal: a byte-wise receive state
// machine strips telnet commands, answers option requests at once (each one
// that changes the option's state), answers
// the terminal-type question, and hands the remaining data bytes to
// OnDataAvailable, one call per received batch.
//
// The TCP connection underneath is a TTcpClient of the platform. There is no
// reader thread: the connection announces each received batch on the thread
// that owns it, and TTelnetReadThread runs it through the state machine there,
// one batch at a time and in order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Event.h"
#include "platform/TcpClient.h"

namespace tovrik {

// Telnet command bytes (RFC 854) and the options the client knows by name.
namespace telnet {
inline constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249, NOP = 241,
                         SE = 240, EOR = 239;
inline constexpr uint8_t TransmitBinary = 0, Echo = 1, SuppressGoAhead = 3, TerminalType = 24, EndOfRecord = 25,
                         Naws = 31, Authentication = 37;
// Terminal-type sub-negotiation codes (RFC 1091).
inline constexpr uint8_t TtypeIs = 0, TtypeSend = 1;
}  // namespace telnet

// Raised when a connection cannot be made or its reader cannot start.
class ETelnetClientConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised for misuse: data arriving with no OnDataAvailable, data written while
// not connected.
class ETelnetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Receive states; what the machine waits for:
//
//   tnData --255--> tnIac --251..254--> tnWill/tnWont/tnDo/tnDont --option--> tnData
//                         --255--> tnData (an escaped data byte 255)
//                         --250--> tnSbOption --option--> tnSbData --255--> tnSbIac
//                                             --255--> tnSbSkip --any--> tnData
//                         --other--> tnData (the command is ignored)
//   tnSbIac --240--> tnData, --250--> tnSbOption, --255--> tnSbData, --other--> tnData
enum TTelnetState : uint8_t {
  tnData = 0,      // a data byte or IAC
  tnIac = 1,       // the command byte after IAC
  tnSbOption = 2,  // the option code of a sub-negotiation
  tnWill = 3,      // the option of IAC WILL
  tnDo = 4,        // the option of IAC DO
  tnWont = 5,      // the option of IAC WONT
  tnDont = 6,      // the option of IAC DONT
  tnSbSkip = 7,    // the byte after IAC SB IAC, dropped
  tnSbData = 8,    // sub-negotiation data or IAC
  tnSbIac = 9,     // SE, SB or an escaped 255 after IAC inside a sub-negotiation
};

// Echo negotiation as reported by OnTelnetCommand.
enum TTelnetCommand : uint8_t {
  tncNoLocalEcho,  // the BBS will echo (IAC WILL ECHO)
  tncLocalEcho,    // the terminal should echo (IAC DO ECHO or IAC WONT ECHO)
  tncEcho,         // IAC DONT ECHO
};

// A BBS address as typed on the "Connection" page: a host name or address,
// optionally with ":port"; an IPv6 address with a port goes in brackets
// ("[::1]:2323"). The port is 23 when left out.
struct TTelnetAddress {
  std::string Host;
  uint16_t Port = 23;
};
// Raises ETelnetClientConnectError with a text naming the address when it is
// empty or its port is not a number from 1 to 65535. An address without a port
// gets defaultPort (SSH's 22 for an SSH connection).
TTelnetAddress ParseTelnetAddress(std::string_view address, uint16_t defaultPort = 23);

class TTelnet {
 public:
  static constexpr uint16_t kDefaultPort = 23;
  // Sub-negotiation bytes kept; any beyond are counted and dropped (the only
  // sub-negotiation answered, the terminal-type question, is one byte long).
  static constexpr size_t kMaxSubnegotiation = 256;

  explicit TTelnet(TTcpClient& connection);
  ~TTelnet();  // disconnects, notifying the peer
  TTelnet(const TTelnet&) = delete;
  TTelnet& operator=(const TTelnet&) = delete;

  // ---- settings --------------------------------------------------------------
  std::string Host;
  uint16_t Port = kDefaultPort;
  // The terminal type reported to the peer; "dumb" when empty at the question.
  std::string Terminal = "dumb";
  // No telnet protocol on the connection (an SSH channel): received bytes are
  // all data, sent bytes go unchanged, and nothing is negotiated.
  bool Raw = false;

  // ---- state -----------------------------------------------------------------
  bool Connecting() const { return connecting_; }
  bool Connected() const { return connected_; }
  // Set by the first IAC from the peer; cleared on disconnect.
  bool PeerIsTelnet() const { return peerIsTelnet_; }
  // The peer transmits in binary: it offered TRANSMIT-BINARY and was told DO.
  // Until then a CR NUL from it is the single byte CR.
  bool PeerBinary() const { return peerBinary_; }
  TTelnetState ReceiveState() const { return state_; }
  TTcpClient& Connection() { return tcp_; }

  // ---- operations ------------------------------------------------------------
  // Starts connecting to Host and Port; OnConnect or OnConnectError follows.
  // Raises ETelnetClientConnectError while connected or connecting.
  void ConnectToHost();
  // Ends the connection or the attempt (sending the close to the peer when
  // notifyPeer is set); OnDisconnect follows when a connection was open.
  // Harmless when not connected.
  void DisconnectFromHost(bool notifyPeer);

  // One byte; a CR becomes CR LF until the peer has shown itself to be a telnet
  // server. Nothing when not connected. No IAC doubling: for the client's own
  // commands.
  void SendTelnetChar(uint8_t b);
  // Bytes unchanged, when connected.
  void SendRaw(std::string_view bytes);
  // Data for the BBS (keys, pasted text, protocol replies): every 255 doubled.
  // Raises when not connected, so that the loss shows.
  void SendData(std::string_view bytes);

  // While held, no received batch is taken: the input waits in the connection
  // (and, once that is full, in the system, which slows the BBS down). For a
  // receiver slower than the network; releasing takes what waits at once.
  void HoldInput(bool hold);
  bool InputHeld() const;

  // One received batch through the state machine: answers are sent as they are
  // met, the data bytes go to OnDataAvailable once at the end.
  void ProcessTelnetInput(std::string_view bytes);
  // A completed sub-negotiation: the terminal-type question is answered.
  void AnswerSubnegotiation(uint8_t option, std::string_view data, size_t count);

  // ---- events ------------------------------------------------------------------
  // Each may have several listeners (platform/Event.h).
  TEvent<TTelnet&, std::string_view /*data*/> OnDataAvailable;
  TEvent<TTelnet&, TTelnetCommand> OnTelnetCommand;
  // The connection is open and its batches are being read.
  TEvent<TTelnet&> OnConnect;
  // The attempt failed; the connection is closed.
  TEvent<TTelnet&, const std::string& /*error*/> OnConnectError;
  // An open connection ended: closed by the peer, broken, or disconnected here.
  TEvent<TTelnet&> OnDisconnect;

 private:
  class TTelnetReadThread;

  void Opened();
  void ConnectFailed(const std::string& error);
  void Ended();
  void Answer(uint8_t reply, uint8_t option);
  void Receive(uint8_t b, std::string& data);
  void ReceiveData(uint8_t b, std::string& data);
  void ReceiveCommand(uint8_t b, std::string& data);
  enum class TOptionSide : uint8_t { Own, Peer };
  enum class TOptionState : uint8_t { Unknown, On, Off };
  // Records the option's new state on that side; false when it was in that state
  // already (the request is then not answered).
  bool Settle(TOptionSide side, uint8_t option, bool enabled);
  void ReceiveWill(uint8_t option);
  void ReceiveDo(uint8_t option);
  void ReceiveWont(uint8_t option);
  void ReceiveDont(uint8_t option);
  void ReceiveSubnegotiation(uint8_t b);
  void ReceiveSubnegotiationIac(uint8_t b);
  void KeepSubnegotiationByte(uint8_t b);
  void EndSubnegotiation();
  void ResetReceiver();
  void Report(TTelnetCommand command);

  TTcpClient& tcp_;
  std::unique_ptr<TTelnetReadThread> reader_;
  bool connecting_ = false;
  bool connected_ = false;
  bool peerIsTelnet_ = false;
  bool peerBinary_ = false;
  // The last data byte was a CR that a NUL may follow (kept between batches).
  bool afterCr_ = false;
  TTelnetState state_ = tnData;
  // The sub-negotiation being received, kept between batches so that one split
  // by the network is still answered.
  uint8_t sbOption_ = 0;
  std::string sbData_;
  size_t sbCount_ = 0;
  // Each option's state as last answered: ours (DO/DONT) and the peer's (WILL/WONT).
  std::array<TOptionState, 256> ownOptions_{};
  std::array<TOptionState, 256> peerOptions_{};
};

// Dial's request for binary transmission: IAC DO TRANSMIT-BINARY, one byte at a
// time with SendTelnetChar.
void AskForBinary(TTelnet& telnet);

}  // namespace tovrik
