// The mail run: the queued replies sent and the new packet fetched from a BBS's
// FTP or web server, with no terminal session.
//
// FTP (and FTPS, SFTP): the replies are stored as <QWKID>.rep in the address's
// folder, the packet retrieved as <QWKID>.qwk from it; "550" there means no new
// mail. HTTP(S): the address is the BBS's QWK endpoint; the replies are POSTed to
// it, the packet is a GET (200, or 204 for no new mail), and its arrival is
// confirmed by a POST to the address + "?received=<bytes>", after which the BBS
// moves its pointers.
//
// Nothing is lost on any failure: replies are marked sent only once the server
// has taken them, a packet is written under a free name and only when whole, and
// no earlier packet is touched.
//
// Threads: Run blocks until the run ends (the window runs it on a worker thread);
// OnProgress is called on that thread; Cancel may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mailrun/MailTransfer.h"

namespace tovrik {

// What the mail run needs to know of one BBS (kept in its entry of the dialing
// directory; the password never is).
struct TMailRunAccount {
  std::string Address;  // ftp://bbs.example.org/, https://bbs.example.org/qwk, ...
  std::string QwkId;    // the BBS's QWK ID: the packet's and the reply packet's name
  std::string User;     // empty: no login
};

struct TMailRunJob {
  TMailRunAccount Account;
  std::string Password;
  // The replies to send, one or neither of:
  //  - PacketDir: the open packet's folder; its queued replies (BBSID.MSG) are
  //    packed into BBSID.REP in DownloadFolder, sent, and marked sent (.SENT).
  //    PacketBbsId is the packet's BBS ID (empty: the QWK ID).
  //  - ReplyPacket: a reply packet already built, sent as it is.
  std::filesystem::path PacketDir;
  std::string PacketBbsId;
  std::filesystem::path ReplyPacket;
  // Where the new packet goes (as QWKID.QWK, or the first free QWKID-n.QWK).
  std::filesystem::path DownloadFolder;
  bool Fetch = true;  // false: send the replies only
};

enum class TMailRunOutcome {
  moFetched,    // the replies (if any) went out and a packet came
  moNoNewMail,  // the replies (if any) went out; the BBS had no new mail
  moSent,       // the replies went out; nothing was to be fetched (Fetch false)
  moFailed,     // Reason says what; RepliesSent says whether the replies went out first
  moCancelled,
};

// What the mail run is doing, for the progress shown.
enum class TMailRunPhase { mpPacking, mpUploading, mpDownloading, mpConfirming };

struct TMailRunResult {
  TMailRunOutcome Outcome = TMailRunOutcome::moFailed;
  // moFailed, moCancelled: the text for the user; moNoNewMail: the server's words.
  std::string Reason;
  TMailTransferStatus Status = TMailTransferStatus::tsDone;  // of the transfer that failed
  // The replies the server took (0 when none were queued or they did not go out).
  int RepliesSent = 0;
  bool ReplyPacketSent = false;          // the reply packet (built or given) went out
  std::filesystem::path ReplyPacket;     // the reply packet built or given
  std::filesystem::path SentFile;        // the reply file's name once marked sent
  std::filesystem::path Packet;          // moFetched: the new packet
  // moFetched, when something short of failing went wrong afterwards (the
  // confirmation was not taken, the reply file could not be marked sent).
  std::string Warning;
};

// "ftp://host/dir" + "NAME" -> "ftp://host/dir/NAME" (the address names a folder).
std::string FileAddress(const std::string& address, const std::string& name);
// The HTTP confirmation's address: address + "?received=N" (or "&received=N").
std::string ReceivedAddress(const std::string& address, int64_t bytes);
// True when the QWK ID can name files on the server and here: letters, digits,
// "_" and "-", at most 16 of them.
bool ValidQwkId(const std::string& qwkId);

// The words for moNoNewMail: "No new mail". While the terminal is logged in to
// the same BBS, its packer refuses to run and answers as if there were no new
// mail, so online the words say that instead.
std::string NoNewMailText(bool online);

class TMailRun {
 public:
  explicit TMailRun(TMailTransferSettings settings);

  std::function<void(TMailRunPhase, const TTransferProgress&)> OnProgress;

  // Ends the run at the next opportunity as moCancelled; replies are not marked
  // sent unless the server had taken them already. An object serves one run:
  // once cancelled, it stays so.
  void Cancel();

  TMailRunResult Run(const TMailRunJob& job);

 private:
  TMailTransferSettings settings_;
  std::mutex mutex_;  // guards transfer_ and cancelled_ between Run and Cancel
  TMailTransfer* transfer_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace tovrik
