// Bytes from the BBS through the VT100/ANSI emulator of the main window's
// terminal (40 x 80, code page 437), fed in blocks whose sizes the first byte
// sets, then the screen read back as text and cells.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "FuzzSupport.h"
#include "terminal/TerminalRender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  fuzz::TInput in{data, size};
  const size_t block = 1 + in.Byte() % 64;
  const std::string_view bytes = in.Rest();
  try {
    TScreenRenderer screen;
    for (size_t at = 0; at < bytes.size(); at += block) screen.Feed(bytes.substr(at, block));
    (void)screen.Text();
    (void)screen.Cells();
  } catch (const std::exception&) {
  }
  return 0;
}
