// Decoders of the ZIP methods before deflating: shrunk (1), reduced (2 to 5) and
// imploded (6).
#pragma once

#include <cstdint>

#include "archive/ArchiveTypes.h"

namespace tovrik {

// One legacy decoder per item. The caller positions the archive stream on the
// item's data, fills in the fields from the central header and calls
// DecodeLegacyItem, which returns the CRC-32 of what it wrote.
class TUnzipHelper {
 public:
  // decryptor may be null (item not encrypted). Nothing is owned.
  TUnzipHelper(TStream& archive, TZipDecryptor* decryptor, TStream& destination);
  ~TUnzipHelper();

  uint16_t Method = 0;
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  uint32_t DictionarySize = 4096;  // 4096 or 8192 (method 6)
  uint8_t TreeCount = 2;           // 2 or 3 (method 6)
  TItemProgress OnProgress;

  uint32_t DecodeLegacyItem();

 private:
  TStream& archive_;
  TZipDecryptor* decryptor_;
  TStream& destination_;
};

}  // namespace tovrik
