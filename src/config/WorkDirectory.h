// The work directory, where packets are unpacked and replies written, and
// emptying it when the program closes.
#pragma once

#include <string>
#include <vector>

namespace tovrik {

// The folder packets are unpacked in, ending in "/": WorkPath as set, or, when the
// setting names no folder (IsUnsetFolder), the user's data folder for packets,
// $XDG_DATA_HOME/tovrik/packets/ (by default ~/.local/share/tovrik/packets/), never
// the root. Empty when the setting names none and the user has no home folder.
std::string ResolveWorkFolder(const std::string& WorkPath, const char* XdgDataHome, const char* Home);

// ResolveWorkFolder in this process's environment, with the user's data folder
// for packets created when it is the one taken (a configured folder is never
// created here).
std::string WorkFolder(const std::string& WorkPath);

// Deletes every regular file directly inside WorkPath. Subdirectories, their
// contents and symbolic links (and what they point to) are left alone. A WorkPath
// that is empty or the root folder (what a blank setting loads as) is never
// touched. Returns one line per file that could not be deleted; an empty list
// means nothing went wrong.
std::vector<std::string> ClearWorkDirectory(const std::string& WorkPath);

}  // namespace tovrik
