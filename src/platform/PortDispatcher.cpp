#include "platform/PortDispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace tovrik {

TPortDispatcher::TPortDispatcher(TClock clock) : clock_(std::move(clock)) {}

void TPortDispatcher::SetMainThread(TPoster post, std::function<bool()> isMainThread) {
  std::lock_guard lk(lock_);
  post_ = std::move(post);
  isMainThread_ = std::move(isMainThread);
}

void TPortDispatcher::SetMainThreadWait(int ms) {
  std::lock_guard lk(lock_);
  waitMs_ = ms;
}

// ---- state -----------------------------------------------------------------------

// A session's buffers and carrier; triggers and handlers stay.
void TPortDispatcher::ResetSessionLocked(bool open) {
  open_ = open;
  shuttingDown_ = false;
  carrier_ = false;
  in_.clear();
  readPos_ = scanned_ = announced_ = 0;
  out_.clear();
  outQueued_ = transportPending_ = 0;
}

void TPortDispatcher::Opened() {
  std::lock_guard lk(lock_);
  ResetSessionLocked(true);
  triggers_.ResetMatching();
}

void TPortDispatcher::BeginShutdown() {
  {
    std::lock_guard lk(lock_);
    shuttingDown_ = true;
  }
  waitCv_.notify_all();
}

void TPortDispatcher::Closed() {
  std::lock_guard lk(lock_);
  ResetSessionLocked(false);
}

bool TPortDispatcher::IsOpen() const {
  std::lock_guard lk(lock_);
  return open_;
}

bool TPortDispatcher::ShuttingDown() const {
  std::lock_guard lk(lock_);
  return shuttingDown_;
}

int TPortDispatcher::WatchPortState(TPortStateWatcher watcher) {
  std::lock_guard lk(lock_);
  watchers_.emplace_back(nextId_, std::move(watcher));
  return nextId_++;
}

void TPortDispatcher::UnwatchPortState(int id) {
  std::lock_guard lk(lock_);
  std::erase_if(watchers_, [id](const auto& w) { return w.first == id; });
}

void TPortDispatcher::NotifyPortState(TPortState state) {
  std::vector<int> ids;
  {
    std::lock_guard lk(lock_);
    for (const auto& w : watchers_) ids.push_back(w.first);
  }
  for (int id : ids) {
    TPortStateWatcher fn;
    {
      std::lock_guard lk(lock_);
      auto it = std::find_if(watchers_.begin(), watchers_.end(), [id](const auto& w) { return w.first == id; });
      if (it == watchers_.end()) continue;  // removed by an earlier watcher
      fn = it->second;
    }
    fn(state);
  }
}

// ---- triggers ----------------------------------------------------------------------

uint16_t TPortDispatcher::AddStringTrigger(std::string_view data, bool ignoreCase) {
  std::lock_guard lk(lock_);
  if (shuttingDown_) return 0;
  return triggers_.AddDataTrigger(data, ignoreCase);
}

uint16_t TPortDispatcher::NewTimerTrigger() {
  std::lock_guard lk(lock_);
  return triggers_.AddTimerTrigger();
}

uint16_t TPortDispatcher::NewStatusTrigger(TStatusKind kind) {
  std::lock_guard lk(lock_);
  return triggers_.AddStatusTrigger(kind);
}

void TPortDispatcher::ArmTimerTrigger(uint16_t handle, int64_t ticks, bool activate) {
  std::lock_guard lk(lock_);
  triggers_.ArmTimer(handle, clock_(), ticks, activate);
}

int64_t TPortDispatcher::TimerTicksLeft(uint16_t handle) const {
  std::lock_guard lk(lock_);
  return triggers_.TimerTicksLeft(handle, clock_());
}

void TPortDispatcher::ArmStatusTrigger(uint16_t handle, uint32_t value, bool activate) {
  std::lock_guard lk(lock_);
  triggers_.ArmStatus(handle, value, activate, StatusLocked());
}

void TPortDispatcher::DropTrigger(uint16_t handle) {
  std::lock_guard lk(lock_);
  if (!open_) return;
  if (handle == kAvailTriggerHandle) {
    threshold_ = 0;
    return;
  }
  triggers_.Drop(handle);
}

void TPortDispatcher::SetAvailThreshold(size_t count) {
  std::lock_guard lk(lock_);
  threshold_ = count;
}

size_t TPortDispatcher::AvailThreshold() const {
  std::lock_guard lk(lock_);
  return threshold_;
}

int TPortDispatcher::AttachTriggerHandler(TTriggerHandler handler, THandlerThread thread) {
  std::lock_guard lk(lock_);
  handlers_.push_back({nextId_, std::move(handler), thread});
  return nextId_++;
}

void TPortDispatcher::DetachTriggerHandler(int id) {
  std::lock_guard lk(lock_);
  std::erase_if(handlers_, [id](const THandler& h) { return h.Id == id; });
}

// ---- input -------------------------------------------------------------------------

size_t TPortDispatcher::InBuffUsed() const {
  std::lock_guard lk(lock_);
  return scanned_ - readPos_;
}

uint8_t TPortDispatcher::ReadByte() {
  std::lock_guard lk(lock_);
  if (scanned_ == readPos_) throw EPortError(ecBufferIsEmpty);
  const auto b = static_cast<uint8_t>(in_[readPos_++]);
  if (announced_ > 0) --announced_;
  CompactInputLocked();
  return b;
}

size_t TPortDispatcher::ReadBlock(void* dest, size_t count) {
  std::lock_guard lk(lock_);
  const size_t n = std::min(count, scanned_ - readPos_);
  if (n > 0) std::memcpy(dest, in_.data() + readPos_, n);
  readPos_ += n;
  announced_ = announced_ > n ? announced_ - n : 0;
  CompactInputLocked();
  return n;
}

void TPortDispatcher::DiscardInput() {
  std::lock_guard lk(lock_);
  in_.clear();
  readPos_ = scanned_ = announced_ = 0;
}

void TPortDispatcher::CompactInputLocked() {
  if (readPos_ == in_.size()) {
    in_.clear();
    readPos_ = scanned_ = 0;
  } else if (readPos_ >= 4096 && readPos_ * 2 >= in_.size()) {
    in_.erase(0, readPos_);
    scanned_ -= readPos_;
    readPos_ = 0;
  }
}

// ---- output ------------------------------------------------------------------------

void TPortDispatcher::WriteByte(uint8_t byte) {
  const char c = static_cast<char>(byte);
  WriteBlock(&c, 1);
}

void TPortDispatcher::WriteBlock(const void* data, size_t count) {
  std::function<void()> wake;
  {
    std::lock_guard lk(lock_);
    if (!open_) throw EPortError(ecNotOpen);
    if (count == 0) return;
    out_.emplace_back(static_cast<const char*>(data), count);
    outQueued_ += count;
    LogLocked(TDispatchEntry::deWriteCom, out_.back(), count);
    wake = wake_;
  }
  if (wake) wake();
}

size_t TPortDispatcher::PendingOutputCount() const {
  std::lock_guard lk(lock_);
  return outQueued_ + transportPending_;
}

void TPortDispatcher::DiscardOutput() {
  std::lock_guard lk(lock_);
  out_.clear();
  outQueued_ = 0;
}

void TPortDispatcher::SetOutputReady(std::function<void()> wake) {
  std::lock_guard lk(lock_);
  wake_ = std::move(wake);
}

bool TPortDispatcher::TakeOutput(std::string& block) {
  std::lock_guard lk(lock_);
  if (out_.empty()) return false;
  block = std::move(out_.front());
  out_.pop_front();
  outQueued_ -= block.size();
  // Held by the transport until it reports its own count again.
  transportPending_ += block.size();
  return true;
}

bool TPortDispatcher::CarrierPresent() const {
  std::lock_guard lk(lock_);
  return carrier_;
}

TPortStatus TPortDispatcher::StatusLocked() const {
  TPortStatus s;
  s.Carrier = carrier_;
  s.OutputUsed = outQueued_ + transportPending_;
  s.OutputFree = s.OutputUsed >= kOutputBufferSize ? 0 : kOutputBufferSize - s.OutputUsed;
  return s;
}

// ---- dispatching -------------------------------------------------------------------

void TPortDispatcher::Received(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lk(lock_);
    in_.append(bytes);
    LogLocked(TDispatchEntry::deReadCom, bytes, bytes.size());
  }
  Scan();
}

// Scans the unscanned bytes one by one. At a byte where data triggers match, the
// bytes in front of the longest matched string are announced first (when the
// threshold asks for it), then each matched trigger's event goes out, newest
// trigger first; scanning then resumes after that byte. At the end of the bytes
// everything readable and not yet announced is announced.
void TPortDispatcher::Scan() {
  for (;;) {
    std::vector<TPortEvent> avail;
    std::vector<uint16_t> matched;
    bool atEnd = false;
    {
      std::lock_guard lk(lock_);
      bool hit = false;
      size_t longest = 0;
      while (scanned_ < in_.size() && !hit)
        hit = triggers_.Feed(static_cast<uint8_t>(in_[scanned_++]), longest);
      const size_t readable = scanned_ - readPos_;
      size_t announce = readable;
      if (hit) {
        announce = readable > longest ? readable - longest : 0;
        matched = triggers_.MatchedHandles();
      } else {
        atEnd = true;
      }
      if (threshold_ > 0 && announce >= threshold_ && announce > announced_) {
        announced_ = announce;
        avail.push_back({tmAvail, kAvailTriggerHandle, static_cast<uint32_t>(announce)});
      }
    }
    for (const auto& ev : avail) Deliver(ev);
    for (uint16_t handle : matched) {
      size_t length;
      {
        std::lock_guard lk(lock_);
        length = triggers_.TakeMatch(handle);  // 0: dropped by an earlier handler
      }
      if (length > 0) Deliver({tmData, handle, static_cast<uint32_t>(length)});
    }
    if (atEnd) return;
  }
}

void TPortDispatcher::CheckStatusLocked(std::vector<TPortEvent>& out) {
  for (uint16_t h : triggers_.TakeFiredStatus(StatusLocked())) out.push_back({tmStatus, h, 0});
}

void TPortDispatcher::Tick() {
  std::vector<TPortEvent> events;
  {
    std::lock_guard lk(lock_);
    const size_t readable = scanned_ - readPos_;
    if (threshold_ > 0 && readable >= threshold_ && readable > announced_) {
      announced_ = readable;
      events.push_back({tmAvail, kAvailTriggerHandle, static_cast<uint32_t>(readable)});
    }
    for (uint16_t h : triggers_.TakeExpiredTimers(clock_())) events.push_back({tmTimer, h, 0});
    CheckStatusLocked(events);
  }
  for (const auto& ev : events) Deliver(ev);
}

void TPortDispatcher::TransportChanged(size_t transportPending, bool carrier) {
  std::vector<TPortEvent> events;
  {
    std::lock_guard lk(lock_);
    transportPending_ = transportPending;
    if (carrier != carrier_) {
      carrier_ = carrier;
      LogLocked(TDispatchEntry::deUser, carrier ? "carrier on" : "carrier off", 0);
    }
    CheckStatusLocked(events);
  }
  for (const auto& ev : events) Deliver(ev);
}

void TPortDispatcher::Deliver(const TPortEvent& ev) {
  std::vector<int> ids;
  {
    std::lock_guard lk(lock_);
    char text[64];
    std::snprintf(text, sizeof text, "event %u handle %u data %u", static_cast<unsigned>(ev.Msg),
                  static_cast<unsigned>(ev.TriggerHandle), static_cast<unsigned>(ev.Data));
    LogLocked(TDispatchEntry::deTrigger, text, 0);
    for (const auto& h : handlers_) ids.push_back(h.Id);
  }
  // Each handler is looked up again right before it runs: one detached by an
  // earlier handler (or while its call waited for the main thread) is skipped.
  auto current = [this](int id, TTriggerHandler& fn, THandlerThread& thread) {
    std::lock_guard lk(lock_);
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [id](const THandler& h) { return h.Id == id; });
    if (it == handlers_.end()) return false;
    fn = it->Fn;
    thread = it->Thread;
    return true;
  };
  for (int id : ids) {
    TTriggerHandler fn;
    THandlerThread thread;
    if (!current(id, fn, thread)) continue;
    if (thread == hdDispatcher) {
      fn(ev);
      continue;
    }
    const bool done = CallOnMainThread([current, id, ev] {
      TTriggerHandler f;
      THandlerThread t;
      if (current(id, f, t)) f(ev);
    });
    if (!done && ev.Msg == tmAvail) {
      // The bytes stay waiting; the next tick announces them again.
      std::lock_guard lk(lock_);
      announced_ = 0;
    }
  }
}

bool TPortDispatcher::CallOnMainThread(const std::function<void()>& fn) {
  TPoster post;
  {
    std::lock_guard lk(lock_);
    if (!post_ || !isMainThread_ || isMainThread_()) post = nullptr;
    else if (shuttingDown_) return false;
    else post = post_;
  }
  if (!post) {
    fn();
    return true;
  }
  struct TCall {
    bool Started = false;
    bool Done = false;
    bool Cancelled = false;
  };
  auto call = std::make_shared<TCall>();
  post([this, call, fn] {
    {
      std::lock_guard lk(lock_);
      if (call->Cancelled) return;
      call->Started = true;
    }
    fn();
    {
      std::lock_guard lk(lock_);
      call->Done = true;
    }
    waitCv_.notify_all();
  });
  std::unique_lock lk(lock_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
  waitCv_.wait_until(lk, deadline, [&] { return call->Done || shuttingDown_; });
  if (call->Done) return true;
  if (!call->Started) call->Cancelled = true;
  return false;
}

// ---- dispatch log ------------------------------------------------------------------

void TPortDispatcher::SetLogging(bool on) {
  std::lock_guard lk(lock_);
  logging_ = on;
}

bool TPortDispatcher::Logging() const {
  std::lock_guard lk(lock_);
  return logging_;
}

void TPortDispatcher::AddDispatchEntry(const std::string& text) {
  std::lock_guard lk(lock_);
  LogLocked(TDispatchEntry::deUser, text, 0);
}

void TPortDispatcher::LogLocked(TDispatchEntry::TKind kind, std::string_view data, size_t count) {
  if (!logging_) return;
  if (log_.size() == kLogEntries) log_.pop_front();
  const bool bytes = kind == TDispatchEntry::deReadCom || kind == TDispatchEntry::deWriteCom;
  log_.push_back({clock_(), kind, std::string(bytes ? data.substr(0, kLogDataBytes) : data), count});
}

std::vector<TDispatchEntry> TPortDispatcher::DispatchLog() const {
  std::lock_guard lk(lock_);
  return {log_.begin(), log_.end()};
}

void TPortDispatcher::ClearDispatchLog() {
  std::lock_guard lk(lock_);
  log_.clear();
}

bool TPortDispatcher::DumpLog(const std::string& path) const {
  static const char* const kKinds[] = {"ReadCom", "WriteCom", "Trigger", "User"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const auto& e : DispatchLog()) {
    out << e.Tick << ' ' << kKinds[e.Kind];
    if (e.Kind == TDispatchEntry::deReadCom || e.Kind == TDispatchEntry::deWriteCom) {
      out << ' ' << e.Count << ':';
      for (unsigned char c : e.Text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", c);
        out << hex;
      }
    } else {
      out << ' ' << e.Text;
    }
    out << '\n';
  }
  return static_cast<bool>(out.flush());
}

}  // namespace tovrik
