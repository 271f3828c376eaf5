// The automatic ZModem download: when the BBS's sender announces itself with
// "rz" CR on the local port, the port goes from the terminal to the receiver,
// the file lands in the download folder, and the port goes back to the terminal
// with the trigger armed for the next one. The window and the command line
// (tovrik-cli telnet --rz) both run it; it knows no toolkit.
//
// Uploads take the same road the other way: when the BBS's receiver announces
// itself (its ZRINIT) and the program offers uploads, the port goes from the
// terminal to the sender, the user chooses the file (the open packet's reply
// packet first), it is sent, and the port goes back to the terminal. Choosing
// nothing sends the cancel sequence, which stops the BBS's receiver at once.
//
// Threads: everything here runs on the port's user-interface thread (the
// trigger's event, the protocol's events, Dial and the host's calls).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/OnlineControl.h"
#include "config/DownloadFolder.h"
#include "platform/Event.h"
#include "platform/PortTypes.h"

namespace tovrik {

class TCustomComPort;
class TCustomProtocol;

inline constexpr const char* kFatalProtocolError = "Fatal Protocol Error: ";

// The text the error box shows after kFatalProtocolError for an error code the
// protocol reports; "" for the codes without one.
std::string ProtocolErrorText(int code);

// What became of one offered file.
struct TDownloadedFile {
  enum TOutcome : uint8_t { Received, Skipped, Failed };
  TOutcome Outcome = Received;
  // Where it is (its final name once received, NAME.part when incomplete), or
  // would have been written.
  std::filesystem::path Path;
  int64_t Size = 0;            // bytes on disk (received or partial)
  std::string Reason;          // the status text when not received (as the history says it)
};

// What the auto-download needs of the program around it.
class TDownloadHost {
 public:
  virtual ~TDownloadHost() = default;
  // The terminal takes the local port's bytes (true) or leaves them to the
  // transfer (false).
  virtual void SetTerminalActive(bool active) = 0;
  // Bytes read from the local port that the terminal is to show, just before it
  // takes the port again (the plain text that ended a swallowed tail).
  virtual void ShowOnTerminal(std::string_view /*bytes*/) {}
  // After a transfer cut short the terminal gets the port only once the sender's
  // leftover bytes have been swallowed (a terminal that would show and answer
  // them); false: at once.
  virtual bool SwallowsTransferTail() { return false; }
  // The DownloadPath setting in force; read at the start of every transfer.
  virtual std::string DownloadPath() = 0;
  // The "Fatal Protocol Error: " message.
  virtual void ShowProtocolError(const std::string& text) = 0;
  // An error of the control itself (the port refusing a trigger).
  virtual void ShowError(const std::string& text) = 0;
  // A file of the batch is done with.
  virtual void FileDone(const TDownloadedFile& /*file*/) {}
  // The transfer has ended and the terminal has the port again: what arrived
  // where, or why nothing did. ok: every offered file arrived.
  virtual void TransferDone(const std::string& summary, bool ok) = 0;

  // ---- uploads ----
  // The BBS's receiver announcing itself starts an upload only where this is true.
  virtual bool OffersUploads() { return false; }
  // The file to send, chosen by the user; nothing when the choice is cancelled.
  virtual std::optional<std::filesystem::path> ChooseUpload() { return std::nullopt; }
  // The receiver has taken the whole file (before TransferDone); what is returned
  // is added to the summary.
  virtual std::string FileUploaded(const std::filesystem::path& /*file*/) { return {}; }
};

class TAutoDownload final : public TDownloadControl {
 public:
  // What a ZModem sender puts on the line first (the command that would start a
  // receiver); matched case-sensitively.
  static constexpr std::string_view kStartTrigger = "rz\r";
  // What a ZModem receiver puts on the line first: the start of its ZRINIT hex
  // header ("**", ZDLE, "B", type 01).
  static constexpr std::string_view kUploadTrigger = "**\x18" "B01";

  // Gives the protocol its settings and listens to its events and the port's
  // OnTriggerData beside any other listener. The port and the protocol must
  // outlive this object.
  TAutoDownload(TDownloadHost& host, TCustomComPort& port, TCustomProtocol& protocol);
  ~TAutoDownload() override;
  TAutoDownload(const TAutoDownload&) = delete;
  TAutoDownload& operator=(const TAutoDownload&) = delete;

  // The start trigger's handle on the port; 0 while none is registered (before
  // the first Dial, and while a transfer has the port).
  uint16_t RzTriggerHandle() const { return rzTriggerHandle_; }
  // The same for the upload trigger (0 too where the host offers no uploads).
  uint16_t UploadTriggerHandle() const { return uploadTriggerHandle_; }

  // ---- TDownloadControl (Dial, the connection, the local server) ----
  void BindProtocol() override;
  // Registers the start trigger unless it is registered or a transfer runs (the
  // transfer's end registers it).
  void ArmDownloadTrigger() override;
  // A transfer has the local port (from the trigger, or Upload, to its finish).
  bool Transferring() const { return transferring_; }
  // After a transfer that ended without a clean finish, what the sender still
  // had on its way is read and dropped, so that the terminal neither shows it
  // nor answers it: until the line has been quiet for kTailQuietMs (kTailLongestMs
  // at most) or plain text comes. The terminal has the port again after that.
  static constexpr int kTailQuietMs = 500;
  static constexpr int kTailLongestMs = 10000;
  bool SwallowingTail() const { return tailHandler_ != 0; }
  // The BBS is gone: a running transfer is cancelled rather than left to time
  // out, and a swallowed tail ends.
  void ConnectionEnded() override;
  // The user hangs up: the transfer's end says so.
  void HangingUp() override;

  // A transfer takes the local port from the terminal (true: an upload) and gives
  // it back; each may have several listeners.
  TEvent<bool> OnTransferStarted;
  TEvent<> OnTransferEnded;

  // Cancels a running transfer (the cancel sequence goes out); its end follows as
  // for any other. Nothing while idle.
  void Cancel();
  // The user asked the protocol itself to cancel (the status window's Cancel):
  // the end says so rather than that the BBS's side cancelled.
  void CancelAsked() {
    if (transferring_) cancelledHere_ = true;
  }

  // "Upload File...": the chooser, then the send, as when the BBS's receiver
  // announces itself, except that choosing nothing sends nothing. Nothing while a
  // transfer runs.
  void Upload();

  // ---- the events ----
  // The port's OnTriggerData: the start trigger hands the port to the receiver,
  // the upload trigger to the sender.
  void LocalClientTriggerData(uint16_t handle);
  // The protocol's: the port back to the terminal, the trigger armed again.
  void ProtocolProtocolFinish(int errorCode);
  void ProtocolProtocolError(int errorCode);
  // An offered file keeps its name unless a file of that name, or of its part
  // name NAME.part, is in the folder: then it gets the first free NAME-n.EXT, so
  // no download is lost and no file is touched. It is received as NAME.part and
  // becomes NAME once complete (a free NAME-n.EXT should NAME be taken by then).
  // Only a resume of a download this object saw fail (same name, same announced
  // size, the part file as it was left) keeps the name and continues NAME.part.
  void OnProtocolAccept(bool& accept, std::string& fileName);

 private:
  // Every transfer the BBS starts goes through these two: the start trigger is
  // dropped and the terminal lets go of the port before the protocol takes it;
  // at the end the trigger is registered again and the terminal takes the port.
  void HandOverPort(bool upload);
  void StartProtocol(bool transmit, std::string_view preread = {});
  // clean: the transfer finished cleanly (or never put a byte on the line).
  void TakeBackPort(bool clean = true);
  void SwallowTail();
  void TailEvent(const TPortEvent& event);
  void EndTail(std::string_view text = {});
  void StopTail();
  void RegisterTrigger();
  void FileLogged(uint16_t code);
  std::string Summary(int errorCode) const;
  void StartUpload(bool announced);
  std::string UploadSummary(int errorCode) const;
  std::string EndCause(int errorCode) const;
  std::string EndStatusText(int32_t status) const;
  std::string EndReason(int errorCode) const;
  // The protocol's code for a transfer cancelled by either side.
  static constexpr int kCancelRequestedCode = -6005;

  TDownloadHost& host_;
  TCustomComPort& port_;
  TCustomProtocol& protocol_;
  uint16_t rzTriggerHandle_ = 0;
  bool transferring_ = false;
  // Of the running (or last) transfer.
  std::filesystem::path folder_;
  std::string folderError_;  // the destination could not be used: nothing is accepted
  bool connectionLost_ = false;
  bool hungUp_ = false;         // the user hung up while it ran
  bool cancelledHere_ = false;  // Cancel was asked for (rather than the BBS's side cancelling)
  std::vector<TDownloadedFile> files_;
  // Downloads that failed part way: what a resume may continue.
  struct TIncompleteDownload {
    std::filesystem::path Path;
    int64_t Announced = 0;
    int64_t OnDisk = 0;
  };
  std::vector<TIncompleteDownload> incomplete_;
  bool LeftIncomplete(const std::filesystem::path& path, int64_t announced) const;

  // ---- uploads ----
  uint16_t uploadTriggerHandle_ = 0;
  bool uploading_ = false;   // the running (or last) transfer is an upload
  std::filesystem::path upload_;
  bool uploadGiven_ = false;  // the sender has asked for the file
  std::optional<TDownloadedFile::TOutcome> uploadOutcome_;

  // ---- the swallowed tail ----
  int tailHandler_ = 0;
  uint16_t tailTimer_ = 0;
  std::chrono::steady_clock::time_point tailStart_;

  TSubscriptions subscriptions_;
};

}  // namespace tovrik
