// Bytes through the escape-sequence parser alone, each finished sequence's
// parameters and text read back.
#include <cstddef>
#include <cstdint>

#include "terminal/TerminalParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  TVT100Parser parser;
  size_t seen = 0;
  for (size_t i = 0; i < size; ++i) {
    if (parser.FeedChar(data[i]) != frCommand) continue;
    seen += parser.CommandCode();
    seen += parser.SequenceText().size();
    for (int p = -1; p <= parser.ParamCount(); ++p) seen += static_cast<size_t>(parser.Param(p) & 1);
    parser.ResetParser();
  }
  return static_cast<int>(seen & 0);
}
