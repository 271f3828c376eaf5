// ZModem on the protocol engine: its settings, its defaults, and the receive
// direction (ZmodemReceiver.cpp) on the framing of ZmodemFraming.h. The
// component builds a TZmodemProtocol whenever its ProtocolType becomes ptZmodem
// and hands it the stored ZModem settings.
#pragma once

#include "transfer/ProtocolEngine.h"
#include "transfer/ZmodemFile.h"
#include "transfer/ZmodemFraming.h"
#include "transfer/ZmodemSender.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace tovrik {

// The local file management option; the values are the ZModem standard's
// ZMNEWL ... ZMPROT codes.
enum TZmodemFileOptions : uint8_t {
  zfoNoOption = 0,
  zfoWriteNewerLonger = 1,
  zfoWriteCrc = 2,
  zfoWriteAppend = 3,
  zfoWriteClobber = 4,
  zfoWriteNewer = 5,
  zfoWriteDifferent = 6,
  zfoWriteProtect = 7,
};

// Data block of ZModem, and with Zmodem8K.
constexpr uint32_t kZmodemBlockLength = 1024;
constexpr uint32_t kZmodem8KBlockLength = 8192;

// The ZModem settings the component stores (its published properties).
struct TZmodemSettings {
  bool ZmodemOptionOverride = false;  // use ZmodemFileOption instead of the sender's
  bool ZmodemSkipNoFile = false;
  TZmodemFileOptions ZmodemFileOption = zfoWriteNewer;
  bool ZmodemRecover = false;  // resume a partly received file
  bool Zmodem8K = false;       // 8192-byte blocks
  uint32_t ZmodemFinishRetry = 0;
  bool ZmodemEscControl = false;  // escape every control character
};

class TZmodemProtocol : public TTransferProtocol {
 public:
  TZmodemProtocol();

  TProtocolType Type() const override { return ptZmodem; }
  // bcmCrc32, 1024-byte blocks, Overhead 20, TurnDelay 0, FinishWait 364,
  // HandshakeWait 1092.
  void ApplyDefaults(TTransferSettings& settings) override;
  // Only the two CRCs.
  bool AcceptsBlockCheck(TBlockCheckMethod method) const override;
  // Takes the component's stored settings: options, retries, escaping, and the
  // block length (and the buffers) of Zmodem8K.
  void ApplySettings(const TZmodemSettings& zmodem, TTransferSettings& settings);

  // The receiver's states; their names are what the port's dispatch log shows.
  enum TReceiverState : uint8_t {
    rzRqstFile,    // about to ask for a file (ZRINIT) or refuse one (ZSKIP)
    rzDelay,       // waiting a moment before sending the pending reply
    rzWaitFile,    // waiting for ZFILE, ZSINIT, ZFIN and the like
    rzCollFile,    // reading the ZFILE subpacket
    rzSendInit,    // taking the ZSINIT subpacket: attention string, escaping
    rzSndBlkPrp,   // skipping CR LF after a hex ZSINIT header
    rzSendBlock,   // reading the ZSINIT subpacket
    rzSync,        // asking for data at the file offset (ZRPOS)
    rzStartFile,   // deciding about the offered file and opening it
    rzStartData,   // waiting for ZDATA (or ZEOF) at the file offset
    rzCollData,    // reading data subpackets
    rzGotData,     // never entered
    rzWaitEof,     // after a frame's last subpacket, waiting for ZEOF
    rzEndOfFile,   // a ZEOF that came instead of data: compared with the offset
    rzSendFinish,  // answering ZFIN
    rzCollFin,     // waiting for the sender's "OO"
    rzError,       // closing the file after a failure
    rzWaitCancel,  // waiting for the cancel sequence to leave
    rzCleanup,     // ending the transfer
    rzDone,        // ended: further events are ignored
  };

  void ReceiverPrepare(TransferState& st) override;
  TPassMode ReceiverStep(TransferState& st, const TStepEvent& ev) override;
  bool Done() const override { return state_ == rzDone; }
  const char* StateName() const override;
  void EnterErrorState(TransferState& st) override;
  void SendCancelSequence(TransferState& st) override;
  void AfterPass(TransferState& st) override;
  // ZCRESUM in the ZFILE header, or RecoverFile.
  bool ResumeRequested() const override;

  // ZModem's own open (the management options, resume); writing and closing
  // stay the engine's.
  void OpenForWrite(TransferState& st) override;

  // ---- settings as the receiver uses them ----
  uint32_t ManagementOption = zfoWriteNewer;  // low 3 bits: option; bit 7: skip if absent
  uint32_t FinishRetryLimit = 3;
  bool OverrideOption = false;
  bool RecoverFile = false;
  bool EscapeAll = false;
  uint32_t BlockLength = kZmodemBlockLength;
  // The data buffer of one subpacket.
  std::vector<uint8_t> DataBuffer;

  // The send direction (ZmodemSender.cpp), with this protocol's settings.
  TTransmitter* Transmitter() override;
  TZmodemSender Sender;

  // The error budget of the data phase: past it (rzCollData: on reaching it) the
  // transfer ends.
  static constexpr uint32_t kDataErrorLimit = 20;
  // How long the data phase waits for valid data before it asks again (ZRPOS):
  // about 10 s.
  static constexpr int64_t kDataStallTicks = 182;
  // How long the wait for the answer to a ZRPOS after an error lasts after a
  // false header start: about 1 s.
  static constexpr int64_t kNoiseQuietTicks = 18;
  // The longest the pauses of one attention string may last together.
  static constexpr std::chrono::milliseconds kMaxAttentionPause{2000};
  // How a pause of the attention string waits (tests count instead).
  std::function<void(std::chrono::milliseconds)> Pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };

 private:
  void SizeBuffers();

  // ---- the pass's input: the port's readable bytes as one span ----
  void BeginInput(TransferState& st);
  void EndInput(TransferState& st);
  void DiscardInput(TransferState& st);

  // ---- sending ----
  void SendHexHeader(TransferState& st, uint8_t type);
  void SendAttention(TransferState& st);

  // ---- the states ----
  void RqstFile(TransferState& st);
  void Delay(TransferState& st);
  void WaitFile(TransferState& st, const TStepEvent& ev);
  void CollectSubpacket(TransferState& st, const TStepEvent& ev, TReceiverState next);
  void SendInit(TransferState& st);
  void SkipBlockPrefix(TransferState& st, const TStepEvent& ev);
  void Sync(TransferState& st);
  void StartFile(TransferState& st);
  void StartData(TransferState& st, const TStepEvent& ev);
  void CollectData(TransferState& st, const TStepEvent& ev);
  void WaitEof(TransferState& st, const TStepEvent& ev);
  void EndOfFile(TransferState& st);
  void SendFinish(TransferState& st);
  void CollectFinish(TransferState& st, const TStepEvent& ev);
  void ArmDataWait(TransferState& st);
  void Error(TransferState& st);
  void Cleanup(TransferState& st);

  // ---- shared steps ----
  // Runs the header search for a header-waiting state and leaves its outcome in
  // the status: 4708 timeout, 4709 bad CRC, 4725 nothing yet, 4726 a header,
  // 4713 cancelled.
  void LookForHeader(TransferState& st, const TStepEvent& ev);
  // The header-waiting states' common part: the header once one is complete;
  // otherwise nothing, after a cancel (rzError) or a timeout or bad CRC (the
  // retry rule with retry and giveUp) has moved the state on.
  const TZHeader* AwaitHeader(TransferState& st, const TStepEvent& ev, TReceiverState retry, TReceiverState giveUp);
  // The same after LookForHeader has run.
  const TZHeader* AwaitedHeader(TransferState& st, TReceiverState retry, TReceiverState giveUp);
  // A false header start (bad CRC, or a header out of place) while the answer to
  // a ZRPOS after an error is awaited: asks again only once 1 s has passed
  // without another, within the data wait.
  void SkipNoise(TransferState& st);
  // Counts an error and retries in retry, or gives up (cancel, -6008) in giveUp.
  TReceiverState RetryRule(TransferState& st, TReceiverState retry, TReceiverState giveUp);
  // Counts an error of the data phase; past the limit cancels with -6008 and goes
  // to rzError, else asks again (rzSync), after the attention string when asked.
  void DataPhaseError(TransferState& st, bool attention);
  // Refuses the offered file with the given status: ZSKIP, a skipped line.
  void RefuseFile(TransferState& st, int32_t status);
  // Writes the subpacket at the file offset; false after a failure (reported,
  // cancel sequence sent).
  bool WriteData(TransferState& st);
  // Ends the open file for another offer that replaces it: closed, removed when
  // this offer created it and nothing arrived, a skipped (or, with data, failed)
  // line.
  void EndAbandonedFile(TransferState& st);
  // Closes the finished file and writes its history line.
  void FinishFile(TransferState& st);

  TReceiverState state_ = rzRqstFile;
  TZmodemFraming framing_;
  TByteCursor in_;
  const uint8_t* inStart_ = nullptr;
  bool inputHeld_ = false;  // this pass could not read the port (not its thread)
  uint8_t pendingReply_ = ZRINIT;
  std::array<uint8_t, 4> headerToSend_{};
  uint32_t fileOption_ = 0;   // management option of the current file
  uint32_t conversion_ = 0;   // ZF0 of ZFILE
  uint8_t sinitFlags_ = 0;    // ZF0 of ZSINIT
  bool escapeAll_ = false;    // escape every control byte when sending
  uint32_t oCount_ = 0;       // "O" bytes after our ZFIN
  uint32_t skipCount_ = 0;    // bytes skipped after a hex ZSINIT header
  std::array<uint8_t, 32> attention_{};
  TZFileInfo fileInfo_;
  bool createdFile_ = false;  // the open file did not exist before its offer
  // A ZFILE came while the current file's data were awaited; its options wait
  // until its subpacket shows whether it is a new offer.
  bool reoffer_ = false;
  // A ZRPOS after an error is outstanding (since askedAt_, in ticks): the data
  // the sender sent before it heard it are still arriving.
  bool resyncing_ = false;
  int64_t askedAt_ = 0;
  uint32_t reofferConversion_ = 0;
  uint32_t reofferOption_ = 0;
};

}  // namespace tovrik
