// Inflate: Deflate (RFC 1951) and its 64 KiB-window variant Deflate64, which
// differs only in length symbol 285 (base 3 with 16 extra bits), in distance
// symbols 30 and 31 (bases 32,769 and 49,153 with 14 extra bits) and in the
// window size. Both are one decoder with a flag.
//
// Shape: a bit reader over a 16 KiB input buffer, two-level Huffman tables, and
// an output window that keeps the history that distances may reach and writes
// the rest to the destination in 32 KiB slices. The symbol loop keeps the bit
// reader and the window position in locals, because every output store through
// a byte pointer could otherwise alias them and force reloads.
#include "archive/InflateDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/Crc.h"

namespace tovrik {

namespace {

// ---- failure causes ---------------------------------------------------------

constexpr const char* kOuterMessage = "Inflate error, possibly a corrupted compressed stream. (Internal cause: ";

constexpr const char* kCauseBlockType = "starting new block, but invalid block type [Inflate]";
constexpr const char* kCauseStoredLength =
    "invalid stored block (length and NOT length do not match) [InflateStoredBlock]";
constexpr const char* kCauseTooManyLiterals =
    "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]";
constexpr const char* kCauseTooManyDistances =
    "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]";
constexpr const char* kCauseCodeLengthSymbol = "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}";
constexpr const char* kCauseCodeLengthRange = "decoded a code length out of range {ReadLitDistCodeLengths}";
constexpr const char* kCauseLengthSymbol = "decoded an invalid length symbol: greater than 285 [DecodeData]";
constexpr const char* kCauseDistanceSymbol = "decoded an invalid distance symbol: greater than 29 [DecodeData]";
constexpr const char* kCauseDiscardRange =
    "count of bits must be between 1 and 32 inclusive [TInflateBitStream.DiscardBits]";
constexpr const char* kCauseReadBitsRange =
    "count of bits must be between 1 and 16 inclusive [TInflateBitStream.ReadBits]";
constexpr const char* kEndDiscardBits = "no more compressed data in stream [TInflateBitStream.DiscardBits]";
constexpr const char* kEndReadBit = "no more compressed data in stream [TInflateBitStream.ReadBit]";
constexpr const char* kEndReadBits = "no more compressed data in stream [TInflateBitStream.ReadBits]";
constexpr const char* kEndReadBuffer = "no more compressed data in stream [TInflateBitStream.ReadBuffer]";
// The checks beyond the basic format rules.
constexpr const char* kCauseDistanceTooFar =
    "distance reaches back before the first byte of the output [DecodeData]";
constexpr const char* kCauseNoPreviousLength =
    "repeat code 16 with no previous code length {ReadLitDistCodeLengths}";
constexpr const char* kCauseRepeatTooLong =
    "repeat code 16 runs past the count of code lengths {ReadLitDistCodeLengths}";
constexpr const char* kCauseEmptyLengthCode = "decoded a symbol with a code-length code that has no codes "
                                              "{ReadLitDistCodeLengths}";
constexpr const char* kCauseEmptyLiteralCode = "decoded a symbol with a literal/length code that has no codes "
                                               "[DecodeData]";
constexpr const char* kCauseEmptyDistanceCode = "decoded a length in a block that has no distance codes [DecodeData]";
constexpr const char* kCauseUnreachableDistance = "decoded a distance code that no code length defines [DecodeData]";
constexpr const char* kCauseOversubscribed = "code lengths describe more codes than there are bit patterns "
                                             "[THuffmanDecodeTable.Build]";

// Carries an internal cause; turned into EInflateError at the edge of Inflate.
class EInternalInflateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ends decoding quietly once the partial size is produced.
struct EPartSizedInflate {};

[[noreturn]] void Fail(const char* cause) { throw EInternalInflateError(cause); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVRIK_INFLATE_BMI2 1
#endif

[[gnu::always_inline]] inline uint64_t Load64Le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// ---- Huffman decode tables ---------------------------------------------------

// A table entry is 32 bits:
//   bits 16..31  value: literal byte, length or distance base, code-length symbol,
//                start of the subtable, or the symbol of an invalid entry
//   bit  15      literal
//   bit  14      subtable pointer: the code is longer than the root index
//   bit  13      end of block
//   bit  12      invalid (symbol outside the format, or no code reaches here)
//   bits 8..11   code length (subtable pointer: the subtable's index bits)
//   bits 0..7    bits to consume: code length plus extra bits (subtable
//                pointer: the root bits)
// An entry with none of bits 12..15 is a length, distance or code-length symbol
// whose extra bits follow the code: value + bits [code length, bits to consume).
constexpr uint32_t kLiteral = 0x8000, kSubtable = 0x4000, kEndOfBlock = 0x2000, kInvalid = 0x1000;
constexpr uint32_t kUnreachable = kInvalid | (0xFFFFu << 16);

inline unsigned EntryBits(uint32_t e) { return e & 0xFF; }
inline unsigned EntryCodeLength(uint32_t e) { return (e >> 8) & 0xF; }
inline unsigned EntryValue(uint32_t e) { return e >> 16; }
// Value plus extra bits, read from the bits that start with the entry's code.
[[gnu::always_inline]] inline unsigned EntryValueWithExtra(uint32_t e, uint64_t bits) {
  uint64_t mask = (uint64_t{1} << EntryBits(e)) - 1;
  return EntryValue(e) + static_cast<unsigned>((bits & mask) >> EntryCodeLength(e));
}

constexpr uint32_t Template(unsigned value, unsigned extra, uint32_t flags = 0) {
  return (value << 16) | flags | extra;
}

// Per-symbol entry templates (value, flags, extra bits), one set per alphabet.
struct TAlphabets {
  uint32_t LitLen[2][288];  // [deflate64]
  uint32_t Distance[2][32];
  uint32_t CodeLength[19];
};

constexpr TAlphabets MakeAlphabets() {
  constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  constexpr uint16_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                          49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                          2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
  constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                          7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
  TAlphabets a{};
  for (int d64 = 0; d64 < 2; ++d64) {
    for (unsigned s = 0; s < 256; ++s) a.LitLen[d64][s] = Template(s, 0, kLiteral);
    a.LitLen[d64][256] = Template(256, 0, kEndOfBlock);
    for (unsigned s = 257; s <= 285; ++s) a.LitLen[d64][s] = Template(kLengthBase[s - 257], kLengthExtra[s - 257]);
    for (unsigned s = 286; s < 288; ++s) a.LitLen[d64][s] = Template(s, 0, kInvalid);
    for (unsigned s = 0; s < 32; ++s) a.Distance[d64][s] = Template(kDistanceBase[s], kDistanceExtra[s]);
  }
  a.LitLen[1][285] = Template(3, 16);  // Deflate64: lengths 3 to 65,538
  for (unsigned s = 30; s < 32; ++s) a.Distance[0][s] = Template(s, 0, kInvalid);
  for (unsigned s = 0; s < 16; ++s) a.CodeLength[s] = Template(s, 0);
  a.CodeLength[16] = Template(16, 2);
  a.CodeLength[17] = Template(17, 3);
  a.CodeLength[18] = Template(18, 7);
  return a;
}

constexpr TAlphabets kAlphabets = MakeAlphabets();

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLitLenRootBits = 11;
constexpr unsigned kDistanceRootBits = 8;

// Canonical Huffman decoding (RFC 1951 3.2.2) with one look-up for codes up to
// the root bits and a second one, in a subtable, for longer codes. Codes arrive
// least significant bit first, so the tables are indexed by bit-reversed codes
// and every entry of a short code repeats at each index that extends it.
class THuffmanDecodeTable {
 public:
  // Room for the root plus one subtable per code longer than the root: at most
  // 288 literal/length codes of up to 15 bits over an 11-bit root.
  static constexpr unsigned kCapacity = (1u << kLitLenRootBits) + 288 * (1u << (kMaxCodeLength - kLitLenRootBits));

  // Lengths of 0 mean "no code". Incomplete codes are accepted (unreached
  // entries are invalid); over-subscribed ones are refused.
  void Build(const uint8_t* lengths, unsigned count, const uint32_t* templates, unsigned max_root_bits) {
    uint16_t per_length[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < count; ++s) {
      if (lengths[s] > kMaxCodeLength) throw std::logic_error("THuffmanDecodeTable.Build: a code length is greater than 15");
      ++per_length[lengths[s]];
    }
    per_length[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      left = (left << 1) - per_length[len];
      if (left < 0) Fail(kCauseOversubscribed);
      if (per_length[len] != 0) longest = len;
    }
    // The root always has max_root_bits bits, so the symbol loop's masks are
    // constants; short codes simply repeat more often.
    empty_ = longest == 0;
    root_bits_ = max_root_bits;
    root_mask_ = (1u << root_bits_) - 1;
    if (empty_) {
      std::fill(entries_, entries_ + root_mask_ + 1, kUnreachable);
      return;
    }

    // Symbols in canonical order (by length, then symbol) with their codes.
    uint16_t start[kMaxCodeLength + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) start[len + 1] = start[len] + per_length[len];
    uint16_t symbols[288];
    for (unsigned s = 0; s < count; ++s)
      if (lengths[s] != 0) symbols[start[lengths[s]]++] = static_cast<uint16_t>(s);
    const unsigned n = start[kMaxCodeLength];  // after the loop: the number of codes
    uint16_t codes[288];
    uint16_t code = 0;
    for (unsigned k = 0, prev_len = lengths[symbols[0]]; k < n; ++k) {
      unsigned len = lengths[symbols[k]];
      code = static_cast<uint16_t>(code << (len - prev_len));
      codes[k] = code++;
      prev_len = len;
    }

    const unsigned root_size = 1u << root_bits_;
    if (left > 0) std::fill(entries_, entries_ + root_size, kUnreachable);
    unsigned next_free = root_size;
    for (unsigned k = 0; k < n;) {
      unsigned len = lengths[symbols[k]];
      if (len <= root_bits_) {
        uint32_t entry = templates[symbols[k]] + (len << 8) + len;
        for (unsigned i = Reverse(codes[k], len); i < root_size; i += 1u << len) entries_[i] = entry;
        ++k;
        continue;
      }
      // The codes that share these first root bits follow each other; the last
      // of them is the longest and sets the subtable's size.
      unsigned prefix = codes[k] >> (len - root_bits_);
      unsigned end = k + 1;
      while (end < n && (static_cast<unsigned>(codes[end]) >> (lengths[symbols[end]] - root_bits_)) == prefix) ++end;
      unsigned sub_bits = lengths[symbols[end - 1]] - root_bits_;
      unsigned sub_size = 1u << sub_bits;
      if (next_free + sub_size > kCapacity) throw std::logic_error("THuffmanDecodeTable.Build: table overflow");
      uint32_t* sub = entries_ + next_free;
      if (left > 0) std::fill(sub, sub + sub_size, kUnreachable);
      entries_[Reverse(prefix, root_bits_)] = (next_free << 16) | kSubtable | (sub_bits << 8) | root_bits_;
      for (; k < end; ++k) {
        unsigned sub_len = lengths[symbols[k]] - root_bits_;
        uint32_t entry = templates[symbols[k]] + (sub_len << 8) + sub_len;
        unsigned first = Reverse(codes[k], lengths[symbols[k]]) >> root_bits_;
        for (unsigned i = first; i < sub_size; i += 1u << sub_len) sub[i] = entry;
      }
      next_free += sub_size;
    }
  }

  const uint32_t* Entries() const { return entries_; }
  uint32_t RootMask() const { return root_mask_; }
  bool Empty() const { return empty_; }

  // The entry for the next bits, through the subtable when there is one; the
  // returned entry's bit counts are relative to `consumed` root bits.
  uint32_t Decode(uint64_t bits, unsigned& consumed) const {
    uint32_t e = entries_[bits & root_mask_];
    consumed = 0;
    if (e & kSubtable) {
      consumed = EntryBits(e);
      e = entries_[EntryValue(e) + ((bits >> consumed) & ((1u << EntryCodeLength(e)) - 1))];
    }
    return e;
  }

 private:
  // The low `len` bits of code, reversed (len 1..16).
  static unsigned Reverse(unsigned code, unsigned len) {
    code = ((code & 0x5555) << 1) | ((code >> 1) & 0x5555);
    code = ((code & 0x3333) << 2) | ((code >> 2) & 0x3333);
    code = ((code & 0x0F0F) << 4) | ((code >> 4) & 0x0F0F);
    code = ((code & 0x00FF) << 8) | ((code >> 8) & 0x00FF);
    return code >> (16 - len);
  }

  uint32_t entries_[kCapacity];
  unsigned root_bits_ = 0;
  uint32_t root_mask_ = 0;
  bool empty_ = true;
};

// The fixed codes of block type 1, built once.
struct TFixedTables {
  THuffmanDecodeTable LitLen[2];
  THuffmanDecodeTable Distance[2];
  TFixedTables() {
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    uint8_t distances[32];
    std::fill(distances, distances + 32, 5);
    for (int d64 = 0; d64 < 2; ++d64) {
      LitLen[d64].Build(lengths, 288, kAlphabets.LitLen[d64], kLitLenRootBits);
      Distance[d64].Build(distances, 32, kAlphabets.Distance[d64], kDistanceRootBits);
    }
  }
};

const TFixedTables& FixedTables() {
  static const TFixedTables tables;
  return tables;
}

// ---- traditional ZIP cipher --------------------------------------------------

class TTraditionalDecryptor : public TZipDecryptor {
 public:
  explicit TTraditionalDecryptor(const std::string& passphrase) {
    for (unsigned char c : passphrase) UpdateKeys(c);
  }
  void DecryptBuffer(uint8_t* data, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      uint32_t t = (keys_[2] & 0xFFFF) | 2;
      data[i] = static_cast<uint8_t>(data[i] ^ ((t * (t ^ 1)) >> 8));
      UpdateKeys(data[i]);
    }
  }

 private:
  void UpdateKeys(uint8_t c) {
    keys_[0] = ~UpdateCrc32Byte(~keys_[0], c);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = ~UpdateCrc32Byte(~keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
  }
  uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// ---- bit reader --------------------------------------------------------------

// Bits are taken from the least significant end of a 64-bit buffer that is
// refilled from a 16 KiB byte buffer, 8 bytes at a time. Invariant: the bits of
// `bits_` above `count_` are zero or the stream's own next bits, so a refill may
// OR in 8 bytes at `count_` and count only the whole bytes that fitted.
//
// After the end of the source, zero bytes are appended so that refills never
// fail; reading them is caught by comparing the bits consumed with the data's
// size rounded up to 4 bytes (the source is read as 32-bit words, and the
// padding of the last word may be consumed without error).
class TInflateBitStream {
 public:
  static constexpr size_t kBufferSize = 16384;
  // Bytes that FillBuffer makes available: enough for three refills.
  static constexpr ptrdiff_t kFastRoom = 24;

  TInflateBitStream(TStream& source, TZipDecryptor* decryptor, int64_t stream_size, const TItemProgress* progress)
      : source_(source), decryptor_(decryptor), stream_size_(stream_size), progress_(progress) {
    in_ = in_end_ = buffer_;
  }

  // The hot loop works on copies of these.
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  const uint8_t* in_;
  const uint8_t* in_end_;

  // Makes at least kFastRoom bytes available at in_ (zeros after the source's
  // end), reading when fewer remain.
  // `op` names the operation for the truncation cause.
  void FillBuffer(const char* op) {
    size_t remaining = static_cast<size_t>(in_end_ - in_);
    std::memmove(buffer_, in_, remaining);
    base_ += in_ - buffer_;
    in_ = buffer_;
    in_end_ = buffer_ + remaining;
    // A short read is not yet the end: read until the room is there or the
    // source delivers nothing.
    while (!eof_ && in_end_ - in_ < kFastRoom) {
      uint8_t* to = const_cast<uint8_t*>(in_end_);
      size_t got = source_.Read(to, static_cast<size_t>(buffer_ + kBufferSize - to));
      if (got == 0) {
        eof_ = true;
      } else {
        if (decryptor_ != nullptr) decryptor_->DecryptBuffer(to, got);
        in_end_ += got;
        real_ += static_cast<int64_t>(got);
        Progress(got);
      }
    }
    if (eof_ && in_end_ - in_ < kFastRoom) {
      // Bytes loaded exceed bytes consumed by at most 8 plus the kFastRoom left
      // here, so after this many zeros the consumer has certainly passed the end.
      if (zeros_ >= 40) CheckEnd(op);
      std::memset(const_cast<uint8_t*>(in_end_), 0, kFastRoom);
      in_end_ += kFastRoom;
      zeros_ += kFastRoom;
    }
  }

  void Refill() {
    bits_ |= Load64Le(in_) << count_;
    in_ += (63 - count_) >> 3;
    count_ |= 56;
  }

  // Ensures n <= 56 bits in the bit buffer.
  void Need(unsigned n, const char* op) {
    if (count_ < n) {
      if (in_end_ - in_ < kFastRoom) FillBuffer(op);
      Refill();
    }
  }

  void Consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }

  // Fails with the truncation cause when decoding consumed bits past the data.
  void CheckEnd(const char* op) const {
    if (PastEnd()) Fail(op);
  }
  bool PastEnd() const {
    if (!eof_) return false;
    int64_t limit_bits = (real_ + 3) / 4 * 4 * 8;
    return ConsumedBits() > limit_bits;
  }
  int64_t ConsumedBits() const { return (base_ + (in_ - buffer_)) * 8 - count_; }

  unsigned ReadBit() {
    Need(1, kEndReadBit);
    unsigned v = static_cast<unsigned>(bits_ & 1);
    Consume(1);
    CheckEnd(kEndReadBit);
    return v;
  }

  unsigned ReadBits(unsigned n) {
    if (n < 1 || n > 16) Fail(kCauseReadBitsRange);
    Need(n, kEndReadBits);
    unsigned v = static_cast<unsigned>(bits_ & ((1u << n) - 1));
    Consume(n);
    CheckEnd(kEndReadBits);
    return v;
  }

  uint64_t PeekBits(unsigned n, const char* op) {
    Need(n, op);
    return bits_;
  }

  void DiscardBits(unsigned n) {
    if (n < 1 || n > 32) Fail(kCauseDiscardRange);
    Consume(n);
    CheckEnd(kEndDiscardBits);
  }

  void AlignToByte() { Consume(count_ & 7); }

  // Copies n whole bytes; requires byte alignment. Takes the bytes still in the
  // bit buffer first and leaves it empty.
  void ReadBuffer(uint8_t* dest, size_t n) {
    while (count_ >= 8 && n > 0) {
      *dest++ = static_cast<uint8_t>(bits_);
      Consume(8);
      --n;
    }
    CheckEnd(kEndReadBuffer);
    if (count_ == 0) bits_ = 0;  // what is above count_ is read again from in_
    if (n == 0) return;
    bits_ = 0;
    count_ = 0;
    while (n > 0) {
      size_t avail = static_cast<size_t>(in_end_ - in_);
      if (eof_) {
        int64_t left = (real_ + 3) / 4 * 4 - (base_ + (in_ - buffer_));
        if (left <= 0) Fail(kEndReadBuffer);
        avail = std::min(avail, static_cast<size_t>(left));
      }
      if (avail == 0) {
        FillBuffer(kEndReadBuffer);
        continue;
      }
      size_t take = std::min(avail, n);
      std::memcpy(dest, in_, take);
      in_ += take;
      dest += take;
      n -= take;
    }
  }

  // The source position after the last consumed byte, as an offset from where
  // decoding started: a partly used byte counts as consumed.
  int64_t ConsumedBytes() const { return std::min(real_, (ConsumedBits() + 7) / 8); }
  int64_t BytesRead() const { return real_; }

 private:
  void Progress(size_t got) {
    if (progress_ == nullptr || stream_size_ <= 0) return;
    read_for_progress_ += static_cast<int64_t>(got);
    int64_t percent = (read_for_progress_ * 100 + stream_size_ / 2) / stream_size_;
    bool abort = false;
    (*progress_)(static_cast<uint8_t>(std::min<int64_t>(percent, 100)), abort);
    if (abort) throw EUserAbort();
  }

  TStream& source_;
  TZipDecryptor* decryptor_;
  int64_t stream_size_;
  const TItemProgress* progress_;
  int64_t read_for_progress_ = 0;
  int64_t base_ = 0;  // stream offset of buffer_[0] from where decoding started
  int64_t real_ = 0;  // bytes delivered by the source
  bool eof_ = false;
  unsigned zeros_ = 0;
  uint8_t buffer_[kBufferSize + 2 * kFastRoom];
};

// ---- output window -----------------------------------------------------------

// History plus room for the longest match past the write point, so a match that
// starts below the write point always fits; at the write point the oldest 32 KiB
// go to the destination and the rest moves down, which keeps at least the
// format's largest distance of history. A few bytes of slack take the overshoot
// of the word-wise match copies.
class TInflateOutputWindow {
 public:
  static constexpr size_t kSlide = 32768;
  static constexpr size_t kSlack = 64;

  TInflateOutputWindow(TStream& destination, bool deflate64, bool adler32, bool test_only, int64_t partial_size)
      : destination_(destination),
        write_point_(deflate64 ? 98304 : 65536),
        size_(write_point_ + (deflate64 ? 65538 : 258)),
        buffer_(new uint8_t[size_ + kSlack]),
        adler32_(adler32),
        test_only_(test_only),
        partial_size_(partial_size),
        checksum_(adler32 ? 1u : 0xFFFFFFFFu) {
    UpdateStop();
  }

  uint8_t* Buffer() { return buffer_.get(); }
  size_t pos_ = 0;
  // Below this position the symbol loop may store one more literal or match
  // without asking: the write point, or the partial size if that comes first.
  size_t stop_ = 0;

  // Called when pos_ reached stop_.
  void ReachedStop() {
    if (partial_size_ > 0 && flushed_ + static_cast<int64_t>(pos_) >= partial_size_) throw EPartSizedInflate();
    while (pos_ >= write_point_) SlideWindow();
    UpdateStop();
  }

  // Room below the stop for a block of bytes, sliding first if needed.
  size_t Room() {
    if (pos_ >= stop_) ReachedStop();
    return stop_ - pos_;
  }

  void SlideWindow() {
    Emit(buffer_.get(), kSlide);
    std::memmove(buffer_.get(), buffer_.get() + kSlide, pos_ - kSlide);
    pos_ -= kSlide;
  }

  void FlushWindow() {
    size_t n = pos_;
    if (partial_size_ > 0) n = static_cast<size_t>(std::min<int64_t>(n, std::max<int64_t>(0, partial_size_ - flushed_)));
    Emit(buffer_.get(), n);
    pos_ = 0;
  }

  uint32_t WindowChecksum() {
    if (pos_ != 0) FlushWindow();
    return adler32_ ? checksum_ : ~checksum_;
  }

  int64_t Produced() const { return flushed_ + static_cast<int64_t>(pos_); }
  int64_t TestOnlyCount() const { return flushed_; }

 private:
  void UpdateStop() {
    stop_ = write_point_;
    if (partial_size_ > 0) {
      int64_t left = partial_size_ - flushed_;
      if (left < static_cast<int64_t>(stop_)) stop_ = static_cast<size_t>(std::max<int64_t>(left, 0));
    }
  }

  void Emit(const uint8_t* data, size_t n) {
    checksum_ = adler32_ ? UpdateAdler32(checksum_, data, n) : UpdateCrc32(checksum_, data, n);
    if (!test_only_) destination_.WriteBuffer(data, n);
    flushed_ += static_cast<int64_t>(n);
  }

  TStream& destination_;
  const size_t write_point_;
  const size_t size_;
  std::unique_ptr<uint8_t[]> buffer_;
  bool adler32_;
  bool test_only_;
  int64_t partial_size_;
  uint32_t checksum_;
  int64_t flushed_ = 0;
};

// Copies a match of `length` bytes from `distance` back; overlapping copies
// repeat the pattern. May write up to 31 bytes past the end of the match.
[[gnu::always_inline]] inline void CopyBack(uint8_t* dest, size_t distance, size_t length) {
  uint8_t* const end = dest + length;
  const uint8_t* src = dest - distance;
  if (distance >= 16) {
    // Most matches are short: two words without a test, then a loop.
    std::memcpy(dest, src, 16);
    std::memcpy(dest + 16, src + 16, 16);
    dest += 32;
    src += 32;
    while (dest < end) {
      std::memcpy(dest, src, 16);
      dest += 16;
      src += 16;
    }
  } else if (distance >= 8) {
    do {
      std::memcpy(dest, src, 8);
      dest += 8;
      src += 8;
    } while (dest < end);
  } else if (distance == 1) {
    uint64_t v = 0x0101010101010101ull * *src;
    do {
      std::memcpy(dest, &v, 8);
      dest += 8;
    } while (dest < end);
  } else {
    // Lay down the pattern byte by byte until a whole number of periods covers
    // 8 bytes, then copy words from that many periods back.
    size_t period = distance * ((8 + distance - 1) / distance);
    size_t head = std::min(length, period);
    for (size_t i = 0; i < head; ++i) dest[i] = src[i];
    dest += head;
    src = dest - period;
    while (dest < end) {
      std::memcpy(dest, src, 8);
      dest += 8;
      src += 8;
    }
  }
}

// ---- the decoder -------------------------------------------------------------

class TInflater {
 public:
  TInflater(TInflateBitStream& bits, TInflateOutputWindow& window, bool deflate64)
      : bits_(bits), window_(window), deflate64_(deflate64) {}

  void Run() {
    bool final_block;
    do {
      final_block = bits_.ReadBit() != 0;
      switch (bits_.ReadBits(2)) {
        case 0: InflateStoredBlock(); break;
        case 1: InflateFixedBlock(); break;
        case 2: InflateDynamicBlock(); break;
        default: FailChecked(kCauseBlockType);
      }
    } while (!final_block);
  }

 private:
  // A cause found after reading zeros past the end of the data is really the
  // end of the data.
  [[noreturn]] void FailChecked(const char* cause) {
    bits_.CheckEnd(kEndDiscardBits);
    Fail(cause);
  }

  void InflateStoredBlock() {
    bits_.AlignToByte();
    uint8_t header[4];
    bits_.ReadBuffer(header, 4);
    unsigned len = header[0] | (header[1] << 8);
    unsigned nlen = header[2] | (header[3] << 8);
    if ((len ^ 0xFFFF) != nlen) Fail(kCauseStoredLength);
    while (len > 0) {
      size_t n = std::min<size_t>(len, window_.Room());
      bits_.ReadBuffer(window_.Buffer() + window_.pos_, n);
      window_.pos_ += n;
      len -= static_cast<unsigned>(n);
    }
  }

  void InflateFixedBlock() {
    const TFixedTables& fixed = FixedTables();
    DecodeData(fixed.LitLen[deflate64_], fixed.Distance[deflate64_]);
  }

  void InflateDynamicBlock() {
    unsigned hlit = bits_.ReadBits(5) + 257;
    unsigned hdist = bits_.ReadBits(5) + 1;
    unsigned hclen = bits_.ReadBits(4) + 4;
    if (hlit > 286) FailChecked(kCauseTooManyLiterals);
    if (!deflate64_ && hdist > 30) FailChecked(kCauseTooManyDistances);

    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t code_length_lengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i) code_length_lengths[kOrder[i]] = static_cast<uint8_t>(bits_.ReadBits(3));
    code_length_table_.Build(code_length_lengths, 19, kAlphabets.CodeLength, 7);

    uint8_t lengths[318] = {};
    ReadLitDistCodeLengths(lengths, hlit + hdist);
    lit_table_.Build(lengths, hlit, kAlphabets.LitLen[deflate64_], kLitLenRootBits);
    dist_table_.Build(lengths + hlit, hdist, kAlphabets.Distance[deflate64_], kDistanceRootBits);
    DecodeData(lit_table_, dist_table_);
  }

  void ReadLitDistCodeLengths(uint8_t* lengths, unsigned count) {
    const THuffmanDecodeTable& table = code_length_table_;
    unsigned i = 0;
    while (i < count) {
      uint64_t bits = bits_.PeekBits(7 + 7, kEndDiscardBits);
      unsigned root = 0;
      uint32_t e = table.Decode(bits, root);
      if (e & kInvalid) FailChecked(table.Empty() ? kCauseEmptyLengthCode : kCauseCodeLengthSymbol);
      if (EntryCodeLength(e) == 0) FailChecked(kCauseCodeLengthRange);
      unsigned symbol = EntryValue(e);
      if (symbol < 16) {
        lengths[i++] = static_cast<uint8_t>(symbol);
      } else {
        unsigned run = 3 + static_cast<unsigned>((bits & ((1u << EntryBits(e)) - 1)) >> EntryCodeLength(e));
        if (symbol == 16) {
          if (i == 0) FailChecked(kCauseNoPreviousLength);
          if (i + run > count) FailChecked(kCauseRepeatTooLong);
          std::fill(lengths + i, lengths + i + run, lengths[i - 1]);
        } else if (symbol == 18) {
          run += 8;  // 11 + 7 bits
        }
        i = std::min(count, i + run);  // zero runs past the count are ignored
      }
      bits_.DiscardBits(EntryBits(e));
    }
  }

  // The symbol loop. Literal and length codes are at most 15 + 16 extra bits,
  // distance codes 15 + 14, so one refill to 56 bits covers a literal/length
  // code (or up to three literals) and a second one, when needed, the distance.
  // The loop's state lives in locals; they go back to the members around every
  // call that may refill, slide or fail.
  void DecodeData(const THuffmanDecodeTable& lit, const THuffmanDecodeTable& dist) {
#ifdef TOVRIK_INFLATE_BMI2
    static const bool have_bmi2 = __builtin_cpu_supports("bmi2");
    if (have_bmi2) return deflate64_ ? DecodeDataBmi2<true>(lit, dist) : DecodeDataBmi2<false>(lit, dist);
#endif
    deflate64_ ? DecodeDataLoop<true>(lit, dist) : DecodeDataLoop<false>(lit, dist);
  }

#ifdef TOVRIK_INFLATE_BMI2
  // The same loop with the variable shifts and masks of BMI2, which take one
  // instruction each and leave the flags alone.
  template <bool kDeflate64>
  [[gnu::target("bmi2")]] void DecodeDataBmi2(const THuffmanDecodeTable& lit, const THuffmanDecodeTable& dist) {
    DecodeDataLoop<kDeflate64>(lit, dist);
  }
#endif

  template <bool kDeflate64>
  [[gnu::always_inline]] inline void DecodeDataLoop(const THuffmanDecodeTable& lit, const THuffmanDecodeTable& dist) {
    const uint32_t* const lit_entries = lit.Entries();
    constexpr uint32_t lit_mask = (1u << kLitLenRootBits) - 1;
    const uint32_t* const dist_entries = dist.Entries();
    constexpr uint32_t dist_mask = (1u << kDistanceRootBits) - 1;
    uint8_t* const out = window_.Buffer();

    uint64_t bits;
    unsigned count;
    const uint8_t* in;
    const uint8_t* in_end;
    uint8_t* op;  // the window position as a pointer
    uint8_t* op_stop;
#define TOVRIK_SAVE() (bits_.bits_ = bits, bits_.count_ = count, bits_.in_ = in, window_.pos_ = static_cast<size_t>(op - out))
#define TOVRIK_LOAD()                                                                                 \
  (bits = bits_.bits_, count = bits_.count_, in = bits_.in_, in_end = bits_.in_end_, op = out + window_.pos_, \
   op_stop = out + window_.stop_)
#define TOVRIK_REFILL()                  \
  (bits |= Load64Le(in) << count,       \
   in += (63 - count) >> 3, count |= 56)
#define TOVRIK_CONSUME(n) (bits >>= (n), count -= (n))
    TOVRIK_LOAD();
    if (in_end - in < TInflateBitStream::kFastRoom) {
      TOVRIK_SAVE();
      bits_.FillBuffer(kEndDiscardBits);
      TOVRIK_LOAD();
    }
    TOVRIK_REFILL();
    // The entry of the next symbol is looked up as soon as its bits are known
    // (always with at least 15 of them in the buffer), so that the look-up
    // overlaps the copy of the match before it.
    uint32_t e = lit_entries[bits & lit_mask];

    for (;;) {
      // Room below the stop for a whole match, and input for three refills.
      if (op >= op_stop || in_end - in < TInflateBitStream::kFastRoom) [[unlikely]] {
        TOVRIK_SAVE();
        MakeRoom();
        TOVRIK_LOAD();
      }
      TOVRIK_REFILL();
      if (e & kLiteral) {
        // Two literals in a row from one refill leave at least 26 bits.
        *op++ = static_cast<uint8_t>(EntryValue(e));
        TOVRIK_CONSUME(EntryBits(e));
        e = lit_entries[bits & lit_mask];
        if (!(e & kLiteral)) continue;
        *op++ = static_cast<uint8_t>(EntryValue(e));
        TOVRIK_CONSUME(EntryBits(e));
        e = lit_entries[bits & lit_mask];
        continue;
      }
      if (e & kSubtable) {
        TOVRIK_CONSUME(EntryBits(e));
        e = lit_entries[EntryValue(e) + (bits & ((1u << EntryCodeLength(e)) - 1))];
        if (e & kLiteral) {
          *op++ = static_cast<uint8_t>(EntryValue(e));
          TOVRIK_CONSUME(EntryBits(e));
          e = lit_entries[bits & lit_mask];
          continue;
        }
      }
      if (e & (kEndOfBlock | kInvalid)) [[unlikely]] {
        TOVRIK_SAVE();
        if (e & kEndOfBlock) {
          bits_.Consume(EntryBits(e));
          bits_.CheckEnd(kEndDiscardBits);
          return;
        }
        FailChecked(lit.Empty() ? kCauseEmptyLiteralCode : kCauseLengthSymbol);
      }
      const size_t length = EntryValueWithExtra(e, bits);
      TOVRIK_CONSUME(EntryBits(e));

      // Deflate's lengths take at most 20 bits, leaving 36 for the distance.
      if (kDeflate64 && count < 29) TOVRIK_REFILL();
      e = dist_entries[bits & dist_mask];
      if (e & kSubtable) {
        TOVRIK_CONSUME(EntryBits(e));
        e = dist_entries[EntryValue(e) + (bits & ((1u << EntryCodeLength(e)) - 1))];
      }
      if (e & kInvalid) [[unlikely]] {
        TOVRIK_SAVE();
        FailDistance(dist, e);
      }
      const size_t distance = EntryValueWithExtra(e, bits);
      TOVRIK_CONSUME(EntryBits(e));
      if (distance > static_cast<size_t>(op - out)) [[unlikely]] {
        TOVRIK_SAVE();
        FailChecked(kCauseDistanceTooFar);
      }
      TOVRIK_REFILL();
      e = lit_entries[bits & lit_mask];
      CopyBack(op, distance, length);
      op += length;
    }
#undef TOVRIK_SAVE
#undef TOVRIK_LOAD
#undef TOVRIK_REFILL
#undef TOVRIK_CONSUME
  }

  [[gnu::noinline]] void MakeRoom() {
    if (window_.pos_ >= window_.stop_) window_.ReachedStop();
    if (bits_.in_end_ - bits_.in_ < TInflateBitStream::kFastRoom) bits_.FillBuffer(kEndDiscardBits);
  }

  [[noreturn, gnu::noinline]] void FailDistance(const THuffmanDecodeTable& dist, uint32_t e) {
    FailChecked(dist.Empty()                ? kCauseEmptyDistanceCode
                : !deflate64_               ? kCauseDistanceSymbol
                : EntryValue(e) == 0xFFFFu  ? kCauseUnreachableDistance
                                            : kCauseDistanceSymbol);
  }

  TInflateBitStream& bits_;
  TInflateOutputWindow& window_;
  const bool deflate64_;
  THuffmanDecodeTable code_length_table_;
  THuffmanDecodeTable lit_table_;
  THuffmanDecodeTable dist_table_;
};

// Everything one call of Inflate needs, allocated once on the heap.
struct TInflateState {
  TInflateState(TStream& source, TZipDecryptor* decryptor, int64_t stream_size, const TItemProgress* progress,
                TStream& destination, bool deflate64, bool adler32, bool test_only, int64_t partial_size)
      : bits(source, decryptor, stream_size, progress),
        window(destination, deflate64, adler32, test_only, partial_size),
        inflater(bits, window, deflate64) {}
  TInflateBitStream bits;
  TInflateOutputWindow window;
  TInflater inflater;
};

}  // namespace

uint32_t Inflate(TStream& source, TStream& destination, TDeflateHelper& helper) {
  const TDeflateHelper settings = helper;
  const int64_t source_start = source.Position();
  const int64_t destination_start = destination.Position();
  int64_t stream_size = settings.OnProgress ? settings.StreamSize : 0;
  if (stream_size == -1) stream_size = source.Size();

  std::unique_ptr<TTraditionalDecryptor> cipher;
  TZipDecryptor* decryptor = settings.Decryptor;
  if (!settings.Passphrase.empty()) {
    cipher = std::make_unique<TTraditionalDecryptor>(settings.Passphrase);
    uint8_t header[12];
    if (source.Read(header, sizeof header) != sizeof header)
      throw EInflateError(std::string(kOuterMessage) + kEndReadBuffer + ")");
    cipher->DecryptBuffer(header, sizeof header);
    if (settings.PasswordCheck >= 0 && header[11] != settings.PasswordCheck) throw EInflatePasswordError();
    decryptor = cipher.get();
  }

  const bool test_only = (settings.Options & TDeflateHelper::kOptionTestOnly) != 0;
  auto state = std::make_unique<TInflateState>(
      source, decryptor, stream_size, settings.OnProgress ? &settings.OnProgress : nullptr, destination,
      (settings.Options & TDeflateHelper::kOptionDeflate64) != 0,
      (settings.Options & TDeflateHelper::kOptionAdler32) != 0, test_only, settings.PartialSize);

  // Puts the source on the first byte that decoding did not consume.
  auto reposition = [&] {
    int64_t unread = state->bits.BytesRead() - state->bits.ConsumedBytes();
    if (unread > 0) source.Seek(-unread, TSeekOrigin::soCurrent);
  };
  // On failure the window still hands over what it holds; errors of that last
  // write give way to the error that stopped decoding.
  auto release_after_failure = [&] {
    try {
      reposition();
      state->window.FlushWindow();
    } catch (...) {
    }
  };

  uint32_t result = 0;
  try {
    state->inflater.Run();
    result = state->window.WindowChecksum();
  } catch (const EPartSizedInflate&) {
    state->window.FlushWindow();
    result = 0;
  } catch (const EInternalInflateError& e) {
    release_after_failure();
    throw EInflateError(std::string(kOuterMessage) + e.what() + ")");
  } catch (...) {
    release_after_failure();
    throw;
  }
  reposition();
  helper.PaddingBits = std::max<int64_t>(0, state->bits.ConsumedBits() - state->bits.BytesRead() * 8);
  helper.NormalSize = test_only ? state->window.TestOnlyCount() : destination.Position() - destination_start;
  helper.CompressedSize = source.Position() - source_start;
  return result;
}

}  // namespace tovrik
