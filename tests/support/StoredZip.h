// A writer of stored (method 0) ZIP archives, written here byte by byte so that
// the program's extraction is checked against an independent writer, and the
// files of a directory as its members.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"

namespace tovrik::test {

struct TZipMember {
  std::string Name;
  std::string Data;
  bool BadCrc = false;  // store a CRC that does not match the data
};

inline uint32_t TestCrc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A ZIP archive of the members, each stored (method 0), with a central directory.
inline std::string StoredZip(const std::vector<TZipMember>& members) {
  auto u16 = [](std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  std::string out, central;
  for (const auto& m : members) {
    const uint32_t crc = TestCrc32(m.Data) ^ (m.BadCrc ? 0x5A5A5A5Au : 0u);
    const auto offset = static_cast<uint32_t>(out.size());
    const auto size = static_cast<uint32_t>(m.Data.size());
    const auto nameLength = static_cast<uint32_t>(m.Name.size());
    const uint32_t dosTime = (12u << 11) | (34u << 5), dosDate = ((2024u - 1980u) << 9) | (5u << 5) | 6u;
    u32(out, 0x04034b50);  // local header
    u16(out, 10); u16(out, 0); u16(out, 0); u16(out, dosTime); u16(out, dosDate);
    u32(out, crc); u32(out, size); u32(out, size); u16(out, nameLength); u16(out, 0);
    out += m.Name + m.Data;
    u32(central, 0x02014b50);  // central directory entry
    u16(central, 20); u16(central, 10); u16(central, 0); u16(central, 0);
    u16(central, dosTime); u16(central, dosDate);
    u32(central, crc); u32(central, size); u32(central, size); u16(central, nameLength);
    u16(central, 0); u16(central, 0); u16(central, 0); u16(central, 0); u32(central, 0); u32(central, offset);
    central += m.Name;
  }
  const auto centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);  // end of central directory
  u16(out, 0); u16(out, 0);
  u16(out, static_cast<uint32_t>(members.size())); u16(out, static_cast<uint32_t>(members.size()));
  u32(out, static_cast<uint32_t>(central.size())); u32(out, centralOffset); u16(out, 0);
  return out;
}

// The files of a directory as stored members, in name order.
inline std::vector<TZipMember> MembersOf(const std::filesystem::path& dir) {
  std::vector<TZipMember> members;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    members.push_back({entry.path().filename().string(), ReadFile(entry.path())});
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return members;
}

}  // namespace tovrik::test
