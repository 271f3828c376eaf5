/*
 * Keeps imported messages in an SQLite database and answers the reader's questions from it. Import
 * writes a scanned packet inside one transaction: BBS, conferences and packet first, because each
 * message row needs their ids, then for each new message a row, its raw text bytes and a full-text
 * entry under the same id. The packet_message table ties messages to the packets they came in, and
 * the packet filter used by navigation and search rests on it. Navigation works only on messages
 * marked listed, and threads follow reply links or, without them, the stored thread subject. The
 * methods share one connection, so a read is reset before the commit that follows it.
 */
#include "store/MailStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "config/uConfiguration.h"
#include "qwk/QWKControl.h"
#include "store/PacketScan.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

// An empty folder stays empty, because adding a slash would turn a relative location into the root
// folder.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Each entry brings the schema from its index to the next version; a new
// version appends one and never changes those before it.
const char* const kMigrations[] = {
    // 1: the first schema.
    R"sql(
CREATE TABLE bbs(
  id INTEGER PRIMARY KEY,
  bbs_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '');
CREATE TABLE conference(
  id INTEGER PRIMARY KEY,
  bbs INTEGER NOT NULL REFERENCES bbs(id),
  number INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL,
  UNIQUE(bbs, number));
CREATE TABLE packet(
  id INTEGER PRIMARY KEY,
  bbs INTEGER NOT NULL REFERENCES bbs(id),
  name TEXT NOT NULL,
  packet_date TEXT NOT NULL,
  size INTEGER NOT NULL,
  path TEXT NOT NULL DEFAULT '',
  imported TEXT NOT NULL,
  UNIQUE(bbs, name, packet_date, size));
CREATE TABLE message(
  id INTEGER PRIMARY KEY,
  bbs INTEGER NOT NULL REFERENCES bbs(id),
  conference INTEGER NOT NULL REFERENCES conference(id),
  number INTEGER NOT NULL,
  status INTEGER NOT NULL,
  from_name TEXT NOT NULL,
  to_name TEXT NOT NULL,
  subject TEXT NOT NULL,
  written TEXT NOT NULL,
  utc_offset INTEGER,
  message_id TEXT,
  in_reply_to TEXT,
  thread_subject TEXT NOT NULL,
  text_start INTEGER NOT NULL,
  utf8 INTEGER NOT NULL,
  listed INTEGER NOT NULL,
  read INTEGER NOT NULL DEFAULT 0);
CREATE INDEX message_by_number ON message(conference, number);
CREATE INDEX message_by_id ON message(bbs, message_id) WHERE message_id IS NOT NULL;
CREATE INDEX message_by_reply ON message(bbs, in_reply_to) WHERE in_reply_to IS NOT NULL;
CREATE INDEX message_by_thread ON message(conference, thread_subject);
-- Counts, first unread and lists of a conference from the index alone.
CREATE INDEX message_by_state ON message(conference, listed, read, number);
-- The text bytes apart, so that lists and counts read short rows.
CREATE TABLE message_body(
  message INTEGER PRIMARY KEY REFERENCES message(id),
  bytes BLOB NOT NULL);
-- Key columns first: this SQLite's integrity check misreads a table without
-- row IDs whose key columns are not its first ones.
CREATE TABLE packet_message(
  packet INTEGER NOT NULL REFERENCES packet(id),
  header_block INTEGER NOT NULL,
  message INTEGER NOT NULL REFERENCES message(id),
  PRIMARY KEY(packet, header_block)) WITHOUT ROWID;
CREATE INDEX packet_message_by_message ON packet_message(message, packet);
CREATE VIRTUAL TABLE message_text USING fts5(
  from_name, to_name, subject, body,
  content='', columnsize=0, tokenize='unicode61 remove_diacritics 2');
)sql",
};
// Migrate indexes kMigrations by schema version, so raising the version without appending its
// script, or the reverse, must stop the build.
static_assert(std::size(kMigrations) == kStoreSchemaVersion);

// Reads the first column of the first row, or 0 when the query gives no row. The SQL takes no
// parameters.
int64_t ScalarInt(TSqliteDb& db, const char* sql) {
  TStatement s(db, sql);
  return s.Step() ? s.Int(0) : 0;
}

}  // namespace

// Tries the places in order and returns the first that applies; it touches no disk, so the folder
// may not exist yet. With no usable environment it falls back to the settings folder, and if that
// is empty too, to a bare file name relative to the current folder.
fs::path StorePath(const std::string& settingsFolder, const fs::path& programFolder, const char* xdgDataHome,
                   const char* home) {
  // Both sides get a closing slash before they are compared, so "/opt/reader" and "/opt/reader/"
  // count as the same folder. The comparison is by text only: a symbolic link to the folder does
  // not match.
  if (!settingsFolder.empty() && WithSlash(settingsFolder) == WithSlash(programFolder.string()))
    return fs::path(WithSlash(settingsFolder)) / kStoreFileName;
  // A relative XDG_DATA_HOME is passed over, since the store would otherwise move with the current
  // folder.
  if (xdgDataHome && xdgDataHome[0] == '/') return fs::path(xdgDataHome) / "tovrik" / kStoreFileName;
  if (home && home[0] != '\0') return fs::path(home) / ".local/share/tovrik" / kStoreFileName;
  return fs::path(WithSlash(settingsFolder)) / kStoreFileName;
}

fs::path DefaultStorePath() {
  std::error_code ec;
  // On Linux this link leads to the running executable. If it cannot be read, the current folder
  // stands in for the program's folder in the comparison StorePath makes.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path folder = ec ? fs::current_path(ec) : exe.parent_path();
  return StorePath(ProgramFolder(), folder, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

TMailStore::TMailStore(const fs::path& file, int busyTimeoutMs) : file_(file) {
  std::error_code ec;
  // A bare file name has no parent path and needs no folder made. If a plain file stands where the
  // folder should be, create_directories reports it through ec.
  if (file.has_parent_path() && !fs::is_directory(file.parent_path(), ec)) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw EStoreError(TStoreFault::CannotOpen, FaultMessage(TStoreFault::CannotOpen, file.string(), ec.message()));
  }
  // Tested here so that the user reads the real reason instead of SQLite's general message about a
  // file it cannot open.
  if (fs::is_directory(file, ec))
    throw EStoreError(TStoreFault::CannotOpen, FaultMessage(TStoreFault::CannotOpen, file.string(), "it is a folder"));
  db_ = std::make_unique<TSqliteDb>(file.string(), true, busyTimeoutMs);
  // WAL: readers go on while one writer writes, and a killed writer leaves the
  // last commit intact. NORMAL sync is safe with WAL (a power cut may lose the
  // last import, never damage the file).
  Db().Exec("PRAGMA foreign_keys = ON");
  {
    TStatement mode(Db(), "PRAGMA journal_mode = WAL");
    mode.Step();
  }
  Db().Exec("PRAGMA synchronous = NORMAL");
  Migrate();
}

TMailStore::~TMailStore() = default;

// Brings the schema from the version in the file to kStoreSchemaVersion, one script at a time.
// SQLite gives a new file user_version 0, so it starts at kMigrations[0] and ends at 1.
void TMailStore::Migrate() {
  const int64_t version = ScalarInt(Db(), "PRAGMA user_version");
  // A file written by a newer program is refused before anything is changed, as this code cannot
  // know what its tables mean.
  if (version > kStoreSchemaVersion)
    throw EStoreError(TStoreFault::TooNew, FaultMessage(TStoreFault::TooNew, file_.string(),
                                                        "schema " + std::to_string(version)));
  // The usual case ends here without a transaction, so opening a current store does not have to
  // wait for another program's import.
  if (version == kStoreSchemaVersion) return;
  // The scripts and the new version number are committed together. A failure between them leaves
  // the old schema with its old number, and the next start begins again from there.
  TTransaction transaction(Db());
  // Another program may have brought it up to date while this one waited.
  for (int64_t v = ScalarInt(Db(), "PRAGMA user_version"); v < kStoreSchemaVersion; ++v) Db().Exec(kMigrations[v]);
  Db().Exec("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion));
  transaction.Commit();
}

// ---- Import -------------------------------------------------------------------------

TImportResult TMailStore::Import(const fs::path& packetDir, const TImportOptions& options) {
  // The packet is scanned before the other overload opens its transaction, so reading files does
  // not hold up other writers, and a packet that cannot be read leaves the store untouched.
  const TScannedPacket packet = ScanPacket(packetDir);
  TImportOptions withPath = options;
  // Made absolute because the path is stored and used later, perhaps by a program started in
  // another folder. A path given by the caller is kept as it is.
  if (withPath.PacketPath.empty()) withPath.PacketPath = fs::absolute(packetDir).string();
  return Import(packet, withPath);
}

// Does the whole import in one transaction that only the Commit at the end makes lasting; an
// exception or a cancel on the way undoes all of it, the BBS and conference rows included.
TImportResult TMailStore::Import(const TScannedPacket& packet, const TImportOptions& options) {
  TImportResult result;
  result.BbsId = packet.Control.BBSID;
  result.Messages = static_cast<int64_t>(packet.Messages.size());
  result.Problems = packet.Problems;
  // The BBS ID is the key that everything else hangs on; without it, packets of different boards
  // would run together under one row.
  if (result.BbsId.empty()) throw EQwkError("The control file gives no BBS ID");

  TTransaction transaction(Db());
  // The upsert keeps the row and its id, which conferences and messages refer to, and only takes
  // over the newer name. Replacing the row would give it a new id.
  TStatement(Db(), "INSERT INTO bbs(bbs_id, name) VALUES(?1, ?2) ON CONFLICT(bbs_id) DO UPDATE SET name = ?2")
      .Bind(1, result.BbsId)
      .Bind(2, packet.Control.BBSName)
      .Run();
  // The id is queried, not taken from LastInsertId, which an upsert that ends in an update does
  // not set.
  TStatement bbsQuery(Db(), "SELECT id FROM bbs WHERE bbs_id = ?1");
  bbsQuery.Bind(1, result.BbsId).Step();
  const int64_t bbs = bbsQuery.Int(0);
  // Every read is reset before the commit: a statement left on a row keeps the
  // connection reading, and its checkpoint after the commit then cannot run (the
  // log would grow without end).
  bbsQuery.Reset();

  // Conferences in the control file's order; those only messages name go last.
  TStatement putConference(Db(),
                           "INSERT INTO conference(bbs, number, name, position) VALUES(?1, ?2, ?3, ?4) "
                           "ON CONFLICT(bbs, number) DO UPDATE SET name = ?3, position = ?4");
  // For conferences that messages use but the control file does not name. DO NOTHING leaves alone
  // the name and position a control file has given, in this packet or an earlier one.
  TStatement addConference(Db(),
                           "INSERT INTO conference(bbs, number, position) VALUES(?1, ?2, ?3) "
                           "ON CONFLICT(bbs, number) DO NOTHING");
  TStatement conferenceId(Db(), "SELECT id FROM conference WHERE bbs = ?1 AND number = ?2");
  // Conference number to row id, filled as messages need it, so that the two statements in
  // conferenceOf run once for each conference and not for each message.
  std::unordered_map<int32_t, int64_t> conferences;
  int64_t position = 0;
  for (const ConfNameRec& conf : packet.Control.Conferences) {
    // Name and position are overwritten each time, so the control file imported last decides the
    // order. Positions count from 0, which NextUnread relies on.
    putConference.Bind(1, bbs).Bind(2, LeadingNumber(conf.Number)).Bind(3, conf.Name).Bind(4, position++).Run();
  }
  auto conferenceOf = [&](int32_t number) {
    const auto it = conferences.find(number);
    if (it != conferences.end()) return it->second;
    // The large offset puts these conferences behind the numbered positions of the control file,
    // in order of their own number: conference 7 gets position 1000007. The sum is made in 64 bits
    // so that a high number cannot overflow.
    addConference.Bind(1, bbs).Bind(2, number).Bind(3, 1000000 + int64_t{number}).Run();
    conferenceId.Bind(1, bbs).Bind(2, number).Step();
    const int64_t id = conferenceId.Int(0);
    conferenceId.Reset();
    conferences.emplace(number, id);
    return id;
  };

  // BBS, name, date and message file size together identify a packet. Importing it again changes
  // only its path, as the folder may have moved; its id and first import time stay, so existing
  // packet_message rows remain valid.
  TStatement(Db(),
             "INSERT INTO packet(bbs, name, packet_date, size, path, imported) VALUES(?1, ?2, ?3, ?4, ?5, "
             "datetime('now')) ON CONFLICT(bbs, name, packet_date, size) DO UPDATE SET path = ?5")
      .Bind(1, bbs)
      .Bind(2, packet.Control.PacketName)
      .Bind(3, packet.Control.PacketDate)
      .Bind(4, static_cast<int64_t>(packet.MessageFileSize))
      .Bind(5, options.PacketPath)
      .Run();
  TStatement packetQuery(Db(), "SELECT id FROM packet WHERE bbs = ?1 AND name = ?2 AND packet_date = ?3 AND size = ?4");
  packetQuery.Bind(1, bbs)
      .Bind(2, packet.Control.PacketName)
      .Bind(3, packet.Control.PacketDate)
      .Bind(4, static_cast<int64_t>(packet.MessageFileSize))
      .Step();
  result.PacketId = packetQuery.Int(0);
  packetQuery.Reset();

  // A Message-ID names one message of a conference: a message posted to two
  // conferences is two messages there, with the same ID.
  TStatement byMessageId(Db(), "SELECT id, listed FROM message WHERE bbs = ?1 AND message_id = ?2 AND conference = ?3 LIMIT 1");
  TStatement byNumber(Db(), "SELECT id, listed FROM message WHERE conference = ?1 AND number = ?2 LIMIT 1");
  // The mark only goes from 0 to 1: once any packet shows the message as listed, a later one
  // cannot hide it.
  TStatement setListed(Db(), "UPDATE message SET listed = 1 WHERE id = ?1");
  // Parameter numbers go from 12 to 14, so a bind must follow the number in the SQL and not the
  // column's place. The read column is left out, and its default of 0 makes a new message unread.
  TStatement insert(Db(),
                    "INSERT INTO message(bbs, conference, number, status, from_name, to_name, subject, written, "
                    "utc_offset, message_id, in_reply_to, thread_subject, text_start, utf8, listed) "
                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?14, ?15, ?16)");
  TStatement body(Db(), "INSERT INTO message_body(message, bytes) VALUES(?1, ?2)");
  // The index is contentless: words can be matched but the text cannot be read back. Its rowid
  // must therefore be the message's id, by which Search joins the two.
  TStatement index(Db(), "INSERT INTO message_text(rowid, from_name, to_name, subject, body) VALUES(?1, ?2, ?3, ?4, ?5)");
  // Parameter 2 is the message and 3 the header block, unlike the column order. Importing the same
  // packet again meets the same keys, and those rows are ignored.
  TStatement link(Db(), "INSERT OR IGNORE INTO packet_message(packet, header_block, message) VALUES(?1, ?3, ?2)");

  int64_t done = 0;
  for (const TScannedMessage& m : packet.Messages) {
    const int64_t conference = conferenceOf(m.Conference);
    // A message with a Message-ID is looked up by that within its conference, one without by its
    // number. Rows added earlier in this loop are found too, so a message repeated within a packet
    // is stored once.
    TStatement& lookup = m.MessageId ? byMessageId : byNumber;
    if (m.MessageId)
      lookup.Bind(1, bbs).Bind(2, *m.MessageId).Bind(3, conference);
    else
      lookup.Bind(1, conference).Bind(2, m.Number);
    int64_t id = 0;
    if (lookup.Step()) {
      id = lookup.Int(0);
      const bool listed = lookup.Int(1) != 0;
      lookup.Reset();
      // A known message keeps its stored text and its read mark; becoming listed is the only
      // change it can undergo here.
      if (m.Listed && !listed) setListed.Bind(1, id).Run();
    } else {
      lookup.Reset();
      // Header fields are decoded once and stored as decoded, so lists and search show them
      // directly. The text itself is stored raw and decoded when it is needed.
      const std::string from = DecodeHeaderValue(m.From, m.Utf8);
      const std::string to = DecodeHeaderValue(m.To, m.Utf8);
      const std::string subject = DecodeHeaderValue(m.Subject, m.Utf8);
      insert.Bind(1, bbs).Bind(2, conference).Bind(3, m.Number).Bind(4, m.Status);
      insert.Bind(5, from).Bind(6, to).Bind(7, subject).Bind(8, m.Written);
      // Null means the offset is not known, which must stay distinct from a known offset of 0.
      if (m.OffsetMinutes)
        insert.Bind(9, *m.OffsetMinutes);
      else
        insert.BindNull(9);
      // The thread subject is worked out from the decoded subject and stored, so that threads
      // without reply links can be found by an indexed comparison.
      insert.BindOptional(10, m.MessageId).BindOptional(11, m.InReplyTo).Bind(12, ThreadSubject(subject));
      insert.Bind(14, static_cast<int64_t>(m.TextStart)).Bind(15, m.Utf8 ? 1 : 0);
      insert.Bind(16, m.Listed ? 1 : 0).Run();
      // Read at once, before the inserts into the body and index tables can change what the
      // connection reports as its last id.
      id = Db().LastInsertId();
      body.Bind(1, id).BindBlob(2, m.Body).Run();
      index.Bind(1, id).Bind(2, from).Bind(3, to).Bind(4, subject);
      // The index gets the decoded text, not the raw bytes, as the query's words must match the
      // characters the reader sees.
      index.Bind(5, DecodeMessageText(m.Body, m.TextStart, m.Utf8)).Run();
      ++result.Added;
    }
    // Known messages are linked as well, or they would be missing when the view is limited to this
    // packet. If a packet of 10 has 4 known messages, Added is 6 but 10 links are made.
    link.Bind(1, result.PacketId).Bind(2, id).Bind(3, m.HeaderBlock).Run();
    ++done;
    // Returning here leaves the transaction uncommitted, so Added is set back to 0 to match what
    // the store holds.
    if (options.Progress && !options.Progress(done, result.Messages)) {
      result.Added = 0;
      result.Cancelled = true;
      return result;  // the transaction rolls back
    }
  }
  transaction.Commit();
  return result;
}

// ---- Finding a message --------------------------------------------------------------

std::optional<int64_t> TMailStore::FindMessage(const std::string& bbsId, int32_t conference, int32_t number) {
  TStatement s(Db(),
               "SELECT m.id FROM message m JOIN conference c ON c.id = m.conference JOIN bbs b ON b.id = c.bbs "
               "WHERE b.bbs_id = ?1 AND c.number = ?2 AND m.number = ?3 ORDER BY m.id DESC LIMIT 1");
  s.Bind(1, bbsId).Bind(2, conference).Bind(3, number);
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

// Packet and header block form the table's primary key, so there is at most one answer.
std::optional<int64_t> TMailStore::MessageAt(int64_t packetId, int64_t headerBlock) {
  TStatement s(Db(), "SELECT message FROM packet_message WHERE packet = ?1 AND header_block = ?2");
  s.Bind(1, packetId).Bind(2, headerBlock);
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

// Column numbers below follow the SELECT list, so a column added there must go at the end or shift
// them all.
std::optional<TStoredMessage> TMailStore::Message(int64_t id) {
  TStatement s(Db(),
               "SELECT b.bbs_id, c.number, c.name, m.number, m.status, m.from_name, m.to_name, m.subject, "
               "m.written, m.utc_offset, m.message_id, m.in_reply_to, t.bytes, m.text_start, m.utf8, m.read "
               "FROM message m JOIN conference c ON c.id = m.conference JOIN bbs b ON b.id = m.bbs "
               "JOIN message_body t ON t.message = m.id WHERE m.id = ?1");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  TStoredMessage m;
  m.Id = id;
  m.BbsId = s.Text(0);
  m.Conference = static_cast<int32_t>(s.Int(1));
  m.ConferenceName = s.Text(2);
  m.Number = static_cast<int32_t>(s.Int(3));
  m.Status = static_cast<uint8_t>(s.Int(4));
  m.From = s.Text(5);
  m.To = s.Text(6);
  m.Subject = s.Text(7);
  m.Written = s.Text(8);
  // SQLite reads a null integer as 0, so the null must be tested first to keep an unknown offset
  // apart from 0.
  if (!s.IsNull(9)) m.OffsetMinutes = static_cast<int>(s.Int(9));
  m.MessageId = s.OptionalText(10);
  m.InReplyTo = s.OptionalText(11);
  m.Body = s.Text(12);
  m.TextStart = static_cast<std::size_t>(s.Int(13));
  m.Utf8 = s.Int(14) != 0;
  m.Read = s.Int(15) != 0;
  return m;
}

// The highest packet id wins. Importing an old packet again keeps its id, so it does not move
// ahead of packets first imported after it.
std::optional<TMailStore::TPacketPlace> TMailStore::PlaceOf(int64_t id) {
  TStatement s(Db(),
               "SELECT p.id, p.path, pm.header_block FROM packet_message pm JOIN packet p ON p.id = pm.packet "
               "WHERE pm.message = ?1 ORDER BY p.id DESC LIMIT 1");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return TPacketPlace{s.Int(0), s.Text(1), s.Int(2)};
}

// An id that is not stored gives an empty reference with Id 0, not an exception.
TStoredRef TMailStore::Ref(int64_t id) {
  TStatement s(Db(),
               "SELECT b.bbs_id, c.number, m.number FROM message m JOIN conference c ON c.id = m.conference "
               "JOIN bbs b ON b.id = m.bbs WHERE m.id = ?1");
  s.Bind(1, id);
  if (!s.Step()) return {};
  return TStoredRef{id, s.Text(0), static_cast<int32_t>(s.Int(1)), static_cast<int32_t>(s.Int(2))};
}

// Counts unlisted messages too, so it can exceed the sum of the totals from UnreadCounts.
int64_t TMailStore::MessageCount() { return ScalarInt(Db(), "SELECT count(*) FROM message"); }

// ---- Read marks ---------------------------------------------------------------------

void TMailStore::SetRead(int64_t id, bool read) {
  TTransaction transaction(Db());
  TStatement(Db(), "UPDATE message SET read = ?2 WHERE id = ?1").Bind(1, id).Bind(2, read ? 1 : 0).Run();
  transaction.Commit();
}

bool TMailStore::IsRead(int64_t id) {
  TStatement s(Db(), "SELECT read FROM message WHERE id = ?1");
  s.Bind(1, id);
  return s.Step() && s.Int(0) != 0;
}

// The update and the read-back share one transaction, so the returned mark is the one this call
// set. An unknown id changes nothing and returns false.
bool TMailStore::ToggleRead(int64_t id) {
  TTransaction transaction(Db());
  // 1 - read turns 0 into 1 and 1 into 0, which holds because the marks are written only as 0 or
  // 1.
  TStatement(Db(), "UPDATE message SET read = 1 - read WHERE id = ?1").Bind(1, id).Run();
  TStatement s(Db(), "SELECT read FROM message WHERE id = ?1");
  s.Bind(1, id);
  const bool read = s.Step() && s.Int(0) != 0;
  s.Reset();
  transaction.Commit();
  return read;
}

// ---- Navigation ---------------------------------------------------------------------

namespace {

// The condition that limits message m to packet ?9 (none: 0).
constexpr const char* kInPacket =
    " AND (?9 = 0 OR EXISTS(SELECT 1 FROM packet_message pm WHERE pm.message = m.id AND pm.packet = ?9))";

}  // namespace

// Gives a row for each conference of the chosen boards, even one with no messages (0 of 0). A
// packet id narrows the counts but not the list of conferences.
std::vector<TConferenceCount> TMailStore::UnreadCounts(const std::string& bbsId, int64_t packetId) {
  // The condition is used in both subqueries, and each must call its message table m, the name
  // kInPacket refers to.
  const std::string listed = std::string("m.conference = c.id AND m.listed = 1") + kInPacket;
  TStatement s(Db(), "SELECT b.bbs_id, c.number, c.name, (SELECT count(*) FROM message m WHERE " + listed +
                         " AND m.read = 0), (SELECT count(*) FROM message m WHERE " + listed +
                         ") FROM conference c JOIN bbs b ON b.id = c.bbs WHERE ?1 = '' OR b.bbs_id = ?1 "
                         "ORDER BY b.bbs_id, c.position");
  s.Bind(1, bbsId).Bind(9, packetId);
  std::vector<TConferenceCount> counts;
  while (s.Step())
    counts.push_back({s.Text(0), static_cast<int32_t>(s.Int(1)), s.Text(2), s.Int(3), s.Int(4)});
  return counts;
}

std::optional<TStoredRef> TMailStore::FirstUnread(const std::string& bbsId, int32_t conference, int64_t packetId) {
  // The lowest 64-bit value lies below any 32-bit message number, negative ones included, so
  // nothing is passed over.
  return UnreadAfter(bbsId, conference, INT64_MIN, packetId);
}

// Packet 0 switches the packet filter off. Its parameter is number 9 in every query that appends
// kInPacket, clear of the query's own, so those may differ in number.
std::optional<TStoredRef> TMailStore::UnreadAfter(const std::string& bbsId, int32_t conference, int64_t afterNumber,
                                                  int64_t packetId) {
  TStatement s(Db(), std::string("SELECT m.id, m.number FROM message m JOIN conference c ON c.id = m.conference "
                                 "JOIN bbs b ON b.id = c.bbs WHERE b.bbs_id = ?1 AND c.number = ?2 AND m.read = 0 "
                                 "AND m.listed = 1 AND m.number > ?3") +
                         kInPacket + " ORDER BY m.number, m.id LIMIT 1");
  s.Bind(1, bbsId).Bind(2, conference).Bind(3, afterNumber).Bind(9, packetId);
  if (!s.Step()) return std::nullopt;
  return TStoredRef{s.Int(0), bbsId, conference, static_cast<int32_t>(s.Int(1))};
}

// Searches in three steps and stops at the first that finds something: the rest of this
// conference, the other conferences, then this conference from its start.
std::optional<TStoredRef> TMailStore::NextUnread(const std::string& bbsId, int32_t conference, int32_t afterNumber,
                                                 int64_t packetId) {
  if (auto here = UnreadAfter(bbsId, conference, afterNumber, packetId)) return here;

  // The first conference with unread messages after this one, else before it.
  TStatement other(Db(), std::string("SELECT c.number FROM conference c JOIN bbs b ON b.id = c.bbs "
                                     "WHERE b.bbs_id = ?1 AND c.number <> ?2 AND EXISTS(SELECT 1 FROM message m "
                                     "WHERE m.conference = c.id AND m.read = 0 AND m.listed = 1") +
                             kInPacket +
                             ") ORDER BY c.position > coalesce((SELECT c2.position FROM conference c2 "
                             "WHERE c2.bbs = b.id AND c2.number = ?2), -1) DESC, c.position LIMIT 1");
  // The comparison in ORDER BY yields 1 for conferences behind the current one, and DESC puts
  // those first. From position 2 with unread messages at 0, 1, 5 and 7, the order is 5, 7, 0, 1.
  // An unknown conference counts as position -1, so all others lie behind it.
  other.Bind(1, bbsId).Bind(2, conference).Bind(9, packetId);
  if (other.Step()) return FirstUnread(bbsId, static_cast<int32_t>(other.Int(0)), packetId);

  // Round to this conference's earlier messages.
  auto first = FirstUnread(bbsId, conference, packetId);
  // If the first unread message bears the number the search started from, the round has come back
  // to its start. With 3 and 9 unread, asking after 9 gives 3; with only 9 unread it gives
  // nothing.
  if (first && first->Number == afterNumber) return std::nullopt;
  return first;
}

// Pages are cut by message number and not by row offset, so messages added lower down do not shift
// the next page. SQLite takes a negative limit as no limit.
std::vector<TListEntry> TMailStore::ConferenceList(const std::string& bbsId, int32_t conference, int64_t packetId,
                                                   int64_t afterNumber, int64_t limit) {
  TStatement s(Db(), std::string("SELECT m.id, m.number, m.read, m.from_name, m.subject, m.written FROM message m "
                                 "JOIN conference c ON c.id = m.conference JOIN bbs b ON b.id = c.bbs "
                                 "WHERE b.bbs_id = ?1 AND c.number = ?2 AND m.listed = 1 AND m.number > ?3") +
                         kInPacket + " ORDER BY m.number, m.id LIMIT ?4");
  s.Bind(1, bbsId).Bind(2, conference).Bind(3, afterNumber).Bind(4, limit).Bind(9, packetId);
  std::vector<TListEntry> list;
  while (s.Step())
    list.push_back({s.Int(0), static_cast<int32_t>(s.Int(1)), s.Int(2) != 0, s.Text(3), s.Text(4), s.Text(5)});
  return list;
}

// The reverse of MessageAt. A message that stands more than once in the packet has several rows,
// of which one is returned.
std::optional<int64_t> TMailStore::HeaderBlockIn(int64_t packetId, int64_t id) {
  TStatement s(Db(), "SELECT header_block FROM packet_message WHERE message = ?1 AND packet = ?2");
  s.Bind(1, id).Bind(2, packetId);
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

// ---- Threads ------------------------------------------------------------------------

namespace {

// The fields of one message that the thread methods need, copied out so that no statement stays
// open while they query further.
struct TThreadInfo {
  int64_t Bbs = 0, Conference = 0;
  int32_t Number = 0;
  std::string Subject, ThreadSubject, Written;
  std::optional<std::string> MessageId, InReplyTo;
};

std::optional<TThreadInfo> LoadThreadInfo(TSqliteDb& db, int64_t id) {
  TStatement s(db,
               "SELECT bbs, conference, number, subject, thread_subject, written, message_id, in_reply_to "
               "FROM message WHERE id = ?1");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  // The values fill the members by position, so the SELECT list and the member order of
  // TThreadInfo must change together.
  return TThreadInfo{s.Int(0),  s.Int(1),         static_cast<int32_t>(s.Int(2)), s.Text(3), s.Text(4),
                     s.Text(5), s.OptionalText(6), s.OptionalText(7)};
}

// Tells whether ThreadSubject took something off the subject, by folding and trimming it here and
// comparing. With "modem" as the thread subject, " Modem " gives false and "Re: Modem" true. This
// holds only while both functions fold and trim alike.
bool HasRePrefix(const TThreadInfo& m) {
  std::string subject;
  // Only ASCII capitals are changed; the bytes of other UTF-8 characters stay as they are.
  for (char c : m.Subject) subject += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  const auto first = subject.find_first_not_of(" \t");
  const auto last = subject.find_last_not_of(" \t");
  // A blank subject has no first character to cut from, and substr would throw on npos.
  subject = first == std::string::npos ? std::string() : subject.substr(first, last - first + 1);
  return subject != m.ThreadSubject;
}

// A thread bigger than this is followed no further (a loop of links, a flood).
constexpr std::size_t kMaxThread = 20000;

}  // namespace

std::optional<TStoredRef> TMailStore::Answered(int64_t id) {
  const auto m = LoadThreadInfo(Db(), id);
  if (!m) return std::nullopt;
  // A reply link settles the matter: if the message it names is not stored, the answer is nothing,
  // and the subject is not tried.
  if (m->InReplyTo) {
    // A message posted to several conferences: the copy in this one first.
    TStatement s(Db(),
                 "SELECT id FROM message WHERE bbs = ?1 AND message_id = ?2 ORDER BY conference = ?3 DESC, id DESC "
                 "LIMIT 1");
    // Conference = ?3 is 1 for the copy in this conference, so DESC puts it before copies
    // elsewhere.
    s.Bind(1, m->Bbs).Bind(2, *m->InReplyTo).Bind(3, m->Conference);
    if (!s.Step()) return std::nullopt;
    return Ref(s.Int(0));
  }
  // A message with a Message-ID but no reply link starts a thread. Without either, only a subject
  // with a prefix marks it as an answer.
  if (m->MessageId || !HasRePrefix(*m)) return std::nullopt;
  TStatement s(Db(),
               "SELECT id FROM message WHERE conference = ?1 AND thread_subject = ?2 AND id <> ?5 "
               "AND (written, number) < (?3, ?4) ORDER BY written DESC, number DESC LIMIT 1");
  // The pair compares by time first and by number only when times are equal. The stored time
  // format sorts as text in order of date.
  s.Bind(1, m->Conference).Bind(2, m->ThreadSubject).Bind(3, m->Written).Bind(4, m->Number).Bind(5, id);
  if (!s.Step()) return std::nullopt;
  return Ref(s.Int(0));
}

// Returns the ids of the thread in no order by date; NextInThread sorts them.
std::vector<int64_t> TMailStore::ThreadOf(int64_t id) {
  const auto m = LoadThreadInfo(Db(), id);
  if (!m) return {};
  std::vector<int64_t> members;
  if (m->MessageId || m->InReplyTo) {
    // The messages of the conference reachable over reply links, both ways.
    TStatement parent(Db(), "SELECT id FROM message WHERE bbs = ?1 AND message_id = ?2 AND conference = ?3");
    TStatement children(Db(), "SELECT id FROM message WHERE bbs = ?1 AND in_reply_to = ?2 AND conference = ?3");
    TStatement links(Db(), "SELECT message_id, in_reply_to FROM message WHERE id = ?1");
    // An id enters this set when it is queued, so each message is expanded once and links that
    // form a loop come to an end.
    std::set<int64_t> seen{id};
    std::vector<int64_t> queue{id};
    // The limit is tested between messages, so the replies to the last one expanded can carry the
    // set somewhat past it.
    while (!queue.empty() && seen.size() < kMaxThread) {
      const int64_t at = queue.back();
      queue.pop_back();
      links.Bind(1, at);
      if (!links.Step()) {
        links.Reset();
        continue;
      }
      const auto messageId = links.OptionalText(0);
      const auto inReplyTo = links.OptionalText(1);
      links.Reset();
      // Queues the messages that the statement finds under this key and that are not yet seen. Two
      // replies to the same message meet only through that message, so if it is not stored they
      // remain in separate threads.
      auto visit = [&](TStatement& s, const std::string& key) {
        s.Bind(1, m->Bbs).Bind(2, key).Bind(3, m->Conference);
        while (s.Step())
          if (seen.insert(s.Int(0)).second) queue.push_back(s.Int(0));
        s.Reset();
      };
      if (inReplyTo) visit(parent, *inReplyTo);
      if (messageId) visit(children, *messageId);
    }
    members.assign(seen.begin(), seen.end());
  } else {
    // Without reply links, the thread is the messages of the conference that share the stored
    // thread subject.
    TStatement s(Db(), "SELECT id FROM message WHERE conference = ?1 AND thread_subject = ?2 LIMIT ?3");
    s.Bind(1, m->Conference).Bind(2, m->ThreadSubject).Bind(3, static_cast<int64_t>(kMaxThread));
    while (s.Step()) members.push_back(s.Int(0));
  }
  return members;
}

// Sorts the thread and returns the message after this one. Ids are unique, so the order is the
// same on each call and stepping through it visits no message twice.
std::optional<TStoredRef> TMailStore::NextInThread(int64_t id) {
  const std::vector<int64_t> members = ThreadOf(id);
  // By date written, then number, then import order.
  std::vector<std::tuple<std::string, int32_t, int64_t>> order;
  TStatement s(Db(), "SELECT written, number FROM message WHERE id = ?1");
  for (int64_t member : members) {
    s.Bind(1, member);
    if (s.Step()) order.emplace_back(s.Text(0), static_cast<int32_t>(s.Int(1)), member);
    s.Reset();
  }
  std::sort(order.begin(), order.end());
  // Writing i + 1 < size keeps an empty list from wrapping below zero. The last message has no
  // successor and gives nothing.
  for (std::size_t i = 0; i + 1 < order.size(); ++i)
    if (std::get<2>(order[i]) == id) return Ref(std::get<2>(order[i + 1]));
  return std::nullopt;
}

// ---- Search -------------------------------------------------------------------------

std::vector<TSearchHit> TMailStore::Search(const TSearchRequest& request) {
  const std::vector<TQueryTerm> terms = ParseSearchQuery(request.Query);
  if (terms.empty()) return {};
  // The column MATCH names bears the table's own name, which in FTS5 means all its columns. The
  // text bytes are fetched only when spans are wanted, which spares reading large rows for a plain
  // list.
  std::string sql =
      "SELECT m.id, b.bbs_id, c.number, c.name, m.number, m.from_name, m.subject, m.written, "
      "CASE WHEN ?6 THEN (SELECT bytes FROM message_body WHERE message = m.id) END, m.text_start, "
      "m.utf8 FROM message_text t JOIN message m ON m.id = t.rowid JOIN conference c ON c.id = m.conference "
      "JOIN bbs b ON b.id = m.bbs WHERE message_text MATCH ?1";
  // Each scope adds its condition here and binds its values below. The two must stay in step: a
  // parameter left unbound is null, and a comparison with null finds nothing.
  switch (request.Scope) {
    case TSearchScope::Everything: break;
    case TSearchScope::Bbs: sql += " AND b.bbs_id = ?3"; break;
    case TSearchScope::Conference: sql += " AND b.bbs_id = ?3 AND c.number = ?4"; break;
    case TSearchScope::Packet:
      sql += " AND EXISTS(SELECT 1 FROM packet_message pm WHERE pm.packet = ?5 AND pm.message = m.id)";
      break;
  }
  // The rowid is the message id, which grows with each import, so the latest imported come first,
  // whatever date they bear.
  sql += " ORDER BY t.rowid DESC LIMIT ?2";
  TStatement s(Db(), sql);
  s.Bind(1, FullTextQuery(terms)).Bind(2, request.Limit).Bind(6, request.WithSpans ? 1 : 0);
  if (request.Scope == TSearchScope::Bbs || request.Scope == TSearchScope::Conference) s.Bind(3, request.BbsId);
  if (request.Scope == TSearchScope::Conference) s.Bind(4, request.Conference);
  if (request.Scope == TSearchScope::Packet) s.Bind(5, request.PacketId);
  std::vector<TSearchHit> hits;
  while (s.Step()) {
    TSearchHit hit;
    hit.Id = s.Int(0);
    hit.BbsId = s.Text(1);
    hit.Conference = static_cast<int32_t>(s.Int(2));
    hit.ConferenceName = s.Text(3);
    hit.Number = static_cast<int32_t>(s.Int(4));
    hit.From = s.Text(5);
    hit.Subject = s.Text(6);
    hit.Written = s.Text(7);
    if (request.WithSpans) {
      hit.SubjectSpans = MatchSpans(hit.Subject, terms, TSearchField::Subject);
      // Decoded with the same three values as TStoredMessage::Text uses, so the spans fit the text
      // that shows the message.
      hit.TextSpans = MatchSpans(DecodeMessageText(s.Text(8), static_cast<std::size_t>(s.Int(9)), s.Int(10) != 0),
                                 terms, TSearchField::Any);
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace tovrik
