// Fixture items for the legacy decoder tests, found with the program's archive
// reader, so that they can be fed to the decoders directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/ArchiveTypes.h"
#include "archive/UnzipDecoders.h"
#include "archive/ZipArchive.h"

namespace tovrik::test {

struct TFixtureItem {
  std::string Name;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  size_t DataOffset = 0;  // first byte of the item's data in the archive
};

// Items in directory order, read with the program's own archive reader; the data
// offset is where reading the local header leaves the stream.
inline std::vector<TFixtureItem> ReadZipItems(const std::filesystem::path& file) {
  TZipArchive archive(std::filesystem::absolute(file).lexically_normal().string());
  archive.LoadDirectory();
  std::vector<TFixtureItem> items;
  for (int i = 0; i < archive.Count(); ++i) {
    const TZipItem& zipItem = archive.Item(i);
    const TZipDirectoryFileHeader& header = zipItem.Header();
    TFixtureItem item;
    item.Name = zipItem.StoredName();
    item.Flags = header.GeneralPurposeBitFlag;
    item.Method = header.CompressionMethod;
    item.Crc = header.Crc32;
    item.CompressedSize = static_cast<uint32_t>(header.CompressedSize);
    item.UncompressedSize = static_cast<uint32_t>(header.UncompressedSize);
    archive.ReadLocalHeader(zipItem);
    item.DataOffset = static_cast<size_t>(archive.Stream().Position());
    items.push_back(item);
  }
  return items;
}

inline bool IsLegacy(const TFixtureItem& item) { return item.Method >= 1 && item.Method <= 6; }

struct TLegacyResult {
  uint32_t Crc = 0;
  std::string Output;
};

// Decodes one item of an archive held in memory, the way the extraction driver
// hands it over: the stream on the item's data, the fields from the central header.
inline TLegacyResult DecodeItem(const std::string& zip, const TFixtureItem& item) {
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
