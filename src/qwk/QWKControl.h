// Reading an unpacked QWK packet directory: the control file, the index files, file
// names inside the packet, and the small field operations on 128-byte header blocks.
//
// Everything here treats the packet as outside input: counts and names read from it
// are checked before they are used, and no name read from it can lead outside the
// packet directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qwk/Vardec.h"

namespace tovrik {

// A packet file that cannot be read as its format says (what, where, why).
class EQwkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Field operations -------------------------------------------------------------

// Microsoft Binary Format single-precision number (bytes in file order, exponent in
// b3) to an integer, fraction dropped. Magnitudes beyond 32 bits saturate at the
// int32 limits.
int32_t MsbinToInt(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
int32_t MsbinToInt(const uint8_t bytes[4]);

// The field's bytes whose codes are 32 to 127, in order; every other byte is dropped
// and nothing is trimmed.
std::string FieldText(const uint8_t* field, std::size_t width);
std::string FieldText(const QwkBlock& block, QwkField field);

// Writes text into the field from its first byte, at most `width` bytes, and fills
// the rest with spaces. A text longer than 32676 bytes is written as "ERR".
void PutFieldText(std::string_view text, uint8_t* field, std::size_t width);
void PutFieldText(std::string_view text, QwkBlock& block, QwkField field);

// The integer value of a text: leading blanks and one sign are allowed; when the
// text is not entirely a number, the value of the digits before the first offending
// character (0 when there are none). A digit that would overflow 32 bits offends.
int32_t LeadingNumber(std::string_view text);

// The text shown for a header's status byte.
std::string StatusByteText(uint8_t status);

// Block count of a header block (0 when the block is not a header).
int32_t HeaderBlockCount(const QwkBlock& header);

// ---- Names inside the packet directory ---------------------------------------------

// The BBS ID from control-file line 5: the text after its first comma, or the whole
// line when it has no comma; surrounding blanks removed.
std::string BbsIdFromLine(std::string_view line);

// A text reduced to what may stand in a single file name: "/", "\", NUL and control
// characters are dropped. Empty when nothing usable is left (also for "." and "..").
std::string SafeFileNamePart(std::string_view text);

// The text without the spaces and tabs around it.
std::string_view TrimBlanks(std::string_view text);

// True when the text is a non-empty run of the digits 0-9.
bool IsPlainDecimal(std::string_view text);

// The regular file in `dir` whose name equals `name` without regard to ASCII letter
// case; an exact match wins, otherwise the first match in name order. Names with a
// path separator, "." and "..", and symbolic links are never matched.
std::optional<std::filesystem::path> FindPacketFile(const std::filesystem::path& dir,
                                                    std::string_view name);

// ---- Control file ------------------------------------------------------------------

// Reads `packetDir`/control.dat (any letter case) into `info`. On failure returns
// false with a one-line reason in `error`; `info` is then only partly filled.
// Sets PacketName to the directory's last component.
bool ReadControlFile(const std::filesystem::path& packetDir, ControlRec& info,
                     std::string& error);
// The same for the packet directory `workPath`/`packetName`.
bool ReadControlFile(const std::filesystem::path& workPath, const std::string& packetName,
                     ControlRec& info, std::string& error);

// ---- Index files -------------------------------------------------------------------

// The index file of conference `number`: n.NDX, then 0n.NDX, 00n.NDX, 000n.NDX, any
// letter case. None when the number is not a plain decimal number.
std::optional<std::filesystem::path> FindNdxFile(const std::filesystem::path& packetDir,
                                                 std::string_view number);

// Number of 5-byte records of the conference's index file; 0 when there is none or
// it cannot be read. A partial record at the end is ignored.
int64_t CountNdxRecords(const std::filesystem::path& packetDir, std::string_view number);

struct NdxContents {
  std::vector<IndexRec> Records;  // at most the limit given, in file order
  bool Truncated = false;         // the file holds more records than the limit
};

// Reads an index file's records, tagging each with the conference number text.
// Throws EQwkError when the file cannot be opened or read.
NdxContents ReadNdxFile(const std::filesystem::path& path, std::string_view conference,
                        std::size_t limit = MaxIndexEntries);

}  // namespace tovrik
