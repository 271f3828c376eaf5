/*
 * Builds small folder trees and checks what clearing the work directory removes, and which folder
 * stands in when none is set. ClearWorkDirectory returns its failures as a list, so an empty
 * result means nothing went wrong, even if there was nothing to do. ResolveWorkFolder works a path
 * out from its arguments, while WorkFolder reads the environment and may create the folder.
 */
#include "config/WorkDirectory.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using tovrik::test::TempDir;
using tovrik::test::WriteFile;

namespace {

// Clearing does not descend into folders and leaves links alone, so nothing beneath a subfolder or
// outside the work directory can be lost.
TEST(WorkDirectory, DeletesOnlyRegularFilesDirectlyInside) {
  TempDir dir, outside;
  fs::path work = dir / "work";
  fs::create_directories(work / "PACKET");
  WriteFile(work / "a.txt", "a");
  WriteFile(work / ".hidden", "h");
  WriteFile(work / "PACKET/MESSAGES.DAT", "m");
  WriteFile(outside / "target.txt", "t");
  fs::create_directory(outside / "folder");
  WriteFile(outside / "folder/inner.txt", "i");
  // Both links lead out of the work directory, so following either one would delete files that
  // belong to someone else.
  fs::create_symlink(outside / "target.txt", work / "link-to-file");
  fs::create_symlink(outside / "folder", work / "link-to-folder");

  EXPECT_TRUE(tovrik::ClearWorkDirectory(work.string() + "/").empty());

  EXPECT_FALSE(fs::exists(work / "a.txt"));
  EXPECT_FALSE(fs::exists(work / ".hidden"));
  EXPECT_TRUE(fs::exists(work / "PACKET/MESSAGES.DAT"));
  // is_symlink looks at the link itself, whereas exists would follow it and report on the target.
  EXPECT_TRUE(fs::is_symlink(work / "link-to-file"));
  EXPECT_TRUE(fs::is_symlink(work / "link-to-folder"));
  EXPECT_TRUE(fs::exists(outside / "target.txt"));
  EXPECT_TRUE(fs::exists(outside / "folder/inner.txt"));
}

TEST(WorkDirectory, BlankOrMissingWorkPathTouchesNothing) {
  // An unset path loads as "/", so clearing it literally would start deleting in the root folder.
  for (const char* path : {"", "/", "//"}) EXPECT_TRUE(tovrik::ClearWorkDirectory(path).empty()) << path;
  TempDir dir;
  EXPECT_TRUE(tovrik::ClearWorkDirectory((dir / "missing/").string()).empty());
  WriteFile(dir / "plain", "p");
  // A missing folder counts as already clear, but a path naming a regular file is reported, and
  // that file is kept.
  auto failures = tovrik::ClearWorkDirectory((dir / "plain").string());
  EXPECT_EQ(failures.size(), 1u) << "a file is no work directory";
  EXPECT_TRUE(fs::exists(dir / "plain"));
}

// An empty work setting (or the root it loads as) is the user's data folder for
// packets, never the root; a set one is used as it is.
TEST(WorkDirectory, AnUnsetWorkPathIsTheUsersDataFolderForPackets) {
  // An absolute xdg value comes first, then .local/share under home. When neither gives an
  // absolute base the result is empty, not a relative path.
  const struct {
    const char* path;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"", "/xdg", "/home/u", "/xdg/tovrik/packets/"},
      {"/", "/xdg/", "/home/u", "/xdg/tovrik/packets/"},
      {"//", nullptr, "/home/u", "/home/u/.local/share/tovrik/packets/"},
      {"", "relative", "/home/u/", "/home/u/.local/share/tovrik/packets/"},
      {"", "", "/home/u", "/home/u/.local/share/tovrik/packets/"},
      {"", nullptr, nullptr, ""},
      {"", nullptr, "relative", ""},
      {"/w/", "/xdg", "/home/u", "/w/"},
      {"/w", "/xdg", "/home/u", "/w/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tovrik::ResolveWorkFolder(c.path, c.xdg, c.home), c.expected)
        << "\"" << c.path << "\" " << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }

  // In this process's environment the data folder is made when taken; a set
  // folder never is.
  TempDir dir;
  // The folder data does not exist yet, so the next call has to create the whole chain down to
  // packets.
  tovrik::test::TScopedEnv xdg("XDG_DATA_HOME", (dir / "data").string());
  EXPECT_EQ(tovrik::WorkFolder("/"), (dir / "data/tovrik/packets/").string());
  EXPECT_TRUE(fs::is_directory(dir / "data/tovrik/packets"));
  EXPECT_EQ(tovrik::WorkFolder((dir / "set").string()), (dir / "set/").string());
  EXPECT_FALSE(fs::exists(dir / "set"));
}

}  // namespace
