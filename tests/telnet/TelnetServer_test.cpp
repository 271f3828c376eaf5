// The telnet client against a real telnet server: Debian's inetutils telnetd,
// run by socat for one connection on a free loopback port. The client reaches
// the server's "login: " prompt, both directly and as tovrik-cli telnet, and the
// negotiation it went through is checked against the client's answer table.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/PosixTcpClient.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/TestSupport.h"
#include "telnet/TelnetClient.h"

namespace tovrik {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds each wait for the server here: for socat to listen, for the prompt in the polling loop,
// and for the command line client to exit.
constexpr auto kWait = std::chrono::seconds(20);
constexpr const char* kTelnetd = "/usr/sbin/telnetd";

// telnetd for one connection on a free loopback port.
struct TTelnetServer {
  // Declared before Socat because members are initialised in declaration order and Socat's command
  // line is built from this number.
  uint16_t Port = test::FreeLoopbackPort();
  // Without a fork option on the listening address socat accepts one connection and no more. With
  // nofork telnetd takes the place of the socat process and works on the socket itself.
  test::TChildProcess Socat{{"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(Port) + ",bind=127.0.0.1,reuseaddr",
                std::string("EXEC:") + kTelnetd + ",nofork"},
               false};

  // Waits until socat listens (a refused attempt is not its one connection).
  bool Listening() const {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      // Opened anew on each round, since the table is a snapshot. Looking there instead of
      // connecting leaves the single connection for the client.
      std::ifstream tcp("/proc/net/tcp");
      // The table writes ports as four upper case hex digits, so 8080 is looked for as "1F90"; the
      // digits and their NUL fit in eight bytes.
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", Port);
      for (std::string line; std::getline(tcp, line);) {
        // local address 0100007F:PORT, state 0A (listening)
        if (line.find(std::string("0100007F:") + hex + " 00000000:0000 0A") != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};


// The connection of the client, recording every byte both ways.
class TRecordingTcp final : public TTcpClient {
 public:
  TPosixTcpClient Inner;
  std::string Received, Sent;

  // Each lambda looks up the outer handler when the event happens, so handlers set after
  // construction are still reached. They hold this, so the object has to stay where it is while
  // Inner can call back.
  TRecordingTcp() {
    Inner.OnConnected = [this] { OnConnected(); };
    Inner.OnConnectFailed = [this](const std::string& e) { OnConnectFailed(e); };
    Inner.OnDataReady = [this] { OnDataReady(); };
    Inner.OnClosed = [this](const std::string& r) { OnClosed(r); };
  }
  void Connect(const std::string& host, uint16_t port) override { Inner.Connect(host, port); }
  bool Connecting() const override { return false; }
  bool Connected() const override { return Inner.Connected(); }
  bool StartReading() override { return Inner.StartReading(); }
  std::string TakeInput() override {
    std::string bytes = Inner.TakeInput();
    // Recorded before the telnet layer sees them, so the commands that it strips from the data are
    // still here for Commands to read.
    Received += bytes;
    return bytes;
  }
  void Write(std::string_view bytes) override {
    Sent += bytes;
    Inner.Write(bytes);
  }
  void Close(bool notifyPeer) override { Inner.Close(notifyPeer); }
};

// The telnet commands in a byte stream: "WILL 37", "SB 24 1", ...
std::vector<std::string> Commands(const std::string& bytes) {
  static const std::map<uint8_t, std::string> verbs = {{251, "WILL"}, {252, "WONT"}, {253, "DO"}, {254, "DONT"}};
  std::vector<std::string> out;
  // Each branch leaves i on the last byte it used and the loop steps past it. A two-byte command
  // such as NOP matches no branch and adds nothing, as does a command cut short at the end.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (static_cast<uint8_t>(bytes[i]) != 255) continue;
    const auto verb = static_cast<uint8_t>(bytes[i + 1]);
    // A doubled 255 is one data byte. Skipping the second keeps 255 255 253 24 from being read as
    // "DO 24".
    if (verb == 255) {
      ++i;
    } else if (verbs.count(verb) && i + 2 < bytes.size()) {
      out.push_back(verbs.at(verb) + " " + std::to_string(static_cast<uint8_t>(bytes[i + 2])));
      i += 2;
    } else if (verb == 250) {
      // An unterminated subnegotiation gives npos here; the min below then stops at the end of the
      // bytes, and i is set to end the outer loop.
      const size_t end = bytes.find("\xff\xf0", i);
      std::string sb = "SB";
      for (size_t k = i + 2; k < std::min(end, bytes.size()); ++k) {
        const auto b = static_cast<uint8_t>(bytes[k]);
        // Lower case letters stay text and other bytes become numbers, so 24 0 'a' 'n' 's' 'i'
        // reads "SB 24 0ansi".
        sb += b >= 'a' && b <= 'z' ? std::string(1, static_cast<char>(b)) : " " + std::to_string(b);
      }
      out.push_back(sb);
      i = end == std::string::npos ? bytes.size() : end + 1;
    }
  }
  return out;
}

TEST(TelnetServer, ClientNegotiatesWithTelnetdAndSeesTheLoginPrompt) {
  TOVRIK_NEED_PEER("inetutils-telnetd", kTelnetd);
  TOVRIK_NEED_PEER("socat", "/usr/bin/socat");
  TTelnetServer server;
  ASSERT_TRUE(server.Listening());

  TRecordingTcp tcp;
  TTelnet telnet(tcp);
  telnet.Terminal = "ansi";
  telnet.Host = "127.0.0.1";
  telnet.Port = server.Port;
  std::string data, error;
  telnet.OnDataAvailable = [&](TTelnet&, std::string_view d) { data += d; };
  telnet.OnConnectError = [&](TTelnet&, const std::string& e) { error = e; };
  telnet.ConnectToHost();
  ASSERT_TRUE(telnet.Connected()) << error;
  // Sent before the loop below reads anything, so it stands ahead of the answers in tcp.Sent.
  AskForBinary(telnet);  // as Dial does

  const auto deadline = Clock::now() + kWait;
  while (data.find("login: ") == std::string::npos && telnet.Connected() && Clock::now() < deadline) {
    // Nothing else drives the connection, so the test polls and reads by hand. The 100 ms limit
    // lets the loop look at the deadline again when the server is silent.
    pollfd p{tcp.Inner.Fd(), POLLIN, 0};
    if (poll(&p, 1, 100) > 0) tcp.Inner.ReadAvailable();
  }
  EXPECT_NE(data.find("login: "), std::string::npos) << data;
  EXPECT_EQ(data.find('\xff'), std::string::npos) << "telnet commands in the data";
  telnet.DisconnectFromHost(true);

  // What telnetd asked and what the client answered, request by request.
  const std::vector<std::string> asked = Commands(tcp.Received);
  const std::vector<std::string> answered = Commands(tcp.Sent);
  std::string transcript;
  for (const std::string& c : asked) transcript += "<" + c + " ";
  ASSERT_FALSE(answered.empty());
  EXPECT_EQ(answered[0], "DO 0") << "Dial's request for binary comes first";
  std::map<std::string, std::string> expected = {
      {"DO 24", "WILL 24"},  {"SB 24 1", "SB 24 0ansi"}, {"WILL 0", "DO 0"},   {"DO 0", "WILL 0"},
      {"WILL 1", "DO 1"},    {"DO 1", "WILL 1"},         {"WILL 3", "DONT 3"}, {"DO 31", "WONT 31"},
      {"WILL 37", "DONT 37"}, {"DONT 1", "WONT 1"},      {"WONT 1", "DONT 1"}};
  // One answer per request, plus the opening DO 0: asked[i] belongs to answered[i + 1]. A mismatch
  // has to stop the test here, or the loop would compare the wrong pairs or index past the end.
  ASSERT_EQ(answered.size(), asked.size() + 1) << transcript;
  for (size_t i = 0; i < asked.size(); ++i) {
    const std::string& request = asked[i];
    const std::string& answer = answered[i + 1];
    if (expected.count(request)) {
      EXPECT_EQ(answer, expected[request]) << request << " in " << transcript;
    } else {
      // Every other option is refused.
      const std::string option = request.substr(request.find(' '));
      // WILL and WONT speak of the server's side and are refused with DONT; DO and DONT speak of
      // the client's and are refused with WONT. The option keeps its leading space, so "DO 39"
      // expects "WONT 39".
      const std::string refusal = request.starts_with("WILL") || request.starts_with("WONT") ? "DONT" : "WONT";
      EXPECT_EQ(answer, refusal + option) << request << " in " << transcript;
    }
  }
  // The terminal type was asked and told, binary was agreed, and the exchange
  // came to an end: no request was made over and over.
  for (const char* request : {"DO 24", "SB 24 1", "WILL 0"})
    EXPECT_NE(std::find(asked.begin(), asked.end(), request), asked.end()) << request << " in " << transcript;
  std::map<std::string, int> repeats;
  // A request may come twice, but a third time counts as a loop.
  for (const std::string& request : asked) EXPECT_LE(++repeats[request], 2) << request << " in " << transcript;
}

TEST(TelnetServer, CommandLineClientShowsTheLoginPromptAndEndsWithItsInput) {
  TOVRIK_NEED_PEER("inetutils-telnetd", kTelnetd);
  TOVRIK_NEED_PEER("socat", "/usr/bin/socat");
  TTelnetServer server;
  ASSERT_TRUE(server.Listening());
  test::TChildProcess cli({TOVRIK_CLI_PATH, "telnet", "127.0.0.1:" + std::to_string(server.Port)}, true);
  EXPECT_TRUE(cli.ReadUntil("login: ")) << cli.Output;
  EXPECT_EQ(cli.Output.find('\xff'), std::string::npos) << "telnet commands in the output";
  // The server is still waiting for a login name, so it is the end of input that has to end the
  // client, and with exit code 0.
  cli.CloseInput();
  ASSERT_TRUE(cli.Exited(kWait));
  EXPECT_EQ(cli.ExitCode, 0);
}

TEST(TelnetServer, CommandLineClientFailures) {
  // Exit code 2 goes with a missing argument, 1 with an address that was given but cannot be used.
  // The last case names no port, and its message shows 23 as the default.
  struct Case {
    std::vector<std::string> Args;
    int Exit;
    std::string Error;
  } cases[] = {
      {{"telnet"}, 2, "usage: tovrik-cli telnet HOST[:PORT]"},
      {{"telnet", "bbs:99999"}, 1, "The BBS address \"bbs:99999\" needs a port number from 1 to 65535"},
      {{"telnet", "nosuchbbs.invalid"}, 1, "Could not connect to nosuchbbs.invalid:23: the host was not found."},
  };
  for (const Case& c : cases) {
    const test::RunResult r = test::RunCli(c.Args);
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Args.back();
    EXPECT_NE(r.Err.find(c.Error), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace tovrik
