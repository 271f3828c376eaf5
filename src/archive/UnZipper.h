// The unzipper component and the extraction driver: choosing items by mask,
// building target paths inside the base directory, decoding each item through a
// temporary file, checking its CRC, stamping time and mode, reporting progress
// and failures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/ArchiveTypes.h"
#include "archive/ZipArchive.h"
#include "archive/ZipTypes.h"

namespace tovrik {

// A progress meter as the unzipper sees it. The meter shows 100 as empty.
class TMeterLink {
 public:
  virtual ~TMeterLink() = default;
  virtual void DoProgress(uint8_t percent) = 0;
  virtual void Reset() = 0;
};

class TUnZipper {
 public:
  TUnZipper();
  ~TUnZipper();
  TUnZipper(const TUnZipper&) = delete;
  TUnZipper& operator=(const TUnZipper&) = delete;

  // With an archive open the value is validated (ENoSuchDirectory) and kept in
  // the archive's form; without one it is stored as given.
  const std::string& BaseDirectory() const { return base_directory_; }
  void SetBaseDirectory(const std::string& directory);

  // Assigning a name opens the archive and reads its directory; an empty name
  // releases it. Errors reach the caller (see the error family).
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& file_name);

  // Extracts every item that matches the mask ("*.*", "*.TXT;*.DAT") into the
  // base directory. Failed items go to OnProcessItemFailure; ENoArchive when no
  // archive is open.
  void ExtractByMask(const std::string& mask);
  // Closes the archive file (so that it can be renamed); nothing when none is open.
  void ReleaseArchive();

  // The open archive, or null.
  TZipArchive* Archive() const { return archive_.get(); }
  // True while an operation runs; calls that would change or free the archive
  // (reached from a meter's or an event's message processing) are refused then.
  bool Busy() const { return busy_; }

  TExtractOptions ExtractOptions = eoCreateDirs;
  TMeterLink* ArchiveProgressMeter = nullptr;
  TMeterLink* ItemProgressMeter = nullptr;
  std::string Password;
  uint8_t PasswordRetries = 3;
  std::string TempDirectory;  // kept; extraction writes beside the target instead

  std::function<void(TUnZipper& sender, uint8_t progress, bool& abort)> OnArchiveProgress;
  std::function<void(TUnZipper& sender, TZipItem& item, uint8_t progress, bool& abort)>
      OnArchiveItemProgress;
  std::function<void(TUnZipper& sender)> OnChange;
  std::function<void(TUnZipper& sender, std::string& name, bool& confirm)> OnConfirmOverwrite;
  std::function<void(TUnZipper& sender, TZipItem& item, TProcessType type, bool& confirm)>
      OnConfirmProcessItem;
  std::function<void(TUnZipper& sender)> OnLoad;
  std::function<void(TUnZipper& sender, std::string& new_password)> OnNeedPassword;
  // The message is the error's text (e.g. "Failed CRC Check").
  std::function<void(TUnZipper& sender, TZipItem& item, TProcessType type, TErrorClass error_class,
                     int error_code, const std::string& message)>
      OnProcessItemFailure;

 private:
  void Release();
  void Connect(TZipArchive& archive);
  void CheckNotBusy() const;

  std::string base_directory_;
  std::string file_name_;
  std::unique_ptr<TZipArchive> archive_;
  bool busy_ = false;
};

// ---- the driver ------------------------------------------------------------------

// Whole-archive percentage of `done` out of `total` items.
uint8_t ArchivePercent(int64_t done, int64_t total);

// "*" any run, "?" one character, others exactly; "*" and "*.*" match any
// non-empty text; an empty text matches only an empty pattern.
bool WildcardMatch(const std::string& text, const std::string& pattern);

// Masks separated by ";", compared ASCII-upper-cased, "/" and "\" alike; a mask
// with a directory part also checks the item's directory part.
bool ItemMatchesMask(const TZipItem& item, const std::string& mask);

// Extracts the matching items in directory order, reporting archive progress
// after every item (matching or not) and 100 at the end.
void ExtractByMask(TZipArchive& archive, const std::string& mask);

// Extracts one item; any error of the item is reported through OnItemFailure
// and not raised.
void ExtractOne(TZipArchive& archive, int index);

// The target path of an item name, or nothing when the item is to be skipped
// (no file-name part, or the overwrite was declined). Creates missing
// directories with eoCreateDirs. Names that would leave the base directory
// raise EArchiveException.
std::optional<std::string> ResolveTargetPath(TZipArchive& archive, const std::string& name);

// Decodes the item into a temporary file beside the target, stamps its time and
// mode and moves it over the target. On failure only the temporary file is
// removed: the target is left as it was.
void ExtractItemToFile(TZipArchive& archive, TZipItem& item, const std::string& name);

// Decodes the item's data into the destination by its method and checks the CRC
// (a mismatch goes to OnItemFailure as ecArchive 23; without one it raises
// EZipBadCRC). More output than the declared size raises EItemTooLarge, an item
// whose bytes meet another's EItemOverlaps, a stored item whose two sizes differ
// EStoredSizesDiffer.
void ExtractItemToStream(TZipArchive& archive, TZipItem& item, TStream& destination);

// Method 0: copies the declared uncompressed size (which the caller has found
// equal to the stored size) in slices of 1,024 bytes and returns the CRC-32 of
// what it wrote.
uint32_t CopyStoredData(TZipArchive& archive, TZipItem& item, TStream& source, TStream& destination);

// The file mode of an extracted item: permission bits of a Unix mode in the
// upper 16 bits (no set-ID or sticky bits), else 0666; the DOS read-only bit
// clears the write bits; then the file-creation mask takes its bits away, and
// a Unix mode stays readable by the owner.
unsigned ItemFileMode(uint32_t external_attributes, unsigned umask);

// An item whose data decodes to more than its directory entry declares.
class EItemTooLarge : public EZipException {
 public:
  EItemTooLarge() : EZipException(0, "Item data larger than its declared size") {}
};

// A stored item whose compressed and uncompressed sizes differ.
class EStoredSizesDiffer : public EZipException {
 public:
  EStoredSizesDiffer() : EZipException(0, "Cannot extract file - stored item sizes differ") {}
};

// Passes writes on to another stream, and raises EItemTooLarge instead of
// writing past the limit (a position, so rewriting earlier bytes is fine).
class TBoundedStream : public TStream {
 public:
  TBoundedStream(TStream& destination, uint64_t limit) : destination_(destination), limit_(limit) {}
  size_t Read(void* buffer, size_t count) override { return destination_.Read(buffer, count); }
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return destination_.Seek(offset, origin); }

 private:
  TStream& destination_;
  uint64_t limit_;
};

}  // namespace tovrik
