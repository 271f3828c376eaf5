// Helpers for the inflate tests: a bit writer to build deflate streams field by
// field, the fixed and canonical codes, and one call of Inflate with its results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveTypes.h"
#include "archive/InflateDecoder.h"

namespace tovrik::test {

// Writes bits least significant first, as deflate packs its fields.
class TBitWriter {
 public:
  TBitWriter& Bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((value >> i) & 1);
    return *this;
  }
  // A Huffman code goes out most significant bit first.
  TBitWriter& Code(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) Bit((code >> i) & 1);
    return *this;
  }
  TBitWriter& Align() {
    while (used_ != 0) Bit(0);
    return *this;
  }
  TBitWriter& Byte(uint8_t b) { return Bits(b, 8); }
  TBitWriter& Text(const std::string& s) {
    for (char c : s) Byte(static_cast<uint8_t>(c));
    return *this;
  }
  // A whole stored block: header, alignment, LEN, NLEN and the bytes.
  TBitWriter& Stored(const std::string& data, bool final_block) {
    Bits(final_block, 1).Bits(0, 2).Align();
    Bits(static_cast<uint32_t>(data.size()), 16).Bits(static_cast<uint32_t>(data.size()) ^ 0xFFFF, 16);
    return Text(data);
  }
  std::string Bytes() const {
    std::string s(bytes_.begin(), bytes_.end());
    return s;
  }

  // Fixed codes: literal/length symbols 0..287 and distance symbols 0..31.
  TBitWriter& FixedSymbol(unsigned s) {
    if (s < 144) return Code(0x30 + s, 8);
    if (s < 256) return Code(0x190 + s - 144, 9);
    if (s < 280) return Code(s - 256, 7);
    return Code(0xC0 + s - 280, 8);
  }
  TBitWriter& FixedDistanceSymbol(unsigned s) { return Code(s, 5); }
  // A match in fixed codes with Deflate's tables (length 3..258, distance 1..32768).
  TBitWriter& FixedMatch(unsigned length, unsigned distance);

 private:
  void Bit(unsigned b) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (b << used_));
    used_ = (used_ + 1) & 7;
  }
  std::vector<uint8_t> bytes_;
  unsigned used_ = 0;
};

// Deflate's length and distance tables for the writer.
inline void LengthSymbol(unsigned length, unsigned& symbol, unsigned& extra_bits, unsigned& extra) {
  static const unsigned kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  unsigned i = 28;
  while (kBase[i] > length) --i;
  symbol = 257 + i;
  extra_bits = kExtra[i];
  extra = length - kBase[i];
}

inline void DistanceSymbol(unsigned distance, unsigned& symbol, unsigned& extra_bits, unsigned& extra) {
  unsigned base = 1;
  for (unsigned s = 0; s < 32; ++s) {
    unsigned bits = s < 2 ? 0 : s / 2 - 1;
    if (distance < base + (1u << bits)) {
      symbol = s;
      extra_bits = bits;
      extra = distance - base;
      return;
    }
    base += 1u << bits;
  }
}

inline TBitWriter& TBitWriter::FixedMatch(unsigned length, unsigned distance) {
  unsigned sym, nbits, extra;
  LengthSymbol(length, sym, nbits, extra);
  FixedSymbol(sym).Bits(extra, nbits);
  DistanceSymbol(distance, sym, nbits, extra);
  return FixedDistanceSymbol(sym).Bits(extra, nbits);
}

// Canonical codes for code lengths (RFC 1951 3.2.2).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  unsigned count[16] = {}, next[16] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  for (unsigned len = 1, code = 0; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

// A dynamic block header whose code-length code gives symbols 0..15 four bits
// each, so every code length is written as one plain symbol.
inline void DynamicHeader(TBitWriter& w, bool final_block, const std::vector<uint8_t>& lit,
                          const std::vector<uint8_t>& dist) {
  w.Bits(final_block, 1).Bits(2, 2);
  w.Bits(static_cast<uint32_t>(lit.size() - 257), 5).Bits(static_cast<uint32_t>(dist.size() - 1), 5).Bits(15, 4);
  static const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (unsigned i = 0; i < 19; ++i) w.Bits(kOrder[i] < 16 ? 4 : 0, 3);
  for (uint8_t l : lit) w.Code(l, 4);
  for (uint8_t l : dist) w.Code(l, 4);
}

struct TInflateResult {
  bool Ok = false;
  std::string Out;
  uint32_t Crc = 0;
  std::string Error;       // the message of EInflateError
  int64_t Position = 0;    // source position afterwards
  TDeflateHelper Helper;   // with the stored-back sizes
};

inline TInflateResult RunInflate(const std::string& stream, bool deflate64 = false, TDeflateHelper helper = {}) {
  TInflateResult r;
  TMemoryStream source(stream);
  TMemoryStream destination;
  if (deflate64) helper.Options |= TDeflateHelper::kOptionDeflate64;
  try {
    r.Crc = Inflate(source, destination, helper);
    r.Ok = true;
  } catch (const EInflateError& e) {
    r.Error = e.what();
  }
  r.Out = destination.Text();
  r.Position = source.Position();
  r.Helper = helper;
  return r;
}

// The message of EInflateError for an internal cause.
inline std::string InflateMessage(const std::string& cause) {
  return "Inflate error, possibly a corrupted compressed stream. (Internal cause: " + cause + ")";
}

}  // namespace tovrik::test
