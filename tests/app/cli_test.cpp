/*
 * Checks the exit codes of tovrik-cli and which output stream its version, help and
 * unknown-command texts arrive on.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

using tovrik::test::RunCli;

TEST(Cli, VersionAndHelp) {
  auto version = RunCli({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(version.Out.rfind("tovrik-cli ", 0), 0u) << version.Out;

  auto help = RunCli({"help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("Usage: tovrik-cli"), std::string::npos);
}

TEST(Cli, UnknownCommandFails) {
  auto r = RunCli({"no-such-command"});
  // The same code as telnet's usage errors; a refused connection gives 1.
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("unknown command"), std::string::npos);
}
