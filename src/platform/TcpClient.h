// TTcpClient: one outgoing TCP connection, the transport under the telnet client.
//
// The client is event driven and single threaded: every call and every event
// happens on the thread that owns the client (the window's main thread, or the
// command line's poll loop). Connecting runs in the background where the
// implementation can (the window stays responsive while a host does not answer)
// and ends in exactly one of OnConnected or OnConnectFailed; an implementation may
// raise it before Connect returns. Once connected, received bytes collect in the
// client's input buffer; after StartReading, OnDataReady says that some are
// waiting and TakeInput takes them all. When the peer closes the connection or it
// breaks, the input still waiting is announced first, then OnClosed follows once.
// Close ends the connection (or the attempt) from this side and raises nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrik {

class ETcpClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Texts shared by the implementations: "host:port" ("[v6]:port" for an IPv6
// address), the failure "Could not connect to host:port: reason.", and the reason
// of a time-out.
std::string HostAndPortText(const std::string& host, uint16_t port);
std::string ConnectFailureText(const std::string& host, uint16_t port, const std::string& reason);
std::string ConnectTimeoutReason(int timeoutMs);

class TTcpClient {
 public:
  virtual ~TTcpClient() = default;

  // How long a connection attempt may take, name lookup included, before it
  // fails with a time-out.
  int ConnectTimeoutMs = 30000;

  // Starts connecting to host (a name, an IPv4 or an IPv6 address) and port.
  // Raises ETcpClientError while connected or connecting.
  virtual void Connect(const std::string& host, uint16_t port) = 0;
  virtual bool Connecting() const = 0;
  virtual bool Connected() const = 0;

  // Announces waiting input from now on (at once when some is waiting already).
  // False when this client cannot deliver input events on its thread.
  virtual bool StartReading() = 0;
  // Everything received and not yet taken.
  virtual std::string TakeInput() = 0;

  // Queues the bytes for sending. Raises ETcpClientError when not connected or
  // when the connection refuses them.
  virtual void Write(std::string_view bytes) = 0;

  // Ends the connection or the attempt. With notifyPeer the bytes already written
  // still go out and the peer sees an orderly close; without, the connection is
  // reset. No event follows; harmless when not connected.
  virtual void Close(bool notifyPeer) = 0;

  // ---- events ------------------------------------------------------------------
  std::function<void()> OnConnected;
  // The attempt failed: a text naming the host and the reason.
  std::function<void(const std::string& error)> OnConnectFailed;
  std::function<void()> OnDataReady;
  // The peer closed the connection (reason empty) or it broke (the reason).
  std::function<void(const std::string& reason)> OnClosed;
};

// One of several connections under one client: the telnet client dials through
// whichever is chosen (a TCP connection, an SSH channel) without knowing which.
// Its events are the chosen client's, and so is the connection time-out.
class TTcpClientSwitch final : public TTcpClient {
 public:
  explicit TTcpClientSwitch(TTcpClient& first) { Use(first); }
  ~TTcpClientSwitch() override { Detach(); }
  TTcpClientSwitch(const TTcpClientSwitch&) = delete;
  TTcpClientSwitch& operator=(const TTcpClientSwitch&) = delete;

  // The client of the next connection. Raises ETcpClientError while the one in
  // use is connected or connecting.
  void Use(TTcpClient& client);
  TTcpClient& Current() const { return *current_; }

  void Connect(const std::string& host, uint16_t port) override;
  bool Connecting() const override { return current_->Connecting(); }
  bool Connected() const override { return current_->Connected(); }
  bool StartReading() override { return current_->StartReading(); }
  std::string TakeInput() override { return current_->TakeInput(); }
  void Write(std::string_view bytes) override { current_->Write(bytes); }
  void Close(bool notifyPeer) override { current_->Close(notifyPeer); }

 private:
  void Detach();
  TTcpClient* current_ = nullptr;
};

}  // namespace tovrik
