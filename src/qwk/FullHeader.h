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

// The time of a "WhenWritten:" value; none when it does not read as one (a
// missing or malformed offset, a field out of its range).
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

// A message's header lines as shown, and where its text begins.
struct TFullHeader {
  std::string Subject;
  std::string To;
  std::string From;
  // Offset into the text blocks' bytes of the first byte shown: the header lines
  // at the start (and the empty line ending them) are left out.
  std::size_t TextStart = 0;
};

// Each value comes from HEADERS.DAT when it lists one, else from a header line at
// the start of the text, else from the header block's field. A full value counts
// only when it begins with what the field holds (ignoring letter case), since the
// field is the value cut to 25 bytes; a line at the start of the text that does
// not is text, and ends the header lines. Values hold the bytes 32 to 127 only
// (as fields are read), end at a line end (227), and have their blanks around
// them removed.
TFullHeader FullHeader(const QwkBlock& header, std::string_view text, const THeaderValues* listed = nullptr);

}  // namespace tovrik
