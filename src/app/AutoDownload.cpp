#include "app/AutoDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "config/DownloadFolder.h"
#include "platform/CustomComPort.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ZmodemFraming.h"

namespace tovrik {

namespace fs = std::filesystem;

static_assert(kMaxDownloadPathLength == kMaxPathLength, "a download's name has the protocol's length limit");

std::string ProtocolErrorText(int code) {
  switch (code) {
    case -6001: return "Bad format in file list.";
    case -6002: return "No search mask specified during transmit.";
    case -6004: return "Directory in search mask doesn't exist.";
    case -6005: return "Cancel requested.";
    case -6006: return "Fatal time out.";
    case -6007: return "Unrecoverable event during transfer.";
    case -6008: return "Too many errors during transfer.";
    case -6009: return "Block sequence error in XModem.";
    case -6010: return "No filename specified in protocol.";
    case -6011: return "File was rejected.";
    case -6012: return "Can't write file.";
    case -6013: return "Kermit window table is full, fatal error.";
    case -6014: return "Aborting due to carrier loss.";
    case -6015: return "Function not supported by protocol.";
    default: return "";
  }
}

namespace {

// The text for a transfer's finish code: the protocol's table, else the code's
// own text ("" when neither has one).
std::string ErrorReason(int code) {
  const std::string text = ProtocolErrorText(code);
  return text.empty() ? TransferErrorText(code) : text;
}

// Text a BBS shows (printable bytes, the line controls, escape sequences):
// what ends a swallowed tail. A sender's frames hold other control bytes (its
// escape byte at least) in all but the shortest chunks.
bool PlainText(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 0x20 && c != 0x7f) || c == '\r' || c == '\n' || c == '\t' || c == '\b' || c == '\a' || c == '\f' ||
        c == 0x1b)
      continue;
    return false;
  }
  return true;
}

// The port's timers count 55 ms ticks; at least one.
int64_t TimerTicks(int64_t ms) { return std::max<int64_t>(1, (ms + 54) / 55); }

std::string WithFullStop(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

TAutoDownload::TAutoDownload(TDownloadHost& host, TCustomComPort& port, TCustomProtocol& protocol)
    : host_(host), port_(port), protocol_(protocol) {
  protocol_.SetComPort(&port_);
  protocol_.SetProtocolType(ptZmodem);
  protocol_.SetFileMask("*.*");
  protocol_.SetBlockCheckMethod(bcmCrc32);
  protocol_.SetHandshakeWait(1092);
  protocol_.SetOverhead(20);
  protocol_.SetStatusInterval(10);
  // Senders on current BBSes offer 8 KiB subpackets; with 1 KiB blocks the
  // receiver would refuse each of them as too long.
  protocol_.SetZmodem8K(true);
  // A download is NAME.part until the whole file has arrived.
  protocol_.SetPartSuffix(kPartSuffix);
  subscriptions_ += protocol_.OnProtocolAccept.Subscribe(
      [this](TCustomProtocol&, bool& accept, std::string& name) { OnProtocolAccept(accept, name); });
  subscriptions_ +=
      protocol_.OnProtocolError.Subscribe([this](TCustomProtocol&, int code) { ProtocolProtocolError(code); });
  subscriptions_ +=
      protocol_.OnProtocolFinish.Subscribe([this](TCustomProtocol&, int code) { ProtocolProtocolFinish(code); });
  subscriptions_ += protocol_.OnProtocolLog.Subscribe([this](TCustomProtocol&, uint16_t code) { FileLogged(code); });
  // An upload sends the one file chosen.
  subscriptions_ += protocol_.OnProtocolNextFile.Subscribe([this](TCustomProtocol&, std::string& name) {
    if (!uploading_ || uploadGiven_) return;
    name = upload_.string();
    uploadGiven_ = true;
  });
  // The history, the status window and each file's reason say why a transfer is
  // ending as the summary does.
  protocol_.SetStatusTextSource([this](int32_t status) { return EndStatusText(status); });
  // The status window shows the progress: nothing listens to OnProtocolStatus here.
  subscriptions_ += port_.OnTriggerData.Subscribe([this](TComPort&, uint16_t handle) {
    try {
      LocalClientTriggerData(handle);
    } catch (const std::exception& e) {
      host_.ShowError(e.what());
    }
  });
}

TAutoDownload::~TAutoDownload() {
  StopTail();
  protocol_.SetStatusTextSource(nullptr);
}

void TAutoDownload::BindProtocol() { protocol_.SetComPort(&port_); }

void TAutoDownload::ArmDownloadTrigger() {
  if (rzTriggerHandle_ == 0 && !transferring_) RegisterTrigger();
}

void TAutoDownload::RegisterTrigger() {
  rzTriggerHandle_ = port_.AddStringTrigger(kStartTrigger, false);
  if (host_.OffersUploads()) uploadTriggerHandle_ = port_.AddStringTrigger(kUploadTrigger, false);
}

void TAutoDownload::LocalClientTriggerData(uint16_t handle) {
  if (handle == 0) return;
  if (handle == uploadTriggerHandle_) {
    StartUpload(true);
    return;
  }
  if (handle != rzTriggerHandle_) return;
  uploading_ = false;
  HandOverPort(false);
  // The destination as the settings say now, so that a changed setting counts
  // from the next download.
  folder_.clear();
  folderError_.clear();
  connectionLost_ = false;
  hungUp_ = false;
  cancelledHere_ = false;
  files_.clear();
  const std::string setting = host_.DownloadPath();
  std::string reason;
  if (std::optional<fs::path> folder = WritableDownloadFolder(setting, folderError_, &reason)) {
    // Named without a trailing separator (the settings keep one).
    folder_ = folder->has_filename() || folder->parent_path() == *folder ? *folder : folder->parent_path();
    protocol_.SetDestinationDirectory(folder_.string());
  } else {
    // Not the protocol's error: the folder and why it cannot take the file.
    const fs::path wanted = ResolveDownloadFolder(setting, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!wanted.empty()) folderError_ = "Cannot download into " + wanted.string() + ": " + reason;
  }
  StartProtocol(false);
  // Without a folder the sender is told at once that the transfer is off; the
  // finish reports why, and nothing is written.
  if (!folderError_.empty()) protocol_.AbortTransfer();
}

// The terminal lets go of the port before the receiver takes it, and no second
// transfer can start while this one runs.
void TAutoDownload::HandOverPort(bool upload) {
  StopTail();
  for (uint16_t* handle : {&rzTriggerHandle_, &uploadTriggerHandle_}) {
    try {
      if (*handle != 0) port_.DropTrigger(*handle);
    } catch (const EPortError&) {
      // Already gone with the port's session; nothing is left to drop.
    }
    *handle = 0;
  }
  transferring_ = true;
  host_.SetTerminalActive(false);
  OnTransferStarted(upload);
}

// ZModem on the port, receiving or sending; a start that fails at once gives the
// port back before the failure goes on.
void TAutoDownload::StartProtocol(bool transmit, std::string_view preread) {
  protocol_.SetProtocolType(ptZmodem);
  try {
    if (transmit) protocol_.TransmitFiles(preread);
    else protocol_.ReceiveFiles();
  } catch (...) {
    TakeBackPort();
    throw;
  }
}

void TAutoDownload::TakeBackPort(bool clean) {
  transferring_ = false;
  std::exception_ptr failure;
  try {
    RegisterTrigger();
  } catch (...) {
    failure = std::current_exception();
  }
  if (clean || !host_.SwallowsTransferTail()) host_.SetTerminalActive(true);
  else SwallowTail();
  OnTransferEnded();
  if (failure) std::rethrow_exception(failure);
}

void TAutoDownload::ProtocolProtocolFinish(int errorCode) {
  if (!transferring_) return;
  // Once the BBS is gone nothing more comes: what is left on the way is dropped.
  // A transfer refused at its start (no folder) has no data on its way.
  if (connectionLost_ && port_.Open()) port_.DiscardInput();
  TakeBackPort(errorCode == 0 || connectionLost_ || !folderError_.empty());
  if (uploading_) {
    const bool sent = errorCode == 0 && uploadOutcome_ == TDownloadedFile::Received;
    std::string summary = UploadSummary(errorCode);
    if (sent) summary += host_.FileUploaded(upload_);
    host_.TransferDone(summary, sent);
    return;
  }
  if (!folderError_.empty()) host_.ShowProtocolError(folderError_);
  const bool ok = errorCode == 0 && folderError_.empty() && !files_.empty() &&
                  std::all_of(files_.begin(), files_.end(),
                              [](const TDownloadedFile& f) { return f.Outcome == TDownloadedFile::Received; });
  host_.TransferDone(Summary(errorCode), ok);
}

void TAutoDownload::ProtocolProtocolError(int errorCode) {
  host_.ShowProtocolError(kFatalProtocolError + ProtocolErrorText(errorCode));
}

void TAutoDownload::ConnectionEnded() {
  if (!transferring_) {
    // Nothing more of a sender's comes: what waits of its tail is dropped, and
    // the terminal has the port again at once.
    if (SwallowingTail()) {
      if (port_.Open()) port_.DiscardInput();
      EndTail();
    }
    return;
  }
  connectionLost_ = true;
  Cancel();
}

void TAutoDownload::HangingUp() {
  if (transferring_) hungUp_ = true;
}

void TAutoDownload::Cancel() {
  if (!transferring_) return;
  cancelledHere_ = true;
  protocol_.AbortTransfer();
}

// What ended a transfer that did not finish, where the protocol cannot tell it
// apart: the user hung up, the BBS dropped the line, or the other side cancelled.
// "" otherwise (the user's own cancel, or another error): the protocol's text says it.
std::string TAutoDownload::EndCause(int errorCode) const {
  if (hungUp_) return "you hung up";
  if (connectionLost_) return "the connection to the BBS ended";
  if (errorCode == kCancelRequestedCode && !cancelledHere_)
    return uploading_ ? "the BBS's receiver cancelled it" : "the BBS's sender gave up";
  return {};
}

// The same for a status that ends a running transfer, as the status texts are
// written; "" for the others.
std::string TAutoDownload::EndStatusText(int32_t status) const {
  const int code = FinishCodeForStatus(status);
  if (!transferring_ || code == 0) return {};
  std::string cause = EndCause(code);
  if (!cause.empty()) cause[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cause[0])));
  return cause;
}

// Why a transfer that did not finish ended, as the user can tell it apart, or
// what the protocol says.
std::string TAutoDownload::EndReason(int errorCode) const {
  if (std::string cause = EndCause(errorCode); !cause.empty()) return cause + ".";
  const std::string reason = ErrorReason(errorCode);
  if (!reason.empty()) return WithFullStop(reason);
  return errorCode == 0 ? std::string() : "error " + std::to_string(errorCode) + ".";
}

void TAutoDownload::OnProtocolAccept(bool& accept, std::string& fileName) {
  if (!folderError_.empty()) {
    accept = false;
    return;
  }
  // Only the part file this program left incomplete is continued where it ends;
  // any other file of that name or part name stays as it is, whatever the
  // sender's options.
  if (protocol_.Values().ResumeRequested &&
      LeftIncomplete(fileName + std::string(kPartSuffix), protocol_.Values().AnnouncedSize))
    return;
  fileName = FreeDownloadName(fileName, kPartSuffix);
}

bool TAutoDownload::LeftIncomplete(const fs::path& path, int64_t announced) const {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  return std::any_of(incomplete_.begin(), incomplete_.end(), [&](const TIncompleteDownload& d) {
    return d.Path == path && d.Announced == announced && d.OnDisk == static_cast<int64_t>(size) && d.OnDisk < announced;
  });
}

void TAutoDownload::FileLogged(uint16_t code) {
  TDownloadedFile file;
  switch (code) {
    // The file sent: Received when the receiver has taken it whole.
    case LogTransmitOk: uploadOutcome_ = TDownloadedFile::Received; return;
    case LogTransmitSkip: uploadOutcome_ = TDownloadedFile::Skipped; return;
    case LogTransmitFail: uploadOutcome_ = TDownloadedFile::Failed; return;
    case LogReceiveOk: file.Outcome = TDownloadedFile::Received; break;
    case LogReceiveSkip: file.Outcome = TDownloadedFile::Skipped; break;
    case LogReceiveFail: file.Outcome = TDownloadedFile::Failed; break;
    default: return;
  }
  file.Path = protocol_.FileName();
  std::error_code ec;
  const uintmax_t size = fs::file_size(file.Path, ec);
  file.Size = ec ? 0 : static_cast<int64_t>(size);
  if (file.Outcome != TDownloadedFile::Received) file.Reason = protocol_.StatusText();
  // A failed download shorter than announced may be resumed later; any other
  // outcome ends what was recorded of that name (a completed part file has left
  // its name).
  std::erase_if(incomplete_, [&](const TIncompleteDownload& d) {
    std::error_code gone;
    return d.Path == file.Path || !fs::exists(fs::symlink_status(d.Path, gone));
  });
  if (file.Outcome == TDownloadedFile::Failed && !ec && file.Size < protocol_.AnnouncedSize())
    incomplete_.push_back({file.Path, protocol_.AnnouncedSize(), file.Size});
  files_.push_back(file);
  host_.FileDone(file);
}

// "Received NAME in FOLDER", with what went wrong after it, or only that.
std::string TAutoDownload::Summary(int errorCode) const {
  std::vector<std::string> received;
  std::string skipped;
  for (const TDownloadedFile& f : files_) {
    if (f.Outcome == TDownloadedFile::Received) received.push_back(f.Path.filename().string());
    if (f.Outcome == TDownloadedFile::Skipped && skipped.empty()) skipped = f.Path.filename().string();
  }
  std::string text;
  if (!received.empty()) {
    text = "Received ";
    for (size_t i = 0; i < received.size(); ++i) text += (i ? ", " : "") + received[i];
    text += " in " + folder_.string();
  }
  if (!folderError_.empty()) return folderError_;
  std::string failure;
  if (connectionLost_ || errorCode != 0) {
    failure = EndReason(errorCode);
  } else if (received.empty()) {
    return skipped.empty() ? "Nothing was received." : "Nothing was received: " + skipped + " was skipped.";
  }
  if (failure.empty()) return text;
  return text.empty() ? "Download failed: " + failure : text + "; then the download failed: " + failure;
}

// ---- the tail of a transfer cut short ------------------------------------------------

void TAutoDownload::SwallowTail() {
  StopTail();
  try {
    if (port_.Open()) {
      tailStart_ = std::chrono::steady_clock::now();
      tailTimer_ = port_.NewTimerTrigger();
      tailHandler_ = port_.AttachTriggerHandler([this](const TPortEvent& event) { TailEvent(event); }, hdMainThread);
      port_.ArmTimerTrigger(tailTimer_, TimerTicks(kTailQuietMs), true);
      TailEvent(TPortEvent{tmAvail, 0, 0});  // what waits already
      return;
    }
  } catch (const EPortError&) {
    // No timer to be had: the terminal takes the port at once.
  }
  EndTail();
}

void TAutoDownload::TailEvent(const TPortEvent& event) {
  if (!SwallowingTail()) return;
  if (event.Msg == tmTimer && event.TriggerHandle == tailTimer_) {
    EndTail();
    return;
  }
  if (event.Msg != tmAvail) return;
  const size_t waiting = port_.InBuffUsed();
  if (waiting == 0) return;
  std::string bytes(waiting, '\0');
  bytes.resize(port_.ReadBlock(bytes.data(), waiting));
  if (PlainText(bytes)) {
    EndTail(bytes);
    return;
  }
  using namespace std::chrono;
  const int64_t passed = duration_cast<milliseconds>(steady_clock::now() - tailStart_).count();
  if (passed >= kTailLongestMs) {
    EndTail();
    return;
  }
  port_.ArmTimerTrigger(tailTimer_, TimerTicks(std::min<int64_t>(kTailQuietMs, kTailLongestMs - passed)), true);
}

void TAutoDownload::StopTail() {
  if (tailHandler_ != 0) port_.DetachTriggerHandler(tailHandler_);
  tailHandler_ = 0;
  if (tailTimer_ != 0) {
    try {
      port_.DropTrigger(tailTimer_);
    } catch (const EPortError&) {
      // Gone with the port's session.
    }
  }
  tailTimer_ = 0;
}

void TAutoDownload::EndTail(std::string_view text) {
  StopTail();
  if (!text.empty()) host_.ShowOnTerminal(text);
  host_.SetTerminalActive(true);
}

// ---- uploads -------------------------------------------------------------------------

void TAutoDownload::Upload() {
  if (!transferring_) StartUpload(false);
}

// The port is the upload's while the chooser is open, so that the terminal
// shows none of the receiver's repeated announcements and no second transfer
// starts.
void TAutoDownload::StartUpload(bool announced) {
  uploading_ = true;
  HandOverPort(true);
  uploadGiven_ = false;
  uploadOutcome_.reset();
  upload_.clear();
  connectionLost_ = false;
  hungUp_ = false;
  cancelledHere_ = false;
  std::optional<fs::path> file;
  try {
    file = host_.ChooseUpload();
  } catch (...) {
    TakeBackPort();
    throw;
  }
  if (!file || connectionLost_) {
    // The receiver that announced itself is stopped at once; what it sent
    // meanwhile is not for the terminal.
    const bool cancelled = announced && !connectionLost_ && port_.Open();
    if (cancelled) {
      port_.DiscardInput();
      const std::string cancel = CancelSequence();
      port_.WriteBlock(cancel.data(), cancel.size());
    }
    TakeBackPort(!cancelled);
    host_.TransferDone(connectionLost_ ? "Upload cancelled: " + EndReason(0) : "Upload cancelled.", false);
    return;
  }
  upload_ = *file;
  // The terminal has taken the trigger's bytes, the start of the receiver's
  // ZRINIT; the sender reads the rest from the port.
  StartProtocol(true, announced ? kUploadTrigger : std::string_view());
}

// "Sent NAME", or why it was not.
std::string TAutoDownload::UploadSummary(int errorCode) const {
  const std::string name = upload_.filename().string();
  if (errorCode == 0 && uploadOutcome_ == TDownloadedFile::Received) return "Sent " + name;
  if (errorCode == 0 && uploadOutcome_ == TDownloadedFile::Skipped)
    return "Not sent: the BBS refused " + name + ".";
  std::string reason = EndReason(errorCode);
  if (reason.empty()) reason = "the BBS did not take it.";
  return "Upload of " + name + " failed: " + reason;
}

}  // namespace tovrik
