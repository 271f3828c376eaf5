// The download folder: the setting, else the user's download folder, never the
// root folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/DownloadFolder.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

// A setting other than the root wins, then XDG_DOWNLOAD_DIR from user-dirs.dirs, then Downloads
// under the home folder. "/" counts as unset because that is how an empty path setting looks after
// loading. Without an absolute home the result is empty. Nothing has to exist: the home folder
// used here is never created.
TEST(DownloadFolder, TheSettingElseTheUsersDownloadFolder) {
  TempDir dir;
  const std::string home = (dir / "home").string();
  const std::string config = (dir / "config").string();
  fs::create_directories(dir / "config");
  struct Case {
    const char* What;
    std::string Setting;
    const char* UserDirs;  // user-dirs.dirs in the config folder; null: none
    const char* Home;
    const char* Xdg;
    std::string Expected;
  } cases[] = {
      {"set", "/srv/bbs/in/", nullptr, home.c_str(), nullptr, "/srv/bbs/in/"},
      {"empty", "", nullptr, home.c_str(), nullptr, home + "/Downloads"},
      {"an empty setting as loaded", "/", nullptr, home.c_str(), nullptr, home + "/Downloads"},
      {"the root in another spelling", "//./", nullptr, home.c_str(), nullptr, home + "/Downloads"},
      {"the user's own name for it", "/",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9" "chargements\"\n",
       home.c_str(), config.c_str(), home + "/T\xC3\xA9l\xC3\xA9" "chargements"},
      {"an absolute one", "", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", home.c_str(), config.c_str(), "/data/dl"},
      {"one that names the root", "", "XDG_DOWNLOAD_DIR=\"/\"\n", home.c_str(), config.c_str(), home + "/Downloads"},
      {"an unquoted or relative one", "", "XDG_DOWNLOAD_DIR=$HOME/x\nXDG_DOWNLOAD_DIR=\"dl\"\n", home.c_str(),
       config.c_str(), home + "/Downloads"},
      {"a relative XDG_CONFIG_HOME", "", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", home.c_str(), "config",
       home + "/Downloads"},
      {"no home", "", nullptr, nullptr, nullptr, ""},
      {"a relative home", "/", nullptr, "home", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The rows share one config folder, so the file of the row before must go first. Removing a
    // file that isn't there is no error.
    fs::remove(dir / "config" / "user-dirs.dirs");
    if (c.UserDirs) WriteFile(dir / "config" / "user-dirs.dirs", c.UserDirs);
    EXPECT_EQ(ResolveDownloadFolder(c.Setting, c.Xdg, c.Home).string(), c.Expected);
  }
}

TEST(DownloadFolder, OnlyTheUsersOwnIsCreated) {
  TempDir dir;
  // DownloadFolder takes these from the process environment. XDG_CONFIG_HOME is cleared so that
  // the real user's own folder names can't decide the result.
  setenv("HOME", (dir / "home").c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  fs::create_directories(dir / "home");
  std::string error;

  // Only the home folder exists so far, so success means that the call created Downloads itself.
  const auto made = DownloadFolder("/", error);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(*made, dir / "home" / "Downloads");
  EXPECT_TRUE(fs::is_directory(*made));

  // A folder that was set explicitly is reported when missing, not created.
  EXPECT_EQ(DownloadFolder((dir / "set").string(), error), std::nullopt);
  EXPECT_EQ(error, "The download folder " + (dir / "set").string() + " does not exist.");
  EXPECT_FALSE(fs::exists(dir / "set"));

  // With neither variable set and an empty setting, no candidate is left, which gives a different
  // message from a missing folder.
  unsetenv("HOME");
  EXPECT_EQ(DownloadFolder("", error), std::nullopt);
  EXPECT_EQ(error, "There is no download folder: set the Download Directory in the configuration.");
}

}  // namespace
}  // namespace tovrik
