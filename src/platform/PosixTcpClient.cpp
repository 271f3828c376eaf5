/*
 * Runs one TCP connection on a POSIX socket for an owner that does its own polling. Connect or
 * Adopt puts a descriptor in fd_, ReadAvailable moves received bytes into input_ and raises the
 * events, and TakeInput empties it. An fd_ of -1 means no connection. Connect leaves the socket
 * blocking so that Write can wait for buffer space, while reads ask not to wait call by call.
 */
#include "platform/PosixTcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace tovrik {

namespace {

std::string ErrorText(int error) {
  switch (error) {
    case ECONNREFUSED: return "the connection was refused";
    case ETIMEDOUT: return "no answer";
    default: return std::strerror(error);
  }
}

// One address: a non-blocking connect waited for at most timeoutMs. The
// connected socket (blocking again), or -1 with the error in error.
int ConnectTo(const addrinfo& a, int timeoutMs, int& error) {
  const int fd = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      close(fd);
      return -1;
    }
    // The socket turns writable whether the handshake succeeds or fails, so poll alone does not
    // tell which; SO_ERROR holds the outcome, 0 for success.
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    socklen_t len = sizeof error;
    if (ready <= 0) {
      error = ready == 0 ? ETIMEDOUT : errno;
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
      error = errno;
    }
    if (error != 0) {
      close(fd);
      return -1;
    }
  }
  // With O_NONBLOCK still set, a full system buffer would make send fail with EAGAIN, and Write
  // would throw instead of waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

TPosixTcpClient::~TPosixTcpClient() {
  if (fd_ >= 0) close(fd_);
}

void TPosixTcpClient::Connect(const std::string& host, uint16_t port) {
  if (fd_ >= 0) throw ETcpClientError("Already connected.");
  // Lost keeps untaken input, so an earlier connection's bytes may still be here.
  input_.clear();
  reading_ = false;
  const auto fail = [&](const std::string& reason) {
    if (OnConnectFailed) OnConnectFailed(ConnectFailureText(host, port, reason));
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    fail(lookup == EAI_NONAME || lookup == EAI_NODATA ? "the host was not found" : gai_strerror(lookup));
    return;
  }
  // Each address in turn, all within the one time-out.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
  int error = ETIMEDOUT;
  // With 30000 ms allowed, a first address refused after 200 ms leaves 29800 for the next. The
  // last attempt's error is the one reported.
  for (const addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    fd_ = ConnectTo(*a, static_cast<int>(left), error);
  }
  freeaddrinfo(found);
  if (fd_ < 0) {
    fail(error == ETIMEDOUT ? ConnectTimeoutReason(ConnectTimeoutMs) : ErrorText(error));
    return;
  }
  if (OnConnected) OnConnected();
}

void TPosixTcpClient::Adopt(int fd) {
  if (fd_ >= 0) throw ETcpClientError("Already connected.");
  input_.clear();
  reading_ = false;
  fd_ = fd;
  if (OnConnected) OnConnected();
}

bool TPosixTcpClient::StartReading() {
  if (fd_ < 0) return false;
  reading_ = true;
  return true;
}

std::string TPosixTcpClient::TakeInput() { return std::exchange(input_, {}); }

void TPosixTcpClient::ReadAvailable() {
  if (fd_ < 0) return;
  std::string reason;
  bool ended = false;
  // One read per wake-up, and none while a whole read is still untaken: what a
  // fast peer sends waits in the system (which slows the peer down) until the
  // owner has dealt with what came before.
  if (input_.size() < kReadLimit) {
    char buffer[kReadLimit];
    const size_t room = kReadLimit - input_.size();
    ssize_t n;
    do {
      // The socket itself is blocking; without MSG_DONTWAIT a wake-up with nothing to read would
      // hang the poll loop.
      n = recv(fd_, buffer, room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      input_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      ended = true;
      if (n < 0) reason = ErrorText(errno);
    }
  }
  if (!input_.empty() && reading_ && OnDataReady) OnDataReady();
  // The data handler may have called Close, which leaves fd_ at -1; then no OnClosed follows.
  if (ended && fd_ >= 0) Lost(reason);
}

// Resets the state before raising OnClosed, so the handler sees Connected() false and may call
// Connect at once.
void TPosixTcpClient::Lost(const std::string& reason) {
  close(fd_);
  fd_ = -1;
  reading_ = false;
  if (OnClosed) OnClosed(reason);
}

void TPosixTcpClient::Write(std::string_view bytes) {
  if (fd_ < 0) throw ETcpClientError("Not connected.");
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a broken connection into an error instead of a SIGPIPE. send
    // may take only part of the bytes; the loop sends the rest.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ETcpClientError(std::string("Could not send: ") + ErrorText(errno) + ".");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void TPosixTcpClient::Close(bool notifyPeer) {
  if (fd_ < 0) return;
  if (notifyPeer) {
    shutdown(fd_, SHUT_WR);
  } else {
    // Lingering on with a time of zero makes close drop unsent bytes and reset the connection.
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  close(fd_);
  fd_ = -1;
  reading_ = false;
  input_.clear();
}

}  // namespace tovrik
