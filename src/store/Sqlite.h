// A thin owner of an SQLite connection and its prepared statements. Every failure
// becomes an EStoreError that says which of the faults a user can act on it is
// (the file cannot be opened, another program holds it, it is damaged, the disk
// is full) in one sentence.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrik {

enum class TStoreFault {
  CannotOpen,  // missing folder, no permission, not a file
  Locked,      // another program's transaction held it past the busy time-out
  Corrupt,     // not a database, or a damaged one
  DiskFull,    // a write failed for want of room
  TooNew,      // written by a later version of the program
  Other,
};

class EStoreError : public std::runtime_error {
 public:
  EStoreError(TStoreFault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
  TStoreFault Fault() const { return fault_; }

 private:
  TStoreFault fault_;
};

// The fault an SQLite result code stands for.
TStoreFault FaultOfResult(int code);
// "The message store <path> ..." with the fault's plain reason and SQLite's detail.
std::string FaultMessage(TStoreFault fault, const std::string& path, const std::string& detail);

class TSqliteDb;

// A prepared statement; parameters are bound by position from 1. Text is bound
// and read as UTF-8, blobs as bytes.
class TStatement {
 public:
  TStatement(TSqliteDb& db, std::string_view sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int index, int64_t value);
  TStatement& Bind(int index, std::string_view text);
  TStatement& BindOptional(int index, const std::optional<std::string>& text);  // none binds NULL
  TStatement& BindBlob(int index, std::string_view bytes);
  TStatement& BindNull(int index);

  // True while a row is there to read; false at the end.
  bool Step();
  // Runs a statement that returns no rows (or whose rows do not matter).
  void Run();
  // Clears the bindings and rewinds for the next use.
  void Reset();

  int64_t Int(int column) const;
  bool IsNull(int column) const;
  std::string Text(int column) const;  // NULL reads as ""
  std::optional<std::string> OptionalText(int column) const;

 private:
  TSqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class TSqliteDb {
 public:
  // Opens (creating when `create`) the file; throws EStoreError.
  TSqliteDb(const std::string& path, bool create, int busyTimeoutMs);
  ~TSqliteDb();
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;

  // Runs one or more statements without results.
  void Exec(const std::string& sql);
  int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int Changes() const { return sqlite3_changes(db_); }
  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }

  // Throws the EStoreError for a failed result code of this connection.
  [[noreturn]] void Fail(int code) const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// A write transaction taken at once (BEGIN IMMEDIATE: the wait for another
// writer happens here, inside the busy time-out, not half-way through). Rolled
// back unless Commit() was reached.
class TTransaction {
 public:
  explicit TTransaction(TSqliteDb& db);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TSqliteDb& db_;
  bool open_ = false;
};

}  // namespace tovrik
