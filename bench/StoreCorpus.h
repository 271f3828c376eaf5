// Packets for the store benchmarks, made from a real packet's messages: the
// messages renumbered (and given Message-IDs of their own) so that every
// generated packet is new to the store.
#pragma once

#include <cstdint>
#include <string>

#include "store/PacketScan.h"

namespace tovrik::bench {

// The real packet, unpacked and read once (TOVRIK_BENCH_PACKET names another
// than tests/fixtures/qwk-real/HISPAMSX.QWK; run from the project root).
const TScannedPacket& SourcePacket();

// Packet `index` of a series: `messages` messages, each the text of
// `textsPerMessage` of the source's messages one after the other.
TScannedPacket GeneratedPacket(int64_t index, int messages, int textsPerMessage);

}  // namespace tovrik::bench
