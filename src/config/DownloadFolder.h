// Where downloaded files and built reply packets go.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovrik {

// The folder for downloads: DownloadPath as set, or the user's download folder
// when the setting is empty or names the root folder (an empty setting loads as
// "/"), so that nothing is ever put into the root folder. Empty when the setting
// gives no folder and the user has no home folder.
std::filesystem::path ResolveDownloadFolder(const std::string& DownloadPath, const char* XdgConfigHome,
                                            const char* Home);

// The user's download folder: XDG_DOWNLOAD_DIR of the user's user-dirs.dirs
// ($XDG_CONFIG_HOME, by default ~/.config), else ~/Downloads. Empty without a
// home folder.
std::filesystem::path UserDownloadFolder(const char* XdgConfigHome, const char* Home);

// ResolveDownloadFolder in this process's environment, with the user's download
// folder created when it is the one taken and is missing (a configured folder is
// never created: a missing one is reported). None, with the reason in Error, when
// there is no folder to write to.
std::optional<std::filesystem::path> DownloadFolder(const std::string& DownloadPath, std::string& Error);

}  // namespace tovrik
