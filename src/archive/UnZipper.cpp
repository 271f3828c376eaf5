/*
 * Opens a ZIP archive, selects items by mask and writes them to disk. SetFileName checks the file,
 * connects the archive's callbacks and loads its directory; ExtractByMask then takes each matching
 * item through ExtractOne, ExtractItemToFile and ExtractItemToStream, which resolve the path, pick
 * the decoder and compare the CRC. A failure inside an item is reported and the loop goes on. A
 * user abort is passed up through the archive's status instead, because ExtractOne does not let
 * the item's exception out: asInvalid makes the loop raise EUserAbort.
 */
#include "archive/UnZipper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/Crc.h"
#include "archive/InflateDecoder.h"
#include "archive/UnzipDecoders.h"
#include "archive/ZipCipher.h"

namespace tovrik {

// ---- TUnZipper -------------------------------------------------------------------

namespace {

// Marks the component busy for one operation.
class TBusyScope {
 public:
  explicit TBusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  // Runs on exceptions too, so a failed load or extraction does not leave the component refusing
  // calls. The flag is cleared rather than restored, so scopes must not nest.
  ~TBusyScope() { flag_ = false; }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

TUnZipper::TUnZipper() = default;
TUnZipper::~TUnZipper() = default;

// Guards against calls made from an event handler: switching the file in the middle of an
// extraction would destroy the archive that is still in use.
void TUnZipper::CheckNotBusy() const {
  if (busy_) throw EArchiveException("Archive is busy");
}

void TUnZipper::SetBaseDirectory(const std::string& directory) {
  CheckNotBusy();
  if (archive_) {
    archive_->SetBaseDirectory(directory);
    // Read back so that both objects hold the directory in the same form. Without an archive the
    // value waits here until SetFileName passes it on.
    base_directory_ = archive_->BaseDirectory();
  } else {
    base_directory_ = directory;
  }
}

void TUnZipper::Release() { archive_.reset(); }

void TUnZipper::SetFileName(const std::string& file_name) {
  CheckNotBusy();
  if (file_name.empty()) {
    Release();
    file_name_.clear();
    if (OnChange) OnChange(*this);
    return;
  }
  struct stat st {};
  if (::stat(file_name.c_str(), &st) != 0) throw EFileNotFound();
  // Only a regular file with content can be an archive (a FIFO would block).
  if (!S_ISREG(st.st_mode) || st.st_size == 0) throw EBadStream();

  // The checks above leave the current archive open when they fail. From here on it is gone: an
  // unhandled kind raises with file_name_ set but no archive_, so having a name does not prove
  // that an archive is attached.
  Release();
  file_name_ = file_name;
  TArchiveKind kind = DetectArchiveKind(file_name);
  if (kind != akZip && kind != akZipSpanned && kind != akZipSelfExtracting) throw EUnhandledType();

  archive_ = std::make_unique<TZipArchive>(file_name);
  // Connected before LoadDirectory, so that callbacks raised while loading reach this component's
  // handlers.
  Connect(*archive_);
  if (ArchiveProgressMeter) ArchiveProgressMeter->Reset();
  if (ItemProgressMeter) ItemProgressMeter->Reset();
  try {
    archive_->SetBaseDirectory(base_directory_);
  } catch (...) {
    archive_.reset();
    throw;
  }
  base_directory_ = archive_->BaseDirectory();
  archive_->ExtractOptions = ExtractOptions;
  archive_->Password = Password;
  archive_->PasswordRetries = PasswordRetries;
  {
    // A failure while loading leaves the archive attached with what was read.
    TBusyScope busy(busy_);
    archive_->LoadDirectory();
  }
  if (OnChange) OnChange(*this);
}

// The lambdas capture this and look up each handler when called, so a handler assigned after
// opening still takes effect. They also mean that the archive must not outlive this object.
void TUnZipper::Connect(TZipArchive& archive) {
  archive.OnProgress = [this](uint8_t percent, bool& abort) {
    if (ArchiveProgressMeter) ArchiveProgressMeter->DoProgress(percent);
    if (OnArchiveProgress) OnArchiveProgress(*this, percent, abort);
  };
  archive.OnItemProgress = [this](TZipItem& item, uint8_t percent, bool& abort) {
    if (ItemProgressMeter) ItemProgressMeter->DoProgress(percent);
    if (OnArchiveItemProgress) OnArchiveItemProgress(*this, item, percent, abort);
  };
  archive.OnConfirmItem = [this](TZipItem& item, TProcessType type, bool& confirm) {
    if (ItemProgressMeter) ItemProgressMeter->Reset();
    if (OnConfirmProcessItem) OnConfirmProcessItem(*this, item, type, confirm);
  };
  archive.OnLoaded = [this]() {
    if (OnLoad) OnLoad(*this);
  };
  archive.OnItemFailure = [this](TZipItem& item, TProcessType type, TErrorClass error_class, int code,
                                 const std::string& message) {
    if (OnProcessItemFailure) OnProcessItemFailure(*this, item, type, error_class, code, message);
  };
  archive.OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
    if (OnConfirmOverwrite) OnConfirmOverwrite(*this, name, confirm);
  };
  archive.OnNeedPassword = [this](std::string& password) {
    // False means there is nobody to ask, which OpenEncryptedItem treats as an invalid password.
    // An empty answer with true is a different case: on a retry it counts as an abort.
    if (!OnNeedPassword) return false;
    OnNeedPassword(*this, password);
    return true;
  };
}

void TUnZipper::ExtractByMask(const std::string& mask) {
  CheckNotBusy();
  if (!archive_ || file_name_.empty()) throw ENoArchive();
  // Copied again for each run, so that settings changed since the file was opened apply.
  archive_->ExtractOptions = ExtractOptions;
  archive_->Password = Password;
  archive_->PasswordRetries = PasswordRetries;
  TBusyScope busy(busy_);
  // The qualifier selects the free function; the bare name would find this member.
  tovrik::ExtractByMask(*archive_, mask);
}

void TUnZipper::ReleaseArchive() {
  // Going through SetFileName keeps the busy check and the OnChange event. With no file name set
  // nothing happens.
  if (!file_name_.empty()) SetFileName("");
}

// ---- choosing items --------------------------------------------------------------

uint8_t ArchivePercent(int64_t done, int64_t total) {
  // Large totals are scaled down by 256 with rounding: 8192000 of 16384001 becomes 32000 of 64000,
  // which is 50. The division truncates, so 2 of 3 gives 66.
  if (total > 16384000) {
    done = (done + 128) >> 8;
    total = (total + 128) >> 8;
  }
  if (total <= 0) return 0;
  if (done < total) return static_cast<uint8_t>(done * 100 / total);
  return 100;
}

bool WildcardMatch(const std::string& text, const std::string& pattern) {
  // An empty text fails even against "*". A directory entry such as "docs/" has an empty file
  // part, so the mask "*" does not select it.
  if (text.empty()) return pattern.empty();
  // "*.*" also accepts names without a dot, which the walk below would reject.
  if (pattern == "*.*" || pattern == "*") return true;
  // Greedy walk that remembers the last "*" and retries it one character later.
  size_t t = 0, p = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so that "*" stays a wildcard even where the text has
    // an asterisk itself.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // Lets the last "*" swallow one more character. For "AXBXC" and "A*XC" the star first takes
      // nothing, "XB" fails against "XC", and the retries move on until the star covers "XB".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// Splits at the last "\" or ":": the directory part keeps its separator.
std::pair<std::string, std::string> SplitDosPath(const std::string& path) {
  size_t cut = path.find_last_of("\\:");
  if (cut == std::string::npos) return {"", path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

// Compares directory and file part separately, ignoring ASCII case and the kind of slash.
// "C:\docs\*.txt" becomes "DOCS\" and "*.TXT", which accepts "docs/a.txt" but not
// "docs/sub/a.txt". A mask without a directory part accepts the file name in any directory.
bool MatchesOneMask(const std::string& item_name, std::string mask) {
  std::replace(mask.begin(), mask.end(), '/', '\\');
  if (mask.size() >= 2 && mask[1] == ':') {
    mask.erase(0, 2);
  } else if (mask.rfind("\\\\", 0) == 0) {  // \\server\share
    // In "\\srv\pub\docs\*.txt" the separators are found at 5 and 9, and "\docs\*.txt" remains. If
    // nothing follows the share, end is npos and the whole mask is erased.
    size_t share = mask.find('\\', 2);
    size_t end = share == std::string::npos ? std::string::npos : mask.find('\\', share + 1);
    mask.erase(0, end);
  }
  // Stored names are relative: a mask rooted at a drive or share names the same.
  mask.erase(0, mask.find_first_not_of('\\'));
  std::string name = item_name;
  std::replace(name.begin(), name.end(), '/', '\\');
  auto [mask_dir, mask_file] = SplitDosPath(AsciiUpper(mask));
  auto [item_dir, item_file] = SplitDosPath(AsciiUpper(name));
  if (!mask_dir.empty() && !WildcardMatch(item_dir, mask_dir)) return false;
  return WildcardMatch(item_file, mask_file);
}

std::string TrimBlanks(const std::string& s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool ItemMatchesMask(const TZipItem& item, const std::string& mask) {
  size_t start = 0;
  while (true) {
    size_t end = mask.find(';', start);
    // For the last mask end is npos; end - start still exceeds what is left, and substr stops at
    // the end of the string.
    if (MatchesOneMask(item.Name(), TrimBlanks(mask.substr(start, end - start)))) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// ---- the extraction loop ------------------------------------------------------------

void ExtractByMask(TZipArchive& archive, const std::string& mask) {
  if (archive.Status() == TArchiveStatus::asInvalid) throw ENoArchive();
  int count = archive.Count();
  if (count == 0) return;  // nothing to do, and no progress to show
  for (int i = 0; i < count; ++i) {
    if (ItemMatchesMask(archive.Item(i), mask)) {
      ExtractOne(archive, i);
      if (archive.Status() == TArchiveStatus::asInvalid) throw EUserAbort();  // aborted inside the item
    }
    // Counts items passed, whether they matched or not: after the second of eight it reports 25.
    if (archive.ReportProgress(ArchivePercent(i + 1, count))) throw EUserAbort();
  }
  archive.ReportProgress(100);
}

namespace {

struct TItemError {
  TErrorClass Class;
  int Code;
  std::string Message;
};

// Classifies the exception being handled.
TItemError ClassifyCurrentError() {
  try {
    // A bare throw needs an exception in flight, so this may be called only while one is being
    // handled; otherwise the program terminates. The first fitting handler wins, so a derived
    // class must be listed above its base.
    throw;
  } catch (const EArchiveException& e) {
    return {ecArchive, e.ErrorCode(), e.what()};
  } catch (const EFileCreateError& e) {
    return {ecFileCreateError, e.ErrorCode(), e.what()};
  } catch (const EFileOpenError& e) {
    return {ecFileOpenError, e.ErrorCode(), e.what()};
  } catch (const EInOutError& e) {
    return {ecInOutError, e.ErrorCode(), e.what()};
  } catch (const EFilerError& e) {
    return {ecFilerError, 0, e.what()};
  } catch (const std::exception& e) {
    return {ecOther, 0, e.what()};
  } catch (...) {
    return {ecOther, 0, "Unknown error"};
  }
}

}  // namespace

void ExtractOne(TZipArchive& archive, int index) {
  if (archive.Status() == TArchiveStatus::asInvalid) throw ENoArchive();
  struct Idle {  // idle again afterwards, unless an abort made the archive invalid
    TZipArchive& a;
    ~Idle() {
      if (a.Status() == TArchiveStatus::asBusy) a.SetStatus(TArchiveStatus::asIdle);
    }
  } idle{archive};
  archive.SetStatus(TArchiveStatus::asBusy);

  TZipItem& item = archive.Item(index);
  bool confirm = true;
  // Outside the try block: an exception from the confirmation handler reaches the caller instead
  // of being reported as an item failure. Declining is no error.
  if (archive.OnConfirmItem) archive.OnConfirmItem(item, ptExtract, confirm);
  if (!confirm) return;
  try {
    ExtractItemToFile(archive, item, item.Name());
  } catch (...) {
    TItemError error = ClassifyCurrentError();
    // An exception thrown by this handler leaves the function and so ends the mask loop as well.
    if (archive.OnItemFailure) archive.OnItemFailure(item, ptExtract, error.Class, error.Code, error.Message);
  }
}

// ---- target paths -------------------------------------------------------------------

namespace {

class EUnsafeItemName : public EArchiveException {
 public:
  EUnsafeItemName() : EArchiveException("Item name refused - it leads outside the base directory") {}
};

// stat() takes every character literally, so "*" and "?" in a name are
// ordinary characters rather than wildcards.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes sure `path` is a directory, creating it (and, for the base directory
// itself, its missing parents) with eoCreateDirs. Below the base directory a
// level that is a symbolic link is refused, so nothing is written through it.
void EnsureDirectory(const std::string& path, bool create, bool below_base) {
  struct stat st {};
  // lstat examines the link itself while IsDirectory follows it, so this test has to come first.
  if (below_base && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw EUnsafeItemName();
  if (IsDirectory(path)) return;
  if (!create) throw ENoSuchDirectory();
  if (!below_base) {
    size_t slash = path.find_last_of('/');
    // The recursion stops at the first existing level, at the root or at a relative name without a
    // slash.
    if (slash != std::string::npos && slash > 0) EnsureDirectory(path.substr(0, slash), true, false);
  }
  // EEXIST is accepted if a directory is there, as when another process has just made it. It also
  // covers a trailing slash: for "/a/b/" the recursion has already created "/a/b".
  if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectory(path))) throw ENoSuchDirectory();
}

// Keeps empty levels: "a//b/" gives "a", "", "b" and "". Even an empty path gives one level, so
// the caller can take back() without a check.
std::vector<std::string> SplitLevels(const std::string& path) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    levels.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

}  // namespace

// Builds the path level by level under the base directory and makes sure that its directories
// exist. No value means there is nothing to write, either for a directory entry or because
// overwriting was declined; names that are refused raise an exception.
std::optional<std::string> ResolveTargetPath(TZipArchive& archive, const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string& base = archive.BaseDirectory();
  const bool create = (archive.ExtractOptions & eoCreateDirs) != 0;

  std::vector<std::string> dirs;  // levels below the base directory
  std::string leaf;
  if ((archive.ExtractOptions & eoRestorePath) == 0) {
    // Only the part after the last slash or colon counts here, so "docs/../a.txt" gives "a.txt"
    // and leading ".." levels are dropped rather than refused.
    size_t cut = path.find_last_of("/:");
    leaf = cut == std::string::npos ? path : path.substr(cut + 1);
  } else {
    // Backslashes have been turned into slashes by now, so the test for a leading slash also
    // covers "\dir\a.txt" and share names.
    bool drive = path.size() >= 2 && path[1] == ':';
    if (drive || path.rfind('/', 0) == 0) throw EUnsafeItemName();
    std::vector<std::string> levels = SplitLevels(path);
    leaf = levels.back();
    levels.pop_back();
    for (const std::string& level : levels) {
      // Refused even where the path would stay inside, as in "a/../b.txt". Empty and "." levels
      // are merely skipped: "a//./b.txt" leaves the directory "a".
      if (level == "..") throw EUnsafeItemName();
      if (!level.empty() && level != ".") dirs.push_back(level);
    }
  }
  if (leaf == "." || leaf == "..") throw EUnsafeItemName();

  std::string directory = base;
  if (!directory.empty()) EnsureDirectory(directory, create, false);
  // One level at a time, because EnsureDirectory tests only the last level of its path for a
  // symbolic link.
  for (const std::string& level : dirs) {
    directory = directory.empty() ? level : (directory == "/" ? "/" : directory + "/") + level;
    EnsureDirectory(directory, create, true);
  }
  // Comes after the loop, so that with eoRestorePath an entry such as "docs/" still gets its
  // directory.
  if (leaf.empty()) return std::nullopt;  // a directory entry: nothing to write

  std::string target = directory.empty() ? leaf : (directory == "/" ? "/" : directory + "/") + leaf;
  struct stat st {};
  // lstat also finds a link whose target is missing, so that counts as an existing file. The
  // handler receives the path by reference, and what it leaves there is returned.
  if (::lstat(target.c_str(), &st) == 0 && archive.OnConfirmOverwrite) {
    bool confirm = true;
    archive.OnConfirmOverwrite(target, confirm);
    if (!confirm) return std::nullopt;
  }
  return target;
}

// ---- writing one item ---------------------------------------------------------------

namespace {

// The process's file-creation mask, without changing it; read once, since the
// program never changes it.
unsigned CurrentUmask() {
  // umask() reveals the mask only by replacing it, which other threads would notice, so the
  // kernel's status text is read instead. "Umask: 0022" is parsed as octal; 022 stands in where
  // the line cannot be found.
  static const unsigned mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022u;
  }();
  return mask;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// For attributes 0x81B60000 the upper half is octal 100666; 0777 keeps 0666, and a mask of 022
// gives 0644. The same step drops the set-user-ID, set-group-ID and sticky bits. Without a Unix
// mode a read-only item gets 0444 under that mask.
unsigned ItemFileMode(uint32_t external_attributes, unsigned umask) {
  unsigned mode = 0666;
  unsigned unix_mode = external_attributes >> 16;
  if (unix_mode != 0) mode = unix_mode & 0777;
  if (external_attributes & 0x01) mode &= ~0222u;  // DOS read-only
  // The archive asks, the user's mask decides: a packet cannot leave files
  // writable by others behind when the user's files never are.
  mode &= ~umask;
  // The owner can read the file even if the stored mode or the mask says otherwise: a mode with no
  // permission bits becomes 0400.
  if (unix_mode != 0) mode |= 0400;
  return mode;
}

void ExtractItemToFile(TZipArchive& archive, TZipItem& item, const std::string& name) {
  std::optional<std::string> resolved = ResolveTargetPath(archive, name);
  if (!resolved) return;
  const std::string& target = *resolved;

  // The item is decoded into a private file beside the target and renamed over
  // it: the target appears whole or not at all, and an existing symbolic link
  // there is replaced, never followed.
  std::string temp_path = DirectoryOf(target) + "/.VMSXXXXXX";
  // Replaces the X's in temp_path with the name it chose, which the rename and the cleanup below
  // rely on. The file shares the target's directory because rename cannot cross file systems.
  int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the message could change errno.
    int err = errno;
    throw EFileCreateError(err, "Cannot create temporary file in \"" + DirectoryOf(target) + "\". " +
                                    std::strerror(err));
  }
  try {
    TFileStream temp(fd, temp_path);
    ExtractItemToStream(archive, item, temp);
    // Time and mode are best effort: a refusal by the file system is ignored.
    if (std::optional<std::time_t> when = DosDateTimeToTime(item.DosDateTime())) {
      // The access time becomes now, the modification time the item's own. It is set after the
      // data, since a later write would move it on.
      struct timespec times[2] = {{0, UTIME_NOW}, {*when, 0}};
      (void)::futimens(temp.Handle(), times);
    }
    (void)::fchmod(temp.Handle(), ItemFileMode(item.ExternalFileAttributes(), CurrentUmask()));
    temp.Close();
    if (::rename(temp_path.c_str(), target.c_str()) != 0) {
      throw EArchiveException("Error Moving File " + temp_path + " to " + target);
    }
  } catch (...) {
    try {
      // Rethrown only to learn its type. An abort sets asInvalid, which ExtractOne's Idle leaves
      // alone and the mask loop then sees; the last throw passes the original exception on.
      throw;
    } catch (const EUserAbort&) {
      archive.SetStatus(TArchiveStatus::asInvalid);
    } catch (...) {
    }
    // Nothing was written to the target: whatever is there (an older file, or
    // the good copy of an earlier entry of the same name) stays as it was.
    ::unlink(temp_path.c_str());
    throw;
  }
}

size_t TBoundedStream::Write(const void* buffer, size_t count) {
  int64_t at = destination_.Position();
  // Checked before writing, so no byte of a block that crosses the limit is stored: at position
  // 900 with a limit of 1000, a block of 200 raises. The limit applies to the position, so the
  // destination has to start at 0.
  if (at < 0 || static_cast<uint64_t>(at) + count > limit_) throw EItemTooLarge();
  return destination_.Write(buffer, count);
}

namespace {

// Establishes the cipher of an encrypted item from the password, asking for
// another while attempts remain. Leaves the stream after the encryption header.
TZipCipher OpenEncryptedItem(TZipArchive& archive, const TZipItem& item, const TZipLocalFileHeader& local,
                             int64_t data_start, std::string& password_used) {
  // With a data descriptor the CRC was not yet known when the header was written, so the time's
  // high byte serves as the check: 0x7A3C gives 0x7A. Otherwise it is the CRC's high byte.
  const uint8_t check = local.HasDataDescriptor() ? static_cast<uint8_t>(local.LastModFileTime >> 8)
                                                  : static_cast<uint8_t>(item.Crc32() >> 24);
  std::string password = archive.Password;
  // This first question is not counted as an attempt. A missing handler, a refusal and an empty
  // answer all end in the same error.
  if (password.empty() && (!archive.OnNeedPassword || !archive.OnNeedPassword(password) || password.empty())) {
    throw EZipInvalidPassword();
  }
  for (int attempt = 1;; ++attempt) {
    // Checking consumes the header and advances the cipher's keys, so each attempt starts again at
    // the data with a new cipher.
    archive.Stream().SetPosition(data_start);
    TZipCipher cipher(password);
    if (CheckEncryptionHeader(archive.Stream(), cipher, check)) {
      password_used = password;
      return cipher;
    }
    // PasswordRetries limits the passwords tried, including the first: with 3 the third failure
    // raises, and with 0 one is still tried.
    if (attempt >= archive.PasswordRetries) throw EZipInvalidPassword();
    std::string answer;
    if (!archive.OnNeedPassword || !archive.OnNeedPassword(answer)) throw EZipInvalidPassword();
    if (answer.empty()) throw EUserAbort();
    password = answer;
  }
}

}  // namespace

// Chains the streams: archive data passes through the decrypting layer if there is one, then the
// decoder, then the size limit, into the destination. ReadLocalHeader has to leave the archive on
// the first data byte, since that position is taken as the item's start.
void ExtractItemToStream(TZipArchive& archive, TZipItem& item, TStream& destination) {
  if (item.VersionNeeded() > 21) throw EZipVersion();
  TZipLocalFileHeader local = archive.ReadLocalHeader(item);
  TStream& archive_stream = archive.Stream();
  const int64_t data_start = archive_stream.Position();
  archive.ClaimItemBytes(item, item.Header().RelativeOffsetOfLocalHeader,
                         data_start + static_cast<uint32_t>(item.CompressedSize()));
  const uint8_t method = local.Method();
  const bool legacy = method >= 1 && method <= 6;
  if (method != 0 && method != 8 && method != 9 && !legacy) throw EZipInvalidMethod();

  std::optional<TZipCipher> cipher;
  std::string password;
  if (item.IsEncrypted()) cipher.emplace(OpenEncryptedItem(archive, item, local, data_start, password));
  if (method == 0) {
    // Stored data is its own size: a difference would copy the bytes that follow
    // the item (other items, the directory) into its file.
    const int64_t stored = static_cast<int64_t>(static_cast<uint32_t>(item.CompressedSize())) -
                           (cipher ? static_cast<int64_t>(TZipCipher::kHeaderSize) : 0);
    // An encrypted item of 112 bytes holds 100 bytes of data after its 12-byte header, so its
    // uncompressed size must be 100.
    if (stored != static_cast<uint32_t>(item.UncompressedSize())) throw EStoredSizesDiffer();
  }
  std::optional<TDecryptingStream> decrypted;
  if (cipher) decrypted.emplace(archive_stream, *cipher);
  TStream& source = decrypted ? static_cast<TStream&>(*decrypted) : archive_stream;

  TBoundedStream output(destination, static_cast<uint32_t>(item.UncompressedSize()));
  TItemProgress progress = [&](uint8_t percent, bool& abort) { abort = archive.ReportItemProgress(item, percent); };
  uint32_t crc = 0;
  if (method == 0) {
    crc = CopyStoredData(archive, item, source, output);
  } else if (method == 8 || method == 9) {
    // The passphrase stays empty because source already delivers decrypted bytes; setting it would
    // decrypt them twice. The encryption header is already consumed and therefore subtracted from
    // the stream size.
    TDeflateHelper helper;
    if (method == 9) helper.Options |= TDeflateHelper::kOptionDeflate64;
    helper.StreamSize = static_cast<uint32_t>(item.CompressedSize()) - (cipher ? TZipCipher::kHeaderSize : 0);
    helper.OnProgress = progress;
    crc = Inflate(source, output, helper);
  } else {
    // The legacy decoders read the encryption header themselves, through a
    // cipher that has not yet seen it.
    std::optional<TZipCipher> fresh;
    if (cipher) fresh.emplace(password);
    // Checking the password moved the stream past the encryption header, so it is set back for the
    // decoder to read that again.
    archive_stream.SetPosition(data_start);
    TUnzipHelper helper(archive_stream, fresh ? &*fresh : nullptr, output);
    helper.Method = item.Method();
    helper.CompressedSize = static_cast<uint32_t>(item.CompressedSize());
    helper.UncompressedSize = static_cast<uint32_t>(item.UncompressedSize());
    helper.DictionarySize = item.DictionarySize();
    helper.TreeCount = item.ShannonFanoTreeCount();
    helper.OnProgress = progress;
    crc = helper.DecodeLegacyItem();
  }

  if (crc != item.Crc32()) {
    // With a handler the mismatch is reported here and the function returns normally, so
    // ExtractItemToFile still moves the file into place. Without one the exception makes it delete
    // the temporary file.
    if (!archive.OnItemFailure) throw EZipBadCRC();
    EZipBadCRC error;
    archive.OnItemFailure(item, ptExtract, ecArchive, EZipBadCRC::kCode, error.what());
  }
}

uint32_t CopyStoredData(TZipArchive& archive, TZipItem& item, TStream& source, TStream& destination) {
  const uint32_t total = static_cast<uint32_t>(item.UncompressedSize());
  uint32_t remaining = total, written = 0;
  uint32_t reg = 0xFFFFFFFFu;
  int last = 0;
  bool abort = false;
  uint8_t buf[1024];
  // Limited to what remains, so that a read cannot run into the bytes after the item. An empty
  // item skips the loop, and with it the division by total, and returns 0, the CRC-32 of no data.
  size_t got = source.Read(buf, std::min<uint32_t>(sizeof buf, remaining));
  while (got > 0 && written < total && !abort) {
    written += static_cast<uint32_t>(got);
    remaining -= static_cast<uint32_t>(got);
    // Computed in floating point, because written * 100 would overflow 32 bits beyond about 42 MB.
    // For 3000 bytes the blocks report 34, 68 and 100.
    int percent = static_cast<int>(std::lround(written * 100.0 / total));
    if (percent != last) {
      abort = archive.ReportItemProgress(item, static_cast<uint8_t>(percent));
      last = percent;
    }
    reg = UpdateCrc32(reg, buf, got);
    destination.WriteBuffer(buf, got);
    got = source.Read(buf, std::min<uint32_t>(sizeof buf, remaining));
  }
  // The call stands before the ||, so 100 is reported even after an abort. A source that ended
  // early gets here too; the caller's CRC comparison has to detect it.
  if (last < 100) abort = archive.ReportItemProgress(item, 100) || abort;
  if (abort) throw EUserAbort();
  return ~reg;
}

}  // namespace tovrik
