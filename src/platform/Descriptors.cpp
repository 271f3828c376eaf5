/*
 * Writes whole blocks even to non-blocking descriptors, and turns SIGPIPE into a plain EPIPE error
 * for a scope.
 */
#include "platform/Descriptors.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tovrik {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // The result is ignored because the next write reports any failure.
      poll(&p, 1, -1);
      continue;
    }
    if (n < 0) throw EDescriptorError(std::string("cannot write the output: ") + std::strerror(errno));
    // A write may be partial: 4 of 10 bytes taken leaves 6 for the next pass.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

TIgnoreBrokenPipe::TIgnoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &Saved);
}

TIgnoreBrokenPipe::~TIgnoreBrokenPipe() { sigaction(SIGPIPE, &Saved, nullptr); }

}  // namespace tovrik
