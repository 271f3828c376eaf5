// A communications port with its far side, as the shared port cases drive it:
// the port, the peer that sends to it and collects what it writes, and the
// user-interface thread (always the test's own thread) whose queued work runs
// only while the test waits. TSocketPairRig is the toolkit-free one: a TFdPort
// on one end of a socket pair, the test holding the other end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/CustomComPort.h"
#include "platform/FdPort.h"

namespace tovrik::test {

inline constexpr int kPortWaitMs = 20000;  // generous upper bound for any wait

// The user-interface thread of a port under test.
class TUiThread {
 public:
  virtual ~TUiThread() = default;
  virtual void Post(std::function<void()> fn) = 0;
  virtual bool IsUiThread() const = 0;
  // Runs the queued work until cond holds; false when ms pass first.
  virtual bool WaitFor(const std::function<bool()>& cond, int ms) = 0;

  void Attach(TCustomComPort& port) {
    port.SetUiThread([this](std::function<void()> fn) { Post(std::move(fn)); }, [this] { return IsUiThread(); });
  }
};

// A queue of closures that the test's thread runs while it waits.
class TQueueUiThread final : public TUiThread {
 public:
  void Post(std::function<void()> fn) override {
    {
      std::lock_guard lk(m_);
      q_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  bool IsUiThread() const override { return std::this_thread::get_id() == id_; }
  bool WaitFor(const std::function<bool()>& cond, int ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      RunAll();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock lk(m_);
      cv_.wait_for(lk, std::chrono::milliseconds(5), [&] { return !q_.empty(); });
    }
  }
  void RunAll() {
    for (;;) {
      std::deque<std::function<void()>> q;
      {
        std::lock_guard lk(m_);
        q.swap(q_);
      }
      if (q.empty()) return;
      for (auto& fn : q) fn();
    }
  }
  size_t Queued() {
    std::lock_guard lk(m_);
    return q_.size();
  }

 private:
  std::thread::id id_ = std::this_thread::get_id();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

class TPortRig {
 public:
  virtual ~TPortRig() = default;
  virtual const char* Name() const = 0;
  virtual TCustomComPort& Port() = 0;
  virtual TUiThread& Ui() = 0;
  // The far side sends; small amounts leave at once, more follows while waiting.
  virtual void Send(std::string_view bytes) = 0;
  // Everything the far side has received so far.
  virtual std::string Received() = 0;
  // The far side ends the connection.
  virtual void Hangup() = 0;
  // Opens the closed port again, on a fresh connection.
  virtual void Reopen() = 0;
  // True once the port and the far side are connected.
  virtual bool FarSideReady() = 0;

  // Waits (running the user-interface thread's work and the far side) until cond.
  bool WaitFor(const std::function<bool()>& cond, int ms = kPortWaitMs) {
    return Ui().WaitFor(
        [&] {
          PumpFarSide();
          return cond();
        },
        ms);
  }
  bool Connected() { return WaitFor([&] { return Port().CarrierPresent() && FarSideReady(); }); }

 protected:
  virtual void PumpFarSide() {}
};

// A TFdPort on one end of a socket pair; the test holds the other end, without
// blocking, and moves its bytes while it waits.
class TSocketPairRig final : public TPortRig {
 public:
  explicit TSocketPairRig(std::unique_ptr<TUiThread> ui, const char* name = "FdPort")
      : name_(name), ui_(std::move(ui)) {
    ui_->Attach(port_);
    NewPair();
    port_.SetOpen(true);
  }
  ~TSocketPairRig() override {
    port_.SetOpen(false);
    CloseFds();
  }

  const char* Name() const override { return name_; }
  TCustomComPort& Port() override { return port_; }
  TFdPort& FdPort() { return port_; }
  TUiThread& Ui() override { return *ui_; }
  void Send(std::string_view bytes) override {
    pending_ += bytes;
    PumpFarSide();
  }
  std::string Received() override {
    PumpFarSide();
    return received_;
  }
  void Hangup() override {
    if (far_ >= 0) close(far_);
    far_ = -1;
  }
  void Reopen() override {
    CloseFds();
    NewPair();
    port_.SetOpen(true);
  }
  bool FarSideReady() override { return far_ >= 0; }
  size_t Unsent() const { return pending_.size(); }

 protected:
  void PumpFarSide() override {
    if (far_ < 0) return;
    while (!pending_.empty()) {
      const ssize_t n = send(far_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      pending_.erase(0, static_cast<size_t>(n));
    }
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(far_, buf, sizeof buf, 0);
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  void NewPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    near_ = fds[0];
    far_ = fds[1];
    fcntl(far_, F_SETFL, fcntl(far_, F_GETFL) | O_NONBLOCK);
    port_.SetDescriptors(near_, near_);
  }
  void CloseFds() {
    if (near_ >= 0) close(near_);
    if (far_ >= 0) close(far_);
    near_ = far_ = -1;
  }

  const char* name_;
  std::unique_ptr<TUiThread> ui_;
  int near_ = -1;
  int far_ = -1;
  std::string pending_;
  std::string received_;
  TFdPort port_;  // last: closed before the descriptors go
};

struct TRigMaker {
  const char* Name;
  std::function<std::unique_ptr<TPortRig>()> Make;
};

inline std::string RigName(const ::testing::TestParamInfo<TRigMaker>& info) { return info.param.Name; }

}  // namespace tovrik::test
