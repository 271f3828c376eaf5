/*
 * Wraps an SQLite connection, its statements and a write transaction in objects that release them
 * on destruction. Failed calls pass their result code to Fail, which sorts it into a TStoreFault
 * and throws it with a readable message. Statements and transactions keep a reference to the
 * connection object, so it has to outlive their use. A statement is bound, stepped, read and then
 * reset before it is bound again.
 */
#include "store/Sqlite.h"

namespace tovrik {

TStoreFault FaultOfResult(int code) {
  // The low byte is the primary code and the higher bits refine it: SQLITE_IOERR_WRITE is 778, and
  // 778 & 0xff is 10, SQLITE_IOERR. The I/O case compares the whole code, which is why the
  // connection turns extended codes on.
  switch (code & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return TStoreFault::CannotOpen;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return TStoreFault::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return TStoreFault::Corrupt;
    case SQLITE_FULL:
      return TStoreFault::DiskFull;
    case SQLITE_IOERR:
      // A write or a sync that fails is, on a desktop, nearly always a full disk
      // (or a file grown past its limit); reads failing are a damaged medium.
      if (code == SQLITE_IOERR_WRITE || code == SQLITE_IOERR_FSYNC || code == SQLITE_IOERR_TRUNCATE ||
          code == SQLITE_IOERR_SHMSIZE || code == SQLITE_IOERR_SHMMAP)
        return TStoreFault::DiskFull;
      return TStoreFault::Other;
    default:
      return TStoreFault::Other;
  }
}

std::string FaultMessage(TStoreFault fault, const std::string& path, const std::string& detail) {
  std::string what;
  switch (fault) {
    case TStoreFault::CannotOpen: what = "cannot be opened"; break;
    case TStoreFault::Locked: what = "is in use by another program (try again when it has finished)"; break;
    case TStoreFault::Corrupt: what = "is damaged or is not a message store"; break;
    case TStoreFault::DiskFull: what = "cannot be written: the disk is full"; break;
    case TStoreFault::TooNew: what = "was written by a newer version of Tovrik"; break;
    case TStoreFault::Other: what = "failed"; break;
  }
  std::string message = "The message store " + path + " " + what;
  if (!detail.empty()) message += " (" + detail + ")";
  return message + ".";
}

void TSqliteDb::Fail(int code) const {
  const TStoreFault fault = FaultOfResult(code);
  // sqlite3_errmsg describes the connection's latest call, so Fail has to run before another call
  // replaces the text.
  const char* detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  throw EStoreError(fault, FaultMessage(fault, path_, detail ? detail : ""));
}

TSqliteDb::TSqliteDb(const std::string& path, bool create, int busyTimeoutMs) : path_(path) {
  // NOMUTEX leaves out the connection's own locking, so two threads must not use it at the same
  // time.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const TStoreFault fault = FaultOfResult(rc);
    // A failed open usually still leaves a handle, which holds the message. The text is copied
    // before the close frees it, and the close is done here because no destructor runs when a
    // constructor throws.
    const std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw EStoreError(fault, FaultMessage(fault, path_, detail));
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busyTimeoutMs);
}

// close_v2 accepts null and, if statements are still open, puts off the real close until the last
// is finalized.
TSqliteDb::~TSqliteDb() { sqlite3_close_v2(db_); }

void TSqliteDb::Exec(const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  // The message can go at once, since Fail reads it from the connection; freeing null does
  // nothing.
  sqlite3_free(error);
  if (rc != SQLITE_OK) Fail(rc);
}

TStatement::TStatement(TSqliteDb& db, std::string_view sql) : db_(db) {
  // Passing the size means sql needs no terminating zero. Only the first statement in the text is
  // compiled.
  const int rc = sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) db_.Fail(rc);
}

TStatement::~TStatement() { sqlite3_finalize(stmt_); }

TStatement& TStatement::Bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_.Fail(rc);
  return *this;
}

TStatement& TStatement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go after the call. A
  // view whose data pointer is null binds NULL, not "".
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) db_.Fail(rc);
  return *this;
}

TStatement& TStatement::BindOptional(int index, const std::optional<std::string>& text) {
  return text ? Bind(index, std::string_view(*text)) : BindNull(index);
}

TStatement& TStatement::BindBlob(int index, std::string_view bytes) {
  const int rc = sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_.Fail(rc);
  return *this;
}

TStatement& TStatement::BindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_.Fail(rc);
  return *this;
}

bool TStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Rewinds the failed statement so that it can be used again; its bindings stay.
  sqlite3_reset(stmt_);
  db_.Fail(rc);
}

void TStatement::Run() {
  while (Step()) {
  }
  Reset();
}

void TStatement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings, so without this an old value could slip into the next run.
  sqlite3_clear_bindings(stmt_);
}

// Columns count from 0, unlike parameters; NULL reads as 0.
int64_t TStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

bool TStatement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string TStatement::Text(int column) const {
  // The blob is fetched before its size because the fetch may convert the value. The copy is
  // needed since the pointer lasts only until the next step or reset.
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

std::optional<std::string> TStatement::OptionalText(int column) const {
  // Checked before Text, as a column's type is no longer reliable after a conversion.
  if (IsNull(column)) return std::nullopt;
  return Text(column);
}

TTransaction::TTransaction(TSqliteDb& db) : db_(db) {
  db_.Exec("BEGIN IMMEDIATE");
  open_ = true;
}

TTransaction::~TTransaction() {
  // Calls SQLite directly because Exec would throw from a destructor.
  if (open_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TTransaction::Commit() {
  db_.Exec("COMMIT");
  // Reached only when COMMIT succeeded; after a failure open_ stays true and the destructor rolls
  // back.
  open_ = false;
}

}  // namespace tovrik
