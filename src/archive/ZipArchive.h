// A ZIP archive opened for reading: its end record, its central directory as an
// item list, and the local header of an item about to be extracted. The file is
// only ever read; releasing the archive closes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "archive/ArchiveTypes.h"
#include "archive/ZipTypes.h"

namespace tovrik {

enum class TArchiveStatus { asInvalid, asIdle, asBusy };

enum TProcessType { ptAdd, ptDelete, ptExtract, ptFreshen, ptMove, ptReplace, ptFoundUnhandled };

// How the failure of one item is reported: the kind of error and its code.
enum TErrorClass {
  ecArchive,          // an EArchiveException; the code is its error code
  ecInOutError,       // a system input/output error; the code is errno
  ecFilerError,       // a stream read or write fell short; code 0
  ecFileCreateError,  // creating a file failed; the code is errno
  ecFileOpenError,    // opening a file failed; the code is errno
  ecCabError,         // not used
  ecOther,            // anything else (the inflate errors among them); code 0
};
const char* ErrorClassName(TErrorClass error_class);

enum TExtractOption : uint8_t {
  eoCreateDirs = 1 << 0,   // create missing directories of a target path
  eoRestorePath = 1 << 1,  // keep the stored path below the base directory
};
using TExtractOptions = uint8_t;

// An item whose local header or data lies inside another item's: records that
// share their bytes would extract them again and again (a zip bomb).
class EItemOverlaps : public EZipException {
 public:
  EItemOverlaps() : EZipException(0, "Cannot extract file - it overlaps another item (possible zip bomb)") {}
};

class TZipArchive {
 public:
  // The name must be an absolute path ("Full Path Required" otherwise); the file
  // is opened read-only at once (the system's file-open error otherwise).
  explicit TZipArchive(const std::string& file_name);
  ~TZipArchive();
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;

  // Reads the end record and the central directory. Busy while it runs; idle
  // afterwards, also on failure, except that an abort leaves it invalid. Items
  // read before a failure stay in the list. OnLoaded is called in every case.
  void LoadDirectory();

  // Seeks to the item's local header, reads it and leaves the stream on the
  // item's first data byte. A wrong signature raises EZipInvalid.
  TZipLocalFileHeader ReadLocalHeader(const TZipItem& item);

  // Claims the bytes begin .. end - 1 of the file for the item (its local header
  // and its data) before it is extracted. Bytes that meet those of another item
  // claimed before raise EItemOverlaps; the item's own claim may be made again.
  void ClaimItemBytes(const TZipItem& item, int64_t begin, int64_t end);

  const std::string& ArchiveName() const { return archive_name_; }
  TStream& Stream() { return *stream_; }
  TArchiveStatus Status() const { return status_; }
  void SetStatus(TArchiveStatus status) { status_ = status; }
  const TZipDirectoryFileFooter& Footer() const { return footer_; }
  const TArchiveList& Items() const { return items_; }
  int Count() const { return items_.Count(); }
  TZipItem& Item(int index) const { return items_.Item(index); }
  bool IsExecutable() const { return is_executable_; }
  int32_t StubSize() const { return stub_size_; }
  uint16_t CurrentDisk() const { return current_disk_; }

  // A single trailing "/" is dropped (not from "/" itself); a value that is
  // not empty and names no directory raises ENoSuchDirectory.
  void SetBaseDirectory(const std::string& directory);
  const std::string& BaseDirectory() const { return base_directory_; }

  TExtractOptions ExtractOptions = eoCreateDirs;
  std::string Password;
  uint8_t PasswordRetries = 3;

  // Callbacks of the archive; TUnZipper connects all of them to itself.
  std::function<void(uint8_t percent, bool& abort)> OnProgress;
  std::function<void(TZipItem& item, uint8_t percent, bool& abort)> OnItemProgress;
  std::function<void(TZipItem& item, TProcessType type, bool& confirm)> OnConfirmItem;
  std::function<void()> OnLoaded;
  // The message is the error's own text, for callers that show it.
  std::function<void(TZipItem& item, TProcessType type, TErrorClass error_class, int code,
                     const std::string& message)>
      OnItemFailure;
  std::function<void(std::string& name, bool& confirm)> OnConfirmOverwrite;
  // Returns false when nobody could be asked; otherwise the answer is in the string.
  std::function<bool(std::string& password)> OnNeedPassword;

  // Reports archive progress; an abort request is returned as true.
  bool ReportProgress(uint8_t percent);
  bool ReportItemProgress(TZipItem& item, uint8_t percent);

 private:
  std::string archive_name_;
  std::unique_ptr<TFileStream> stream_;
  TArchiveStatus status_ = TArchiveStatus::asIdle;
  TZipDirectoryFileFooter footer_;
  TArchiveList items_;
  std::string base_directory_;
  // Claimed byte ranges by their first byte: end and owner. They never meet.
  std::map<int64_t, std::pair<int64_t, const TZipItem*>> claims_;
  bool is_executable_ = false;
  int32_t stub_size_ = 0;
  uint16_t current_disk_ = 0;
};

// The directory of the running program (the archive's first base directory).
std::string ProgramDirectory();

}  // namespace tovrik
