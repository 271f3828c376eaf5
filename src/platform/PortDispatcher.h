// The toolkit-free heart of a communications port: the receive buffer, the output
// queue, the trigger list, the trigger handlers, the port-state watchers and the
// dispatch log, all behind one lock.
//
// Threads. A transport (the socket port) runs one dispatching thread that calls
// Received, Tick and OutputChanged; those scan the bytes, fire triggers and deliver
// the events. Every other member may be called from any thread. Events are never
// delivered with the lock held, so a handler may read, write, add and drop triggers
// and attach or detach handlers, its own included.
//
// Handlers say where they run: hdDispatcher handlers are called on the dispatching
// thread itself (the transfer engine's step routine, which takes its own lock);
// hdMainThread handlers are called on the user-interface thread while the
// dispatching thread waits for them, at most kMainThreadWaitMs each; a call that
// has not started by then is dropped and never runs. Without a main-thread poster
// (SetMainThread not called) every handler runs on the calling thread.
//
// Bytes become readable only once the dispatcher has scanned them, so every data
// trigger sees every byte before any reader can take it.
#pragma once

#include "platform/PortTriggers.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

enum THandlerThread : uint8_t { hdDispatcher, hdMainThread };

// Open 0, closing 1, closed 2: what port-state watchers are told.
enum TPortState : uint8_t { psOpen = 0, psClosing = 1, psClosed = 2 };

using TTriggerHandler = std::function<void(const TPortEvent&)>;
using TPortStateWatcher = std::function<void(TPortState)>;

// Longest wait of the dispatching thread for one main-thread handler.
constexpr int kMainThreadWaitMs = 3000;

// Room of the output queue that status triggers of kind skOutFree measure against.
// Writes beyond it are still queued, never refused.
constexpr size_t kOutputBufferSize = 8192;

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
  TPortDispatcher(const TPortDispatcher&) = delete;
  TPortDispatcher& operator=(const TPortDispatcher&) = delete;

  // post runs a closure later on the main thread; isMainThread tells whether the
  // caller already is that thread (then handlers are called directly).
  void SetMainThread(TPoster post, std::function<bool()> isMainThread);
  // How long the dispatching thread waits for one main-thread handler.
  void SetMainThreadWait(int ms);

  // ---- state -------------------------------------------------------------------
  // Opened starts a session: empty buffers, fresh matching, carrier off.
  void Opened();
  // From now until Opened: waits for the main thread end at once and no new
  // triggers are added.
  void BeginShutdown();
  void Closed();
  bool IsOpen() const;
  bool ShuttingDown() const;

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

  // ---- input (any thread) --------------------------------------------------
  size_t InBuffUsed() const;  // readable bytes
  bool InputReady() const { return InBuffUsed() > 0; }
  // Raises ecBufferIsEmpty when nothing is waiting.
  uint8_t ReadByte();
  // Moves up to count bytes into dest; returns how many.
  size_t ReadBlock(void* dest, size_t count);
  // Drops every received byte, scanned or not.
  void DiscardInput();

  // ---- output (any thread) -------------------------------------------------
  // Queue bytes for the transport; each call stays one block for it.
  void WriteByte(uint8_t byte);
  void WriteBlock(const void* data, size_t count);
  // Queued here plus held by the transport.
  size_t PendingOutputCount() const;
  void DiscardOutput();
  // Called after bytes were queued (from the writer's thread): wakes the transport.
  void SetOutputReady(std::function<void()> wake);
  // For the transport: the next queued block, false when none.
  bool TakeOutput(std::string& block);

  bool CarrierPresent() const;

  // ---- dispatching thread ----------------------------------------------------
  void Received(std::string_view bytes);
  // Timers, status triggers, and availability of bytes whose event was lost.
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
  struct THandler {
    int Id;
    TTriggerHandler Fn;
    THandlerThread Thread;
  };

  void Scan();
  void CheckStatusLocked(std::vector<TPortEvent>& out);
  void Deliver(const TPortEvent& ev);
  bool CallOnMainThread(const std::function<void()>& fn);
  void LogLocked(TDispatchEntry::TKind kind, std::string_view data, size_t count);
  TPortStatus StatusLocked() const;
  void CompactInputLocked();
  void ResetSessionLocked(bool open);

  TClock clock_;
  mutable std::mutex lock_;
  TTriggerList triggers_;
  std::vector<THandler> handlers_;
  std::vector<std::pair<int, TPortStateWatcher>> watchers_;
  int nextId_ = 1;

  bool open_ = false;
  bool shuttingDown_ = false;
  bool carrier_ = false;

  // Input: in_[readPos_, scanned_) is readable, in_[scanned_, end) not yet scanned.
  std::string in_;
  size_t readPos_ = 0;
  size_t scanned_ = 0;
  size_t threshold_ = 1;
  size_t announced_ = 0;  // readable bytes already told by an availability event

  std::deque<std::string> out_;
  size_t outQueued_ = 0;
  size_t transportPending_ = 0;
  std::function<void()> wake_;

  bool logging_ = false;
  std::deque<TDispatchEntry> log_;

  // Main-thread calls; guarded by lock_ and signalled on waitCv_.
  TPoster post_;
  std::function<bool()> isMainThread_;
  int waitMs_ = kMainThreadWaitMs;
  std::condition_variable waitCv_;
};

}  // namespace tovrik
