/*
 * Reads a reply file back into its messages and keeps the full header values of those messages in
 * a text sidecar beside it. ParseReplyFile walks the blocks, and MakeSidecarEntry ties a message's
 * values to its offset and CRC. FormatSidecar and ParseSidecar turn such entries into text and
 * back, and MatchSidecar hands the values to the messages that still have the same offset and
 * bytes. FormatHeadersDat writes similar sections for HEADERS.DAT, without the CRC but with the
 * conference and extra keys.
 */
#include "qwk/ReplyHeaders.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/Crc.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkMessage.h"
#include "qwk/TempFile.h"

namespace tovrik {

namespace fs = std::filesystem;

// ---- the reply file --------------------------------------------------------------------

QwkBlock TReplyFileContents::HeaderOf(const TReplyFileMessage& m) const {
  // Copies a whole block without a bounds check, so the offset must have one behind it;
  // ParseReplyFile asks only for blocks below its whole-block count.
  QwkBlock header{};
  std::copy_n(Bytes.begin() + static_cast<std::ptrdiff_t>(m.Offset), QwkBlockSize, header.begin());
  return header;
}

TReplyFileContents ParseReplyFile(std::string bytes) {
  TReplyFileContents file;
  file.Bytes = std::move(bytes);
  const std::size_t blocks = file.Bytes.size() / QwkBlockSize;
  // Block 0 is the BBS ID block, so messages start at block 1. Each header's count leads to the
  // next header: a count of 3 at block 1 puts the next one at block 4, offset 512.
  std::size_t at = 1;
  for (; at < blocks;) {
    TReplyFileMessage m;
    m.Offset = at * QwkBlockSize;
    const int32_t count = HeaderBlockCount(file.HeaderOf(m));
    // Without this stop a count of 0 would loop forever, and one beyond the remaining blocks would
    // make a message reach past the data. Messages found before it are kept.
    if (count <= 0 || static_cast<std::size_t>(count) > blocks - at) break;
    m.Size = static_cast<std::size_t>(count) * QwkBlockSize;
    file.Messages.push_back(m);
    at += static_cast<std::size_t>(count);
  }
  // End lies just after the last complete message. The minimum matters for a file shorter than one
  // block, where block 1 would already be past its end.
  file.End = std::min(at * QwkBlockSize, file.Bytes.size());
  return file;
}

// ---- full values of a reply ------------------------------------------------------------

std::string FieldValueBytes(const QwkBlock& header, QwkField field) {
  std::string value;
  for (std::size_t i = field.Offset; i < field.Offset + field.Width; ++i) {
    // Unlike FieldText, this keeps codes above 127, so code page letters survive; control bytes
    // and 127 are dropped.
    if (header[i] >= 32 && header[i] != 127) value += static_cast<char>(header[i]);
  }
  return std::string(TrimBlanks(value));
}

TReplyHeaders HeadersFromFields(const QwkBlock& header, int utcOffsetMinutes) {
  TReplyHeaders values;
  values.To = FieldValueBytes(header, QwkHeader::To);
  values.Subject = FieldValueBytes(header, QwkHeader::Subject);
  try {
    const QwkDateTime when = HeaderDateTime(header);
    TWhenWritten w;
    w.Year = when.Year;
    w.Month = when.Month;
    w.Day = when.Day;
    w.Hour = when.Hour;
    w.Minute = when.Minute;
    w.OffsetMinutes = utcOffsetMinutes;
    // The zone code is the offset in 16-bit two's complement: -300 minutes becomes fed4.
    w.ZoneCode = static_cast<uint16_t>(utcOffsetMinutes);
    values.WhenWritten = w;
  } catch (const EQwkError&) {
    // No time that reads as one: the section goes without.
  }
  return values;
}

std::string ReplyConference(const QwkBlock& header) {
  const std::string number = HeaderFieldValue(header, QwkHeader::MessageNumber);
  // The message number field, where BuildReply puts the conference, comes first; the two binary
  // bytes serve only when it is no plain number. Going through an integer drops leading zeros, so
  // "007" gives "7".
  if (IsPlainDecimal(number)) return std::to_string(LeadingNumber(number));
  return std::to_string(header[QwkHeader::Conference.Offset] | header[QwkHeader::Conference.Offset + 1] << 8);
}

std::string FormatWhenWritten(const TWhenWritten& w) {
  // The sign is printed separately, because an offset of -30 minutes has an hour part of 0 that
  // could not carry it. With -300 and zone code fed4, 14:07:00 on 5 March 2024 becomes
  // "20240305140700-0500  fed4".
  const int offset = w.OffsetMinutes < 0 ? -w.OffsetMinutes : w.OffsetMinutes;
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%c%02d%02d  %04x", w.Year % 10000, w.Month % 100,
                w.Day % 100, w.Hour % 100, w.Minute % 100, w.Second % 100, w.OffsetMinutes < 0 ? '-' : '+',
                offset / 60 % 100, offset % 60, static_cast<unsigned>(w.ZoneCode));
  return text;
}

int LocalUtcOffsetMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds and includes daylight saving time as it applies now, not on the date
  // of some message.
  return static_cast<int>(local.tm_gmtoff / 60);
}

// ---- the sidecar -----------------------------------------------------------------------

namespace {

// A value on one line: control bytes (line ends among them) left out.
std::string OneLine(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u != 127) out += c;
  }
  return out;
}

void Line(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append(": ").append(OneLine(value)).append("\r\n");
}

std::string Hex(std::size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

std::string_view Trimmed(std::string_view s) {
  // The carriage return goes first, as TrimBlanks removes only spaces and tabs and would stop at
  // it.
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return TrimBlanks(s);
}

}  // namespace

fs::path SidecarPath(const fs::path& replyFile) {
  fs::path path = replyFile;
  // Appended to the whole name, so "X.MSG" becomes "X.MSG.HDR".
  path += ".HDR";
  return path;
}

std::string FormatSidecar(const std::vector<TSidecarEntry>& entries) {
  std::string out;
  for (const TSidecarEntry& e : entries) {
    out += "[" + Hex(e.Offset) + "]\r\n";
    char crc[16];
    // Zero-padded, because ParseSidecar accepts a CRC only when it is eight characters long.
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(e.Crc));
    Line(out, "Crc32", crc);
    Line(out, "To", e.Values.To);
    Line(out, "Subject", e.Values.Subject);
    if (e.Values.WhenWritten) Line(out, "WhenWritten", FormatWhenWritten(*e.Values.WhenWritten));
    if (e.Values.InReplyTo) Line(out, "In-Reply-To", *e.Values.InReplyTo);
    out += "\r\n";
  }
  return out;
}

std::vector<TSidecarEntry> ParseSidecar(std::string_view text) {
  std::vector<TSidecarEntry> entries;
  TSidecarEntry* entry = nullptr;
  bool haveCrc = false;
  // Ends the open section. The entry is the last in the vector, so pop_back removes the right one;
  // clearing the pointer matters because a later emplace_back may move the elements.
  auto close = [&] {
    if (entry && !haveCrc) entries.pop_back();  // no CRC: it can match nothing
    entry = nullptr;
  };
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[') {
      close();
      // When the heading gives no offset, entry stays null and the lines up to the next heading
      // are skipped.
      const auto offset = SectionOffset(line);
      if (offset) {
        entries.emplace_back();
        entry = &entries.back();
        entry->Offset = static_cast<std::size_t>(*offset);
        haveCrc = false;
      }
      continue;
    }
    if (!entry) continue;
    // Splits at the first colon, so a subject such as "Re: Hello" keeps its own.
    const std::size_t sep = line.find(':');
    if (sep == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, sep));
    const std::string value(Trimmed(line.substr(sep + 1)));
    if (key == "Crc32") {
      char* end = nullptr;
      const unsigned long crc = std::strtoul(value.c_str(), &end, 16);
      // strtoul stops quietly at a bad character, so the end pointer must have reached the end of
      // the value. A later malformed Crc32 line clears the flag again, and the section is dropped.
      haveCrc = value.size() == 8 && end == value.c_str() + value.size();
      if (haveCrc) entry->Crc = static_cast<uint32_t>(crc);
    } else if (key == "To") {
      entry->Values.To = value;
    } else if (key == "Subject") {
      entry->Values.Subject = value;
    } else if (key == "WhenWritten") {
      entry->Values.WhenWritten = ParseWhenWritten(value);
    } else if (key == "In-Reply-To") {
      entry->Values.InReplyTo = value;
    }
  }
  // The last section has no heading after it to close it.
  close();
  return entries;
}

std::vector<TSidecarEntry> LoadSidecar(const fs::path& replyFile) {
  std::error_code ec;
  const fs::path path = SidecarPath(replyFile);
  // A missing or unreadable sidecar gives no entries, and MatchSidecar then returns no values for
  // any message.
  if (!fs::is_regular_file(path, ec)) return {};
  try {
    return ParseSidecar(ReadWholeFile(path));
  } catch (const EQwkError&) {
    return {};
  }
}

TSidecarEntry MakeSidecarEntry(const TReplyFileContents& file, const TReplyFileMessage& m, TReplyHeaders values) {
  // The CRC must cover the same bytes as in MatchSidecar, or no entry would ever match.
  const std::string_view bytes = file.MessageBytes(m);
  return TSidecarEntry{m.Offset, Crc32(bytes.data(), bytes.size()), std::move(values)};
}

std::vector<std::optional<TReplyHeaders>> MatchSidecar(const TReplyFileContents& file,
                                                       const std::vector<TSidecarEntry>& entries) {
  // One slot for each message, in the same order; a slot stays empty when nothing matches.
  std::vector<std::optional<TReplyHeaders>> values(file.Messages.size());
  if (entries.empty()) return values;
  for (std::size_t i = 0; i < file.Messages.size(); ++i) {
    const TReplyFileMessage& m = file.Messages[i];
    const std::string_view bytes = file.MessageBytes(m);
    const uint32_t crc = Crc32(bytes.data(), bytes.size());
    for (const TSidecarEntry& e : entries) {
      // The offset alone would give old values to a different message now at that place, and the
      // CRC alone could not tell identical messages apart. The first matching entry wins.
      if (e.Offset == m.Offset && e.Crc == crc) {
        values[i] = e.Values;
        break;
      }
    }
  }
  return values;
}

// ---- HEADERS.DAT -----------------------------------------------------------------------

std::string FormatHeadersDat(const std::vector<THeadersDatSection>& sections) {
  std::string out;
  for (const THeadersDatSection& s : sections) {
    out += "[" + Hex(s.Offset) + "]\r\n";
    Line(out, "To", s.To);
    Line(out, "Subject", s.Subject);
    if (s.WhenWritten) Line(out, "WhenWritten", FormatWhenWritten(*s.WhenWritten));
    if (s.InReplyTo) Line(out, "In-Reply-To", *s.InReplyTo);
    Line(out, "Conference", s.Conference);
    // Extra pairs follow the fixed keys in the order given, their values cleaned by Line like the
    // others.
    for (const auto& [key, value] : s.Extra) Line(out, key, value);
    out += "\r\n";
  }
  return out;
}

}  // namespace tovrik
