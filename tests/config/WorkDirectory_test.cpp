/*
 * Runs ClearWorkDirectory on temporary folders and checks the list of failures it returns, which
 * is empty on success and when there is nothing to do, together with what is left on disk.
 */
#include "config/WorkDirectory.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using tovrik::test::TempDir;
using tovrik::test::WriteFile;

namespace {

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
  // Both targets lie outside the work folder. The links must be neither followed nor removed, so
  // the links and the files behind them are checked below.
  fs::create_symlink(outside / "target.txt", work / "link-to-file");
  fs::create_symlink(outside / "folder", work / "link-to-folder");

  EXPECT_TRUE(tovrik::ClearWorkDirectory(work.string() + "/").empty());

  EXPECT_FALSE(fs::exists(work / "a.txt"));
  EXPECT_FALSE(fs::exists(work / ".hidden"));
  EXPECT_TRUE(fs::exists(work / "PACKET/MESSAGES.DAT"));
  EXPECT_TRUE(fs::is_symlink(work / "link-to-file"));
  EXPECT_TRUE(fs::is_symlink(work / "link-to-folder"));
  EXPECT_TRUE(fs::exists(outside / "target.txt"));
  EXPECT_TRUE(fs::exists(outside / "folder/inner.txt"));
}

TEST(WorkDirectory, BlankOrMissingWorkPathTouchesNothing) {
  // Slashes alone would name the root folder, so they have to count as a blank path.
  for (const char* path : {"", "/", "//"}) EXPECT_TRUE(tovrik::ClearWorkDirectory(path).empty()) << path;
  TempDir dir;
  EXPECT_TRUE(tovrik::ClearWorkDirectory((dir / "missing/").string()).empty());
  WriteFile(dir / "plain", "p");
  // A missing folder is no failure, but a path that names a file is one.
  auto failures = tovrik::ClearWorkDirectory((dir / "plain").string());
  EXPECT_EQ(failures.size(), 1u) << "a file is no work directory";
  EXPECT_TRUE(fs::exists(dir / "plain"));
}

}  // namespace
