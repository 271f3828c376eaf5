// A VT100 emulator set up as the main window's terminal, without a window: bytes
// go in as port data, and the screen comes out as text or as painted cells. Used
// by "tovrik-cli render" and by the golden screen tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/TerminalEmulator.h"

namespace tovrik {

struct TScreenOptions {
  int Rows = 40;
  int Cols = 80;
  int ScrollbackRows = 200;  // rows in all, the screen included
  bool DisplayUpperASCII = true;
  bool Utf8 = false;  // the input is UTF-8 (else code page 437)
  std::string Answerback = "Selvo";
};

class TScreenRenderer {
 public:
  // Throws ETerminalBufferError for sizes the buffer refuses; a screen taller
  // than its rows in all is refused here with std::invalid_argument.
  explicit TScreenRenderer(const TScreenOptions& options = {});

  void Feed(std::string_view bytes) { emulator_.ConsumeBlock(bytes, csPort); }
  // Feeds what the file delivers, block by block as it is read, so memory stays
  // the same for a stream of any length. False when reading failed.
  static constexpr size_t kFeedBlock = 64 * 1024;
  bool FeedFile(std::FILE* in);

  // One line per screen row: each painted cell's glyph, mapped from code page 437
  // to UTF-8 (code-point cells as they are, a wide character once), trailing
  // blanks removed.
  std::string Text();
  // One line per screen row of "code:RRGGBB:RRGGBB:AA" cells, space-separated:
  // the character code (decimal; "-" for the second cell of a wide character),
  // the text and fill colours, the attribute bits.
  std::string Cells();
  // The bytes sent to the host so far, as space-separated hex pairs.
  std::string RepliesHex() const;

  TVT100Emulator& Emulator() { return emulator_; }
  TMemoryTerminalPort& Port() { return port_; }
  TTerminalSite& Site() { return site_; }

 private:
  // Each screen row's painted runs turned into one line by rowText.
  template <typename TRowFn>
  std::string EachRow(TRowFn rowText);

  TMemoryTerminalPort port_;
  TTerminalSite site_;
  TVT100Emulator emulator_;
};

// The arguments of "tovrik-cli render":
//   [--rows N] [--cols N] [--scrollback N] [--upper-ascii on|off] [--utf8]
//   [--cells] [--replies] FILE   ("-" is standard input)
struct TRenderRequest {
  TScreenOptions Options;
  bool Cells = false;
  bool Replies = false;
  std::string File;
};
inline constexpr const char* kRenderUsage =
    "render [--rows N] [--cols N] [--scrollback N] [--upper-ascii on|off] [--utf8] [--cells] [--replies] FILE";

// False with a message for the user when the arguments are not usable.
bool ParseRenderArgs(const std::vector<std::string>& args, TRenderRequest& request, std::string& error);

// What the command prints for a screen that has had its input: the text rows,
// then the cell rows with Cells, then the replies line with Replies.
std::string RenderOutput(const TRenderRequest& request, TScreenRenderer& screen);
// The same for the bytes fed to a fresh screen.
std::string RenderOutput(const TRenderRequest& request, std::string_view bytes);

}  // namespace tovrik
