// Small helpers for the command line's plain descriptors.
#pragma once

#include <csignal>
#include <stdexcept>
#include <string_view>

namespace tovrik {

// A descriptor could not be read or written.
class EDescriptorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes all of bytes, waiting while the descriptor is full; raises
// EDescriptorError when it fails.
void WriteAll(int fd, std::string_view bytes);

// While it exists a closed output ends a session with an error instead of the
// signal.
struct TIgnoreBrokenPipe {
  struct sigaction Saved {};
  TIgnoreBrokenPipe();
  ~TIgnoreBrokenPipe();
  TIgnoreBrokenPipe(const TIgnoreBrokenPipe&) = delete;
  TIgnoreBrokenPipe& operator=(const TIgnoreBrokenPipe&) = delete;
};

}  // namespace tovrik
