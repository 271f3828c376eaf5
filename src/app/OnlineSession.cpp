#include "app/OnlineSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "app/AutoDownload.h"
#include "app/PortTerminal.h"
#include "platform/Descriptors.h"
#include "platform/FdPort.h"
#include "platform/PosixTcpClient.h"
#include "telnet/TelnetClient.h"
#include "telnet/TelnetRelay.h"
#include "transfer/ProtocolComponent.h"

namespace tovrik {

namespace {

// BBS bytes held for the local port before the BBS is read no further (the port
// itself stops reading at its own high-water mark).
constexpr size_t kToPortLimit = size_t{1} << 20;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The session's user-interface thread: the thread running the poll loop. Work
// posted from other threads waits in a queue and wakes the loop through a pipe.
class TLoopThread {
 public:
  TLoopThread() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw EDescriptorError(ErrnoText("pipe"));
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
  ~TLoopThread() {
    close(wakeRead_);
    close(wakeWrite_);
  }
  TLoopThread(const TLoopThread&) = delete;
  TLoopThread& operator=(const TLoopThread&) = delete;

  void Post(std::function<void()> fn) {
    {
      std::lock_guard lk(lock_);
      queue_.push_back(std::move(fn));
    }
    const char b = 1;
    [[maybe_unused]] const ssize_t n = write(wakeWrite_, &b, 1);  // a full pipe is awake already
  }
  bool IsLoopThread() const { return std::this_thread::get_id() == id_; }
  int WakeFd() const { return wakeRead_; }

  void RunQueued() {
    char buf[256];
    while (read(wakeRead_, buf, sizeof buf) > 0) {
    }
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lk(lock_);
        work.swap(queue_);
      }
      if (work.empty()) return;
      for (auto& fn : work) fn();
    }
  }

 private:
  std::thread::id id_ = std::this_thread::get_id();
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
};

// The protocol's notifications on the loop thread; one that fails is reported.
class TLoopNotifySink final : public TNotifySink {
 public:
  TLoopNotifySink(TLoopThread& loop, std::ostream& err) : loop_(loop), err_(err) {}
  bool Call(TComPort& port, std::function<void()> fn, int ms) override {
    return port.CallOnUiThread(Guarded(std::move(fn)), ms);
  }
  void Post(TComPort&, std::function<void()> fn) override { loop_.Post(Guarded(std::move(fn))); }

 private:
  std::function<void()> Guarded(std::function<void()> fn) {
    return [this, fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        err_ << e.what() << "\n";
      }
    };
  }
  TLoopThread& loop_;
  std::ostream& err_;
};

// The descriptors' side of the auto-download: the terminal is the output, the
// boxes and the file lines go to err.
class TSessionHost final : public TDownloadHost {
 public:
  TSessionHost(TPortTerminal& terminal, std::string downloadPath, std::ostream& err)
      : terminal_(terminal), downloadPath_(std::move(downloadPath)), err_(err) {}

  bool AnyFailed = false;

  void SetTerminalActive(bool active) override { terminal_.SetActive(active); }
  void ShowOnTerminal(std::string_view bytes) override { terminal_.Show(bytes); }
  bool SwallowsTransferTail() override { return true; }
  std::string DownloadPath() override { return downloadPath_; }
  void ShowProtocolError(const std::string& text) override { err_ << text << "\n"; }
  void ShowError(const std::string& text) override { err_ << text << "\n"; }
  void FileDone(const TDownloadedFile& file) override {
    switch (file.Outcome) {
      case TDownloadedFile::Received:
        err_ << "Received " << file.Path.string() << " (" << file.Size << " bytes)\n";
        break;
      case TDownloadedFile::Skipped: err_ << "Skipped " << file.Path.string() << ": " << file.Reason << "\n"; break;
      case TDownloadedFile::Failed: err_ << "Failed " << file.Path.string() << ": " << file.Reason << "\n"; break;
    }
  }
  void TransferDone(const std::string& summary, bool ok) override {
    if (ok) return;  // the file lines said it all
    AnyFailed = true;
    err_ << summary << "\n";
  }

 private:
  TPortTerminal& terminal_;
  std::string downloadPath_;
  std::ostream& err_;
};

// Both ends of the socket pair in place of the loopback: the port's and the
// local server's, which the loop reads and writes without blocking.
struct TLocalPair {
  int Port = -1;
  int Server = -1;
  TLocalPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw EDescriptorError(ErrnoText("socketpair"));
    Port = fds[0];
    Server = fds[1];
    fcntl(Server, F_SETFL, fcntl(Server, F_GETFL) | O_NONBLOCK);
  }
  ~TLocalPair() {
    close(Port);
    close(Server);
  }
  TLocalPair(const TLocalPair&) = delete;
  TLocalPair& operator=(const TLocalPair&) = delete;
};

}  // namespace

int RunOnlineSession(const TOnlineSessionOptions& options, std::ostream& err) {
  TIgnoreBrokenPipe pipeGuard;
  try {
    const TTelnetAddress address = ParseTelnetAddress(options.Address);
    TLoopThread loop;
    TLocalPair pair;
    TFdPort port(pair.Port, pair.Port);
    port.SetUiThread([&loop](std::function<void()> fn) { loop.Post(std::move(fn)); },
                     [&loop] { return loop.IsLoopThread(); });
    port.SetOpen(true);

    TPortTerminal terminal(port, [&](std::string_view bytes) { WriteAll(options.Out, bytes); });
    TProtocol protocol;
    protocol.SetNotifySink(std::make_shared<TLoopNotifySink>(loop, err));
    TSessionHost host(terminal, options.DownloadPath, err);
    TAutoDownload download(host, port, protocol);

    const std::unique_ptr<TPosixTcpClient> connection =
        options.Connection ? options.Connection() : std::make_unique<TPosixTcpClient>();
    TPosixTcpClient& tcp = *connection;
    tcp.ConnectTimeoutMs = options.ConnectTimeoutMs;
    TTelnet telnet(tcp);
    telnet.Terminal = "ansi";
    telnet.Raw = options.Raw;
    std::string toPort;  // BBS bytes on their way into the local port
    std::string failure;
    TSubscriptions listening;
    listening += telnet.OnDataAvailable.Subscribe([&](TTelnet&, std::string_view data) { toPort += data; });
    listening += telnet.OnConnectError.Subscribe([&](TTelnet&, const std::string& error) { failure = error; });
    listening += telnet.OnDisconnect.Subscribe([&](TTelnet&) { download.ConnectionEnded(); });

    // As Dial: the protocol bound before and after connecting, the trigger armed
    // and binary transmission asked for once connected.
    telnet.Host = address.Host;
    telnet.Port = address.Port;
    download.BindProtocol();
    telnet.ConnectToHost();
    if (!telnet.Connected()) {
      err << failure << "\n";
      return 1;
    }
    download.BindProtocol();
    download.ArmDownloadTrigger();
    AskForBinary(telnet);

    bool inputOpen = true;
    bool portShut = false;  // the local server's side is closed for writing: the port ends
    for (;;) {
      loop.RunQueued();
      if (!port.Open()) break;
      // Once the BBS has gone and everything it sent is in the port, the port is
      // ended too; the loop runs on until it has shown the last bytes and closed.
      if (!telnet.Connected() && !download.Transferring() && toPort.empty() && !portShut) {
        shutdown(pair.Server, SHUT_WR);
        portShut = true;
      }

      enum { kWake, kServer, kBbs, kIn };
      pollfd fds[4] = {{loop.WakeFd(), POLLIN, 0},
                       {pair.Server, static_cast<short>(POLLIN | (toPort.empty() ? 0 : POLLOUT)), 0},
                       {-1, POLLIN, 0},
                       {-1, POLLIN, 0}};
      if (telnet.Connected() && toPort.size() < kToPortLimit) fds[kBbs].fd = tcp.Fd();
      // While a transfer has the connection, typed input waits.
      if (telnet.Connected() && inputOpen && !download.Transferring()) fds[kIn].fd = options.In;
      if (poll(fds, 4, -1) < 0) {
        if (errno == EINTR) continue;
        throw EDescriptorError(ErrnoText("poll failed"));
      }
      if (fds[kBbs].revents) tcp.ReadAvailable();
      if (fds[kServer].revents & POLLOUT) {
        const ssize_t n = send(pair.Server, toPort.data(), toPort.size(), MSG_NOSIGNAL);
        if (n > 0) toPort.erase(0, static_cast<size_t>(n));
      }
      if (fds[kServer].revents & (POLLIN | POLLHUP)) {
        char buffer[16384];
        const ssize_t n = recv(pair.Server, buffer, sizeof buffer, 0);
        // The protocol's replies (and nothing else: the terminal sends no keys).
        if (n > 0 && telnet.Connected()) telnet.SendData(std::string_view(buffer, static_cast<size_t>(n)));
      }
      if (fds[kIn].revents) {
        char buffer[4096];
        const ssize_t n = read(options.In, buffer, sizeof buffer);
        if (n < 0 && errno != EINTR) throw EDescriptorError(ErrnoText("cannot read the input"));
        if (n == 0) {
          inputOpen = false;
          telnet.DisconnectFromHost(true);
        } else if (n > 0 && telnet.Connected()) {
          telnet.SendData(std::string_view(buffer, static_cast<size_t>(n)));
        }
      }
    }
    telnet.DisconnectFromHost(true);
    return host.AnyFailed ? kDownloadFailed : 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

int RunCall(const std::string& address, const std::optional<std::string>& downloadPath,
            std::function<std::unique_ptr<TPosixTcpClient>()> connection, bool raw, std::ostream& err) {
  if (downloadPath) {
    TOnlineSessionOptions options;
    options.Address = address;
    options.DownloadPath = *downloadPath;
    options.Connection = std::move(connection);
    options.Raw = raw;
    return RunOnlineSession(options, err);
  }
  TTelnetRelayOptions options;
  options.Address = address;
  options.Connection = std::move(connection);
  options.Raw = raw;
  return RunTelnetRelay(options, err);
}

}  // namespace tovrik
