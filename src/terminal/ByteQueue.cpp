/*
 * Grows, fills and drains a byte buffer whose unread bytes lie between read_ and write_. A writer
 * calls Reserve, stores at WritePointer and then calls Commit; Append does all three. Read and
 * Remove check the count first and throw before changing anything.
 */
#include "terminal/ByteQueue.h"

#include <cstdio>
#include <cstring>

namespace tovrik {

namespace {

size_t RoundUp(size_t n, size_t granule) { return (n + granule - 1) / granule * granule; }

}  // namespace

TByteQueue::TByteQueue() : storage_(2 * kInitialCapacity) {}

void TByteQueue::Reserve(size_t n) {
  const size_t needed = Count() + n;
  // A need of 200 bytes takes the capacity from 64 through 128 to 256.
  size_t capacity = capacity_;
  while (capacity < needed) capacity = RoundUp(capacity * 2, kGranule);
  if (capacity != capacity_) {
    capacity_ = capacity;
    // Keep the unread bytes, moved to the front of the larger storage.
    std::vector<uint8_t> grown(2 * capacity_);
    if (Count()) std::memcpy(grown.data(), Data(), Count());
    write_ = Count();
    read_ = 0;
    storage_.swap(grown);
  } else if (write_ + n > storage_.size()) {
    // The unread bytes plus n fit in half the storage here, so moving to the front is enough. With
    // capacity 64, read_ 70, write_ 110 and n 20, the end would be 130 of 128, so 40 bytes move
    // down.
    std::memmove(storage_.data(), Data(), Count());
    write_ = Count();
    read_ = 0;
  }
}

void TByteQueue::Commit(size_t n) {
  // Only what Reserve made room for can be committed.
  if (write_ + n > storage_.size()) n = storage_.size() - write_;
  write_ += n;
}

void TByteQueue::Append(const void* data, size_t n) {
  if (n == 0) return;
  Reserve(n);
  std::memcpy(WritePointer(), data, n);
  Commit(n);
}

void TByteQueue::Check(size_t n) const {
  if (n <= Count()) return;
  char text[128];
  std::snprintf(text, sizeof text,
                "Not enough data in queue (%zu bytes) to satisfy read request (%zu bytes)", Count(), n);
  throw EByteQueueError(text);
}

void TByteQueue::Read(void* dest, size_t n) {
  Check(n);
  if (n) std::memcpy(dest, Data(), n);
  read_ += n;
  if (read_ == write_) Clear();
}

void TByteQueue::Remove(size_t n) {
  Check(n);
  if (n == Count()) {
    Clear();
    return;
  }
  const size_t rest = Count() - n;
  std::memmove(storage_.data(), Data() + n, rest);
  read_ = 0;
  write_ = rest;
}

}  // namespace tovrik
