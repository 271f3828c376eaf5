// Writing a ZIP archive: each member as its local header and deflated data, then
// the central directory and the end record, the same records the reader takes
// apart. Only what a reply packet needs: deflated members, no comments, no extra
// fields, no encryption, no ZIP64.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "archive/ArchiveTypes.h"
#include "archive/ZipTypes.h"

namespace tovrik {

// What the writer puts into every header it writes.
constexpr uint16_t kZipWriterVersionMadeBy = 20;  // 2.0, host 0 (MS-DOS): names are code page 437
constexpr uint16_t kZipWriterVersionNeeded = 20;  // 2.0: deflate
constexpr uint16_t kZipMethodDeflated = 8;
constexpr uint32_t kZipDosArchiveAttribute = 0x20;
// Sizes and offsets stay below 2 GiB (the reader takes them as signed 32-bit
// numbers), and the member count below 0xFFFF (which readers take as a sign of
// ZIP64).
constexpr int64_t kZipWriterMaxOffset = INT32_MAX;
constexpr size_t kZipWriterMaxMembers = 0xFFFE;

class TZipWriter {
 public:
  // The archive is written from the stream's current position, which is taken as
  // the start of the file. The stream must be able to seek back: each local
  // header is completed once its data have been written.
  explicit TZipWriter(TStream& out);

  // Adds a member named `name` (the bytes as stored, code page 437, "/" between
  // levels) holding everything `data` delivers from its position to its end,
  // deflated at zlib's default level. `dosDateTime` is the member's DOS date
  // (high 16 bits) and time. Raises EArchiveException for a name that is empty,
  // longer than 65535 bytes or holds a zero byte, and when the archive would grow
  // beyond the limits above; write errors of the stream pass through.
  void AddDeflated(const std::string& name, TStream& data, uint32_t dosDateTime);

  // Writes the central directory and the end record. Nothing can be added after.
  void Finish();

  // The central headers of the members added so far, in order.
  const std::vector<TZipDirectoryFileHeader>& Members() const { return members_; }

 private:
  TStream& out_;
  int64_t start_;
  std::vector<TZipDirectoryFileHeader> members_;
  bool finished_ = false;
};

// The DOS date (high 16 bits) and time of a moment, in local time. DOS time counts
// in two seconds (an odd second is taken down); moments before 1980 are written as
// 1980-01-01 00:00:00 and those after 2107 as 2107-12-31 23:59:58, the limits of
// the format.
uint32_t TimeToDosDateTime(std::time_t moment);

}  // namespace tovrik
