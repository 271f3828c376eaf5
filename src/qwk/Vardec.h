// The records read from a QWK packet and the layout of its 128-byte message blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovrik {

// Every block of the message file and of the reply file is this long.
constexpr std::size_t QwkBlockSize = 128;
using QwkBlock = std::array<uint8_t, QwkBlockSize>;

// The conference table holds at most this many entries; further conferences of a
// control file are dropped (and reported in `ControlRec::DroppedConferences`).
constexpr int MaxConferences = 2000;
// A conference's message index holds at most this many messages.
constexpr int MaxIndexEntries = 8000;

// One conference of the control file. The number is kept as the text written there:
// it is what index-file names are built from.
struct ConfNameRec {
  std::string Number;
  std::string Name;
};

// One message of a conference's index file.
struct IndexRec {
  int32_t BlockNumber = 0;  // 1-based header block in the message file
  std::string Conference;   // the conference number text the index was opened for
};

// What the control file holds. Lines are kept as read, without their line end.
// (The C++ name drops the leading underscore of the record's usual name: such names
// are reserved to the compiler.)
struct ControlRec {
  std::string BBSName;      // line 1
  std::string BBSCity;      // line 2, not used
  std::string BBSPhone;     // line 3, not used
  std::string Sysop;        // line 4, not used
  std::string BBSIDLine;    // line 5: registration number, comma, BBS ID
  std::string BBSID;        // taken from line 5 (see BbsIdFromLine)
  std::string PacketDate;   // line 6, not used
  std::string UserName;     // line 7, not used
  std::string MenuName;     // line 8, not used
  std::string Line9;        // line 9, not used
  int32_t TotalMessages = 0;  // line 10, not used
  // Line 11 plus 1, as declared; the table below may hold fewer (at most 2000).
  int32_t ConferenceCount = 0;
  std::vector<ConfNameRec> Conferences;  // control-file order
  int32_t DroppedConferences = 0;        // declared beyond the table's 2000 entries
  std::string PacketName;
  std::filesystem::path PacketDir;
};

// A text or number field of a message header block.
struct QwkField {
  std::size_t Offset;
  std::size_t Width;
};

// Header block layout. Text fields are ASCII, left-justified and space-filled.
namespace QwkHeader {
constexpr QwkField Status{0, 1};
constexpr QwkField MessageNumber{1, 7};
constexpr QwkField Date{8, 8};         // mm-dd-yy
constexpr QwkField Time{16, 5};        // hh:mm
constexpr QwkField To{21, 25};
constexpr QwkField From{46, 25};
constexpr QwkField Subject{71, 25};
constexpr QwkField Password{96, 12};
constexpr QwkField Reference{108, 8};
constexpr QwkField BlockCount{116, 6};  // decimal text, header block included
constexpr QwkField Active{122, 1};
constexpr QwkField Conference{123, 2};  // 16-bit little-endian
constexpr QwkField LogicalNumber{125, 2};
constexpr QwkField NetTag{127, 1};
}  // namespace QwkHeader

// The byte that ends a line in message text.
constexpr uint8_t QwkLineEnd = 227;

}  // namespace tovrik
