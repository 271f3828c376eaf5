#include "archive/UnzipDecoders.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/Crc.h"
#include "archive/SlidingWindowStream.h"

namespace tovrik {

TUnzipHelper::TUnzipHelper(TStream& archive, TZipDecryptor* decryptor, TStream& destination)
    : archive_(archive), decryptor_(decryptor), destination_(destination) {}

TUnzipHelper::~TUnzipHelper() = default;

// ---- input ------------------------------------------------------------------

// Once the compressed data is used up, the previous byte is offered again and
// the end-of-input flag is set; the decoders check the flag after every read.
uint8_t TUnzipHelper::NextByte() {
  if (in_index_ == in_count_) {
    if (in_remaining_ <= 0) {
      end_of_input_ = true;
      return last_byte_;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(in_remaining_, kInputSize));
    in_count_ = archive_.Read(in_buf_.get(), want);
    in_index_ = 0;
    if (in_count_ == 0) throw EReadError();
    in_remaining_ -= static_cast<int64_t>(in_count_);
    if (decryptor_ != nullptr) decryptor_->DecryptBuffer(in_buf_.get(), in_count_);
  }
  last_byte_ = in_buf_[in_index_++];
  return last_byte_;
}

// Earlier bits land in the lower positions of the result.
uint32_t TUnzipHelper::ReadBits(int count) {
  uint32_t result = 0;
  int got = 0;
  while (got < count) {
    if (bits_left_ == 0) {
      bit_byte_ = NextByte();
      bits_left_ = 8;
    }
    int take = std::min(count - got, bits_left_);
    result |= static_cast<uint32_t>(bit_byte_ & ((1u << take) - 1)) << got;
    bit_byte_ = static_cast<uint8_t>(bit_byte_ >> take);
    bits_left_ -= take;
    got += take;
  }
  return result;
}

// ---- output -----------------------------------------------------------------

void TUnzipHelper::PutByte(uint8_t b) {
  out_buf_[out_count_++] = b;
  if (out_count_ == kOutputSize || sent_ + static_cast<int64_t>(out_count_) >= UncompressedSize) {
    FlushOutput();
  }
}

void TUnzipHelper::FlushOutput() {
  if (out_count_ == 0) return;
  size_t n = out_count_;
  out_count_ = 0;  // before anything can fail, so that nothing is passed on twice
  writer_->WriteBuffer(out_buf_.get(), n);
  crc_ = UpdateCrc32(crc_, out_buf_.get(), n);
  sent_ += static_cast<int64_t>(n);
  ReportProgress();
}

void TUnzipHelper::ReportProgress() {
  int64_t done = sent_;
  int64_t total = UncompressedSize;
  if (total > 16384000) {
    done = (done + 128) >> 8;
    total = (total + 128) >> 8;
  }
  int percent = total <= 0 ? 0 : done >= total ? 100 : static_cast<int>(done * 100 / total);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  if (!OnProgress) return;
  bool abort = false;
  OnProgress(static_cast<uint8_t>(percent), abort);
  if (abort) throw EUserAbort();
}

// Recent bytes still in the output buffer are taken from there; older ones are
// fetched one at a time through the sliding window, which always holds more
// than the longest distance (8 KiB) of output already passed on.
void TUnzipHelper::CopyFromEarlier(uint32_t distance, uint32_t length) {
  int64_t p = Produced() - distance;
  for (uint32_t i = 0; i < length; ++i, ++p) {
    uint8_t b = 0;
    if (p >= sent_) {
      b = out_buf_[static_cast<size_t>(p - sent_)];
    } else if (p >= 0) {
      int64_t here = window_->Position();
      window_->SetPosition(p);
      window_->ReadBuffer(&b, 1);
      window_->SetPosition(here);
    }
    PutByte(b);
  }
}

// ---- the item ---------------------------------------------------------------

uint32_t TUnzipHelper::DecodeLegacyItem() {
  in_buf_ = std::make_unique<uint8_t[]>(kInputSize);
  out_buf_ = std::make_unique<uint8_t[]>(kOutputSize);
  in_count_ = in_index_ = 0;
  in_remaining_ = CompressedSize;
  last_byte_ = bit_byte_ = 0;
  bits_left_ = 0;
  end_of_input_ = false;
  out_count_ = 0;
  sent_ = 0;
  crc_ = 0xFFFFFFFFu;
  last_percent_ = 0;

  std::optional<TSlidingWindowStream> window;
  if (Method >= 2 && Method <= 6) {
    window.emplace(destination_);
    window_ = &*window;
    writer_ = window_;
  } else {
    window_ = nullptr;
    writer_ = &destination_;
  }
  auto finish = [&] {
    FlushOutput();
    if (window) window->Release();
  };

  try {
    if (decryptor_ != nullptr) {
      for (int i = 0; i < 12 && !end_of_input_; ++i) NextByte();
    }
    switch (Method) {
      case 1: DecodeShrunk(); break;
      case 2: case 3: case 4: case 5: DecodeReduced(); break;
      case 6: DecodeImploded(); break;
      default: throw EZipInvalidMethod();
    }
  } catch (...) {
    // Hand over what was decoded, but let the first error be the one reported.
    try {
      finish();
    } catch (...) {
    }
    window_ = nullptr;
    throw;
  }
  finish();
  window_ = nullptr;
  return ~crc_;
}

// ---- shrunk (method 1) --------------------------------------------------------
//
// Format notes: LZW with codes of 9 to 13 bits. Code 256 is a control code whose
// sub-code 1 widens the codes by one bit and 2 frees every leaf of the code tree
// (a partial clear); new codes then fill the freed slots, lowest first.

struct TUnzipHelper::TShrinkTables {
  static constexpr int kCodes = 8192;  // codes 0 .. 8191
  static constexpr uint16_t kFree = 0xFFFF;
  std::array<uint16_t, kCodes + 1> prefix;
  std::array<uint8_t, kCodes + 1> suffix;
  std::array<uint8_t, kCodes + 1> stack;
};

void TUnzipHelper::DecodeShrunk() {
  using T = TShrinkTables;
  auto tables = std::make_unique<T>();
  auto& prefix = tables->prefix;
  auto& suffix = tables->suffix;
  auto& stack = tables->stack;
  prefix.fill(T::kFree);
  for (int c = 0; c < 256; ++c) {
    prefix[c] = 0;
    suffix[c] = static_cast<uint8_t>(c);
  }
  int code_size = 9;
  int next_free = 257;

  auto read_code = [&]() -> int {
    int code = static_cast<int>(ReadBits(code_size));
    if (code >= T::kCodes) throw ELegacyDataError("Corrupt shrunk data: code beyond 8191");
    return code;
  };
  auto find_free_from = [&](int from) {
    while (from < T::kCodes && prefix[from] != T::kFree) ++from;
    return from;
  };
  auto partial_clear = [&] {
    std::vector<bool> leaf(T::kCodes, false);
    for (int c = 257; c < next_free; ++c) leaf[c] = true;
    for (int c = 257; c < next_free; ++c) {
      uint16_t p = prefix[c];
      if (p != T::kFree && p >= 257) leaf[p] = false;
    }
    for (int c = 257; c < next_free; ++c) {
      if (leaf[c]) prefix[c] = T::kFree;
    }
    next_free = find_free_from(257);
  };

  int prev = read_code();
  if (end_of_input_) return;
  uint8_t first_char = static_cast<uint8_t>(prev);
  PutByte(first_char);

  for (;;) {
    int code = read_code();
    if (end_of_input_) return;
    while (code == 256) {
      int sub = static_cast<int>(ReadBits(code_size));
      if (end_of_input_) return;
      if (sub == 1) {
        if (++code_size > 13) throw ELegacyDataError("Corrupt shrunk data: code size above 13 bits");
      } else if (sub == 2) {
        partial_clear();
      }
      code = read_code();
      if (end_of_input_) return;
    }

    // Walk the chain from the code to its first character, pushing suffixes.
    // A free code can only be the one being defined in this very step: its
    // string is the previous string plus that string's first character.
    const int incoming = code;
    size_t sp = 0;
    auto push = [&](uint8_t b) {
      if (sp == stack.size()) throw ELegacyDataError("Corrupt shrunk data: decoding chain too long");
      stack[sp++] = b;
    };
    auto through_free = [&](int c) {
      if (c != next_free) throw ELegacyDataError("Corrupt shrunk data: code refers to a free code");
      push(first_char);
      return prev;
    };
    if (prefix[code] == T::kFree) code = through_free(code);
    while (code >= 257) {
      if (prefix[code] == T::kFree) {
        code = through_free(code);
        continue;
      }
      push(suffix[code]);
      code = prefix[code];
    }
    first_char = suffix[code];
    PutByte(first_char);
    while (sp > 0) PutByte(stack[--sp]);

    if (next_free < T::kCodes) {
      prefix[next_free] = static_cast<uint16_t>(prev);
      suffix[next_free] = first_char;
      next_free = find_free_from(next_free + 1);
    }
    prev = incoming;
  }
}

// ---- reduced (methods 2 to 5) -------------------------------------------------
//
// Format notes: each byte is coded relative to its predecessor's follower set,
// and the byte 144 introduces a back reference: 144 0 is a literal 144, else
// the next one or two bytes give length and distance.

void TUnzipHelper::DecodeReduced() {
  const int factor = Method - 1;
  if (factor < 1 || factor > 4) throw EZipInvalidFactor();

  struct TFollowerSet {
    uint8_t count = 0;
    uint8_t bits = 0;  // bits of a follower index
    std::array<uint8_t, 32> followers{};
  };
  std::array<TFollowerSet, 256> sets;
  for (int s = 255; s >= 0; --s) {
    auto& set = sets[static_cast<size_t>(s)];
    uint32_t count = ReadBits(6);
    if (end_of_input_) return;
    if (count > 32) throw ELegacyDataError("Corrupt reduced data: follower set above 32 bytes");
    set.count = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
      set.followers[i] = static_cast<uint8_t>(ReadBits(8));
      if (end_of_input_) return;
    }
    int bits = 1;
    while ((1u << bits) < count) ++bits;
    set.bits = static_cast<uint8_t>(bits);
  }

  const uint32_t length_mask = 0xFFu >> factor;  // 127, 63, 31, 15
  enum class State {
    kLiteral,    // plain bytes; 144 announces a reference
    kAfterEsc,   // after 144: 0 is a literal 144, else length and distance bits
    kMoreLength, // the length field was all ones: a further length byte follows
    kDistance,   // the low byte of the distance
  };
  State state = State::kLiteral;
  uint8_t last = 0;
  uint32_t v = 0;
  uint32_t length = 0;
  while (Produced() < UncompressedSize) {
    const auto& set = sets[last];
    uint8_t c;
    if (set.count == 0) {
      c = static_cast<uint8_t>(ReadBits(8));
    } else if (ReadBits(1) == 1) {
      if (end_of_input_) return;
      c = static_cast<uint8_t>(ReadBits(8));
    } else {
      if (end_of_input_) return;
      uint32_t index = ReadBits(set.bits);
      if (end_of_input_) return;
      if (index >= set.count) throw ELegacyDataError("Corrupt reduced data: follower index beyond its set");
      c = set.followers[index];
    }
    if (end_of_input_) return;
    last = c;

    switch (state) {
      case State::kLiteral:
        if (c == 144) {
          state = State::kAfterEsc;
        } else {
          PutByte(c);
        }
        break;
      case State::kAfterEsc:
        if (c == 0) {
          PutByte(144);
          state = State::kLiteral;
        } else {
          v = c;
          length = v & length_mask;
          state = length == length_mask ? State::kMoreLength : State::kDistance;
        }
        break;
      case State::kMoreLength:
        length += c;
        state = State::kDistance;
        break;
      case State::kDistance:
        CopyFromEarlier(((v >> (8 - factor)) << 8) + c + 1, length + 3);
        state = State::kLiteral;
        break;
    }
  }
}

// ---- imploded (method 6) ------------------------------------------------------
//
// Format notes: LZ77 over a 4 or 8 KiB window; literals, lengths and the high
// distance bits are coded with Shannon-Fano trees sent at the start of the data
// as run-length lists of bit lengths.

struct TUnzipHelper::TImplodeTree {
  struct TEntry {
    uint16_t code;
    uint8_t value;
    uint8_t bit_length;
  };
  int count = 0;
  int max_bits = 0;
  std::array<TEntry, 256> entries{};  // sorted by bit length, then value
};

void TUnzipHelper::LoadTree(TImplodeTree& tree, int entries) {
  tree.count = entries;
  int described = 0;
  uint32_t bytes = ReadBits(8) + 1;
  for (uint32_t i = 0; i < bytes; ++i) {
    uint32_t b = ReadBits(8);
    if (end_of_input_) return;
    int run = static_cast<int>(b >> 4) + 1;
    auto bit_length = static_cast<uint8_t>((b & 15) + 1);
    if (described + run > entries) throw ELegacyDataError("Corrupt imploded data: tree description too long");
    for (int k = 0; k < run; ++k, ++described) {
      tree.entries[static_cast<size_t>(described)] = {0, static_cast<uint8_t>(described), bit_length};
    }
  }
  if (described != entries) throw ELegacyDataError("Corrupt imploded data: tree description too short");

  auto* first = tree.entries.data();
  auto* end = first + entries;
  std::stable_sort(first, end, [](const auto& a, const auto& b) { return a.bit_length < b.bit_length; });
  tree.max_bits = end[-1].bit_length;

  // Codes are handed out from the longest to the shortest, each a left-aligned
  // 16-bit value; reversed, they match bits read least significant first.
  uint32_t code = 0;
  uint32_t increment = 0;
  int last_length = 0;
  for (int i = entries - 1; i >= 0; --i) {
    auto& e = tree.entries[static_cast<size_t>(i)];
    code += increment;
    if (e.bit_length != last_length) {
      last_length = e.bit_length;
      increment = 1u << (16 - last_length);
    }
    uint32_t reversed = 0;
    for (int bit = 0; bit < 16; ++bit) {
      if (code & (1u << bit)) reversed |= 1u << (15 - bit);
    }
    e.code = static_cast<uint16_t>(reversed);
  }
}

uint16_t TUnzipHelper::DecodeWithTree(const TImplodeTree& tree) {
  uint32_t code = 0;
  int i = 0;
  for (int length = 1; length <= tree.max_bits; ++length) {
    code |= ReadBits(1) << (length - 1);
    if (end_of_input_) return 0;
    while (i < tree.count && tree.entries[static_cast<size_t>(i)].bit_length < length) ++i;
    for (; i < tree.count && tree.entries[static_cast<size_t>(i)].bit_length == length; ++i) {
      if (tree.entries[static_cast<size_t>(i)].code == code) return tree.entries[static_cast<size_t>(i)].value;
    }
  }
  return 0;
}

void TUnzipHelper::DecodeImploded() {
  auto literal = std::make_unique<TImplodeTree>();
  auto lengths = std::make_unique<TImplodeTree>();
  auto distances = std::make_unique<TImplodeTree>();
  const bool has_literal_tree = TreeCount == 3;
  if (has_literal_tree) {
    LoadTree(*literal, 256);
    if (end_of_input_) return;
  }
  LoadTree(*lengths, 64);
  if (end_of_input_) return;
  LoadTree(*distances, 64);
  if (end_of_input_) return;

  const int low_distance_bits = DictionarySize == 8192 ? 7 : 6;
  const uint32_t min_match = has_literal_tree ? 3 : 2;
  while (Produced() < UncompressedSize) {
    uint32_t flag = ReadBits(1);
    if (end_of_input_) return;
    if (flag == 1) {
      uint32_t c = has_literal_tree ? DecodeWithTree(*literal) : ReadBits(8);
      if (end_of_input_) return;
      PutByte(static_cast<uint8_t>(c));
      continue;
    }
    uint32_t distance = ReadBits(low_distance_bits);
    if (end_of_input_) return;
    distance |= static_cast<uint32_t>(DecodeWithTree(*distances)) << low_distance_bits;
    if (end_of_input_) return;
    uint32_t length = DecodeWithTree(*lengths);
    if (end_of_input_) return;
    if (length == 63) {
      length += ReadBits(8);
      if (end_of_input_) return;
    }
    CopyFromEarlier(distance + 1, length + min_match);
  }
}

}  // namespace tovrik
