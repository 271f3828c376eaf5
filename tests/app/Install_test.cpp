// `cmake --install` of this build into a scratch prefix: the programs, their
// shared files, the desktop entry with its icon and the QWK packet type, which a
// desktop in a scratch XDG environment then opens with Tovrik.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "config/uConfiguration.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::HaveProgram;
using test::TempDir;

struct TInstalled {
  TempDir Dir;
  fs::path Prefix = Dir / "prefix";
  test::RunResult Install = test::Run({TOVRIK_CMAKE, "--install", TOVRIK_BINARY_DIR, "--prefix", Prefix.string()});

  // A command in an XDG environment of its own: the prefix's share folder and
  // the system's, the prefix's programs first on the path.
  test::RunResult InScratchDesktop(std::vector<std::string> command) const {
    fs::create_directories(Dir / "home");
    std::vector<std::string> argv = {"env", "-i", "PATH=" + (Prefix / "bin").string() + ":/usr/bin:/bin",
                                     "HOME=" + (Dir / "home").string(),
                                     "XDG_CONFIG_HOME=" + (Dir / "home/.config").string(),
                                     "XDG_DATA_HOME=" + (Prefix / "share").string(),
                                     "XDG_DATA_DIRS=" + (Prefix / "share").string() + ":/usr/share"};
    argv.insert(argv.end(), command.begin(), command.end());
    return test::Run(argv);
  }
};

TEST(Install, PutsTheProgramsTheirFilesAndTheDesktopEntryInThePrefix) {
  TInstalled i;
  ASSERT_EQ(i.Install.ExitCode, 0) << i.Install.Out << i.Install.Err;
  for (const char* file : {"bin/tovrik", "bin/tovrik-cli", "share/tovrik/READMENU.ANS",
                           "share/tovrik/DejaVuSansMono.ttf", "share/applications/tovrik.desktop",
                           "share/icons/hicolor/scalable/apps/tovrik.svg", "share/mime/packages/tovrik.xml"}) {
    EXPECT_TRUE(fs::is_regular_file(i.Prefix / file)) << file;
  }
  for (const char* program : {"bin/tovrik", "bin/tovrik-cli"}) {
    struct stat st {};
    ASSERT_EQ(stat((i.Prefix / program).c_str(), &st), 0) << program;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
  }
  const test::RunResult version = test::Run({(i.Prefix / "bin/tovrik").string(), "--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out.rfind("tovrik ", 0), 0u) << version.Out;
  EXPECT_EQ(test::ReadFile(i.Prefix / "share/tovrik/READMENU.ANS"), test::ReadFile("resources/share/READMENU.ANS"));

  const std::string entry = test::ReadFile(i.Prefix / "share/applications/tovrik.desktop");
  EXPECT_NE(entry.find("\nExec=tovrik %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=application/x-qwk;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nComment=Reads and answers BBS mail offline"), std::string::npos) << entry;
  EXPECT_EQ(entry.find('@'), std::string::npos) << "every placeholder filled";

  // Settings of an installed program live in the config folder, never beside it,
  // though this folder could be written.
  EXPECT_EQ(ResolveProgramFolder(i.Prefix / "bin", (i.Dir / "xdg").c_str(), "/home/none"),
            (i.Dir / "xdg").string() + "/tovrik/");
  EXPECT_FALSE(fs::exists(i.Prefix / "bin/selvo.ini"));
}

TEST(Install, TheDesktopEntryIsValidAndOpensQwkPacketsInAnyLetterCase) {
  TInstalled i;
  ASSERT_EQ(i.Install.ExitCode, 0) << i.Install.Out << i.Install.Err;
  const fs::path entry = i.Prefix / "share/applications/tovrik.desktop";

  TOVRIK_NEED_PEER("desktop-file-utils", "desktop-file-validate");
  const test::RunResult valid = test::Run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid.ExitCode, 0) << valid.Out << valid.Err;
  EXPECT_EQ(valid.Out + valid.Err, "") << "no hints or warnings either";

  // The install brought the prefix's MIME and desktop databases up to date.
  ASSERT_TRUE(fs::exists(i.Prefix / "share/mime/mime.cache")) << i.Install.Out;
  EXPECT_NE(test::ReadFile(i.Prefix / "share/mime/globs2").find(":application/x-qwk:*.qwk\n"), std::string::npos);

  TOVRIK_NEED_PEER("xdg-utils", "xdg-mime");
  const test::RunResult viaXdg = i.InScratchDesktop({"xdg-mime", "query", "default", "application/x-qwk"});
  EXPECT_EQ(viaXdg.ExitCode, 0) << viaXdg.Err;
  EXPECT_EQ(viaXdg.Out, "tovrik.desktop\n");

  // A file manager of the GLib family tells packets by their name and opens them
  // with the entry.
  TOVRIK_NEED_PEER("libglib2.0-bin", "gio");
  for (const char* name : {"MYBBS.QWK", "mybbs.qwk", "MyBbs.Qwk"}) {
    const fs::path packet = i.Dir / name;
    fs::copy_file(test::FixturePath("qwk-real/HISPAMSX.QWK"), packet);
    const test::RunResult type = i.InScratchDesktop({"gio", "info", "-a", "standard::content-type", packet.string()});
    EXPECT_NE(type.Out.find("standard::content-type: application/x-qwk\n"), std::string::npos) << name << type.Out;
    fs::remove(packet);
  }
  const test::RunResult opener = i.InScratchDesktop({"gio", "mime", "application/x-qwk"});
  const std::string defaultLine = opener.Out.substr(0, opener.Out.find('\n') + 1);
  EXPECT_EQ(defaultLine.rfind("Default application for ", 0), 0u) << opener.Out;
  EXPECT_NE(defaultLine.find("application/x-qwk"), std::string::npos) << opener.Out;
  EXPECT_NE(defaultLine.find(": tovrik.desktop\n"), std::string::npos) << opener.Out;
}

}  // namespace
}  // namespace tovrik
