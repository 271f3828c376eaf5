// Builds small ZIP archives in memory, field by field, for the directory and
// extraction tests: every field can be set wrong on purpose.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Crc.h"

namespace tovrik::test {

struct TTestEntry {
  std::string Name;
  std::string Data;  // the bytes placed in the archive (already compressed, if so)
  uint16_t Method = 0;
  int64_t Crc = -1;           // -1: CRC-32 of Data
  int64_t Uncompressed = -1;  // -1: size of Data
  uint16_t VersionMadeBy = 0x0314;  // Unix host, 2.0
  uint16_t VersionNeeded = 20;
  uint16_t Flags = 0;
  uint16_t Time = 0;
  uint16_t Date = (0 << 9) | (1 << 5) | 1;  // 1 January 1980
  uint32_t External = 0;
  uint32_t LocalSignature = 0x04034B50;
  uint32_t CentralSignature = 0x02014B50;
  // -1: the entry's own local header and data come before the directory. Else
  // the central record names this offset and nothing of the entry is written
  // there (records that share bytes, as a zip bomb builds them).
  int64_t LocalOffset = -1;
};

struct TTestZip {
  std::vector<TTestEntry> Entries;
  std::string Prefix;   // bytes in front (a stub); offsets count from the file start
  std::string Comment;  // archive comment
  int64_t CommentLength = -1;  // -1: size of Comment
  int64_t DirectoryOffset = -1;  // -1: where the directory really is
  int64_t TotalEntries = -1;
};

inline void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline std::string BuildZip(const TTestZip& zip) {
  std::string out = zip.Prefix;
  std::vector<uint32_t> offsets;
  auto crc_of = [](const TTestEntry& e) {
    return e.Crc >= 0 ? static_cast<uint32_t>(e.Crc) : Crc32(e.Data.data(), e.Data.size());
  };
  auto size_of = [](const TTestEntry& e) {
    return e.Uncompressed >= 0 ? static_cast<uint32_t>(e.Uncompressed) : static_cast<uint32_t>(e.Data.size());
  };
  // From "version needed" to "extra field length", alike in both headers.
  auto put_shared = [&](const TTestEntry& e) {
    Put16(out, e.VersionNeeded);
    Put16(out, e.Flags);
    Put16(out, e.Method);
    Put16(out, e.Time);
    Put16(out, e.Date);
    Put32(out, crc_of(e));
    Put32(out, static_cast<uint32_t>(e.Data.size()));
    Put32(out, size_of(e));
    Put16(out, static_cast<uint32_t>(e.Name.size()));
    Put16(out, 0);  // extra field length
  };
  for (const TTestEntry& e : zip.Entries) {
    if (e.LocalOffset >= 0) {
      offsets.push_back(static_cast<uint32_t>(e.LocalOffset));
      continue;
    }
    offsets.push_back(static_cast<uint32_t>(out.size()));
    Put32(out, e.LocalSignature);
    put_shared(e);
    out += e.Name;
    out += e.Data;
  }
  uint32_t directory = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < zip.Entries.size(); ++i) {
    const TTestEntry& e = zip.Entries[i];
    Put32(out, e.CentralSignature);
    Put16(out, e.VersionMadeBy);
    put_shared(e);
    Put16(out, 0);  // comment length
    Put16(out, 0);  // disk number start
    Put16(out, 0);  // internal attributes
    Put32(out, e.External);
    Put32(out, offsets[i]);
    out += e.Name;
  }
  uint32_t directory_size = static_cast<uint32_t>(out.size()) - directory;
  uint32_t entries = zip.TotalEntries >= 0 ? static_cast<uint32_t>(zip.TotalEntries)
                                           : static_cast<uint32_t>(zip.Entries.size());
  Put32(out, 0x06054B50);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // directory's disk
  Put16(out, entries);
  Put16(out, entries);
  Put32(out, directory_size);
  Put32(out, zip.DirectoryOffset >= 0 ? static_cast<uint32_t>(zip.DirectoryOffset) : directory);
  Put16(out, zip.CommentLength >= 0 ? static_cast<uint32_t>(zip.CommentLength)
                                    : static_cast<uint32_t>(zip.Comment.size()));
  out += zip.Comment;
  return out;
}

// An archive of just these entries.
inline std::string BuildZip(std::vector<TTestEntry> entries) {
  TTestZip zip;
  zip.Entries = std::move(entries);
  return BuildZip(zip);
}

// A stored entry with the given name and content.
inline TTestEntry Stored(const std::string& name, const std::string& data) {
  TTestEntry e;
  e.Name = name;
  e.Data = data;
  return e;
}

// A test name from a fixture's file name ("comment-fake-eocd.zip" ->
// "comment_fake_eocd_zip").
inline std::string FixtureTestName(std::string file) {
  for (char& c : file) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return file;
}

}  // namespace tovrik::test
