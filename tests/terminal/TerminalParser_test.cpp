/*
 * Drives the VT100 parser byte by byte and compares a text log of its results with the expected
 * one. FeedChar tells whether a byte is pending, a character, nothing or the end of a command;
 * after a command its code, parameters and text are read from the parser. State stays in the
 * parser between bytes, so a sequence may be spread over several calls, a control byte may act in
 * its middle, and VT52 mode lasts until it is left. The cases fix how defaults, rejected input and
 * size limits come out.
 */
#include "terminal/TerminalParser.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrik {
namespace {

// Feeds bytes and logs every result other than frPending: "chr", "hi", "none", or
// "cmd<code>[p0,p1,...]", separated by spaces.
std::string Feed(TVT100Parser& p, const std::string& bytes) {
  std::string log;
  for (char c : bytes) {
    const TFeedResult r = p.FeedChar(static_cast<uint8_t>(c));
    std::string item;
    switch (r) {
      // This continue belongs to the loop, not the switch, so a pending byte adds nothing to the
      // log, not even a space.
      case frPending: continue;
      case frNone: item = "none"; break;
      case frChar: item = "chr"; break;
      case frHighChar: item = "hi"; break;
      case frCommand: {
        item = "cmd" + std::to_string(p.CommandCode()) + "[";
        for (int i = 0; i < p.ParamCount(); ++i)
          item += (i ? "," : "") + std::to_string(p.Param(i));
        item += "]";
        break;
      }
    }
    if (!log.empty()) log += ' ';
    log += item;
  }
  return log;
}

// The bytes are a std::string so that a case can hold a zero byte, given with an explicit length.
struct TCase {
  const char* Name;
  std::string Bytes;
  std::string Log;
};

// In cmd129 the first number is the slot, 0 or 1, and the second the designator: the character
// code for A and B (65 and 66), but 0 for the character "0".
TEST(TerminalParser, SequencesInAnsiMode) {
  // An omitted number becomes the command's default or stays -1, and "?" is stored as a first
  // parameter of -2. A control byte inside a sequence is reported at once and the sequence goes
  // on: in ESC [ 1 LF 0 H the digits still join to 10. ESC instead drops what was collected and
  // starts anew. 2147483647 is the largest signed 32-bit number; one more rejects the sequence. Of
  // 256 digits only 255 are kept, so the final 7 is lost and the value is 0.
  const TCase cases[] = {
      {"printable and DEL", "A~\x7f\xc8", "chr chr hi hi"},
      {"SGR without params", "\e[m", "cmd16[0]"},
      {"SGR empty first", "\e[;1m", "cmd16[0,1]"},
      {"SGR keeps every param", "\e[1;34;47m", "cmd16[1,34,47]"},
      {"CUP one param", "\e[5H", "cmd2[5,1]"},
      {"CUP empty row", "\e[;5H", "cmd2[1,5]"},
      {"CUP too many", "\e[1;2;3H", "none"},
      {"HVP", "\e[3;7f", "cmd2[3,7]"},
      {"CUU default", "\e[A", "cmd3[1]"},
      {"ED default", "\e[J", "cmd50[0]"},
      {"DSR default stays empty", "\e[n", "cmd19[-1]"},
      {"DSR private is too many", "\e[?5n", "none"},
      {"DECREQTPARM", "\e[1x", "cmd126[1]"},
      {"DEC private set", "\e[?25h", "cmd13[-2,25]"},
      {"private empty mode", "\e[?h", "cmd13[-2,-1]"},
      {"margins unnormalised", "\e[;r", "cmd113[-1,-1]"},
      {"save and restore", "\e[s\e[u\e7\e8", "cmd17[-1] cmd18[-1] cmd17[] cmd18[]"},
      {"control inside CSI", "\e[1\n0H", "cmd117[] cmd2[10,1]"},
      {"ESC restarts", "\e[1\e[2J", "cmd50[2]"},
      {"CAN does not cancel", "\e[2\x18J", "none cmd50[2]"},
      {"SUB does not cancel", "\e[2\x1aJ", "none cmd50[2]"},
      {"= in parameters", "\e[=5h", "none"},
      {": in parameters", "\e[1:2m", "none"},
      {"? past the first byte", "\e[1?h", "none"},
      {"intermediate skipped", "\e[1 q", "cmd125[1]"},
      {"byte 200 inside CSI", "\e[1\xc8m", "none"},
      {"unknown final", "\e[5z", "none"},
      {"DECSTR", "\e[61\"p", "cmd89[61]"},
      {"DECSTR interrupted", "\e[6\r1\"p", "cmd118[] cmd89[61]"},
      {"largest number", "\e[2147483647A", "cmd3[2147483647]"},
      {"number too large", "\e[2147483648A", "none"},
      {"digits past 255 dropped", "\e[" + std::string(255, '0') + "7A", "cmd3[0]"},
      {"G0 line drawing", "\e(0", "cmd129[0,0]"},
      {"G1 US ASCII", "\e)B", "cmd129[1,66]"},
      {"G0 UK", "\e(A", "cmd129[0,65]"},
      {"designator intermediate", "\e( 0", "none"},
      {"designator unknown", "\e(Z", "none"},
      {"G2 ignored", "\e*0", "none"},
      {"control inside designate", "\e(\r0", "cmd118[] cmd129[0,0]"},
      {"line sizes", "\e#3\e#4\e#5\e#6\e#8\e#9",
       "cmd123[0] cmd123[1] cmd127[] cmd124[] cmd122[] none"},
      {"ESC finals", "\e1\e=\e>\eD\eE\eH\eM\eZ\ec\e<\eQ\e\xc8",
       "cmd0[] cmd13[-2,999] cmd90[-2,999] cmd121[] cmd76[] cmd65[] cmd88[] cmd41[0] "
       "cmd89[] none none none"},
      {"control inside ESC", "\e\rD", "cmd118[] cmd121[]"},
      {"control bytes", "\x05\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f",
       "cmd114[] cmd115[] cmd116[] cmd34[1] cmd117[] cmd40[1] cmd50[2] cmd118[] cmd119[] "
       "cmd120[]"},
      {"ignored controls", std::string("\x00\x01\x1c\x1f", 4), "none none none none"},
  };
  for (const TCase& c : cases) {
    // A fresh parser for each case, so that nothing left by one sequence reaches the next.
    TVT100Parser p;
    EXPECT_EQ(Feed(p, c.Bytes), c.Log) << c.Name;
    EXPECT_FALSE(p.VT52Mode()) << c.Name;
  }
}

TEST(TerminalParser, Vt52ModeAndBack) {
  // One parser serves the whole test, because the mode has to outlast each sequence. The switch is
  // made inside the parser and reported as a command too.
  TVT100Parser p;
  EXPECT_EQ(Feed(p, "\e[?2l"), "cmd90[-2,2]");
  ASSERT_TRUE(p.VT52Mode());
  // After ESC Y, row and column are one byte each, 31 above their value: "8" is 56 and gives row
  // 25, "!" is 33 and gives column 2, a space gives 1. "[" is not accepted after ESC here, so the
  // sequence ends with it and the "A" behind it is an ordinary character.
  const TCase cases[] = {
      {"no CSI", "\e[A", "none chr"},
      {"cursor keys", "\eA\eB\eC\eD", "cmd3[1] cmd4[1] cmd5[1] cmd6[1]"},
      {"address home", "\eY  ", "cmd2[1,1]"},
      {"address", "\eY8!", "cmd2[25,2]"},
      {"address interrupted", "\eY8\n!", "cmd117[] cmd2[25,2]"},
      {"others", "\eF\eG\eH\eI\eJ\eK\eZ\e=\e>",
       "cmd119[] cmd120[] cmd2[1,1] cmd88[] cmd50[0] cmd52[0] cmd41[52] cmd13[-2,999] "
       "cmd90[-2,999]"},
      {"no reset in VT52", "\ec\e(0", "none none chr"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Feed(p, c.Bytes), c.Log) << c.Name;
    EXPECT_TRUE(p.VT52Mode()) << c.Name;
  }
  // Leaving is reported as private mode 2 being set, the counterpart of the reset above.
  EXPECT_EQ(Feed(p, "\e<"), "cmd13[-2,2]");
  EXPECT_FALSE(p.VT52Mode());
  EXPECT_EQ(Feed(p, "\e[A"), "cmd3[1]");
}

TEST(TerminalParser, SequenceTextAndReset) {
  TVT100Parser p;
  // The line feed becomes the latest command with its own text, while the interrupted sequence is
  // kept aside. Once finished it reads ESC [ 10 H, without the line feed.
  Feed(p, "\e[1\n");
  EXPECT_EQ(p.SequenceText(), "\n");
  Feed(p, "0H");
  EXPECT_EQ(p.SequenceText(), "\e[10H");
  Feed(p, "x");
  EXPECT_EQ(p.SequenceText(), "x");
  Feed(p, "\e[5z");  // rejected: code 0, no text
  EXPECT_EQ(p.CommandCode(), 0);
  EXPECT_EQ(p.SequenceText(), "");

  Feed(p, "\e[3;4H");
  p.ResetParser();
  EXPECT_EQ(p.CommandCode(), 0);
  EXPECT_EQ(p.ParamCount(), 0);
  // An index outside the parameters, negative ones included, gives 0.
  EXPECT_EQ(p.Param(0), 0);
  EXPECT_EQ(p.Param(-1), 0);
  EXPECT_EQ(p.SequenceText(), "");
}

TEST(TerminalParser, BaseParserGivesNothing) {
  TTerminalParser base;
  EXPECT_EQ(base.FeedChar('A'), frNone);
  EXPECT_EQ(base.CommandCode(), 0);
  EXPECT_EQ(base.ParamCount(), 0);
  EXPECT_EQ(base.Param(0), 0);
  EXPECT_EQ(base.SequenceText(), "");
}

// Sequences are bounded at 4096 bytes and 256 parameters; past the bound the
// sequence is dropped and the parser is back in ground state.
TEST(TerminalParser, BoundsOnLengthAndParameters) {
  // That leaves 4092 places for spaces, which are skipped as intermediates but count towards the
  // length, so they fill a sequence without changing its parameter.
  const size_t room = TVT100Parser::kMaxSequence - 4;  // ESC [ 1 ... q
  struct TBound {
    const char* Name;
    std::string Bytes;
    std::string LastResult;
  };
  // 255 times "1;" and a last "1" make 256 parameters in 514 bytes, far below the length limit, so
  // only the number of parameters decides here.
  std::string params256 = "\e[";
  for (int i = 0; i < 255; ++i) params256 += "1;";
  params256 += "1m";
  std::string params257 = "\e[1;" + params256.substr(2);
  // The private marker takes up a parameter of its own, so 256 numbers after "?" are one too many.
  // The length size() - 3 leaves out ESC, "[" and the final "m".
  const TBound cases[] = {
      {"4096 bytes", "\e[1" + std::string(room, ' ') + "q", "cmd125[1]"},
      {"4097 bytes", "\e[1" + std::string(room + 1, ' ') + "q", "none"},
      {"4097 bytes with a control byte inside",
       "\e[1" + std::string(room + 1, ' ') + "\rq", "none"},
      {"256 parameters", params256, "cmd16"},
      {"257 parameters", params257, "none"},
      {"256 parameters and the private marker", "\e[?" + params256.substr(2, params256.size() - 3) + "h",
       "none"},
  };
  for (const TBound& c : cases) {
    TVT100Parser p;
    std::string log = Feed(p, c.Bytes);
    // With a single result the log has no space: rfind gives npos, npos + 1 wraps to 0 and the
    // whole log is taken.
    const std::string last = log.substr(log.rfind(' ') + 1);
    // Only the beginning is compared, so "cmd16" can stand for a command with 256 parameters;
    // their number is checked below.
    EXPECT_EQ(last.substr(0, c.LastResult.size()), c.LastResult) << c.Name;
    if (c.LastResult == "cmd16") {
      EXPECT_EQ(p.ParamCount(), 256) << c.Name;
    }
    EXPECT_LE(p.Sequence().size(), TVT100Parser::kMaxSequence) << c.Name;
    EXPECT_EQ(Feed(p, "A"), "chr") << c.Name << ": back in ground state";
  }
}

}  // namespace
}  // namespace tovrik
