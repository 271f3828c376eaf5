/*
 * Runs file transfers for the user-interface side: settings live in the component, the run itself
 * in a shared TransferState. StartTransfer copies port, sink and settings into that record under
 * its Lock, watches the port, and hands the record to StartTransmit or StartReceive. Results
 * return through TNotifyLink as the On... calls, which store the values they carry before the
 * window, the log or an event looks at them. While InTransfer is set, the protocol object is not
 * replaced. ApplyZmodemSettings takes Lock again under callers that already hold it, so Lock must
 * allow nested locking by one thread.
 */
#include "transfer/ProtocolComponent.h"

#include "transfer/ProtocolLog.h"

#include <exception>

namespace tovrik {

namespace {

// A protocol this program has no implementation of: its settings are kept, and a
// receive ends at once with "Function not supported by protocol".
class TUnsupportedProtocol final : public TTransferProtocol {
 public:
  explicit TUnsupportedProtocol(TProtocolType type) : type_(type) {}
  TProtocolType Type() const override { return type_; }
  void ReceiverPrepare(TransferState& st) override {
    // Cleared before the error is reported, so counts of an earlier transfer do not go out with
    // it.
    ResetTransferCounters(st);
    ReportError(st, teNotSupported);
  }
  TPassMode ReceiverStep(TransferState&, const TStepEvent&) override { return pmWait; }
  // True from the start: ReceiverPrepare has already settled the outcome, and no step has anything
  // to add.
  bool Done() const override { return true; }
  const char* StateName() const override { return "unsupported"; }
  void EnterErrorState(TransferState&) override {}
  // Nothing goes out on the line; the cancel is just recorded in the status.
  void SendCancelSequence(TransferState& st) override { st.Status = tsCancelRequested; }

 private:
  TProtocolType type_;
};

std::unique_ptr<TTransferProtocol> MakeProtocol(TProtocolType type) {
  switch (type) {
    case ptNoProtocol: return nullptr;
    case ptZmodem: return std::make_unique<TZmodemProtocol>();
    // The requested type is passed along so that Type() still answers with it, although one class
    // stands in for several protocols.
    default: return std::make_unique<TUnsupportedProtocol>(type);
  }
}

}  // namespace

TCustomProtocol::TCustomProtocol()
    : sink_(std::make_shared<TPortNotifySink>()),
      link_(std::make_shared<TNotifyLink>()),
      state_(std::make_shared<TransferState>()) {
  // The record reaches this object through the link's plain pointer, not by owning it. The record
  // is shared with the engine and can outlive the component, so the destructor has to clear
  // Target.
  link_->Target = this;
  state_->Link = link_;
}

TCustomProtocol::~TCustomProtocol() {
  // Late notifications find nobody; a step still waiting for one gives up within
  // its bound.
  link_->Target = nullptr;
  std::lock_guard lk(state_->Lock);
  if (state_->InTransfer) {
    FinishTransfer(*state_);
    // The finish notification has no receiver any more, so its usual work, ending the port watch,
    // is done here instead of in OnFinish.
    state_->PendingFinish.reset();
    if (state_->Port && state_->WatchId != 0) state_->Port->UnwatchPortState(state_->WatchId);
  }
  state_->WatchId = 0;
  state_->Protocol.reset();
}

void TCustomProtocol::SetProtocolLog(TProtocolLog* log) {
  log_ = log;
  // A log that already serves another protocol keeps that binding, though this component still
  // writes to it.
  if (log_ && !log_->Protocol) log_->Protocol = this;
}

void TCustomProtocol::SetNotifySink(std::shared_ptr<TNotifySink> sink) {
  // Null restores a default sink, so sink_ is never empty. A running transfer keeps the sink that
  // StartTransfer copied into the record.
  sink_ = sink ? std::move(sink) : std::make_shared<TPortNotifySink>();
}

// ---- protocol ----------------------------------------------------------------------

void TCustomProtocol::InstallProtocol(std::unique_ptr<TTransferProtocol> protocol, TProtocolType type) {
  std::lock_guard lk(state_->Lock);
  state_->Protocol = std::move(protocol);
  type_ = type;
  // Defaults go in first and the stored ZModem settings after them; in the reverse order the
  // defaults could overwrite what the user set.
  if (state_->Protocol) state_->Protocol->ApplyDefaults(settings_);
  ApplyZmodemSettings();
}

void TCustomProtocol::SetProtocolType(TProtocolType type) {
  if (type == type_ || state_->InTransfer) return;
  InstallProtocol(MakeProtocol(type), type);
}

void TCustomProtocol::SetProtocol(std::unique_ptr<TTransferProtocol> protocol) {
  if (state_->InTransfer) return;
  // The type is read before the move below empties the pointer. A null protocol counts as
  // ptNoProtocol, with which StartTransfer does nothing.
  const TProtocolType type = protocol ? protocol->Type() : ptNoProtocol;
  InstallProtocol(std::move(protocol), type);
}

// Called with the record idle (or locked by the caller).
void TCustomProtocol::ApplyZmodemSettings() {
  std::lock_guard lk(state_->Lock);
  // The cast also matches a caller's own class derived from TZmodemProtocol; for any other
  // protocol, or none, the settings simply stay stored.
  if (auto* zmodem = dynamic_cast<TZmodemProtocol*>(state_->Protocol.get())) zmodem->ApplySettings(zmodem_, settings_);
}

void TCustomProtocol::SetBlockCheckMethod(TBlockCheckMethod method) {
  if (state_->InTransfer) return;
  // With no protocol installed there is nobody to refuse, and any method is stored.
  if (state_->Protocol && !state_->Protocol->AcceptsBlockCheck(method)) return;
  settings_.BlockCheckMethod = method;
}

void TCustomProtocol::SetFileName(const std::string& name) {
  if (state_->InTransfer) return;
  // A slash anywhere counts, so "in/a.txt" is taken as it stands, while "a.txt" is joined to
  // DestinationDirectory.
  const std::string path =
      name.find('/') != std::string::npos ? name.substr(0, kMaxPathLength) : JoinDestination(settings_.DestinationDirectory, name);
  std::lock_guard lk(state_->Lock);
  state_->Pathname = path;
  values_.FileName = path;
}

// The value is stored even during a transfer; StartTransfer applies it to the protocol at the next
// start.
#define TOVRIK_ZMODEM_SETTER(Name, Type)        \
  void TCustomProtocol::Set##Name(Type value) { \
    zmodem_.Name = value;                       \
    if (!state_->InTransfer) ApplyZmodemSettings(); \
  }
TOVRIK_ZMODEM_SETTER(ZmodemOptionOverride, bool)
TOVRIK_ZMODEM_SETTER(ZmodemSkipNoFile, bool)
TOVRIK_ZMODEM_SETTER(ZmodemRecover, bool)
TOVRIK_ZMODEM_SETTER(Zmodem8K, bool)
TOVRIK_ZMODEM_SETTER(ZmodemFinishRetry, uint32_t)
TOVRIK_ZMODEM_SETTER(ZmodemEscControl, bool)
#undef TOVRIK_ZMODEM_SETTER

void TCustomProtocol::SetZmodemFileOption(TZmodemFileOptions option) {
  if (option == zfoWriteCrc) return;
  zmodem_.ZmodemFileOption = option;
  if (!state_->InTransfer) ApplyZmodemSettings();
}

// ---- operations ----------------------------------------------------------------------

// Characters per second of the line: the baud rate over the bits of a character
// (data bits, start and stop bit, and parity when used); 10 bits on a closed port.
uint32_t TCustomProtocol::LineCps() const {
  // 8 data bits without parity make 10 bits, so 9600 baud gives 960; with parity it is 11 bits and
  // 872, the fraction dropped. A baud rate of zero or less gives 0.
  const int bits = port_->Open() ? port_->DataBits() + 2 + (port_->Parity() != pNone ? 1 : 0) : 10;
  const int32_t baud = port_->Baud();
  return baud > 0 && bits > 0 ? static_cast<uint32_t>(baud / bits) : 0;
}

void TCustomProtocol::ReceiveFiles() { StartTransfer(false); }

void TCustomProtocol::TransmitFiles(std::string_view preread) { StartTransfer(true, preread); }

void TCustomProtocol::StartTransfer(bool transmit, std::string_view preread) {
  // Tested before the port, so a component without a protocol returns quietly even when no port is
  // set.
  if (type_ == ptNoProtocol) return;
  if (!port_) throw EProtocolError(teNoComPort);
  if (state_->InTransfer) return;  // one transfer at a time
  TComPort* port = port_;
  {
    std::lock_guard lk(state_->Lock);
    ApplyZmodemSettings();
    state_->Port = port;
    state_->Sink = sink_;
    state_->ProtocolType = type_;
    // A copy: setters called during the run change settings_ but not the record until the next
    // start.
    state_->Settings = settings_;
    state_->AskNextFile = static_cast<bool>(OnProtocolNextFile);
    state_->Preread = preread;
    if (!state_->CpsKnown) {
      state_->Cps = LineCps();
      state_->CpsKnown = true;
    }
    // A port that closes under a running transfer cancels it; the cancel is a job
    // of the dispatching thread like any other.
    std::weak_ptr<TransferState> record = state_;
    // The callback holds the record weakly, so a watch left on the port neither keeps the record
    // alive nor touches a destroyed one.
    state_->WatchId = port->WatchPortState([record](TPortState s) {
      if (s == psOpen) return;
      if (auto st = record.lock()) PostCancel(st);
    });
  }
  if (transmit) StartTransmit(state_);
  else StartReceive(state_);
}

void TCustomProtocol::AbortTransfer() { PostCancel(state_); }

std::string TCustomProtocol::StatusText() const {
  if (statusText_) {
    // The source is asked first; an empty answer falls through to the protocol's own text.
    std::string text = statusText_(values_.TransferStatus);
    if (!text.empty()) return text;
  }
  return TransferStatusText(values_.TransferStatus);
}

// ---- notifications, on the user-interface thread -------------------------------------

void TCustomProtocol::OnStatus(const TTransferValues& values, uint16_t options) {
  values_ = values;
  const bool first = options & csFirst;
  const bool last = options & csLast;
  if (status_) {
    // Remembers that a hide is still owed. A status with both flags set leaves it false, as that
    // one call shows and ends the display.
    if (first) displayShown_ = true;
    if (last) displayShown_ = false;
    status_->UpdateDisplay(*this, first, last);
  }
  DoStatus(options);
}

void TCustomProtocol::OnLog(const TTransferValues& values, uint16_t code) {
  values_ = values;
  DoLog(code);
}

bool TCustomProtocol::OnAccept(const TTransferValues& values, std::string& path) {
  values_ = values;
  return DoAccept(path);
}

void TCustomProtocol::OnError(const TTransferValues& values, int code) {
  values_ = values;
  DoError(code);
}

bool TCustomProtocol::OnNextFile(const TTransferValues& values, std::string& path) {
  values_ = values;
  // Cleared so that an old name cannot pass for an answer; without a listener the path stays empty
  // and the list ends.
  path.clear();
  DoNextFile(path);
  return !path.empty();
}

void TCustomProtocol::OnFinish(const TTransferValues& values, int code, TComPort* port, int watchId) {
  values_ = values;
  if (port && watchId != 0) port->UnwatchPortState(watchId);
  // The last status may have been lost (a busy user-interface thread, a port
  // shutting down); the window closes with the transfer all the same.
  if (displayShown_ && status_) {
    // Reset before the call, so the window is told to close once, and before the finish event
    // runs.
    displayShown_ = false;
    status_->UpdateDisplay(*this, false, true);
  }
  DoFinish(code);
}

bool TCustomProtocol::DoAccept(std::string& path) {
  bool accept = true;
  // Listeners work on a copy, so a refusal leaves the caller's path untouched. With no listener
  // the file is accepted under its given name.
  std::string name = path;
  if (OnProtocolAccept) OnProtocolAccept(*this, accept, name);
  if (accept) path = name.substr(0, kMaxPathLength);
  return accept;
}

void TCustomProtocol::DoError(int code) {
  if (OnProtocolError) OnProtocolError(*this, code);
}

void TCustomProtocol::DoFinish(int code) {
  if (OnProtocolFinish) OnProtocolFinish(*this, code);
}

// The history line first, then the event; a log that fails is reported after the
// event has run.
void TCustomProtocol::DoLog(uint16_t code) {
  std::exception_ptr failure;
  if (log_) {
    try {
      // StatusText is evaluated inside the try, so a status source that throws is held back like a
      // failing log and the event still runs.
      log_->UpdateLog(code, values_, StatusText());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (OnProtocolLog) OnProtocolLog(*this, code);
  if (failure) std::rethrow_exception(failure);
}

void TCustomProtocol::DoNextFile(std::string& path) {
  if (OnProtocolNextFile) OnProtocolNextFile(*this, path);
}

void TCustomProtocol::DoResume(TWriteFailAction& resume) {
  if (OnProtocolResume) OnProtocolResume(*this, resume);
}

void TCustomProtocol::DoStatus(uint16_t options) {
  if (OnProtocolStatus) OnProtocolStatus(*this, options);
}

}  // namespace tovrik
