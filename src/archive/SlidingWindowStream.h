// A write-only-at-the-end stream that keeps the most recent 32 to 40 KiB of its
// output in memory, so that the legacy decoders can seek back into it and read
// earlier bytes while everything else goes straight on to the destination.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "archive/ArchiveTypes.h"

namespace tovrik {

// Misuse of the window or a failing destination; the message says which.
class ESlidingWindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSlidingWindowStream : public TStream {
 public:
  static constexpr int kChunkSize = 8192;
  static constexpr int kChunkCount = 5;
  static constexpr size_t kMaxTransfer = 32768;  // most bytes one Read or Write moves

  // Sets the destination's position to 0. The destination is not owned.
  explicit TSlidingWindowStream(TStream& destination);
  // Does not write: call Release to hand over what is still held.
  ~TSlidingWindowStream() override = default;
  TSlidingWindowStream(const TSlidingWindowStream&) = delete;
  TSlidingWindowStream& operator=(const TSlidingWindowStream&) = delete;

  // Only at the end of the stream; takes at most kMaxTransfer bytes.
  size_t Write(const void* buffer, size_t count) override;
  // At most kMaxTransfer bytes, never beyond the size written.
  size_t Read(void* buffer, size_t count) override;
  // The new position must lie between the window's start and the size written.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Writes the chunks still held to the destination, each byte at its absolute
  // position. Afterwards the stream holds nothing more to write.
  void Release();

  int64_t WindowStart() const { return start_; }

 private:
  // Writes one chunk (or its first `count` bytes) at absolute position `at`.
  void WriteChunk(const uint8_t* chunk, int64_t at, size_t count);

  TStream& destination_;
  std::array<std::unique_ptr<uint8_t[]>, kChunkCount> chunks_;
  int64_t start_ = -int64_t(kChunkSize) * (kChunkCount - 1);  // absolute start of chunk 0
  int64_t position_ = 0;
  int64_t size_ = 0;     // total written; the last chunk holds size_ - its start
  bool written_to_ = false;
};

}  // namespace tovrik
