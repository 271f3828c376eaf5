// Bytes from a ZModem sender through the receive half of the framing: headers
// are looked for, and after a header that carries data its subpackets are read
// (block length 8192, CRC-32 or CRC-16 as the header said).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "transfer/ZmodemFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  TZmodemFraming framing;
  TByteCursor in(std::span<const uint8_t>(data, size));
  static std::array<uint8_t, 8192 + 16> buffer;
  bool inData = false;
  while (in.Ready()) {
    if (!inData) {
      const THeaderResult r = framing.CheckForHeader(in);
      if (r == THeaderResult::hrPending) break;
      if (r == THeaderResult::hrCancelled) framing.Reset();
      if (r != THeaderResult::hrComplete) continue;
      const uint8_t type = framing.Header().Type;
      framing.TakeHeader();
      if (type == ZDATA || type == ZFILE || type == ZSINIT || type == ZCOMMAND) {
        framing.StartSubpacket();
        inData = true;
      }
      continue;
    }
    const TSubpacketResult r = framing.ReadSubpacket(in, buffer.data(), 8192);
    if (r == TSubpacketResult::srPending) break;
    if (r == TSubpacketResult::srEnd && (framing.EndKind() == ZCRCG || framing.EndKind() == ZCRCQ)) {
      framing.StartSubpacket();
      continue;
    }
    inData = false;
    if (r == TSubpacketResult::srCancelled) framing.Reset();
  }
  return 0;
}
