// TProtocol: the file-transfer component. It holds the transfer settings (its
// published properties), binds the engine's record to a port, a status window
// and a history log, starts and cancels transfers, and raises the transfer's
// events on the user-interface thread.
//
// Every member is called on the user-interface thread. The engine's steps run on
// the port's dispatching thread; the component learns what they do only through
// the notifications (ProtocolEngine.h), each carrying a copy of the run-time
// values, so the read-only values below are those of the latest notification.
//
// The port, status window and log are the owner's and must outlive their binding
// (or be unbound first); the component is destroyed on the user-interface thread.
#pragma once

#include "platform/ComPort.h"
#include "platform/Event.h"
#include "transfer/ProtocolEngine.h"
#include "transfer/TransferCodes.h"
#include "transfer/Zmodem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovrik {

class TCustomProtocol;
class TProtocolLog;

// A status window: told on every status notification.
class TAbstractStatus {
 public:
  virtual ~TAbstractStatus() = default;
  // first: show the window and fill it; last: hide it; neither: refresh the values.
  virtual void UpdateDisplay(TCustomProtocol& protocol, bool first, bool last) = 0;
};

// Settings of the protocols this program does not run; stored, with no effect.
struct TOtherProtocolSettings {
  uint32_t XYmodemBlockWait = 91;
  uint32_t KermitMaxLen = 80;
  uint32_t KermitMaxWindows = 0;
  uint32_t KermitSWCTurnDelay = 0;
  uint32_t KermitTimeoutSecs = 5;
  char KermitPadCharacter = ' ';
  uint32_t KermitPadCount = 0;
  char KermitTerminator = '\r';
  char KermitCtlPrefix = '#';
  char KermitHighbitPrefix = 'Y';
  char KermitRepeatPrefix = '~';
  uint32_t AsciiCharDelay = 0;
  uint32_t AsciiLineDelay = 0;
  char AsciiEOLChar = '\r';
  TAsciiEOLTranslation AsciiCRTranslation = aetNone;
  TAsciiEOLTranslation AsciiLFTranslation = aetNone;
  uint32_t AsciiEOFTimeout = 364;
};

class TCustomProtocol : public TOtherProtocolSettings, private TNotifyTarget {
 public:
  TCustomProtocol();
  ~TCustomProtocol() override;
  TCustomProtocol(const TCustomProtocol&) = delete;
  TCustomProtocol& operator=(const TCustomProtocol&) = delete;

  // ---- bindings ------------------------------------------------------------------
  // The port transfers run on; a change counts from the next transfer.
  TComPort* ComPort() const { return port_; }
  void SetComPort(TComPort* port) { port_ = port; }
  TAbstractStatus* StatusDisplay() const { return status_; }
  void SetStatusDisplay(TAbstractStatus* status) { status_ = status; }
  // Binds the log to this protocol too when it serves none yet.
  TProtocolLog* ProtocolLog() const { return log_; }
  void SetProtocolLog(TProtocolLog* log);
  // The road to the user-interface thread; by default a TPortNotifySink.
  const std::shared_ptr<TNotifySink>& NotifySink() const { return sink_; }
  void SetNotifySink(std::shared_ptr<TNotifySink> sink);

  // ---- protocol ------------------------------------------------------------------
  TProtocolType ProtocolType() const { return type_; }
  // A different type builds that protocol with its defaults and the stored
  // settings of that protocol; the current type again changes nothing. Ignored
  // while a transfer runs (it keeps its protocol).
  void SetProtocolType(TProtocolType type);
  // Installs a protocol of the caller's own as the current one (its Type() becomes
  // ProtocolType); ignored while a transfer runs.
  void SetProtocol(std::unique_ptr<TTransferProtocol> protocol);

  // ---- settings ------------------------------------------------------------------
  const std::string& DestinationDirectory() const { return settings_.DestinationDirectory; }
  void SetDestinationDirectory(const std::string& dir) { settings_.DestinationDirectory = dir.substr(0, kMaxPathLength); }
  // Not empty: a received file goes under its name with this suffix until it is
  // complete (TTransferSettings::PartSuffix).
  const std::string& PartSuffix() const { return settings_.PartSuffix; }
  void SetPartSuffix(std::string_view suffix) { settings_.PartSuffix = suffix; }
  const std::string& FileMask() const { return settings_.FileMask; }
  void SetFileMask(const std::string& mask) { settings_.FileMask = mask.substr(0, kMaxPathLength); }
  TBlockCheckMethod BlockCheckMethod() const { return settings_.BlockCheckMethod; }
  // Ignored while a transfer runs and for methods the protocol does not accept.
  void SetBlockCheckMethod(TBlockCheckMethod method);
  uint32_t HandshakeRetry() const { return settings_.HandshakeRetry; }
  void SetHandshakeRetry(uint32_t n) { settings_.HandshakeRetry = n; }
  uint32_t HandshakeWait() const { return settings_.HandshakeWait; }
  void SetHandshakeWait(uint32_t ticks) { settings_.HandshakeWait = ticks; }
  uint32_t TransmitTimeout() const { return settings_.TransmitTimeout; }
  void SetTransmitTimeout(uint32_t ticks) { settings_.TransmitTimeout = ticks; }
  uint32_t FinishWait() const { return settings_.FinishWait; }
  void SetFinishWait(uint32_t ticks) { settings_.FinishWait = ticks; }
  uint32_t TurnDelay() const { return settings_.TurnDelay; }
  void SetTurnDelay(uint32_t ms) { settings_.TurnDelay = ms; }
  uint32_t Overhead() const { return settings_.Overhead; }
  void SetOverhead(uint32_t bytes) { settings_.Overhead = bytes; }
  TWriteFailAction WriteFailAction() const { return settings_.WriteFailAction; }
  void SetWriteFailAction(TWriteFailAction action) { settings_.WriteFailAction = action; }
  bool HonorDirectory() const { return settings_.HonorDirectory; }
  void SetHonorDirectory(bool on) { settings_.HonorDirectory = on; }
  bool IncludeDirectory() const { return settings_.IncludeDirectory; }
  void SetIncludeDirectory(bool on) { settings_.IncludeDirectory = on; }
  bool RTSLowForWrite() const { return settings_.RTSLowForWrite; }
  void SetRTSLowForWrite(bool on) { settings_.RTSLowForWrite = on; }
  bool AbortNoCarrier() const { return settings_.AbortNoCarrier; }
  void SetAbortNoCarrier(bool on) { settings_.AbortNoCarrier = on; }
  bool BP2KTransmit() const { return settings_.BP2KTransmit; }
  void SetBP2KTransmit(bool on) { settings_.BP2KTransmit = on; }
  bool AsciiSuppressCtrlZ() const { return settings_.AsciiSuppressCtrlZ; }
  void SetAsciiSuppressCtrlZ(bool on) { settings_.AsciiSuppressCtrlZ = on; }
  uint32_t StatusInterval() const { return settings_.StatusInterval; }
  void SetStatusInterval(uint32_t ticks) { settings_.StatusInterval = ticks; }
  int NotifyWaitMs() const { return settings_.NotifyWaitMs; }
  void SetNotifyWaitMs(int ms) { settings_.NotifyWaitMs = ms; }
  bool UpcaseFileNames() const { return settings_.UpcaseFileNames; }
  void SetUpcaseFileNames(bool on) { settings_.UpcaseFileNames = on; }

  // The current file's full path. Assigning is ignored while a transfer runs; a
  // value with a "/" is the full path, any other is placed in DestinationDirectory.
  const std::string& FileName() const { return values_.FileName; }
  void SetFileName(const std::string& name);

  // ZModem settings: stored, and taken by the ZModem protocol when it is the
  // current one (from the next transfer when one runs).
  bool ZmodemOptionOverride() const { return zmodem_.ZmodemOptionOverride; }
  void SetZmodemOptionOverride(bool on);
  bool ZmodemSkipNoFile() const { return zmodem_.ZmodemSkipNoFile; }
  void SetZmodemSkipNoFile(bool on);
  TZmodemFileOptions ZmodemFileOption() const { return zmodem_.ZmodemFileOption; }
  // zfoWriteCrc is ignored.
  void SetZmodemFileOption(TZmodemFileOptions option);
  bool ZmodemRecover() const { return zmodem_.ZmodemRecover; }
  void SetZmodemRecover(bool on);
  bool Zmodem8K() const { return zmodem_.Zmodem8K; }
  void SetZmodem8K(bool on);
  uint32_t ZmodemFinishRetry() const { return zmodem_.ZmodemFinishRetry; }
  void SetZmodemFinishRetry(uint32_t n);
  bool ZmodemEscControl() const { return zmodem_.ZmodemEscControl; }
  void SetZmodemEscControl(bool on);

  // ---- run-time values (of the latest notification) ----------------------------------
  const TTransferValues& Values() const { return values_; }
  int32_t TransferStatus() const { return values_.TransferStatus; }
  int TransferError() const { return values_.TransferError; }
  int64_t AnnouncedSize() const { return values_.AnnouncedSize; }
  int64_t BytesDone() const { return values_.BytesDone; }
  int64_t BytesLeft() const { return values_.BytesLeft; }
  uint32_t BlockErrorCount() const { return values_.BlockErrorCount; }
  uint32_t TotalErrorCount() const { return values_.TotalErrorCount; }
  int64_t ElapsedTickCount() const { return values_.ElapsedTickCount; }
  // The size of the blocks a running send sends; otherwise the protocol's block
  // length.
  uint32_t SubpacketSize() const {
    return state_->Active && state_->Transmit ? values_.BlockLength : settings_.BlockLength;
  }
  // From the first status of a transfer until it ends.
  bool TransferActive() const { return state_->Active; }
  // The current status as the history's failed and skipped lines and the status
  // window show it: what the status source says for it, else the protocol's own
  // text (TransferStatusText).
  std::string StatusText() const;
  // The program around the protocol may know better why a transfer is ending (the
  // user hung up, the line dropped): the source gives that text for a status, or
  // "" to leave the protocol's. Empty: none.
  using TStatusTextSource = std::function<std::string(int32_t status)>;
  void SetStatusTextSource(TStatusTextSource source) { statusText_ = std::move(source); }

  // ---- operations ------------------------------------------------------------------
  // Starts a receive with the current ProtocolType: nothing with ptNoProtocol,
  // EProtocolError(-1005) without a port, nothing while a transfer runs. Every
  // other failure ends the transfer with OnProtocolFinish.
  void ReceiveFiles();
  // Starts a send with the current ProtocolType, under the same rules. The files
  // come from OnProtocolNextFile when it is assigned (asked once per file, an
  // empty name ends the list), else from FileMask. preread: the bytes the
  // receiver's part began with, when they came before the send and someone else
  // (the terminal) may have taken them from the input, in part or whole.
  void TransmitFiles(std::string_view preread = {});
  // Cancels a running transfer (the cancel runs on the port's dispatching thread,
  // and the transfer finishes with -6005); nothing while idle.
  void AbortTransfer();

  // ---- events (user-interface thread) ----------------------------------------------
  // Each may have several listeners (platform/Event.h), called in turn; those
  // with answers (Accept, FName, Resume) see what the earlier ones answered.
  TEvent<TCustomProtocol& /*CP*/, bool& /*Accept*/, std::string& /*FName*/> OnProtocolAccept;
  TEvent<TCustomProtocol& /*CP*/, int /*ErrorCode*/> OnProtocolError;
  TEvent<TCustomProtocol& /*CP*/, int /*ErrorCode*/> OnProtocolFinish;
  TEvent<TCustomProtocol& /*CP*/, uint16_t /*Log*/> OnProtocolLog;
  TEvent<TCustomProtocol& /*CP*/, std::string& /*FName*/> OnProtocolNextFile;  // send direction
  TEvent<TCustomProtocol& /*CP*/, TWriteFailAction& /*Resume*/> OnProtocolResume;
  TEvent<TCustomProtocol& /*CP*/, uint16_t /*Options*/> OnProtocolStatus;

 protected:
  // The event dispatchers, in the order of the events.
  virtual bool DoAccept(std::string& path);
  virtual void DoError(int code);
  virtual void DoFinish(int code);
  virtual void DoLog(uint16_t code);
  virtual void DoNextFile(std::string& path);
  virtual void DoResume(TWriteFailAction& resume);
  virtual void DoStatus(uint16_t options);

 private:
  void OnStatus(const TTransferValues& values, uint16_t options) override;
  void OnLog(const TTransferValues& values, uint16_t code) override;
  bool OnAccept(const TTransferValues& values, std::string& path) override;
  void OnError(const TTransferValues& values, int code) override;
  bool OnNextFile(const TTransferValues& values, std::string& path) override;
  void OnFinish(const TTransferValues& values, int code, TComPort* port, int watchId) override;

  void StartTransfer(bool transmit, std::string_view preread = {});
  void InstallProtocol(std::unique_ptr<TTransferProtocol> protocol, TProtocolType type);
  void ApplyZmodemSettings();
  uint32_t LineCps() const;

  TComPort* port_ = nullptr;
  TAbstractStatus* status_ = nullptr;
  TProtocolLog* log_ = nullptr;
  TStatusTextSource statusText_;
  std::shared_ptr<TNotifySink> sink_;
  std::shared_ptr<TNotifyLink> link_;
  std::shared_ptr<TransferState> state_;
  TProtocolType type_ = ptNoProtocol;
  TTransferSettings settings_;
  TZmodemSettings zmodem_;
  TTransferValues values_;
  bool displayShown_ = false;  // the status window was shown and not yet hidden
};

class TProtocol : public TCustomProtocol {};

}  // namespace tovrik
