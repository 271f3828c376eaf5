// The unzipper recognises an archive by its extension, as the packet opener
// relies on; an archive of another name (a .QWK packet) is reached through a
// ".ZIP" link in a private directory, so the archive itself is never renamed.
#pragma once

#include <filesystem>
#include <string>

namespace tovrik {

class TZipAlias {
 public:
  explicit TZipAlias(const std::filesystem::path& archive);
  ~TZipAlias();
  TZipAlias(const TZipAlias&) = delete;
  TZipAlias& operator=(const TZipAlias&) = delete;
  // The name to give the unzipper: the archive's own, or the link's.
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path dir_;
};

}  // namespace tovrik
