// The toolkit-free heart of a communications port: the receive buffer, the output
// queue, the trigger list, the trigger handlers, the port-state watchers, the
// dispatcher's jobs and the dispatch log, all behind one lock. The transports
// (TSocketPort, TFdPort) wrap it; ComPort.h states the threading rules it keeps.
//
// A transport runs one dispatching thread that calls Received, Tick,
// TransportChanged and RunJobs; those scan the bytes, fire triggers and deliver
// the events. It reads no more than ReceiveRoom allows, so a peer faster than the
// reader stops being read at the high-water mark and is read again once the
// reader has taken half of it; the wake-up set with SetWake tells it so (and
// that output or a job is waiting).
//
// Bytes become readable only once the dispatcher has scanned them, so every data
// trigger sees every byte before any reader can take it. Received bytes are only
// ever moved in memory by Received itself, on the dispatching thread, which is
// what keeps a Peek span valid while other threads read or discard.
//
// Without a main-thread poster (SetMainThread not called) every handler and every
// CallOnMainThread runs on the calling thread.
#pragma once

#include "platform/PortTriggers.h"
#include "platform/PortTypes.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrik {

// Room of the output queue that status triggers of kind skOutFree measure against.
// Writes beyond it are still queued, never refused.
constexpr size_t kOutputBufferSize = 8192;

// Unread bytes at which a transport stops reading its connection.
constexpr size_t kReceiveHighWater = size_t{1} << 20;

struct TDispatchEntry {
  enum TKind : uint8_t { deReadCom, deWriteCom, deTrigger, deUser };
  int64_t Tick = 0;
  TKind Kind = deUser;
  std::string Text;  // bytes of reads and writes (at most kLogDataBytes), else text
  size_t Count = 0;  // byte count of reads and writes
};

class TPortDispatcher {
 public:
  using TClock = std::function<int64_t()>;
  using TPoster = std::function<void(std::function<void()>)>;

  static constexpr size_t kLogEntries = 2000;
  static constexpr size_t kLogDataBytes = 64;

  explicit TPortDispatcher(TClock clock = CurrentTick);
  // Calls still queued on the main thread find the dispatcher gone and do nothing.
  // The dispatcher is destroyed on the main thread.
  ~TPortDispatcher();
  TPortDispatcher(const TPortDispatcher&) = delete;
  TPortDispatcher& operator=(const TPortDispatcher&) = delete;

  // post runs a closure later on the main thread; isMainThread tells whether the
  // caller already is that thread (then handlers are called directly).
  void SetMainThread(TPoster post, std::function<bool()> isMainThread);
  bool HasMainThread() const;
  bool OnMainThread() const;
  // How long the dispatching thread waits for one hdMainThread handler.
  void SetMainThreadWait(int ms);
  // The transport's thread, from its start until it ends; std::thread::id() for
  // none (then any thread may use Peek).
  void SetDispatchingThread(std::thread::id id);
  bool OnDispatchingThread() const;

  // ---- state -------------------------------------------------------------------
  // Opened starts a session: empty buffers, fresh matching, carrier off, jobs
  // accepted. Calls of an earlier session still queued on the main thread are
  // skipped.
  void Opened();
  // From now until Opened: waits for the main thread end at once and no new
  // triggers are added.
  void BeginShutdown();
  void Closed();
  bool IsOpen() const;
  bool ShuttingDown() const;
  // Counts the openings: tells a late call of an earlier session from the current.
  unsigned Session() const;

  int WatchPortState(TPortStateWatcher watcher);
  void UnwatchPortState(int id);
  // Tells every watcher, on the calling thread.
  void NotifyPortState(TPortState state);

  // ---- triggers (any thread) ------------------------------------------------
  // 0 while shutting down.
  uint16_t AddStringTrigger(std::string_view data, bool ignoreCase);
  uint16_t NewTimerTrigger();
  uint16_t NewStatusTrigger(TStatusKind kind);
  void ArmTimerTrigger(uint16_t handle, int64_t ticks, bool activate);
  int64_t TimerTicksLeft(uint16_t handle) const;
  void ArmStatusTrigger(uint16_t handle, uint32_t value, bool activate);
  // Does nothing while the port is closed; handle 1 sets the threshold to 0.
  void DropTrigger(uint16_t handle);
  // Bytes waiting before an availability event is raised; 0 raises none.
  void SetAvailThreshold(size_t count);
  size_t AvailThreshold() const;

  int AttachTriggerHandler(TTriggerHandler handler, THandlerThread thread);
  void DetachTriggerHandler(int id);

  // ---- input (any thread, Peek on the dispatching thread) ---------------------
  size_t InBuffUsed() const;  // readable bytes
  bool InputReady() const { return InBuffUsed() > 0; }
  // Raises ecBufferIsEmpty when nothing is waiting.
  uint8_t ReadByte();
  // Moves up to count bytes into dest; returns how many.
  size_t ReadBlock(void* dest, size_t count);
  std::span<const uint8_t> Peek() const;
  void Consume(size_t count);
  // Drops every received byte, scanned or not.
  void DiscardInput();

  // Unread bytes (scanned or not) at which the transport stops reading.
  void SetReceiveHighWater(size_t bytes);
  size_t ReceiveHighWater() const;
  // How many bytes the transport may read now; 0 stops it until the wake-up.
  size_t ReceiveRoom();
  // Memory the receive buffer holds now.
  size_t ReceiveCapacity() const;

  // ---- output (any thread) -------------------------------------------------
  // Queue bytes for the transport; each call stays one block for it.
  void WriteByte(uint8_t byte);
  void WriteBlock(const void* data, size_t count);
  // Queued here plus held by the transport.
  size_t PendingOutputCount() const;
  void DiscardOutput();
  // Called (from any thread, without the lock) when output was queued, a job was
  // posted or reading may go on: the transport looks at all three.
  void SetWake(std::function<void()> wake);
  // For the transport: the next queued block, false when none.
  bool TakeOutput(std::string& block);

  bool CarrierPresent() const;

  // ---- jobs ------------------------------------------------------------------
  // Queues fn for the dispatching thread; false when the port takes no jobs (it
  // is closed, or its dispatching thread has run its last ones).
  bool PostJob(std::function<void()> fn);
  // Dispatching thread: runs the queued jobs (and those they post).
  void RunJobs();
  // Dispatching thread, when it ends: runs every job left, then refuses new ones.
  void FinishJobs();

  // ---- main thread -----------------------------------------------------------
  // Runs fn on the main thread and waits at most ms for it to finish (see
  // TComPort::CallOnUiThread).
  bool CallOnMainThread(std::function<void()> fn, int ms);
  // Runs fn on the main thread later, unless the dispatcher is gone by then.
  void PostToMainThread(std::function<void()> fn);

  // ---- dispatching thread ----------------------------------------------------
  void Received(std::string_view bytes);
  // Timers, status triggers, and availability of bytes not yet announced (the
  // threshold may have been lowered).
  void Tick();
  // The transport's own pending count and carrier changed.
  void TransportChanged(size_t transportPending, bool carrier);

  // ---- dispatch log ------------------------------------------------------------
  void SetLogging(bool on);
  bool Logging() const;
  void AddDispatchEntry(const std::string& text);
  std::vector<TDispatchEntry> DispatchLog() const;
  void ClearDispatchLog();
  // Writes the log as text; false when the file cannot be written.
  bool DumpLog(const std::string& path) const;

 private:
  // One handler call posted to the main thread.
  struct THandlerCall {
    int HandlerId = 0;
    TPortEvent Event;
    uint64_t Frontier = 0;  // availability: stream offset up to which it announces
    unsigned Session = 0;
    uint64_t Mark = 0;  // other calls posted before this one (see nonAvailPosts_)
    bool Started = false;
    bool Done = false;
  };

  struct THandler {
    int Id;
    TTriggerHandler Fn;
    THandlerThread Thread;
    int Outstanding = 0;  // calls posted to the main thread that have not run
    // Its latest availability call, into which a later one may be folded.
    std::shared_ptr<THandlerCall> LastAvail;
  };

  void Scan();
  void CheckStatusLocked(std::vector<TPortEvent>& out);
  void Deliver(const TPortEvent& ev, uint64_t frontier);
  void PostHandlerCall(int id, THandlerThread thread, const TPortEvent& ev, uint64_t frontier);
  void RunHandlerCall(const std::shared_ptr<THandlerCall>& call);
  THandler* FindHandlerLocked(int id);
  bool PostsLocked() const;
  void LogLocked(TDispatchEntry::TKind kind, std::string_view data, size_t count);
  TPortStatus StatusLocked() const;
  void AdvanceReadLocked(size_t count, bool& wake);
  void ResetSessionLocked(bool open);
  void Wake(bool wake);

  TClock clock_;
  mutable std::mutex lock_;
  TTriggerList triggers_;
  std::vector<THandler> handlers_;
  std::vector<std::pair<int, TPortStateWatcher>> watchers_;
  int nextId_ = 1;

  bool open_ = false;
  bool shuttingDown_ = false;
  bool carrier_ = false;
  unsigned session_ = 0;
  std::thread::id dispatchingThread_;

  // Input: in_[readPos_, scanned_) is readable, in_[scanned_, end) not yet
  // scanned. base_ is the stream offset of in_[0].
  std::vector<char> in_;
  size_t readPos_ = 0;
  size_t scanned_ = 0;
  uint64_t base_ = 0;
  size_t threshold_ = 1;
  uint64_t announced_ = 0;  // stream offset the last availability event announced up to
  size_t highWater_ = kReceiveHighWater;
  bool stalled_ = false;  // the transport was told there is no room

  std::deque<std::string> out_;
  size_t outQueued_ = 0;
  size_t transportPending_ = 0;
  std::function<void()> wake_;

  std::deque<std::function<void()>> jobs_;
  bool jobsOpen_ = false;

  bool logging_ = false;
  std::deque<TDispatchEntry> log_;

  // Main-thread calls; guarded by lock_ and signalled on waitCv_.
  TPoster post_;
  std::function<bool()> isMainThread_;
  int waitMs_ = kMainThreadWaitMs;
  std::condition_variable waitCv_;
  // Calls other than availability posted so far. A later availability event is
  // folded into a handler's pending one only while this has not moved: a data
  // trigger's handler, for one, must run before anyone reads past its string.
  uint64_t nonAvailPosts_ = 0;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // posted calls hold it weakly
};

}  // namespace tovrik
