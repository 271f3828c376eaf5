#include "qwk/FullHeader.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "config/AsciiCase.h"
#include "platform/CodePage437.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkMessage.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A full value as a field would read it: up to a line end, the bytes 32 to 127,
// blanks around it removed. UTF-8 values end at LF and keep their well-formed
// characters.
std::string CleanValue(std::string_view raw, bool utf8 = false) {
  const std::size_t end = raw.find(utf8 ? '\n' : static_cast<char>(QwkLineEnd));
  if (end != std::string_view::npos) raw = raw.substr(0, end);
  std::string value;
  value.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const auto u = static_cast<unsigned char>(raw[i]);
    char32_t c;
    std::size_t length = 1;
    if (u >= 32 && u <= 127) {
      value += raw[i];
    } else if (utf8 && u >= 0x80 && DecodeUtf8(raw, i, c, length)) {
      value.append(raw.substr(i, length));
    } else {
      length = 1;
    }
    i += length;
  }
  return std::string(TrimmedView(value));
}

// The field is the full value cut to its width.
bool Extends(std::string_view full, std::string_view field) {
  return full.size() >= field.size() && EqualIgnoringAsciiCase(full.substr(0, field.size()), field);
}

// "[80]": the header block of that hexadecimal byte offset; none for another
// line, or an offset that is not at the start of a block.
std::optional<int64_t> SectionBlock(std::string_view line) {
  const auto offset = SectionOffset(line);
  if (!offset || *offset % QwkBlockSize != 0) return std::nullopt;
  return static_cast<int64_t>(*offset / QwkBlockSize) + 1;
}

// Values are kept as they stand until the section's "Utf8" key is known (see
// Parse).
void Keep(std::optional<std::string>& slot, std::string_view raw) {
  if (!slot) slot = std::string(raw);
}

// "true" / "yes" / "1" in any letter case.
bool IsTrue(std::string_view value) {
  value = TrimmedView(value);
  return EqualIgnoringAsciiCase(value, "true") || EqualIgnoringAsciiCase(value, "yes") || value == "1";
}

// The number of `count` decimal digits at `at`; none when one is not a digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

std::optional<uint64_t> SectionOffset(std::string_view line) {
  line = TrimmedView(line);
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return std::nullopt;
  const std::string_view digits = line.substr(1, line.size() - 2);
  if (digits.size() > 12) return std::nullopt;
  uint64_t offset = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    offset = offset * 16 + static_cast<uint64_t>(d);
  }
  return offset;
}

std::vector<std::string_view> KeyFileLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !IsBlank(line.front())) lines.push_back(line);
  }
  return lines;
}

std::string_view TrimmedBlanks(std::string_view text) { return TrimmedView(text); }
bool IsTrueValue(std::string_view value) { return IsTrue(value); }

std::optional<TWhenWritten> ParseWhenWritten(std::string_view value) {
  value = TrimmedView(value);
  // "20260116030515-0800  fe20": 14 digits, a sign, 4 digits, then the zone code;
  // "20270104133807Z      0000" is UTC.
  if (value.size() >= 15 && value[14] == 'Z') {
    std::string utc(value.substr(0, 14));
    utc += "+0000";
    if (value.size() > 15) utc += value.substr(15);
    return ParseWhenWritten(utc);
  }
  if (value.size() < 19 || (value[14] != '+' && value[14] != '-')) return std::nullopt;
  TWhenWritten when;
  int* parts[] = {&when.Year, &when.Month, &when.Day, &when.Hour, &when.Minute, &when.Second};
  const std::size_t widths[] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    const auto n = Digits(value, at, widths[i]);
    if (!n) return std::nullopt;
    *parts[i] = *n;
    at += widths[i];
  }
  const auto hours = Digits(value, 15, 2), minutes = Digits(value, 17, 2);
  if (!hours || !minutes || *hours > 14 || *minutes > 59) return std::nullopt;
  if (when.Month < 1 || when.Month > 12 || when.Day < 1 || when.Day > 31 || when.Hour > 23 ||
      when.Minute > 59 || when.Second > 60)
    return std::nullopt;
  when.OffsetMinutes = (*hours * 60 + *minutes) * (value[14] == '-' ? -1 : 1);
  const std::string_view zone = TrimmedView(value.substr(19));
  if (zone.size() == 4) {
    unsigned code = 0;
    for (char c : zone) {
      const char l = AsciiLower(c);
      if (l >= '0' && l <= '9') {
        code = code * 16 + static_cast<unsigned>(l - '0');
      } else if (l >= 'a' && l <= 'f') {
        code = code * 16 + static_cast<unsigned>(l - 'a' + 10);
      } else {
        code = 0;
        break;
      }
    }
    when.ZoneCode = static_cast<uint16_t>(code);
  }
  return when;
}

std::string ReadPacketTextFile(const fs::path& packetDir, std::string_view name) {
  const auto path = FindPacketFile(packetDir, std::string(name));
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

THeadersFile THeadersFile::Load(const fs::path& packetDir) { return Parse(ReadPacketTextFile(packetDir, "HEADERS.DAT")); }

THeadersFile THeadersFile::Parse(std::string_view text) {
  THeadersFile file;
  THeaderValues* section = nullptr;
  for (const std::string_view line : KeyFileLines(text)) {
    if (line.front() == '[') {
      const auto block = SectionBlock(line);
      // A section named twice keeps what it listed first.
      section = block ? &file.messages_.try_emplace(*block).first->second : nullptr;
      continue;
    }
    if (!section) continue;
    const std::size_t sep = line.find_first_of(":=");
    if (sep == std::string_view::npos) continue;
    const std::string_view key = TrimmedView(line.substr(0, sep));
    const std::string_view value = line.substr(sep + 1);
    if (EqualIgnoringAsciiCase(key, "Subject")) {
      Keep(section->Subject, value);
    } else if (EqualIgnoringAsciiCase(key, "To")) {
      Keep(section->To, value);
    } else if (EqualIgnoringAsciiCase(key, "Sender") || EqualIgnoringAsciiCase(key, "From")) {
      Keep(section->From, value);
    } else if (EqualIgnoringAsciiCase(key, "Message-ID")) {
      Keep(section->MessageId, value);
    } else if (EqualIgnoringAsciiCase(key, "In-Reply-To")) {
      Keep(section->InReplyTo, value);
    } else if (EqualIgnoringAsciiCase(key, "Conference")) {
      Keep(section->Conference, value);
    } else if (EqualIgnoringAsciiCase(key, "WhenWritten")) {
      if (!section->WhenWritten) section->WhenWritten = ParseWhenWritten(value);
    } else if (EqualIgnoringAsciiCase(key, "Utf8")) {
      section->Utf8 = IsTrue(value);
    } else if (EqualIgnoringAsciiCase(key, "Format")) {
      section->Flowed = EqualIgnoringAsciiCase(TrimmedView(value), "flowed");
    }
  }
  // The values of a message that is not UTF-8 hold the bytes 32 to 127 only;
  // those of a UTF-8 message also their characters.
  for (auto& [block, values] : file.messages_) {
    for (std::optional<std::string>* v : {&values.Subject, &values.To, &values.From, &values.MessageId,
                                          &values.InReplyTo, &values.Conference})
      if (*v) **v = CleanValue(**v, values.Utf8);
  }
  return file;
}

const THeaderValues* THeadersFile::Find(int64_t headerBlock) const {
  const auto it = messages_.find(headerBlock);
  // The pointer leads into this object's map, so it is valid only as long as the THeadersFile is.
  return it == messages_.end() ? nullptr : &it->second;
}

std::string HeaderFieldValue(const QwkBlock& header, QwkField field) {
  return std::string(TrimmedView(FieldText(header, field)));
}

std::optional<int> ZoneCodeOffset(uint16_t code) {
  const auto plain = static_cast<int16_t>(code);
  if (plain >= -720 && plain <= 720) return plain;
  const int minutes = code & 0x0FFF;
  if (minutes > 720) return std::nullopt;
  const int daylight = (code & 0x8000) ? 60 : 0;  // clocks an hour ahead
  if (code & 0x1000) return minutes + daylight;
  if (code & 0x6000) return -minutes + daylight;
  return std::nullopt;
}

namespace {

// The packet's own lines at the start of a body: "@MSGID: <id>" and its kin.
bool IsKludgeLine(std::string_view line) {
  for (std::string_view k : {"@MSGID:", "@REPLY:", "@TZ:", "@VIA:"})
    if (line.starts_with(k)) return true;
  return false;
}

// The zone code of an "@TZ: 412c" line.
std::optional<uint16_t> KludgeZone(std::string_view line) {
  const std::string_view digits = TrimmedView(line.substr(4));
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned code = 0;
  for (char c : digits) {
    const char l = AsciiLower(c);
    if (l >= '0' && l <= '9') code = code * 16 + static_cast<unsigned>(l - '0');
    else if (l >= 'a' && l <= 'f') code = code * 16 + static_cast<unsigned>(l - 'a' + 10);
    else return std::nullopt;
  }
  return static_cast<uint16_t>(code);
}

}  // namespace

TFullHeader FullHeader(const QwkBlock& header, std::string_view text, const THeaderValues* listed) {
  TFullHeader full;
  full.Subject = HeaderFieldValue(header, QwkHeader::Subject);
  full.To = HeaderFieldValue(header, QwkHeader::To);
  full.From = HeaderFieldValue(header, QwkHeader::From);
  full.Utf8 = listed && listed->Utf8;
  full.Flowed = listed && listed->Flowed;
  if (full.Utf8) {
    // The fields of a UTF-8 message hold UTF-8 too (a character cut at the
    // field's end is dropped).
    auto field = [&header](QwkField f) {
      return CleanValue(std::string_view(reinterpret_cast<const char*>(header.data()) + f.Offset, f.Width), true);
    };
    full.Subject = field(QwkHeader::Subject);
    full.To = field(QwkHeader::To);
    full.From = field(QwkHeader::From);
  }
  const char lineEnd = full.Utf8 ? '\n' : static_cast<char>(QwkLineEnd);

  // The header lines at the start of the text, up to the first line that is none
  // of them; an empty line right after them belongs to them. Kludge lines among
  // them are left out too.
  struct TLine {
    std::string_view Prefix;
    std::string* Value;
  } lines[] = {{"Subject: ", &full.Subject}, {"To: ", &full.To}, {"From: ", &full.From}};
  std::optional<std::string> fromText[3];
  std::optional<uint16_t> zone;
  bool any = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(lineEnd, start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (full.Utf8 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (any) full.TextStart = next;
      break;
    }
    bool taken = false;
    if (IsKludgeLine(line)) {
      if (line.starts_with("@TZ:") && !zone) zone = KludgeZone(line);
      taken = true;
    }
    for (std::size_t i = 0; !taken && i < std::size(lines); ++i) {
      if (!line.starts_with(lines[i].Prefix)) continue;
      std::string value = CleanValue(line.substr(lines[i].Prefix.size()), full.Utf8);
      if (!Extends(value, *lines[i].Value)) break;
      if (!fromText[i]) fromText[i] = std::move(value);
      taken = true;
      break;
    }
    if (!taken) break;
    any = true;
    full.TextStart = next;
    start = next;
  }

  const std::optional<std::string>* fromList[3] = {nullptr, nullptr, nullptr};
  if (listed) {
    fromList[0] = &listed->Subject;
    fromList[1] = &listed->To;
    fromList[2] = &listed->From;
  }
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    std::string& value = *lines[i].Value;
    if (fromList[i] && *fromList[i] && Extends(**fromList[i], value)) {
      value = **fromList[i];
    } else if (fromText[i]) {
      value = *fromText[i];
    }
  }

  if (listed && listed->WhenWritten) {
    full.When = listed->WhenWritten;
  } else if (zone) {
    // The header's date and time are the writer's; the kludge gives the offset.
    const auto offset = ZoneCodeOffset(*zone);
    try {
      const QwkDateTime t = HeaderDateTime(header);
      if (offset) full.When = TWhenWritten{t.Year, t.Month, t.Day, t.Hour, t.Minute, 0, *offset, *zone};
    } catch (const EQwkError&) {
    }
  }
  return full;
}

}  // namespace tovrik
