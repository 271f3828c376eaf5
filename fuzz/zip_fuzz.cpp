// A ZIP archive from a stranger: its directory is read and every item extracted
// into a scratch folder (stored, deflated, Deflate64 and the legacy methods,
// encrypted items without a password).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "FuzzSupport.h"
#include "archive/UnZipper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  const auto& dir = fuzz::Scratch();
  fuzz::Clear(dir);
  const auto archive = dir / "PACKET.ZIP";  // the packet opener extracts a copy by this name
  const auto out = dir / "out";
  std::filesystem::create_directory(out);
  fuzz::WriteFile(archive, {reinterpret_cast<const char*>(data), size});
  try {
    TUnZipper unzipper;
    unzipper.SetFileName(archive.string());
    unzipper.SetBaseDirectory(out.string());
    unzipper.ExtractByMask("*.*");
  } catch (const std::exception&) {
  }
  return 0;
}
