// ZModem framing: the byte-level layer of the protocol, without the port or the
// engine. The receive side recognises headers in the three encodings, decodes
// ZDLE escapes and reads data subpackets with their CRC checks; the send side
// encodes hex and binary headers and escaped subpackets. Frame types, escape
// codes and flag bits are the protocol's standard ones, by their standard names.
//
// Nothing here waits. The readers take their input as a TByteCursor over the
// bytes already received (one span of the port's bulk read), consume what they
// use and keep their partial progress in TZmodemFraming, so a header or a
// subpacket split over any number of bursts is assembled across calls. Their
// results say what happened; the receiver turns them into the engine's status
// codes and error counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tovrik {

// ---- standard constants ------------------------------------------------------

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 24;  // the same value as CAN
constexpr uint8_t CAN = 24;
constexpr uint8_t XON = 17;
constexpr uint8_t XOFF = 19;
// Header encodings after ZPAD ZDLE.
constexpr uint8_t ZBIN = 'A';    // binary, CRC-16
constexpr uint8_t ZHEX = 'B';    // hex digits, CRC-16
constexpr uint8_t ZBIN32 = 'C';  // binary, CRC-32

enum TZFrameType : uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
};

// Subpacket ends (the byte after ZDLE) and the two escapes for DEL and 255.
constexpr uint8_t ZCRCE = 'h';  // end of frame, no acknowledgement
constexpr uint8_t ZCRCG = 'i';  // frame goes on, no acknowledgement
constexpr uint8_t ZCRCQ = 'j';  // frame goes on, acknowledge
constexpr uint8_t ZCRCW = 'k';  // end of frame, acknowledge
constexpr uint8_t ZRUB0 = 'l';  // stands for 127
constexpr uint8_t ZRUB1 = 'm';  // stands for 255

// ZRINIT capabilities (ZF0).
constexpr uint8_t CANFDX = 1;    // full duplex
constexpr uint8_t CANOVIO = 2;   // receives while writing to disk
constexpr uint8_t CANBRK = 4;    // can send a break
constexpr uint8_t CANFC32 = 32;  // 32-bit CRC
constexpr uint8_t ESCCTL = 64;   // wants every control byte escaped (also ZSINIT's ZF0)
// ZFILE conversion option (ZF0).
constexpr uint8_t ZCBIN = 1;
constexpr uint8_t ZCNL = 2;
constexpr uint8_t ZCRESUM = 3;
// ZFILE management option (ZF1): 1..7 are ZMNEWL..ZMPROT, bit 7 skips a file
// that does not exist locally.
constexpr uint8_t ZMSKNOLOC = 0x80;

// ---- headers -------------------------------------------------------------------

// One type byte and four data bytes, kept in wire order P0..P3. As flags they are
// ZF3, ZF2, ZF1, ZF0 (ZF0 is the fourth byte); as a file position P0 is the
// lowest byte.
struct TZHeader {
  uint8_t Type = 0;
  std::array<uint8_t, 4> Data{};

  uint32_t Position() const {
    return Data[0] | uint32_t{Data[1]} << 8 | uint32_t{Data[2]} << 16 | uint32_t{Data[3]} << 24;
  }
  static std::array<uint8_t, 4> PositionBytes(uint32_t pos) {
    return {static_cast<uint8_t>(pos), static_cast<uint8_t>(pos >> 8), static_cast<uint8_t>(pos >> 16),
            static_cast<uint8_t>(pos >> 24)};
  }
  uint8_t ZF0() const { return Data[3]; }
  uint8_t ZF1() const { return Data[2]; }
  uint8_t ZF2() const { return Data[1]; }
  uint8_t ZF3() const { return Data[0]; }

  friend bool operator==(const TZHeader&, const TZHeader&) = default;
};

// The standard's name of a frame type ("ZRINIT"), or "#n" for an unknown one.
std::string FrameTypeName(uint8_t type);

// ---- send side -------------------------------------------------------------------

// A hex header: "**" ZDLE "B", type and data as lowercase hex digit pairs, the
// CRC-16 high byte first, CR and LF with its top bit set, and XON unless the type
// is ZFIN or ZACK. Hex headers always carry CRC-16.
std::string HexHeader(uint8_t type, const std::array<uint8_t, 4>& data);

// Eight CAN then eight backspaces: what ends a transfer from either side.
std::string CancelSequence();

// The send-side escaping rule: ZDLE, DLE (16 and 144), XON and XOFF (with and
// without the top bit) always; CR (13 or 141) right after a sent "@" (64 or
// 192); with EscapeAll every byte whose bits 5 and 6 are both clear (0-31 and
// 128-159). The escaped form is ZDLE and the byte XOR 64.
class TZEscaper {
 public:
  bool EscapeAll = false;

  void Append(std::string& out, uint8_t byte);
  void Append(std::string& out, std::span<const uint8_t> bytes);

 private:
  bool NeedsEscape(uint8_t byte, uint8_t last) const;
  uint8_t lastSent_ = 0;
};

// A binary header: ZPAD ZDLE, "C" (CRC-32) or "A" (CRC-16), then the escaped
// type, data and CRC (CRC-16 high byte first; CRC-32 complemented, lowest first).
void AppendBinaryHeader(std::string& out, TZEscaper& esc, uint8_t type, const std::array<uint8_t, 4>& data,
                        bool crc32);

// A data subpacket: the escaped data, ZDLE and the end letter, the escaped CRC
// over data and letter; XON after ZCRCW.
void AppendSubpacket(std::string& out, TZEscaper& esc, std::span<const uint8_t> data, uint8_t end, bool crc32);

// ---- receive side ------------------------------------------------------------------

// The bytes already received, consumed from the front.
struct TByteCursor {
  const uint8_t* Next = nullptr;
  const uint8_t* End = nullptr;

  TByteCursor() = default;
  explicit TByteCursor(std::span<const uint8_t> bytes) : Next(bytes.data()), End(bytes.data() + bytes.size()) {}
  bool Ready() const { return Next < End; }
  size_t Left() const { return static_cast<size_t>(End - Next); }
  uint8_t Take() { return *Next++; }
};

enum class THeaderResult : uint8_t {
  hrPending,    // input ran out before a header was complete
  hrComplete,   // Header() holds a header with a good CRC
  hrBadCrc,     // a header failed its CRC and was dropped; the search starts again
  hrCancelled,  // five consecutive CAN
};

enum class TSubpacketResult : uint8_t {
  srPending,    // input ran out (or only an escape is pending)
  srEnd,        // a good subpacket: SubpacketCount() bytes, ended by EndKind()
  srBadCrc,     // the subpacket failed its CRC
  srTooLong,    // more data than the block length
  srCancelled,  // five consecutive CAN/ZDLE
};

// What ReadEscaped gives besides a plain byte 0..255.
constexpr int kEscNothing = -1;    // input ran out, an escape is pending, or an XON/XOFF was dropped
constexpr int kEscCancelled = -2;  // five consecutive CAN/ZDLE
constexpr int kEscFrameEnd = 256;  // kEscFrameEnd + letter: ZDLE then ZCRCE, ZCRCG, ZCRCQ or ZCRCW

// The framing state of one transfer, receive side.
class TZmodemFraming {
 public:
  // Header search states.
  enum THeaderState : uint8_t {
    hsWaitPad = 0,    // looking for ZPAD
    hsGotPad = 1,     // after ZPAD: ZDLE or more ZPAD
    hsGotDle = 2,     // after ZPAD ZDLE: the encoding letter
    hsBinary16 = 3,   // collecting a binary header with CRC-16
    hsBinary32 = 4,   // collecting a binary header with CRC-32
    hsHex = 5,        // collecting a hex header
    hsComplete = 6,   // a header is complete and not yet taken
  };

  // Forget every partial header, subpacket and count (a new transfer).
  void Reset();

  // Consumes input until a header is complete, the input runs out, a header
  // fails its CRC or five CAN cancel. In the search XON and XOFF are dropped and
  // the top bit is ignored; a ZEOF that arrives while the last header sent was
  // ZRPOS is stale and thrown away. A complete header stays in hsComplete until
  // the caller calls TakeHeader.
  THeaderResult CheckForHeader(TByteCursor& in);
  const TZHeader& Header() const { return header_; }
  void TakeHeader() { headerState_ = hsWaitPad; }
  THeaderState HeaderState() const { return headerState_; }
  void SetHeaderState(THeaderState s) { headerState_ = s; }
  bool HeaderWasHex() const { return headerWasHex_; }

  // One decoded byte of a binary header or subpacket, or kEsc... (see above).
  int ReadEscaped(TByteCursor& in);

  // Starts the next subpacket (data count 0, collecting data). A subpacket that
  // ended, well or badly, is followed by a new one without it.
  void StartSubpacket();
  // Reads the current subpacket into buffer (room for blockLength bytes) with
  // the CRC kind of the header before it. Runs of plain data are copied and
  // checked as a whole; only ZDLE and XON/XOFF bytes are looked at one by one.
  TSubpacketResult ReadSubpacket(TByteCursor& in, uint8_t* buffer, size_t blockLength);
  size_t SubpacketCount() const { return count_; }
  // The letter that ended the last subpacket (ZCRCE, ZCRCG, ZCRCQ or ZCRCW).
  uint8_t EndKind() const { return endKind_; }

  // The CRC kind of the last header and of the subpackets after it.
  bool Crc32InUse() const { return crc32_; }
  void SetCrc32InUse(bool on) { crc32_ = on; }

  // Type of the last header sent or received. Sending a header sets it.
  uint8_t LastHeaderType() const { return lastHeaderType_; }
  void SetLastHeaderType(uint8_t type) { lastHeaderType_ = type; }
  // The position of the last header that followed a ZACK, ZRPOS, ZDATA or ZEOF.
  uint32_t LastPosition() const { return lastPosition_; }

  uint32_t CanCount() const { return canCount_; }
  void ClearCanCount() { canCount_ = 0; }

 private:
  bool CountCan();  // one more CAN; true at the fifth
  THeaderResult FinishHeader();

  THeaderState headerState_ = hsWaitPad;
  uint8_t hexCount_ = 0;
  uint8_t binCount_ = 0;
  bool headerWasHex_ = false;
  std::array<uint8_t, 9> raw_{};  // header bytes collected, CRC included
  TZHeader header_;
  uint8_t lastHeaderType_ = 0xFF;
  uint32_t lastPosition_ = 0;
  bool crc32_ = false;
  bool escapePending_ = false;
  bool nibblePending_ = false;
  uint8_t hexHigh_ = 0;
  uint32_t canCount_ = 0;
  uint32_t crc_ = 0;
  size_t count_ = 0;
  uint8_t phase_ = 0;  // 0 data, 1 CRC bytes, 2 ended (the next read starts a new one)
  uint8_t crcBytes_ = 0;
  uint8_t endKind_ = 0;
};

}  // namespace tovrik
