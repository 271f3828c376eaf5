// The Debian package of scripts/package.sh: what it holds, its control fields,
// and what Debian's own tools say of it; and the manual pages, which must name
// every command and option the programs have.
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::HaveProgram;
using test::TempDir;

// A text as roff writes it: every "-" escaped.
std::string Roff(const std::string& text) {
  std::string out;
  // Only "-" changes: "--rz" becomes "\-\-rz". A backslash or a leading dot passes through as it
  // is, which suits the command and option names given here.
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// True when a line of the page starts with a bold macro (.B, .BR, .BI) whose
// first text is the command: `.BR "qwk pack " ...`, `.B help`.
bool PageNamesCommand(const std::string& page, const std::string& command) {
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // The whole line has to match. The captured text stops at the closing quote, or runs to the
    // end of the line when there is none: `.BR "qwk pack " ...` gives "qwk pack " with its
    // trailing space, `.B help` gives "help".
    if (!std::regex_match(line, m, std::regex(R"re(\.B[IR]? +"?([^"]*)"?.*)re"))) continue;
    const std::string text = m[1];
    const std::string name = Roff(command);
    // The name must be followed by the end of the text or a space, so an entry for "qwk packet"
    // does not count as one for "qwk pack".
    if (text.rfind(name, 0) == 0 && (text.size() == name.size() || text[name.size()] == ' ')) return true;
  }
  return false;
}

TEST(ManualPages, NameEveryCommandAndOptionOfThePrograms) {
  const std::string cliPage = test::ReadFile("docs/man/tovrik-cli.1");
  const test::RunResult help = test::RunCli({"help"});
  ASSERT_EQ(help.ExitCode, 0);
  // "  qwk info DIR | qwk show DIR CONF N": the words before the first argument
  // name a command; "--version" is one itself.
  std::set<std::string> commands, options;
  // Options are searched for inside a word, so "[--rz" yields "--rz". A command word must match as
  // a whole, so capitals or a bracket end the name.
  const std::regex optionPattern("--[a-z0-9-]+"), wordPattern("[a-z0-9]+");
  std::istringstream lines(help.Out);
  for (std::string line; std::getline(lines, line);) {
    // Usage lines are indented by exactly two spaces; deeper lines are skipped. The length test
    // comes first because line[2] is read last.
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    std::istringstream usage(line.substr(2));
    std::string command;
    bool inName = true;
    for (std::string word; usage >> word;) {
      // Each "|" closes one command and starts the next. In the example above, "qwk" and "info"
      // are joined, DIR ends the name, "|" stores "qwk info", and "qwk show" is stored after the
      // loop.
      if (word == "|") {
        if (!command.empty()) commands.insert(command);
        command.clear();
        inName = true;
        continue;
      }
      for (std::sregex_iterator it(word.begin(), word.end(), optionPattern), end; it != end; ++it) {
        options.insert(it->str());
      }
      // "--version" is a command only as the first word; after a name it ends the name like any
      // other option. As the first word it lands in both sets.
      if (inName && (std::regex_match(word, wordPattern) || (command.empty() && word == "--version"))) {
        command += (command.empty() ? "" : " ") + word;
      } else {
        // Stays false until the next "|", so a lowercase word after an argument is not joined to
        // the name.
        inName = false;
      }
    }
    if (!command.empty()) commands.insert(command);
  }
  // Guards the parsing itself: if the help's layout changed and nothing was read, the two loops
  // below would pass without checking anything.
  for (const char* known : {"help", "--version", "qwk info", "qwk show", "qwk reply", "qwk pack", "telnet", "rz"}) {
    EXPECT_TRUE(commands.count(known)) << known << " not read from the help:\n" << help.Out;
  }
  for (const std::string& command : commands) {
    EXPECT_TRUE(PageNamesCommand(cliPage, command)) << "tovrik-cli(1) has no entry for " << command;
  }
  for (const std::string& option : options) {
    EXPECT_NE(cliPage.find(Roff(option)), std::string::npos) << "tovrik-cli(1) does not explain " << option;
  }
  for (const char* section : {".SH EXIT STATUS", ".SH EXAMPLES", ".SH SEE ALSO"}) {
    EXPECT_NE(cliPage.find(section), std::string::npos) << section;
  }

  // The desktop program's options, in its help and its page.
  const std::string guiPage = test::ReadFile("docs/man/tovrik.1");
  const test::RunResult guiHelp = test::Run({TOVRIK_GUI_PATH, "--help"});
  ASSERT_EQ(guiHelp.ExitCode, 0);
  EXPECT_EQ(guiHelp.Out.rfind("Usage: tovrik [PACKET.QWK]\n", 0), 0u) << guiHelp.Out;
  for (const char* option : {"-h", "--help", "--version"}) {
    // The option must open a help line, alone or behind one other form: "--help" is found in "-h,
    // --help", while a mention inside a sentence does not count.
    EXPECT_TRUE(std::regex_search(guiHelp.Out, std::regex("\n +([-a-z]+, )?" + std::string(option) + "[ ,]")))
        << option;
    EXPECT_NE(guiPage.find(Roff(option)), std::string::npos) << option;
  }
  for (const char* section : {".SH EXIT STATUS", ".SH FILES", ".SH ENVIRONMENT"}) {
    EXPECT_NE(guiPage.find(section), std::string::npos) << section;
  }
  // Two packets where the usage allows one. The offscreen platform lets Qt start without a
  // display.
  const test::RunResult wrong = test::Run({TOVRIK_GUI_PATH, "-platform", "offscreen", "A.QWK", "B.QWK"});
  EXPECT_EQ(wrong.ExitCode, 2);
  EXPECT_NE(wrong.Err.find("tovrik --help"), std::string::npos) << wrong.Err;
}

// The package is built once for the suite, by the script users run.
class Package : public ::testing::Test {
 protected:
  // Without the tools dir_ stays null, which is how SetUp knows that nothing was built. The
  // results of the build and the extraction are kept here and asserted in SetUp, before each test.
  static void SetUpTestSuite() {
    if (!HaveProgram("dpkg-deb") || !HaveProgram("dpkg-shlibdeps")) return;
    dir_ = new TempDir;
    build_ = test::Run({"env", "CMAKE_BUILD_PARALLEL_LEVEL=4", "scripts/package.sh", (*dir_ / "out").string()});
    const std::string version = test::RunCli({"--version"}).Out;  // "tovrik-cli 0.1.0\n"
    // Takes what lies between the space and the final newline. For the sample the space is at 10
    // and the size is 17, so 17 - 10 - 2 = 5 characters from 11 on: "0.1.0".
    version_ = version.substr(version.find(' ') + 1, version.size() - version.find(' ') - 2);
    arch_ = test::Run({"dpkg", "--print-architecture"}).Out;
    if (!arch_.empty()) arch_.pop_back();
    // The file name is worked out here independently of the script; SetUp compares it with the
    // path the script prints.
    deb_ = *dir_ / "out" / ("tovrik_" + version_ + "_" + arch_ + ".deb");
    tree_ = *dir_ / "tree";
    // Unpacks the files without installing them, so the tests need no root and leave the system's
    // packages alone.
    extracted_ = test::Run({"dpkg-deb", "-x", deb_.string(), tree_.string()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure here keeps the test's body from running, so the tests can rely on deb_ and
  // tree_ being there.
  void SetUp() override {
    if (!dir_) TOVRIK_MISSING_PEER("dpkg-dev is not installed (dpkg-deb or dpkg-shlibdeps was not found)");
    ASSERT_EQ(build_.ExitCode, 0) << build_.Out << build_.Err;
    // Standard output must be exactly this path and a newline; any build output printed there
    // fails the comparison.
    ASSERT_EQ(build_.Out, deb_.string() + "\n") << "the script names the package it made";
    ASSERT_EQ(extracted_.ExitCode, 0) << extracted_.Err;
  }
  // Returns the field's value without the newline dpkg-deb ends it with; empty output is returned
  // as it is. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::string Field(const std::string& name) const {
    const test::RunResult r = test::Run({"dpkg-deb", "-f", deb_.string(), name});
    EXPECT_EQ(r.ExitCode, 0) << name << r.Err;
    return r.Out.empty() ? r.Out : r.Out.substr(0, r.Out.size() - 1);
  }

  // Static because GoogleTest makes a new fixture object for each test, while the package is
  // shared by the suite.
  static inline TempDir* dir_ = nullptr;
  static inline test::RunResult build_, extracted_;
  static inline std::string version_, arch_;
  static inline fs::path deb_, tree_;
};

TEST_F(Package, HoldsTheInstallUnderUsrOwnedByRoot) {
  const test::RunResult list = test::Run({"dpkg-deb", "-c", deb_.string()});
  ASSERT_EQ(list.ExitCode, 0) << list.Err;
  // "-rwxr-xr-x root/root   1469960 2027-01-04 14:23 ./usr/bin/tovrik"
  std::map<std::string, std::string> files;  // path -> mode
  std::istringstream lines(list.Out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Captures mode, owner and path; size, date and time are only matched. A path with a space, or
    // a symbolic link listed with its "->" target, does not match and stops the test.
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"((\S+) (\S+) +\d+ \S+ \S+ (\S+))"))) << line;
    EXPECT_EQ(m[2], "root/root") << line;
    EXPECT_EQ(m[3].str().rfind("./usr/", 0), 0u) << line;
    files[m[3]] = m[1];
  }
  const std::string id = "org.example.tovrik";
  for (const std::string& file : std::vector<std::string>{"usr/bin/tovrik", "usr/bin/tovrik-cli", "usr/share/applications/tovrik.desktop",
        "usr/share/mime/packages/tovrik.xml", "usr/share/icons/hicolor/scalable/apps/tovrik.svg",
        "usr/share/tovrik/READMENU.ANS", "usr/share/man/man1/tovrik.1.gz", "usr/share/man/man1/tovrik-cli.1.gz",
        "usr/share/metainfo/" + id + ".metainfo.xml", "usr/share/doc/tovrik/copyright",
        "usr/share/doc/tovrik/changelog.gz"}) {
    // Checked before files[...] is used below, which would otherwise insert the missing path with
    // an empty mode.
    ASSERT_TRUE(files.count("./" + file)) << file << "\n" << list.Out;
    const bool program = file.rfind("usr/bin/", 0) == 0;
    EXPECT_EQ(files["./" + file], program ? "-rwxr-xr-x" : "-rw-r--r--") << file;
  }
  // Goes over everything listed, directories included, so an unexpected extra file is caught as
  // well. The words are searched for in the whole path.
  for (const auto& [path, mode] : files) {
    EXPECT_EQ(path.find("test"), std::string::npos) << "no test program is packaged: " << path;
    EXPECT_EQ(path.find("screenshot"), std::string::npos) << path;
    EXPECT_EQ(path.find(".ttf"), std::string::npos) << "the font comes from its own package: " << path;
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << path;
    }
  }

  // The packaged programs run and know their version; the pages have it filled in.
  for (const char* program : {"tovrik", "tovrik-cli"}) {
    const test::RunResult v = test::Run({(tree_ / "usr/bin" / program).string(), "--version"});
    EXPECT_EQ(v.ExitCode, 0) << program << v.Err;
    EXPECT_EQ(v.Out, std::string(program) + " " + version_ + "\n");
  }
  for (const char* page : {"tovrik.1.gz", "tovrik-cli.1.gz"}) {
    const test::RunResult text = test::Run({"gzip", "-dc", (tree_ / "usr/share/man/man1" / page).string()});
    ASSERT_EQ(text.ExitCode, 0) << page << text.Err;
    // The version is expected inside a quoted "Tovrik 0.1.0" text, and the next check rejects any
    // "@" in the page, even one in an address.
    EXPECT_NE(text.Out.find("\"Tovrik " + version_ + "\""), std::string::npos) << page;
    EXPECT_EQ(text.Out.find('@'), std::string::npos) << page << ": every placeholder filled";
  }
}

TEST_F(Package, ControlFieldsNameItAndItsComputedDependencies) {
  EXPECT_EQ(Field("Package"), "tovrik");
  EXPECT_EQ(Field("Version"), version_);
  EXPECT_EQ(Field("Architecture"), arch_);
  EXPECT_EQ(Field("Section"), "mail");
  EXPECT_EQ(Field("Priority"), "optional");
  // A name, then one address in angle brackets with exactly one "@".
  EXPECT_TRUE(std::regex_match(Field("Maintainer"), std::regex(R"([^<>]+ <[^<>@ ]+@[^<>@ ]+>)"))) << Field("Maintainer");
  EXPECT_EQ(Field("Homepage").rfind("https://", 0), 0u) << Field("Homepage");
  const std::string description = Field("Description");
  EXPECT_EQ(description.rfind("read and answer BBS mail offline in QWK packets\n Tovrik reads", 0), 0u) << description;
  // Debian gives this size in KiB. A value that is not a number makes stoul throw, which fails the
  // test.
  EXPECT_GT(std::stoul(Field("Installed-Size")), 100u);

  // Computed from the programs: the C and C++ runtimes and Qt's libraries, each
  // with the version the binaries need; the font is the one named by hand.
  const std::string depends = Field("Depends");
  // The open "(>= " demands a minimum version right behind the package name but leaves the number
  // free, as it depends on the system that built the package.
  for (const char* package : {"libc6 (>= ", "libstdc++6 (>= ", "libqt6core6 (>= ", "libqt6gui6 (>= ",
                              "libqt6widgets6 (>= ", "libqt6network6 (>= ", "fonts-dejavu-core"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  }
}

TEST_F(Package, PassesDebiansChecks) {
  const fs::path metainfo = tree_ / "usr/share/metainfo/org.example.tovrik.metainfo.xml";
  const std::string meta = test::ReadFile(metainfo);
  // The screenshots are matched by the end of their addresses, so where they are hosted is left
  // open.
  for (const char* part : {"<launchable type=\"desktop-id\">tovrik.desktop</launchable>",
                           "<mediatype>application/x-qwk</mediatype>", "<content_rating type=\"oars-1.1\">",
                           "/main-window.png</image>", "/download.png</image>", "/reading.png</image>",
                           "<release version=\""}) {
    EXPECT_NE(meta.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(meta.find('@'), std::string::npos) << "every placeholder filled";
  // A plain condition, so a missing appstreamcli leaves out this check alone and the test goes on
  // to lintian. With --no-net the result does not depend on the network.
  if (test::HavePeer("appstream", {"appstreamcli"})) {
    const test::RunResult valid = test::Run({"appstreamcli", "validate", "--no-net", "--no-color", metainfo.string()});
    EXPECT_EQ(valid.ExitCode, 0) << valid.Out << valid.Err;
  }
  TOVRIK_NEED_PEER("lintian", "lintian");
  // Warnings are named too because lintian by default fails on errors alone.
  const test::RunResult lint = test::Run({"lintian", "--fail-on", "error,warning", deb_.string()});
  EXPECT_EQ(lint.ExitCode, 0) << lint.Out << lint.Err;
}

}  // namespace
}  // namespace tovrik
