// The command line's TCP client against a peer of the test's own on 127.0.0.1
// that has sent far more than one read before the client reads: each wake-up
// takes at most one bounded read, the rest waits in the system, and every byte
// arrives, in order, before the close.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PosixTcpClient.h"
#include "support/LoopbackPorts.h"

namespace tovrik {
namespace {

TEST(PosixTcpClient, EachWakeUpTakesOneBoundedRead) {
  uint16_t port = 0;
  const int listener = test::BoundLoopbackSocket(port);
  ASSERT_EQ(listen(listener, 1), 0);

  TPosixTcpClient client;
  std::vector<size_t> batches;
  std::string received;
  bool closed = false;
  size_t receivedAtClose = 0;
  client.OnDataReady = [&] {
    const std::string bytes = client.TakeInput();
    batches.push_back(bytes.size());
    received += bytes;
  };
  client.OnClosed = [&](const std::string&) {
    closed = true;
    receivedAtClose = received.size();
  };
  client.Connect("127.0.0.1", port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.StartReading());
  const int peer = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(peer, 0);

  // The peer sends without blocking whatever the system takes; before the
  // client reads at all, that is far more than one read.
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  size_t off = 0;
  bool shut = false;
  const auto pump = [&] {
    while (off < sent.size()) {
      const ssize_t n = send(peer, sent.data() + off, sent.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (off == sent.size() && !shut) shut = shutdown(peer, SHUT_WR) == 0;
  };
  pump();
  ASSERT_GT(off, 2 * TPosixTcpClient::kReadLimit);
  pollfd p{client.Fd(), POLLIN, 0};
  while (!closed && poll(&p, 1, 10000) > 0) {
    client.ReadAvailable();
    pump();
  }
  close(peer);

  ASSERT_TRUE(closed);
  EXPECT_EQ(receivedAtClose, sent.size()) << "the close comes after the last bytes";
  EXPECT_TRUE(received == sent) << "every byte, in order";
  ASSERT_FALSE(batches.empty());
  for (size_t b : batches) EXPECT_LE(b, TPosixTcpClient::kReadLimit);
}

}  // namespace
}  // namespace tovrik
