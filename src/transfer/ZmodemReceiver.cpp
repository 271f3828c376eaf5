// The ZModem receiver: the states of TZmodemProtocol's receive direction and
// ZModem's file hooks.
//
// A normal file: rzRqstFile -> rzDelay (ZRINIT) -> rzWaitFile (ZFILE) ->
// rzCollFile -> rzStartFile (accept, open) -> rzSync (ZRPOS) -> rzStartData
// (ZDATA) -> rzCollData (ZCRCG ... ZCRCE) -> rzWaitEof (ZEOF) -> rzRqstFile; at
// the end rzWaitFile (ZFIN) -> rzSendFinish (ZFIN) -> rzCollFin ("OO") ->
// rzCleanup -> rzDone. Failures end through rzError (file open or output
// queued) or straight through rzCleanup.
//
// Every pass reads the port's readable bytes as one span (TComPort::Peek) and
// consumes what it used at its end, so a burst of data is decoded in one piece.
#include "transfer/Zmodem.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrik {

namespace {

constexpr const char* kStateNames[] = {
    "rzRqstFile", "rzDelay",    "rzWaitFile",  "rzCollFile", "rzSendInit", "rzSndBlkPrp", "rzSendBlock",
    "rzSync",     "rzStartFile", "rzStartData", "rzCollData", "rzGotData",  "rzWaitEof",   "rzEndOfFile",
    "rzSendFinish", "rzCollFin", "rzError",     "rzWaitCancel", "rzCleanup", "rzDone"};

// What the pass routine does after a pass in each state: states that act at
// once go on, states that read go on while input waits, the rest wait.
TPassMode PassModeOf(TZmodemProtocol::TReceiverState s) {
  using P = TZmodemProtocol;
  switch (s) {
    case P::rzDelay:
    case P::rzWaitCancel:
    case P::rzDone:
      return pmWait;
    case P::rzWaitFile:
    case P::rzCollFile:
    case P::rzSndBlkPrp:
    case P::rzSendBlock:
    case P::rzStartData:
    case P::rzCollData:
    case P::rzWaitEof:
    case P::rzCollFin:
      return pmWhileInput;
    default:
      return pmAgain;
  }
}

int32_t EndStatus(uint8_t end) {
  switch (end) {
    case ZCRCE: return tsGotCrcE;
    case ZCRCG: return tsGotCrcG;
    case ZCRCW: return tsGotCrcW;
    default: return tsGotCrcQ;
  }
}

// Free bytes of the file system that holds dir, as the 32 bits a header carries
// (a larger figure is given as the largest one).
uint32_t FreeSpace(const std::string& dir) {
  std::error_code ec;
  const auto info = std::filesystem::space(dir.empty() ? "." : dir, ec);
  if (ec) return 0;
  return info.available > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(info.available);
}

}  // namespace

const char* TZmodemProtocol::StateName() const { return kStateNames[state_]; }

// ---- input ----------------------------------------------------------------------

void TZmodemProtocol::BeginInput(TransferState& st) {
  std::span<const uint8_t> bytes;
  inputHeld_ = false;
  try {
    bytes = st.Port->Peek();
  } catch (const std::logic_error&) {
    // Not the dispatching thread (the start sequence runs on the user-interface
    // thread): the bytes wait for the next event there.
    inputHeld_ = true;
  }
  in_ = TByteCursor(bytes);
  inStart_ = in_.Next;
}

void TZmodemProtocol::EndInput(TransferState& st) {
  const size_t used = static_cast<size_t>(in_.Next - inStart_);
  if (used > 0) st.Port->Consume(used);
  in_ = TByteCursor();
  inStart_ = nullptr;
}

void TZmodemProtocol::DiscardInput(TransferState& st) {
  in_ = TByteCursor();
  inStart_ = nullptr;
  st.Port->DiscardInput();
}

// ---- sending ----------------------------------------------------------------------

void TZmodemProtocol::SendHexHeader(TransferState& st, uint8_t type) {
  const std::string bytes = HexHeader(type, headerToSend_);
  st.Port->WriteBlock(bytes.data(), bytes.size());
  framing_.SetLastHeaderType(type);
}

void TZmodemProtocol::SendCancelSequence(TransferState& st) {
  TComPort& port = *st.Port;
  if (port.Open()) {
    // What is still queued never reaches the sender.
    const size_t pending = port.PendingOutputCount();
    if (pending > BlockLength)
      st.BytesTransferred -= static_cast<int64_t>(pending - pending / BlockLength * st.Settings.Overhead);
    port.DiscardOutput();
    const std::string cancel = CancelSequence();
    try {
      port.WriteBlock(cancel.data(), cancel.size());
    } catch (const EPortError&) {
      // Closed meanwhile: nobody to tell.
    }
  }
  st.Status = tsCancelRequested;
  st.ForceStatus = true;
}

// Byte 221 stands for a break, byte 222 for a pause of about a second. The
// sender chooses the string: all its pauses together last at most
// kMaxAttentionPause, and a cancel or the port closing ends them at once (the
// pause holds the port's thread, which would otherwise hear neither).
void TZmodemProtocol::SendAttention(TransferState& st) {
  using std::chrono::milliseconds;
  std::string run;
  const auto flush = [&] {
    if (!run.empty()) st.Port->WriteBlock(run.data(), run.size());
    run.clear();
  };
  milliseconds budget = kMaxAttentionPause;
  const auto interrupted = [&] { return st.CancelAsked.load() || !st.Port->Open(); };
  for (uint8_t b : attention_) {
    if (b == 0) break;
    if (b == 221) {
      flush();
      st.Port->SendLineBreak(1);
    } else if (b == 222) {
      flush();
      milliseconds pause = std::min<milliseconds>(milliseconds(18 * kMsPerTick), budget);
      budget -= pause;
      while (pause.count() > 0 && !interrupted()) {
        const milliseconds slice = std::min<milliseconds>(pause, milliseconds(20));
        Pause(slice);
        pause -= slice;
      }
      if (interrupted()) return;
    } else {
      run += static_cast<char>(b);
    }
  }
  flush();
}

// ---- the engine's hooks -------------------------------------------------------------

void TZmodemProtocol::ReceiverPrepare(TransferState& st) {
  ResetTransferCounters(st);
  ShowFirstStatus(st);
  st.TimerRunning = false;
  st.Port->DiscardInput();  // what came before the start (the sender's first ZRQINIT)
  framing_.Reset();
  attention_.fill(0);
  pendingReply_ = ZRINIT;
  reoffer_ = false;
  state_ = rzRqstFile;
}

void TZmodemProtocol::EnterErrorState(TransferState&) { state_ = rzError; }

void TZmodemProtocol::AfterPass(TransferState&) {
  if (framing_.HeaderState() == TZmodemFraming::hsComplete) framing_.TakeHeader();
}

bool TZmodemProtocol::ResumeRequested() const { return RecoverFile || (conversion_ & ZCRESUM) == ZCRESUM; }

TPassMode TZmodemProtocol::ReceiverStep(TransferState& st, const TStepEvent& ev) {
  BeginInput(st);
  try {
    switch (state_) {
      case rzRqstFile: RqstFile(st); break;
      case rzDelay: Delay(st); break;
      case rzWaitFile: WaitFile(st, ev); break;
      case rzCollFile: CollectSubpacket(st, ev, rzStartFile); break;
      case rzSendInit: SendInit(st); break;
      case rzSndBlkPrp: SkipBlockPrefix(st, ev); break;
      case rzSendBlock: CollectSubpacket(st, ev, rzSendInit); break;
      case rzSync: Sync(st); break;
      case rzStartFile: StartFile(st); break;
      case rzStartData: StartData(st, ev); break;
      case rzCollData: CollectData(st, ev); break;
      case rzGotData: break;
      case rzWaitEof: WaitEof(st, ev); break;
      case rzEndOfFile: EndOfFile(st); break;
      case rzSendFinish: SendFinish(st); break;
      case rzCollFin: CollectFinish(st, ev); break;
      case rzError: Error(st); break;
      case rzWaitCancel: state_ = rzCleanup; break;
      case rzCleanup: Cleanup(st); break;
      case rzDone: break;
    }
  } catch (...) {
    EndInput(st);
    throw;
  }
  EndInput(st);
  const TPassMode mode = PassModeOf(state_);
  return inputHeld_ && mode == pmWhileInput ? pmWait : mode;
}

// ---- shared steps -------------------------------------------------------------------

void TZmodemProtocol::LookForHeader(TransferState& st, const TStepEvent& ev) {
  if (ev.Trigger != 0) {
    st.Status = ev.Trigger == st.TimeoutTrigger ? tsTimeout : tsHeaderMissing;
    return;
  }
  st.Status = tsHeaderMissing;
  switch (framing_.CheckForHeader(in_)) {
    case THeaderResult::hrComplete:
      st.Status = tsHeaderComplete;
      break;
    case THeaderResult::hrBadCrc:
      st.Status = tsBadCheck;
      ++st.TotalErrors;
      break;
    case THeaderResult::hrCancelled:
      st.Status = tsCancelRequested;
      st.ForceStatus = true;
      break;
    case THeaderResult::hrPending:
      break;
  }
}

const TZHeader* TZmodemProtocol::AwaitHeader(TransferState& st, const TStepEvent& ev, TReceiverState retry,
                                             TReceiverState giveUp) {
  LookForHeader(st, ev);
  return AwaitedHeader(st, retry, giveUp);
}

const TZHeader* TZmodemProtocol::AwaitedHeader(TransferState& st, TReceiverState retry, TReceiverState giveUp) {
  if (st.Status == tsCancelRequested) {
    state_ = rzError;
  } else if (st.Status == tsTimeout || st.Status == tsBadCheck) {
    state_ = RetryRule(st, retry, giveUp);
  } else if (st.Status == tsHeaderComplete) {
    return &framing_.Header();
  }
  return nullptr;
}

TZmodemProtocol::TReceiverState TZmodemProtocol::RetryRule(TransferState& st, TReceiverState retry,
                                                           TReceiverState giveUp) {
  ++st.BlockErrors;
  ++st.TotalErrors;
  if (st.BlockErrors <= st.Settings.HandshakeRetry) return retry;
  SendCancelSequence(st);
  ReportError(st, teTooManyErrors);
  return giveUp;
}

void TZmodemProtocol::DataPhaseError(TransferState& st, bool attention) {
  ++st.BlockErrors;
  ++st.TotalErrors;
  if (st.BlockErrors > kDataErrorLimit) {
    SendCancelSequence(st);
    ReportError(st, teTooManyErrors);
    state_ = rzError;
    return;
  }
  if (attention) SendAttention(st);
  resyncing_ = true;
  state_ = rzSync;
}

// The sender streams on until our ZRPOS reaches it; on a fast line megabytes
// of its data are on their way, and in 8-bit data the header search finds false
// starts in them now and then. Asking again for each would restart the sender
// each time, with as much on its way again. A damaged answer leaves the line
// quiet (the sender waits for our acknowledgement), so the next ZRPOS goes once
// a second has passed without another false start.
void TZmodemProtocol::SkipNoise(TransferState& st) {
  const int64_t left = std::min<int64_t>(st.Settings.HandshakeWait, kDataStallTicks) - (st.Clock() - askedAt_);
  ArmTimeout(st, std::clamp<int64_t>(left, 1, kNoiseQuietTicks));
}

void TZmodemProtocol::RefuseFile(TransferState& st, int32_t status) {
  pendingReply_ = ZSKIP;
  st.Status = status;
  NotifyLog(st, LogReceiveSkip);
  state_ = rzRqstFile;
  st.ForceStatus = true;
}

bool TZmodemProtocol::WriteData(TransferState& st) {
  const size_t count = framing_.SubpacketCount();
  if (!WriteReceivedBlock(st, DataBuffer.data(), count)) {
    SendCancelSequence(st);
    return false;
  }
  st.FileOffset += static_cast<int64_t>(count);
  st.BytesTransferred += static_cast<int64_t>(count);
  st.BytesRemaining = std::max<int64_t>(st.BytesRemaining - static_cast<int64_t>(count), 0);
  // Data that arrived whole end a run of errors: the consecutive count measures
  // errors without progress, so only a transfer that stops moving runs out of it.
  if (count > 0) st.BlockErrors = 0;
  return true;
}

void TZmodemProtocol::EndAbandonedFile(TransferState& st) {
  const bool nothing = st.FileOffset == st.InitialOffset;
  CloseWritten(st);
  // What this offer created and never got a byte of goes again.
  if (nothing && createdFile_) unlink(st.Pathname.c_str());
  st.Status = tsFileSkipped;
  NotifyLog(st, nothing ? LogReceiveSkip : LogReceiveFail);
}

void TZmodemProtocol::FinishFile(TransferState& st) {
  CloseWritten(st);
  KeepReceivedFile(st);
  NotifyLog(st, st.ErrorCode == 0 ? LogReceiveOk : LogReceiveFail);
  state_ = rzRqstFile;
}

// ---- the states ---------------------------------------------------------------------

void TZmodemProtocol::RqstFile(TransferState& st) {
  framing_.ClearCanCount();
  // No buffer limit (the receiver streams), ZF1 0, and what this receiver can do.
  headerToSend_ = {0, 0, 0, static_cast<uint8_t>(CANFDX | CANOVIO | CANBRK | CANFC32 | (EscapeAll ? ESCCTL : 0))};
  escapeAll_ = EscapeAll;
  ArmTimeout(st, 9);
  state_ = rzDelay;
}

void TZmodemProtocol::Delay(TransferState& st) {
  SendHexHeader(st, pendingReply_);
  state_ = rzWaitFile;
  framing_.SetHeaderState(TZmodemFraming::hsWaitPad);
  ArmTimeout(st, st.Settings.HandshakeWait);
}

void TZmodemProtocol::WaitFile(TransferState& st, const TStepEvent& ev) {
  const TZHeader* header = AwaitHeader(st, ev, rzRqstFile, rzCleanup);
  if (!header) return;
  const TZHeader& h = *header;
  switch (h.Type) {
    case ZRQINIT:
      state_ = rzRqstFile;
      break;
    case ZSINIT:
      st.BlockErrors = 0;
      sinitFlags_ = h.ZF0();
      framing_.StartSubpacket();
      if (framing_.HeaderWasHex()) {
        skipCount_ = 0;
        state_ = rzSndBlkPrp;
      } else {
        state_ = rzSendBlock;
      }
      break;
    case ZFILE:
      pendingReply_ = ZRINIT;
      conversion_ = h.ZF0();
      fileOption_ = tovrik::FileManagementOption(h.ZF1(), OverrideOption, ManagementOption);
      st.BlockErrors = 0;
      st.TotalErrors = 0;
      framing_.StartSubpacket();
      state_ = rzCollFile;
      break;
    case ZFIN:
    case ZCOMPL:
      st.BlockErrors = 0;
      state_ = rzSendFinish;
      break;
    case ZFREECNT:
      headerToSend_ = TZHeader::PositionBytes(FreeSpace(st.Settings.DestinationDirectory));
      SendHexHeader(st, ZACK);
      break;
    case ZCOMMAND:
      SendHexHeader(st, ZNAK);  // commands from the sender are never run
      break;
    default:
      break;
  }
  // The subpacket after ZFILE or ZSINIT ends with ZCRCW, after which the sender
  // waits for us: one whose end was damaged is asked for again (ZNAK) after the
  // data phase's wait, not the whole handshake time.
  if (state_ == rzCollFile || state_ == rzSendBlock || state_ == rzSndBlkPrp)
    ArmDataWait(st);
  else
    ArmTimeout(st, st.Settings.HandshakeWait);
}

// rzCollFile and rzSendBlock: the subpacket after ZFILE or ZSINIT.
void TZmodemProtocol::CollectSubpacket(TransferState& st, const TStepEvent& ev, TReceiverState next) {
  if (ev.Trigger != 0 && ev.Trigger == st.TimeoutTrigger && reoffer_) {
    // The offer in the data phase never came whole: ask for the current file's data.
    reoffer_ = false;
    DataPhaseError(st, false);
    return;
  }
  if (ev.Trigger != 0 && ev.Trigger == st.TimeoutTrigger) {
    ++st.BlockErrors;
    ++st.TotalErrors;
    if (st.BlockErrors < st.Settings.HandshakeRetry) {
      SendHexHeader(st, ZNAK);
      ArmTimeout(st, st.Settings.HandshakeWait);
      framing_.SetHeaderState(TZmodemFraming::hsWaitPad);
      state_ = rzWaitFile;
    } else {
      // The sender announced something and never delivered it: a failure.
      SendCancelSequence(st);
      ReportError(st, teTooManyErrors);
      state_ = rzCleanup;
    }
    return;
  }
  const TSubpacketResult r = framing_.ReadSubpacket(in_, DataBuffer.data(), BlockLength);
  switch (r) {
    case TSubpacketResult::srPending:
      break;
    case TSubpacketResult::srEnd:
      st.Status = EndStatus(framing_.EndKind());
      state_ = next;
      break;
    case TSubpacketResult::srBadCrc:
    case TSubpacketResult::srTooLong:
      st.Status = r == TSubpacketResult::srBadCrc ? tsBadCheck : tsBlockTooLong;
      if (reoffer_) {
        reoffer_ = false;
        DataPhaseError(st, false);
        break;
      }
      ++st.BlockErrors;
      ++st.TotalErrors;
      state_ = rzRqstFile;
      break;
    case TSubpacketResult::srCancelled:
      st.Status = tsCancelRequested;
      st.ForceStatus = true;
      state_ = rzError;
      break;
  }
}

void TZmodemProtocol::SendInit(TransferState& st) {
  attention_.fill(0);
  const size_t n = std::min(framing_.SubpacketCount(), attention_.size());
  std::copy(DataBuffer.begin(), DataBuffer.begin() + static_cast<std::ptrdiff_t>(n), attention_.begin());
  escapeAll_ = (sinitFlags_ & ESCCTL) != 0;
  SendHexHeader(st, ZACK);
  state_ = rzWaitFile;
  ArmTimeout(st, st.Settings.HandshakeWait);
}

void TZmodemProtocol::SkipBlockPrefix(TransferState& st, const TStepEvent& ev) {
  if (ev.Trigger != 0 && ev.Trigger == st.TimeoutTrigger) {
    ++st.BlockErrors;
    ++st.TotalErrors;
    if (st.TotalErrors < st.Settings.HandshakeRetry) {
      state_ = rzRqstFile;
    } else {
      SendCancelSequence(st);
      ReportError(st, teTooManyErrors);
      state_ = rzCleanup;
    }
    return;
  }
  while (in_.Ready() && skipCount_ < 2) {
    in_.Take();
    ++skipCount_;
  }
  if (skipCount_ >= 2) state_ = rzSendBlock;
}

void TZmodemProtocol::Sync(TransferState& st) {
  DiscardInput(st);
  headerToSend_ = TZHeader::PositionBytes(static_cast<uint32_t>(st.FileOffset));
  SendHexHeader(st, ZRPOS);
  askedAt_ = st.Clock();
  st.BytesRemaining = std::max<int64_t>(st.AnnouncedSize - st.FileOffset, 0);
  st.BytesTransferred = st.FileOffset;
  state_ = rzStartData;
  framing_.SetHeaderState(TZmodemFraming::hsWaitPad);
  ArmDataWait(st);
}

// The data phase waits at most kDataStallTicks for valid data (or the
// handshake time, when that is shorter): a damaged end of a frame that waits for
// our acknowledgement leaves both sides waiting, and only our ZRPOS ends that.
void TZmodemProtocol::ArmDataWait(TransferState& st) {
  ArmTimeout(st, std::min<int64_t>(st.Settings.HandshakeWait, kDataStallTicks));
}

void TZmodemProtocol::StartFile(TransferState& st) {
  const auto data = std::span<const uint8_t>(DataBuffer).first(framing_.SubpacketCount());
  const TZFileInfo offer = ParseFileInfo(data, st.Settings.UpcaseFileNames, static_cast<int64_t>(std::time(nullptr)));
  if (reoffer_) {
    reoffer_ = false;
    // The same name and length: the sender did not hear our ZRPOS.
    if (offer.Name == fileInfo_.Name && offer.Length == fileInfo_.Length) {
      state_ = rzSync;
      return;
    }
    EndAbandonedFile(st);
    pendingReply_ = ZRINIT;
    conversion_ = reofferConversion_;
    fileOption_ = reofferOption_;
    st.BlockErrors = 0;
    st.TotalErrors = 0;
  }
  fileInfo_ = offer;
  st.AnnouncedSize = fileInfo_.Length;
  st.BytesRemaining = fileInfo_.Length;
  st.BytesTransferred = 0;
  st.FileDate = fileInfo_.Date;
  st.FileOffset = 0;
  st.InitialOffset = 0;

  // Only the last part of the name is used, whatever the sender says about
  // directories, so nothing lands outside the destination folder.
  const std::optional<std::string> name = LocalFileName(fileInfo_.Name);
  const std::string& dir = st.Settings.DestinationDirectory;
  const std::string shown = name ? *name : WithoutControlBytes(fileInfo_.Name);
  st.Pathname = JoinDestination(dir, shown);
  // A path too long to hold would be cut into another name: such a file is refused.
  const bool fits = dir.size() + (dir.empty() || dir.back() == '/' ? 0 : 1) + shown.size() <= kMaxPathLength;

  st.Status = tsOk;
  NotifyLog(st, LogReceiveStart);
  if (!name || !fits || !AskAccept(st)) {
    RefuseFile(st, tsFileSkipped);
    return;
  }
  OpenForWrite(st);
  if (st.ErrorCode != 0) {
    SendCancelSequence(st);
    state_ = rzError;
    return;
  }
  if (st.Status == tsNoLocalFile || st.Status == tsCantWrite) {
    RefuseFile(st, st.Status);
    return;
  }
  StartTransferTimer(st);
  resyncing_ = false;
  state_ = rzSync;
  st.ForceStatus = true;
}

void TZmodemProtocol::StartData(TransferState& st, const TStepEvent& ev) {
  LookForHeader(st, ev);
  if (resyncing_ && st.Status == tsBadCheck) {
    SkipNoise(st);
    return;
  }
  const TZHeader* header = AwaitedHeader(st, rzSync, rzError);
  if (!header) return;
  const TZHeader& h = *header;
  switch (h.Type) {
    case ZFILE:
      // Another offer while the data are awaited: its subpacket tells a repeat of
      // the current offer (ZRPOS again) from a new one (rzStartFile).
      reoffer_ = true;
      reofferConversion_ = h.ZF0();
      reofferOption_ = tovrik::FileManagementOption(h.ZF1(), OverrideOption, ManagementOption);
      framing_.StartSubpacket();
      state_ = rzCollFile;
      ArmTimeout(st, st.Settings.HandshakeWait);
      break;
    case ZDATA:
      if (h.Position() == static_cast<uint32_t>(st.FileOffset)) {
        resyncing_ = false;
        framing_.StartSubpacket();
        state_ = rzCollData;
        ArmDataWait(st);
      } else {
        DataPhaseError(st, true);
      }
      break;
    case ZEOF:
      st.Status = tsEndOfFile;
      state_ = rzEndOfFile;
      break;
    case ZNAK:
      DataPhaseError(st, false);  // asked again with ZRPOS alone
      break;
    default:
      if (resyncing_)
        SkipNoise(st);
      else
        DataPhaseError(st, true);  // a header out of place
      break;
  }
}

void TZmodemProtocol::CollectData(TransferState& st, const TStepEvent& ev) {
  if (ev.Trigger != 0 && ev.Trigger == st.TimeoutTrigger) {
    ++st.BlockErrors;
    ++st.TotalErrors;
    if (st.BlockErrors >= kDataErrorLimit) {
      SendCancelSequence(st);  // the finish code becomes -6005
      state_ = rzError;
    } else {
      SendAttention(st);
      resyncing_ = true;
      state_ = rzSync;
    }
    return;
  }
  // Only valid data move the wait on: bytes that make no subpacket do not.
  const TSubpacketResult r = framing_.ReadSubpacket(in_, DataBuffer.data(), BlockLength);
  switch (r) {
    case TSubpacketResult::srPending:
      return;
    case TSubpacketResult::srCancelled:
      st.Status = tsCancelRequested;
      state_ = rzError;
      break;
    case TSubpacketResult::srBadCrc:
    case TSubpacketResult::srTooLong:
      st.Status = r == TSubpacketResult::srBadCrc ? tsBadCheck : tsBlockTooLong;
      ++st.BlockErrors;
      ++st.TotalErrors;
      if (st.BlockErrors >= kDataErrorLimit) {
        SendCancelSequence(st);
        ReportError(st, teTooManyErrors);
        state_ = rzError;
      } else {
        SendAttention(st);
        resyncing_ = true;
        state_ = rzSync;
      }
      return;
    case TSubpacketResult::srEnd: {
      ArmDataWait(st);
      const uint8_t end = framing_.EndKind();
      st.Status = EndStatus(end);
      if (!WriteData(st)) {
        state_ = rzError;
        break;
      }
      if (end == ZCRCE) {
        st.BlockErrors = 0;
        framing_.SetHeaderState(TZmodemFraming::hsWaitPad);
        state_ = rzWaitEof;
      } else if (end == ZCRCW || end == ZCRCQ) {
        headerToSend_ = TZHeader::PositionBytes(static_cast<uint32_t>(st.FileOffset));
        SendHexHeader(st, ZACK);
        if (end == ZCRCW) {
          framing_.SetHeaderState(TZmodemFraming::hsWaitPad);
          state_ = rzStartData;
        }
      }
      break;
    }
  }
  st.ForceStatus = true;
  framing_.StartSubpacket();
}

void TZmodemProtocol::WaitEof(TransferState& st, const TStepEvent& ev) {
  const TZHeader* header = AwaitHeader(st, ev, rzSync, rzError);
  if (!header) return;
  const TZHeader& h = *header;
  if (h.Type != ZEOF) {
    DataPhaseError(st, true);
    return;
  }
  st.Status = tsEndOfFile;
  // A ZEOF beyond what arrived would close a short file as complete: ask for the
  // rest instead, as for a ZEOF that comes in place of data.
  if (h.Position() != static_cast<uint32_t>(st.FileOffset)) {
    DataPhaseError(st, true);
    return;
  }
  NotifyStatus(st, csNone);
  FinishFile(st);
}

void TZmodemProtocol::EndOfFile(TransferState& st) {
  if (framing_.Header().Position() == static_cast<uint32_t>(st.FileOffset)) {
    FinishFile(st);
    return;
  }
  DataPhaseError(st, true);  // ask for the missing data
}

void TZmodemProtocol::SendFinish(TransferState& st) {
  headerToSend_ = TZHeader::PositionBytes(static_cast<uint32_t>(st.FileOffset));
  SendHexHeader(st, ZFIN);
  state_ = rzCollFin;
  ArmTimeout(st, st.Settings.FinishWait);
  oCount_ = 0;
}

void TZmodemProtocol::CollectFinish(TransferState& st, const TStepEvent& ev) {
  if (ev.Trigger != 0 && ev.Trigger == st.TimeoutTrigger) {
    ++st.BlockErrors;
    ++st.TotalErrors;
    state_ = st.BlockErrors < FinishRetryLimit ? rzSendFinish : rzCleanup;
    return;
  }
  while (in_.Ready()) {
    if (in_.Take() == 'O' && ++oCount_ == 2) {
      state_ = rzCleanup;
      return;
    }
  }
}

void TZmodemProtocol::Error(TransferState& st) {
  if (st.FileOpen) {
    CloseWritten(st);
    NotifyLog(st, LogReceiveFail);
  }
  if (st.Port->PendingOutputCount() > 0) {
    ArmTimeout(st, st.Settings.TransmitTimeout);
    st.Port->ArmStatusTrigger(st.OutUsedTrigger, 0, true);
    state_ = rzWaitCancel;
  } else {
    state_ = rzCleanup;
  }
}

void TZmodemProtocol::Cleanup(TransferState& st) {
  ShowLastStatus(st);
  DiscardInput(st);
  state_ = rzDone;
  FinishTransfer(st);
}

// ---- files ---------------------------------------------------------------------------

namespace {

// What is on disk under path, as DecideOpen sees it. False when nothing may be
// written there: a link, a folder or a device (status tsCantWrite), or an error
// that was reported.
bool LocalFile(TransferState& st, const std::string& path, TZLocalFile& local) {
  local = TZLocalFile();
  struct stat sb {};
  if (lstat(path.c_str(), &sb) == 0) {
    // A link, a folder or a device of that name is never written through.
    if (!S_ISREG(sb.st_mode)) {
      st.Status = tsCantWrite;
      return false;
    }
    local.Exists = true;
    local.Size = sb.st_size;
    local.Date = sb.st_mtim.tv_sec;
  } else if (errno != ENOENT) {
    ReportError(st, -errno);
    return false;
  }
  return true;
}

}  // namespace

void TZmodemProtocol::OpenForWrite(TransferState& st) {
  st.ErrorCode = 0;
  st.FinalPathname.clear();
  TZLocalFile local;
  if (!LocalFile(st, st.Pathname, local)) return;

  TZOpenAction action = TZOpenAction::oaCreate;
  // With part names, a resume continues the part file of that name; the sender's
  // management options are about the complete file under the name itself.
  TZLocalFile part;
  struct stat sb {};
  const bool partResume = !st.Settings.PartSuffix.empty() && ResumeRequested() &&
                          lstat((st.Pathname + st.Settings.PartSuffix).c_str(), &sb) == 0 && S_ISREG(sb.st_mode) &&
                          fileInfo_.Length > sb.st_size;
  if (partResume) {
    part.Exists = true;
    part.Size = sb.st_size;
    action = TZOpenAction::oaResume;
  } else {
    action = DecideOpen(local, fileInfo_, fileOption_, conversion_, RecoverFile);
    if (action == TZOpenAction::oaSkipAbsent) {
      st.Status = tsNoLocalFile;
      return;
    }
    if (action == TZOpenAction::oaSkipExisting) {
      st.Status = tsCantWrite;
      return;
    }
  }
  // A file written from its start, or the resumed part file, goes under its
  // part name until it is complete; one continued or appended to under its own
  // name stays there.
  if (partResume || action == TZOpenAction::oaCreate || action == TZOpenAction::oaOverwrite) {
    if (!ReceiveIntoPart(st, action == TZOpenAction::oaOverwrite)) {
      st.Status = tsCantWrite;
      return;
    }
    if (!st.FinalPathname.empty() && !partResume && !LocalFile(st, st.Pathname, part)) return;
    if (!st.FinalPathname.empty()) local = part;
  }
  // Never through a link, never blocking on a special file; appended data always
  // go after the existing bytes, whatever position a resent block asks for.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (action == TZOpenAction::oaAppend) flags |= O_APPEND;
  const int fd = open(st.Pathname.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO) {
      st.Status = tsCantWrite;  // became a link or a special file meanwhile
    } else {
      ReportError(st, -errno);
    }
    return;
  }
  const auto fail = [&](int error) {
    close(fd);
    ReportError(st, -error);
  };
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return fail(errno);
  if (!S_ISREG(opened.st_mode)) {
    close(fd);
    st.Status = tsCantWrite;
    return;
  }
  const int keep = fcntl(fd, F_GETFL);
  if (keep >= 0) fcntl(fd, F_SETFL, keep & ~O_NONBLOCK);

  int64_t start = 0;
  if (action == TZOpenAction::oaResume) {
    start = opened.st_size;
    if (lseek(fd, start, SEEK_SET) < 0) return fail(errno);
  } else if (action == TZOpenAction::oaCreate || action == TZOpenAction::oaOverwrite) {
    if (ftruncate(fd, 0) != 0) return fail(errno);
  }
  createdFile_ = !local.Exists;
  st.FileHandle = fd;
  st.FileOpen = true;
  st.InitialOffset = start;
  st.FileOffset = start;
  StartWriteBuffer(st, start);
}


}  // namespace tovrik
