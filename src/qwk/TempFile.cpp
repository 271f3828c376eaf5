/*
 * Replaces files by way of finished temporary files beside them. ReplaceFiles drives the work: for
 * each target, Create opens a hidden file in the same folder, WriteAll fills it and Commit syncs
 * and closes it, and the renames start only when all have passed. Write keeps the errno of a short
 * write in WriteError, from which WriteAll builds its message. ReadWholeFile stands apart and
 * loads a file into memory.
 */
#include "qwk/TempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "qwk/QWKControl.h"

namespace tovrik {

namespace fs = std::filesystem;

size_t TTempFile::Write(const void* buffer, size_t count) {
  // Cleared first, so that a short write that sets no errno leaves WriteError at 0, which WriteAll
  // reports as EIO.
  errno = 0;
  const size_t written = TFileStream::Write(buffer, count);
  if (written < count) WriteError = errno;
  return written;
}

std::unique_ptr<TTempFile> TTempFile::Create(const fs::path& folder, const std::string& finalName) {
  std::random_device seed;
  std::mt19937 random(seed());
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    // Short enough for any final name that is itself a file name.
    const std::string path = (folder / ("." + finalName.substr(0, 200) + "." + suffix)).string();
    // O_EXCL fails with EEXIST when the name is taken, even by a dangling link; only that error
    // leads to another try with a new suffix.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return std::make_unique<TTempFile>(fd, path);
    if (errno != EEXIST) {
      throw EQwkError("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    }
  }
  throw EQwkError("cannot find a free temporary name in " + folder.string());
}

void TTempFile::WriteAll(std::string_view data) {
  if (Write(data.data(), data.size()) != data.size()) {
    throw EQwkError("cannot write " + Path() + ": " + std::strerror(WriteError ? WriteError : EIO));
  }
}

void TTempFile::Commit() {
  // On disk before it takes the final name: a crash never leaves a file whose
  // data are missing.
  if (::fsync(Handle()) != 0) throw EQwkError("cannot write " + Path() + ": " + std::strerror(errno));
  Close();
}

void ReplaceFiles(const std::vector<std::pair<fs::path, std::string>>& files) {
  std::vector<std::unique_ptr<TTempFile>> temps;
  try {
    for (const auto& [target, data] : files) {
      temps.push_back(TTempFile::Create(target.parent_path(), target.filename().string()));
      TTempFile& temp = *temps.back();
      struct stat st {};
      // With no old file the mode given by Create stays. fchmod is not subject to the umask, so
      // the old bits carry over exactly.
      if (::stat(target.c_str(), &st) == 0) ::fchmod(temp.Handle(), st.st_mode & 07777);
      temp.WriteAll(data);
      temp.Commit();
    }
  } catch (const std::exception&) {
    for (const auto& temp : temps) ::unlink(temp->Path().c_str());
    throw;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::rename(temps[i]->Path().c_str(), files[i].first.c_str()) != 0) {
      // Saved at once, because the unlink calls below may overwrite errno.
      const int error = errno;
      // Files before i already bear their final names, so only those from i on are still
      // temporary.
      for (std::size_t j = i; j < temps.size(); ++j) ::unlink(temps[j]->Path().c_str());
      throw EQwkError("cannot rename " + temps[i]->Path() + " to " + files[i].first.string() + ": " +
                      std::strerror(error));
    }
  }
}

std::string ReadWholeFile(const fs::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EQwkError("Cannot read " + path.string() + (errno ? std::string(": ") + std::strerror(errno) : ""));
  std::string data;
  // The last, short read fails but still delivers bytes, so the loop also goes by gcount: 65,546
  // bytes arrive as 65,536 and then 10.
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) data.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw EQwkError("Cannot read " + path.string());
  return data;
}

}  // namespace tovrik
