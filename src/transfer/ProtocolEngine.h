// The protocol engine: the per-transfer record (TransferState), the contract
// every step of a protocol runs under, and the operations a protocol uses — the
// notifications to the user-interface thread, the buffered file writer, the
// timers and triggers on the port, and the end of a transfer.
//
// A protocol (TTransferProtocol) plugs in two routines: ReceiverPrepare, run once
// when a receive starts, and ReceiverStep, one pass of its state machine; a
// protocol that can send adds a transmitter (TTransmitter) with the same pair for
// the send direction. The engine runs every port event through DispatchStep: it
// takes the record's lock,
// handles carrier loss and cancel, throttles the periodic status, runs passes
// of ReceiverStep until the protocol waits for the next event, and keeps any
// exception inside the transfer.
//
// Threads. Steps run on the port's dispatching thread (its trigger handler and
// its jobs) and, for the start sequence, on the user-interface thread. The
// status, log, accept and error notifications run on the user-interface thread
// while the step waits at most NotifyWaitMs (a setting) for each; the finish notification is
// queued once the step has let go of the record, so OnProtocolFinish always runs
// after the step has returned and after the triggers were released. The
// user-interface thread never waits for the record while a transfer runs:
// cancelling is a job for the dispatching thread.
#pragma once

#include "platform/ComPort.h"
#include "transfer/TransferCodes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrik {

// Longest wait of a step for one synchronous notification (the default of
// TTransferSettings::NotifyWaitMs).
constexpr int kNotifyWaitMs = 1000;
// The write buffer of WriteReceivedBlock: the file range it stands for.
constexpr size_t kWriteBufferSize = 8192;
// Paths and directories of a transfer hold at most this many characters.
constexpr size_t kMaxPathLength = 255;

// ---- settings --------------------------------------------------------------------

// The settings a transfer runs with. The component keeps its own copy (its
// published properties); a start copies it into the record, so what is assigned
// while a transfer runs counts from the next one.
struct TTransferSettings {
  TBlockCheckMethod BlockCheckMethod = bcmNone;
  uint32_t HandshakeRetry = 10;
  uint32_t HandshakeWait = 182;     // ticks
  uint32_t BlockLength = 128;       // the protocol's data block; ZModem 1024 or 8192
  uint32_t TransmitTimeout = 1092;  // ticks
  uint32_t FinishWait = 364;        // ticks
  uint32_t TurnDelay = 0;           // milliseconds per block, for estimates
  uint32_t Overhead = 0;            // protocol bytes per block
  uint32_t StatusInterval = 18;     // ticks between periodic status notifications
  int NotifyWaitMs = kNotifyWaitMs;  // longest wait for one synchronous notification
  TWriteFailAction WriteFailAction = wfWriteRename;
  bool IncludeDirectory = false;
  bool HonorDirectory = false;
  bool RTSLowForWrite = false;
  bool AbortNoCarrier = false;
  bool BP2KTransmit = false;
  bool AsciiSuppressCtrlZ = false;
  bool UpcaseFileNames = true;
  std::string DestinationDirectory;  // at most 255 characters
  // Not empty: a received file written from its start goes into NAME + this
  // suffix and takes NAME only once it is complete (ReceiveIntoPart).
  std::string PartSuffix;
  std::string FileMask = "*.*";      // send direction only; at most 255 characters
};

// ---- what the user-interface thread sees ------------------------------------------

// The run-time values of a transfer as one notification carries them to the
// user-interface thread (a copy: the step goes on meanwhile).
struct TTransferValues {
  TProtocolType ProtocolType = ptNoProtocol;
  TBlockCheckMethod BlockCheckMethod = bcmNone;
  int32_t TransferStatus = tsOk;
  int TransferError = 0;
  int64_t AnnouncedSize = 0;
  int64_t BytesDone = 0;
  int64_t BytesLeft = 0;
  uint32_t BlockErrorCount = 0;
  uint32_t TotalErrorCount = 0;
  int64_t ElapsedTickCount = 0;
  std::string FileName;  // full path of the current file
  bool ResumeRequested = false;  // the current file is to be continued where it ends
  // For the time estimate and the throughput figures.
  uint32_t Cps = 0;
  uint32_t BlockLength = 0;
  uint32_t Overhead = 0;
  uint32_t TurnDelay = 0;
};

// Seconds to move bytes at the effective rate of the line: characters per second
// less the share of turnaround and protocol overhead per block; 0 when the rate or
// the byte count is 0.
int64_t EstimateTransferSeconds(const TTransferValues& values, int64_t bytes);
// Characters a second: the bytes over the elapsed whole seconds once a second
// (18 ticks) has passed; before that, the bytes themselves.
int64_t TransferRate(int64_t bytes, int64_t ticks);
// Seconds as minutes, ":" and two-digit seconds ("0:07", "12:30").
std::string MinutesSeconds(int64_t seconds);

// The receiving end of the notifications, on the user-interface thread: the
// protocol component.
class TNotifyTarget {
 public:
  virtual ~TNotifyTarget() = default;
  virtual void OnStatus(const TTransferValues& values, uint16_t options) = 0;
  virtual void OnLog(const TTransferValues& values, uint16_t code) = 0;
  // path may be changed by the answer; false refuses the file.
  virtual bool OnAccept(const TTransferValues& values, std::string& path) = 0;
  virtual void OnError(const TTransferValues& values, int code) = 0;
  // Send direction: the next file to send into path; false (or an empty path)
  // when there is none.
  virtual bool OnNextFile(const TTransferValues& values, std::string& path) = 0;
  // watchId: the port-state watcher of that transfer, to be removed.
  virtual void OnFinish(const TTransferValues& values, int code, TComPort* port, int watchId) = 0;
};

// Where the target is reached from other threads. Cleared when the target goes,
// so that late notifications do nothing.
struct TNotifyLink {
  std::atomic<TNotifyTarget*> Target{nullptr};
};

// The road to the user-interface thread.
class TNotifySink {
 public:
  virtual ~TNotifySink() = default;
  // Runs fn on the user-interface thread and waits at most ms for it; true when it
  // finished in time. The port's bounded call does exactly that.
  virtual bool Call(TComPort& port, std::function<void()> fn, int ms) {
    return port.CallOnUiThread(std::move(fn), ms);
  }
  // Queues fn for the user-interface thread and returns at once.
  virtual void Post(TComPort& port, std::function<void()> fn) = 0;
};

// The sink of a program without a toolkit: calls through the port's bounded call
// and queues onto the port's dispatching thread (at once when the port is closed).
// An exception out of a notification goes to OnException, or is dropped.
class TPortNotifySink : public TNotifySink {
 public:
  std::function<void(std::exception_ptr)> OnException;
  bool Call(TComPort& port, std::function<void()> fn, int ms) override;
  void Post(TComPort& port, std::function<void()> fn) override;

 private:
  std::function<void()> Guarded(std::function<void()> fn) const;
};

// ---- protocols ---------------------------------------------------------------------

struct TransferState;

// What a step is about.
enum TStepMessage : uint8_t {
  smStart,          // the first call of the start sequence
  smAvail,          // bytes are waiting
  smTimer,          // a timer trigger expired
  smStatusTrigger,  // a status trigger fired
  smDataTrigger,    // a data trigger matched
  smCancel,         // AbortTransfer or the port closing
};

struct TStepEvent {
  TStepMessage Msg = smAvail;
  uint16_t Trigger = 0;  // 0 for data passes
  uint16_t Data = 0;
};

// What a protocol wants after a pass of its state machine.
enum TPassMode : uint8_t {
  pmAgain,       // run another pass now
  pmWhileInput,  // run another pass while input is waiting
  pmWait,        // wait for the next port event
};

// The send direction of a protocol: a state machine of its own that the engine
// runs under the same step contract as the receiver (StartTransmit selects it).
class TTransmitter {
 public:
  virtual ~TTransmitter() = default;
  // Once at the start: reset the counters, send the first status, set up the
  // state machine. An error code set here ends the transfer at once.
  virtual void TransmitPrepare(TransferState& st) = 0;
  // One pass of the state machine for ev (its trigger is 0 after the first pass).
  virtual TPassMode TransmitStep(TransferState& st, const TStepEvent& ev) = 0;
  virtual bool Done() const = 0;
  virtual const char* StateName() const = 0;
  virtual void EnterErrorState(TransferState& st) = 0;
  virtual void SendCancelSequence(TransferState& st) = 0;
};

// A transfer protocol. Its own fields (ZModem: framing and receiver state) are
// members of the derived class; the engine's are in TransferState. Everything
// but the settings hooks runs under the record's lock.
class TTransferProtocol {
 public:
  virtual ~TTransferProtocol() = default;
  virtual TProtocolType Type() const = 0;

  // ---- settings (user-interface thread, no transfer running) ----
  // The protocol's own defaults, applied when it becomes the component's type.
  virtual void ApplyDefaults(TTransferSettings& /*settings*/) {}
  // Block check methods this protocol accepts; others are ignored.
  virtual bool AcceptsBlockCheck(TBlockCheckMethod /*method*/) const { return true; }

  // ---- receive direction ----
  // Once at the start: reset the counters, send the first status, set up the
  // state machine. An error code set here ends the transfer at once.
  virtual void ReceiverPrepare(TransferState& st) = 0;
  // One pass of the state machine for ev (its trigger is 0 after the first pass).
  // The start sequence's call (smStart) runs on the thread that started the
  // transfer; every other on the port's dispatching thread, where Peek may be used.
  virtual TPassMode ReceiverStep(TransferState& st, const TStepEvent& ev) = 0;
  // True in the final state: further events are ignored.
  virtual bool Done() const = 0;
  // The current state's name, for the port's dispatch log.
  virtual const char* StateName() const = 0;
  // Carrier loss and cancel: move to the error state (the next pass cleans up).
  virtual void EnterErrorState(TransferState& st) = 0;
  // Tell the peer that the transfer is cancelled; sets status 4713.
  virtual void SendCancelSequence(TransferState& st) = 0;
  // After every pass, the protocol's own housekeeping (ZModem forgets a completed
  // header).
  virtual void AfterPass(TransferState& /*st*/) {}
  // The offered file is to be continued where a local copy ends, by the sender's
  // request or the settings (so an accept handler keeps its name).
  virtual bool ResumeRequested() const { return false; }

  // ---- file hooks of the receive direction (defaults: the engine's own) ----
  // Opens st.Pathname; on refusal leaves it closed with status 4706 or 4707, on an
  // I/O error reports the negated system error.
  virtual void OpenForWrite(TransferState& st);
  // Writes at st.FileOffset through the buffer; false when it failed (reported).
  virtual bool WriteReceivedBlock(TransferState& st, const uint8_t* data, size_t count);
  // Flushes, stamps and closes the current file.
  virtual void CloseWritten(TransferState& st);

  // ---- send direction ----
  // The protocol's transmitter; nullptr when it cannot send (a send then ends at
  // once with -6015).
  virtual TTransmitter* Transmitter() { return nullptr; }

  // ---- file hooks of the send direction (defaults: the engine's own) ----
  // Opens st.Pathname for reading: AnnouncedSize and FileDate from the file,
  // FileOffset 0. On failure leaves it closed and reports the error.
  virtual void OpenForRead(TransferState& st);
  // Reads up to count bytes at offset into dest; got is how many (fewer only at
  // the end of the file). False when it failed (reported).
  virtual bool ReadSendBlock(TransferState& st, int64_t offset, uint8_t* dest, size_t count, size_t& got);
  // Closes the file being sent (by default as CloseFileUnflushed).
  virtual void CloseRead(TransferState& st);
};

// ---- the record ------------------------------------------------------------------

// The per-component record of the engine. Every field is the step's, under Lock,
// except the atomics.
struct TransferState {
  // ---- trigger handles on the port (0 = none) ----
  uint16_t TimeoutTrigger = 0;
  uint16_t StatusTrigger = 0;
  uint16_t OutFreeTrigger = 0;  // output free space (kind 3)
  uint16_t OutUsedTrigger = 0;  // output used; value 0 fires when the output drained (kind 4)
  uint16_t CarrierTrigger = 0;  // modem signals (kind 1)
  int HandlerId = 0;            // the attached trigger handler, 0 = none

  // ---- references ----
  TComPort* Port = nullptr;
  std::shared_ptr<TNotifySink> Sink;
  std::shared_ptr<TNotifyLink> Link;
  std::function<int64_t()> Clock = CurrentTick;  // ticks

  // ---- settings ----
  TProtocolType ProtocolType = ptNoProtocol;
  TTransferSettings Settings;

  // ---- status ----
  int32_t Status = tsOk;
  int ErrorCode = 0;         // the last reported error (TransferError)
  bool ForceStatus = false;  // send a status at the next chance
  int InProgress = 0;        // nested starts: drives the first and last status bits
  bool StatusShown = false;  // this transfer sent its first status and not yet its last
  uint32_t BlockErrors = 0;  // consecutive errors
  uint32_t TotalErrors = 0;  // all errors of the current file
  uint32_t Cps = 0;          // characters per second of the line
  bool CpsKnown = false;     // worked out at the first start
  int64_t BytesTransferred = 0;
  int64_t BytesRemaining = 0;
  int64_t ElapsedTicks = 0;
  int64_t TimerStart = 0;      // transfer timer: tick of acceptance
  bool TimerRunning = false;

  // ---- current file ----
  std::string Pathname;             // at most 255 characters
  int64_t AnnouncedSize = 0;        // length the sender gave, 0 when none
  std::optional<int64_t> FileDate;  // seconds since 1970 (time_t) to stamp on close
  int64_t InitialOffset = 0;        // resume point
  int64_t FileOffset = 0;           // where the next received block goes
  bool FileOpen = false;
  int FileHandle = -1;
  // The name the file takes once complete while it is written under its part
  // name (Pathname); empty when it is written under its own name.
  std::string FinalPathname;
  bool ReplaceFinal = false;  // the final name may replace a file of that name

  // ---- write buffer: file range [BufferStart, BufferEnd), filled up to BufferedEnd ----
  std::vector<uint8_t> WriteBuffer;
  int64_t BufferStart = 0;
  int64_t BufferEnd = 0;
  int64_t BufferedEnd = 0;

  // ---- send side search ----
  std::string SearchMask = "*.*";
  bool FirstSearch = true;
  std::optional<std::filesystem::directory_iterator> Search;
  std::filesystem::path SearchDir;  // the folder part of the mask
  std::string SearchPattern;        // the name part
  // The next file comes from the component's OnProtocolNextFile instead of the
  // search mask.
  bool AskNextFile = false;
  // The bytes the peer's part of this transfer began with, before it started,
  // which someone else (the terminal) may have taken from the input, in part
  // or whole; the protocol reads what is missing before the port's.
  std::string Preread;

  // ---- the protocol and its steps ----
  std::unique_ptr<TTransferProtocol> Protocol;
  bool Transmit = false;  // this transfer runs the protocol's transmitter
  std::recursive_mutex Lock;
  int StepDepth = 0;           // a step of this record is running on the lock's thread
  bool PendingCancel = false;  // a cancel arrived while a step was running
  std::atomic<bool> InTransfer{false};  // from the start sequence until FinishTransfer
  // A cancel has been asked for (AbortTransfer, the port closing) and not yet
  // run: a step that waits on the dispatching thread stops waiting.
  std::atomic<bool> CancelAsked{false};
  std::atomic<bool> Active{false};      // TransferActive: from the first status until the end
  std::optional<int> PendingFinish;     // finish code, posted once the lock is let go
  std::atomic<uint64_t> Serial{0};      // counts the transfers of the record
  int WatchId = 0;                      // port-state watcher of this transfer
};

// ---- the engine's operations -------------------------------------------------------

// One port event through the step contract: lock, carrier and cancel, status
// throttle, passes, housekeeping. Ignored once the protocol is done, and, when
// serial is not 0, when the record runs another transfer than that one by now; a
// cancel that arrives while a step of this record runs on this thread is taken by
// that step.
void DispatchStep(TransferState& st, TStepEvent ev, uint64_t serial = 0);
// Queues a cancel of the running transfer onto the port's dispatching thread (it
// runs at once on a closed port); nothing while idle. A transfer that has ended
// by the time it runs is not affected, nor one started after it.
void PostCancel(const std::shared_ptr<TransferState>& record);
// The step message of a port event (data available carries no trigger).
TStepEvent StepEventOf(const TPortEvent& ev);

// Runs the start sequence of a receive on the calling thread, with the record
// bound to its port and protocol. Failures end the transfer with a finish
// notification; none is raised.
// The port's handler keeps the record alive while it is attached.
void StartReceive(const std::shared_ptr<TransferState>& record);

// The same for a send: the protocol's transmitter is run. A protocol without
// one ends the transfer at once with -6015.
void StartTransmit(const std::shared_ptr<TransferState>& record);

// Resets the counters of a new transfer: error code 0, status 4700, errors,
// transferred bytes, elapsed ticks and, when no other transfer is in progress,
// the announced and remaining bytes.
void ResetTransferCounters(TransferState& st);

// The synchronous notifications (each waits at most NotifyWaitMs; without an
// answer a status or log is lost and an accept is a refusal).
void NotifyStatus(TransferState& st, uint16_t options);
// The first status of a transfer (shows the window when no other transfer is in
// progress) and its last (hides it when none is left).
void ShowFirstStatus(TransferState& st);
void ShowLastStatus(TransferState& st);
void NotifyLog(TransferState& st, uint16_t code);
// Asks for st.Pathname; an accepting answer may have renamed it.
bool AskAccept(TransferState& st);
// Reports code; it is stored as the error code afterwards, answered or not.
void ReportError(TransferState& st, int code);

// The next file to send, as a path, into st.Pathname: from OnProtocolNextFile
// when the component has a handler (each name at most 255 characters, an empty
// one ends the list), else the next regular file matching the search mask, a
// folder and a name pattern ("*.*" matches every name). False when there is none
// left, or with the error code stored (not reported) when the list is bad:
// -6001 a name longer than 255 characters, -6002 no mask, -6003 nothing at all
// to send, -6004 the mask's folder does not exist.
bool NextFileToSend(TransferState& st);

// Ends the transfer: releases the triggers, the handler, the search and an open
// file (unflushed), works out the finish code and queues the finish notification.
// Runs once per transfer.
void FinishTransfer(TransferState& st);

// The values the user-interface thread is told.
TTransferValues SnapshotValues(const TransferState& st);

// Timers of the record.
void ArmTimeout(TransferState& st, int64_t ticks);
void StartTransferTimer(TransferState& st);

// ---- files -------------------------------------------------------------------------

// dir + "/" + name, without the separator when dir is empty or ends with one;
// cut to 255 characters.
std::string JoinDestination(const std::string& dir, const std::string& name);

// The buffered writer: count bytes at st.FileOffset through the 8192-byte buffer.
// A backward move flushes what lies in front of the new offset, or restarts the
// buffer there when it lies before the buffer; a block past the buffer's end
// flushes it and restarts it at the offset. False when it failed: an I/O error is
// reported negated, a full disk as -101, no open file as -103. The caller advances
// FileOffset, BytesTransferred and BytesRemaining.
bool WriteBlockBuffered(TransferState& st, const uint8_t* data, size_t count);
// Starts the buffer at a file offset (opening a file, resuming).
void StartWriteBuffer(TransferState& st, int64_t offset);
// Writes the buffered bytes at the file's current position; false when it failed
// (reported as above).
bool FlushWriteBuffer(TransferState& st);
// Closes the current file without flushing; releases the buffer.
void CloseFileUnflushed(TransferState& st);

// With a part suffix set, a file that a receiver writes from its start is
// written as st.Pathname + suffix: st.Pathname becomes that name and the final
// one is kept for KeepReceivedFile. replace: the final name may replace a file
// that has it (the sender's options asked to overwrite). False, with nothing
// changed, when the longer name does not fit kMaxPathLength. Without a suffix,
// nothing changes (true).
bool ReceiveIntoPart(TransferState& st, bool replace);
// A received file that is complete (closed, no error) leaves its part name for
// its final one: never over another file (unless ReplaceFinal), the first free
// NAME-n.EXT when the final name was taken meanwhile. st.Pathname is then the
// final name. A failed rename is reported and the file keeps its part name.
// Nothing for a file written under its own name.
void KeepReceivedFile(TransferState& st);

// The generic file hooks. OpenForWrite by WriteFailAction for a file that exists:
// wfWriteAnyway overwrites, wfWriteResume continues at its end, wfWriteRename
// writes "name-1.ext" (the first free number; status 4704), wfWriteNone and
// wfWriteFail refuse it (status 4707). CloseWritten flushes, gives the file
// FileDate when no error is set, and closes it.
void OpenForWriteGeneric(TransferState& st);
void CloseWrittenGeneric(TransferState& st);

// The generic read hooks. Only a regular file is sent; one of 4 GiB or more does
// not fit the 32-bit positions of the protocols and fails with -27 (file too
// large).
void OpenForReadGeneric(TransferState& st);
bool ReadSendBlockGeneric(TransferState& st, int64_t offset, uint8_t* dest, size_t count, size_t& got);

}  // namespace tovrik
