// The colour sequences the program's own screens use: a table of SGR parameter
// texts by PC colour index, and the six fixed picks of the message reader.
#pragma once

#include <string>

namespace tovrik {

// ESC "[" + the foreground's parameters + the background's + "m".
// Foreground f is 0..31: colour f % 8 in the PC order (black, blue, green, cyan,
// red, magenta, brown, grey), f / 8 choosing normal, bold, blinking or bold
// blinking. Background b is 0..7 in the same colour order. Other values throw
// std::out_of_range.
std::string AnsiColor(int f, int b);

// The reader's picks, all on black (AnsiColor(f, 0) with the f named).
inline const std::string ColorPrompt = "\x1b[0;31;40m";       // 4: red
inline const std::string ColorNormal = "\x1b[0;37;40m";       // 7: grey
inline const std::string ColorLabel = "\x1b[0;1;34;40m";      // 9: bright blue
inline const std::string ColorValue = "\x1b[0;1;36;40m";      // 11: bright cyan
inline const std::string ColorHighlight = "\x1b[0;1;31;40m";  // 12: bright red
inline const std::string ColorPager = "\x1b[0;1;35;40m";      // 13: bright magenta

}  // namespace tovrik
