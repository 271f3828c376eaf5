/*
 * Decodes the little-endian records of a ZIP directory, derives item names from them, and
 * recognises archive files by extension and content. A record reads its fixed part first and its
 * variable parts only once the signature matches, so callers test IsValid after loading. The item
 * list owns its items in directory order and threads a hash chain through them for look-up by
 * name. FindDirectoryEnd supports both loading and recognition; it searches backward because a
 * comment of unknown length may follow the end record.
 */
#include "archive/ZipTypes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/CodePage437.h"

namespace tovrik {

namespace {

// Little-endian field readers over a fixed-size record buffer.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, so a high byte of 0x80 or more cannot overflow a signed
// int. The bytes 50 4B 03 04 give 0x04034B50.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Sizes and offsets from 0x80000000 up become negative here, so code that seeks or allocates with
// them has to check the sign.
int32_t GetInt32(const uint8_t* p) { return static_cast<int32_t>(Get32(p)); }

// Reads `length` bytes of a variable part; takes what the stream delivers.
std::string ReadPart(TStream& stream, uint16_t length) {
  std::string part(length, '\0');
  // Shrinks the string to what was read, so at the end of the stream a part can be shorter than
  // its length field says.
  if (length != 0) part.resize(stream.Read(part.data(), length));
  return part;
}

// Reads a fixed part; bytes the stream does not deliver stay zero, which shows
// up as a wrong signature for the caller.
template <size_t N>
std::array<uint8_t, N> ReadFixed(TStream& stream) {
  std::array<uint8_t, N> buf{};
  stream.Read(buf.data(), N);
  return buf;
}

}  // namespace

// ---- header records -----------------------------------------------------------

void TZipFileHeader::LoadSharedFields(const uint8_t* p) {
  VersionNeededToExtract = Get16(p + 0);
  GeneralPurposeBitFlag = Get16(p + 2);
  CompressionMethod = Get16(p + 4);
  LastModFileTime = Get16(p + 6);
  LastModFileDate = Get16(p + 8);
  Crc32 = Get32(p + 10);
  CompressedSize = GetInt32(p + 14);
  UncompressedSize = GetInt32(p + 18);
  FileNameLength = Get16(p + 22);
  ExtraFieldLength = Get16(p + 24);
}

void TZipDirectoryFileHeader::LoadFromStream(TStream& stream) {
  auto b = ReadFixed<kFixedSize>(stream);
  Signature = Get32(&b[0]);
  VersionMadeBy = Get16(&b[4]);
  // The shared block starts at byte 6 here but at byte 4 in the local header, because
  // VersionMadeBy comes first.
  LoadSharedFields(&b[6]);
  FileCommentLength = Get16(&b[32]);
  DiskNumberStart = Get16(&b[34]);
  InternalFileAttributes = Get16(&b[36]);
  ExternalFileAttributes = Get32(&b[38]);
  RelativeOffsetOfLocalHeader = GetInt32(&b[42]);
  // With a wrong signature the length fields mean nothing, so nothing more is read and the strings
  // keep their former values.
  if (!IsValid()) return;
  FileName = ReadPart(stream, FileNameLength);
  ExtraField = ReadPart(stream, ExtraFieldLength);
  FileComment = ReadPart(stream, FileCommentLength);
}

void TZipLocalFileHeader::LoadFromStream(TStream& stream) {
  auto b = ReadFixed<kFixedSize>(stream);
  Signature = Get32(&b[0]);
  LoadSharedFields(&b[4]);
  if (!IsValid()) return;
  FileName = ReadPart(stream, FileNameLength);
  ExtraField = ReadPart(stream, ExtraFieldLength);
}

void TZipDirectoryFileFooter::LoadFromStream(TStream& stream) {
  auto b = ReadFixed<kFixedSize>(stream);
  Signature = Get32(&b[0]);
  DiskNumber = Get16(&b[4]);
  StartDiskNumber = Get16(&b[6]);
  EntriesOnDisk = Get16(&b[8]);
  TotalEntries = Get16(&b[10]);
  DirectorySize = GetInt32(&b[12]);
  DirectoryOffset = GetInt32(&b[16]);
  ZipfileCommentLength = Get16(&b[20]);
  if (IsValid()) ZipfileComment = ReadPart(stream, ZipfileCommentLength);
}

// ---- items ------------------------------------------------------------------

std::string ZipItemName(const std::string& stored, uint8_t host_system) {
  std::string name = stored.substr(0, stored.find('\0'));
  // For host 0 the conversion happens even if the bytes are valid UTF-8. A lone byte 0x81 from
  // another host is not valid UTF-8, so it is converted too and becomes "ü".
  if (host_system == 0 || !IsValidUtf8(name)) return Cp437ToUtf8(name);
  return name;
}

TZipItem::TZipItem(std::unique_ptr<TZipDirectoryFileHeader> header) : header_(std::move(header)) {
  stored_name_ = header_->FileName;
  name_ = ZipItemName(stored_name_, header_->HostSystem());
  disk_name_ = name_;
  // Only the disk name changes. An item stored as "a\b.txt" keeps the backslash in Name, which is
  // also the key for Find.
  std::replace(disk_name_.begin(), disk_name_.end(), '\\', '/');
}

uint32_t TZipItem::DictionarySize() const {
  // Method 6 is imploding; the flag bits read here and in ShannonFanoTreeCount have other meanings
  // for other methods, hence the 0.
  if (Method() != 6) return 0;
  return (header_->GeneralPurposeBitFlag & 0x0002) ? 8192 : 4096;
}

uint8_t TZipItem::ShannonFanoTreeCount() const {
  if (Method() != 6) return 0;
  return (header_->GeneralPurposeBitFlag & 0x0004) ? 3 : 2;
}

TArchiveList::TArchiveList() { buckets_.fill(nullptr); }

size_t TArchiveList::BucketOf(const std::string& name) {
  uint32_t h = 0;
  for (unsigned char c : AsciiUpper(name)) {
    // For "ab", upper-cased to "AB", h goes from 0x41 to 0x452, which is 1106, and the bucket is
    // 1106 - 1021 = 85.
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    // The top four bits are folded into the low ones and then cleared, so h stays below 2^28 and
    // the next shift loses nothing.
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h % kBucketCount;
}

void TArchiveList::Add(std::unique_ptr<TZipItem> item) {
  TZipItem*& head = buckets_[BucketOf(item->Name())];
  // Linking in front makes Find return the latest of several items with one name. The raw pointers
  // survive growth of the vector, since only the owning pointers move, not the items.
  item->NextInBucket = head;
  head = item.get();
  items_.push_back(std::move(item));
}

void TArchiveList::Clear() {
  // The chains hold non-owning pointers, so they must be emptied whenever the items are destroyed.
  buckets_.fill(nullptr);
  items_.clear();
}

TZipItem* TArchiveList::Find(const std::string& name) const {
  std::string wanted = AsciiUpper(name);
  for (TZipItem* p = buckets_[BucketOf(name)]; p != nullptr; p = p->NextInBucket) {
    // Different names can share a bucket, so the full upper-cased names are compared as well.
    if (AsciiUpper(p->Name()) == wanted) return p;
  }
  return nullptr;
}

// ---- archive kinds --------------------------------------------------------------

namespace {

std::string UpperExtension(const std::string& file_name) {
  size_t slash = file_name.find_last_of('/');
  size_t dot = file_name.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/a.b/file" has no extension, while
  // "/a/b.tar.gz" gives ".GZ".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return AsciiUpper(file_name.substr(dot));
}

// A ZIP archive when an end record can be found and reads back correctly.
bool HasZipDirectory(TStream& stream) {
  int64_t at = FindDirectoryEnd(stream);
  if (at < 0) return false;
  uint8_t sig[4] = {};
  stream.SetPosition(at);
  return stream.Read(sig, 4) == 4 && Get32(sig) == kZipEndCentralDirSignature;
}

TArchiveKind KindByContent(TStream& stream, const std::string& ext) {
  uint8_t head[512] = {};
  // The stream must be at its start, because the magic numbers are compared at fixed offsets. Each
  // test below checks how many bytes arrived, since a short file leaves the rest zero.
  size_t got = stream.Read(head, sizeof head);
  if (ext == ".ZIP" || ext == ".JAR") {
    if (got >= 4) {
      uint32_t sig = Get32(head);
      // Tested before the end record, so a file with a spanning signature is reported as spanned
      // even if it also has a complete directory.
      if (sig == kZipSpanningSignature || sig == kZipSpanningMaybeSignature) return akZipSpanned;
    }
    return HasZipDirectory(stream) ? akZip : akUnknown;
  }
  if (ext == ".EXE") {
    bool stub = got >= 2 && Get16(head) == kExecutableStubSignature;
    return stub && HasZipDirectory(stream) ? akZipSelfExtracting : akUnknown;
  }
  // Kinds read elsewhere, recognised by their magic numbers only.
  bool gzip = got >= 2 && head[0] == 0x1F && head[1] == 0x8B;
  if (ext == ".GZ") return gzip ? akGzip : akUnknown;
  if (ext == ".TGZ") return gzip ? akGzippedTar : akUnknown;
  // The tar mark occupies bytes 257 to 261, so at least 262 bytes are needed.
  if (ext == ".TAR") return got >= 262 && std::memcmp(head + 257, "ustar", 5) == 0 ? akTar : akUnknown;
  if (ext == ".CAB") return got >= 4 && std::memcmp(head, "MSCF", 4) == 0 ? akCabinet : akUnknown;
  return akUnknown;
}

}  // namespace

TArchiveKind DetectArchiveKind(const std::string& file_name) {
  std::string ext = UpperExtension(file_name);
  struct stat st {};
  // A missing, empty or non-regular file is judged by its extension alone. ".EXE" is then unknown,
  // as only the content could show an archive in it.
  if (::stat(file_name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    TFileStream stream(file_name, TFileStream::Mode::fmOpenRead);
    return KindByContent(stream, ext);
  }
  if (ext == ".ZIP" || ext == ".JAR") return akZip;
  if (ext == ".TAR") return akTar;
  if (ext == ".GZ") return akGzip;
  if (ext == ".TGZ") return akGzippedTar;
  if (ext == ".CAB") return akCabinet;
  return akUnknown;
}

int64_t FindDirectoryEnd(TStream& stream) {
  constexpr int64_t kRecord = TZipDirectoryFileFooter::kFixedSize;
  const int64_t start_position = stream.Position();
  const int64_t file_size = stream.Seek(0, TSeekOrigin::soEnd);

  auto found = [&](int64_t offset) {
    stream.SetPosition(offset);
    return offset;
  };
  // A candidate holds the signature and a comment length that fits the file.
  auto is_record = [&](const uint8_t* p, int64_t offset) {
    // The length test rejects chance signatures inside other data: in a 1000-byte file a record at
    // 900 may claim a comment of at most 1000 - 922 = 78 bytes.
    return Get32(p) == kZipEndCentralDirSignature &&
           Get16(p + 20) <= file_size - (offset + kRecord);
  };

  // An archive without a comment ends with its record, so this single read usually settles the
  // search.
  if (file_size >= kRecord) {
    uint8_t tail[kRecord];
    stream.SetPosition(file_size - kRecord);
    if (stream.Read(tail, kRecord) == kRecord && Get32(tail) == kZipEndCentralDirSignature &&
        Get16(tail + 20) == 0) {
      return found(file_size - kRecord);
    }
  }

  // Backward windows of 512 bytes doubling to 64 KiB. Each window overlaps the
  // start of the one after it, so that a record across the seam is seen and
  // every candidate offset is examined exactly once.
  std::vector<uint8_t> window;
  int64_t window_size = 512;
  int64_t window_end = file_size;  // one past the last byte of the window
  while (true) {
    // For 1000 bytes the first window is 488 to 999 and tries offsets 978 down to 488. The second
    // ends at 508, starts at 0 and tries 487 down to 0.
    int64_t window_start = std::max<int64_t>(0, window_end - window_size);
    int64_t length = window_end - window_start;
    if (length < kRecord) break;
    window.resize(static_cast<size_t>(length));
    stream.SetPosition(window_start);
    // A short read ends the search as not found, since the offsets in the window could no longer
    // be relied on.
    if (static_cast<int64_t>(stream.Read(window.data(), window.size())) != length) break;
    for (int64_t i = length - kRecord; i >= 0; --i) {
      if (is_record(&window[static_cast<size_t>(i)], window_start + i)) return found(window_start + i);
    }
    if (window_start == 0) break;
    window_end = window_start + kRecord - 1;  // the candidates below window_start remain
    window_size = std::min<int64_t>(window_size * 2, 65536);
  }
  stream.SetPosition(start_position);
  return -1;
}

// ---- small helpers ----------------------------------------------------------------

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    // Unlike toupper, this does not depend on the locale, so hash and comparison agree on the same
    // bytes everywhere.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::optional<std::time_t> DosDateTimeToTime(uint32_t dos_date_time) {
  unsigned date = dos_date_time >> 16, time = dos_date_time & 0xFFFF;
  std::tm tm{};
  // DOS years count from 1980 and tm_year from 1900, hence 80; the month is stored from 1 but
  // tm_mon starts at 0.
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  // Seconds are stored halved: time 0x63C5 gives 12:30:10. Stored values 30 and 31 become 60 and
  // 62 and are rejected below.
  tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return std::nullopt;
  }
  // A negative value lets mktime decide whether daylight saving time applied, as the DOS fields do
  // not record it.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace tovrik
