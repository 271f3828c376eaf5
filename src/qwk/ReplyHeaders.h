// What a reply's 25-byte header fields cannot hold: its full To and Subject, the
// Message-ID it answers and the time it was written with the local offset. They
// are kept beside the reply file (BBSID.MSG, which stays as mail doors read it) in
// its sidecar, BBSID.MSG + ".HDR", and go into the reply packet as HEADERS.DAT.
//
// Sidecar layout: one section per reply, "[" + the hexadecimal byte offset of its
// header block in the reply file + "]", then "Key: value" lines: "Crc32" (of the
// reply's header and text blocks as they are in the reply file: a section whose
// reply is no longer at that offset, changed or gone, counts for nothing), "To",
// "Subject", "WhenWritten" and "In-Reply-To" when known. Values are code page 437
// bytes, as the header fields are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qwk/FullHeader.h"
#include "qwk/Vardec.h"

namespace tovrik {

// ---- the reply file --------------------------------------------------------------------

// One message of a reply file: its header block's byte offset and its length in
// bytes (header and text blocks).
struct TReplyFileMessage {
  std::size_t Offset = 0;
  std::size_t Size = 0;
};

// A reply file's bytes and the messages in them: header blocks followed from the
// second block (the first holds the BBS ID) by their block counts, up to the first
// block that is no header or whose count runs past the end. Bytes from `End` on
// are no message and are kept as they are.
struct TReplyFileContents {
  std::string Bytes;
  std::vector<TReplyFileMessage> Messages;
  std::size_t End = 0;

  QwkBlock HeaderOf(const TReplyFileMessage& m) const;
  std::string_view MessageBytes(const TReplyFileMessage& m) const {
    return std::string_view(Bytes).substr(m.Offset, m.Size);
  }
  std::string_view TextOf(const TReplyFileMessage& m) const { return MessageBytes(m).substr(QwkBlockSize); }
};
TReplyFileContents ParseReplyFile(std::string bytes);

// ---- full values of a reply ------------------------------------------------------------

struct TReplyHeaders {
  std::string To;       // full, code page 437
  std::string Subject;  // full, code page 437
  std::optional<TWhenWritten> WhenWritten;
  std::optional<std::string> InReplyTo;  // the Message-ID of the message answered
};

// A text field's bytes as a full value: code page 437 kept (unlike FieldText),
// control bytes dropped, the blanks around it removed.
std::string FieldValueBytes(const QwkBlock& header, QwkField field);

// The values a header's own fields give, for a reply without a sidecar section:
// the time written taken as local time with the offset given.
TReplyHeaders HeadersFromFields(const QwkBlock& header, int utcOffsetMinutes);

// The conference a reply is posted in, as its message-number field names it (the
// 16-bit field when that is not a number).
std::string ReplyConference(const QwkBlock& header);

// "YYYYMMDDhhmmss" + "+hhmm" or "-hhmm" + two spaces + the zone code: the offset
// in minutes as a 16-bit number in four hex digits (-480 is "fe20").
std::string FormatWhenWritten(const TWhenWritten& when);

// The offset of local time from UTC now, in minutes east.
int LocalUtcOffsetMinutes();

// ---- the sidecar -----------------------------------------------------------------------

struct TSidecarEntry {
  std::size_t Offset = 0;
  uint32_t Crc = 0;
  TReplyHeaders Values;
};

std::filesystem::path SidecarPath(const std::filesystem::path& replyFile);
std::string FormatSidecar(const std::vector<TSidecarEntry>& entries);
std::vector<TSidecarEntry> ParseSidecar(std::string_view text);
// The sidecar of a reply file; empty when there is none or it cannot be read.
std::vector<TSidecarEntry> LoadSidecar(const std::filesystem::path& replyFile);

// The entry for a message of the file (at its offset, with its CRC).
TSidecarEntry MakeSidecarEntry(const TReplyFileContents& file, const TReplyFileMessage& m, TReplyHeaders values);

// The sidecar values of each message of the file, in order; none where the sidecar
// has no section that matches the message as it is. A sidecar may list several
// sections for one offset (while a rewrite of the reply file is under way); the
// one whose CRC matches counts.
std::vector<std::optional<TReplyHeaders>> MatchSidecar(const TReplyFileContents& file,
                                                       const std::vector<TSidecarEntry>& entries);

// ---- HEADERS.DAT -----------------------------------------------------------------------

// One section of a reply packet's HEADERS.DAT.
struct THeadersDatSection {
  std::size_t Offset = 0;  // of the message's header block in BBSID.MSG
  std::string To, Subject;
  std::optional<TWhenWritten> WhenWritten;
  std::optional<std::string> InReplyTo;
  std::string Conference;
  // Further "Key: value" lines, written after the others in this order.
  std::vector<std::pair<std::string, std::string>> Extra;
};

// HEADERS.DAT as a BBS reads it from a reply packet: "[" + lower-case hex offset
// + "]", then "To: ", "Subject: ", "WhenWritten: ", "In-Reply-To: " when known,
// "Conference: " and the extra lines; CR LF line ends, an empty line between
// sections. Line ends and other control bytes inside a value are left out.
std::string FormatHeadersDat(const std::vector<THeadersDatSection>& sections);

}  // namespace tovrik
