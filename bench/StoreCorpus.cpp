/*
 * Reads one real packet on first use and keeps it, then builds numbered packets by copying its
 * messages in rotation under new identities.
 */
#include "StoreCorpus.h"

#include <cstdlib>

namespace tovrik::bench {

const TScannedPacket& SourcePacket() {
  static const TScannedPacket packet = [] {
    const char* given = std::getenv("TOVRIK_BENCH_PACKET");
    return ScanPacketFile(given ? given : "tests/fixtures/qwk-real/HISPAMSX.QWK");
  }();
  return packet;
}

TScannedPacket GeneratedPacket(int64_t index, int messages, int textsPerMessage) {
  const TScannedPacket& source = SourcePacket();
  TScannedPacket packet;
  packet.Control = source.Control;
  packet.Control.BBSID = "BENCH";
  packet.Control.PacketName = "BENCH";
  packet.Control.PacketDate = "generated " + std::to_string(index);
  const auto n = static_cast<int64_t>(source.Messages.size());
  for (int i = 0; i < messages; ++i) {
    // Runs on across packets of equal size: index 3 with 100 messages starts at serial 300, Number
    // 301.
    const int64_t serial = index * messages + i;
    TScannedMessage m = source.Messages[serial % n];
    m.Number = static_cast<int32_t>(serial + 1);
    m.HeaderBlock = i + 2;
    m.MessageId = "<" + std::to_string(serial) + "@bench.invalid>";
    // The copied reference would name a source Message-ID, which no generated message carries.
    m.InReplyTo.reset();
    m.Listed = true;
    for (int t = 1; t < textsPerMessage; ++t) {
      const TScannedMessage& more = source.Messages[(serial * 7 + t * 613) % n];
      // Appending from TextStart skips what precedes the other message's text, and leaves
      // m.TextStart valid.
      m.Body.append(more.Body, more.TextStart, std::string::npos);
    }
    packet.Messages.push_back(std::move(m));
  }
  packet.MessageFileSize = static_cast<uint64_t>(index);
  return packet;
}

}  // namespace tovrik::bench
