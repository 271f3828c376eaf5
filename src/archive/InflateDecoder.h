// Decoder of deflated (method 8) and Deflate64 (method 9) ZIP item data.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "archive/ArchiveTypes.h"

namespace tovrik {

// What callers see of a corrupt stream: "Inflate error, possibly a corrupted
// compressed stream. (Internal cause: <cause>)".
class EInflateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EInflatePasswordError : public std::runtime_error {
 public:
  EInflatePasswordError() : std::runtime_error("Inflate: stream is encrypted but passphrase is wrong") {}
};

// Inflate settings. Inflate copies them and stores back only the two results.
struct TDeflateHelper {
  static constexpr uint32_t kOptionDeflate64 = 0x10;
  static constexpr uint32_t kOptionAdler32 = 0x20;
  static constexpr uint32_t kOptionTestOnly = 0x40000000;

  uint32_t Options = 15;
  int64_t StreamSize = 0;  // compressed size, for progress only; -1: the source's size
  TItemProgress OnProgress;
  int64_t PartialSize = 0;  // above 0: stop once that many bytes are produced
  // Not empty: the data starts with the 12-byte header of the traditional ZIP
  // cipher and is decrypted with this passphrase. The header's last byte must
  // equal PasswordCheck (the CRC's or the file time's high byte, as the item's
  // flags say) when that is 0..255, else EInflatePasswordError.
  std::string Passphrase;
  int PasswordCheck = -1;
  // With no passphrase: the caller's own decryption layer, already past its
  // header, applied to every block read from the source (not owned; may be null).
  TZipDecryptor* Decryptor = nullptr;

  // Results.
  int64_t NormalSize = 0;      // bytes produced
  int64_t CompressedSize = 0;  // compressed bytes consumed
  // Bits decoded from the zeros the reader puts after the source's end, which it
  // takes as data within the last 32-bit word: above 0, the stream was cut off
  // and may have decoded wrongly (an item's CRC and size checks catch that).
  int64_t PaddingBits = 0;
};

// Decodes the stream at the source's position into the destination and returns
// the checksum of the output (CRC-32 as stored in ZIP headers, or Adler-32).
// Raises EInflateError on corrupt data, EUserAbort when progress asks to abort;
// errors of the two streams propagate unchanged. Reaching PartialSize ends
// decoding quietly with exactly that many bytes written and a result of 0.
// In every case the source is left on the first byte decoding did not consume.
uint32_t Inflate(TStream& source, TStream& destination, TDeflateHelper& helper);

}  // namespace tovrik
