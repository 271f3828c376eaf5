// TByteQueue: the terminal's receive queue, a growable byte buffer with a read
// position and a write position. Bytes are appended at the write end and taken
// from the read end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tovrik {

// Raised when a read or removal asks for more bytes than the queue holds.
class EByteQueueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TByteQueue {
 public:
  static constexpr size_t kInitialCapacity = 64;
  static constexpr size_t kGranule = 64;

  TByteQueue();

  // Unread bytes.
  size_t Count() const { return write_ - read_; }
  bool Empty() const { return write_ == read_; }
  // Capacity: unread bytes plus reserved room fit in it. The storage is twice as
  // large, so appending rarely has to move the unread bytes to the front.
  size_t Capacity() const { return capacity_; }

  // Makes room for n more bytes: the capacity doubles (in multiples of 64) until
  // the unread bytes plus n fit.
  void Reserve(size_t n);
  // Where the next n bytes go after Reserve(n); Commit(n) makes them unread bytes.
  uint8_t* WritePointer() { return storage_.data() + write_; }
  void Commit(size_t n);
  // Reserve, copy and commit.
  void Append(const void* data, size_t n);
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }

  // The unread bytes, Count() of them.
  const uint8_t* Data() const { return storage_.data() + read_; }

  // Copies the first n unread bytes out and advances the read position.
  void Read(void* dest, size_t n);
  // Drops the first n unread bytes and moves the rest to the front; dropping all
  // resets both positions.
  void Remove(size_t n);
  void Clear() { read_ = write_ = 0; }

 private:
  void Check(size_t n) const;

  std::vector<uint8_t> storage_;
  size_t capacity_ = kInitialCapacity;
  size_t read_ = 0;
  size_t write_ = 0;
};

}  // namespace tovrik
