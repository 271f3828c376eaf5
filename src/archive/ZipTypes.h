// The records of a ZIP archive's directory, its items and the item list, and the
// functions that recognise an archive and find its end record.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveTypes.h"

namespace tovrik {

// ---- signatures -------------------------------------------------------------

constexpr uint32_t kZipLocalFileHeaderSignature = 0x04034B50;      // "PK" 3 4
constexpr uint32_t kZipCentralFileHeaderSignature = 0x02014B50;    // "PK" 1 2
constexpr uint32_t kZipEndCentralDirSignature = 0x06054B50;        // "PK" 5 6
constexpr uint32_t kZipSpanningSignature = 0x08074B50;             // "PK" 7 8
constexpr uint32_t kZipSpanningMaybeSignature = 0x30304B50;        // "PK00"
constexpr uint16_t kZipSignatureStart = 0x4B50;                    // "PK"
constexpr uint16_t kExecutableStubSignature = 0x5A4D;              // "MZ"

// ---- header records -----------------------------------------------------------

// The fields shared by the central and the local header. The variable parts are
// held as owned byte strings; an absent part (length 0) is an empty string.
struct TZipFileHeader {
  explicit TZipFileHeader(uint32_t signature) : ExpectedSignature(signature) {}
  virtual ~TZipFileHeader() = default;

  const uint32_t ExpectedSignature;
  uint32_t Signature = 0;
  uint16_t VersionNeededToExtract = 0;
  uint16_t GeneralPurposeBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint16_t LastModFileTime = 0;
  uint16_t LastModFileDate = 0;
  uint32_t Crc32 = 0;
  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint16_t FileNameLength = 0;
  uint16_t ExtraFieldLength = 0;
  std::string FileName;
  std::string ExtraField;

  bool IsValid() const { return Signature == ExpectedSignature; }
  bool IsEncrypted() const { return (GeneralPurposeBitFlag & 0x0001) != 0; }
  bool HasDataDescriptor() const { return (GeneralPurposeBitFlag & 0x0008) != 0; }
  // The method is a 16-bit field of which only the low byte counts.
  uint8_t Method() const { return static_cast<uint8_t>(CompressionMethod & 0xFF); }
  // DOS date in the high 16 bits, time in the low 16 bits.
  uint32_t DosDateTime() const { return (uint32_t{LastModFileDate} << 16) | LastModFileTime; }

 protected:
  // The 26 bytes from "version needed" to "extra field length", laid out alike
  // in both headers.
  void LoadSharedFields(const uint8_t* p);
};

// Central directory file header: 46 bytes, then name, extra field, comment.
struct TZipDirectoryFileHeader : TZipFileHeader {
  static constexpr size_t kFixedSize = 46;
  TZipDirectoryFileHeader() : TZipFileHeader(kZipCentralFileHeaderSignature) {}

  uint16_t VersionMadeBy = 0;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalFileAttributes = 0;
  uint32_t ExternalFileAttributes = 0;
  int32_t RelativeOffsetOfLocalHeader = 0;
  std::string FileComment;

  // Reads the fixed part and the variable parts from the stream's position.
  // Takes what the stream delivers: a short read leaves a wrong signature.
  void LoadFromStream(TStream& stream);
  uint8_t HostSystem() const { return static_cast<uint8_t>(VersionMadeBy >> 8); }
};

// Local file header: 30 bytes, then name and extra field.
struct TZipLocalFileHeader : TZipFileHeader {
  static constexpr size_t kFixedSize = 30;
  TZipLocalFileHeader() : TZipFileHeader(kZipLocalFileHeaderSignature) {}
  void LoadFromStream(TStream& stream);
};

// End-of-central-directory record: 22 bytes, then the archive comment.
struct TZipDirectoryFileFooter {
  static constexpr size_t kFixedSize = 22;
  uint32_t Signature = 0;
  uint16_t DiskNumber = 0;
  uint16_t StartDiskNumber = 0;
  uint16_t EntriesOnDisk = 0;
  uint16_t TotalEntries = 0;
  int32_t DirectorySize = 0;
  int32_t DirectoryOffset = 0;
  uint16_t ZipfileCommentLength = 0;
  std::string ZipfileComment;  // kept, not used

  void LoadFromStream(TStream& stream);
  bool IsValid() const { return Signature == kZipEndCentralDirSignature; }
};

// ---- items ------------------------------------------------------------------

// What would be done with an item when writing an archive; reading leaves none.
enum class TArchiveAction { aaNone, aaAdd, aaDelete, aaFreshen, aaMove, aaReplace };

class TArchiveItem {
 public:
  virtual ~TArchiveItem() = default;
  const std::string& StoredName() const { return stored_name_; }  // bytes as stored
  const std::string& Name() const { return name_; }               // UTF-8, "/" between levels
  const std::string& DiskName() const { return disk_name_; }      // name with "\" turned into "/"
  TArchiveAction Action = TArchiveAction::aaNone;
  bool Tagged = false;

 protected:
  std::string stored_name_;
  std::string name_;
  std::string disk_name_;
};

class TZipItem : public TArchiveItem {
 public:
  // The header is read by the caller; the names are derived from it here.
  explicit TZipItem(std::unique_ptr<TZipDirectoryFileHeader> header);

  const TZipDirectoryFileHeader& Header() const { return *header_; }
  uint8_t Method() const { return header_->Method(); }
  uint32_t Crc32() const { return header_->Crc32; }
  int32_t CompressedSize() const { return header_->CompressedSize; }
  int32_t UncompressedSize() const { return header_->UncompressedSize; }
  uint32_t ExternalFileAttributes() const { return header_->ExternalFileAttributes; }
  uint8_t VersionNeeded() const { return static_cast<uint8_t>(header_->VersionNeededToExtract & 0xFF); }
  uint32_t DosDateTime() const { return header_->DosDateTime(); }
  bool IsEncrypted() const { return header_->IsEncrypted(); }
  // Imploded items only: 8 KiB or 4 KiB sliding dictionary, 3 or 2 trees.
  uint32_t DictionarySize() const;
  uint8_t ShannonFanoTreeCount() const;

  TZipItem* NextInBucket = nullptr;  // chain of the item list's hash index

 private:
  std::unique_ptr<TZipDirectoryFileHeader> header_;
};

// An item's name from its stored bytes: up to the first zero byte; from an
// MS-DOS host (high byte of version-made-by 0) converted from code page 437,
// from any other host taken as UTF-8 when valid, else as code page 437.
std::string ZipItemName(const std::string& stored, uint8_t host_system);

// The items in directory order, with a 1021-bucket index by upper-cased name.
class TArchiveList {
 public:
  static constexpr size_t kBucketCount = 1021;
  TArchiveList();

  void Add(std::unique_ptr<TZipItem> item);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  TZipItem& Item(int index) const { return *items_.at(static_cast<size_t>(index)); }
  // Case-insensitive (ASCII) look-up; the latest item of that name, or null.
  TZipItem* Find(const std::string& name) const;

  // ELF hash of the ASCII-upper-cased name, modulo the bucket count.
  static size_t BucketOf(const std::string& name);

 private:
  std::vector<std::unique_ptr<TZipItem>> items_;
  std::array<TZipItem*, kBucketCount> buckets_;
};

// ---- archive kinds --------------------------------------------------------------

enum TArchiveKind {
  akUnknown = 0,
  akZip = 1,
  akZipSpanned = 2,
  akZipSelfExtracting = 3,
  akTar = 4,
  akGzip = 5,
  akGzippedTar = 6,
  akCabinet = 7,
};

// Decides by the upper-cased extension and, for a file that exists and is not
// empty, by its content. Opens and closes the file itself.
TArchiveKind DetectArchiveKind(const std::string& file_name);

// Offset of the end-of-central-directory record, with the stream left on it; or
// -1 with the stream where it was. The record nearest the end whose comment
// length fits in the rest of the file wins.
int64_t FindDirectoryEnd(TStream& stream);

// ---- small helpers ----------------------------------------------------------------

// ASCII upper-casing (bytes above 127 are left alone).
std::string AsciiUpper(std::string text);

// The local time of a DOS date/time (date high 16 bits), or nothing when the
// fields are out of range.
std::optional<std::time_t> DosDateTimeToTime(uint32_t dos_date_time);

}  // namespace tovrik
