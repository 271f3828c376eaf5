/*
 * Parsing and policy for an offered file, worked out from values alone with no disk access.
 * ParseFileInfo splits the subpacket into name, length and date, and LocalFileName reduces the
 * name to one usable in a folder. FileManagementOption settles which option applies. DecideOpen
 * then weighs that option against the existing file's size and date. No state is kept between
 * calls.
 */
#include "transfer/ZmodemFile.h"

#include <charconv>
#include <string_view>

namespace tovrik {

namespace {

constexpr size_t kMaxName = 254;
constexpr size_t kMaxField = 255;

// The next field after pos, up to a blank or NUL (at most kMaxField bytes);
// pos moves past its delimiter.
std::string_view NextField(std::string_view s, size_t& pos) {
  const size_t start = pos;
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\0') ++pos;
  // Only the returned view is cut. pos has already passed the whole field, so an overlong one does
  // not shift the next.
  std::string_view field = s.substr(start, pos - start).substr(0, kMaxField);
  if (pos < s.size()) ++pos;
  return field;
}

int64_t ParseDate(std::string_view field, int64_t now) {
  while (!field.empty() && static_cast<unsigned char>(field.back()) < 33) field.remove_suffix(1);
  // Stopping at one character keeps "000" as "0", which parses to 0; stripped to nothing it would
  // wrongly become now.
  while (field.size() > 1 && (static_cast<unsigned char>(field.front()) < 33 || field.front() == '0'))
    field.remove_prefix(1);
  if (field.empty()) return now;
  // Eleven octal digits need at most 33 bits, so the sum below cannot overflow. For example, "17"
  // gives 1 * 8 + 7 = 15.
  if (field.size() > 11) return 0;
  int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '7') return 0;
    value = value * 8 + (c - '0');
  }
  return value;
}

}  // namespace

TZFileInfo ParseFileInfo(std::span<const uint8_t> subpacket, bool upcase, int64_t now) {
  const std::string_view s(reinterpret_cast<const char*>(subpacket.data()), subpacket.size());
  TZFileInfo info;
  size_t end = s.find('\0');
  if (end == std::string_view::npos) end = s.size();
  info.Name = std::string(s.substr(0, std::min(end, kMaxName)));
  if (upcase) {
    // ASCII letters only: the bytes of a UTF-8 name stay as they are.
    for (char& c : info.Name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // With no NUL, pos lands at the end and both fields come out empty: length 0, date now.
  size_t pos = end < s.size() ? end + 1 : s.size();
  const std::string_view length = NextField(s, pos);
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
  // The ptr test rejects trailing characters such as "12x", and ec rejects 2147483648, which
  // exceeds int32_t; both give 0.
  info.Length = (ec == std::errc() && ptr == length.data() + length.size()) ? value : 0;
  info.Date = ParseDate(NextField(s, pos), now);
  return info;
}

std::string WithoutControlBytes(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
  return name;
}

std::optional<std::string> LocalFileName(const std::string& offered) {
  const size_t cut = offered.find_last_of("/\\:");
  const std::string name = WithoutControlBytes(cut == std::string::npos ? offered : offered.substr(cut + 1));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

uint32_t FileManagementOption(uint8_t zf1, bool overrideOption, uint32_t localOption) {
  // Example: ZF1 0x80 becomes 0x87, so DecideOpen skips an absent file and also protects an
  // existing one.
  const uint32_t option = overrideOption ? localOption : zf1;
  // The skip-if-absent bit (0x80) states no management: without management bits
  // the option still protects.
  return (option & 0x1F) == 0 ? (option | 7) : option;
}

TZOpenAction DecideOpen(const TZLocalFile& local, const TZFileInfo& offered, uint32_t management,
                        uint32_t conversion, bool recover) {
  if (recover) conversion |= 3;
  // Tested before the management option, so even a protected file is resumed: 1000 local bytes
  // against 5000 offered. An unknown length of 0 never resumes.
  if (local.Exists && offered.Length > local.Size && (conversion & 3) == 3) return TZOpenAction::oaResume;
  if (!local.Exists) return (management & 0x80) ? TZOpenAction::oaSkipAbsent : TZOpenAction::oaCreate;
  // With a local date of 100, 101 is not newer but 102 is.
  const bool newer = offered.Date > local.Date + 1;
  bool overwrite = false;
  switch (management & 7) {
    case 0:
    case 4:
      overwrite = true;
      break;
    case 1:
      overwrite = newer || offered.Length > local.Size;
      break;
    case 2:
    case 5:
      overwrite = newer;
      break;
    case 3:
      return TZOpenAction::oaAppend;
    case 6: {
      const int64_t apart = offered.Date > local.Date ? offered.Date - local.Date : local.Date - offered.Date;
      overwrite = !(apart <= 1 && offered.Length == local.Size);
      break;
    }
    // Option 7 lands here and leaves overwrite false.
    default:
      break;
  }
  return overwrite ? TZOpenAction::oaOverwrite : TZOpenAction::oaSkipExisting;
}

}  // namespace tovrik
