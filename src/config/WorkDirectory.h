// Emptying the work directory when the program closes.
#pragma once

#include <string>
#include <vector>

namespace tovrik {

// Deletes every regular file directly inside WorkPath. Subdirectories, their
// contents and symbolic links (and what they point to) are left alone. A WorkPath
// that is empty or the root folder (what a blank setting loads as) is never
// touched. Returns one line per file that could not be deleted; an empty list
// means nothing went wrong.
std::vector<std::string> ClearWorkDirectory(const std::string& WorkPath);

}  // namespace tovrik
