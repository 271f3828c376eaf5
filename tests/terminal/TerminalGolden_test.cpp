// Golden screens: every tests/terminal/golden/*.case is rendered in-process and
// compared with its expected output; the command line is checked on the same
// cases (see golden/README.md for the file format).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/TestSupport.h"
#include "terminal/TerminalRender.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;

struct TGoldenCase {
  std::string Name;
  std::vector<std::string> Args;
  std::string Input;
  std::string Expected;
};

// Turns the escapes of a case file into bytes in one pass. A backslash at the very end is kept,
// and one before an unlisted character is dropped, so a doubled backslash gives a single one.
std::string DecodeEscapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'e': out += '\x1b'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x':
        // Needs two hex digits; std::stoi throws if there is no number. For \x1b the digits after
        // the x give 27, and i ends on the last of them, which the loop then steps past.
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: out += c; break;
    }
  }
  return out;
}

// Reads the header line by line up to "out:" and takes the rest as it stands, so expected text may
// contain lines that look like comments or header lines.
TGoldenCase ReadCase(const fs::path& path) {
  TGoldenCase gc;
  gc.Name = path.stem().string();
  std::istringstream in(test::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) continue;
    if (line.rfind("args:", 0) == 0) {
      // Arguments are split at white space, so a single one cannot contain a blank.
      std::istringstream words(line.substr(5));
      for (std::string w; words >> w;) gc.Args.push_back(w);
    } else if (line.rfind("in: ", 0) == 0) {
      // Several input lines are joined without a line break; a break has to be written as an
      // escape.
      gc.Input += DecodeEscapes(line.substr(4));
    } else if (line == "out:") {
      std::stringstream rest;
      // The line break after "out:" has already been read, so the copy starts with the first
      // expected row. If nothing follows, Expected is empty.
      rest << in.rdbuf();
      gc.Expected = rest.str();
      break;
    }
  }
  return gc;
}

std::vector<TGoldenCase> AllCases() {
  std::vector<fs::path> files;
  // The path is relative, so the tests have to run from the directory that holds tests/.
  for (const auto& entry : fs::directory_iterator("tests/terminal/golden"))
    if (entry.path().extension() == ".case") files.push_back(entry.path());
  // A directory is listed in no particular order; sorting makes the runs and their messages
  // comparable.
  std::sort(files.begin(), files.end());
  std::vector<TGoldenCase> cases;
  for (const auto& f : files) cases.push_back(ReadCase(f));
  return cases;
}

TEST(TerminalGolden, Screens) {
  auto cases = AllCases();
  // Without a lower limit, a directory with few or no cases would let the loop pass with little or
  // nothing compared.
  ASSERT_GE(cases.size(), 16u);
  for (const auto& gc : cases) {
    std::vector<std::string> args = gc.Args;
    // The parser insists on an input name. "-" satisfies it, while the input itself is handed to
    // RenderOutput directly.
    args.push_back("-");
    TRenderRequest request;
    std::string error;
    ASSERT_TRUE(ParseRenderArgs(args, request, error)) << gc.Name << ": " << error;
    EXPECT_EQ(RenderOutput(request, gc.Input), gc.Expected) << gc.Name;
  }
}

// The result does not depend on how the stream is cut into blocks.
TEST(TerminalGolden, AnySplitGivesTheSameScreen) {
  for (const auto& gc : AllCases()) {
    std::vector<std::string> args = gc.Args;
    args.push_back("-");
    TRenderRequest request;
    std::string error;
    ASSERT_TRUE(ParseRenderArgs(args, request, error));
    // Cuts run from 1 to size - 1, so both parts hold at least one byte. Two new renderers are
    // made for each cut, since a renderer keeps its screen and parser state. Replies are compared
    // too, because a query cut in two could go unanswered without changing the screen.
    for (size_t cut = 1; cut < gc.Input.size(); ++cut) {
      TScreenRenderer whole(request.Options), split(request.Options);
      whole.Feed(gc.Input);
      split.Feed(std::string_view(gc.Input).substr(0, cut));
      split.Feed(std::string_view(gc.Input).substr(cut));
      ASSERT_EQ(split.Text(), whole.Text()) << gc.Name << " cut at " << cut;
      ASSERT_EQ(split.Cells(), whole.Cells()) << gc.Name << " cut at " << cut;
      ASSERT_EQ(split.RepliesHex(), whole.RepliesHex()) << gc.Name << " cut at " << cut;
    }
  }
}

// Runs the cases through the command itself, with the decoded bytes in a temporary file, so that
// reading the file and printing the result are covered along with the rendering.
TEST(TerminalGolden, CommandLine) {
  test::TempDir dir;
  for (const auto& gc : AllCases()) {
    std::vector<std::string> args{"render"};
    args.insert(args.end(), gc.Args.begin(), gc.Args.end());
    fs::path file = dir / (gc.Name + ".vt");
    test::WriteFile(file, gc.Input);
    args.push_back(file.string());
    auto r = test::RunCli(args);
    EXPECT_EQ(r.ExitCode, 0) << gc.Name << ": " << r.Err;
    EXPECT_EQ(r.Out, gc.Expected) << gc.Name;
  }
}

TEST(TerminalGolden, CommandLineDefaultsAndErrors) {
  // The main window's terminal: 40 rows of 80 columns, upper bytes shown,
  // answerback "Selvo"; "-" reads standard input.
  auto r = test::RunCli({"render", "--replies", "-"}, "\xC4\x05\x1b[3;7H\x1b[6n");
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The byte 0xC4 appears as a horizontal line in row 1. Blank rows are printed as bare line
  // breaks, so 39 more complete the 40 rows, and the replies follow as hex.
  std::string expected = "\u2500\n" + std::string(39, '\n') +
                         "53 65 6C 76 6F 1B 5B 33 3B 37 52\n";  // "Selvo", ESC [ 3 ; 7 R
  EXPECT_EQ(r.Out, expected);

  // Wrong arguments end with exit code 2 and print nothing to standard output, while an input that
  // cannot be read gives 1. A number out of range, such as 1 column, gets the same message as a
  // word that is no number.
  struct {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"render"}, "no input file"},
      {{"render", "--rows"}, "--rows needs a number"},
      {{"render", "--cols", "1", "-"}, "--cols needs a number"},
      {{"render", "--rows", "x", "-"}, "--rows needs a number"},
      {{"render", "--upper-ascii", "maybe", "-"}, "--upper-ascii needs on or off"},
      {{"render", "--rows", "50", "--scrollback", "40", "-"}, "exceeds --scrollback"},
      {{"render", "--bold", "-"}, "unexpected argument"},
      {{"render", "a", "b"}, "unexpected argument"},
  };
  for (const auto& b : bad) {
    auto e = test::RunCli(b.args);
    EXPECT_EQ(e.ExitCode, 2) << b.message;
    EXPECT_NE(e.Err.find(b.message), std::string::npos) << e.Err;
    EXPECT_TRUE(e.Out.empty());
  }
  auto missing = test::RunCli({"render", "no/such/file.vt"});
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Err.find("cannot read no/such/file.vt"), std::string::npos);
}

// The command reads its input in blocks: a sequence cut by a block boundary, in
// a file and through standard input, still lands whole; a directory is not read.
TEST(TerminalGolden, CommandLineReadsInBlocks) {
  // The carriage returns fill the first block except for two bytes, which ESC and [ take, so the
  // rest of the sequence arrives with the second block. They leave the cursor in column 1 and
  // write nothing.
  const std::string input = std::string(TScreenRenderer::kFeedBlock - 2, '\r') + "\x1b[5;7HZ";
  // Four blank rows, row 5 with Z in column 7, and 35 more rows make 40.
  std::string expected = std::string(4, '\n') + "      Z\n" + std::string(35, '\n');
  test::TempDir dir;
  test::WriteFile(dir / "cut.vt", input);
  auto fromFile = test::RunCli({"render", (dir / "cut.vt").string()});
  EXPECT_EQ(fromFile.ExitCode, 0) << fromFile.Err;
  EXPECT_EQ(fromFile.Out, expected);
  auto fromStdin = test::RunCli({"render", "-"}, input);
  EXPECT_EQ(fromStdin.Out, expected);
  auto directory = test::RunCli({"render", dir.path().string()});
  EXPECT_EQ(directory.ExitCode, 1);
  EXPECT_NE(directory.Err.find("cannot read"), std::string::npos) << directory.Err;
}

}  // namespace
}  // namespace tovrik
