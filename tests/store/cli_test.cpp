// tovrik-cli store: import, search and unread through the program's own binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/TestSupport.h"

namespace tovrik::test {
namespace {

// The newline that ends the last line adds no empty entry, so the size is the number of printed
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(StoreCli, ImportsSearchesAndCountsUnread) {
  TempDir dir;
  const std::string db = (dir / "tovrik.db").string();
  const std::string packet = FixturePath("qwk-real/HISPAMSX.QWK").string();
  RunResult r = RunCli({"store", "--db", db, "import", packet});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "HISPAMSX\t2037 messages\t2037 new\n");
  // The same packet again adds nothing, and --db is accepted after the subcommand as well as
  // before it.
  r = RunCli({"store", "import", packet, "--db", db});
  EXPECT_EQ(r.Out, "HISPAMSX\t2037 messages\t0 new\n");

  r = RunCli({"store", "--db", db, "search", "msx collections", "--bbs", "HISPAMSX", "--conf", "2001"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "2026-01-16 03:05:15\tHISPAMSX\t2001\t488\tmdblanco.br\t[hispamsx] MSX Collections\n");
  // The field prefix binds to burgers alone; king may match in any field.
  r = RunCli({"store", "--db", db, "search", "subject:burgers king", "--limit", "3"});
  ASSERT_EQ(Lines(r.Out).size(), 3u);
  // Five tabs make six columns, so a tab left inside a printed value would show up here.
  for (const std::string& line : Lines(r.Out)) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;

  r = RunCli({"store", "--db", db, "unread"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const auto lines = Lines(r.Out);
  EXPECT_EQ(lines.size(), 15u);  // the conferences that list messages
  // Both counts are 837 because nothing has been marked read since the import.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "HISPAMSX\t4001\tDOVE-Net General\t837\t837"), lines.end());
}

// Exit code 1 stands for a store or packet that fails, 2 for a command line or query that cannot
// be used.
TEST(StoreCli, BadInputGivesOneClearLine) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  // This file exists, so it gets past the missing packet case and fails only when read as an
  // archive.
  WriteFile(dir / "NOTZIP.QWK", "not an archive");
  const std::string db = (dir / "tovrik.db").string();
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* err;  // in the one line of standard error
  } cases[] = {
      {{"store", "--db", (dir / "file" / "tovrik.db").string(), "unread"}, 1, "cannot be opened"},
      {{"store", "--db", db, "import", (dir / "missing.qwk").string()}, 1, "no such packet"},
      {{"store", "--db", db, "import", (dir / "NOTZIP.QWK").string()}, 1, "store: "},
      {{"store", "--db", db, "search", "\"\" ---"}, 2, "nothing to search for"},
      {{"store", "--db", db, "search", "x", "--conf", "7"}, 2, "--conf needs --bbs"},
      {{"store", "--db", db, "search", "x", "--limit", "many"}, 2, "needs a number"},
      {{"store", "--db", db, "frobnicate"}, 2, "usage: tovrik-cli store"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunCli(c.args);
    EXPECT_EQ(r.ExitCode, c.exit) << c.args.back() << ": " << r.Err;
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
    // Only the failures with exit code 1 are held to a single line; for code 2 the expected text
    // just has to appear.
    if (c.exit == 1) {
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    }
  }
}

}  // namespace
}  // namespace tovrik::test
