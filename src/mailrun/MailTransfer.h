// The mail run's file transfers: one file fetched from or sent to a BBS's FTP,
// FTPS, SFTP, HTTP or HTTPS server, over libcurl.
//
// ftp:// is plain FTP; ftps:// is FTP with explicit TLS (AUTH TLS on the usual
// port, required for the login and the data); sftp:// is SSH's file transfer, with
// the server's key checked against ~/.ssh/known_hosts (an unknown or changed key
// is refused). TLS certificates are verified against the system's store and, when
// the settings name one, an extra CA file; a failed verification is an error of
// its own, never a silent fallback. No proxy is used, as for every other
// connection of the program.
//
// Threads: a transfer runs on the calling thread until it ends; OnProgress is
// called on that thread. Cancel may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik {

struct TMailTransferSettings {
  // Certificates trusted besides the system's store (PEM); empty for none.
  std::string CaFile;
  // Reaching the server: the connection and its TLS handshake.
  int ConnectTimeoutMs = 30000;
  // A transfer in which nothing has come from the server nor gone to it for this
  // long has stalled and fails. Checked about ten times a second.
  int StallTimeoutMs = 60000;
};

struct TCredentials {
  std::string User;      // empty: none sent (an anonymous or user-in-the-address login)
  std::string Password;  // never written anywhere by the transfer
};

struct TTransferProgress {
  int64_t Bytes = 0;          // moved so far in the transfer's direction
  int64_t Total = 0;          // the size when known, else 0
  double BytesPerSecond = 0;  // Bytes over the time since the transfer started
};

enum class TMailTransferStatus {
  tsDone,        // the server took or gave the whole file
  tsNoFile,      // FTP 550 / HTTP 204: the server has no such file (for a packet: no new mail)
  tsRefused,     // the login was refused (FTP 530, HTTP 401 or 403, SSH authentication)
  tsUntrusted,   // the server's certificate or host key could not be verified
  tsTimedOut,    // no connection within the connect time-out, or a stall
  tsCancelled,   // Cancel was called
  tsFailed,      // anything else: Reason says what
};

struct TTransferResult {
  TMailTransferStatus Status = TMailTransferStatus::tsFailed;
  // For every status but tsDone, the text for the user (one sentence or more,
  // ending in a full stop); for tsNoFile, the server's own words.
  std::string Reason;
  // The server's last answer code: an FTP reply or an HTTP status (0 for none).
  long ResponseCode = 0;
  int64_t Bytes = 0;             // the bytes moved
  std::filesystem::path File;    // Download, tsDone: where the file now is
};

// The schemes the mail run speaks.
enum class TMailScheme { msFtp, msFtps, msSftp, msHttp, msHttps };
// The scheme of an address (letter case aside); none for any other.
std::optional<TMailScheme> MailScheme(std::string_view url);
// True for the schemes that carry a password unencrypted (ftp://, http://).
bool SendsPasswordInClear(std::string_view url);

class TMailTransfer {
 public:
  explicit TMailTransfer(TMailTransferSettings settings, TCredentials credentials = {});
  ~TMailTransfer();
  TMailTransfer(const TMailTransfer&) = delete;
  TMailTransfer& operator=(const TMailTransfer&) = delete;

  // Called while a transfer runs, at most about ten times a second.
  std::function<void(const TTransferProgress&)> OnProgress;

  // Ends the running transfer, and every later one of this object, as tsCancelled.
  void Cancel();

  // Fetches url into a temporary file in target's folder, which becomes target
  // when the whole file has come (NAME-1.EXT, NAME-2.EXT, ... when that name is
  // taken). On any other outcome the temporary file is removed and nothing else
  // in the folder changes. HTTP: a GET; 200 is the file, 204 tsNoFile.
  TTransferResult Download(const std::string& url, const std::filesystem::path& target);
  // Sends file: FTP and SFTP store it under the address's name, HTTP posts it as
  // the request's body (application/octet-stream). tsDone only once the server
  // has confirmed it (FTP 226, a 2xx HTTP status).
  TTransferResult Upload(const std::string& url, const std::filesystem::path& file);
  // An HTTP POST without a body; tsDone for a 2xx status.
  TTransferResult Post(const std::string& url);

  struct TRun;  // one transfer's state, shared with libcurl's callbacks

 private:
  TTransferResult Perform(TRun& run);

  TMailTransferSettings settings_;
  TCredentials credentials_;
  std::atomic<bool> cancelled_{false};
  void* multi_ = nullptr;  // the CURLM handle; its wake-up serves Cancel
};

}  // namespace tovrik
