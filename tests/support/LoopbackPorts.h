// Loopback ports for tests of connections: a free port (where nothing listens
// once it is returned), and one whose listening queue is full, so that a
// connection attempt gets no answer at all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tovrik::test {

// A socket bound to 127.0.0.1 on a port of the system's choice.
inline int BoundLoopbackSocket(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A port nothing listens on (until someone takes it).
inline uint16_t FreeLoopbackPort() {
  uint16_t port = 0;
  close(BoundLoopbackSocket(port));
  return port;
}

class TUnansweringListener {
 public:
  TUnansweringListener() {
    listener_ = BoundLoopbackSocket(port_);
    listen(listener_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // Connections are made until one stays unanswered: the queue is full then.
    for (int i = 0; i < 16; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(fd);
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 500) == 0) break;
    }
  }
  ~TUnansweringListener() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  TUnansweringListener(const TUnansweringListener&) = delete;
  TUnansweringListener& operator=(const TUnansweringListener&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int listener_;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace tovrik::test
