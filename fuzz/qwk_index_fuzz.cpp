// A conference's index file (.NDX) from a stranger: its records counted and
// read, each with its block number converted from the old floating-point form.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "FuzzSupport.h"
#include "qwk/QWKControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  const auto packet = fuzz::InPacket("001.NDX", data, size);
  try {
    (void)CountNdxRecords(packet, "1");
    if (const auto path = FindNdxFile(packet, "1")) (void)ReadNdxFile(*path, "1");
    for (size_t at = 0; at + 4 <= size; at += 5) (void)MsbinToInt(data + at);
  } catch (const std::exception&) {
  }
  return 0;
}
