// A minimal reader of ZIP central directories for the legacy decoder tests, so
// that fixture items can be fed to the decoders directly.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/ArchiveTypes.h"
#include "archive/UnzipDecoders.h"

namespace tovrik::test {

struct TLegacyItem {
  std::string Name;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  size_t DataOffset = 0;  // first byte of the item's data in the archive
};

inline uint32_t LeUint(const std::string& s, size_t at, int bytes) {
  if (at + static_cast<size_t>(bytes) > s.size()) throw std::runtime_error("truncated archive");
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// Items in central-directory order, with the data offset taken from each local header.
inline std::vector<TLegacyItem> ReadZipItems(const std::string& zip) {
  size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end record");
  uint32_t count = LeUint(zip, end + 10, 2);
  size_t at = LeUint(zip, end + 16, 4);
  std::vector<TLegacyItem> items;
  for (uint32_t i = 0; i < count; ++i) {
    if (LeUint(zip, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
    TLegacyItem item;
    item.Flags = static_cast<uint16_t>(LeUint(zip, at + 8, 2));
    item.Method = static_cast<uint16_t>(LeUint(zip, at + 10, 2));
    item.Crc = LeUint(zip, at + 16, 4);
    item.CompressedSize = LeUint(zip, at + 20, 4);
    item.UncompressedSize = LeUint(zip, at + 24, 4);
    size_t name_length = LeUint(zip, at + 28, 2);
    size_t extra_length = LeUint(zip, at + 30, 2);
    size_t comment_length = LeUint(zip, at + 32, 2);
    size_t local = LeUint(zip, at + 42, 4);
    item.Name = zip.substr(at + 46, name_length);
    if (LeUint(zip, local, 4) != 0x04034b50) throw std::runtime_error("bad local header");
    item.DataOffset = local + 30 + LeUint(zip, local + 26, 2) + LeUint(zip, local + 28, 2);
    items.push_back(item);
    at += 46 + name_length + extra_length + comment_length;
  }
  return items;
}

inline bool IsLegacy(const TLegacyItem& item) { return item.Method >= 1 && item.Method <= 6; }

struct TLegacyResult {
  uint32_t Crc = 0;
  std::string Output;
};

// Decodes one item of an archive held in memory, the way the extraction driver
// hands it over: the stream on the item's data, the fields from the central header.
inline TLegacyResult DecodeItem(const std::string& zip, const TLegacyItem& item) {
  TMemoryStream archive(zip);
  archive.SetPosition(static_cast<int64_t>(item.DataOffset));
  TMemoryStream out;
  TUnzipHelper helper(archive, nullptr, out);
  helper.Method = item.Method;
  helper.CompressedSize = item.CompressedSize;
  helper.UncompressedSize = item.UncompressedSize;
  helper.DictionarySize = (item.Flags & 2) ? 8192 : 4096;
  helper.TreeCount = (item.Flags & 4) ? 3 : 2;
  TLegacyResult result;
  result.Crc = helper.DecodeLegacyItem();
  result.Output = out.Text();
  return result;
}

}  // namespace tovrik::test
