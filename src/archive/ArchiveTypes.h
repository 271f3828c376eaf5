// Streams and the error family shared by the whole archive subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrik {

// ---- errors ---------------------------------------------------------------

// Every archive error carries a numeric code; the message comes from the table
// keyed by that code, or is a literal text with code 0.
class EArchiveException : public std::runtime_error {
 public:
  EArchiveException(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  explicit EArchiveException(const std::string& message) : EArchiveException(0, message) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

class EZipException : public EArchiveException {
 public:
  using EArchiveException::EArchiveException;
};

// The message table for the codes the subsystem raises ("" for other codes).
const char* ArchiveErrorMessage(int code);

#define TOVRIK_ARCHIVE_ERROR(Name, Base, Code)                           \
  class Name : public Base {                                             \
   public:                                                               \
    static constexpr int kCode = Code;                                   \
    Name() : Base(Code, ArchiveErrorMessage(Code)) {}                    \
  };

TOVRIK_ARCHIVE_ERROR(EZipVersion, EZipException, 1)
TOVRIK_ARCHIVE_ERROR(EZipInvalidMethod, EZipException, 2)
TOVRIK_ARCHIVE_ERROR(EZipNoExtraction, EZipException, 3)
TOVRIK_ARCHIVE_ERROR(EZipInvalidPassword, EZipException, 4)
TOVRIK_ARCHIVE_ERROR(EZipInvalidFactor, EZipException, 6)
TOVRIK_ARCHIVE_ERROR(EUserAbort, EArchiveException, 9)
TOVRIK_ARCHIVE_ERROR(ENoSuchDirectory, EArchiveException, 19)
TOVRIK_ARCHIVE_ERROR(EZipBadCRC, EZipException, 23)
TOVRIK_ARCHIVE_ERROR(EFileNotFound, EArchiveException, 25)
TOVRIK_ARCHIVE_ERROR(ENoArchive, EArchiveException, 27)
TOVRIK_ARCHIVE_ERROR(EZipInvalid, EZipException, 28)
TOVRIK_ARCHIVE_ERROR(EReadError, EZipException, 29)
TOVRIK_ARCHIVE_ERROR(EUnhandledType, EArchiveException, 35)
#undef TOVRIK_ARCHIVE_ERROR

// "Invalid Stream", optionally wrapping the error that made the stream invalid:
// the message is then "Invalid Stream" CR LF and the wrapped message.
class EBadStream : public EArchiveException {
 public:
  static constexpr int kCode = 21;
  EBadStream();
  explicit EBadStream(std::exception_ptr wrapped, const std::string& wrapped_message);
  std::exception_ptr Wrapped() const { return wrapped_; }

 private:
  std::exception_ptr wrapped_;
};

// Errors of the file system and of streams, outside the archive family; the
// extraction driver turns them into the error classes it reports.
class EInOutError : public std::runtime_error {  // a system I/O error with its errno
 public:
  EInOutError(int error_code, const std::string& message)
      : std::runtime_error(message), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};
class EFilerError : public std::runtime_error {  // a stream read or write fell short
 public:
  using std::runtime_error::runtime_error;
};
class EStreamReadError : public EFilerError {
 public:
  EStreamReadError() : EFilerError("Stream read error") {}
};
class EStreamWriteError : public EFilerError {
 public:
  EStreamWriteError() : EFilerError("Stream write error") {}
};
class EFileCreateError : public EInOutError {
 public:
  using EInOutError::EInOutError;
};
class EFileOpenError : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// ---- streams --------------------------------------------------------------

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Read and Write return the count moved, which is
// short only at the end of the data (Read) or on failure (Write); ReadBuffer and
// WriteBuffer raise EStreamReadError / EStreamWriteError when short.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  int64_t Size();
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count);
};

// A file opened through the operating system; raises EFileOpenError or
// EFileCreateError (with errno) when it cannot be opened.
class TFileStream : public TStream {
 public:
  enum class Mode { fmOpenRead, fmOpenReadWrite, fmCreate };
  TFileStream(const std::string& path, Mode mode);
  // Takes over a descriptor that is already open (e.g. from mkstemp); closes it.
  TFileStream(int fd, const std::string& path) : path_(path), fd_(fd) {}
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Flushes to disk and closes; further use raises EInOutError.
  void Close();
  const std::string& Path() const { return path_; }
  int Handle() const { return fd_; }  // -1 once closed

 private:
  std::string path_;
  int fd_ = -1;
};

// A growable in-memory stream.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  explicit TMemoryStream(const std::string& data) : data_(data.begin(), data.end()) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  const std::vector<uint8_t>& Data() const { return data_; }
  std::string Text() const { return std::string(data_.begin(), data_.end()); }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// The decryption layer of an encrypted item, applied to every block of input as
// it is read (the traditional ZIP stream cipher).
class TZipDecryptor {
 public:
  virtual ~TZipDecryptor() = default;
  virtual void DecryptBuffer(uint8_t* data, size_t count) = 0;
};

// Item progress: a percentage 0..100; the callee sets abort to stop the work.
using TItemProgress = std::function<void(uint8_t percent, bool& abort)>;

}  // namespace tovrik
