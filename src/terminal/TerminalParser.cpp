#include "terminal/TerminalParser.h"

namespace tovrik {

TVT100Parser::TVT100Parser() : params_{}, seq_{}, saved_{} {}

TFeedResult TVT100Parser::FeedChar(uint8_t ch) {
  (void)ch;
  return frNone;
}

std::string TVT100Parser::SequenceText() const { return {}; }

void TVT100Parser::ResetParser() {}

}  // namespace tovrik
