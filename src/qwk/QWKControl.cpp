/*
 * Turns a packet's raw bytes into values the reader can use: numbers and text out of fixed-width
 * header fields, the control file into a ControlRec, and index files into record lists. Reading
 * the control file comes first, because the conference numbers it yields, kept as text, are what
 * the index lookups take. File access goes through one name lookup that ignores letter case and
 * refuses names leading out of the directory. Control file problems come back as false with an
 * error text, while an index that cannot be read is thrown. The functions share no state.
 */
#include "qwk/QWKControl.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <system_error>

#include "config/AsciiCase.h"

namespace tovrik {

namespace fs = std::filesystem;

// ---- Field operations -------------------------------------------------------------

int32_t MsbinToInt(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  // A zero exponent byte means the value 0 whatever the mantissa holds; the hidden bit added below
  // would otherwise make it nonzero.
  if (b3 == 0) return 0;
  // 24-bit mantissa with its hidden leading bit; the binary point sits after bit 23
  // for an exponent of 128 + 24 = 152.
  int64_t m = (int64_t{b2 & 127} << 16) | (int64_t{b1} << 8) | b0 | 0x800000;
  // Example: bytes 00 00 20 84 (hex) give m = 0xA00000 and shift = 132 - 152 = -20, and m >> 20 is
  // 10.
  const int shift = int{b3} - 152;
  const bool negative = (b2 & 0x80) != 0;
  if (shift >= 8) {
    // m << 8 is at least 2^31: beyond what 32 bits hold.
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  if (shift >= 0) {
    m <<= shift;
  } else {
    // The mantissa is below 2^24, so 24 or more places leave nothing; testing first also avoids
    // shifting by more bits than the type has. The sign is applied afterwards, so fractions are
    // cut toward zero: -1.5 becomes -1.
    m = -shift >= 24 ? 0 : m >> -shift;
  }
  return static_cast<int32_t>(negative ? -m : m);
}

int32_t MsbinToInt(const uint8_t bytes[4]) {
  return MsbinToInt(bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::string FieldText(const uint8_t* field, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < width; ++i) {
    // Bytes outside 32..127 are dropped, not replaced, so the text can be shorter than the field.
    // Padding blanks stay; callers trim where it matters.
    if (field[i] >= 32 && field[i] <= 127) text += static_cast<char>(field[i]);
  }
  return text;
}

std::string FieldText(const QwkBlock& block, QwkField field) {
  return FieldText(block.data() + field.Offset, field.Width);
}

void PutFieldText(std::string_view text, uint8_t* field, std::size_t width) {
  if (text.size() > 32676) text = "ERR";
  // Longer text is cut to the field and shorter text is padded with blanks. No terminating zero is
  // written.
  const std::size_t n = std::min(text.size(), width);
  std::copy_n(text.begin(), n, field);
  std::fill(field + n, field + width, uint8_t{' '});
}

void PutFieldText(std::string_view text, QwkBlock& block, QwkField field) {
  PutFieldText(text, block.data() + field.Offset, field.Width);
}

int32_t LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The negative limit is one larger, so that -2147483648 can still be reached.
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int64_t next = value * 10 + (text[i] - '0');
    // Stops before the digit that would overflow and keeps what was read: "99999999999" gives
    // 999999999. Text without leading digits gives 0.
    if (next > limit) break;
    value = next;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::string StatusByteText(uint8_t status) {
  switch (status) {
    case ' ': return "Public/Unread";
    case '!': return "Group PW Protected/Unread";
    case '#': return "Group PW Protected/Read";
    case '$': return "Group PW Protected to All";
    case '%': return "Sender PW Protected/Unread";
    case '*': return "Private/Read/Other";
    case '+': return "Private/Read";
    case '-': return "Public/Read";
    case '^': return "Sender PW Protected/Read";
    case '`': return "Comment To Sysop/Read";
    case '~': return "Comment To Sysop/Unread";
    default: return "Unknown Attribute! ->" + std::string(1, static_cast<char>(status)) + "<-";
  }
}

int32_t HeaderBlockCount(const QwkBlock& header) {
  // A blank field gives 0 and a signed one can give a negative count; no range is enforced here.
  return LeadingNumber(FieldText(header, QwkHeader::BlockCount));
}

// ---- Names inside the packet directory ---------------------------------------------

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

namespace {

bool IsRegularNotLink(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a regular file is refused. An error
  // counts as not regular.
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

}  // namespace

std::string BbsIdFromLine(std::string_view line) {
  // The ID is what follows the first comma, or the whole line without one: "0000,MYBBS" gives
  // "MYBBS".
  const auto comma = line.find(',');
  if (comma != std::string_view::npos) line.remove_prefix(comma + 1);
  return std::string(TrimBlanks(line));
}

std::string SafeFileNamePart(std::string_view text) {
  std::string name;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '/' || c == '\\') continue;
    name += c;
  }
  // Tested after the removal, since "./" has become "." by now. Callers also compare the result
  // with their input to reject a name that had to change.
  if (name == "." || name == "..") name.clear();
  return name;
}

bool IsPlainDecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<fs::path> FindPacketFile(const fs::path& dir, std::string_view name) {
  if (name.empty() || SafeFileNamePart(name) != name) return std::nullopt;
  const fs::path exact = dir / fs::path(std::string(name));
  // An exact match wins before the directory is scanned.
  if (IsRegularNotLink(exact)) return exact;

  std::vector<fs::path> matches;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (EqualIgnoringAsciiCase(entry, name) && IsRegularNotLink(it->path())) {
      matches.push_back(it->path());
    }
  }
  if (matches.empty()) return std::nullopt;
  // Names differing only in letter case can coexist; taking the smallest path makes the choice
  // independent of directory order.
  return *std::min_element(matches.begin(), matches.end());
}

// ---- Control file ------------------------------------------------------------------

namespace {

// Lines of a DOS text file: LF ends a line, a CR before it is dropped.
class TLineReader {
 public:
  explicit TLineReader(std::istream& in) : in_(in) {}

  bool Next(std::string& line) {
    if (!std::getline(in_, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++number_;
    return true;
  }
  int Number() const { return number_; }

 private:
  std::istream& in_;
  int number_ = 0;
};

// A decimal integer, blanks around it allowed; none when the text is anything else.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // At most ten digits, leading zeros included, so the int64_t sum below cannot overflow before
  // the range check.
  if (!IsPlainDecimal(text) || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  value = negative ? -value : value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool ReadControlFile(const fs::path& packetDir, ControlRec& info, std::string& error) {
  // Cleared first, then filled as lines are read: after a false return it may be partly filled.
  info = ControlRec{};
  info.PacketDir = packetDir;
  info.PacketName = packetDir.filename().string();
  // A path ending in a separator has an empty last part, so the name comes from its parent.
  if (info.PacketName.empty()) info.PacketName = packetDir.parent_path().filename().string();

  const auto path = FindPacketFile(packetDir, "control.dat");
  if (!path) {
    error = "No control file (CONTROL.DAT) in " + packetDir.string();
    return false;
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    error = "Cannot open " + path->string();
    return false;
  }
  TLineReader lines(in);
  auto endsEarly = [&](const std::string& what) {
    error = "The control file ends early: " + what + " is missing";
    return false;
  };

  std::string* const header[] = {&info.BBSName,    &info.BBSCity,  &info.BBSPhone,
                                 &info.Sysop,      &info.BBSIDLine, &info.PacketDate,
                                 &info.UserName,   &info.MenuName, &info.Line9};
  for (std::string* field : header) {
    if (!lines.Next(*field)) return endsEarly("line " + std::to_string(lines.Number() + 1));
  }
  info.BBSID = BbsIdFromLine(info.BBSIDLine);

  std::string line;
  if (!lines.Next(line)) return endsEarly("line 10 (total messages)");
  const auto total = ParseDecimal(line);
  if (!total) {
    error = "Line 10 of the control file (total messages) is not a number: \"" + line + "\"";
    return false;
  }
  info.TotalMessages = static_cast<int32_t>(*total);

  if (!lines.Next(line)) return endsEarly("line 11 (conference count)");
  const auto last = ParseDecimal(line);
  if (!last || *last < -1) {
    error = "Line 11 of the control file (conference count) is not a count: \"" + line + "\"";
    return false;
  }
  const int64_t declared = *last + 1;
  info.ConferenceCount = static_cast<int32_t>(std::min<int64_t>(declared, std::numeric_limits<int32_t>::max()));
  const int64_t kept = std::min<int64_t>(declared, MaxConferences);
  info.DroppedConferences = static_cast<int32_t>(declared - kept);

  info.Conferences.reserve(static_cast<std::size_t>(kept));
  for (int64_t i = 0; i < kept; ++i) {
    ConfNameRec conf;
    if (!lines.Next(conf.Number) || !lines.Next(conf.Name)) {
      return endsEarly("conference " + std::to_string(i + 1) + " of " + std::to_string(declared));
    }
    info.Conferences.push_back(std::move(conf));
  }
  if (in.bad()) {
    error = "Cannot read " + path->string();
    return false;
  }
  return true;
}

bool ReadControlFile(const fs::path& workPath, const std::string& packetName, ControlRec& info,
                     std::string& error) {
  // Checked before joining, so the name cannot select a directory outside the work path.
  if (packetName.empty() || SafeFileNamePart(packetName) != packetName) {
    info = ControlRec{};
    error = "Not a packet name: \"" + packetName + "\"";
    return false;
  }
  return ReadControlFile(workPath / packetName, info, error);
}

// ---- Index files -------------------------------------------------------------------

std::optional<fs::path> FindNdxFile(const fs::path& packetDir, std::string_view number) {
  if (!IsPlainDecimal(number)) return std::nullopt;
  // Tries the number as given, then with one to three zeros in front: 7.NDX, 07.NDX, 007.NDX,
  // 0007.NDX.
  for (std::string zeros; zeros.size() <= 3; zeros += '0') {
    if (auto path = FindPacketFile(packetDir, zeros + std::string(number) + ".NDX")) return path;
  }
  return std::nullopt;
}

int64_t CountNdxRecords(const fs::path& packetDir, std::string_view number) {
  const auto path = FindNdxFile(packetDir, number);
  if (!path) return 0;
  std::error_code ec;
  const auto size = fs::file_size(*path, ec);
  // Five bytes a record; an incomplete last one is not counted, so 12 bytes give 2.
  return ec ? 0 : static_cast<int64_t>(size / 5);
}

NdxContents ReadNdxFile(const fs::path& path, std::string_view conference, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EQwkError("Cannot open the index file " + path.string());
  NdxContents contents;
  uint8_t record[5];
  while (in.read(reinterpret_cast<char*>(record), sizeof record)) {
    // Tested only after a further whole record was read, so a file with exactly limit records is
    // not marked truncated.
    if (contents.Records.size() == limit) {
      contents.Truncated = true;
      break;
    }
    // The number comes from the first four bytes; the fifth is not used.
    contents.Records.push_back(IndexRec{MsbinToInt(record), std::string(conference)});
  }
  if (in.bad()) throw EQwkError("Cannot read the index file " + path.string());
  return contents;
}

}  // namespace tovrik
