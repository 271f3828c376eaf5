#include "transfer/ZmodemFraming.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Crc.h"

namespace tovrik {

namespace {

// A received unit is good when its CRC bytes, fed after it, leave the register
// at the standard's residue: 0 for CRC-16, 0xDEBB20E3 for CRC-32 (register
// started at all ones and not complemented).
constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;

constexpr char kHexDigits[] = "0123456789abcdef";

// Only lowercase digits are hex digits on the wire; anything else is a wrong
// value that the header's CRC then rejects.
uint8_t HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

void AppendHex(std::string& out, uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

// Bytes that a subpacket reader must look at one by one: ZDLE starts an escape,
// XON and XOFF (with or without the top bit) are flow control and dropped.
constexpr std::array<bool, 256> MakeSpecialBytes() {
  std::array<bool, 256> t{};
  t[ZDLE] = t[XON] = t[XOFF] = t[XON | 0x80] = t[XOFF | 0x80] = true;
  return t;
}
constexpr auto kSpecialBytes = MakeSpecialBytes();

bool IsFlowControl(uint8_t b) { return b == XON || b == XOFF || b == (XON | 0x80) || b == (XOFF | 0x80); }

// The CRC of the bytes covered, and then of the letter that ends a subpacket
// when there is one, escaped: CRC-16 high byte first, CRC-32 complemented and
// lowest byte first.
void AppendCrc(std::string& out, TZEscaper& esc, std::span<const uint8_t> covered, const uint8_t* end, bool crc32) {
  if (crc32) {
    uint32_t reg = UpdateCrc32(0xFFFFFFFFu, covered.data(), covered.size());
    if (end) reg = UpdateCrc32(reg, end, 1);
    const uint32_t crc = ~reg;
    for (int i = 0; i < 4; ++i) esc.Append(out, static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    uint16_t crc = UpdateCrc16(0, covered.data(), covered.size());
    if (end) crc = UpdateCrc16(crc, end, 1);
    esc.Append(out, static_cast<uint8_t>(crc >> 8));
    esc.Append(out, static_cast<uint8_t>(crc));
  }
}

// Bytes that are always escaped, and with those every control byte of either
// half (bits 5 and 6 clear) for escape-all.
constexpr std::array<bool, 256> MakeEscapedBytes(bool all) {
  std::array<bool, 256> t{};
  for (int b : {int(ZDLE), 16, 144, int(XON), int(XOFF), XON | 0x80, XOFF | 0x80}) t[b] = true;
  if (all)
    for (int b = 0; b < 256; ++b)
      if ((b & 0x60) == 0) t[b] = true;
  return t;
}
constexpr auto kEscapedBytes = MakeEscapedBytes(false);
constexpr auto kEscapedBytesAll = MakeEscapedBytes(true);

}  // namespace

std::string FrameTypeName(uint8_t type) {
  static const char* const kNames[] = {"ZRQINIT", "ZRINIT", "ZSINIT", "ZACK",       "ZFILE",  "ZSKIP",    "ZNAK",
                                       "ZABORT",  "ZFIN",   "ZRPOS",  "ZDATA",      "ZEOF",   "ZFERR",    "ZCRC",
                                       "ZCHALLENGE", "ZCOMPL", "ZCAN", "ZFREECNT", "ZCOMMAND"};
  if (type < std::size(kNames)) return kNames[type];
  return std::string("#").append(std::to_string(type));
}

// ---- send side -------------------------------------------------------------------

std::string HexHeader(uint8_t type, const std::array<uint8_t, 4>& data) {
  const uint8_t unit[5] = {type, data[0], data[1], data[2], data[3]};
  // The register after the five bytes is the CRC that two fed zero bytes would
  // give in the standard's augmented formulation.
  const uint16_t crc = UpdateCrc16(0, unit, sizeof unit);
  std::string out = {char(ZPAD), char(ZPAD), char(ZDLE), char(ZHEX)};
  for (uint8_t b : unit) AppendHex(out, b);
  AppendHex(out, static_cast<uint8_t>(crc >> 8));
  AppendHex(out, static_cast<uint8_t>(crc));
  out += '\r';
  out += char(0x8A);  // LF with the top bit set
  if (type != ZFIN && type != ZACK) out += char(XON);
  return out;
}

std::string CancelSequence() { return std::string(8, char(CAN)) + std::string(8, '\b'); }

// The send-side rule: the bytes of the table, and CR after "@" (either with or
// without the top bit).
bool TZEscaper::NeedsEscape(uint8_t byte, uint8_t last) const {
  return (EscapeAll ? kEscapedBytesAll : kEscapedBytes)[byte] || ((byte & 0x7F) == '\r' && (last & 0x7F) == '@');
}

void TZEscaper::Append(std::string& out, uint8_t byte) {
  if (NeedsEscape(byte, lastSent_)) {
    out += char(ZDLE);
    byte ^= 0x40;
  }
  out += char(byte);
  lastSent_ = byte;
}

// Runs of bytes that need no escape are appended whole; the byte that ends a run
// goes through the single-byte rule.
void TZEscaper::Append(std::string& out, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  out.reserve(out.size() + bytes.size() + bytes.size() / 16 + 8);
  while (p < end) {
    const uint8_t* q = p;
    uint8_t last = lastSent_;
    while (q < end && !NeedsEscape(*q, last)) last = *q++;
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
    lastSent_ = last;
    if (q == end) break;
    Append(out, *q);
    p = q + 1;
  }
}

void AppendBinaryHeader(std::string& out, TZEscaper& esc, uint8_t type, const std::array<uint8_t, 4>& data,
                        bool crc32) {
  const uint8_t unit[5] = {type, data[0], data[1], data[2], data[3]};
  out += char(ZPAD);
  out += char(ZDLE);
  out += char(crc32 ? ZBIN32 : ZBIN);
  esc.Append(out, unit);
  AppendCrc(out, esc, unit, nullptr, crc32);
}

void AppendSubpacket(std::string& out, TZEscaper& esc, std::span<const uint8_t> data, uint8_t end, bool crc32) {
  esc.Append(out, data);
  out += char(ZDLE);
  out += char(end);
  AppendCrc(out, esc, data, &end, crc32);
  if (end == ZCRCW) out += char(XON);
}

// ---- receive side ------------------------------------------------------------------

void TZmodemFraming::Reset() { *this = TZmodemFraming(); }

bool TZmodemFraming::CountCan() { return ++canCount_ >= 5; }

THeaderResult TZmodemFraming::CheckForHeader(TByteCursor& in) {
  while (headerState_ != hsComplete && in.Ready()) {
    switch (headerState_) {
      case hsWaitPad:
      case hsGotPad:
      case hsGotDle: {
        const uint8_t b = in.Take() & 0x7F;
        if (b == XON || b == XOFF) break;
        if (b == CAN) {
          if (CountCan()) return THeaderResult::hrCancelled;
        } else {
          canCount_ = 0;
        }
        if (headerState_ == hsWaitPad) {
          if (b == ZPAD) headerState_ = hsGotPad;
        } else if (headerState_ == hsGotPad) {
          if (b == ZDLE) headerState_ = hsGotDle;
          else if (b != ZPAD) headerState_ = hsWaitPad;
        } else if (b == ZBIN || b == ZBIN32) {
          headerState_ = b == ZBIN ? hsBinary16 : hsBinary32;
          headerWasHex_ = false;
          binCount_ = 0;
          escapePending_ = false;
        } else if (b == ZHEX) {
          headerState_ = hsHex;
          headerWasHex_ = true;
          hexCount_ = 0;
          nibblePending_ = false;
        } else {
          headerState_ = hsWaitPad;
        }
        break;
      }
      case hsHex: {
        const uint8_t c = in.Take();
        if (c == CAN) {
          if (CountCan()) return THeaderResult::hrCancelled;
        } else {
          canCount_ = 0;
        }
        if (!nibblePending_) {
          hexHigh_ = HexValue(c);
          nibblePending_ = true;
          break;
        }
        nibblePending_ = false;
        if (hexCount_ == 0) crc32_ = false;
        raw_[hexCount_++] = static_cast<uint8_t>(hexHigh_ << 4 | HexValue(c));
        if (hexCount_ == 7) {
          const THeaderResult r = FinishHeader();
          if (r != THeaderResult::hrPending) return r;
        }
        break;
      }
      case hsBinary16:
      case hsBinary32: {
        const int c = ReadEscaped(in);
        if (c == kEscCancelled) return THeaderResult::hrCancelled;
        if (c == kEscNothing) break;
        if (binCount_ == 0) crc32_ = headerState_ == hsBinary32;
        raw_[binCount_++] = static_cast<uint8_t>(c);  // a ZDLE letter stands for itself
        if (binCount_ == (crc32_ ? 9 : 7)) {
          const THeaderResult r = FinishHeader();
          if (r != THeaderResult::hrPending) return r;
        }
        break;
      }
      case hsComplete:
        break;
    }
  }
  return headerState_ == hsComplete ? THeaderResult::hrComplete : THeaderResult::hrPending;
}

THeaderResult TZmodemFraming::FinishHeader() {
  const bool binary32 = headerState_ == hsBinary32;
  headerState_ = hsWaitPad;
  const bool good = binary32 ? UpdateCrc32(0xFFFFFFFFu, raw_.data(), 9) == kCrc32Residue
                             : UpdateCrc16(0, raw_.data(), 7) == 0;
  if (!good) return THeaderResult::hrBadCrc;
  TZHeader h;
  h.Type = raw_[0];
  std::copy(raw_.begin() + 1, raw_.begin() + 5, h.Data.begin());
  // A ZEOF right after our ZRPOS was sent before the sender saw the ZRPOS: the
  // data it ends are being sent again.
  if (h.Type == ZEOF && lastHeaderType_ == ZRPOS) return THeaderResult::hrPending;
  header_ = h;
  if (lastHeaderType_ == ZACK || lastHeaderType_ == ZRPOS || lastHeaderType_ == ZDATA || lastHeaderType_ == ZEOF)
    lastPosition_ = h.Position();
  lastHeaderType_ = h.Type;
  headerState_ = hsComplete;
  return THeaderResult::hrComplete;
}

int TZmodemFraming::ReadEscaped(TByteCursor& in) {
  if (!escapePending_) {
    if (!in.Ready()) return kEscNothing;
    const uint8_t b = in.Take();
    if (IsFlowControl(b)) return kEscNothing;
    if (b != ZDLE) {
      canCount_ = 0;
      return b;
    }
    if (CountCan()) return kEscCancelled;
    escapePending_ = true;
  }
  if (!in.Ready()) return kEscNothing;
  escapePending_ = false;
  const uint8_t b = in.Take();
  if (b == CAN) return CountCan() ? kEscCancelled : CAN;
  canCount_ = 0;
  switch (b) {
    case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW:
      return kEscFrameEnd + b;
    case ZRUB0:
      return 127;
    case ZRUB1:
      return 255;
    default:
      return b ^ 0x40;
  }
}

void TZmodemFraming::StartSubpacket() {
  count_ = 0;
  phase_ = 0;
  crcBytes_ = 0;
}

TSubpacketResult TZmodemFraming::ReadSubpacket(TByteCursor& in, uint8_t* buffer, size_t blockLength) {
  const auto feed = [this](const uint8_t* p, size_t n) {
    crc_ = crc32_ ? UpdateCrc32(crc_, p, n) : UpdateCrc16(static_cast<uint16_t>(crc_), p, n);
  };
  if (phase_ == 2) StartSubpacket();
  while (in.Ready()) {
    if (count_ == 0 && phase_ == 0) crc_ = crc32_ ? 0xFFFFFFFFu : 0;
    if (phase_ == 0 && !escapePending_) {
      // A run of plain data bytes goes into the buffer and the CRC in one piece.
      const uint8_t* p = in.Next;
      const uint8_t* q = p;
      while (q < in.End && !kSpecialBytes[*q]) ++q;
      const size_t run = static_cast<size_t>(q - p);
      if (run > 0) {
        const size_t room = blockLength - count_;
        const size_t n = std::min(run, room);
        std::memcpy(buffer + count_, p, n);
        feed(p, n);
        count_ += n;
        in.Next += n;
        canCount_ = 0;
        if (run > room) {
          in.Next += 1;  // the byte with no room
          phase_ = 2;
          return TSubpacketResult::srTooLong;
        }
        continue;
      }
    }
    const int c = ReadEscaped(in);
    if (c == kEscCancelled) return TSubpacketResult::srCancelled;
    if (c == kEscNothing) continue;
    if (phase_ == 0) {
      if (c >= kEscFrameEnd) {
        endKind_ = static_cast<uint8_t>(c - kEscFrameEnd);
        feed(&endKind_, 1);
        phase_ = 1;
        crcBytes_ = 0;
        continue;
      }
      const uint8_t b = static_cast<uint8_t>(c);
      if (count_ >= blockLength) {
        phase_ = 2;
        return TSubpacketResult::srTooLong;
      }
      feed(&b, 1);
      buffer[count_++] = b;
      continue;
    }
    const uint8_t b = static_cast<uint8_t>(c);  // a ZDLE letter among the CRC bytes stands for itself
    feed(&b, 1);
    if (++crcBytes_ == (crc32_ ? 4 : 2)) {
      phase_ = 2;  // ended: the next call starts a new subpacket
      const bool good = crc32_ ? crc_ == kCrc32Residue : crc_ == 0;
      return good ? TSubpacketResult::srEnd : TSubpacketResult::srBadCrc;
    }
  }
  return TSubpacketResult::srPending;
}

}  // namespace tovrik
