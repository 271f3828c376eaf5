// A TCP connection for tests of the telnet client and of what drives it: it
// records what is written and hands out scripted input; the test says when an
// attempt succeeds or fails and when the peer closes.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TcpClient.h"

namespace tovrik::test {

// A connection that records what is written and hands out scripted input.
class TRecordingConnection final : public TTcpClient {
 public:
  std::string Written;
  std::deque<std::string> Input;
  bool ConnectAnswers = true;  // false: the attempt stays open until told
  bool CanRead = true;
  bool Open = false;
  bool Attempt = false;
  std::vector<std::string> Closes;  // "notify" or "reset"
  std::string Host;                 // of the last attempt
  uint16_t Port = 0;

  void Connect(const std::string& host, uint16_t port) override {
    if (Open || Attempt) throw ETcpClientError("busy");
    Host = host;
    Port = port;
    Attempt = true;
    if (ConnectAnswers) Answer();
  }
  void Answer() {
    Attempt = false;
    Open = true;
    if (OnConnected) OnConnected();
  }
  void Refuse(const std::string& why) {
    Attempt = false;
    if (OnConnectFailed) OnConnectFailed(why);
  }
  bool Connecting() const override { return Attempt; }
  bool Connected() const override { return Open; }
  bool StartReading() override { return CanRead; }
  std::string TakeInput() override {
    if (Input.empty()) return {};
    std::string batch = std::move(Input.front());
    Input.pop_front();
    return batch;
  }
  void Write(std::string_view bytes) override {
    if (!Open) throw ETcpClientError("not open");
    Written += bytes;
  }
  void Close(bool notifyPeer) override {
    Closes.push_back(notifyPeer ? "notify" : "reset");
    Open = Attempt = false;
  }
  // A batch arrives.
  void Receive(const std::string& batch) {
    Input.push_back(batch);
    if (OnDataReady) OnDataReady();
  }
  void PeerCloses() {
    Open = false;
    if (OnClosed) OnClosed("");
  }
};

}  // namespace tovrik::test
