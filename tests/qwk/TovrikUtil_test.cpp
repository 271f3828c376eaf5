// Terminal output operations and the ANSI screen files.
#include <gtest/gtest.h>

#include "qwk/ReaderFakes.h"
#include "qwk/TovrikUtil.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TRecordingTerminal;
using test::WriteFile;

// Take returns the bytes added since the previous Take, so each expectation sees the output of one
// operation alone. MoveCursor takes the row first: 39, 1 gives "39;1H".
TEST(TerminalOutput, SequencesAndLines) {
  TRecordingTerminal t;
  MoveCursor(t, 39, 1);
  EXPECT_EQ(t.Take(), "\x1b[39;1H");
  ClearScreen(t);
  EXPECT_EQ(t.Take(), "\x1b[2J\x1b[1;1H");
  ClearToEndOfLine(t);
  EXPECT_EQ(t.Take(), "\x1b[K");
  WriteLineToTerminal(t, "Ready.");
  EXPECT_EQ(t.Take(), "Ready.\r\n");
  WriteLineToTerminal(t, "");
  EXPECT_EQ(t.Take(), "\r\n");

  // The byte-at-a-time form hands over the same bytes.
  const std::string text("A\x1b[1m\xB3\0Z", 7);
  // The text ends in a NUL byte, so both forms have to go by the string's length and not stop at a
  // terminator.
  WriteToTerminal(t, text);
  const std::string whole = t.Take();
  WriteCharsToTerminal(t, text);
  EXPECT_EQ(t.Take(), whole);
  EXPECT_EQ(whole, text);
  // Chars is never reset, so 7 means one InjectChar for each byte of the second form and none from
  // the operations before it.
  EXPECT_EQ(t.Chars, 7);
}

TEST(ShowAnsiFile, ShowsEveryByteUpToTheEndOrSub) {
  TempDir dir;
  std::string art;
  // The codes run from 33 to 122, so the art holds no SUB (26) of its own. Its 300 bytes make two
  // blocks of 128 and a partial one of 44.
  for (int i = 0; i < 300; ++i) art += static_cast<char>('!' + i % 90);
  struct Case {
    const char* name;
    std::string data;
    std::string shown;  // after the two line breaks
  } cases[] = {
      {"300 bytes: the partial block too", art, art},
      {"100 bytes", art.substr(0, 100), art.substr(0, 100)},
      {"one whole block", art.substr(0, 128), art.substr(0, 128)},
      {"empty", "", ""},
      {"SUB then a SAUCE record", art.substr(0, 200) + "\x1aSAUCE00 more", art.substr(0, 200)},
      {"SUB at the start of the second block", art.substr(0, 128) + "\x1a" + art, art.substr(0, 128)},
      {"SUB first", "\x1a" + art, ""},
  };
  // Each case overwrites the same file but gets a new terminal, so Bytes holds a single showing.
  for (const auto& c : cases) {
    WriteFile(dir / "art.ans", c.data);
    TRecordingTerminal t;
    ShowAnsiFile(t, dir / "art.ans");
    EXPECT_EQ(t.Bytes, "\r\n\r\n" + c.shown) << c.name;
  }
}

TEST(ShowAnsiFile, MissingFileOrFolder) {
  TempDir dir;
  // A folder is answered in the same way as a path that does not exist.
  for (const fs::path& path : {dir / "none.ans", dir.path()}) {
    TRecordingTerminal t;
    ShowAnsiFile(t, path);
    EXPECT_EQ(t.Bytes, "\r\nFile Not Found.\r\n\r\n") << path;
    EXPECT_FALSE(TryShowAnsiFile(t, path));
  }
}

// A real art file with a SAUCE record: its picture ends at the SUB byte, and the
// emulator draws it in colour.
TEST(ShowAnsiFile, RealArtFileStopsAtSauce) {
  const fs::path path = test::FixturePath("ansi/enigma_MATRIX.ANS");
  const std::string data = test::ReadFile(path);
  const auto sub = data.find('\x1a');
  // Without a SUB, substr(0, npos) below would expect the whole file.
  ASSERT_NE(sub, std::string::npos);
  TRecordingTerminal t;
  ShowAnsiFile(t, path);
  EXPECT_EQ(t.Bytes, "\r\n\r\n" + data.substr(0, sub));
  // 4988 is 38 blocks of 128 and 124 bytes more, so the SUB falls inside a block.
  EXPECT_EQ(sub, 4988u);  // not a whole number of 128-byte blocks
  EXPECT_EQ(t.Bytes.find("SAUCE"), std::string::npos);
}

TEST(ShareFiles, FirstFolderHoldingTheFile) {
  TempDir program, exe;
  fs::create_directories(exe / "../share/tovrik");
  const auto folders = ShareFolders(program.path(), exe.path());
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_FALSE(FindFileIn(folders, "READMENU.ANS"));

  // Paths compare element by element, so the expected one keeps its ".." just as ShareFolders was
  // given it to build on.
  const fs::path shared = exe.path() / ".." / "share" / "tovrik" / "READMENU.ANS";
  WriteFile(shared, "menu");
  EXPECT_EQ(FindFileIn(folders, "READMENU.ANS"), shared);
  WriteFile(program / "READMENU.ANS", "own");
  // Both copies exist now, and the one in the program folder wins.
  EXPECT_EQ(FindFileIn(folders, "READMENU.ANS"), program / "READMENU.ANS");
  fs::remove(shared);
  // An empty program folder adds no entry, which leaves two of the three.
  EXPECT_EQ(ShareFolders("", exe.path()).size(), 2u);
}

}  // namespace
}  // namespace tovrik
