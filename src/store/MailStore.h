// The mail store: every message of every packet opened, kept in one SQLite
// database (tovrik.db) with a full-text index, the read marks, and the
// navigation the reader asks for (unread counts, next unread, a conference's
// list, threads) and the search.
//
// Threads: one TMailStore is one database connection and is used by one thread
// at a time (it may be made on one thread and handed to another). To import off
// the user-interface thread, the worker makes its own TMailStore on the same file
// and calls Import there; the interface's own object goes on reading meanwhile
// (the database is in WAL mode: readers never wait for the writer) and sees the
// whole packet at once when the worker's transaction commits. A second program on
// the same file waits for the other's write up to the busy time-out, then gets
// EStoreError(Locked); nothing is ever half-written.
//
// Every failure is an EStoreError with one sentence for the user; the program
// goes on without the store (it adds to reading packets, it is never needed for
// it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/SearchText.h"
#include "store/Sqlite.h"

namespace tovrik {

struct TScannedPacket;

// Where tovrik.db lives: beside the settings when they are kept beside the
// program (settingsFolder is the program's own folder), else $XDG_DATA_HOME/tovrik/
// (an absolute XDG_DATA_HOME only), else ~/.local/share/tovrik/.
std::filesystem::path StorePath(const std::string& settingsFolder, const std::filesystem::path& programFolder,
                                const char* xdgDataHome, const char* home);
// The same for the running program and its environment.
std::filesystem::path DefaultStorePath();

inline constexpr const char* kStoreFileName = "tovrik.db";
inline constexpr int kStoreSchemaVersion = 1;

// A stored message as navigation returns it.
struct TStoredRef {
  int64_t Id = 0;
  std::string BbsId;
  int32_t Conference = 0;
  int32_t Number = 0;
};

// One line of a conference's list.
struct TListEntry {
  int64_t Id = 0;
  int32_t Number = 0;
  bool Read = false;
  std::string From, Subject, Written;  // Written: "YYYY-MM-DD hh:mm:ss" or ""
};

// A whole stored message (to show it when its packet's folder is gone).
struct TStoredMessage {
  int64_t Id = 0;
  std::string BbsId;
  int32_t Conference = 0;
  std::string ConferenceName;
  int32_t Number = 0;
  uint8_t Status = ' ';
  std::string From, To, Subject, Written;
  std::optional<int> OffsetMinutes;
  std::optional<std::string> MessageId, InReplyTo;
  std::string Body;  // the text bytes as the packet stored them
  std::size_t TextStart = 0;
  bool Utf8 = false;
  bool Read = false;
  std::string Text() const { return DecodeMessageText(Body, TextStart, Utf8); }
};

struct TConferenceCount {
  std::string BbsId;
  int32_t Conference = 0;
  std::string Name;
  int64_t Unread = 0;
  int64_t Total = 0;
};

struct TImportResult {
  int64_t PacketId = 0;
  std::string BbsId;
  int64_t Messages = 0;  // in the packet
  int64_t Added = 0;     // new to the store
  bool Cancelled = false;  // the progress callback stopped it; nothing was kept
  std::vector<std::string> Problems;  // what of the packet was skipped
};

struct TImportOptions {
  // Called after every message with (done, total); returning false stops the
  // import and leaves the store as it was (EStoreError is not thrown; Added = 0).
  std::function<bool(int64_t done, int64_t total)> Progress;
  std::string PacketPath;  // remembered to open the packet again
};

enum class TSearchScope { Everything, Bbs, Packet, Conference };

struct TSearchRequest {
  std::string Query;
  TSearchScope Scope = TSearchScope::Everything;
  std::string BbsId;       // Bbs and Conference
  int32_t Conference = 0;  // Conference
  int64_t PacketId = 0;    // Packet
  int Limit = 100;
  bool WithSpans = true;   // where the words stand (decodes each hit's text)
};

struct TSearchHit {
  int64_t Id = 0;
  std::string BbsId;
  int32_t Conference = 0;
  std::string ConferenceName;
  int32_t Number = 0;
  std::string From, Subject, Written;
  std::vector<TTextSpan> SubjectSpans;  // in Subject
  std::vector<TTextSpan> TextSpans;     // in the message's Text()
};

class TMailStore {
 public:
  // Opens the database, creating it and its folder when missing, and brings
  // its schema up to date. Throws EStoreError.
  explicit TMailStore(const std::filesystem::path& file, int busyTimeoutMs = 5000);
  ~TMailStore();
  TMailStore(const TMailStore&) = delete;
  TMailStore& operator=(const TMailStore&) = delete;

  const std::filesystem::path& File() const { return file_; }

  // ---- Import ----
  // Imports an unpacked packet directory in one transaction. The same packet
  // again, or a later one repeating messages, adds nothing twice: a message is
  // the same when its BBS, conference and number are, or its BBS, conference
  // and Message-ID are (a message posted to two conferences is two messages).
  // Throws EQwkError for a packet that cannot be read, EStoreError for the store.
  TImportResult Import(const std::filesystem::path& packetDir, const TImportOptions& options = {});
  TImportResult Import(const TScannedPacket& packet, const TImportOptions& options = {});

  // ---- Finding a message ----
  std::optional<int64_t> FindMessage(const std::string& bbsId, int32_t conference, int32_t number);
  // The message at that header block of an imported packet.
  std::optional<int64_t> MessageAt(int64_t packetId, int64_t headerBlock);
  std::optional<TStoredMessage> Message(int64_t id);
  // Where the message stood in a packet still remembered: the packet's path
  // and the header block (the most recent packet that had it).
  struct TPacketPlace {
    int64_t PacketId = 0;
    std::string PacketPath;
    int64_t HeaderBlock = 0;
  };
  std::optional<TPacketPlace> PlaceOf(int64_t id);

  // ---- Read marks ----
  void SetRead(int64_t id, bool read);
  bool IsRead(int64_t id);
  bool ToggleRead(int64_t id);  // the new mark

  // ---- Navigation (over the messages the reader lists) ----
  // Over every stored message of the BBS, or with a packet id over those of
  // that packet only.
  std::vector<TConferenceCount> UnreadCounts(const std::string& bbsId = {}, int64_t packetId = 0);  // all BBSes when empty
  std::optional<TStoredRef> FirstUnread(const std::string& bbsId, int32_t conference, int64_t packetId = 0);
  // The next unread after this message: later in its conference, then the
  // following conferences (the control file's order) from their first, then
  // round to the conferences before it and its own earlier messages.
  std::optional<TStoredRef> NextUnread(const std::string& bbsId, int32_t conference, int32_t afterNumber,
                                       int64_t packetId = 0);
  // In number order; a page of it: the `limit` messages numbered above
  // afterNumber (-1: all of them).
  std::vector<TListEntry> ConferenceList(const std::string& bbsId, int32_t conference, int64_t packetId = 0,
                                         int64_t afterNumber = INT64_MIN, int64_t limit = -1);
  // The header block of a stored message in that packet's message file.
  std::optional<int64_t> HeaderBlockIn(int64_t packetId, int64_t id);

  // ---- Threads ----
  // The message this one answers: its In-Reply-To's message, or (without
  // reply links) the last earlier message of the conference with its subject
  // less "Re:" prefixes.
  std::optional<TStoredRef> Answered(int64_t id);
  // The next message of its thread by date: the messages of its conference
  // linked to it by Message-ID / In-Reply-To, or (without them) those with the
  // same subject less "Re:" prefixes.
  std::optional<TStoredRef> NextInThread(int64_t id);

  // ---- Search ----
  // Newest first (in import order). A query with nothing to search for gives no
  // hits.
  std::vector<TSearchHit> Search(const TSearchRequest& request);

  int64_t MessageCount();

 private:
  TSqliteDb& Db() { return *db_; }
  void Migrate();
  TStoredRef Ref(int64_t id);
  // The first unread message of the conference numbered above afterNumber.
  std::optional<TStoredRef> UnreadAfter(const std::string& bbsId, int32_t conference, int64_t afterNumber,
                                        int64_t packetId);
  std::vector<int64_t> ThreadOf(int64_t id);

  std::filesystem::path file_;
  std::unique_ptr<TSqliteDb> db_;
};

}  // namespace tovrik
