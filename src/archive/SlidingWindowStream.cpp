/*
 * Output appended at the end lands in the last of five chunks; whenever that one fills, the oldest
 * chunk goes to the destination and the buffers rotate, so the window slides forward by one chunk.
 * Seek moves the position within the window and Read copies from there, but Write demands that the
 * position is back at the end. Release has to come last, since no other method hands over the
 * chunks still held.
 */
#include "archive/SlidingWindowStream.h"

#include <algorithm>
#include <cstring>

namespace tovrik {

namespace {
constexpr int64_t kChunk = TSlidingWindowStream::kChunkSize;
constexpr int kLast = TSlidingWindowStream::kChunkCount - 1;
}  // namespace

TSlidingWindowStream::TSlidingWindowStream(TStream& destination) : destination_(destination) {
  for (auto& chunk : chunks_) {
    // Until 32768 bytes are written the window begins before position 0, and a Seek there followed
    // by a Read yields these zeros.
    chunk = std::make_unique<uint8_t[]>(kChunkSize);  // value-initialised: zeroed
  }
  destination_.SetPosition(0);
}

void TSlidingWindowStream::WriteChunk(const uint8_t* chunk, int64_t at, size_t count) {
  // The window starts at -32768, so the first four chunks to leave it are skipped here; the fifth
  // is the first written, at position 0.
  if (at < 0 || count == 0) return;  // chunks before the start hold nothing of ours
  int64_t reached;
  try {
    reached = destination_.Seek(at, TSeekOrigin::soBeginning);
  } catch (const std::exception&) {
    reached = -1;
  }
  if (reached != at) throw ESlidingWindowError("TSlidingWindowStream.bsWriteChunk: seek failed");
  if (destination_.Write(chunk, count) != count) {
    throw ESlidingWindowError("TSlidingWindowStream.bsWriteChunk: write failed");
  }
}

size_t TSlidingWindowStream::Write(const void* buffer, size_t count) {
  if (position_ != size_) throw ESlidingWindowError("TSlidingWindowStream.Write: Not at end of stream");
  count = std::min(count, kMaxTransfer);
  const auto* from = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    // A full chunk is rotated out at once, so fill stays below kChunk and each pass moves at least
    // one byte.
    int64_t last_start = start_ + kLast * kChunk;
    auto fill = static_cast<size_t>(size_ - last_start);
    size_t n = std::min(count - done, size_t(kChunk) - fill);
    std::memcpy(chunks_[kLast].get() + fill, from + done, n);
    done += n;
    size_ += static_cast<int64_t>(n);
    written_to_ = true;
    if (fill + n == size_t(kChunk)) {
      // The last chunk is full: the oldest leaves the window for the destination
      // and its buffer becomes the new last chunk.
      WriteChunk(chunks_[0].get(), start_, kChunkSize);
      std::rotate(chunks_.begin(), chunks_.begin() + 1, chunks_.end());
      start_ += kChunk;
    }
  }
  position_ = size_;
  return done;
}

size_t TSlidingWindowStream::Read(void* buffer, size_t count) {
  // Seek keeps position_ at or below size_, so the difference is not negative when cast.
  count = std::min({count, kMaxTransfer, static_cast<size_t>(size_ - position_)});
  auto* to = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    int64_t offset = position_ - start_;
    auto chunk = static_cast<size_t>(offset / kChunk);
    auto in_chunk = static_cast<size_t>(offset % kChunk);
    size_t n = std::min(count - done, size_t(kChunk) - in_chunk);
    std::memcpy(to + done, chunks_[chunk].get() + in_chunk, n);
    done += n;
    position_ += static_cast<int64_t>(n);
  }
  return done;
}

int64_t TSlidingWindowStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent: target = position_ + offset; break;
    case TSeekOrigin::soEnd: target = size_ + offset; break;
    default: throw ESlidingWindowError("TSlidingWindowStream.Seek: invalid origin");
  }
  if (target < start_ || target > size_) {
    throw ESlidingWindowError("TSlidingWindowStream.Seek: invalid new position");
  }
  position_ = target;
  return position_;
}

void TSlidingWindowStream::Release() {
  if (!written_to_) return;
  written_to_ = false;
  for (int i = 0; i < kChunkCount; ++i) {
    int64_t at = start_ + i * kChunk;
    // After 10000 bytes start_ is -24576: chunk 3 writes 8192 bytes at 0 and chunk 4 the remaining
    // 1808 at 8192.
    int64_t held = std::clamp<int64_t>(size_ - at, 0, kChunk);
    WriteChunk(chunks_[i].get(), at, static_cast<size_t>(held));
  }
}

}  // namespace tovrik
