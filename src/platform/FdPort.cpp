#include "platform/FdPort.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrik {

namespace {

// Largest single read from the descriptor.
constexpr size_t kReadChunk = 64 * 1024;
// How long closing waits for queued output to leave.
constexpr int kCloseFlushMs = 1000;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string ErrnoText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

// The write end of the wake-up pipe, shared with the closures that writers on any
// thread call; the lock keeps a late writer from a closed descriptor.
struct TFdPort::TWaker {
  std::mutex Lock;
  int ReadEnd = -1;
  int WriteEnd = -1;

  TWaker() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw EPortError(ecConnectFailed, ErrnoText("pipe", errno));
    ReadEnd = fds[0];
    WriteEnd = fds[1];
  }
  ~TWaker() {
    std::lock_guard lk(Lock);
    close(ReadEnd);
    close(WriteEnd);
    WriteEnd = -1;
  }
  void Wake() {
    std::lock_guard lk(Lock);
    const char b = 1;
    // A full pipe is woken already.
    if (WriteEnd >= 0) [[maybe_unused]] auto n = write(WriteEnd, &b, 1);
  }
  void Drain() const {
    char buf[64];
    while (read(ReadEnd, buf, sizeof buf) > 0) {
    }
  }
};

TFdPort::TFdPort(int readFd, int writeFd, bool ownsDescriptors)
    : readFd_(readFd), writeFd_(writeFd), owns_(ownsDescriptors) {}

TFdPort::~TFdPort() {
  if (Open() && !OnDispatcherThread() && !closing_.exchange(true)) {
    dispatcher_.BeginShutdown();
    Stop();
    dispatcher_.Closed();
    ReleaseDescriptors();
  }
  if (thread_.joinable()) thread_.join();
  dispatcher_.SetWake(nullptr);
}

void TFdPort::SetDescriptors(int readFd, int writeFd, bool ownsDescriptors) {
  if (Open()) throw std::logic_error("the descriptors of an open port cannot change");
  readFd_ = readFd;
  writeFd_ = writeFd;
  owns_ = ownsDescriptors;
}

void TFdPort::SetOpen(bool open) {
  if (!open && OnDispatcherThread()) {
    CloseLater();
    return;
  }
  if (open && OnDispatcherThread()) throw std::logic_error("a port cannot be reopened from its own dispatching thread");
  if (thread_.joinable() && !Open()) thread_.join();  // closed by itself
  if (open == Open()) return;

  if (!open) {
    if (closing_.exchange(true)) {
      // The dispatching thread is closing the port itself and tells the watchers.
      if (thread_.joinable()) thread_.join();
      return;
    }
    dispatcher_.NotifyPortState(psClosing);
    dispatcher_.BeginShutdown();
    Stop();
    dispatcher_.Closed();
    ReleaseDescriptors();
    dispatcher_.NotifyPortState(psClosed);
    return;
  }

  const int readFlags = readFd_ < 0 ? -1 : fcntl(readFd_, F_GETFL);
  const int writeFlags = writeFd_ < 0 ? -1 : fcntl(writeFd_, F_GETFL);
  if (readFlags == -1 || writeFlags == -1)
    throw EPortError(ecNotOpen, "No descriptor to open: " + std::to_string(readFd_) + ", " + std::to_string(writeFd_));
  if (!waker_) waker_ = std::make_shared<TWaker>();
  readFlags_ = readFlags;
  writeFlags_ = writeFlags;
  fcntl(readFd_, F_SETFL, readFlags | O_NONBLOCK);
  if (writeFd_ != readFd_) fcntl(writeFd_, F_SETFL, writeFlags | O_NONBLOCK);

  dispatcher_.Opened();
  dispatcher_.SetWake([waker = waker_] { waker->Wake(); });
  stop_ = false;
  closeHere_ = false;
  closing_ = false;
  thread_ = std::thread([this] { Run(); });
  dispatcher_.NotifyPortState(psOpen);
}

// Ends the dispatching thread from another thread: it runs the jobs left and
// sends the queued output first.
void TFdPort::Stop() {
  stop_ = true;
  waker_->Wake();
  if (thread_.joinable()) thread_.join();
}

void TFdPort::ReleaseDescriptors() {
  fcntl(readFd_, F_SETFL, readFlags_);
  if (writeFd_ != readFd_) fcntl(writeFd_, F_SETFL, writeFlags_);
  if (!owns_) return;
  close(readFd_);
  if (writeFd_ != readFd_) close(writeFd_);
  readFd_ = writeFd_ = -1;
}

void TFdPort::CloseOnDispatcher() {
  closeHere_ = true;
  waker_->Wake();
}

void TFdPort::Run() {
  dispatcher_.SetDispatchingThread(std::this_thread::get_id());
  const bool socket = IsSocket(writeFd_);
  std::vector<char> buffer(kReadChunk);
  std::string block;     // the output block being written
  size_t written = 0;    // of block
  bool ended = false;    // the connection is over; only jobs and ticks go on
  int64_t nextTick = NowMs() + kMsPerTick;

  auto end = [&](const std::string& error) {
    if (ended) return;
    ended = true;
    block.clear();
    written = 0;
    dispatcher_.DiscardOutput();
    dispatcher_.TransportChanged(0, false);
    ConnectionEnded(error);
  };
  // Writes what the descriptor takes now; false when it takes no more.
  auto writeSome = [&]() {
    for (;;) {
      if (written == block.size()) {
        block.clear();
        written = 0;
        if (!dispatcher_.TakeOutput(block)) return true;
      }
      const char* p = block.data() + written;
      const size_t n = block.size() - written;
      const ssize_t w = socket ? send(writeFd_, p, n, MSG_NOSIGNAL) : write(writeFd_, p, n);
      if (w > 0) {
        written += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      end(ErrnoText("write", errno));
      return false;
    }
  };

  dispatcher_.TransportChanged(0, true);
  while (!stop_ && !closeHere_) {
    dispatcher_.RunJobs();
    if (stop_ || closeHere_) break;
    if (!ended) {
      writeSome();
      if (!ended) dispatcher_.TransportChanged(block.size() - written, true);
    }

    pollfd fds[3] = {{waker_->ReadEnd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    const size_t room = ended ? 0 : dispatcher_.ReceiveRoom();
    if (room > 0) fds[1] = {readFd_, POLLIN, 0};
    if (!ended && written < block.size()) fds[2] = {writeFd_, POLLOUT, 0};
    const int64_t now = NowMs();
    const int timeout = nextTick > now ? static_cast<int>(nextTick - now) : 0;
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
      end(ErrnoText("poll", errno));
      continue;
    }
    if (fds[0].revents) waker_->Drain();
    if (fds[1].revents) {
      const ssize_t n = read(readFd_, buffer.data(), std::min(room, buffer.size()));
      if (n > 0) dispatcher_.Received(std::string_view(buffer.data(), static_cast<size_t>(n)));
      else if (n == 0) end(std::string());
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) end(ErrnoText("read", errno));
    }
    if (fds[2].revents & (POLLERR | POLLHUP)) end(fds[2].revents & POLLERR ? "write: connection failed" : "");
    if (NowMs() >= nextTick) {
      dispatcher_.Tick();
      nextTick = std::max(nextTick + kMsPerTick, NowMs());
    }
  }

  // Closed from the dispatching thread itself, unless another thread has begun
  // closing meanwhile: then that one tells the watchers.
  const bool closeHere = closeHere_ && !closing_.exchange(true);
  if (closeHere) {
    dispatcher_.NotifyPortState(psClosing);
    dispatcher_.BeginShutdown();
  }
  dispatcher_.FinishJobs();
  if (!ended) {
    // What is still queued goes out, as long as the peer takes it.
    const int64_t deadline = NowMs() + kCloseFlushMs;
    while (!writeSome() && !ended && NowMs() < deadline) {
      pollfd out{writeFd_, POLLOUT, 0};
      poll(&out, 1, static_cast<int>(std::max<int64_t>(deadline - NowMs(), 0)));
    }
  }
  if (closeHere) FinishOnDispatcher();
  dispatcher_.SetDispatchingThread(std::thread::id());
}

void TFdPort::FinishOnDispatcher() {
  dispatcher_.Closed();
  ReleaseDescriptors();
  dispatcher_.NotifyPortState(psClosed);
}

}  // namespace tovrik
