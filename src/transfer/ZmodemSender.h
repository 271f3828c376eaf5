// The send direction of ZModem: the transmitter the engine runs when the
// component's TransmitFiles starts a ZModem send. It asks the receiver to start
// (ZRQINIT), learns what the receiver can do from its ZRINIT (32-bit CRCs,
// escaped control bytes, a receive buffer size), offers each file with ZFILE and
// its file information, streams the data from whatever position the receiver
// asks for (ZRPOS) in 1024-byte subpackets, ends each file with ZEOF and the
// session with ZFIN and "OO". The framing is the receiver's (ZmodemFraming.h).
// The stream keeps at most a window of data past the receiver's last ZACK,
// which it asks for with ZCRCQ: after an error the receiver skips no more than
// that before it finds the new start. Errors shrink the window and the
// subpackets, acknowledged data let them grow back.
//
//   zsAnnounce -> zsWaitInit -> zsNextFile -> zsOfferFile -> zsWaitFilePos
//     -> zsStartData -> zsStream (-> zsWaitAck -> zsStartData ...) -> zsSendEof
//     -> zsWaitEofAck -> zsNextFile ... -> zsSendFinish -> zsWaitFinish
//     -> zsDrain -> zsCleanup -> zsDone
// A ZRPOS in any data state goes back to zsStartData at its position; a ZSKIP
// closes the file and goes to zsNextFile. Every failure ends through zsError
// (the file closed, a failed line in the history) and zsWaitCancel (the cancel
// sequence drains).
//
// Timeouts and header CRC errors count as errors. While waiting for the
// receiver's ZRINIT, its answer to ZFILE or to ZEOF, the header is sent again
// until the consecutive errors pass HandshakeRetry: then the cancel sequence
// and -6008. In the data phase every ZRPOS is an error; the count starts again
// when a ZRPOS asks for a later position than the one before, and more than
// kMaxDataErrors ZRPOS without progress give up the same way.
#pragma once

#include "transfer/ProtocolEngine.h"
#include "transfer/ZmodemFraming.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrik {

// Data bytes of one subpacket the sender sends.
constexpr size_t kZmodemSendBlock = 1024;

class TZmodemSender final : public TTransmitter {
 public:
  enum TState : uint8_t {
    zsAnnounce,     // send "rz" CR and ZRQINIT, unless the receiver's ZRINIT has begun
    zsWaitInit,     // waiting for the receiver's ZRINIT
    zsNextFile,     // take the next file, or finish
    zsOfferFile,    // send ZFILE and the file information
    zsWaitFilePos,  // waiting for ZRPOS (or ZSKIP) in answer to ZFILE
    zsStartData,    // send ZDATA at the file offset
    zsStream,       // send subpackets while the output has room
    zsWaitAck,      // a ZCRCW ended the receiver's buffer: waiting for its ZACK
    zsSendEof,      // send ZEOF
    zsWaitEofAck,   // waiting for the receiver's ZRINIT after ZEOF
    zsSendFinish,   // send ZFIN
    zsWaitFinish,   // waiting for the receiver's ZFIN
    zsDrain,        // "OO" sent: waiting for the output to drain
    zsError,        // close the file; let the output drain
    zsWaitCancel,   // waiting for the cancel sequence to drain
    zsCleanup,      // the last status, then the end of the transfer
    zsDone,         // nothing more
  };

  // ZRPOS in a row without progress that end the data phase.
  static constexpr uint32_t kMaxDataErrors = 20;
  // Output the stream keeps queued at most before it waits for room; a ZRPOS
  // makes it a quarter (not less than kMinWindow), and data that go on without
  // one make it grow again.
  static constexpr size_t kQueueLimit = 65536;
  static constexpr size_t kMinWindow = 4096;
  // Data sent past the receiver's last acknowledgement at most (it is asked for
  // with ZCRCQ four times per window): what a receiver has to skip after an
  // error stays within what it reads through before it asks again. A ZRPOS
  // makes it a quarter, down to kMinAckWindow, and acknowledged data open it
  // again.
  static constexpr int64_t kMaxAckWindow = 131072;
  static constexpr int64_t kMinAckWindow = 4096;
  // After a ZRPOS the subpackets are half as long, down to kMinBlock, so that
  // more of them get through a noisy line; acknowledged data make them grow
  // back to kZmodemSendBlock.
  static constexpr size_t kMinBlock = 128;

  // ---- settings (taken at each start) ----
  bool EscapeAll = false;          // escape every control byte, whatever the receiver asks
  bool Resume = false;             // ask the receiver to resume (ZCRESUM)
  uint32_t FinishRetryLimit = 0;   // ZFIN sent again this many times without an answer

  void TransmitPrepare(TransferState& st) override;
  TPassMode TransmitStep(TransferState& st, const TStepEvent& ev) override;
  bool Done() const override { return state_ == zsDone; }
  const char* StateName() const override;
  void EnterErrorState(TransferState& st) override;
  void SendCancelSequence(TransferState& st) override;

  // The file information of ZFILE: name NUL, length, a blank and the date as
  // octal seconds since 1970 UTC, NUL.
  static std::string FileInformation(const std::string& name, int64_t length, int64_t date);

 private:
  enum class TInput : uint8_t { inNone, inHeader, inBadCrc, inCancelled };

  TInput ReadHeader(TransferState& st);
  bool InputLeft(TransferState& st) const;
  void DropInput(TransferState& st);
  void Write(TransferState& st, const std::string& bytes);
  void SendHex(TransferState& st, uint8_t type, uint32_t position = 0);
  void SendBinary(TransferState& st, uint8_t type, const std::array<uint8_t, 4>& data);
  bool Retry(TransferState& st, TState again);
  void GiveUp(TransferState& st, int code);
  bool Resync(TransferState& st, uint32_t position);
  void StartSync(int64_t position, int64_t stale);
  int64_t SyncPatience() const;
  void OnDataHeader(TransferState& st, const TZHeader& h);
  void ResetWindow(TransferState& st);
  void SetBlock(TransferState& st, size_t length);
  int64_t Unacknowledged(const TransferState& st) const;
  void SkipFile(TransferState& st);
  void PeerAborted(TransferState& st);
  bool FillReadBuffer(TransferState& st, int64_t offset);
  void RestorePreread(TransferState& st);
  TPassMode Stream(TransferState& st);
  TPassMode WaitState(TransferState& st, const TStepEvent& ev);
  void OnHeader(TransferState& st, const TZHeader& h);
  void OnTimeoutOrBadCrc(TransferState& st, bool timeout);

  TState state_ = zsDone;
  TZmodemFraming framing_;
  TZEscaper esc_;
  bool crc32_ = false;
  uint32_t rxBufferSize_ = 0;
  size_t window_ = kQueueLimit;  // output queued at most while streaming
  int64_t ackWindow_ = kMaxAckWindow;
  size_t block_ = kZmodemSendBlock;  // data bytes of a subpacket now
  int64_t nextAckAsk_ = 0;           // the stream asks for a ZACK at this position
  bool awaitingAck_ = false;         // the window is full: waiting for a ZACK
  bool fileOpen_ = false;
  bool announced_ = false;     // the receiver's ZRINIT had begun before the start
  int64_t lastSyncPos_ = -1;   // position of the last ZRPOS of this file
  // A start of the data (ZRPOS) that the receiver has not yet been seen to take:
  // it has acknowledged no data from syncPos_ on. Meanwhile the stream asks for
  // acknowledgements (ZCRCQ), and a ZRPOS for syncPos_ is taken for a repeat the
  // receiver sent before the new start reached it, until more than the data
  // that were on their way then (staleData_) and a margin have been sent. When
  // such a repeat came (repeatIgnored_) and no acknowledgement follows, the data
  // start there again once the margin is passed or the file's end is reached.
  bool syncPending_ = false;
  bool repeatIgnored_ = false;
  int64_t syncPos_ = 0;
  int64_t staleData_ = 0;
  int64_t lastAck_ = -1;       // the highest position the receiver acknowledged (this file)
  int64_t frameStart_ = 0;     // where the current ZDATA frame began
  // What the receiver sent and has not been looked at.
  std::vector<uint8_t> in_;
  size_t inPos_ = 0;
  // The file read ahead of the stream.
  std::vector<uint8_t> read_;
  int64_t readStart_ = 0;
  size_t readLen_ = 0;
  std::string out_;
};

}  // namespace tovrik
