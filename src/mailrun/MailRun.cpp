/*
 * Carries out one mail run: checks the job, packs and uploads queued replies, marks them sent,
 * downloads the new packet and, over HTTP, confirms its arrival. One transfer object serves all
 * steps, and the phase variable tells progress reports which step is running. A failed or
 * cancelled upload or download ends the run, while trouble after a successful transfer only adds
 * to Warning. Cancel shares the transfer pointer and the cancelled flag with Run under the mutex.
 */
#include "mailrun/MailRun.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "qwk/QWKControl.h"
#include "qwk/ReplyPacket.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

bool IsHttp(const std::string& address) {
  const auto scheme = MailScheme(address);
  return scheme == TMailScheme::msHttp || scheme == TMailScheme::msHttps;
}

std::string Upper(std::string text) {
  // The character is taken as unsigned because toupper is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

// Fills in the caller's result and returns it. A cancelled transfer keeps its own reason without
// the prefix, since nothing went wrong.
TMailRunResult& Failed(TMailRunResult& result, const TTransferResult& transfer, const std::string& what) {
  result.Status = transfer.Status;
  result.Outcome = transfer.Status == TMailTransferStatus::tsCancelled ? TMailRunOutcome::moCancelled
                                                                     : TMailRunOutcome::moFailed;
  result.Reason = transfer.Status == TMailTransferStatus::tsCancelled ? transfer.Reason : what + transfer.Reason;
  return result;
}

}  // namespace

std::string FileAddress(const std::string& address, const std::string& name) {
  std::string url = address;
  // The host alone ("ftp://host") names the root folder.
  const size_t scheme = url.find("://");
  const size_t pathStart = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
  if (pathStart == std::string::npos) url += '/';
  if (url.back() != '/') url += '/';
  return url + name;
}

std::string ReceivedAddress(const std::string& address, int64_t bytes) {
  return address + (address.find('?') == std::string::npos ? "?" : "&") + "received=" + std::to_string(bytes);
}

// The ID becomes part of file names and URLs, so slashes, dots and blanks are kept out.
bool ValidQwkId(const std::string& qwkId) {
  return !qwkId.empty() && qwkId.size() <= 16 && std::all_of(qwkId.begin(), qwkId.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
}

std::string NoNewMailText(bool online) {
  if (!online) return "No new mail";
  return "The BBS sent no packet. While you are online it packs no mail for you: hang up and try again";
}

TMailRun::TMailRun(TMailTransferSettings settings) : settings_(std::move(settings)) {}

// The flag is set even when no transfer exists yet; Run looks at it when it registers its
// transfer, so an early cancel is not lost.
void TMailRun::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (transfer_) transfer_->Cancel();
}

TMailRunResult TMailRun::Run(const TMailRunJob& job) {
  // The outcome starts as moFailed, so the early returns below only have to fill in Reason.
  TMailRunResult result;
  const TMailRunAccount& account = job.Account;
  if (!MailScheme(account.Address)) {
    result.Reason = "The mail-run address \"" + account.Address +
                    "\" is no ftp://, ftps://, sftp://, http:// or https:// address.";
    return result;
  }
  if (!ValidQwkId(account.QwkId)) {
    result.Reason = "\"" + account.QwkId + "\" is no QWK ID (letters, digits, \"_\" and \"-\", at most 16).";
    return result;
  }
  // Packing and fetching both write to the download folder. Sending a ready reply packet without
  // fetching needs none.
  if (job.DownloadFolder.empty() && (job.Fetch || !job.PacketDir.empty())) {
    result.Reason = "There is no download folder to write to.";
    return result;
  }
  const bool http = IsHttp(account.Address);

  TMailTransfer transfer(settings_, TCredentials{account.User, job.Password});
  TMailRunPhase phase = TMailRunPhase::mpPacking;
  // The phase is captured by reference, so each later assignment to it changes what the following
  // reports say.
  transfer.OnProgress = [&](const TTransferProgress& progress) {
    if (OnProgress) OnProgress(phase, progress);
  };
  {
    std::lock_guard lock(mutex_);
    transfer_ = &transfer;
    if (cancelled_) transfer.Cancel();
  }
  // Clears the pointer on every way out of Run. Being declared after the transfer, it is destroyed
  // first, so Cancel cannot reach a transfer that is already gone.
  struct TForget {
    TMailRun& run;
    ~TForget() {
      std::lock_guard lock(run.mutex_);
      run.transfer_ = nullptr;
    }
  } forget{*this};

  // The replies first, so that the packet fetched afterwards can already answer them.
  std::optional<TPackedReplies> packed;
  const std::string bbsId = job.PacketBbsId.empty() ? account.QwkId : job.PacketBbsId;
  if (!job.PacketDir.empty()) {
    if (OnProgress) OnProgress(phase, {});
    try {
      // An empty result means there is nothing to send, and the run goes on to the download.
      packed = PackReplies(job.PacketDir, bbsId, job.DownloadFolder);
    } catch (const EQwkError& e) {
      result.Reason = std::string("The replies could not be packed: ") + e.what();
      return result;
    }
    if (packed) result.ReplyPacket = packed->Packet;
  } else if (!job.ReplyPacket.empty()) {
    // Used only when PacketDir is empty; with both set, PacketDir wins.
    result.ReplyPacket = job.ReplyPacket;
  }
  if (!result.ReplyPacket.empty()) {
    phase = TMailRunPhase::mpUploading;
    // A web server gets the replies at the address itself, a file server as a file named after the
    // QWK ID.
    const std::string url = http ? account.Address : FileAddress(account.Address, account.QwkId + ".rep");
    const TTransferResult sent = transfer.Upload(url, result.ReplyPacket);
    if (sent.Status != TMailTransferStatus::tsDone)
      return Failed(result, sent, "The replies were not sent (they stay queued): ");
    // Set before the marking below, so a failure there still leaves it on record that the packet
    // went out.
    result.ReplyPacketSent = true;
    if (packed) {
      try {
        // Marking comes only after the upload succeeded; the other way round, a failed upload
        // would leave unsent replies marked as sent.
        const TSentReplies marked = MarkRepliesSent(job.PacketDir, bbsId, result.ReplyPacket, 0);
        if (marked.Outcome == TSentOutcome::soRenamed) {
          result.SentFile = marked.SentFile;
          result.RepliesSent = packed->Replies;
        } else {
          result.Warning = "The reply file changed while it was sent, so its replies stay queued.";
        }
      } catch (const EQwkError& e) {
        result.Warning = std::string("The replies were sent but could not be marked sent: ") + e.what();
      }
    }
  }
  if (!job.Fetch) {
    result.Outcome = TMailRunOutcome::moSent;
    return result;
  }

  phase = TMailRunPhase::mpDownloading;
  const std::string url = http ? account.Address : FileAddress(account.Address, account.QwkId + ".qwk");
  // The name is only a request: the packet may be stored under another free name, so the code
  // below uses fetched.File.
  const TTransferResult fetched = transfer.Download(url, job.DownloadFolder / (Upper(account.QwkId) + ".QWK"));
  if (fetched.Status == TMailTransferStatus::tsNoFile) {
    result.Outcome = TMailRunOutcome::moNoNewMail;
    result.Status = fetched.Status;
    result.Reason = fetched.Reason;
    return result;
  }
  if (fetched.Status != TMailTransferStatus::tsDone) return Failed(result, fetched, "No packet came: ");
  result.Packet = fetched.File;
  // Decided before the confirmation, so a confirmation that fails or is cancelled leaves the run
  // as fetched, with a warning.
  result.Outcome = TMailRunOutcome::moFetched;

  if (http) {
    phase = TMailRunPhase::mpConfirming;
    std::error_code ec;
    const auto size = fs::file_size(result.Packet, ec);
    // Reports the size of the file on disk, or the transfer's own byte count when the size cannot
    // be read.
    const TTransferResult confirmed = transfer.Post(ReceivedAddress(account.Address, ec ? fetched.Bytes : int64_t(size)));
    if (confirmed.Status != TMailTransferStatus::tsDone) {
      // Warning may already hold the text about marking the replies; both are kept, with a space
      // between.
      if (!result.Warning.empty()) result.Warning += " ";
      result.Warning += "The BBS was not told that the packet arrived, so it may send the same messages again: " +
                        confirmed.Reason;
    }
  }
  return result;
}

}  // namespace tovrik
