/*
 * Picks the folder for downloads and a free file name in it. ResolveDownloadFolder chooses between
 * the setting and the user's own folder, DownloadFolder adds the environment and the check that
 * the folder exists, and WritableDownloadFolder adds the permission check. Errors come back as
 * text beside an empty result. FreeDownloadName stands apart: it takes a full path and only looks
 * at the disk, creating nothing.
 */
#include "config/DownloadFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "config/uConfiguration.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file: a quoted absolute path or
// one starting with "$HOME/". None when the file does not set it so.
std::optional<fs::path> DownloadDirFromUserDirs(const fs::path& file, const std::string& home) {
  // A file that cannot be opened gives no lines and so no result.
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    // For an all-blank value npos + 1 wraps to 0, everything is erased and the size test below
    // rejects it.
    value.erase(value.find_last_not_of(" \t\r") + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // With home "/h", "$HOME/in" gives "/h/in"; "$HOMES/in" fails the test of the sixth character
    // and, not starting with "/", is ignored. A later valid line replaces an earlier one.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      found = fs::path(home + value.substr(5));
    } else if (!value.empty() && value[0] == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

fs::path UserDownloadFolder(const char* xdgConfigHome, const char* home) {
  if (!home || home[0] != '/') return {};
  const std::string homeFolder = home;
  // A relative XDG_CONFIG_HOME is passed over like a missing one.
  const fs::path config = xdgConfigHome && xdgConfigHome[0] == '/' ? fs::path(xdgConfigHome)
                                                                  : fs::path(homeFolder) / ".config";
  if (auto dir = DownloadDirFromUserDirs(config / "user-dirs.dirs", homeFolder)) {
    if (!IsUnsetFolder(dir->string())) return *dir;
  }
  return fs::path(homeFolder) / "Downloads";
}

fs::path ResolveDownloadFolder(const std::string& downloadPath, const char* xdgConfigHome, const char* home) {
  if (!IsUnsetFolder(downloadPath)) return fs::path(downloadPath);
  return UserDownloadFolder(xdgConfigHome, home);
}

std::optional<fs::path> DownloadFolder(const std::string& downloadPath, std::string& error, std::string* reason) {
  std::string unused;
  // Lets the code below set the cause without testing for a null reason.
  std::string& cause = reason ? *reason : unused;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const fs::path folder = ResolveDownloadFolder(downloadPath, xdg, home);
  if (folder.empty()) {
    error = "There is no download folder: set the Download Directory in the configuration.";
    cause = "no Download Directory is set and there is no home folder";
    return std::nullopt;
  }
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  // Compared by path, so a setting that spells out the user's own folder gets it created too.
  if (folder == UserDownloadFolder(xdg, home)) {
    fs::create_directories(folder, ec);
    if (!ec) return folder;
    error = "Cannot create the download folder " + folder.string() + ": " + ec.message();
    cause = ec.message();
    return std::nullopt;
  }
  error = "The download folder " + folder.string() + " does not exist.";
  cause = std::strerror(ENOENT);
  return std::nullopt;
}

namespace {

// Anything at all of that name: a dangling link counts, so that nothing is ever
// written through it.
bool NameTaken(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself rather than at its target.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::optional<fs::path> WritableDownloadFolder(const std::string& DownloadPath, std::string& Error,
                                               std::string* Reason) {
  std::optional<fs::path> folder = DownloadFolder(DownloadPath, Error, Reason);
  if (!folder) return std::nullopt;
  // Making a file in a folder takes both write and search permission.
  if (faccessat(AT_FDCWD, folder->c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    if (Reason) *Reason = std::strerror(errno);
    Error = "Cannot write to the download folder " + folder->string() + ": " + std::strerror(errno) + ".";
    return std::nullopt;
  }
  return folder;
}

std::string FreeDownloadName(const std::string& path, std::string_view partSuffix) {
  const auto isFree = [&](const std::string& name) {
    return !NameTaken(name) && (partSuffix.empty() || !NameTaken(name + std::string(partSuffix)));
  };
  // With ".part" the limit is 255 - 5 = 250; the min keeps the unsigned subtraction from wrapping.
  const size_t limit = kMaxDownloadPathLength - std::min(partSuffix.size(), kMaxDownloadPathLength);
  // Without a suffix the name as offered stands at any length (the receiver
  // refuses one too long); with one, the part name must fit as well.
  const bool fits = partSuffix.empty() || path.size() <= limit;
  if (fits && isFree(path)) return path;
  const fs::path wanted(path);
  const fs::path folder = wanted.parent_path();
  const std::string stem = wanted.stem().string();
  const std::string ext = wanted.extension().string();
  // A name that fits was already tried bare, so counting starts at 1; one too long is first tried
  // cut but unnumbered.
  for (unsigned n = fits ? 1 : 0;; ++n) {
    const std::string number = n == 0 ? std::string() : std::string("-").append(std::to_string(n));
    std::string name = stem;
    const size_t fixed = (folder / "").string().size() + number.size() + ext.size();
    // In "/d" with "-1" and ".zip", fixed is 3 + 2 + 4 = 9, so under a limit of 250 a longer stem
    // is cut to 241 bytes.
    if (fixed + name.size() > limit && fixed < limit) name.resize(limit - fixed);
    const std::string candidate = (folder / (name + number + ext)).string();
    if (isFree(candidate)) return candidate;
  }
}

}  // namespace tovrik
