/*
 * Supplies the archive errors' message texts and two byte streams, one over a POSIX file
 * descriptor and one over a growing vector. TStream builds Size, ReadBuffer and WriteBuffer on the
 * virtual Read, Write and Seek, so both streams share them. A short count from Read or Write
 * becomes an exception only in the Buffer methods.
 */
#include "archive/ArchiveTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace tovrik {

// Returns string literals, so the pointer stays valid for the whole run. A code without an entry
// gives an empty text, not null.
const char* ArchiveErrorMessage(int code) {
  switch (code) {
    case 1: return "Cannot extract file - newer version required";
    case 2: return "Cannot extract file - unsupported compression method";
    case 3: return "Cannot extract file - no extraction support provided";
    case 4: return "Cannot extract file - invalid password";
    case 6: return "Invalid Reduce Factor";
    case 9: return "Process aborted by user";
    case 19: return "Directory does not exist";
    case 21: return "Invalid Stream";
    case 23: return "Failed CRC Check";
    case 25: return "File not found";
    case 27: return "Archive does not exist - Filename is blank";
    case 28: return "Invalid file - not a PKZip file";
    case 29: return "Error reading archive";
    case 35: return "Unhandled Archive Type";
    default: return "";
  }
}

EBadStream::EBadStream() : EArchiveException(kCode, ArchiveErrorMessage(kCode)) {}

EBadStream::EBadStream(std::exception_ptr wrapped, const std::string& wrapped_message)
    : EArchiveException(kCode, std::string(ArchiveErrorMessage(kCode)) + "\r\n" + wrapped_message),
      wrapped_(std::move(wrapped)) {}

// ---- TStream ----

int64_t TStream::Size() {
  int64_t here = Position();
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

// On a short read the bytes before the end are already in the buffer and the position has moved
// past them. A count of zero never reaches Read.
void TStream::ReadBuffer(void* buffer, size_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EStreamReadError();
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EStreamWriteError();
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::fmOpenRead: flags |= O_RDONLY; break;
    case Mode::fmOpenReadWrite: flags |= O_RDWR; break;
    case Mode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    // Saved at once, since building the message may overwrite errno.
    int err = errno;
    std::string message = "Cannot " + std::string(mode == Mode::fmCreate ? "create" : "open") +
                          " file \"" + path + "\". " + std::strerror(err);
    if (mode == Mode::fmCreate) throw EFileCreateError(err, message);
    throw EFileOpenError(err, message);
  }
}

// A destructor must not throw, so a failing close goes unreported here; call Close to learn of it.
TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

void TFileStream::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before closing, so that the destructor does not close the same number again when the
  // throw below happens.
  fd_ = -1;
  if (::close(fd) != 0) throw EInOutError(errno, "Cannot close \"" + path_ + "\": " + std::strerror(errno));
}

size_t TFileStream::Read(void* buffer, size_t count) {
  if (fd_ < 0) throw EInOutError(EBADF, "File not open");
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // The system may deliver less than asked: a request for 100 can arrive as 60 and then 40. Only a
  // zero result means the end of the file.
  while (done < count) {
    ssize_t r = ::read(fd_, p + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(errno, "Read error on \"" + path_ + "\": " + std::strerror(errno));
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  if (fd_ < 0) throw EInOutError(EBADF, "File not open");
  size_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t w = ::write(fd_, p + done, count - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Ends with the count written so far instead of throwing. If 1000 of 4096 bytes fit, the
      // result is 1000 and WriteBuffer raises the error.
      break;
    }
    done += static_cast<size_t>(w);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (fd_ < 0) throw EInOutError(EBADF, "File not open");
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) throw EInOutError(errno, "Seek error on \"" + path_ + "\": " + std::strerror(errno));
  return r;
}

// ---- TMemoryStream ----

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // Seek may leave the position beyond the data; without this test the unsigned subtraction below
  // would wrap around.
  if (pos_ >= data_.size()) return 0;
  size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Writing beyond the end fills the gap with zeros: with 10 bytes and position 15, writing 5
  // gives 20 bytes, of which 10 to 14 are zero.
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(pos_)
                                                    : static_cast<int64_t>(data_.size());
  int64_t target = base + offset;
  // A target before the start becomes 0, where TFileStream raises an error: from position 3, an
  // offset of -5 gives -2, then 0.
  if (target < 0) target = 0;
  pos_ = static_cast<size_t>(target);
  return target;
}

}  // namespace tovrik
