// What the store tests share: the real packet read once, and a small packet of
// our own written by the test packet builder.
#pragma once

#include <filesystem>

#include "qwk/PacketBuilder.h"
#include "store/MailStore.h"
#include "store/PacketScan.h"
#include "support/TestSupport.h"

namespace tovrik::test {

// HISPAMSX: 2,037 messages in 16 conferences, HEADERS.DAT with Message-ID and
// In-Reply-To; read with the program's own unzipper.
inline const TScannedPacket& Hispamsx() {
  static const TScannedPacket packet = ScanPacketFile(FixturePath("qwk-real/HISPAMSX.QWK"));
  return packet;
}

inline TestMessage Numbered(const std::string& number, const std::string& subject,
                            const std::string& text = "", const std::string& from = "SYSOP") {
  TestMessage m;
  m.Number = number;
  m.Subject = subject;
  m.From = from;
  m.Lines = {text.empty() ? "Text of " + subject : text};
  return m;
}

}  // namespace tovrik::test
