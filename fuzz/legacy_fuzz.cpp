// An item of one of the legacy methods (shrunk, reduced 1-4, imploded) decoded
// in memory. The first byte chooses the method and, for imploding, the
// dictionary and tree count; the next three give the item's size (at most 1 MiB).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "archive/ArchiveTypes.h"
#include "archive/UnzipDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  fuzz::TInput in{data, size};
  const uint8_t setting = in.Byte();
  uint32_t length = uint32_t{in.Byte()} << 16;
  length |= uint32_t{in.Byte()} << 8;
  length |= in.Byte();
  length = std::min<uint32_t>(length, 1u << 20);
  TMemoryStream archive{std::string(in.Rest())};
  TMemoryStream out;
  try {
    TUnzipHelper helper(archive, nullptr, out);
    helper.Method = static_cast<uint16_t>(1 + setting % 6);
    helper.DictionarySize = (setting & 0x10) ? 8192 : 4096;
    helper.TreeCount = (setting & 0x20) ? 3 : 2;
    helper.CompressedSize = static_cast<int64_t>(in.Size);
    helper.UncompressedSize = length;
    helper.DecodeLegacyItem();
  } catch (const std::exception&) {
  }
  return 0;
}
