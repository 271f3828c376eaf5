// Where downloaded files and built reply packets go.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
// there is no folder to write to; Reason, when given, gets the bare cause (as
// "No such file or directory"), for texts that name the folder themselves.
std::optional<std::filesystem::path> DownloadFolder(const std::string& DownloadPath, std::string& Error,
                                                    std::string* Reason = nullptr);

// The same folder, when this process can write files into it (with the effective
// rights, those files are made with); else none, with the reason in Error.
std::optional<std::filesystem::path> WritableDownloadFolder(const std::string& DownloadPath, std::string& Error,
                                                            std::string* Reason = nullptr);

// The longest path a download is written under (the file transfers' limit).
inline constexpr size_t kMaxDownloadPathLength = 255;

// What a download's name ends with while it is incomplete: NAME.part, which
// becomes NAME once the whole file has arrived.
inline constexpr std::string_view kPartSuffix = ".part";

// The name a downloaded file is written under: path itself while nothing of that
// name is in its folder (a dangling link counts), nor of that name with
// partSuffix when one is given; else NAME-1.EXT, NAME-2.EXT, ... the first that
// is free so. A result longer than kMaxDownloadPathLength (less the suffix)
// loses the end of NAME, never the number or EXT.
std::string FreeDownloadName(const std::string& path, std::string_view partSuffix = {});

}  // namespace tovrik
