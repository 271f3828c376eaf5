// A VT100 emulator set up as the main window's terminal, without a window: bytes
// go in as port data, and the screen comes out as text or as painted cells. Used
// by "tovrik-cli render" and by the golden screen tests.
#pragma once

#include <string>
#include <string_view>

#include "terminal/TerminalEmulator.h"

namespace tovrik {

struct TScreenOptions {
  int Rows = 40;
  int Cols = 80;
  int ScrollbackRows = 200;  // rows in all, the screen included
  bool DisplayUpperASCII = true;
  std::string Answerback = "Selvo";
};

class TScreenRenderer {
 public:
  // Throws ETerminalBufferError for sizes the buffer refuses; a screen taller
  // than its rows in all is refused here with std::invalid_argument.
  explicit TScreenRenderer(const TScreenOptions& options = {});

  void Feed(std::string_view bytes) { emulator_.ConsumeBlock(bytes, csPort); }

  // One line per screen row: each painted cell's glyph, mapped from code page 437
  // to UTF-8, trailing blanks removed.
  std::string Text();
  // One line per screen row of "code:RRGGBB:RRGGBB:AA" cells, space-separated:
  // the character code (decimal), the text and fill colours, the attribute bits.
  std::string Cells();
  // The bytes sent to the host so far, as space-separated hex pairs.
  std::string RepliesHex() const;

  TVT100Emulator& Emulator() { return emulator_; }
  TMemoryTerminalPort& Port() { return port_; }
  TTerminalSite& Site() { return site_; }

 private:
  TMemoryTerminalPort port_;
  TTerminalSite site_;
  TVT100Emulator emulator_;
};

}  // namespace tovrik
