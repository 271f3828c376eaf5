// A packet's CONTROL.DAT from a stranger, read as the packet opener reads it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "qwk/QWKControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  const auto packet = fuzz::InPacket("CONTROL.DAT", data, size);
  try {
    ControlRec info;
    std::string error;
    ReadControlFile(packet, info, error);
  } catch (const std::exception&) {
  }
  return 0;
}
