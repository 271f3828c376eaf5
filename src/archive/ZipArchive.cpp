/*
 * Opens a ZIP file by absolute path and turns its central directory into an item list, looking for
 * the end record first because that record says where the directory starts. Reading an item's
 * local header and claiming its byte range are separate later steps; the claims keep two items
 * from sharing bytes of the file. One stream serves both directory and header reads, and each of
 * them moves its position. A progress callback that is not connected counts as no request to
 * abort.
 */
#include "archive/ZipArchive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>

namespace tovrik {

const char* ErrorClassName(TErrorClass error_class) {
  switch (error_class) {
    case ecArchive: return "ecArchive";
    case ecInOutError: return "ecInOutError";
    case ecFilerError: return "ecFilerError";
    case ecFileCreateError: return "ecFileCreateError";
    case ecFileOpenError: return "ecFileOpenError";
    case ecCabError: return "ecCabError";
    case ecOther: return "ecOther";
  }
  return "ecOther";
}

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the path is built from the returned length. A failure
  // or an empty result gives an empty directory.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  // For "/tool" the slash is at 0 and substr would yield an empty string, so the root is returned
  // explicitly.
  return slash == 0 ? "/" : path.substr(0, slash);
}

TZipArchive::TZipArchive(const std::string& file_name) : archive_name_(file_name) {
  if (file_name.empty() || file_name[0] != '/') throw EArchiveException("Full Path Required");
  stream_ = std::make_unique<TFileStream>(file_name, TFileStream::Mode::fmOpenRead);
  base_directory_ = ProgramDirectory();
}

TZipArchive::~TZipArchive() = default;

void TZipArchive::SetBaseDirectory(const std::string& directory) {
  std::string value = directory;
  if (value.size() > 1 && value.back() == '/') value.pop_back();
  // An empty value skips the directory check and is stored as it is. When the check throws, the
  // former base directory stays in place.
  if (!value.empty()) {
    struct stat st {};
    if (::stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw ENoSuchDirectory();
  }
  base_directory_ = value;
}

bool TZipArchive::ReportProgress(uint8_t percent) {
  bool abort = false;
  if (OnProgress) OnProgress(percent, abort);
  return abort;
}

bool TZipArchive::ReportItemProgress(TZipItem& item, uint8_t percent) {
  bool abort = false;
  if (OnItemProgress) OnItemProgress(item, percent, abort);
  return abort;
}

void TZipArchive::LoadDirectory() {
  struct Finish {  // idle (or invalid after an abort) and OnLoaded, however it ends
    TZipArchive& a;
    ~Finish() {
      if (a.status_ == TArchiveStatus::asBusy) a.status_ = TArchiveStatus::asIdle;
      if (a.OnLoaded) a.OnLoaded();
    }
  } finish{*this};
  status_ = TArchiveStatus::asBusy;

  TStream& s = *stream_;
  // An empty file counts as an archive without items, not as an error; the guard above still
  // restores idle and calls OnLoaded.
  if (s.Size() == 0) return;
  s.SetPosition(0);
  uint8_t head[4] = {};
  s.Read(head, sizeof head);
  is_executable_ = head[0] == 'M' && head[1] == 'Z';

  int64_t end_offset = FindDirectoryEnd(s);
  if (end_offset < 0) throw EZipInvalid();
  footer_ = TZipDirectoryFileFooter{};
  footer_.LoadFromStream(s);
  if (!footer_.IsValid()) throw EZipInvalid();
  // A part of a multi-disk archive: the other parts cannot be asked for.
  if (footer_.DiskNumber != 0) throw EZipInvalid();
  current_disk_ = footer_.DiskNumber;

  // Directory entries end by position, not by count: the counts are only the
  // divisor of the progress.
  s.SetPosition(std::max<int64_t>(0, footer_.DirectoryOffset));
  int read = 0;
  while (s.Position() < end_offset) {
    auto header = std::make_unique<TZipDirectoryFileHeader>();
    header->LoadFromStream(s);
    if (!header->IsValid()) throw EZipInvalid();
    items_.Add(std::make_unique<TZipItem>(std::move(header)));
    ++read;
    // The third of 4 entries gives 75. If the record claims 2 entries and a third is read, 150 is
    // capped to 100 before the cast to a byte.
    unsigned percent = footer_.TotalEntries == 0 ? 0 : read * 100u / footer_.TotalEntries;
    if (ReportProgress(static_cast<uint8_t>(std::min(percent, 100u)))) {
      // Set before the throw: the guard turns only asBusy into asIdle, so this status survives the
      // unwinding.
      status_ = TArchiveStatus::asInvalid;
      throw EUserAbort();
    }
  }
  ReportProgress(100);
  if (is_executable_ && items_.Count() > 0) {
    int32_t smallest = INT32_MAX;
    for (int i = 0; i < items_.Count(); ++i) {
      smallest = std::min(smallest, items_.Item(i).Header().RelativeOffsetOfLocalHeader);
    }
    stub_size_ = smallest;
  }
}

void TZipArchive::ClaimItemBytes(const TZipItem& item, int64_t begin, int64_t end) {
  // The claims never meet, so only the neighbours on either side can.
  auto next = claims_.lower_bound(begin);
  // A repeated claim passes only with the same item and exactly the same range.
  if (next != claims_.end() && next->second.second == &item && next->first == begin &&
      next->second.first == end)
    return;
  if (next != claims_.end() && next->first < end) throw EItemOverlaps();
  // Ends are exclusive: after a claim of 100 to 200, one starting at 200 passes, while one
  // starting at 150 fails here.
  if (next != claims_.begin() && std::prev(next)->second.first > begin) throw EItemOverlaps();
  claims_.emplace(begin, std::make_pair(end, &item));
}

TZipLocalFileHeader TZipArchive::ReadLocalHeader(const TZipItem& item) {
  // The offset is a signed 32-bit field, so stored values from 0x80000000 up arrive negative and
  // are refused before the seek.
  if (item.Header().RelativeOffsetOfLocalHeader < 0) throw EZipInvalid();
  stream_->SetPosition(item.Header().RelativeOffsetOfLocalHeader);
  TZipLocalFileHeader header;
  header.LoadFromStream(*stream_);
  if (!header.IsValid()) throw EZipInvalid();
  return header;
}

}  // namespace tovrik
