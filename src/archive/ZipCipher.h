// The traditional ZIP stream cipher of encrypted items: three 32-bit keys
// driven by the password and then by every plain byte.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ArchiveTypes.h"

namespace tovrik {

class TZipCipher : public TZipDecryptor {
 public:
  static constexpr size_t kHeaderSize = 12;  // random bytes, the last one a check byte

  explicit TZipCipher(const std::string& password);
  void DecryptBuffer(uint8_t* data, size_t count) override;

 private:
  void UpdateKeys(uint8_t plain);
  uint32_t key0_ = 0x12345678, key1_ = 0x23456789, key2_ = 0x34567890;
};

// Reads the encryption header at the stream's position with a cipher on the
// password. True when its check byte matches; the cipher and the stream are
// then on the first byte of the item's data.
bool CheckEncryptionHeader(TStream& source, TZipCipher& cipher, uint8_t check_byte);

// A read-only view of another stream that decrypts what it reads. Seeking only
// moves forward over the data (the cipher cannot go back); asking for the
// position or the size is fine.
class TDecryptingStream : public TStream {
 public:
  TDecryptingStream(TStream& source, TZipDecryptor& cipher);
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  TStream& source_;
  TZipDecryptor& cipher_;
  int64_t position_;  // where the caller is
  int64_t decrypted_;  // where the cipher is
};

}  // namespace tovrik
