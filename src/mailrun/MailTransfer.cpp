/*
 * Moves a file, or sends an empty HTTP request, over libcurl and turns the outcome into a status
 * and a sentence for the user. Download, Upload and Post fill a TRun and hand it to Perform, which
 * sets up a fresh easy handle, drives it on the object's multi handle and sorts the result.
 * Meanwhile libcurl calls the body and header functions on the same thread, and they leave errno
 * values, answer lines and signs of life in the TRun for Perform to read. Download opens its
 * temporary file before Perform, then syncs, closes and renames it, so the final name is given
 * last.
 */
#include "mailrun/MailTransfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "config/DownloadFolder.h"

namespace tovrik {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Trailing blanks and line ends go first, so "550 No such file\r\n" becomes "550 No such file."; a
// text that already ends in a full stop gets no second one, and an empty text stays empty.
std::string WithFullStop(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// Dividing by 1000.0 keeps fractions: 30000 gives "30 s" and 1500 gives "1.5 s".
std::string Seconds(int ms) {
  std::ostringstream out;
  out << ms / 1000.0 << " s";
  return out.str();
}

// Appends to into rather than replacing it, and leaves it untouched when the file cannot be
// opened. An empty file counts as read.
bool ReadWholeFile(const std::string& path, std::string& into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  into += text.str();
  return !in.bad();
}

// A temporary file beside target, made with the rights a new file gets (the
// process's umask applies), never one that was there.
int MakeTemporaryFile(const fs::path& target, fs::path& made) {
  // Shared by all calls in the process and atomic, so two threads making files at once get
  // different numbers.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int tries = 0; tries < 100; ++tries) {
    // Appended piece by piece: GCC 12 misreads a literal + string chain here (-Wrestrict).
    std::string name(".");
    // For MAIL.QWK in process 4211 the name could be ".MAIL.QWK.4211-0-53817.part". Staying in the
    // target's folder keeps the later rename within one file system.
    name.append(target.filename().string()).append(".").append(std::to_string(getpid()));
    name.append("-").append(std::to_string(counter++)).append("-").append(std::to_string(random() % 100000));
    name.append(".part");
    made = target.parent_path() / name;
    const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another try. Any other error, such as a missing folder, would
    // come again, so -1 goes back at once with errno intact for the caller's message.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::optional<TMailScheme> MailScheme(std::string_view url) {
  const std::string lower = Lower(url.substr(0, std::min<size_t>(url.size(), 8)));
  if (lower.starts_with("ftp://")) return TMailScheme::msFtp;
  if (lower.starts_with("ftps://")) return TMailScheme::msFtps;
  if (lower.starts_with("sftp://")) return TMailScheme::msSftp;
  if (lower.starts_with("http://")) return TMailScheme::msHttp;
  if (lower.starts_with("https://")) return TMailScheme::msHttps;
  return std::nullopt;
}

bool SendsPasswordInClear(std::string_view url) {
  const auto scheme = MailScheme(url);
  return scheme == TMailScheme::msFtp || scheme == TMailScheme::msHttp;
}

// One transfer's state, shared with libcurl's callbacks.
struct TMailTransfer::TRun {
  enum TKind { Download, Upload, Post } Kind = Download;
  std::string Url;
  TMailScheme Scheme = TMailScheme::msFtp;
  int Fd = -1;             // the file written or read
  int64_t Size = 0;        // Upload: the file's size
  // libcurl itself reports just a write error; the errno kept here lets Perform name the cause,
  // such as a full disk.
  int WriteErrno = 0;      // a failed write of the downloaded file
  int64_t Written = 0;     // bytes written to Fd
  int64_t Flushed = 0;     // of which the disk's writing has been started
  int ReadErrno = 0;
  fs::path FileName;       // for messages
  std::string LastLine;    // the server's last answer line (FTP) or status line (HTTP)
  Clock::time_point Started = Clock::now();
  // Renewed by the callbacks and by Perform's loop; the stall time-out is measured from here.
  Clock::time_point LastSign = Started;  // the last time anything moved
  // The byte count at the loop's last turn. A different count on the next turn is a sign of life.
  int64_t Moved = 0;
  bool Stalled = false;
  TMailTransfer* Owner = nullptr;
};

namespace {

// libcurl takes a count short of total as a write error and ends the transfer, so a partial write
// is continued from done and EINTR is retried. Any other failure is noted in WriteErrno before 0
// is returned.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto& run = *static_cast<TMailTransfer::TRun*>(user);
  const size_t total = size * count;
  run.LastSign = Clock::now();
  size_t done = 0;
  while (done < total) {
    const ssize_t n = write(run.Fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      run.WriteErrno = errno;
      return 0;
    }
    done += size_t(n);
  }
  run.Written += int64_t(total);
  // The file is made durable before it is renamed into place (and the BBS told
  // it arrived): starting the disk's writing as it comes leaves the final sync
  // little to wait for.
  constexpr int64_t kFlushStep = int64_t{4} << 20;
  // With chunks of 256 KiB the sixteenth brings Written to 4 MiB: the range from 0 to 4 MiB is
  // queued and the next one begins there. The call's result is ignored because fdatasync in
  // Download still decides whether the data arrived.
  if (run.Written - run.Flushed >= kFlushStep) {
    sync_file_range(run.Fd, run.Flushed, run.Written - run.Flushed, SYNC_FILE_RANGE_WRITE);
    run.Flushed = run.Written;
  }
  return total;
}

// What a server answers to an upload besides its status: for no one.
size_t DiscardBody(char*, size_t size, size_t count, void* user) {
  static_cast<TMailTransfer::TRun*>(user)->LastSign = Clock::now();
  // The full count says that everything was taken; a smaller one would fail the transfer with a
  // write error.
  return size * count;
}

// A short read is fine, as libcurl asks again, and 0 means the end of the file. An error must
// therefore not come back as 0: it aborts the transfer, and Perform builds its message from
// ReadErrno.
size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto& run = *static_cast<TMailTransfer::TRun*>(user);
  run.LastSign = Clock::now();
  for (;;) {
    const ssize_t n = read(run.Fd, buffer, size * count);
    if (n >= 0) return size_t(n);
    if (errno == EINTR) continue;
    run.ReadErrno = errno;
    return CURL_READFUNC_ABORT;
  }
}

// FTP answers and HTTP header lines: the last answer line is kept for messages
// (an HTTP status line only, not the headers after it).
size_t HeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& run = *static_cast<TMailTransfer::TRun*>(user);
  const size_t total = size * count;
  run.LastSign = Clock::now();
  // libcurl does not end data with a null character, so the length has to be given.
  std::string line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const bool http = run.Scheme == TMailScheme::msHttp || run.Scheme == TMailScheme::msHttps;
  if (http) {
    // "HTTP/1.1 401 Unauthorized": the code and its words.
    if (!line.starts_with("HTTP/") || line.find(' ') == std::string::npos) return total;
    line.erase(0, line.find(' ') + 1);
  }
  // An empty line keeps the answer before it. When several answers come, the last one wins.
  if (!line.empty()) run.LastLine = line;
  return total;
}

}  // namespace

TMailTransfer::TMailTransfer(TMailTransferSettings settings, TCredentials credentials)
    : settings_(std::move(settings)), credentials_(std::move(credentials)) {
  // libcurl counts these calls, so several objects can live side by side as long as each
  // destructor makes its matching cleanup call.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // One multi handle serves all transfers of the object. Its connection cache lets a later
  // transfer reuse an open connection, and Cancel has a lasting handle to wake while the easy
  // handles come and go.
  multi_ = curl_multi_init();
}

TMailTransfer::~TMailTransfer() {
  // Must come before curl_global_cleanup, which ends the library this handle belongs to.
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  // The password is not left in freed memory.
  std::fill(credentials_.Password.begin(), credentials_.Password.end(), '\0');
  curl_global_cleanup();
}

void TMailTransfer::Cancel() {
  // The flag is set before the wake-up; the other way round, the loop could wake, see nothing and
  // sleep again. It is never reset, which is why later transfers end at once too.
  cancelled_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

TTransferResult TMailTransfer::Download(const std::string& url, const fs::path& target) {
  TTransferResult result;
  TRun run;
  run.Kind = TRun::Download;
  run.Url = url;
  run.FileName = target.filename();
  fs::path temporary;
  // Opened before the server is contacted, so a folder that cannot be written to is reported
  // without asking a BBS for a packet.
  run.Fd = MakeTemporaryFile(target, temporary);
  if (run.Fd < 0) {
    result.Reason = "Cannot write into " + target.parent_path().string() + ": " + std::strerror(errno) + ".";
    return result;
  }
  result = Perform(run);
  // The sync comes before the rename, so that the final name is not given to data the disk failed
  // to take.
  if (result.Status == TMailTransferStatus::tsDone && fdatasync(run.Fd) != 0) {
    result.Status = TMailTransferStatus::tsFailed;
    result.Reason = "Cannot write " + target.string() + ": " + std::strerror(errno) + ".";
  }
  // close stands first in the condition, so the descriptor is released whatever the outcome. Its
  // error counts only after a success, which keeps an earlier reason from being overwritten.
  if (close(run.Fd) != 0 && result.Status == TMailTransferStatus::tsDone) {
    result.Status = TMailTransferStatus::tsFailed;
    result.Reason = "Cannot write " + target.string() + ": " + std::strerror(errno) + ".";
  }
  if (result.Status == TMailTransferStatus::tsDone) {
    // Never over a file that is there, even one that came meanwhile.
    for (;;) {
      // The name can be taken between this proposal and the rename. The kernel then refuses with
      // EEXIST because of RENAME_NOREPLACE, and the loop asks for another name.
      const std::string name = FreeDownloadName(target.string());
      if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
        result.File = name;
        return result;
      }
      if (errno == EEXIST) continue;
      result.Status = TMailTransferStatus::tsFailed;
      result.Reason = "Cannot rename the download to " + name + ": " + std::strerror(errno) + ".";
      break;
    }
  }
  // Success has returned above. What gets here is a transfer that did not end in tsDone, or a
  // failed sync, close or rename, with the data still under the temporary name.
  unlink(temporary.c_str());
  return result;
}

TTransferResult TMailTransfer::Upload(const std::string& url, const fs::path& file) {
  TTransferResult result;
  TRun run;
  run.Kind = TRun::Upload;
  run.Url = url;
  run.FileName = file;
  run.Fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat sb {};
  // A folder can be opened for reading as well, so S_ISREG is needed to refuse it. Checking the
  // open descriptor rather than the path looks at the very file that will be sent.
  if (run.Fd < 0 || fstat(run.Fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    result.Reason = "Cannot read " + file.string() + ": " + (run.Fd < 0 ? std::strerror(errno) : "not a file") + ".";
    if (run.Fd >= 0) close(run.Fd);
    return result;
  }
  // The size is announced to the server and serves as the progress total.
  run.Size = sb.st_size;
  result = Perform(run);
  close(run.Fd);
  return result;
}

// Fd stays -1 as no file takes part: the request body is empty and the answer's body goes to
// DiscardBody.
TTransferResult TMailTransfer::Post(const std::string& url) {
  TRun run;
  run.Kind = TRun::Post;
  run.Url = url;
  return Perform(run);
}

// The result starts as tsFailed, so a branch that sets just a Reason reports a failure. The caller
// opens and closes run.Fd; the easy handle and the header list are made and freed here.
TTransferResult TMailTransfer::Perform(TRun& run) {
  TTransferResult result;
  const auto scheme = MailScheme(run.Url);
  if (!scheme) {
    result.Reason = "\"" + run.Url + "\" is no ftp://, ftps://, sftp://, http:// or https:// address.";
    return result;
  }
  run.Scheme = *scheme;
  run.Owner = this;
  const bool http = *scheme == TMailScheme::msHttp || *scheme == TMailScheme::msHttps;
  if (run.Kind == TRun::Post && !http) {
    result.Reason = "Only an HTTP server takes a confirmation.";
    return result;
  }
  if (cancelled_) {
    result.Status = TMailTransferStatus::tsCancelled;
    result.Reason = "Cancelled.";
    return result;
  }

  CURL* easy = curl_easy_init();
  if (!easy) {
    result.Reason = "The transfer could not be set up (out of memory).";
    return result;
  }
  // libcurl writes here during the transfer, so the buffer has to outlive the easy handle. Still
  // empty afterwards, it means there is no detail and curl_easy_strerror is used instead.
  char errorText[CURL_ERROR_SIZE] = {};
  std::string url = run.Url;
  // ftps:// is explicit TLS here: a plain FTP connection that must turn to TLS
  // before the login (libcurl's own ftps:// is the implicit kind on port 990).
  if (*scheme == TMailScheme::msFtps) url = "ftp" + url.substr(4);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp,sftp,http,https");
  // The asterisk matches every host, so proxy variables in the environment have no effect.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(settings_.ConnectTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &run);
  // With CURLUSESSL_ALL a server that refuses TLS ends the transfer with CURLE_USE_SSL_FAILED,
  // explained further down, instead of the login going on in clear.
  if (*scheme == TMailScheme::msFtps) curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!credentials_.User.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, credentials_.User.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, credentials_.Password.c_str());
  }
  // With Basic as the single method, libcurl sends the login with the first request and does not
  // wait for a 401.
  if (http) curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));

  // The system's store and the extra file together. Where libcurl has the
  // store's hashed folder, the extra file is the bundle and the folder serves the
  // rest (looked up by issuer, never loaded whole); otherwise the store's bundle
  // and the extra file go in as one.
  std::string bundle;
  if (!settings_.CaFile.empty()) {
    std::string extra;
    if (!ReadWholeFile(settings_.CaFile, extra)) {
      result.Reason = "Cannot read the CA file " + settings_.CaFile + ": " + std::strerror(errno) + ".";
      curl_easy_cleanup(easy);
      return result;
    }
    const char* systemFolder = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAPATH, &systemFolder);
    if (systemFolder) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.CaFile.c_str());
    } else {
      const char* systemBundle = nullptr;
      curl_easy_getinfo(easy, CURLINFO_CAINFO, &systemBundle);
      if (systemBundle) ReadWholeFile(systemBundle, bundle);
      // The line break keeps the bundle's last line and the extra file's first line apart when the
      // bundle does not end in one.
      bundle.append("\n").append(extra);
      // NOCOPY means libcurl reads from bundle itself, which is why that string is declared
      // outside this block and must not change until the handle is cleaned up.
      curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
  }
  std::string knownHosts;
  if (*scheme == TMailScheme::msSftp) {
    if (const char* home = std::getenv("HOME")) knownHosts = std::string(home) + "/.ssh/known_hosts";
    curl_easy_setopt(easy, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
  }

  curl_slist* headers = nullptr;
  if (run.Kind != TRun::Download) {
    // Without a write function libcurl would print the server's answer on standard output.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
  }
  switch (run.Kind) {
    case TRun::Download:
      // A BBS's server builds the packet when it is retrieved: asking its size
      // first could only be refused. The size comes with the transfer's start.
      if (!http && *scheme != TMailScheme::msSftp) curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
      // Larger reads than libcurl's own 16 KiB: fewer calls and writes for a packet
      // of many megabytes.
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
      break;
    case TRun::Upload:
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadBody);
      curl_easy_setopt(easy, CURLOPT_READDATA, &run);
      if (http) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(run.Size));
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
        // An empty Expect header stops libcurl from asking for "100 Continue" and waiting for it
        // before it sends the body.
        headers = curl_slist_append(headers, "Expect:");
      } else {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(run.Size));
      }
      break;
    case TRun::Post:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // The empty field string with size 0 gives a POST without a body; without it libcurl would
      // ask the read callback for one.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
      break;
  }
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // What is received of a refusal or an error page is no file.
  if (http && run.Kind == TRun::Download) curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);

  auto* multi = static_cast<CURLM*>(multi_);
  curl_multi_add_handle(multi, easy);
  CURLcode code = CURLE_OK;
  bool cancelled = false;
  Clock::time_point lastReport{};
  // Each turn moves data, reports, then tests for the end, for Cancel and for a stall, in that
  // order. A transfer that finishes in the same turn as a Cancel therefore counts as finished.
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    const auto now = Clock::now();
    curl_off_t down = 0, up = 0, downTotal = 0, upTotal = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &downTotal);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &upTotal);
    const int64_t moved = run.Kind == TRun::Upload ? up : down;
    if (moved != run.Moved) {
      run.Moved = moved;
      run.LastSign = now;
    }
    // Besides the 100 ms rhythm, the turn in which the transfer ends reports too, so the last
    // figure is the final one. OnProgress runs inside the loop: a slow one holds up the transfer.
    if (OnProgress && (now - lastReport >= std::chrono::milliseconds(100) || !running)) {
      lastReport = now;
      TTransferProgress progress;
      progress.Bytes = moved;
      // libcurl gives -1 for an unknown download size; max turns it into the 0 that
      // TTransferProgress promises.
      progress.Total = run.Kind == TRun::Upload ? run.Size : std::max<int64_t>(downTotal, 0);
      const double seconds = std::chrono::duration<double>(now - run.Started).count();
      progress.BytesPerSecond = seconds > 0 ? double(moved) / seconds : 0;
      OnProgress(progress);
    }
    if (!running) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        // The multi interface hands over a transfer's result only through this queue. It is copied
        // because the message is no longer valid once the handle is removed.
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
      }
      break;
    }
    if (cancelled_) {
      cancelled = true;
      break;
    }
    // LastSign begins as the start time, so this also covers connecting: a stall time-out of 10000
    // ends a silent connection attempt after 10 s even if ConnectTimeoutMs is 30000.
    if (now - run.LastSign > std::chrono::milliseconds(settings_.StallTimeoutMs)) {
      run.Stalled = true;
      break;
    }
    // Sleeps for 100 ms at most, and less when a socket has something to do or Cancel wakes it.
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* redirect = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
  // The string belongs to the easy handle, so it is copied before the cleanup below.
  const std::string redirectTo = redirect ? redirect : "";
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);

  result.ResponseCode = status;
  result.Bytes = run.Moved;
  const std::string serverSaid = run.LastLine.empty() ? "" : " (" + run.LastLine + ")";
  // A cancelled or stalled loop ends without a result message and leaves code at CURLE_OK, so both
  // cases must return before the switch, which would take them for success.
  if (cancelled) {
    result.Status = TMailTransferStatus::tsCancelled;
    result.Reason = "Cancelled.";
    return result;
  }
  if (run.Stalled) {
    result.Status = TMailTransferStatus::tsTimedOut;
    result.Reason = "The transfer stalled: nothing came from the server for " + Seconds(settings_.StallTimeoutMs) + ".";
    return result;
  }
  const std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_OK: break;
    case CURLE_REMOTE_FILE_NOT_FOUND:
      result.Status = TMailTransferStatus::tsNoFile;
      result.Reason = WithFullStop(run.LastLine.empty() ? "The server has no such file" : run.LastLine);
      return result;
    case CURLE_LOGIN_DENIED:
      result.Status = TMailTransferStatus::tsRefused;
      result.Reason = WithFullStop("The server refused the login" + serverSaid);
      return result;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      result.Status = TMailTransferStatus::tsUntrusted;
      result.Reason = *scheme == TMailScheme::msSftp
                          ? WithFullStop("The server's host key could not be verified against " + knownHosts + ": " + detail)
                          : WithFullStop("The server's certificate could not be verified: " + detail);
      return result;
    case CURLE_OPERATION_TIMEDOUT:
      result.Status = TMailTransferStatus::tsTimedOut;
      result.Reason = "No connection to the server within " + Seconds(settings_.ConnectTimeoutMs) + ".";
      return result;
    case CURLE_WRITE_ERROR:
      // WriteBody's own errno gives the clearest reason; without one the error is described like
      // any other below.
      if (run.WriteErrno) {
        result.Reason = "Cannot write " + run.FileName.string() + ": " + std::strerror(run.WriteErrno) + ".";
        return result;
      }
      [[fallthrough]];
    default:
      if (run.ReadErrno) {
        result.Reason = "Cannot read " + run.FileName.string() + ": " + std::strerror(run.ReadErrno) + ".";
      } else if (code == CURLE_USE_SSL_FAILED) {
        result.Reason = "The server does not offer TLS (AUTH TLS): " + WithFullStop(detail);
      } else if (code == CURLE_UPLOAD_FAILED && !run.LastLine.empty()) {
        result.Reason = WithFullStop("The server did not take the file" + serverSaid);
      } else {
        result.Reason = WithFullStop(detail + serverSaid);
      }
      if (*scheme == TMailScheme::msSftp && code == CURLE_AUTH_ERROR) result.Status = TMailTransferStatus::tsRefused;
      return result;
  }
  // An error page such as a 404 also arrives as CURLE_OK, so for HTTP the status decides. Download
  // then deletes the page it had stored.
  if (http) {
    if (status == 401 || status == 403) {
      result.Status = TMailTransferStatus::tsRefused;
      result.Reason = WithFullStop("The server refused the user name or password" + serverSaid);
    } else if (status == 204 && run.Kind == TRun::Download) {
      result.Status = TMailTransferStatus::tsNoFile;
      result.Reason = "The server has nothing to send (204 No Content).";
    } else if (status >= 300 && status < 400) {
      result.Reason = WithFullStop("The server sends elsewhere" + serverSaid +
                                   (redirectTo.empty() ? "" : ": " + redirectTo));
    } else if (status < 200 || status >= 300) {
      result.Reason = WithFullStop("The server answered" + serverSaid);
      if (serverSaid.empty()) result.Reason = "The server answered " + std::to_string(status) + ".";
    } else {
      result.Status = TMailTransferStatus::tsDone;
    }
    return result;
  }
  // For FTP and SFTP, CURLE_OK is itself the success; there is no further status to weigh.
  result.Status = TMailTransferStatus::tsDone;
  return result;
}

}  // namespace tovrik
