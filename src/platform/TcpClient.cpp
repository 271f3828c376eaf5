/*
 * Builds the connection texts and forwards a client's events through a switch. Use hooks callbacks
 * into the chosen client; each looks up the switch's own handler when it fires, so the owner may
 * set or change handlers after Use.
 */
#include "platform/TcpClient.h"

namespace tovrik {

// A colon in host marks an IPv6 address: "::1" and 23 give "[::1]:23".
std::string HostAndPortText(const std::string& host, uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ConnectFailureText(const std::string& host, uint16_t port, const std::string& reason) {
  return "Could not connect to " + HostAndPortText(host, port) + ": " + reason + ".";
}

std::string ConnectTimeoutReason(int timeoutMs) {
  // 30000 gives "30 seconds", 1500 gives "1500 ms".
  if (timeoutMs % 1000 == 0) {
    const int seconds = timeoutMs / 1000;
    return "no answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return "no answer within " + std::to_string(timeoutMs) + " ms";
}

void TTcpClientSwitch::Use(TTcpClient& client) {
  if (&client == current_) return;
  if (current_ && (current_->Connected() || current_->Connecting()))
    throw ETcpClientError("The connection in use is still open.");
  Detach();
  current_ = &client;
  client.OnConnected = [this] {
    if (OnConnected) OnConnected();
  };
  client.OnConnectFailed = [this](const std::string& error) {
    if (OnConnectFailed) OnConnectFailed(error);
  };
  client.OnDataReady = [this] {
    if (OnDataReady) OnDataReady();
  };
  client.OnClosed = [this](const std::string& reason) {
    if (OnClosed) OnClosed(reason);
  };
}

// The callbacks hold this switch's address, so they must go before it does. The current client
// must outlive the switch or be replaced first.
void TTcpClientSwitch::Detach() {
  if (!current_) return;
  current_->OnConnected = nullptr;
  current_->OnConnectFailed = nullptr;
  current_->OnDataReady = nullptr;
  current_->OnClosed = nullptr;
}

void TTcpClientSwitch::Connect(const std::string& host, uint16_t port) { current_->Connect(host, port); }

}  // namespace tovrik
