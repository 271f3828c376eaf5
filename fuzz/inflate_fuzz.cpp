// A raw Deflate or Deflate64 stream (the first byte chooses: odd for Deflate64)
// decoded in memory, at most 16 MiB of output.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "archive/ArchiveTypes.h"
#include "archive/InflateDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  fuzz::TInput in{data, size};
  const uint8_t options = in.Byte();
  TMemoryStream source{std::string(in.Rest())};
  TMemoryStream destination;
  TDeflateHelper helper;
  if (options & 1) helper.Options |= TDeflateHelper::kOptionDeflate64;
  helper.StreamSize = static_cast<int64_t>(in.Size);
  helper.PartialSize = 16 << 20;
  try {
    Inflate(source, destination, helper);
  } catch (const std::exception&) {
  }
  return 0;
}
