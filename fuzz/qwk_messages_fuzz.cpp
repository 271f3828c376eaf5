// A packet's MESSAGES.DAT from a stranger: every block taken as an index entry
// would name it, the message located, its text read, its header lines taken
// apart and described, and its lines wrapped to the reader's rows.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "qwk/FullHeader.h"
#include "qwk/QwkMessage.h"
#include "qwk/ScreenRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  const auto packet = fuzz::InPacket("MESSAGES.DAT", data, size);
  try {
    TMessageFile file(packet);
    for (int64_t block = 0; block <= file.BlockCount() && block < 64; ++block) {
      try {
        const MessageLocation at = LocateMessage(file, block);
        if (!at.Found) continue;
        const std::string text = ReadMessageText(file, at);
        const TFullHeader full = FullHeader(at.Header, text);
        (void)DescribeHeader(at.Header, full);
        (void)DescribeHeader(at.Header);
        std::string_view rest = std::string_view(text).substr(std::min(full.TextStart, text.size()));
        while (!rest.empty()) {
          const size_t end = rest.find('\xe3');
          (void)WrapToRows(rest.substr(0, end));
          rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
