// TComPort: the communications port the terminal and the file-transfer engine
// work on, without any toolkit. TSocketPort (a TCP connection, with Qt) and
// TFdPort (POSIX descriptors: socket pairs, pipes, standard input and output)
// implement it.
//
// Threads
// -------
// A port has one dispatching thread while it is open. That thread reads the
// connection, scans every received byte for the data triggers, runs the 55 ms
// tick of the timer and status triggers, writes the queued output, runs the
// jobs of PostToDispatcher and delivers trigger events to the handlers:
//  - hdDispatcher handlers run on the dispatching thread itself;
//  - hdMainThread handlers run on the user-interface thread while the
//    dispatching thread waits for each at most 3000 ms; a call that has not
//    finished by then is not dropped, it still runs later, in order, and the
//    handler's next calls queue up behind it without a wait;
//  - hdPosted handlers (the port's published events) are queued to the
//    user-interface thread and not waited for.
// No event is ever dropped. An availability event delivered late announces only
// the bytes it announced when it was raised that are still unread, so a late
// reader never takes bytes past a data trigger that was raised after it.
//
// Every other operation may be called from any thread. Trigger events are never
// delivered with the port's lock held, so a handler may read, write, add and
// drop triggers and attach or detach handlers, its own included.
//
// Closing. SetOpen(false) on the dispatching thread (from a handler or a job)
// returns at once and the port closes right after the current event. From any
// other thread it tells the watchers psClosing (output written then still goes
// out, and jobs posted then still run), stops the dispatching thread and tells
// them psClosed. Shutdown releases every wait for the user-interface thread at
// once: CallOnUiThread returns false and hdMainThread deliveries stop waiting.
//
// Step routines (the transfer engine's ReceiverStep and anything else run as an
// hdDispatcher handler or a job) never wait for output to drain: a step that
// needs the output gone arms the output-drained status trigger (skOutUsed with
// value 0) and returns; its event arrives as soon as the last byte has left.
// Waiting inside a step stops the very thread that writes the output.
//
// Cancelling from the user-interface thread: queue the cancel with
// PostToDispatcher, so that the user-interface thread never has to take a lock
// the dispatching thread holds for a whole step.
#pragma once

#include "platform/PortTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tovrik {

class TComPort {
 public:
  virtual ~TComPort() = default;

  // ---- state -----------------------------------------------------------------
  virtual bool Open() const = 0;
  // Opening raises EPortError when the port cannot be opened; nothing is left
  // open then. See above for closing.
  virtual void SetOpen(bool open) = 0;
  // Users may open the port when they need it.
  virtual bool AutoOpen() const = 0;
  virtual bool CarrierPresent() const = 0;
  // Watchers hear psOpen, psClosing and psClosed (not a destruction); the returned
  // id unwatches.
  virtual int WatchPortState(TPortStateWatcher watcher) = 0;
  virtual void UnwatchPortState(int id) = 0;
  // The first terminal attached to the port: an identity only, never dereferenced.
  virtual const void* MasterTerminal() const = 0;
  virtual void SetMasterTerminal(const void* terminal) = 0;

  // ---- line settings (kept for whoever reads them; a socket has no line) -------
  virtual int32_t Baud() const = 0;
  virtual TParity Parity() const = 0;
  virtual int DataBits() const = 0;
  virtual int StopBits() const = 0;

  // ---- input -------------------------------------------------------------------
  // Bytes that may be read: received and already scanned by the data triggers.
  virtual size_t InBuffUsed() const = 0;
  bool InputReady() const { return InBuffUsed() > 0; }
  // Raises EPortError(ecBufferIsEmpty) when nothing is waiting.
  virtual uint8_t ReadByte() = 0;
  // Moves up to count bytes into dest; returns how many.
  virtual size_t ReadBlock(void* dest, size_t count) = 0;
  // Bulk reading, on the dispatching thread only (an hdDispatcher handler or a
  // job): every readable byte as one span, under one lock. The span stays valid
  // until this thread calls Consume, ReadByte, ReadBlock or DiscardInput, or
  // returns from the handler or job. Raises std::logic_error on another thread.
  virtual std::span<const uint8_t> Peek() = 0;
  // Removes the first count readable bytes (fewer when fewer are left).
  virtual void Consume(size_t count) = 0;
  // Drops every received byte, scanned or not.
  virtual void DiscardInput() = 0;

  // ---- output ------------------------------------------------------------------
  // Queue bytes for the connection; each call stays one block on the wire's side.
  // Raise EPortError(ecNotOpen) while the port is closed.
  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBlock(const void* data, size_t count) = 0;
  // Queued bytes plus those the connection still holds.
  virtual size_t PendingOutputCount() const = 0;
  virtual void DiscardOutput() = 0;
  // A break of ticks 55 ms ticks; nothing on a connection without a line.
  virtual void SendLineBreak(int ticks) = 0;
  // The RTS signal; nothing on a connection without a line.
  virtual void SetRTS(bool on) = 0;

  // ---- triggers (trigger failures raise EPortError with their code) ------------
  // A data trigger for up to 21 bytes (ecTriggerTooLong beyond); 0 while the port
  // is shutting down. With ignoreCase the bytes compare upper-cased.
  virtual uint16_t AddStringTrigger(std::string_view data, bool ignoreCase) = 0;
  // ecNoMoreTriggers when every handle is taken.
  virtual uint16_t NewTimerTrigger() = 0;
  // Starts (activate) or stops a timer; ticks 0 keeps the previous length. A timer
  // fires once, then stays inactive until armed again.
  virtual void ArmTimerTrigger(uint16_t handle, int64_t ticks, bool activate) = 0;
  // Ticks until the timer expires, 0 or less once it has; ecBadTriggerHandle for a
  // handle that is not a timer.
  virtual int64_t TimerTicksLeft(uint16_t handle) const = 0;
  virtual uint16_t NewStatusTrigger(TStatusKind kind) = 0;
  // skOutUsed with value 0 fires when the output has drained; skModem with mask
  // kCarrierChangeMask when the carrier changes.
  virtual void ArmStatusTrigger(uint16_t handle, uint32_t value, bool activate) = 0;
  // Removes a data, timer or status trigger (ecBadTriggerHandle when none has
  // it); does nothing while the port is closed. Handle 1 sets the threshold to 0.
  virtual void DropTrigger(uint16_t handle) = 0;
  // Bytes waiting before an availability event is raised; 0 raises none.
  virtual void SetAvailThreshold(size_t count) = 0;
  virtual size_t AvailThreshold() const = 0;
  // The returned id detaches.
  virtual int AttachTriggerHandler(TTriggerHandler handler, THandlerThread thread = hdMainThread) = 0;
  virtual void DetachTriggerHandler(int id) = 0;

  // ---- threads -----------------------------------------------------------------
  // Runs fn on the user-interface thread and waits at most ms for it to finish;
  // true when it did. A call that has not started by then never runs; one that
  // has started finishes on its own, so fn keeps what it writes in storage of its
  // own (captured by value or shared), never on the caller's stack. Shutdown
  // releases the wait at once. On the user-interface thread, or on a port that
  // has none, fn runs at once.
  virtual bool CallOnUiThread(std::function<void()> fn, int ms) = 0;
  // Runs fn on the dispatching thread, in order with the port's events: after the
  // event being delivered now, before those of bytes not yet received. Jobs
  // posted before or while the port closes still run before it is closed; while
  // it is closed there is no dispatching thread and fn runs at once.
  virtual void PostToDispatcher(std::function<void()> fn) = 0;
  virtual bool OnDispatcherThread() const = 0;

  // ---- dispatch log --------------------------------------------------------------
  virtual bool Logging() const = 0;
  // An entry of the caller's own (the engine names its states), when logging.
  virtual void AddDispatchEntry(const std::string& text) = 0;
};

}  // namespace tovrik
