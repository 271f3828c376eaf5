// What the ZModem receiver decides about an offered file before it touches the
// disk: the file information of a ZFILE subpacket, the safe local name, and what
// the management and conversion options make of a file that already exists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tovrik {

// The fields of a ZFILE subpacket this receiver reads.
struct TZFileInfo {
  std::string Name;     // as offered, up to 254 bytes (upper-cased when asked)
  int32_t Length = 0;   // 0 when absent or not a decimal number
  // Seconds since 1970-01-01 00:00 UTC, the standard's modification time; the
  // time of parsing when the field is empty, 0 when it is not octal.
  int64_t Date = 0;
};

// Parses "name NUL length SP date ..." (later fields are not read). now is the
// time in seconds since 1970 UTC that stands in for an empty date field.
TZFileInfo ParseFileInfo(std::span<const uint8_t> subpacket, bool upcase, int64_t now);

// The name with every control byte (0-31, 127) made "_".
std::string WithoutControlBytes(std::string name);

// The offered name as a name inside the destination folder: only the part after
// the last "/", "\" or ":", with control bytes made "_". Nothing when that part
// is empty, "." or "..": such a file is refused.
std::optional<std::string> LocalFileName(const std::string& offered);

// The management option of a ZFILE header: ZF1, or the local option when the
// override is on. No management bits (ZF1 & 0x1F is 0: the sender states none)
// means protect; the skip-if-absent bit (0x80) is kept.
uint32_t FileManagementOption(uint8_t zf1, bool overrideOption, uint32_t localOption);

// What becomes of an offered file.
enum class TZOpenAction : uint8_t {
  oaCreate,         // no such file: created
  oaOverwrite,      // an existing file is truncated and written from the start
  oaResume,         // an existing shorter file is continued at its end (ZRPOS at its size)
  oaAppend,         // the data go after an existing file's end (ZRPOS 0)
  oaSkipAbsent,     // skip-if-absent and there is no such file (status 4706)
  oaSkipExisting,   // the management option protects the existing file (status 4707)
};

struct TZLocalFile {
  bool Exists = false;
  int64_t Size = 0;
  int64_t Date = 0;  // seconds since 1970 UTC
};

// The decision of ZModem's OpenForWrite. management: low 3 bits the option 0..7,
// bit 7 skip-if-absent. conversion: ZF0 of the ZFILE header (ZCRESUM = 3 in the
// low two bits asks for resume; recover acts as if it did). Newer means the
// sender's date is more than one second after the local one.
TZOpenAction DecideOpen(const TZLocalFile& local, const TZFileInfo& offered, uint32_t management,
                        uint32_t conversion, bool recover);

}  // namespace tovrik
