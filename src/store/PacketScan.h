// Reading every message of an unpacked packet directory for the store, with the
// qwk subsystem's readers: the control file, the message file walked header by
// header, HEADERS.DAT and the full header values the reader shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qwk/Vardec.h"

namespace tovrik {

struct TScannedMessage {
  int64_t HeaderBlock = 0;  // in the packet's message file
  int32_t Conference = 0;   // the index's conference when listed, else the header's
  int32_t Number = 0;       // the BBS's message number
  uint8_t Status = ' ';
  std::string From, To, Subject;  // as the reader shows them
  std::string Written;            // "YYYY-MM-DD hh:mm:ss", the writer's local time; "" unknown
  std::optional<int> OffsetMinutes;  // the writer's zone east of UTC, where given
  std::optional<std::string> MessageId, InReplyTo;
  std::string Body;            // the text blocks' bytes as stored
  std::size_t TextStart = 0;   // where the text the reader shows begins
  bool Utf8 = false;
  bool Listed = false;  // in one of the packet's index files (what the reader lists)
};

struct TScannedPacket {
  ControlRec Control;
  std::vector<TScannedMessage> Messages;  // message file order
  uint64_t MessageFileSize = 0;
  std::vector<std::string> Problems;  // what was skipped, one line each
};

// Throws EQwkError when the control or message file cannot be read.
TScannedPacket ScanPacket(const std::filesystem::path& packetDir);

}  // namespace tovrik

namespace tovrik {

// The same for a packet file (.QWK): unpacked into a private temporary folder,
// read, and the folder removed. The packet's name is the file's without its
// extension. Items that fail to unpack are listed in Problems; throws EQwkError
// or the unzipper's error when the packet cannot be read at all.
TScannedPacket ScanPacketFile(const std::filesystem::path& file);

}  // namespace tovrik
