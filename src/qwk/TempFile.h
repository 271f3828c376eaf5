// A new file beside the one it is to replace, written whole and then renamed over
// it, so that the old file is replaced by a complete one or not at all.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/ArchiveTypes.h"

namespace tovrik {

// Created new (never an existing file or link taken over) in `folder` under a
// hidden name made from `finalName`, with the mode new files get. Write failures
// keep their errno for the message.
class TTempFile final : public TFileStream {
 public:
  TTempFile(int fd, const std::string& path) : TFileStream(fd, path) {}

  size_t Write(const void* buffer, size_t count) override;
  int WriteError = 0;

  // Throws EQwkError when no file can be created there.
  static std::unique_ptr<TTempFile> Create(const std::filesystem::path& folder, const std::string& finalName);

  // Writes `data` whole and puts it on disk; throws EQwkError with the reason.
  void WriteAll(std::string_view data);
  // Flushes to disk and closes; throws EQwkError with the reason.
  void Commit();
};

// Replaces each file by its new contents: every new file is written whole beside
// its target first, and only then are they renamed over their targets, in order.
// A failure before the renames (a full disk, a size limit) leaves every target as
// it was and no temporary file behind. A new file takes the permission bits of
// the one it replaces. Throws EQwkError with the reason.
void ReplaceFiles(const std::vector<std::pair<std::filesystem::path, std::string>>& files);

// Reads a whole file; throws EQwkError when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace tovrik
