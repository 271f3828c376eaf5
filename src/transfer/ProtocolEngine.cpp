/*
 * Runs one file transfer over a port, from its start sequence to the finish notification, and
 * carries out the file reading, buffered writing and user-interface calls that a protocol asks
 * for. StartTransfer takes the triggers, runs the first pass and attaches the port handler; after
 * that, events arrive through DispatchStep, and both run the protocol through RunPasses under the
 * record's lock. FinishTransfer releases what the transfer held and leaves its code in
 * PendingFinish, which TakeFinish turns into a closure that is called once the lock is released.
 * On the receiving side a file is opened, written through one buffer window, closed, and only then
 * renamed by KeepReceivedFile.
 */
#include "transfer/ProtocolEngine.h"

#include "config/DownloadFolder.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrik {

// ---- sinks -------------------------------------------------------------------------

std::function<void()> TPortNotifySink::Guarded(std::function<void()> fn) const {
  // The closure holds its own copy of OnException, so it does not refer back to the sink when it
  // runs later. To the port, a job whose fn threw looks like one that ended normally.
  return [fn = std::move(fn), onException = OnException] {
    try {
      fn();
    } catch (...) {
      if (onException) onException(std::current_exception());
    }
  };
}

bool TPortNotifySink::Call(TComPort& port, std::function<void()> fn, int ms) {
  return port.CallOnUiThread(Guarded(std::move(fn)), ms);
}

void TPortNotifySink::Post(TComPort& port, std::function<void()> fn) { port.PostToDispatcher(Guarded(std::move(fn))); }

// ---- figures -----------------------------------------------------------------------

int64_t EstimateTransferSeconds(const TTransferValues& values, int64_t bytes) {
  // The divisor is what one block costs in characters: the turnaround time converted at the line
  // rate, the data and the overhead. With Cps 960, blocks of 128, overhead 5 and no delay it is
  // 133, so 12800 / 133 gives 96 percent, the rate is 921, and 92100 bytes take 100 seconds.
  const int64_t cps = values.Cps;
  const int64_t block = values.BlockLength;
  const int64_t divisor = static_cast<int64_t>(values.TurnDelay) * cps / 1000 + block + values.Overhead;
  if (cps == 0 || bytes <= 0 || divisor == 0) return 0;
  const int64_t rate = cps * (block * 100 / divisor) / 100;
  // The percentage is cut to a whole number first, so a block whose data is under one percent of
  // its cost gives rate 0, which must not be divided by.
  return rate == 0 ? 0 : bytes / rate;
}

int64_t TransferRate(int64_t bytes, int64_t ticks) {
  const int64_t seconds = TicksToSeconds(ticks);
  // The second test guards the division on its own, whatever TicksToSeconds rounds to. 5000 bytes
  // after 10 ticks give 5000, not an extrapolated rate.
  return ticks >= 18 && seconds > 0 ? bytes / seconds : bytes;
}

std::string MinutesSeconds(int64_t seconds) {
  // Minutes are neither padded nor turned into hours: 67 gives "1:07" and 3661 gives "61:01".
  return std::to_string(seconds / 60) + (seconds % 60 < 10 ? ":0" : ":") + std::to_string(seconds % 60);
}

TTransferValues SnapshotValues(const TransferState& st) {
  TTransferValues v;
  v.ProtocolType = st.ProtocolType;
  v.BlockCheckMethod = st.Settings.BlockCheckMethod;
  v.TransferStatus = st.Status;
  v.TransferError = st.ErrorCode;
  v.AnnouncedSize = st.AnnouncedSize;
  // What still waits in the output is not done yet, once it holds a block or more.
  int64_t done = st.BytesTransferred;
  const int64_t block = st.Settings.BlockLength;
  if (st.Port && block > 0) {
    const auto pending = static_cast<int64_t>(st.Port->PendingOutputCount());
    // The queue holds framing as well as file data, so the overhead of each whole block in it is
    // left out. With blocks of 1024, overhead 10 and 2100 bytes pending, two blocks are waiting
    // and done drops by 2100 - 20 = 2080.
    if (pending >= block) done -= pending - (pending / block) * st.Settings.Overhead;
  }
  v.BytesDone = std::max<int64_t>(done, 0);
  // Without an announced size this stays 0 instead of going negative.
  v.BytesLeft = std::max<int64_t>(st.AnnouncedSize - v.BytesDone, 0);
  v.BlockErrorCount = st.BlockErrors;
  v.TotalErrorCount = st.TotalErrors;
  v.ElapsedTickCount = st.ElapsedTicks;
  v.FileName = st.Pathname;
  v.ResumeRequested = st.Protocol && st.Protocol->ResumeRequested();
  // A network connection has no line speed of its own: once a second of data
  // has passed, the rate measured so far stands in for it.
  const int64_t moved = v.BytesDone - st.InitialOffset;
  // The bytes in front of the resume point are not in moved, so a continued file does not appear
  // faster than it is. The cap keeps the 64-bit rate from wrapping in the 32-bit field.
  v.Cps = st.ElapsedTicks >= 18 && moved > 0
              ? static_cast<uint32_t>(std::min<int64_t>(TransferRate(moved, st.ElapsedTicks), UINT32_MAX))
              : st.Cps;
  v.BlockLength = st.Settings.BlockLength;
  v.Overhead = st.Settings.Overhead;
  v.TurnDelay = st.Settings.TurnDelay;
  return v;
}

// ---- notifications -----------------------------------------------------------------

namespace {

// Runs fn(target) on the user-interface thread, waiting at most NotifyWaitMs.
// Nothing happens once the target is gone.
template <class F>
bool CallTarget(TransferState& st, F fn) {
  // The target is tested here to spare the step a pointless wait, and again inside the job,
  // because it may be cleared between queueing and running. The job shares ownership of the link,
  // so a job that runs after the wait has expired can still look.
  if (!st.Sink || !st.Port || !st.Link || !st.Link->Target.load()) return false;
  return st.Sink->Call(
      *st.Port,
      [link = st.Link, fn = std::move(fn)] {
        if (TNotifyTarget* target = link->Target.load()) fn(*target);
      },
      st.Settings.NotifyWaitMs);
}

}  // namespace

void NotifyStatus(TransferState& st, uint16_t options) {
  // The snapshot is taken on the step's thread and moves into the job. The job never touches st,
  // which the step may already be changing again if the wait timed out.
  CallTarget(st, [values = SnapshotValues(st), options](TNotifyTarget& t) { t.OnStatus(values, options); });
}

void ShowFirstStatus(TransferState& st) {
  // The old count decides: only the transfer that raises InProgress from 0 to 1 sends csFirst, and
  // ShowLastStatus sends csLast when the count returns to 0.
  const uint16_t options = st.InProgress++ == 0 ? csFirst : csNone;
  // Set before the notification, so that if it throws, FinishTransfer still reaches ShowLastStatus
  // and the count is taken back.
  st.StatusShown = true;
  st.Active = true;
  NotifyStatus(st, options);
}

void ShowLastStatus(TransferState& st) {
  // FinishTransfer calls this even when the protocol has already done so; the flag keeps
  // InProgress from being lowered twice for one transfer.
  if (!st.StatusShown) return;
  st.StatusShown = false;
  const uint16_t options = st.InProgress > 0 && --st.InProgress == 0 ? csLast : csNone;
  NotifyStatus(st, options);
}

void NotifyLog(TransferState& st, uint16_t code) {
  CallTarget(st, [values = SnapshotValues(st), code](TNotifyTarget& t) { t.OnLog(values, code); });
}

bool AskAccept(TransferState& st) {
  struct TAnswer {
    bool Accepted = false;
    std::string Path;
  };
  // The answer lives on the heap and is shared with the job. If the wait ends first, a late
  // handler writes into memory that still exists, not into this function's stack frame.
  auto answer = std::make_shared<TAnswer>();
  answer->Path = st.Pathname;
  const bool answered = CallTarget(st, [values = SnapshotValues(st), answer](TNotifyTarget& t) {
    answer->Accepted = t.OnAccept(values, answer->Path);
  });
  // The order of the tests matters: after a timeout the job may still be writing the answer, so it
  // is not read then.
  if (!answered || !answer->Accepted) return false;
  st.Pathname = answer->Path.substr(0, kMaxPathLength);
  return true;
}

void ReportError(TransferState& st, int code) {
  // The snapshot is taken before the code is stored, so TransferError in values still holds the
  // previous code and the new one travels as the argument.
  CallTarget(st, [values = SnapshotValues(st), code](TNotifyTarget& t) { t.OnError(values, code); });
  st.ErrorCode = code;
}

// ---- the files to send ---------------------------------------------------------------

namespace {

// A name against the mask's name part: "*.*" is every name, as it always has
// been; otherwise the shell's wildcards.
bool MatchesPattern(const std::string& pattern, const std::string& name) {
  // To fnmatch, "*.*" demands a dot and would pass over "README". This branch also takes names
  // with a leading dot, which FNM_PERIOD keeps a plain "*" from matching.
  if (pattern == "*.*") return true;
  return fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

// The next file of the component's list; false at its end or when it is bad.
bool NextListedFile(TransferState& st) {
  struct TAnswer {
    bool Given = false;
    std::string Path;
  };
  auto answer = std::make_shared<TAnswer>();
  CallTarget(st, [values = SnapshotValues(st), answer](TNotifyTarget& t) {
    answer->Given = t.OnNextFile(values, answer->Path);
  });
  if (!answer->Given || answer->Path.empty()) return false;
  // A path with a null character inside would be cut short there by the C calls that open it, so
  // it counts as a bad list. The stored code tells this case from the ordinary end of the list.
  if (answer->Path.size() > kMaxPathLength || answer->Path.find('\0') != std::string::npos) {
    st.ErrorCode = teBadFileList;
    return false;
  }
  st.Pathname = answer->Path;
  return true;
}

// The next regular file of the search mask's folder whose name matches.
bool NextMaskedFile(TransferState& st) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (st.FirstSearch) {
    if (st.SearchMask.empty()) {
      st.ErrorCode = teNoSearchMask;
      return false;
    }
    // "out/a*.txt" splits into folder "out/" and pattern "a*.txt". Without a slash the folder
    // stays empty: the current directory is searched, but the resulting paths carry no "./" in
    // front.
    const size_t slash = st.SearchMask.rfind('/');
    st.SearchDir = slash == std::string::npos ? fs::path() : fs::path(st.SearchMask.substr(0, slash + 1));
    st.SearchPattern = slash == std::string::npos ? st.SearchMask : st.SearchMask.substr(slash + 1);
    const fs::path dir = st.SearchDir.empty() ? fs::path(".") : st.SearchDir;
    if (!fs::is_directory(dir, ec)) {
      st.ErrorCode = teNoSearchDirectory;
      return false;
    }
    st.Search.emplace(dir, ec);
    if (ec) {
      st.Search.reset();
      st.ErrorCode = teNoSearchDirectory;
      return false;
    }
  }
  // An exhausted or failed search has been reset, so further calls end here instead of starting
  // over.
  if (!st.Search) return false;
  // The iterator is a reference into the record, which is how the position survives from one call
  // to the next. Files come in the order the directory yields them, not sorted.
  for (auto& it = *st.Search; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ec) || !MatchesPattern(st.SearchPattern, name)) continue;
    const std::string path = (st.SearchDir / name).string();
    if (path.size() > kMaxPathLength) continue;
    st.Pathname = path;
    // Step past the file before returning it; otherwise the next call would find the same name
    // again.
    it.increment(ec);
    return true;
  }
  st.Search.reset();
  return false;
}

}  // namespace

bool NextFileToSend(TransferState& st) {
  const bool first = st.FirstSearch;
  const bool found = st.AskNextFile ? NextListedFile(st) : NextMaskedFile(st);
  st.FirstSearch = false;
  // Only a first call that finds nothing is an error; a later false is the normal end of the
  // batch. A more precise code set by the search is kept.
  if (!found && first && st.ErrorCode == 0) st.ErrorCode = teNoMatchingFiles;
  return found;
}

// ---- the step contract -------------------------------------------------------------

TStepEvent StepEventOf(const TPortEvent& ev) {
  switch (ev.Msg) {
    // Trigger 0 keeps a data event from matching any of the record's handles in RunPasses.
    case tmAvail: return {smAvail, 0, 0};
    case tmData: return {smDataTrigger, ev.TriggerHandle, static_cast<uint16_t>(ev.Data)};
    case tmTimer: return {smTimer, ev.TriggerHandle, 0};
    case tmStatus: return {smStatusTrigger, ev.TriggerHandle, 0};
  }
  return {smAvail, 0, 0};
}

namespace {

// The transmitter of a send; nullptr for a receive.
TTransmitter* SendSide(const TransferState& st) { return st.Transmit && st.Protocol ? st.Protocol->Transmitter() : nullptr; }

// An idle record counts as finished, so events that arrive after FinishTransfer are dropped by the
// same test as those after a protocol's final state. A send without a transmitter counts as
// finished too.
bool Finished(const TransferState& st) {
  if (!st.InTransfer || !st.Protocol) return true;
  if (!st.Transmit) return st.Protocol->Done();
  const TTransmitter* tx = SendSide(st);
  return !tx || tx->Done();
}

// The code an exception out of a pass ends the transfer with: the port's or the
// engine's own code when it carries one, else -6014.
int CodeOfException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EPortError& e) {
    // A code that is not negative is replaced: with 0, FinishTransfer would see no error and
    // derive the finish code from the status instead.
    return e.ErrorCode() < 0 ? e.ErrorCode() : teCarrierLost;
  } catch (const EProtocolError& e) {
    return e.ErrorCode() < 0 ? e.ErrorCode() : teCarrierLost;
  } catch (...) {
    return teCarrierLost;
  }
}

// Passes of one event, with the record locked. Returns when the protocol waits
// for the next event or the transfer has ended.
void RunPasses(TransferState& st, TStepEvent ev) {
  TComPort& port = *st.Port;
  TTransferProtocol& protocol = *st.Protocol;
  TTransmitter* tx = SendSide(st);
  try {
    for (;;) {
      // The flag is set by a cancel that came in while a pass was running, for instance from a
      // notification's handler. The cancel takes the place of the event in hand.
      if (st.PendingCancel) {
        st.PendingCancel = false;
        ev = {smCancel, 0, 0};
      }
      if (port.Logging()) port.AddDispatchEntry(tx ? tx->StateName() : protocol.StateName());

      // Once a cancel is under way, a lost carrier or a second cancel must not enter the error
      // state again or replace the status.
      if (st.Status != tsCancelRequested) {
        // Handles that were not taken are 0, as is the trigger of a data event, so 0 has to be
        // excluded before comparing.
        if (ev.Trigger != 0 && ev.Trigger == st.CarrierTrigger) {
          tx ? tx->EnterErrorState(st) : protocol.EnterErrorState(st);
          st.Status = tsCarrierLost;
        } else if (ev.Msg == smCancel) {
          tx ? tx->SendCancelSequence(st) : protocol.SendCancelSequence(st);
          tx ? tx->EnterErrorState(st) : protocol.EnterErrorState(st);
        }
      }

      // Status throttle: at most one periodic status per StatusInterval; the
      // status timer's own events never drive the protocol.
      const bool statusTick = ev.Trigger != 0 && ev.Trigger == st.StatusTrigger;
      // ForceStatus does not bypass the interval: while the status timer still has ticks left, the
      // flag stays set and a later pass sends the status.
      if (st.ForceStatus || statusTick) {
        if (st.TimerRunning) st.ElapsedTicks = st.Clock() - st.TimerStart;
        int64_t left = 0;
        try {
          left = port.TimerTicksLeft(st.StatusTrigger);
        } catch (const EPortError&) {
          // A timer the port cannot answer for counts as expired, so the status is sent.
          left = 0;
        }
        if (left <= 0) {
          NotifyStatus(st, csNone);
          // Armed after the notification returns, so time spent waiting for the user interface is
          // not part of the next interval.
          port.ArmTimerTrigger(st.StatusTrigger, st.Settings.StatusInterval, true);
          st.ForceStatus = false;
        }
        if (statusTick) return;
      }

      const TPassMode mode = tx ? tx->TransmitStep(st, ev) : protocol.ReceiverStep(st, ev);

      // The two header statuses last for the pass that set them; the next pass and the
      // notifications after this one start from tsOk.
      if (st.Status == tsHeaderMissing || st.Status == tsHeaderComplete) st.Status = tsOk;
      if (!tx) protocol.AfterPass(st);
      // The event is used up. Further passes get a plain data event, so one expired timer or fired
      // trigger is not acted on twice.
      ev = {smAvail, 0, 0};

      // Tested before the mode, because a protocol that has reached its final state must not be
      // run again even when it asked for another pass.
      if (Finished(st)) return;
      if (mode == pmAgain) continue;
      if (mode == pmWhileInput && port.InputReady()) continue;
      return;
    }
  } catch (...) {
    // Nothing escapes into the port's thread or the event loop: the transfer ends
    // with the exception's code, its status window closed.
    st.ErrorCode = CodeOfException(std::current_exception());
    FinishTransfer(st);
  }
}

// Takes the finish notification a step has left, to be posted without the lock.
std::function<void()> TakeFinish(TransferState& st) {
  if (!st.PendingFinish || !st.Sink || !st.Port) {
    st.PendingFinish.reset();
    return {};
  }
  const int code = *st.PendingFinish;
  st.PendingFinish.reset();
  // Called under the lock, but the closure runs without it, so it takes copies and shared
  // references and leaves the record alone. The port goes along as a plain pointer and has to
  // exist when the closure runs.
  auto post = [sink = st.Sink, port = st.Port, link = st.Link, values = SnapshotValues(st), code,
               watchId = st.WatchId] {
    sink->Post(*port, [link, values, code, port, watchId] {
      if (TNotifyTarget* target = link ? link->Target.load() : nullptr)
        target->OnFinish(values, code, port, watchId);
    });
  };
  return post;
}

// The handle is zeroed even when the port refuses, so a second release does nothing and a stale
// number cannot match a later event.
void DropIfSet(TComPort& port, uint16_t& handle) {
  if (handle == 0) return;
  try {
    port.DropTrigger(handle);
  } catch (const EPortError&) {
    // Gone with the port already.
  }
  handle = 0;
}

}  // namespace

void DispatchStep(TransferState& st, TStepEvent ev, uint64_t serial) {
  std::function<void()> finish;
  {
    std::lock_guard lk(st.Lock);
    // A job or event that belongs to transfer 3 is dropped once the record has moved on to
    // transfer 4. Serial 0 skips this test.
    if (serial != 0 && serial != st.Serial) return;
    // The mutex is recursive, so a nested call from the same thread gets past the lock; StepDepth
    // is what stops it from running passes inside passes.
    if (st.StepDepth > 0) {
      // Called from inside a step of this record (a notification's handler, a
      // port that runs jobs at once): the running step takes the cancel.
      if (ev.Msg == smCancel) st.PendingCancel = true;
      return;
    }
    if (Finished(st) || !st.Port) return;
    ++st.StepDepth;
    RunPasses(st, ev);
    --st.StepDepth;
    finish = TakeFinish(st);
  }
  // Called outside the lock, since a sink may run the job at once and the finish handler may want
  // to use the record again.
  if (finish) finish();
}

void PostCancel(const std::shared_ptr<TransferState>& record) {
  if (!record->InTransfer || !record->Port) return;
  const uint64_t serial = record->Serial;
  // Set before the job is queued, so a step already occupying the dispatching thread can notice
  // the request before the job gets its turn.
  record->CancelAsked = true;
  record->Port->PostToDispatcher([record, serial] { DispatchStep(*record, {smCancel, 0, 0}, serial); });
}

void ResetTransferCounters(TransferState& st) {
  st.ErrorCode = 0;
  st.Status = tsOk;
  st.BlockErrors = 0;
  st.TotalErrors = 0;
  st.BytesTransferred = 0;
  st.ElapsedTicks = 0;
  if (st.InProgress == 0) {
    st.AnnouncedSize = 0;
    st.BytesRemaining = 0;
  }
}

namespace {

// The start sequence of either direction.
void StartTransfer(const std::shared_ptr<TransferState>& record, bool transmit) {
  TransferState& st = *record;
  std::function<void()> finish;
  {
    std::lock_guard lk(st.Lock);
    // A call without a port or protocol, or during a running transfer, is ignored and produces no
    // finish notification.
    if (!st.Port || !st.Protocol || st.InTransfer) return;
    // Raised for the whole start sequence, so that a cancel arriving through a nested call is only
    // noted and is handled below.
    ++st.StepDepth;
    TComPort& port = *st.Port;
    st.Transmit = transmit;
    // Set before anything can fail, because FinishTransfer does nothing without it and a failed
    // start would then go unreported.
    st.InTransfer = true;
    const uint64_t serial = ++st.Serial;
    st.PendingFinish.reset();
    st.PendingCancel = false;
    st.CancelAsked = false;
    st.ErrorCode = 0;
    st.Search.reset();
    st.FirstSearch = true;
    st.SearchMask = st.Settings.FileMask;

    // The step routine finds the record through this handler, on any event of
    // the port; it is attached last, once everything is set up.
    auto started = [&]() -> bool {
      if (!port.Open()) {
        st.ErrorCode = ecNotOpen;
        return false;
      }
      port.SetAvailThreshold(1);
      try {
        // Each handle goes straight into the record, so when a later one cannot be had,
        // FinishTransfer releases those already taken.
        st.TimeoutTrigger = port.NewTimerTrigger();
        st.StatusTrigger = port.NewTimerTrigger();
        st.OutFreeTrigger = port.NewStatusTrigger(TStatusKind::skOutFree);
        st.OutUsedTrigger = port.NewStatusTrigger(TStatusKind::skOutUsed);
        st.CarrierTrigger = port.NewStatusTrigger(TStatusKind::skModem);
      } catch (const EPortError&) {
        st.ErrorCode = ecNoMoreTriggers;
        return false;
      }
      if (!transmit) {
        st.Protocol->ReceiverPrepare(st);
      } else if (TTransmitter* tx = SendSide(st)) {
        tx->TransmitPrepare(st);
      } else {
        ResetTransferCounters(st);
        ReportError(st, teNotSupported);
      }
      if (st.ErrorCode != 0 || Finished(st)) return false;
      // The first pass runs before the handler is attached, so no event of the port can reach the
      // protocol ahead of smStart.
      RunPasses(st, {smStart, 0, 0});
      if (st.ErrorCode != 0 || Finished(st)) return true;  // the step has ended the transfer itself
      port.ArmTimerTrigger(st.StatusTrigger, st.Settings.StatusInterval, true);
      if (st.Settings.AbortNoCarrier) {
        // The trigger reports only changes, so a carrier that is already missing has to be looked
        // for once by hand.
        if (!port.CarrierPresent()) {
          st.ErrorCode = teCarrierLost;
          return false;
        }
        port.ArmStatusTrigger(st.CarrierTrigger, kCarrierChangeMask, true);
      }
      // The captured serial ties the handler to this transfer: an event still on its way when the
      // next one starts is dropped by DispatchStep.
      st.HandlerId = port.AttachTriggerHandler(
          [record, serial](const TPortEvent& ev) { DispatchStep(*record, StepEventOf(ev), serial); }, hdDispatcher);
      return true;
    };
    bool ok = false;
    try {
      ok = started();
    } catch (...) {
      // A code stored before the exception is closer to the cause and is kept.
      if (st.ErrorCode == 0) st.ErrorCode = CodeOfException(std::current_exception());
    }
    if (!ok && st.InTransfer) FinishTransfer(st);
    --st.StepDepth;
    // A cancel that came while the start sequence held the record.
    if (st.PendingCancel && !Finished(st)) {
      st.PendingCancel = false;
      ++st.StepDepth;
      RunPasses(st, {smCancel, 0, 0});
      --st.StepDepth;
    }
    finish = TakeFinish(st);
  }
  if (finish) finish();
}

}  // namespace

void StartReceive(const std::shared_ptr<TransferState>& record) { StartTransfer(record, false); }

void StartTransmit(const std::shared_ptr<TransferState>& record) { StartTransfer(record, true); }

void FinishTransfer(TransferState& st) {
  // This makes a second call harmless, for example when a start fails after the step has already
  // ended the transfer.
  if (!st.InTransfer) return;
  // A protocol that ends without its last status still closes its window.
  try {
    // An exception from this notification is dropped, because the triggers, the handler and the
    // file still have to be released.
    ShowLastStatus(st);
  } catch (...) {
  }
  if (st.Port) {
    TComPort& port = *st.Port;
    for (uint16_t* h : {&st.TimeoutTrigger, &st.StatusTrigger, &st.OutFreeTrigger, &st.OutUsedTrigger,
                        &st.CarrierTrigger})
      DropIfSet(port, *h);
    if (st.HandlerId != 0) port.DetachTriggerHandler(st.HandlerId);
  }
  st.HandlerId = 0;
  st.Search.reset();
  // Bytes still in the write buffer are lost here; a protocol that wants to keep them has to close
  // the file through CloseWritten first.
  CloseFileUnflushed(st);
  // An error code takes precedence; the status decides only when there is none.
  const int code = st.ErrorCode != 0 ? st.ErrorCode : FinishCodeForStatus(st.Status);
  if (st.Port && st.Port->Logging()) st.Port->AddDispatchEntry("ErrorCode:" + std::to_string(code));
  st.InTransfer = false;
  st.Active = false;
  st.TimerRunning = false;
  // Only stored, because the caller still holds the lock. DispatchStep or StartTransfer posts it
  // after letting go.
  st.PendingFinish = code;
}

void ArmTimeout(TransferState& st, int64_t ticks) { st.Port->ArmTimerTrigger(st.TimeoutTrigger, ticks, true); }

void StartTransferTimer(TransferState& st) {
  st.TimerStart = st.Clock();
  st.TimerRunning = true;
  st.ElapsedTicks = 0;
}

// ---- files -------------------------------------------------------------------------

std::string JoinDestination(const std::string& dir, const std::string& name) {
  std::string path = dir;
  // An empty dir adds no slash, so "a.txt" stays a relative path and does not become "/a.txt".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path.substr(0, kMaxPathLength);
}

namespace {

// The reported code of a failed write: a full disk is -101, others their negated
// system error.
int WriteErrorCode(int error) { return error == ENOSPC || error == EDQUOT ? teDiskFull : -error; }

// Writes count bytes at the file's current position, with RTS low around it when
// asked; false after reporting the failure.
bool WriteAll(TransferState& st, const uint8_t* data, size_t count) {
  if (count == 0) return true;
  const bool rts = st.Settings.RTSLowForWrite && st.Port;
  // Lowering RTS asks a peer that uses hardware flow control to pause while the disk is busy.
  if (rts) st.Port->SetRTS(false);
  int error = 0;
  while (count > 0) {
    const ssize_t n = write(st.FileHandle, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = WriteErrorCode(errno);
      break;
    }
    // Zero bytes written for a count above zero is treated as a full disk; retrying could loop
    // forever.
    if (n == 0) {
      error = teDiskFull;  // a short write
      break;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  // Raised on the failure path as well, and before ReportError, so the line is not held low while
  // the step waits for the user interface.
  if (rts) st.Port->SetRTS(true);
  if (error != 0) ReportError(st, error);
  return error == 0;
}

bool SeekTo(TransferState& st, int64_t offset) {
  if (lseek(st.FileHandle, offset, SEEK_SET) >= 0) return true;
  ReportError(st, -errno);
  return false;
}

void RestartBuffer(TransferState& st, int64_t offset) {
  // Moves the window without writing anything, so bytes worth keeping must go out first. Offset
  // 5000 gives the range 5000 to 13192, and BufferedEnd equal to BufferStart means empty.
  st.BufferStart = offset;
  st.BufferEnd = offset + static_cast<int64_t>(kWriteBufferSize);
  st.BufferedEnd = offset;
}

// Writes the buffered bytes in front of offset at the file's current position.
bool WriteBufferedUpTo(TransferState& st, int64_t offset) {
  // The file position must already be at BufferStart. With bytes 1000 to 1500 buffered, offset
  // 1200 writes 200 bytes, an offset of 1000 or less writes none, and one beyond 1500 writes all
  // 500.
  const int64_t n = std::clamp<int64_t>(offset - st.BufferStart, 0, st.BufferedEnd - st.BufferStart);
  return WriteAll(st, st.WriteBuffer.data(), static_cast<size_t>(n));
}

}  // namespace

void StartWriteBuffer(TransferState& st, int64_t offset) {
  // This does not seek: the caller has to leave the file positioned at offset. The full size is
  // allocated at once, which is what WriteBlockBuffered checks for.
  st.WriteBuffer.assign(kWriteBufferSize, 0);
  RestartBuffer(st, offset);
}

bool FlushWriteBuffer(TransferState& st) {
  if (!st.FileOpen) return true;
  const bool ok = WriteBufferedUpTo(st, st.BufferedEnd);
  // The buffer restarts even after a failed write, so the same bytes are not written again by a
  // later flush.
  RestartBuffer(st, st.BufferedEnd);
  return ok;
}

bool WriteBlockBuffered(TransferState& st, const uint8_t* data, size_t count) {
  st.ErrorCode = 0;
  if (!st.FileOpen || st.FileHandle < 0) {
    ReportError(st, ecNotOpen);
    return false;
  }
  if (st.WriteBuffer.size() != kWriteBufferSize) StartWriteBuffer(st, st.BufferStart);
  int64_t offset = st.FileOffset;
  // Blocks longer than the buffer go through it in pieces.
  while (count > 0) {
    // A piece of at most 8192 bytes fits into an empty buffer, so one flush makes enough room for
    // it.
    const size_t n = std::min(count, kWriteBufferSize);
    if (offset < st.BufferedEnd) {
      // Moved backwards: what lies in front of the offset is good, the rest will
      // come again.
      if (st.BufferStart < offset) {
        // With 1000 to 1500 buffered and a block at 1200, this writes 1000 to 1200 and drops the
        // other 300 bytes. The write ends exactly at offset, so no second seek is needed.
        if (!SeekTo(st, st.BufferStart) || !WriteBufferedUpTo(st, offset)) return false;
      } else if (!SeekTo(st, offset)) {
        return false;
      }
      RestartBuffer(st, offset);
    } else if (offset > st.BufferedEnd) {
      // Moved forwards past the buffered data: it goes out, the gap stays a hole.
      if (!WriteBufferedUpTo(st, st.BufferedEnd) || !SeekTo(st, offset)) return false;
      RestartBuffer(st, offset);
    }
    // By now offset equals BufferedEnd. With the buffer at 0 and filled to 8000, a block of 1024
    // would end at 9024, past 8192, so the 8000 bytes go out and the buffer restarts at 8000. A
    // block that fits exactly stays buffered.
    if (offset + static_cast<int64_t>(n) > st.BufferEnd) {
      if (!WriteBufferedUpTo(st, offset)) return false;
      RestartBuffer(st, offset);
    }
    std::copy(data, data + n, st.WriteBuffer.begin() + (offset - st.BufferStart));
    st.BufferedEnd += static_cast<int64_t>(n);
    data += n;
    count -= n;
    offset += static_cast<int64_t>(n);
  }
  return true;
}

void CloseFileUnflushed(TransferState& st) {
  // A handle of -1 is skipped, so this can be called with no file open, as FinishTransfer does.
  if (st.FileHandle >= 0) close(st.FileHandle);
  st.FileHandle = -1;
  st.FileOpen = false;
  st.WriteBuffer.clear();
  st.WriteBuffer.shrink_to_fit();
}

namespace {

// "name-1.ext", "name-2.ext", ... : the first that does not exist.
std::string FreeName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // The dot must lie in the last path component and not directly after the slash: "in.d/file"
  // becomes "in.d/file-1", "in/.rc" becomes "in/.rc-1" and "a.tar.gz" becomes "a.tar-1.gz".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExt ? path.substr(0, dot) : path;
  const std::string ext = hasExt ? path.substr(dot) : std::string();
  for (int i = 1;; ++i) {
    std::string candidate = stem + "-" + std::to_string(i) + ext;
    struct stat sb {};
    if (stat(candidate.c_str(), &sb) != 0) return candidate;
  }
}

}  // namespace

bool ReceiveIntoPart(TransferState& st, bool replace) {
  st.FinalPathname.clear();
  st.ReplaceFinal = false;
  const std::string& suffix = st.Settings.PartSuffix;
  if (suffix.empty()) return true;
  // Tested before anything is appended, since cutting the longer name to the limit would damage
  // the suffix.
  if (st.Pathname.size() + suffix.size() > kMaxPathLength) return false;
  st.FinalPathname = st.Pathname;
  st.ReplaceFinal = replace;
  st.Pathname += suffix;
  return true;
}

namespace {

// rename without replacing: 0, or the error (EEXIST when to is taken).
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the kernel or file system does not support the flag; any other,
  // EEXIST included, is the real answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without it: a new link fails on a taken name as well.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  // Until this call both names refer to the same file, so the data is never without a name.
  unlink(from.c_str());
  return 0;
}

}  // namespace

void KeepReceivedFile(TransferState& st) {
  if (st.FinalPathname.empty() || st.FileOpen || st.ErrorCode != 0) return;
  std::string target = st.FinalPathname;
  int error = 0;
  if (st.ReplaceFinal) {
    error = rename(st.Pathname.c_str(), target.c_str()) == 0 ? 0 : errno;
  } else {
    // Another file may take the name at any time: each try takes the first
    // name free at that moment.
    for (int tries = 0; (error = RenameNoReplace(st.Pathname, target)) == EEXIST && tries < 100; ++tries)
      target = FreeDownloadName(st.FinalPathname);
  }
  // If the retries run out because every name was taken, EEXIST is still in error and is reported
  // like any other failure.
  if (error != 0) {
    ReportError(st, -error);
    return;
  }
  st.Pathname = target;
  // With the final name cleared, a second call does nothing.
  st.FinalPathname.clear();
}

void OpenForWriteGeneric(TransferState& st) {
  st.ErrorCode = 0;
  struct stat sb {};
  const bool exists = stat(st.Pathname.c_str(), &sb) == 0;
  int64_t start = 0;
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (exists) {
    switch (st.Settings.WriteFailAction) {
      case wfWriteAnyway: break;
      case wfWriteResume:
        start = sb.st_size;
        // Without O_TRUNC the bytes already on disk stay and writing continues behind them.
        flags &= ~O_TRUNC;
        break;
      case wfWriteRename:
        st.Pathname = FreeName(st.Pathname).substr(0, kMaxPathLength);
        st.Status = tsFileRenamed;
        break;
      case wfWriteNone:
      case wfWriteFail:
        // A refusal only sets the status; no error is reported and the file stays closed.
        st.Status = tsCantWrite;
        return;
    }
  }
  st.FinalPathname.clear();
  // A file continued past its existing content is written under its own name; the part name is
  // only for files written from the start.
  if (start == 0) {
    if (!ReceiveIntoPart(st, exists && st.Settings.WriteFailAction == wfWriteAnyway)) {
      st.Status = tsCantWrite;
      return;
    }
    if (!st.FinalPathname.empty()) flags |= O_NOFOLLOW;  // never through a link of the part name
  }
  const int fd = open(st.Pathname.c_str(), flags, 0666);
  if (fd < 0) {
    ReportError(st, -errno);
    return;
  }
  if (start > 0 && lseek(fd, start, SEEK_SET) < 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    close(fd);
    ReportError(st, -error);
    return;
  }
  st.FileHandle = fd;
  st.FileOpen = true;
  st.InitialOffset = start;
  st.FileOffset = start;
  // The buffer must begin where the file position is: at 0 for a fresh file, at the old end for a
  // resumed one.
  StartWriteBuffer(st, start);
}

void CloseWrittenGeneric(TransferState& st) {
  if (!st.FileOpen) return;
  // Flushed before the date is set, since a later write would move the modification time again.
  FlushWriteBuffer(st);
  if (st.ErrorCode == 0 && st.FileDate) {
    const timespec times[2] = {{*st.FileDate, 0}, {*st.FileDate, 0}};
    // The result is not looked at: a file whose date cannot be set still counts as received.
    futimens(st.FileHandle, times);
  }
  // Some file systems report a failed write only at close, so the result counts, but it does not
  // replace an earlier error.
  if (close(st.FileHandle) != 0 && st.ErrorCode == 0) ReportError(st, WriteErrorCode(errno));
  st.FileHandle = -1;
  st.FileOpen = false;
  st.WriteBuffer.clear();
  st.WriteBuffer.shrink_to_fit();
}

void OpenForReadGeneric(TransferState& st) {
  st.ErrorCode = 0;
  const int fd = open(st.Pathname.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ReportError(st, -errno);
    return;
  }
  struct stat sb {};
  int error = 0;
  // The checks use the open descriptor, not the path, so they describe the very file that will be
  // read.
  if (fstat(fd, &sb) != 0) error = errno;
  else if (S_ISDIR(sb.st_mode)) error = EISDIR;
  else if (!S_ISREG(sb.st_mode)) error = EINVAL;
  else if (sb.st_size > int64_t{0xFFFFFFFF}) error = EFBIG;
  if (error != 0) {
    close(fd);
    ReportError(st, -error);
    return;
  }
  st.FileHandle = fd;
  st.FileOpen = true;
  st.AnnouncedSize = sb.st_size;
  st.BytesRemaining = sb.st_size;
  st.FileDate = sb.st_mtim.tv_sec;
  st.InitialOffset = 0;
  st.FileOffset = 0;
}

bool ReadSendBlockGeneric(TransferState& st, int64_t offset, uint8_t* dest, size_t count, size_t& got) {
  got = 0;
  if (!st.FileOpen || st.FileHandle < 0) {
    ReportError(st, ecNotOpen);
    return false;
  }
  while (got < count) {
    // pread takes its own offset and leaves the file position alone, so a protocol can ask again
    // for an earlier block when the peer wants it repeated.
    const ssize_t n = pread(st.FileHandle, dest + got, count - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ReportError(st, -errno);
      return false;
    }
    // The call still succeeds; got below count, possibly 0, is how the caller learns of the end.
    if (n == 0) break;  // the end of the file
    got += static_cast<size_t>(n);
  }
  return true;
}

// ---- the protocol's default hooks ---------------------------------------------------

void TTransferProtocol::OpenForWrite(TransferState& st) { OpenForWriteGeneric(st); }

bool TTransferProtocol::WriteReceivedBlock(TransferState& st, const uint8_t* data, size_t count) {
  return WriteBlockBuffered(st, data, count);
}

void TTransferProtocol::CloseWritten(TransferState& st) { CloseWrittenGeneric(st); }

void TTransferProtocol::OpenForRead(TransferState& st) { OpenForReadGeneric(st); }

bool TTransferProtocol::ReadSendBlock(TransferState& st, int64_t offset, uint8_t* dest, size_t count, size_t& got) {
  return ReadSendBlockGeneric(st, offset, dest, count, got);
}

// A file opened for reading has nothing buffered to write, so the unflushed close loses nothing.
void TTransferProtocol::CloseRead(TransferState& st) { CloseFileUnflushed(st); }

}  // namespace tovrik
