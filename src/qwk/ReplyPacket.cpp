#include "qwk/ReplyPacket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "archive/ZipArchive.h"
#include "archive/ZipWriter.h"
#include "platform/Crc.h"
#include "qwk/QWKControl.h"
#include "qwk/VoteReply.h"
#include "qwk/QwkReply.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

std::string SystemError(int error) { return std::strerror(error); }

// The temporary file the packet is written into: created new (never an existing
// file or link taken over) beside the packet's final name, with the mode new files
// get. Write failures keep their errno for the message.
class TTempPacketFile final : public TFileStream {
 public:
  TTempPacketFile(int fd, const std::string& path) : TFileStream(fd, path) {}

  size_t Write(const void* buffer, size_t count) override {
    errno = 0;
    const size_t written = TFileStream::Write(buffer, count);
    if (written < count) WriteError = errno;
    return written;
  }
  int WriteError = 0;

  static std::unique_ptr<TTempPacketFile> Create(const fs::path& folder, const std::string& finalName) {
    std::random_device seed;
    std::mt19937 random(seed());
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string suffix;
      for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
      // Short enough for any final name that is itself a file name.
      const std::string path = (folder / ("." + finalName.substr(0, 200) + "." + suffix)).string();
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) return std::make_unique<TTempPacketFile>(fd, path);
      if (errno != EEXIST) {
        throw EQwkError("cannot create a file in " + folder.string() + ": " + SystemError(errno));
      }
    }
    throw EQwkError("cannot find a free temporary name in " + folder.string());
  }
};

// Size and CRC-32 of a whole file.
bool FileCrc(const fs::path& path, uint64_t& size, uint32_t& crc) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(64 * 1024);
  uint32_t reg = 0xFFFFFFFFu;
  size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    reg = UpdateCrc32(reg, buffer.data(), got);
    size += got;
  }
  if (in.bad()) return false;
  crc = ~reg;
  return true;
}

// Renames `from` to `to` unless something of that name exists. False when it does.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) {
    throw EQwkError("Cannot rename " + from.string() + " to " + to.string() + ": " + SystemError(errno));
  }
  // A file system without the no-replace rename: look first. Only this program
  // works in the packet directory, so nothing comes between the look and the rename.
  std::error_code ec;
  if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw EQwkError("Cannot rename " + from.string() + " to " + to.string() + ": " + SystemError(errno));
  }
  return true;
}

}  // namespace

std::string ReplyPacketName(std::string_view bbsId) {
  const std::string name = SafeFileNamePart(bbsId);
  if (name.empty()) {
    throw EQwkError("The packet's BBS ID \"" + std::string(bbsId) + "\" gives no reply packet name");
  }
  return name + ".REP";
}

int CountReplies(const fs::path& replyFile) {
  std::ifstream in(replyFile, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(replyFile, ec);
  if (!in || ec) return 0;
  const uint64_t blocks = size / QwkBlockSize;
  int replies = 0;
  for (uint64_t at = 1; at < blocks;) {
    QwkBlock header;
    in.seekg(static_cast<std::streamoff>(at * QwkBlockSize));
    if (!in.read(reinterpret_cast<char*>(header.data()), QwkBlockSize)) break;
    const int32_t count = HeaderBlockCount(header);
    if (count <= 0 || static_cast<uint64_t>(count) > blocks - at) break;
    ++replies;
    at += static_cast<uint64_t>(count);
  }
  return replies;
}

std::optional<TPackedReplies> PackReplies(const fs::path& packetDir, std::string_view bbsId, const fs::path& folder) {
  const std::string replyName = ReplyFileName(bbsId);
  const std::string packetName = ReplyPacketName(bbsId);
  const auto replyFile = FindPacketFile(packetDir, replyName);
  if (!replyFile) return std::nullopt;
  const int replies = CountReplies(*replyFile);
  if (replies == 0) return std::nullopt;

  const fs::path target = folder / packetName;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw EQwkError("Cannot build " + target.string() + ": the folder " + folder.string() + " does not exist");
  }
  std::unique_ptr<TTempPacketFile> temp;
  try {
    std::unique_ptr<TFileStream> source;
    try {
      source = std::make_unique<TFileStream>(replyFile->string(), TFileStream::Mode::fmOpenRead);
    } catch (const std::exception& e) {
      throw EQwkError(std::string("cannot read the reply file: ") + e.what());
    }
    struct stat st {};
    if (::fstat(source->Handle(), &st) != 0) {
      throw EQwkError("cannot read the reply file " + replyFile->string() + ": " + SystemError(errno));
    }
    temp = TTempPacketFile::Create(folder, packetName);
    try {
      TZipWriter zip(*temp);
      zip.AddDeflated(replyName, *source, TimeToDosDateTime(st.st_mtime));
      AddReplyVotes(zip, packetDir);
      zip.Finish();
    } catch (const EStreamWriteError&) {
      throw EQwkError("cannot write " + temp->Path() + ": " + SystemError(temp->WriteError));
    }
    // On disk before it takes the packet's name: a crash never leaves a packet
    // whose data are missing.
    if (::fsync(temp->Handle()) != 0) {
      throw EQwkError("cannot write " + temp->Path() + ": " + SystemError(errno));
    }
    temp->Close();
    if (::rename(temp->Path().c_str(), target.c_str()) != 0) {
      throw EQwkError("cannot rename " + temp->Path() + " to " + packetName + ": " + SystemError(errno));
    }
  } catch (const std::exception& e) {
    if (temp) ::unlink(temp->Path().c_str());
    throw EQwkError("Cannot build " + target.string() + ": " + e.what());
  }
  return TPackedReplies{target, *replyFile, replies};
}

TSentReplies MarkRepliesSent(const fs::path& packetDir, std::string_view bbsId, const fs::path& uploaded,
                             int finishCode) {
  if (finishCode != 0) return {TSentOutcome::soNotSent, {}};
  const std::string replyName = ReplyFileName(bbsId);
  const auto replyFile = FindPacketFile(packetDir, replyName);
  if (!replyFile) return {TSentOutcome::soNoReplyFile, {}};

  // The upload must hold the reply file as it is now: one written into after the
  // packet was built holds replies that were not sent.
  bool inUpload = false;
  try {
    std::error_code ec;
    TZipArchive archive(fs::absolute(uploaded, ec).string());
    archive.LoadDirectory();
    uint64_t size = 0;
    uint32_t crc = 0;
    const TZipItem* member = archive.Items().Find(replyName);
    inUpload = member && FileCrc(*replyFile, size, crc) && member->Crc32() == crc &&
               static_cast<uint64_t>(static_cast<uint32_t>(member->UncompressedSize())) == size;
  } catch (const std::exception&) {
    inUpload = false;  // not a ZIP archive, or one that cannot be read
  }
  if (!inUpload) return {TSentOutcome::soNotInUpload, {}};

  const std::string sent = replyFile->filename().string() + ".SENT";
  for (int n = 0; n < 10000; ++n) {
    const fs::path to = replyFile->parent_path() / (n == 0 ? sent : sent + "-" + std::to_string(n));
    if (RenameNoReplace(*replyFile, to)) {
      PutReplyVotesAside(packetDir);
      return {TSentOutcome::soRenamed, to};
    }
  }
  throw EQwkError("Cannot rename " + replyFile->string() + ": every name up to " + sent + "-9999 is taken");
}

}  // namespace tovrik
