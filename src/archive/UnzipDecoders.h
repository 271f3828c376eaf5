// Decoders of the ZIP methods before deflating: shrunk (1), reduced (2 to 5) and
// imploded (6).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/ArchiveTypes.h"

namespace tovrik {

class TSlidingWindowStream;

// Data that no valid legacy stream contains (a code size beyond 13 bits, a
// decoding chain through a free code, an oversized follower set or tree...).
class ELegacyDataError : public EZipException {
 public:
  explicit ELegacyDataError(const std::string& what) : EZipException(0, what) {}
};

// One legacy decoder per item. The caller positions the archive stream on the
// item's data, fills in the fields from the central header and calls
// DecodeLegacyItem, which returns the CRC-32 of what it wrote.
//
// With a decryptor, the item's data starts with the 12-byte encryption header:
// it is read through the decryptor (so that the cipher advances over it) and
// skipped; checking it against the password is the decryptor owner's business.
class TUnzipHelper {
 public:
  // decryptor may be null (item not encrypted). Nothing is owned.
  TUnzipHelper(TStream& archive, TZipDecryptor* decryptor, TStream& destination);
  ~TUnzipHelper();

  uint16_t Method = 0;
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  uint32_t DictionarySize = 4096;  // 4096 or 8192 (method 6)
  uint8_t TreeCount = 2;           // 2 or 3 (method 6)
  TItemProgress OnProgress;

  uint32_t DecodeLegacyItem();

 private:
  static constexpr size_t kInputSize = 4096;
  static constexpr size_t kOutputSize = 32768;

  struct TShrinkTables;
  struct TImplodeTree;

  // Input: bytes from the archive in blocks, bits least significant first.
  uint8_t NextByte();
  uint32_t ReadBits(int count);

  // Output: buffered, passed on in blocks with CRC and progress.
  void PutByte(uint8_t b);
  void FlushOutput();
  void ReportProgress();
  int64_t Produced() const { return sent_ + static_cast<int64_t>(out_count_); }
  // Copies `length` bytes starting `distance` bytes back (zeros before the start).
  void CopyFromEarlier(uint32_t distance, uint32_t length);

  void DecodeShrunk();
  void DecodeReduced();
  void DecodeImploded();
  void LoadTree(TImplodeTree& tree, int entries);
  uint16_t DecodeWithTree(const TImplodeTree& tree);

  TStream& archive_;
  TZipDecryptor* decryptor_;
  TStream& destination_;

  std::unique_ptr<uint8_t[]> in_buf_;
  size_t in_count_ = 0;
  size_t in_index_ = 0;
  int64_t in_remaining_ = 0;  // compressed bytes not yet read from the archive
  uint8_t last_byte_ = 0;     // the byte offered again once the input has ended
  uint8_t bit_byte_ = 0;      // current byte, its used bits shifted out
  int bits_left_ = 0;
  bool end_of_input_ = false;

  std::unique_ptr<uint8_t[]> out_buf_;
  size_t out_count_ = 0;
  int64_t sent_ = 0;
  TStream* writer_ = nullptr;
  TSlidingWindowStream* window_ = nullptr;
  uint32_t crc_ = 0xFFFFFFFFu;
  int last_percent_ = 0;
};

}  // namespace tovrik
