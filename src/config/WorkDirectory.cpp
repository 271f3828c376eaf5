#include "config/WorkDirectory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/uConfiguration.h"

namespace tovrik {

std::string ResolveWorkFolder(const std::string& workPath, const char* xdgDataHome, const char* home) {
  if (!IsUnsetFolder(workPath)) return workPath.back() == '/' ? workPath : workPath + "/";
  // Only an absolute XDG_DATA_HOME counts; otherwise ~/.local/share.
  std::filesystem::path data;
  if (xdgDataHome && xdgDataHome[0] == '/')
    data = xdgDataHome;
  else if (home && home[0] == '/')
    data = std::filesystem::path(home) / ".local/share";
  else
    return {};
  return (data / "tovrik/packets/").string();
}

std::string WorkFolder(const std::string& workPath) {
  const std::string folder = ResolveWorkFolder(workPath, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!folder.empty() && IsUnsetFolder(workPath)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  return folder;
}

std::vector<std::string> ClearWorkDirectory(const std::string& workPath) {
  namespace fs = std::filesystem;
  std::vector<std::string> failures;
  if (workPath.find_first_not_of('/') == std::string::npos) return failures;

  std::error_code ec;
  fs::directory_iterator it(workPath, ec), end;
  if (ec) {
    // A work directory that does not exist has nothing to clear.
    if (ec != std::errc::no_such_file_or_directory)
      failures.push_back("Cannot list \"" + workPath + "\": " + ec.message());
    return failures;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      failures.push_back("Cannot list \"" + workPath + "\": " + ec.message());
      break;
    }
    // symlink_status: a link is judged as a link, never by what it points to.
    std::error_code statusError;
    if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError) continue;
    // unlink() removes the name itself and refuses folders: should the name turn
    // into a link or a folder meanwhile, nothing is deleted through it.
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT)
      failures.push_back("Cannot delete \"" + it->path().string() + "\": " +
                         std::generic_category().message(errno));
  }
  return failures;
}

}  // namespace tovrik
