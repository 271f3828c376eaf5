/*
 * Builds the connection texts that client implementations share.
 */
#include "platform/TcpClient.h"

namespace tovrik {

std::string HostAndPortText(const std::string& host, uint16_t port) {
  // A colon marks an IPv6 address: "::1" with port 23 gives "[::1]:23".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ConnectFailureText(const std::string& host, uint16_t port, const std::string& reason) {
  return "Could not connect to " + HostAndPortText(host, port) + ": " + reason + ".";
}

std::string ConnectTimeoutReason(int timeoutMs) {
  // 30000 gives "30 seconds", 1000 "1 second" and 1500 "1500 ms". ConnectFailureText adds the
  // final full stop.
  if (timeoutMs % 1000 == 0) {
    const int seconds = timeoutMs / 1000;
    return "no answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return "no answer within " + std::to_string(timeoutMs) + " ms";
}

}  // namespace tovrik
