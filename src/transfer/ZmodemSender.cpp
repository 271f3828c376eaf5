#include "transfer/ZmodemSender.h"

#include "transfer/Zmodem.h"

#include <algorithm>
#include <cstdio>

namespace tovrik {

namespace {

// The file is read ahead in pieces of this size and cut into subpackets.
constexpr size_t kReadAhead = 65536;
// Data bytes written to the port as one block, at most.
constexpr size_t kBatch = 32768;
// The data taken to be on their way after an error at most (a relay or a long
// line may hold that much).
constexpr int64_t kMaxStaleData = int64_t{4} << 20;
// A ZRINIT in answer to ZFILE is taken as a lost offer when nothing follows it
// for this long (ticks, about two seconds).
constexpr int64_t kReofferWait = 36;
// A full window waits this long for the receiver's ZACK (ticks, about two
// seconds) before the data start again where they are.
constexpr int64_t kAckWait = 36;

const char* const kSenderStateNames[] = {
    "zsAnnounce", "zsWaitInit",   "zsNextFile",   "zsOfferFile",  "zsWaitFilePos", "zsStartData",
    "zsStream",   "zsWaitAck",    "zsSendEof",    "zsWaitEofAck", "zsSendFinish",  "zsWaitFinish",
    "zsDrain",    "zsError",      "zsWaitCancel", "zsCleanup",    "zsDone",
};

std::array<uint8_t, 4> Flags(uint8_t zf3, uint8_t zf2, uint8_t zf1, uint8_t zf0) { return {zf3, zf2, zf1, zf0}; }

// The name the receiver is offered: the path as given with IncludeDirectory
// (without a leading "/", which would name the receiver's root), else its last
// part.
std::string OfferedName(const std::string& path, bool includeDirectory) {
  if (includeDirectory) {
    const size_t first = path.find_first_not_of('/');
    return first == std::string::npos ? std::string() : path.substr(first);
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ZModem's transmitter, with the component's ZModem settings of this transfer.
TTransmitter* TZmodemProtocol::Transmitter() {
  Sender.EscapeAll = EscapeAll;
  Sender.Resume = RecoverFile;
  Sender.FinishRetryLimit = FinishRetryLimit;
  return &Sender;
}

const char* TZmodemSender::StateName() const { return kSenderStateNames[state_]; }

std::string TZmodemSender::FileInformation(const std::string& name, int64_t length, int64_t date) {
  char fields[64];
  std::snprintf(fields, sizeof fields, "%lld %llo", static_cast<long long>(length),
                static_cast<unsigned long long>(std::max<int64_t>(date, 0)));
  std::string info = name;
  info += '\0';
  info += fields;
  info += '\0';
  return info;
}

// ---- input and output ------------------------------------------------------------

bool TZmodemSender::InputLeft(TransferState& st) const { return inPos_ < in_.size() || st.Port->InputReady(); }

void TZmodemSender::DropInput(TransferState& st) {
  st.Port->DiscardInput();
  in_.clear();
  inPos_ = 0;
}

// Takes what the port holds and looks for the next header in it; what follows a
// complete header stays for the next call.
TZmodemSender::TInput TZmodemSender::ReadHeader(TransferState& st) {
  if (inPos_ == in_.size()) {
    in_.clear();
    inPos_ = 0;
  }
  if (const size_t waiting = st.Port->InBuffUsed(); waiting > 0) {
    const size_t old = in_.size();
    in_.resize(old + waiting);
    in_.resize(old + st.Port->ReadBlock(in_.data() + old, waiting));
  }
  TByteCursor cursor(std::span<const uint8_t>(in_.data() + inPos_, in_.size() - inPos_));
  const THeaderResult r = framing_.CheckForHeader(cursor);
  inPos_ = static_cast<size_t>(cursor.Next - in_.data());
  switch (r) {
    case THeaderResult::hrComplete: framing_.TakeHeader(); return TInput::inHeader;
    case THeaderResult::hrBadCrc: return TInput::inBadCrc;
    case THeaderResult::hrCancelled: return TInput::inCancelled;
    case THeaderResult::hrPending: break;
  }
  return TInput::inNone;
}

void TZmodemSender::Write(TransferState& st, const std::string& bytes) {
  if (!bytes.empty()) st.Port->WriteBlock(bytes.data(), bytes.size());
}

void TZmodemSender::SendHex(TransferState& st, uint8_t type, uint32_t position) {
  Write(st, HexHeader(type, TZHeader::PositionBytes(position)));
  framing_.SetLastHeaderType(type);
}

void TZmodemSender::SendBinary(TransferState& st, uint8_t type, const std::array<uint8_t, 4>& data) {
  std::string header;
  AppendBinaryHeader(header, esc_, type, data, crc32_);
  Write(st, header);
  framing_.SetLastHeaderType(type);
}

void TZmodemSender::SendCancelSequence(TransferState& st) {
  TComPort& port = *st.Port;
  if (port.Open()) {
    // What is still queued never reaches the receiver.
    const auto pending = static_cast<int64_t>(port.PendingOutputCount());
    const int64_t block = st.Settings.BlockLength;
    if (block > 0 && pending > block)
      st.BytesTransferred = std::max<int64_t>(st.BytesTransferred - (pending - pending / block * st.Settings.Overhead), 0);
    port.DiscardOutput();
    Write(st, CancelSequence());
  }
  st.Status = tsCancelRequested;
  st.ForceStatus = true;
}

void TZmodemSender::EnterErrorState(TransferState& st) {
  if (state_ == zsWaitFinish || state_ == zsDrain) {
    // Every file has been taken already (the receiver answered each ZEOF): a
    // receiver that goes away after its ZFIN, or a cancel now, loses nothing.
    st.Status = tsOk;
    state_ = zsCleanup;
    return;
  }
  if (state_ != zsWaitCancel && state_ != zsCleanup && state_ != zsDone) state_ = zsError;
}

// ---- error rules -------------------------------------------------------------------

// One more error; state again while the consecutive errors stay within
// HandshakeRetry, else the end with -6008.
bool TZmodemSender::Retry(TransferState& st, TState again) {
  ++st.BlockErrors;
  ++st.TotalErrors;
  if (st.BlockErrors > st.Settings.HandshakeRetry) {
    GiveUp(st, teTooManyErrors);
    return false;
  }
  state_ = again;
  return true;
}

void TZmodemSender::GiveUp(TransferState& st, int code) {
  SendCancelSequence(st);
  ReportError(st, code);
  state_ = zsError;
}

// A ZRPOS of the data phase: the data go out again from position.
bool TZmodemSender::Resync(TransferState& st, uint32_t position) {
  if (position > st.AnnouncedSize) {
    // The receiver asks for data the file does not have.
    st.Status = tsProtocolError;
    GiveUp(st, teUnrecoverable);
    return false;
  }
  if (static_cast<int64_t>(position) > lastSyncPos_) st.BlockErrors = 0;
  lastSyncPos_ = position;
  ++st.BlockErrors;
  ++st.TotalErrors;
  if (st.BlockErrors > kMaxDataErrors) {
    GiveUp(st, teTooManyErrors);
    return false;
  }
  // What is queued was sent from the wrong place; what is still on its way the
  // receiver skips, so after an error less goes on its way.
  const auto queued = static_cast<int64_t>(st.Port->PendingOutputCount());
  StartSync(position, st.FileOffset - position - queued);
  st.Port->DiscardOutput();
  window_ = std::max(window_ / 4, kMinWindow);
  ackWindow_ = std::max(ackWindow_ / 4, kMinAckWindow);
  SetBlock(st, std::max(block_ / 2, kMinBlock));
  if (state_ == zsStream) {
    // The frame being sent ends here, at a subpacket's end (each block ends at
    // one): a receiver still reading it, because this ZRPOS repeats one it sent
    // before it saw the data start again, reads the end and then asks again
    // from where it is, instead of reading the next header as data.
    std::string end;
    AppendSubpacket(end, esc_, {}, ZCRCE, crc32_);
    Write(st, end);
  }
  st.FileOffset = position;
  st.BytesTransferred = position;
  st.BytesRemaining = st.AnnouncedSize - position;
  st.ForceStatus = true;
  state_ = zsStartData;
  return true;
}

// A file's data start with nothing acknowledged or asked for again, the whole
// window and full subpackets.
void TZmodemSender::ResetWindow(TransferState& st) {
  lastSyncPos_ = -1;
  lastAck_ = -1;
  syncPending_ = false;
  ackWindow_ = kMaxAckWindow;
  SetBlock(st, kZmodemSendBlock);
  awaitingAck_ = false;
}

// The subpacket length the stream cuts, also what the status shows (whatever
// the receive block length is).
void TZmodemSender::SetBlock(TransferState& st, size_t length) {
  block_ = length;
  st.Settings.BlockLength = static_cast<int64_t>(length);
}

// Data sent that the receiver has not acknowledged, counted from the last
// start when it came after the last acknowledgement.
int64_t TZmodemSender::Unacknowledged(const TransferState& st) const {
  return st.FileOffset - std::max({lastAck_, lastSyncPos_, frameStart_});
}

void TZmodemSender::StartSync(int64_t position, int64_t stale) {
  syncPending_ = true;
  repeatIgnored_ = false;
  syncPos_ = position;
  staleData_ = std::clamp<int64_t>(stale, kMinWindow, kMaxStaleData);
}

int64_t TZmodemSender::SyncPatience() const { return staleData_ + 2 * static_cast<int64_t>(kBatch); }

// A reply in a data state: ZRPOS, ZACK, ZSKIP.
void TZmodemSender::OnDataHeader(TransferState& st, const TZHeader& h) {
  const int64_t pos = h.Position();
  if (h.Type == ZRPOS) {
    // Data before a position the receiver has acknowledged it has already.
    if (pos < lastAck_) return;
    // While the data go out, a repeat of the request this start answers: the
    // receiver is still skipping what was on its way, and starting again would
    // make it skip more. (Once everything is out, a repeat is answered: nothing
    // else will make the receiver go on.)
    if (state_ == zsStream && syncPending_ && pos == syncPos_ && st.FileOffset - syncPos_ <= SyncPatience()) {
      repeatIgnored_ = true;
      return;
    }
    Resync(st, h.Position());
  } else if (h.Type == ZSKIP) {
    SkipFile(st);
  } else if (h.Type == ZACK) {
    if (pos > st.FileOffset) return;  // not an answer to these data
    if (pos > lastAck_) st.BlockErrors = 0;
    lastAck_ = std::max(lastAck_, pos);
    if (awaitingAck_) {
      awaitingAck_ = false;
      ArmTimeout(st, st.Settings.HandshakeWait);
    }
    if (syncPending_ && pos > syncPos_) syncPending_ = false;
    // Data acknowledged since the last error open the window and lengthen the
    // subpackets again.
    const int64_t clean = lastAck_ - std::max<int64_t>(lastSyncPos_, 0);
    if (clean >= 2 * ackWindow_) ackWindow_ = std::min(ackWindow_ * 2, kMaxAckWindow);
    if (clean >= 16 * static_cast<int64_t>(block_) && block_ < kZmodemSendBlock) SetBlock(st, block_ * 2);
    if (state_ == zsWaitAck && pos == st.FileOffset) {
      st.BlockErrors = 0;
      state_ = zsStartData;
    }
  } else if (state_ == zsWaitEofAck && h.Type == ZRINIT) {
    // The receiver has the whole file.
    if (st.TimerRunning) st.ElapsedTicks = st.Clock() - st.TimerStart;
    st.Protocol->CloseRead(st);
    fileOpen_ = false;
    st.Status = tsOk;
    NotifyLog(st, LogTransmitOk);
    st.BlockErrors = 0;
    st.TimerRunning = false;
    st.ForceStatus = true;
    state_ = zsNextFile;
  } else if (state_ == zsWaitEofAck && h.Type == ZNAK) {
    Retry(st, zsSendEof);
  }
}

void TZmodemSender::SkipFile(TransferState& st) {
  st.Port->DiscardOutput();
  st.Protocol->CloseRead(st);
  fileOpen_ = false;
  st.Status = tsFileSkipped;
  NotifyLog(st, LogTransmitSkip);
  st.ForceStatus = true;
  state_ = zsNextFile;
}

// The receiver gave up on the transfer (ZABORT, ZFERR, ZCAN).
void TZmodemSender::PeerAborted(TransferState& st) {
  st.Status = tsProtocolError;
  ReportError(st, teUnrecoverable);
  state_ = zsError;
}

// ---- prepare and step --------------------------------------------------------------

void TZmodemSender::TransmitPrepare(TransferState& st) {
  ResetTransferCounters(st);
  framing_.Reset();
  esc_ = TZEscaper();
  esc_.EscapeAll = EscapeAll;
  crc32_ = false;
  rxBufferSize_ = 0;
  window_ = kQueueLimit;
  ResetWindow(st);
  fileOpen_ = false;
  read_.assign(kReadAhead, 0);
  readLen_ = 0;
  out_.clear();
  ShowFirstStatus(st);
  st.TimerRunning = false;
  // A receiver that has announced itself is answered with its own ZRINIT, the
  // rest of which is waiting in the input: a ZRQINIT would only make it send
  // another, which could come after a cancelled send has ended.
  announced_ = !st.Preread.empty();
  if (announced_) {
    RestorePreread(st);
  } else {
    DropInput(st);
  }
  state_ = zsAnnounce;
}

// The input as the receiver sent it: what waits in the port, behind the part of
// the preread bytes that was taken from it before the start (none, some or all
// of them: the waiting bytes begin with the rest).
void TZmodemSender::RestorePreread(TransferState& st) {
  in_.clear();
  inPos_ = 0;
  if (const size_t waiting = st.Port->InBuffUsed(); waiting > 0) {
    in_.resize(waiting);
    in_.resize(st.Port->ReadBlock(in_.data(), waiting));
  }
  const std::string& pre = st.Preread;
  size_t kept = std::min(pre.size(), in_.size());
  while (kept > 0 && !std::equal(pre.end() - static_cast<long>(kept), pre.end(), in_.begin())) --kept;
  in_.insert(in_.begin(), pre.begin(), pre.end() - static_cast<long>(kept));
  st.Preread.clear();
}

bool TZmodemSender::FillReadBuffer(TransferState& st, int64_t offset) {
  const size_t want = static_cast<size_t>(std::min<int64_t>(kReadAhead, st.AnnouncedSize - offset));
  size_t got = 0;
  if (!st.Protocol->ReadSendBlock(st, offset, read_.data(), want, got)) return false;
  readStart_ = offset;
  readLen_ = got;
  // A file that shrank while it was sent ends where its data end.
  if (got < want) st.AnnouncedSize = offset + static_cast<int64_t>(got);
  return true;
}

// Subpackets from the file offset while the output has room. Each ends with
// ZCRCG, the file's last with ZCRCE (ZEOF follows), and the last that fits the
// receiver's buffer, when it gave one, with ZCRCW.
TPassMode TZmodemSender::Stream(TransferState& st) {
  TComPort& port = *st.Port;
  while (port.PendingOutputCount() < window_) {
    // A start the receiver asked for again and has not acknowledged after all
    // that was on its way and more: it did not take it (its first data were
    // damaged); the data start there again.
    if (syncPending_ && repeatIgnored_ && st.FileOffset - syncPos_ > SyncPatience()) {
      Resync(st, static_cast<uint32_t>(syncPos_));
      return pmAgain;
    }
    if (Unacknowledged(st) >= ackWindow_) {
      // A full window after a repeated request that got no acknowledgement: the
      // receiver did not take that start either.
      if (syncPending_ && repeatIgnored_) {
        Resync(st, static_cast<uint32_t>(syncPos_));
        return pmAgain;
      }
      awaitingAck_ = true;
      ArmTimeout(st, kAckWait);
      return pmWait;
    }
    // One block for the line of up to half the window: a reader at the other end
    // is woken once for it; while a start is unconfirmed its last subpacket asks
    // for an acknowledgement.
    out_.clear();
    uint8_t end = ZCRCG;
    const size_t limit = std::min(kBatch, window_ / 2);
    for (size_t batch = 0; batch < limit && end == ZCRCG;) {
      const int64_t pos = st.FileOffset;
      size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block_), st.AnnouncedSize - pos));
      if (rxBufferSize_ > 0) n = std::min<size_t>(n, rxBufferSize_ - static_cast<size_t>(pos - frameStart_));
      if (n > 0 && (pos < readStart_ || pos + static_cast<int64_t>(n) > readStart_ + static_cast<int64_t>(readLen_))) {
        if (!FillReadBuffer(st, pos)) {
          SendCancelSequence(st);
          state_ = zsError;
          return pmAgain;
        }
        n = std::min<size_t>(n, readLen_);
      }
      if (pos + static_cast<int64_t>(n) >= st.AnnouncedSize) end = ZCRCE;
      else if (rxBufferSize_ > 0 && pos + static_cast<int64_t>(n) - frameStart_ >= rxBufferSize_) end = ZCRCW;
      else if ((syncPending_ && batch + n >= limit) || pos + static_cast<int64_t>(n) >= nextAckAsk_) end = ZCRCQ;
      if (end == ZCRCQ) nextAckAsk_ = pos + static_cast<int64_t>(n) + ackWindow_ / 4;
      const uint8_t* data = n > 0 ? read_.data() + (pos - readStart_) : read_.data();
      AppendSubpacket(out_, esc_, std::span<const uint8_t>(data, n), end, crc32_);
      st.FileOffset = pos + static_cast<int64_t>(n);
      st.BytesTransferred = st.FileOffset;
      st.BytesRemaining = st.AnnouncedSize - st.FileOffset;
      batch += n;
    }
    Write(st, out_);
    // Data that go on without a ZRPOS open the window again.
    if (st.FileOffset - std::max<int64_t>(lastSyncPos_, 0) > static_cast<int64_t>(2 * window_))
      window_ = std::min(window_ * 2, kQueueLimit);
    if (end == ZCRCE) {
      // The same at the file's end: a ZEOF the receiver could not take would
      // leave it waiting for its own timeout.
      if (syncPending_ && repeatIgnored_) {
        Resync(st, static_cast<uint32_t>(syncPos_));
        return pmAgain;
      }
      state_ = zsSendEof;
      return pmAgain;
    }
    if (end == ZCRCW) {
      state_ = zsWaitAck;
      ArmTimeout(st, st.Settings.HandshakeWait);
      return pmWait;
    }
    // A reply (a ZRPOS above all) goes before more data.
    if (InputLeft(st)) return pmAgain;
  }
  port.ArmStatusTrigger(st.OutUsedTrigger, static_cast<uint32_t>(window_ / 2), true);
  ArmTimeout(st, st.Settings.HandshakeWait);
  return pmWait;
}

void TZmodemSender::OnTimeoutOrBadCrc(TransferState& st, bool timeout) {
  st.Status = timeout ? tsTimeout : tsBadCheck;
  switch (state_) {
    case zsWaitInit: Retry(st, zsAnnounce); break;
    case zsWaitFilePos: Retry(st, zsOfferFile); break;
    case zsWaitAck:
      // The ZACK was lost or never sent: the next frame starts where this one
      // ended; a receiver that lacks data asks for it with ZRPOS.
      Retry(st, zsStartData);
      break;
    case zsWaitEofAck: Retry(st, zsSendEof); break;
    case zsWaitFinish:
      // Every file has been taken (the receiver answered each ZEOF): a ZFIN that
      // gets no answer ends the session all the same.
      ++st.BlockErrors;
      ++st.TotalErrors;
      if (st.BlockErrors <= (timeout ? FinishRetryLimit : st.Settings.HandshakeRetry)) {
        state_ = zsSendFinish;
      } else {
        st.Status = tsOk;
        state_ = zsCleanup;
      }
      break;
    default: break;
  }
}

void TZmodemSender::OnHeader(TransferState& st, const TZHeader& h) {
  if (st.Status == tsTimeout || st.Status == tsBadCheck) st.Status = tsOk;
  if (h.Type == ZABORT || h.Type == ZFERR || h.Type == ZCAN) {
    // Once every file is through, the timeout ends the session as usual.
    if (state_ != zsWaitFinish) PeerAborted(st);
    return;
  }
  if (h.Type == ZCHALLENGE) {
    // Echoed, as the standard asks.
    Write(st, HexHeader(ZACK, h.Data));
    framing_.SetLastHeaderType(ZACK);
    return;
  }
  switch (state_) {
    case zsWaitInit:
      if (h.Type == ZRINIT) {
        rxBufferSize_ = h.Data[0] | uint32_t{h.Data[1]} << 8;
        crc32_ = (h.ZF0() & CANFC32) != 0 && st.Settings.BlockCheckMethod != bcmCrc16;
        esc_.EscapeAll = EscapeAll || (h.ZF0() & ESCCTL) != 0;
        st.BlockErrors = 0;
        state_ = zsNextFile;
      }
      break;
    case zsWaitFilePos:
      if (h.Type == ZRPOS) {
        const uint32_t pos = h.Position();
        if (pos > st.AnnouncedSize) {
          st.Status = tsProtocolError;
          GiveUp(st, teUnrecoverable);
          break;
        }
        st.BlockErrors = 0;
        lastSyncPos_ = pos;
        // The receiver's answer may come twice (a second offer): the first start
        // waits for its acknowledgement like any other.
        StartSync(pos, kQueueLimit);
        st.FileOffset = pos;
        st.InitialOffset = pos;
        st.BytesTransferred = pos;
        st.BytesRemaining = st.AnnouncedSize - pos;
        StartTransferTimer(st);
        st.ForceStatus = true;
        state_ = zsStartData;
      } else if (h.Type == ZSKIP) {
        SkipFile(st);
      } else if (h.Type == ZNAK) {
        // The receiver did not get the offer.
        Retry(st, zsOfferFile);
      } else if (h.Type == ZRINIT) {
        // Either the offer was lost, or this is the receiver's second ZRINIT
        // (its own first one and the answer to ZRQINIT cross on the line) and
        // its answer to the offer follows. Offering again at once would get two
        // answers and restart the data of a receiver that has begun reading.
        ArmTimeout(st, kReofferWait);
      }
      break;
    case zsStream:
    case zsWaitAck:
    case zsWaitEofAck: OnDataHeader(st, h); break;
    case zsWaitFinish:
      if (h.Type == ZFIN) {
        Write(st, "OO");
        st.Status = tsOk;
        st.Port->ArmStatusTrigger(st.OutUsedTrigger, 0, true);
        ArmTimeout(st, st.Settings.TransmitTimeout);
        state_ = zsDrain;
      } else if (h.Type == ZRINIT || h.Type == ZNAK) {
        OnTimeoutOrBadCrc(st, false);
      }
      break;
    default: break;
  }
}

// A state that waits for the receiver: a timeout, or the next header.
TPassMode TZmodemSender::WaitState(TransferState& st, const TStepEvent& ev) {
  if (ev.Trigger != 0) {
    if (ev.Trigger == st.TimeoutTrigger) OnTimeoutOrBadCrc(st, true);
    return pmAgain;
  }
  switch (ReadHeader(st)) {
    case TInput::inNone: return pmWait;
    case TInput::inCancelled:
      st.Status = tsCancelRequested;
      st.ForceStatus = true;
      state_ = zsError;
      break;
    case TInput::inBadCrc: OnTimeoutOrBadCrc(st, false); break;
    case TInput::inHeader: OnHeader(st, framing_.Header()); break;
  }
  return pmAgain;
}

TPassMode TZmodemSender::TransmitStep(TransferState& st, const TStepEvent& ev) {
  switch (state_) {
    case zsAnnounce:
      framing_.ClearCanCount();
      if (announced_) {
        announced_ = false;
        ArmTimeout(st, st.Settings.HandshakeWait);
        state_ = zsWaitInit;
        return pmAgain;
      }
      // "rz" and CR first: what starts a receiver on a terminal that watches for it.
      if (st.BlockErrors == 0) Write(st, "rz\r");
      SendHex(st, ZRQINIT);
      ArmTimeout(st, st.Settings.HandshakeWait);
      state_ = zsWaitInit;
      return pmWait;

    case zsNextFile:
      if (!NextFileToSend(st)) {
        if (st.ErrorCode != 0) {
          const int code = st.ErrorCode;
          st.ErrorCode = 0;
          GiveUp(st, code);
        } else {
          state_ = zsSendFinish;
        }
        return pmAgain;
      }
      st.Protocol->OpenForRead(st);
      if (st.ErrorCode != 0) {
        SendCancelSequence(st);
        state_ = zsError;
        return pmAgain;
      }
      fileOpen_ = true;
      readLen_ = 0;
      ResetWindow(st);
      st.BlockErrors = 0;
      st.TotalErrors = 0;
      st.BytesTransferred = 0;
      st.Status = tsOk;
      NotifyLog(st, LogTransmitStart);
      st.ForceStatus = true;
      state_ = zsOfferFile;
      return pmAgain;

    case zsOfferFile: {
      const uint8_t conversion = Resume ? ZCRESUM : ZCBIN;
      SendBinary(st, ZFILE, Flags(0, 0, 0, conversion));
      const std::string info =
          FileInformation(OfferedName(st.Pathname, st.Settings.IncludeDirectory), st.AnnouncedSize, st.FileDate.value_or(0));
      std::string sub;
      AppendSubpacket(sub, esc_, std::span(reinterpret_cast<const uint8_t*>(info.data()), info.size()), ZCRCW, crc32_);
      Write(st, sub);
      ArmTimeout(st, st.Settings.HandshakeWait);
      state_ = zsWaitFilePos;
      return InputLeft(st) ? pmAgain : pmWait;
    }

    case zsStartData:
      frameStart_ = st.FileOffset;
      nextAckAsk_ = st.FileOffset + ackWindow_ / 4;
      awaitingAck_ = false;
      SendBinary(st, ZDATA, TZHeader::PositionBytes(static_cast<uint32_t>(st.FileOffset)));
      state_ = zsStream;
      return pmAgain;

    case zsStream: {
      if (ev.Trigger != 0 && ev.Trigger == st.TimeoutTrigger && awaitingAck_) {
        // No ZACK: either it was lost, or the receiver lost data and its ZRPOS
        // was lost too, and it waits for a header. The frame ends and a new one
        // starts where the data are: a receiver that has them all goes on, one
        // that lacks some asks for them at once.
        st.Status = tsTimeout;
        if (!Retry(st, zsStartData)) return pmAgain;
        std::string end;
        AppendSubpacket(end, esc_, {}, ZCRCE, crc32_);
        Write(st, end);
        return pmAgain;
      }
      if (ev.Trigger != 0 && ev.Trigger == st.TimeoutTrigger &&
          st.Port->PendingOutputCount() > window_ / 2) {
        // The output has not drained for HandshakeWait: the line is stuck.
        st.Status = tsTimeout;
        if (!Retry(st, zsStream)) return pmAgain;
        ArmTimeout(st, st.Settings.HandshakeWait);
        return pmWait;
      }
      while (state_ == zsStream && InputLeft(st)) {
        const TInput in = ReadHeader(st);
        if (in == TInput::inNone) break;
        if (in == TInput::inCancelled) {
          st.Status = tsCancelRequested;
          st.ForceStatus = true;
          state_ = zsError;
        } else if (in == TInput::inHeader) {
          OnHeader(st, framing_.Header());
        } else {
          ++st.TotalErrors;  // a damaged reply; the receiver will say again what it wants
        }
      }
      if (state_ != zsStream) return pmAgain;
      return Stream(st);
    }

    case zsSendEof:
      SendBinary(st, ZEOF, TZHeader::PositionBytes(static_cast<uint32_t>(st.FileOffset)));
      ArmTimeout(st, st.Settings.HandshakeWait);
      state_ = zsWaitEofAck;
      return InputLeft(st) ? pmAgain : pmWait;

    case zsSendFinish:
      SendHex(st, ZFIN);
      ArmTimeout(st, st.Settings.FinishWait);
      state_ = zsWaitFinish;
      return InputLeft(st) ? pmAgain : pmWait;

    case zsWaitInit:
    case zsWaitFilePos:
    case zsWaitAck:
    case zsWaitEofAck:
    case zsWaitFinish: {
      const TPassMode mode = WaitState(st, ev);
      if (mode == pmAgain && (state_ == zsWaitInit || state_ == zsWaitFilePos || state_ == zsWaitAck ||
                              state_ == zsWaitEofAck || state_ == zsWaitFinish))
        return InputLeft(st) ? pmAgain : pmWait;
      return mode;
    }

    case zsDrain:
    case zsWaitCancel:
      // Only the drained output, the timeout or a closing port ends the wait;
      // replies are dropped.
      if ((ev.Trigger != 0 && (ev.Trigger == st.OutUsedTrigger || ev.Trigger == st.TimeoutTrigger)) ||
          ev.Msg == smCancel || !st.Port->Open()) {
        state_ = zsCleanup;
        return pmAgain;
      }
      DropInput(st);
      return pmWait;

    case zsError:
      if (fileOpen_) {
        st.Protocol->CloseRead(st);
        fileOpen_ = false;
        NotifyLog(st, LogTransmitFail);
      }
      if (st.Port->PendingOutputCount() > 0) {
        ArmTimeout(st, st.Settings.TransmitTimeout);
        st.Port->ArmStatusTrigger(st.OutUsedTrigger, 0, true);
        state_ = zsWaitCancel;
        return pmWait;
      }
      state_ = zsCleanup;
      return pmAgain;

    case zsCleanup:
      ShowLastStatus(st);
      DropInput(st);
      state_ = zsDone;
      FinishTransfer(st);
      return pmWait;

    case zsDone: return pmWait;
  }
  return pmWait;
}

}  // namespace tovrik
