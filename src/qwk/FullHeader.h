// The full subject and names of a message. A header block has room for 25 bytes
// of each; many BBSes give the whole values in HEADERS.DAT, or in "To: ",
// "From: " and "Subject: " lines at the start of the message text. The reader and
// `tovrik-cli qwk show` take the values from here, and leave those lines out of
// the text they show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/AsciiCase.h"
#include "qwk/Vardec.h"

namespace tovrik {

// When a message was written, in the writer's local time: "WhenWritten:" as
// "YYYYMMDDhhmmss" + "+hhmm" or "-hhmm" (the offset from UTC), then a
// four-hex-digit zone code.
struct TWhenWritten {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  int OffsetMinutes = 0;  // east of UTC
  uint16_t ZoneCode = 0;  // 0 when the value gives none
};

// Text of the packet's key and value files (HEADERS.DAT, VOTING.DAT): blanks
// (space, tab) around a value, keys compared in any ASCII letter case, and the
// true of "Key = true" ("true", "yes" in any case, or "1").
std::string_view TrimmedBlanks(std::string_view text);
// Its lines (ended by LF or CR LF) that start something: empty lines and the
// indented continuations of the line before are left out.
std::vector<std::string_view> KeyFileLines(std::string_view text);
bool IsTrueValue(std::string_view value);

// The time of a "WhenWritten:" value; none when it does not read as one (a
// missing or malformed offset, a field out of its range). "Z" in place of the
// offset is UTC (+0000).
std::optional<TWhenWritten> ParseWhenWritten(std::string_view value);

// What HEADERS.DAT lists for one message; a value it does not give is none.
struct THeaderValues {
  std::optional<std::string> Subject;
  std::optional<std::string> To;
  std::optional<std::string> From;
  std::optional<std::string> MessageId;   // "Message-ID:"
  std::optional<std::string> InReplyTo;   // "In-Reply-To:": the Message-ID answered
  std::optional<std::string> Conference;  // "Conference:" as written
  std::optional<TWhenWritten> WhenWritten;
  bool Utf8 = false;     // "Utf8 = true": the text is UTF-8, its lines end with LF
  bool Flowed = false;   // "Format = flowed": its paragraphs may be reflowed
};

// The bytes of a file of the packet directory (its name in any letter case);
// empty when there is none or it cannot be read.
std::string ReadPacketTextFile(const std::filesystem::path& packetDir, std::string_view name);

// The byte offset a section line of HEADERS.DAT names in hexadecimal, "[80]";
// none for another line.
std::optional<uint64_t> SectionOffset(std::string_view line);

// HEADERS.DAT: one section per message, "[" + the byte offset of its header block
// in the message file in hexadecimal + "]", followed by "Key: value" lines. The
// sender's name is the "Sender" key (some boards write "From"); the first of each
// key in a section counts, and indented continuation lines are skipped.
class THeadersFile {
 public:
  // The packet directory's HEADERS.DAT (any letter case); empty when there is
  // none or it cannot be read.
  static THeadersFile Load(const std::filesystem::path& packetDir);
  static THeadersFile Parse(std::string_view text);

  // The values listed for the message whose header is this block; none when the
  // file has no section for it.
  const THeaderValues* Find(int64_t headerBlock) const;
  std::size_t Size() const { return messages_.size(); }

 private:
  std::unordered_map<int64_t, THeaderValues> messages_;
};

// A text field of a header with the blanks around it removed.
std::string HeaderFieldValue(const QwkBlock& header, QwkField field);

// The offset from UTC of a zone code (the four hex digits after a "WhenWritten:"
// time, or an "@TZ:" kludge line): a signed count of minutes when it is one
// (-720..+720), else minutes in the low 12 bits with 0x1000 marking a zone east
// of UTC, 0x2000 or 0x4000 one west of it, and 0x8000 daylight saving time (an
// hour more). None for a code that is neither.
std::optional<int> ZoneCodeOffset(uint16_t code);

struct TPoll;

// A message's header lines as shown, and where its text begins.
struct TFullHeader {
  std::string Subject;
  std::string To;
  std::string From;
  // Offset into the text blocks' bytes of the first byte shown: the header lines
  // at the start (and the empty line ending them) are left out, and so are the
  // packet's kludge lines there ("@MSGID:", "@REPLY:", "@TZ:", "@VIA:").
  std::size_t TextStart = 0;
  bool Utf8 = false;    // the text is UTF-8 and its lines end with LF (HEADERS.DAT)
  bool Flowed = false;  // its paragraphs may be reflowed (HEADERS.DAT)
  // The writer's time with its offset: HEADERS.DAT's "WhenWritten:", else the
  // header's date and time with the offset of an "@TZ:" line; none without either.
  std::optional<TWhenWritten> When;
  // Set by AddVotingInfo (MessagePresentation.h): the poll this header is, or the
  // up and down votes of the message ("+5 -1"; empty without any) and the polls
  // shown after its text.
  const TPoll* Poll = nullptr;
  std::string Votes;
  std::vector<const TPoll*> Polls;
};

// Each value comes from HEADERS.DAT when it lists one, else from a header line at
// the start of the text, else from the header block's field. A full value counts
// only when it begins with what the field holds (ignoring letter case), since the
// field is the value cut to 25 bytes; a line at the start of the text that does
// not is text, and ends the header lines. Values hold the bytes 32 to 127 only
// (as fields are read), end at a line end (227), and have their blanks around
// them removed; the values of a UTF-8 message (from HEADERS.DAT or its lines,
// which end with LF) also keep their well-formed UTF-8 characters.
TFullHeader FullHeader(const QwkBlock& header, std::string_view text, const THeaderValues* listed = nullptr);

}  // namespace tovrik
