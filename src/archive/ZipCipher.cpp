/*
 * Decrypts ZIP data with a key stream that depends on the password and on the plain bytes already
 * produced. The same cipher object must therefore see the password, the 12-byte encryption header
 * and the item's data in exactly that order. TDecryptingStream tracks the caller's position apart
 * from the cipher's, so a forward seek is paid for at the next read.
 */
#include "archive/ZipCipher.h"

#include <algorithm>

#include "platform/Crc.h"

namespace tovrik {

namespace {
uint32_t CrcStep(uint32_t reg, uint8_t byte) { return UpdateCrc32(reg, &byte, 1); }
}  // namespace

TZipCipher::TZipCipher(const std::string& password) {
  for (unsigned char c : password) UpdateKeys(c);
}

void TZipCipher::UpdateKeys(uint8_t plain) {
  // The order matters: key1_ takes the new key0_, and key2_ takes the new key1_.
  key0_ = CrcStep(key0_, plain);
  key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
  key2_ = CrcStep(key2_, static_cast<uint8_t>(key1_ >> 24));
}

void TZipCipher::DecryptBuffer(uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t t = (key2_ | 2) & 0xFFFF;
    // With key2_ ending in 0x7890, t is 0x7892, the product ends in 0xABD6 and the byte is XORed
    // with 0xAB.
    data[i] ^= static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    UpdateKeys(data[i]);
  }
}

bool CheckEncryptionHeader(TStream& source, TZipCipher& cipher, uint8_t check_byte) {
  uint8_t header[TZipCipher::kHeaderSize];
  if (source.Read(header, sizeof header) != sizeof header) return false;
  // This advances the cipher even when the check byte differs, so another attempt needs a fresh
  // cipher and the stream back at the header.
  cipher.DecryptBuffer(header, sizeof header);
  return header[sizeof header - 1] == check_byte;
}

TDecryptingStream::TDecryptingStream(TStream& source, TZipDecryptor& cipher)
    : source_(source), cipher_(cipher), position_(source.Position()), decrypted_(position_) {}

size_t TDecryptingStream::Read(void* buffer, size_t count) {
  // Catch up with a forward seek by decrypting the skipped bytes.
  uint8_t skip[512];
  while (decrypted_ < position_) {
    size_t n = source_.Read(skip, static_cast<size_t>(std::min<int64_t>(sizeof skip, position_ - decrypted_)));
    if (n == 0) return 0;
    cipher_.DecryptBuffer(skip, n);
    decrypted_ += static_cast<int64_t>(n);
  }
  if (position_ < decrypted_) throw EStreamReadError();
  size_t n = source_.Read(buffer, count);
  cipher_.DecryptBuffer(static_cast<uint8_t*>(buffer), n);
  decrypted_ += static_cast<int64_t>(n);
  position_ = decrypted_;
  return n;
}

size_t TDecryptingStream::Write(const void*, size_t) { return 0; }

int64_t TDecryptingStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: {
      // The source must return to where the cipher stands, or the next read would decrypt the
      // wrong bytes.
      int64_t here = source_.Position();
      position_ = source_.Seek(0, TSeekOrigin::soEnd) + offset;
      source_.SetPosition(here);
      break;
    }
  }
  return position_;
}

}  // namespace tovrik
