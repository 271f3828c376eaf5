// How many cells a Unicode character takes on the screen: 2 for the wide and
// full-width characters of East Asian text, 0 for marks and format characters
// that belong to the character before them, 1 for everything else.
#pragma once

#include <cstdint>

namespace tovrik {

int CharCellWidth(char32_t c);

// The replacement character shown for a malformed UTF-8 sequence.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Streaming UTF-8 decoding, one byte at a time, so that a sequence split across
// blocks is joined. Malformed input follows the usual "maximal subpart" rule: a
// lead byte and the continuation bytes that could still belong to it become one
// U+FFFD when the next byte does not fit, and that byte is read afresh.
class TUtf8Decoder {
 public:
  enum TStep : uint8_t {
    udPending,      // more bytes are needed
    udChar,         // Char() holds a complete character
    udInvalid,      // the bytes so far were malformed: one U+FFFD; the byte is used up
    udInvalidRetry  // the bytes before this one were malformed: one U+FFFD, then feed the byte again
  };

  // Only bytes 0x80..0xFF: the caller handles ASCII itself.
  TStep Feed(uint8_t byte) {
    if (need_ == 0) {
      if (byte >= 0xC2 && byte <= 0xDF) {
        Start(byte & 0x1F, 1, 0x80, 0xBF);
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // E0 needs A0.. (no overlongs), ED stops at 9F (no surrogates).
        Start(byte & 0x0F, 2, byte == 0xE0 ? 0xA0 : 0x80, byte == 0xED ? 0x9F : 0xBF);
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // F0 needs 90.. (no overlongs), F4 stops at 8F (no values above U+10FFFF).
        Start(byte & 0x07, 3, byte == 0xF0 ? 0x90 : 0x80, byte == 0xF4 ? 0x8F : 0xBF);
      } else {
        return udInvalid;  // a lone continuation byte, C0, C1, F5..FF
      }
      return udPending;
    }
    if (byte < low_ || byte > high_) {
      need_ = 0;
      return udInvalidRetry;
    }
    char_ = (char_ << 6) | (byte & 0x3F);
    low_ = 0x80;
    high_ = 0xBF;
    return --need_ == 0 ? udChar : udPending;
  }
  // True while a sequence waits for its continuation bytes.
  bool Pending() const { return need_ != 0; }
  // Drops an unfinished sequence (the caller shows U+FFFD for it).
  void Reset() { need_ = 0; }
  char32_t Char() const { return char_; }

 private:
  void Start(char32_t bits, uint8_t need, uint8_t low, uint8_t high) {
    char_ = bits;
    need_ = need;
    low_ = low;
    high_ = high;
  }

  char32_t char_ = 0;
  uint8_t need_ = 0;  // continuation bytes still to come
  uint8_t low_ = 0x80, high_ = 0xBF;  // the range of the next continuation byte
};

}  // namespace tovrik
