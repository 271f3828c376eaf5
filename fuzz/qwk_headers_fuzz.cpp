// A packet's HEADERS.DAT from a stranger, parsed, and the values it lists for
// the first sections' messages combined with a header block and text as the
// reader does.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "qwk/FullHeader.h"
#include "qwk/QWKControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const THeadersFile headers = THeadersFile::Parse(text);
    QwkBlock header{};
    header.fill(' ');
    PutFieldText("Sysop", header, QwkHeader::To);
    PutFieldText("A subject cut at 25 chara", header, QwkHeader::Subject);
    const std::string body = "Subject: A subject cut at 25 characters\xe3\xe3Text\xe3";
    for (int64_t block = 1; block < 64; ++block) {
      if (const THeaderValues* listed = headers.Find(block * 128)) (void)FullHeader(header, body, listed);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
