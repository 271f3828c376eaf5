/*
 * Gives an archive without a .ZIP extension a temporary link for the object's lifetime, keeping
 * its own path if mkdtemp or the symlink fails.
 */
#include "archive/ZipAlias.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "archive/ZipTypes.h"

namespace tovrik {

namespace fs = std::filesystem;

TZipAlias::TZipAlias(const fs::path& archive) : path_(archive) {
  if (AsciiUpper(archive.extension().string()) == ".ZIP") return;
  std::string pattern = (fs::temp_directory_path() / "tovrik-unzip-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern then names the new directory.
  if (!mkdtemp(pattern.data())) return;
  dir_ = pattern;
  fs::path link = dir_ / "ARCHIVE.ZIP";
  std::error_code ec;
  fs::create_symlink(archive, link, ec);
  if (!ec) path_ = link;
}

TZipAlias::~TZipAlias() {
  std::error_code ec;
  // remove_all does not follow symbolic links, so the archive itself stays.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

}  // namespace tovrik
