// What the fuzz targets share: a scratch folder of their own for the parsers that
// read files, and a cursor over the input for targets that take a few setting
// bytes before the data.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tovrik::fuzz {

// A folder made once per process (under the system temporary folder) and
// removed when the process exits; Clear empties it. The input's files are
// written into it.
inline const std::filesystem::path& Scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("tovrik-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  static const bool removed_at_exit = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)removed_at_exit;
  return dir;
}

inline void Clear(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(entry, ec);
}

inline void WriteFile(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The input as the file `name` of a packet folder in the scratch folder; returns
// that folder.
inline std::filesystem::path InPacket(const char* name, const uint8_t* data, size_t size) {
  const std::filesystem::path packet = Scratch() / "PACKET";
  std::filesystem::create_directories(packet);
  WriteFile(packet / name, {reinterpret_cast<const char*>(data), size});
  return packet;
}

struct TInput {
  const uint8_t* Data;
  size_t Size;
  uint8_t Byte() {
    if (Size == 0) return 0;
    --Size;
    return *Data++;
  }
  std::string_view Rest() const { return {reinterpret_cast<const char*>(Data), Size}; }
};

}  // namespace tovrik::fuzz
