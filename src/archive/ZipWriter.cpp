#include "archive/ZipWriter.h"

#include <zlib.h>

#include <array>
#include <memory>

#include "platform/Crc.h"

namespace tovrik {

namespace {

constexpr size_t kDeflateChunk = 64 * 1024;
// zlib's default level: a fifth of the time of level 9 for about 6% more bytes
// on reply text (pack_bench). General purpose flag bits 1-2 stay 00, "normal".
constexpr int kDeflateLevel = Z_DEFAULT_COMPRESSION;
constexpr uint16_t kFlagDeflateNormal = 0x0000;

// Little-endian field writers into a record buffer.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// The 26 bytes from "version needed" to "extra field length", laid out alike in
// the local and the central header.
void PutSharedFields(uint8_t* p, const TZipFileHeader& h) {
  Put16(p + 0, h.VersionNeededToExtract);
  Put16(p + 2, h.GeneralPurposeBitFlag);
  Put16(p + 4, h.CompressionMethod);
  Put16(p + 6, h.LastModFileTime);
  Put16(p + 8, h.LastModFileDate);
  Put32(p + 10, h.Crc32);
  Put32(p + 14, static_cast<uint32_t>(h.CompressedSize));
  Put32(p + 18, static_cast<uint32_t>(h.UncompressedSize));
  Put16(p + 22, h.FileNameLength);
  Put16(p + 24, h.ExtraFieldLength);
}

void WriteLocalHeader(TStream& out, const TZipFileHeader& h) {
  std::array<uint8_t, TZipLocalFileHeader::kFixedSize> b{};
  Put32(&b[0], kZipLocalFileHeaderSignature);
  PutSharedFields(&b[4], h);
  out.WriteBuffer(b.data(), b.size());
  out.WriteBuffer(h.FileName.data(), h.FileName.size());
}

void WriteCentralHeader(TStream& out, const TZipDirectoryFileHeader& h) {
  std::array<uint8_t, TZipDirectoryFileHeader::kFixedSize> b{};
  Put32(&b[0], kZipCentralFileHeaderSignature);
  Put16(&b[4], h.VersionMadeBy);
  PutSharedFields(&b[6], h);
  Put16(&b[32], h.FileCommentLength);
  Put16(&b[34], h.DiskNumberStart);
  Put16(&b[36], h.InternalFileAttributes);
  Put32(&b[38], h.ExternalFileAttributes);
  Put32(&b[42], static_cast<uint32_t>(h.RelativeOffsetOfLocalHeader));
  out.WriteBuffer(b.data(), b.size());
  out.WriteBuffer(h.FileName.data(), h.FileName.size());
}

void WriteEndRecord(TStream& out, const TZipDirectoryFileFooter& f) {
  std::array<uint8_t, TZipDirectoryFileFooter::kFixedSize> b{};
  Put32(&b[0], kZipEndCentralDirSignature);
  Put16(&b[4], f.DiskNumber);
  Put16(&b[6], f.StartDiskNumber);
  Put16(&b[8], f.EntriesOnDisk);
  Put16(&b[10], f.TotalEntries);
  Put32(&b[12], static_cast<uint32_t>(f.DirectorySize));
  Put32(&b[16], static_cast<uint32_t>(f.DirectoryOffset));
  Put16(&b[20], f.ZipfileCommentLength);
  out.WriteBuffer(b.data(), b.size());
}

[[noreturn]] void TooLarge() {
  throw EArchiveException("The archive would be 2 GiB or larger, which this ZIP writer cannot write");
}

// A raw deflate stream (no zlib wrapper, as ZIP stores it), ended with the object.
class TDeflater {
 public:
  TDeflater() {
    if (deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw EArchiveException(std::string("Cannot start compressing: ") + (z_.msg ? z_.msg : "out of memory"));
    }
  }
  ~TDeflater() { deflateEnd(&z_); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Compresses `count` bytes (the end of the data when `finish`) and writes what
  // comes out; returns the number of bytes written.
  uint64_t Feed(const uint8_t* data, size_t count, bool finish, TStream& out) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(count);
    uint64_t written = 0;
    int status;
    do {
      z_.next_out = buffer_.data();
      z_.avail_out = static_cast<uInt>(buffer_.size());
      status = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) throw EArchiveException("Compression failed");
      const size_t produced = buffer_.size() - z_.avail_out;
      out.WriteBuffer(buffer_.data(), produced);
      written += produced;
    } while (z_.avail_out == 0 || (finish && status != Z_STREAM_END));
    return written;
  }

 private:
  z_stream z_{};
  std::array<Bytef, kDeflateChunk> buffer_;
};

}  // namespace

TZipWriter::TZipWriter(TStream& out) : out_(out), start_(out.Position()) {}

void TZipWriter::AddDeflated(const std::string& name, TStream& data, uint32_t dosDateTime) {
  if (finished_) throw EArchiveException("The archive is finished; no member can be added");
  if (name.empty() || name.size() > 0xFFFF || name.find('\0') != std::string::npos) {
    throw EArchiveException("\"" + name + "\" cannot be a member name");
  }
  if (members_.size() >= kZipWriterMaxMembers) {
    throw EArchiveException("An archive holds at most " + std::to_string(kZipWriterMaxMembers) + " members");
  }
  const int64_t offset = out_.Position() - start_;
  if (offset > kZipWriterMaxOffset) TooLarge();

  TZipDirectoryFileHeader h;
  h.VersionMadeBy = kZipWriterVersionMadeBy;
  h.VersionNeededToExtract = kZipWriterVersionNeeded;
  h.GeneralPurposeBitFlag = kFlagDeflateNormal;
  h.CompressionMethod = kZipMethodDeflated;
  h.LastModFileTime = static_cast<uint16_t>(dosDateTime);
  h.LastModFileDate = static_cast<uint16_t>(dosDateTime >> 16);
  h.FileNameLength = static_cast<uint16_t>(name.size());
  h.FileName = name;
  h.ExternalFileAttributes = kZipDosArchiveAttribute;
  h.RelativeOffsetOfLocalHeader = static_cast<int32_t>(offset);
  // CRC and sizes are known once the data have gone through; the header is
  // written with zeros first and completed afterwards, so that no data
  // descriptor is needed.
  WriteLocalHeader(out_, h);

  TDeflater deflater;
  auto chunk = std::make_unique<std::array<uint8_t, kDeflateChunk>>();
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t size = 0, compressed = 0;
  for (;;) {
    const size_t got = data.Read(chunk->data(), chunk->size());
    crc = UpdateCrc32(crc, chunk->data(), got);
    size += got;
    compressed += deflater.Feed(chunk->data(), got, got == 0, out_);
    // The limit is checked as the data pass, so that an oversized input stops
    // early instead of filling the disk.
    if (size > static_cast<uint64_t>(kZipWriterMaxOffset) ||
        offset + static_cast<int64_t>(compressed) > kZipWriterMaxOffset) {
      TooLarge();
    }
    if (got == 0) break;
  }
  h.Crc32 = ~crc;
  h.CompressedSize = static_cast<int32_t>(compressed);
  h.UncompressedSize = static_cast<int32_t>(size);

  const int64_t end = out_.Position();
  out_.SetPosition(start_ + offset);
  WriteLocalHeader(out_, h);
  out_.SetPosition(end);
  members_.push_back(std::move(h));
}

void TZipWriter::Finish() {
  if (finished_) return;
  const int64_t directoryStart = out_.Position() - start_;
  if (directoryStart > kZipWriterMaxOffset) TooLarge();
  for (const TZipDirectoryFileHeader& h : members_) WriteCentralHeader(out_, h);
  const int64_t directorySize = out_.Position() - start_ - directoryStart;
  if (directoryStart + directorySize > kZipWriterMaxOffset) TooLarge();

  TZipDirectoryFileFooter f;
  f.EntriesOnDisk = f.TotalEntries = static_cast<uint16_t>(members_.size());
  f.DirectorySize = static_cast<int32_t>(directorySize);
  f.DirectoryOffset = static_cast<int32_t>(directoryStart);
  WriteEndRecord(out_, f);
  finished_ = true;
}

uint32_t TimeToDosDateTime(std::time_t moment) {
  constexpr uint32_t kFirst = uint32_t{(1u << 5) | 1u} << 16;  // 1980-01-01 00:00:00
  constexpr uint32_t kLast = (uint32_t{(127u << 9) | (12u << 5) | 31u} << 16) | (23u << 11) | (59u << 5) | 29u;
  std::tm tm{};
  // A moment whose year does not even fit the calendar's is beyond either end.
  if (!localtime_r(&moment, &tm)) return moment < 0 ? kFirst : kLast;
  if (tm.tm_year < 80) return kFirst;
  if (tm.tm_year > 207) return kLast;
  const uint32_t date = (static_cast<uint32_t>(tm.tm_year - 80) << 9) |
                        (static_cast<uint32_t>(tm.tm_mon + 1) << 5) | static_cast<uint32_t>(tm.tm_mday);
  // A leap second (60) is taken as 58, the last two-second step of the minute.
  const uint32_t seconds = static_cast<uint32_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) | (static_cast<uint32_t>(tm.tm_min) << 5) |
                        (seconds / 2);
  return (date << 16) | time;
}

}  // namespace tovrik
