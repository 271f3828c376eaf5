/*
 * Moves received bytes, queued output, triggers and jobs between a transport's dispatching thread,
 * other threads and an optional main thread. Input flows from Received through Scan, which makes
 * bytes readable and turns matches and thresholds into events. Deliver then calls handlers
 * directly or hands them to PostHandlerCall and RunHandlerCall for the main thread. Shared state
 * sits behind the non-recursive lock_, so handlers, watchers, jobs, the poster and the wake-up are
 * copied or swapped out under it and called after it is released. A session runs from Opened
 * through BeginShutdown to Closed.
 */
#include "platform/PortDispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tovrik {

TPortDispatcher::TPortDispatcher(TClock clock) : clock_(std::move(clock)) {}

// Posted closures hold life_ weakly and test it before they touch the dispatcher or run their
// function. Dropping the one lasting strong reference here makes that test fail for those still
// queued.
TPortDispatcher::~TPortDispatcher() { life_.reset(); }

// isMainThread is later called with lock_ held (OnMainThread, PostsLocked), so it must not call
// back into the dispatcher. post is called without the lock.
void TPortDispatcher::SetMainThread(TPoster post, std::function<bool()> isMainThread) {
  std::lock_guard lk(lock_);
  post_ = std::move(post);
  isMainThread_ = std::move(isMainThread);
}

bool TPortDispatcher::HasMainThread() const {
  std::lock_guard lk(lock_);
  return post_ && isMainThread_;
}

bool TPortDispatcher::OnMainThread() const {
  std::lock_guard lk(lock_);
  return isMainThread_ && isMainThread_();
}

// True when work for the main thread must be posted: there is one and the caller
// is not it.
bool TPortDispatcher::PostsLocked() const { return post_ && isMainThread_ && !isMainThread_(); }

void TPortDispatcher::SetMainThreadWait(int ms) {
  std::lock_guard lk(lock_);
  waitMs_ = ms;
}

void TPortDispatcher::SetDispatchingThread(std::thread::id id) {
  std::lock_guard lk(lock_);
  dispatchingThread_ = id;
}

bool TPortDispatcher::OnDispatchingThread() const {
  std::lock_guard lk(lock_);
  return dispatchingThread_ == std::this_thread::get_id();
}

// ---- state -----------------------------------------------------------------------

// A session's buffers and carrier; triggers and handlers stay.
void TPortDispatcher::ResetSessionLocked(bool open) {
  open_ = open;
  shuttingDown_ = false;
  carrier_ = false;
  in_.clear();
  readPos_ = scanned_ = 0;
  base_ = announced_ = 0;
  stalled_ = false;
  out_.clear();
  outQueued_ = transportPending_ = 0;
  for (auto& h : handlers_) h.LastAvail.reset();
}

void TPortDispatcher::Opened() {
  std::lock_guard lk(lock_);
  ResetSessionLocked(true);
  // RunHandlerCall compares this number with the one stored in the call, which is how a call
  // queued before a close and reopen is recognised and skipped.
  ++session_;
  jobsOpen_ = true;
  triggers_.ResetMatching();
}

void TPortDispatcher::BeginShutdown() {
  {
    std::lock_guard lk(lock_);
    // The flag is set under the lock before the notification, so a waiter either sees it when it
    // tests its condition or is already waiting and gets woken.
    shuttingDown_ = true;
  }
  waitCv_.notify_all();
}

void TPortDispatcher::Closed() {
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lk(lock_);
    ResetSessionLocked(false);
    // Cleared in the same locked step that takes the jobs, so a job that posts another while
    // running below gets false from PostJob.
    jobsOpen_ = false;
    left.swap(jobs_);
  }
  // Only a dispatcher without a transport thread gets here with jobs: they run
  // now, as jobs posted to a closed port do.
  for (auto& job : left) job();
}

bool TPortDispatcher::IsOpen() const {
  std::lock_guard lk(lock_);
  return open_;
}

unsigned TPortDispatcher::Session() const {
  std::lock_guard lk(lock_);
  return session_;
}

bool TPortDispatcher::ShuttingDown() const {
  std::lock_guard lk(lock_);
  return shuttingDown_;
}

int TPortDispatcher::WatchPortState(TPortStateWatcher watcher) {
  std::lock_guard lk(lock_);
  // Watchers and trigger handlers draw their ids from the same counter, which starts at 1.
  watchers_.emplace_back(nextId_, std::move(watcher));
  return nextId_++;
}

void TPortDispatcher::UnwatchPortState(int id) {
  std::lock_guard lk(lock_);
  std::erase_if(watchers_, [id](const auto& w) { return w.first == id; });
}

void TPortDispatcher::NotifyPortState(TPortState state) {
  // Only ids are collected first, because a watcher may add or remove watchers while it runs and
  // that would invalidate an iterator over watchers_. One added during the round is not told of
  // this state.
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
      // The copy keeps the function alive even if the watcher removes itself during the call.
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
  // The availability trigger has no entry in triggers_. It exists only as threshold_, and 0
  // switches it off in Scan and Tick.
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
  handlers_.push_back({nextId_, std::move(handler), thread, 0, nullptr});
  return nextId_++;
}

void TPortDispatcher::DetachTriggerHandler(int id) {
  std::lock_guard lk(lock_);
  std::erase_if(handlers_, [id](const THandler& h) { return h.Id == id; });
}

// The pointer is good only while lock_ stays held: attaching or detaching a handler can move the
// elements of handlers_.
TPortDispatcher::THandler* TPortDispatcher::FindHandlerLocked(int id) {
  auto it = std::find_if(handlers_.begin(), handlers_.end(), [id](const THandler& h) { return h.Id == id; });
  return it == handlers_.end() ? nullptr : &*it;
}

// ---- input -------------------------------------------------------------------------

size_t TPortDispatcher::InBuffUsed() const {
  std::lock_guard lk(lock_);
  // Bytes from scanned_ on are left out, since the data triggers have not seen them yet.
  return scanned_ - readPos_;
}

// Reading only moves the read position; the bytes stay where they are until
// Received makes room, so a span handed out by Peek stays valid.
void TPortDispatcher::AdvanceReadLocked(size_t count, bool& wake) {
  readPos_ += count;
  // Reading resumes at half the mark, not just below it, so a slow reader does not wake the
  // transport for every few bytes. With a mark of 100, a stalled transport is woken once 50 or
  // fewer bytes are unread. The caller passes wake on to Wake after unlocking.
  if (stalled_ && in_.size() - readPos_ <= highWater_ / 2) {
    stalled_ = false;
    wake = true;
  }
}

void TPortDispatcher::Wake(bool wake) {
  if (!wake) return;
  std::function<void()> fn;
  {
    std::lock_guard lk(lock_);
    fn = wake_;
  }
  if (fn) fn();
}

uint8_t TPortDispatcher::ReadByte() {
  bool wake = false;
  uint8_t b;
  {
    std::lock_guard lk(lock_);
    if (scanned_ == readPos_) throw EPortError(ecBufferIsEmpty);
    b = static_cast<uint8_t>(in_[readPos_]);
    AdvanceReadLocked(1, wake);
  }
  Wake(wake);
  return b;
}

size_t TPortDispatcher::ReadBlock(void* dest, size_t count) {
  bool wake = false;
  size_t n;
  {
    std::lock_guard lk(lock_);
    // Takes what is readable without waiting: a request for 10 bytes with 4 readable copies 4 and
    // returns 4. With nothing readable it returns 0 and leaves dest alone.
    n = std::min(count, scanned_ - readPos_);
    if (n > 0) std::memcpy(dest, in_.data() + readPos_, n);
    AdvanceReadLocked(n, wake);
  }
  Wake(wake);
  return n;
}

std::span<const uint8_t> TPortDispatcher::Peek() const {
  std::lock_guard lk(lock_);
  // Received may move or reallocate in_, so a span is stable only on the thread that calls
  // Received. With no dispatching thread registered the check lets every caller through.
  if (dispatchingThread_ != std::thread::id() && dispatchingThread_ != std::this_thread::get_id())
    throw std::logic_error("Peek is for the port's dispatching thread");
  return {reinterpret_cast<const uint8_t*>(in_.data()) + readPos_, scanned_ - readPos_};
}

void TPortDispatcher::Consume(size_t count) {
  bool wake = false;
  {
    std::lock_guard lk(lock_);
    // The count is capped at the readable bytes, so readPos_ cannot pass scanned_.
    AdvanceReadLocked(std::min(count, scanned_ - readPos_), wake);
  }
  Wake(wake);
}

void TPortDispatcher::DiscardInput() {
  bool wake = false;
  {
    std::lock_guard lk(lock_);
    // Unscanned bytes are stepped over without the triggers seeing them, which keeps readPos_ from
    // passing scanned_. The stream offsets still advance, so an availability call already queued
    // for these bytes finds nothing unread and is skipped.
    scanned_ = in_.size();
    AdvanceReadLocked(in_.size() - readPos_, wake);
  }
  Wake(wake);
}

void TPortDispatcher::SetReceiveHighWater(size_t bytes) {
  bool wake = false;
  {
    std::lock_guard lk(lock_);
    // A mark of 0 would make ReceiveRoom return 0 even for an empty buffer, and reading would
    // never start.
    highWater_ = std::max<size_t>(bytes, 1);
    // Any room under the new mark is enough here, unlike the half-mark rule for readers: raising
    // the mark from 100 to 200 with 120 bytes unread wakes a stalled transport at once.
    if (stalled_ && in_.size() - readPos_ < highWater_) {
      stalled_ = false;
      wake = true;
    }
  }
  Wake(wake);
}

size_t TPortDispatcher::ReceiveHighWater() const {
  std::lock_guard lk(lock_);
  return highWater_;
}

size_t TPortDispatcher::ReceiveRoom() {
  std::lock_guard lk(lock_);
  const size_t unread = in_.size() - readPos_;
  if (unread < highWater_) return highWater_ - unread;
  // Remembered so that a later read, discard or higher mark knows a wake-up is owed. With a mark
  // of 100, 30 unread bytes give room for 70, while 100 unread give 0 and set this flag.
  stalled_ = true;
  return 0;
}

size_t TPortDispatcher::ReceiveCapacity() const {
  std::lock_guard lk(lock_);
  return in_.capacity();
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
    // Tested before the count, so even an empty write raises the error on a closed port.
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
  // Blocks already handed out by TakeOutput are not recalled and stay counted in
  // transportPending_.
  out_.clear();
  outQueued_ = 0;
}

void TPortDispatcher::SetWake(std::function<void()> wake) {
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
  // The queue may grow past kOutputBufferSize, and the unsigned subtraction would then wrap. With
  // 192 bytes used 8000 are free; with 9000 used the result is 0.
  s.OutputFree = s.OutputUsed >= kOutputBufferSize ? 0 : kOutputBufferSize - s.OutputUsed;
  return s;
}

// ---- jobs --------------------------------------------------------------------------

bool TPortDispatcher::PostJob(std::function<void()> fn) {
  std::function<void()> wake;
  {
    std::lock_guard lk(lock_);
    if (!jobsOpen_) return false;
    jobs_.push_back(std::move(fn));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

void TPortDispatcher::RunJobs() {
  // Each pass takes the whole queue and runs it in posting order. Jobs posted meanwhile land in
  // the emptied queue and are run by the next pass, so the loop ends only when a pass finds none.
  for (;;) {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lk(lock_);
      jobs.swap(jobs_);
    }
    if (jobs.empty()) return;
    for (auto& job : jobs) job();
  }
}

void TPortDispatcher::FinishJobs() {
  for (;;) {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lk(lock_);
      if (jobs_.empty()) {
        // Finding the queue empty and refusing further jobs happen under one lock. Were they
        // separate, a job could be accepted in between and never run by this thread.
        jobsOpen_ = false;
        return;
      }
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }
}

// ---- main thread -------------------------------------------------------------------

bool TPortDispatcher::CallOnMainThread(std::function<void()> fn, int ms) {
  struct TCall {
    std::function<void()> Fn;
    bool Started = false;
    bool Done = false;
    bool Released = false;
  };
  // Shared with the posted closure, because the caller may give up and return before the main
  // thread gets to it. Its flags are guarded by lock_.
  auto call = std::make_shared<TCall>();
  TPoster post;
  {
    std::lock_guard lk(lock_);
    if (PostsLocked()) {
      if (shuttingDown_) return false;
      post = post_;
      // Moves the counter that availability calls are compared with, so a later availability event
      // is not folded into a call queued ahead of this one.
      ++nonAvailPosts_;
    }
  }
  // No poster was taken: there is no main thread or the caller is already on it. fn runs here and
  // ms plays no part; posting and waiting on the main thread would block the very thread that has
  // to run it.
  if (!post) {
    fn();
    return true;
  }
  call->Fn = std::move(fn);
  std::weak_ptr<int> life = life_;
  post([this, life, call] {
    if (!life.lock()) return;
    {
      std::lock_guard lk(lock_);
      if (call->Released) return;
      call->Started = true;
    }
    call->Fn();
    {
      std::lock_guard lk(lock_);
      call->Done = true;
    }
    waitCv_.notify_all();
  });
  std::unique_lock lk(lock_);
  // A negative ms counts as 0, which still posts the call but hardly waits for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  waitCv_.wait_until(lk, deadline, [&] { return call->Done || shuttingDown_; });
  if (call->Done) return true;
  // A call that has not begun is withdrawn, so its closure will skip fn. One that has begun cannot
  // be stopped: false is returned while fn may still be running, so whatever fn refers to must
  // outlive this wait.
  if (!call->Started) call->Released = true;
  return false;
}

void TPortDispatcher::PostToMainThread(std::function<void()> fn) {
  TPoster post;
  {
    std::lock_guard lk(lock_);
    // Only the poster is tested, not the calling thread: a caller on the main thread also has fn
    // queued for later, unlike in CallOnMainThread. Without a poster fn runs at once.
    if (post_) {
      post = post_;
      ++nonAvailPosts_;
    }
  }
  if (!post) {
    fn();
    return;
  }
  std::weak_ptr<int> life = life_;
  post([life, fn = std::move(fn)] {
    if (life.lock()) fn();
  });
}

// ---- dispatching -------------------------------------------------------------------

void TPortDispatcher::Received(std::string_view bytes) {
  // Jobs run before the new bytes are stored and even when bytes is empty, so a trigger that a
  // queued job adds is in place before these bytes are scanned.
  RunJobs();
  if (bytes.empty()) return;
  {
    std::lock_guard lk(lock_);
    // Make room at the front once at least half the buffer has been read, so the
    // buffer stays within twice what is unread.
    if (readPos_ > 0 && readPos_ * 2 >= in_.size()) {
      const size_t unread = in_.size() - readPos_;
      std::memmove(in_.data(), in_.data() + readPos_, unread);
      in_.resize(unread);
      base_ += readPos_;
      scanned_ -= readPos_;
      readPos_ = 0;
    }
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    LogLocked(TDispatchEntry::deReadCom, bytes, bytes.size());
  }
  Scan();
}

// Scans the unscanned bytes. At a byte where data triggers match, the bytes in
// front of the longest matched string are announced first (when the threshold
// asks for it), then each matched trigger's event goes out, newest trigger first;
// scanning then resumes after that byte. At the end of the bytes everything
// readable and not yet announced is announced. Without data triggers the scan is
// only a step to the end.
void TPortDispatcher::Scan() {
  for (;;) {
    bool haveAvail = false;
    TPortEvent avail;
    uint64_t frontier = 0;
    std::vector<uint16_t> matched;
    {
      std::lock_guard lk(lock_);
      bool hit = false;
      size_t longest = 0;
      if (triggers_.HasDataTriggers() && scanned_ < in_.size())
        scanned_ += triggers_.Scan(reinterpret_cast<const uint8_t*>(in_.data()) + scanned_, in_.size() - scanned_,
                                   longest, hit);
      else
        scanned_ = in_.size();
      const size_t readable = scanned_ - readPos_;
      // Bytes of the matched string that were read before it completed are not
      // counted twice.
      const size_t announce = hit ? readable - std::min(longest, readable) : readable;
      frontier = base_ + readPos_ + announce;
      // The frontier must have advanced past announced_, so bytes already announced do not raise a
      // second event just because nobody has read them.
      if (threshold_ > 0 && announce >= threshold_ && frontier > announced_) {
        announced_ = frontier;
        haveAvail = true;
        avail = {tmAvail, kAvailTriggerHandle, static_cast<uint32_t>(announce)};
      }
      if (hit) matched = triggers_.MatchedHandles();
    }
    if (haveAvail) Deliver(avail, frontier);
    // A pass without a match has reached the end of the buffer. After a match the loop always goes
    // round again, even when the match ended on the last byte, so that the matched string itself
    // gets announced.
    if (matched.empty()) return;
    for (uint16_t handle : matched) {
      size_t length;
      {
        std::lock_guard lk(lock_);
        // Asked again for each handle, under a fresh lock, because handlers of the previous event
        // ran unlocked and may have changed the trigger list.
        length = triggers_.TakeMatch(handle);  // 0: dropped by an earlier handler
      }
      if (length > 0) Deliver({tmData, handle, static_cast<uint32_t>(length)}, 0);
    }
  }
}

void TPortDispatcher::CheckStatusLocked(std::vector<TPortEvent>& out) {
  for (uint16_t h : triggers_.TakeFiredStatus(StatusLocked())) out.push_back({tmStatus, h, 0});
}

void TPortDispatcher::Tick() {
  RunJobs();
  std::vector<TPortEvent> events;
  uint64_t frontier = 0;
  {
    std::lock_guard lk(lock_);
    const size_t readable = scanned_ - readPos_;
    frontier = base_ + scanned_;
    // Covers bytes Scan left unannounced because the threshold was too high. If 4 bytes arrived
    // under a threshold of 10 and it is then lowered to 1, the next tick announces those 4.
    if (threshold_ > 0 && readable >= threshold_ && frontier > announced_) {
      announced_ = frontier;
      events.push_back({tmAvail, kAvailTriggerHandle, static_cast<uint32_t>(readable)});
    }
    for (uint16_t h : triggers_.TakeExpiredTimers(clock_())) events.push_back({tmTimer, h, 0});
    CheckStatusLocked(events);
  }
  // Events were gathered under one lock and go out in the order availability, timers, status. The
  // frontier has a meaning only for availability.
  for (const auto& ev : events) Deliver(ev, ev.Msg == tmAvail ? frontier : 0);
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
    // Checked on every report, not just on a carrier change, since a new pending count alone can
    // satisfy a trigger on the output queue.
    CheckStatusLocked(events);
  }
  for (const auto& ev : events) Deliver(ev, 0);
}

// Each handler is looked up again right before it runs: one detached by an
// earlier handler (or while its call waited for the main thread) is skipped.
void TPortDispatcher::Deliver(const TPortEvent& ev, uint64_t frontier) {
  std::vector<std::pair<int, THandlerThread>> ids;
  {
    std::lock_guard lk(lock_);
    if (logging_) {
      char text[64];
      std::snprintf(text, sizeof text, "event %u handle %u data %u", static_cast<unsigned>(ev.Msg),
                    static_cast<unsigned>(ev.TriggerHandle), static_cast<unsigned>(ev.Data));
      LogLocked(TDispatchEntry::deTrigger, text, 0);
    }
    // Only ids and thread kinds are kept, as handlers may attach or detach others while they run.
    // A handler attached during this event first sees the next one.
    for (const auto& h : handlers_) ids.emplace_back(h.Id, h.Thread);
  }
  for (const auto& [id, thread] : ids) {
    if (thread != hdDispatcher) {
      PostHandlerCall(id, thread, ev, frontier);
      continue;
    }
    TTriggerHandler fn;
    {
      std::lock_guard lk(lock_);
      THandler* h = FindHandlerLocked(id);
      if (!h) continue;
      fn = h->Fn;
    }
    fn(ev);
  }
}

// A call for the main thread. An availability event is folded into the handler's
// own call that is still waiting, when nothing but availability calls has been
// posted since. Only an hdMainThread handler without calls still waiting is
// waited for: once one has not run in time, the main thread is known to be busy
// and its later calls simply queue up behind it.
void TPortDispatcher::PostHandlerCall(int id, THandlerThread thread, const TPortEvent& ev, uint64_t frontier) {
  std::shared_ptr<THandlerCall> call;
  TTriggerHandler direct;
  TPoster post;
  bool wait = false;
  int waitMs = 0;
  {
    std::lock_guard lk(lock_);
    THandler* h = FindHandlerLocked(id);
    if (!h) return;
    if (!PostsLocked()) {
      direct = h->Fn;
    } else {
      const bool avail = ev.Msg == tmAvail;
      // A call that has started has already worked out its byte count, so a raised frontier would
      // be lost on it. If an unstarted call announces up to offset 10 and a new event reaches 25,
      // the call is moved to 25 and nothing is posted.
      if (avail && h->LastAvail && !h->LastAvail->Started && h->LastAvail->Mark == nonAvailPosts_ &&
          h->LastAvail->Session == session_) {
        h->LastAvail->Frontier = std::max(h->LastAvail->Frontier, frontier);
        return;
      }
      call = std::make_shared<THandlerCall>();
      call->HandlerId = id;
      call->Event = ev;
      call->Frontier = frontier;
      call->Session = session_;
      if (avail) {
        h->LastAvail = call;
      } else {
        ++nonAvailPosts_;
        h->LastAvail.reset();
      }
      // Taken after the increment above. For an availability call it equals the counter until some
      // other kind of call is posted, and from then on later events need a call of their own.
      call->Mark = nonAvailPosts_;
      // Decided before Outstanding is raised for this call, so 0 means that no earlier call of
      // this handler is still queued or running.
      wait = thread == hdMainThread && h->Outstanding == 0 && !shuttingDown_;
      ++h->Outstanding;
      post = post_;
      waitMs = waitMs_;
    }
  }
  if (direct) {
    direct(ev);
    return;
  }
  std::weak_ptr<int> life = life_;
  post([this, life, call] {
    if (life.lock()) RunHandlerCall(call);
  });
  if (!wait) return;
  std::unique_lock lk(lock_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // A timeout withdraws nothing here: the call stays queued and its handler still runs when the
  // main thread gets to it.
  waitCv_.wait_until(lk, deadline, [&] { return call->Done || shuttingDown_; });
}

// On the main thread. An availability call announces the bytes up to its frontier
// that are still unread; none left, or a closed or reopened port, and the handler
// is not called.
void TPortDispatcher::RunHandlerCall(const std::shared_ptr<THandlerCall>& call) {
  TTriggerHandler fn;
  TPortEvent ev = call->Event;
  {
    std::lock_guard lk(lock_);
    call->Started = true;
    THandler* h = FindHandlerLocked(call->HandlerId);
    if (h && open_ && call->Session == session_) {
      fn = h->Fn;
      if (ev.Msg == tmAvail) {
        const uint64_t readAt = base_ + readPos_;
        const uint64_t unread = call->Frontier > readAt ? call->Frontier - readAt : 0;
        // The count is worked out anew because bytes may have been read since posting. With base_
        // 100, readPos_ 20 and a frontier of 140, reading stands at 120 and 20 bytes are
        // announced, even if more have arrived since. Once reading reaches 140 the count is 0.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(unread, scanned_ - readPos_));
        if (n == 0) fn = nullptr;
        ev.Data = static_cast<uint32_t>(n);
      }
    }
  }
  if (fn) fn(ev);
  {
    std::lock_guard lk(lock_);
    // Done also for a skipped call; otherwise a waiting dispatching thread would sit out its full
    // time, and Outstanding would stay raised and stop later waits for this handler. The handler
    // is looked up again because it may have detached itself during fn.
    call->Done = true;
    if (THandler* h = FindHandlerLocked(call->HandlerId); h && h->Outstanding > 0) --h->Outstanding;
  }
  waitCv_.notify_all();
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
  // Once kLogEntries are held, the oldest entry makes way for the new one.
  if (log_.size() == kLogEntries) log_.pop_front();
  const bool bytes = kind == TDispatchEntry::deReadCom || kind == TDispatchEntry::deWriteCom;
  // Reads and writes keep their first kLogDataBytes bytes but the full count: a read of 1500 bytes
  // is stored as 64 bytes with Count 1500. Event and user texts are stored whole.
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
  // Indexed by TDispatchEntry::TKind, so the order must follow that enumeration.
  static const char* const kKinds[] = {"ReadCom", "WriteCom", "Trigger", "User"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // DispatchLog returns a copy, so the file is written without holding lock_ and the port's
  // threads are not held up by the disk.
  for (const auto& e : DispatchLog()) {
    out << e.Tick << ' ' << kKinds[e.Kind];
    if (e.Kind == TDispatchEntry::deReadCom || e.Kind == TDispatchEntry::deWriteCom) {
      out << ' ' << e.Count << ':';
      // unsigned char keeps bytes from 0x80 up from turning negative and printing as more than two
      // digits; hex has room for exactly a space, two digits and the terminator.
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
  // Flushing first brings out errors of buffered writes, so the result covers the whole file and
  // not just its opening.
  return static_cast<bool>(out.flush());
}

}  // namespace tovrik
