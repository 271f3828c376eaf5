/*
 * Writes settings files into temporary folders, loads them through TConfiguration, and compares
 * fields, messages and saved bytes with what is expected. Load and LoadText run one load and hand
 * back its result, its messages and the filled object together, and Replace derives variants of
 * the default file, so a case spells out just what differs. Later tests cover the helpers around
 * the settings: cutting long text, choosing the folder that holds selvo.ini, recognising folder
 * settings that name no folder, and parsing a BBS address. The folder test with file permissions
 * forks a child per case, because it may have to give up root.
 */
#include "config/uConfiguration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include "support/TestSupport.h"

using tovrik::TConfiguration;
using tovrik::test::ReadFile;
using tovrik::test::TempDir;
using tovrik::test::WriteFile;

namespace {

// What a file written right after SetDefaults holds.
const char kDefaultsFile[] =
    "[Paths]\nDownloadPath=\nWorkPath=\n\n"
    "[User]\nUserHandle=New User\nUserRealName=New User\n\n"
    "[Reading]\nViewAttr=0\nClearWork=0\n\n"
    "[Modem]\nComPort=0\nBaudRate=57600\nBits=8\nParity=N\nStopBits=1\nBbsHost=\n\n"
    "[Misc]\nLastPacket=\nQuoteChar=\n";

// The outcome of one load. The configuration is kept even when the load fails, and messages holds
// what OnMessage received, in order.
struct Loaded {
  bool ok = false;
  std::vector<std::string> messages;
  TConfiguration config;
};

// Passes the folder with a trailing slash, the same form SetDefaults gives ConfigFolder.
Loaded Load(const TempDir& dir) {
  Loaded r;
  r.config.OnMessage = [&r](const std::string& m) { r.messages.push_back(m); };
  r.ok = r.config.LoadConfiguration(dir.path().string() + "/");
  // The callback refers to the local r, so it is removed before r is handed out; a later message
  // would otherwise go through a dangling reference.
  r.config.OnMessage = nullptr;
  return r;
}

// The folder is local to this call, so the returned ConfigFolder should not be used for a save
// afterwards.
Loaded LoadText(const std::string& text) {
  TempDir dir;
  WriteFile(dir / "selvo.ini", text);
  return Load(dir);
}

// Changes the first match only. A text that is not found records a test failure and comes back
// unchanged, so a case cannot quietly run on the unedited file. EXPECT is used because the ASSERT
// macros need a function returning void.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Configuration, DefaultsWrittenAndReadBack) {
  TempDir dir;
  TConfiguration config;
  // Given without a trailing slash on purpose: the next check shows that SetDefaults adds it.
  config.SetDefaults(dir.path().string());
  EXPECT_EQ(config.ConfigFolder, dir.path().string() + "/");
  ASSERT_TRUE(config.SaveConfiguration());
  // Compares the whole file, so a new key, a changed order or a different line end shows up here
  // as well as a wrong value.
  EXPECT_EQ(ReadFile(dir / "selvo.ini"), kDefaultsFile);

  Loaded r = Load(dir);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.messages.empty());
  const TConfiguration& c = r.config;
  // The file holds an empty path. Loading appends the missing separator to whatever is there, so
  // empty text becomes "/".
  EXPECT_EQ(c.DownloadPath, "/");
  EXPECT_EQ(c.WorkPath, "/");
  EXPECT_EQ(c.UserHandle, "New User");
  EXPECT_EQ(c.UserRealName, "New User");
  EXPECT_FALSE(c.ViewAttr);
  EXPECT_FALSE(c.ClearWork);
  EXPECT_EQ(c.ComPort, 0);
  EXPECT_EQ(c.BaudRate, 57600);
  EXPECT_EQ(c.Bits, 8);
  EXPECT_EQ(c.Parity, "N");
  EXPECT_EQ(c.StopBits, 1);
  EXPECT_EQ(c.BbsHost, "");
  EXPECT_EQ(c.LastPacket, "");
  EXPECT_EQ(c.QuoteChar, "") << "present but empty stays empty";
  EXPECT_EQ(c.ConfigFolder, dir.path().string() + "/");
}

TEST(Configuration, LoadCases) {
  // One slash and 299 letters make 300 characters, 45 over the limit of 255. After the cut there
  // is no room left for a separator.
  const std::string path300 = "/" + std::string(299, 'p');
  // One slash and 253 letters make 254 characters, so the added separator brings the path to
  // exactly 255.
  const std::string path254 = "/" + std::string(253, 'q');
  // One settings text and the check on what it loads as. Each text must load successfully and
  // without a message; texts that must fail belong in LoadFailures.
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const TConfiguration&)> check;
  } cases[] = {
      {"missing QuoteChar reads as >", Replace(kDefaultsFile, "QuoteChar=\n", ""),
       [](auto& c) { EXPECT_EQ(c.QuoteChar, ">"); }},
      {"BaudRate keeps its low 16 bits", Replace(kDefaultsFile, "BaudRate=57600", "BaudRate=115200"),
       [](auto& c) { EXPECT_EQ(c.BaudRate, 115200 - 65536); }},
      {"300-character path cut to 255, no separator added",
       Replace(kDefaultsFile, "WorkPath=", "WorkPath=" + path300),
       [&](auto& c) { EXPECT_EQ(c.WorkPath, path300.substr(0, 255)); }},
      {"254 characters gain the separator",
       Replace(kDefaultsFile, "DownloadPath=", "DownloadPath=" + path254),
       [&](auto& c) { EXPECT_EQ(c.DownloadPath, path254 + "/"); }},
      {"separator added once",
       Replace(Replace(kDefaultsFile, "WorkPath=", "WorkPath=/w/"), "DownloadPath=", "DownloadPath=/d"),
       [](auto& c) {
         // This value ends in a slash already and stays as it is, while "/d" below gains one.
         EXPECT_EQ(c.WorkPath, "/w/");
         EXPECT_EQ(c.DownloadPath, "/d/");
       }},
      {"numbers: hexadecimal, garbage, booleans",
       Replace(Replace(Replace(kDefaultsFile, "ComPort=0", "ComPort=0x10"), "Bits=8", "Bits=eight"),
               "ViewAttr=0", "ViewAttr=2"),
       [](auto& c) {
         // A 0x prefix is read as hexadecimal, so 0x10 gives 16. Text that is no number gives 0
         // instead of failing the load, and a boolean is true for 2 as well as for 1.
         EXPECT_EQ(c.ComPort, 16);
         EXPECT_EQ(c.Bits, 0);
         EXPECT_TRUE(c.ViewAttr);
       }},
      {"first character of Parity, keys missing read as empty or zero",
       "[Modem]\r\nParity=Even\r\n",
       [](auto& c) {
         // The file has one section with one key and CRLF line ends. Parity has to be there for
         // the load to succeed, and of "Even" just the first letter is kept.
         EXPECT_EQ(c.Parity, "E");
         // Empty and not "New User": the values of SetDefaults do not stand in for keys missing
         // from a file.
         EXPECT_EQ(c.UserHandle, "");
         EXPECT_EQ(c.BaudRate, 0);
         EXPECT_EQ(c.WorkPath, "/");
       }},
      {"the BBS address", Replace(kDefaultsFile, "BbsHost=", "BbsHost=bbs.example.org:2323"),
       [](auto& c) { EXPECT_EQ(c.BbsHost, "bbs.example.org:2323"); }},
  };
  // The name goes into the trace, so a failing check inside a lambda can be tied to its row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = LoadText(c.text);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.messages.empty());
    c.check(r.config);
  }
}

// Parity is the one setting tried here whose absence fails the load, and a key with no value
// counts the same as no key. Other missing keys are tolerated, as LoadCases shows.
TEST(Configuration, LoadFailures) {
  for (const std::string& text : {Replace(kDefaultsFile, "Parity=N\n", ""),
                                  Replace(kDefaultsFile, "Parity=N", "Parity=")}) {
    Loaded r = LoadText(text);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    // rfind with position 0 can match at the start only, so a result of 0 means the message begins
    // with this prefix. The text after it is left open.
    EXPECT_EQ(r.messages[0].rfind("Exception: ", 0), 0u) << r.messages[0];
  }

  // A folder without selvo.ini makes the load return false in silence, so a caller can start from
  // defaults without showing an error first.
  TempDir empty;
  Loaded none = Load(empty);
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.messages.empty()) << "a missing file is no error message";

  TempDir dir;
  // A directory under the settings file's name exists but cannot be read as a file. That separates
  // a read error, which is reported, from a missing file, which is not.
  std::filesystem::create_directory(dir / "selvo.ini");
  Loaded unreadable = Load(dir);
  EXPECT_FALSE(unreadable.ok);
  ASSERT_EQ(unreadable.messages.size(), 1u);
  EXPECT_EQ(unreadable.messages[0].rfind("Exception: ", 0), 0u);
}

// Saving merges into the file on disk. Known keys change in place, missing keys join their
// section, and missing sections go to the end after a blank line. Comments, unknown keys such as
// Colour, the unknown section Extra, the order of sections and the CRLF line ends all survive.
TEST(Configuration, SaveKeepsForeignContent) {
  TempDir dir;
  WriteFile(dir / "selvo.ini",
            "; my settings\r\n[Misc]\r\nQuoteChar=|\r\nColour=blue\r\n\r\n"
            "[Paths]\r\nWorkPath=/old/\r\n; keep me\r\n[Extra]\r\nA=1\r\n");
  Loaded r = Load(dir);
  // The failed load shows that a file the program cannot load is still merged into, not replaced.
  ASSERT_FALSE(r.ok) << "no Parity yet";
  // A fresh object that never loaded the file, so the foreign lines in the result can have come
  // only from the save reading the disk itself.
  TConfiguration config;
  config.SetDefaults(dir.path().string());
  config.QuoteChar = "|";
  config.WorkPath = "/w";
  ASSERT_TRUE(config.SaveConfiguration());
  // LastPacket lands after Colour but before the blank line that ends its section, and
  // DownloadPath lands before the comment "; keep me". WorkPath is written as "/w", since the
  // separator is added on loading and not on saving.
  EXPECT_EQ(ReadFile(dir / "selvo.ini"),
            "; my settings\r\n[Misc]\r\nQuoteChar=|\r\nColour=blue\r\nLastPacket=\r\n\r\n"
            "[Paths]\r\nWorkPath=/w\r\nDownloadPath=\r\n; keep me\r\n[Extra]\r\nA=1\r\n\r\n"
            "[User]\r\nUserHandle=New User\r\nUserRealName=New User\r\n\r\n"
            "[Reading]\r\nViewAttr=0\r\nClearWork=0\r\n\r\n"
            "[Modem]\r\nComPort=0\r\nBaudRate=57600\r\nBits=8\r\nParity=N\r\nStopBits=1\r\nBbsHost=\r\n");
}

TEST(Configuration, SaveFailures) {
  std::vector<std::string> messages;
  TConfiguration config;
  config.OnMessage = [&](const std::string& m) { messages.push_back(m); };
  // An empty folder stays blank instead of becoming "/", which is what lets the save refuse it.
  config.SetDefaults("");
  EXPECT_FALSE(config.SaveConfiguration());
  EXPECT_EQ(messages, std::vector<std::string>{"Configuration path is blank, cannot save!"});

  TempDir dir;
  WriteFile(dir / "file", "");
  // The folder's path runs through a regular file, so selvo.ini cannot be created there, whichever
  // user runs the test.
  config.ConfigFolder = (dir / "file").string() + "/";
  messages.clear();
  EXPECT_FALSE(config.SaveConfiguration());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Exception: ", 0), 0u) << messages[0];

  config.ConfigFolder = dir.path().string();
  // Written out, this value would end its line after "a" and leave "b" as a line of its own. The
  // save has to refuse before it creates the file, which the last check confirms.
  config.LastPacket = "a\nb";
  messages.clear();
  EXPECT_FALSE(config.SaveConfiguration()) << "a line break would add lines of its own";
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "selvo.ini"));
}

// The limit is 255 characters of UTF-8 text, not 255 bytes, and a cut falls between characters.
TEST(Configuration, CutToShortStringKeepsCharactersWhole) {
  std::string e = "\xC3\xA9";  // one character, two bytes
  EXPECT_EQ(tovrik::CutToShortString(std::string(300, 'a')), std::string(255, 'a'));
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += e;
  std::string cut = tovrik::CutToShortString(wide);
  // 300 characters of two bytes are cut to 255, which makes 510 bytes. A limit in bytes would give
  // 255 or fewer.
  EXPECT_EQ(cut.size(), 510u);
  // 254 letters and the two-byte character make 255 characters in 256 bytes. The two-byte
  // character stays whole and the "z" after it, the 256th character, is dropped.
  EXPECT_EQ(tovrik::CutToShortString(std::string(254, 'a') + e + "z"), std::string(254, 'a') + e);
}

// The rule takes the program's folder and the two environment values as arguments, so the table
// needs no change to the real environment. An absolute xdg value wins; a relative, empty or unset
// one gives way to .config under home.
TEST(Configuration, ProgramFolderRule) {
  TempDir dir;
  const std::string exe = dir.path().string();
  // This folder is not created, so the rows using it show that the program's folder need not
  // exist.
  const std::string gone = exe + "/not-there";
  struct Case {
    std::string exeFolder;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {exe, "/xdg", "/home/u", "/xdg/tovrik/"},
      {gone, "/xdg", "/home/u", "/xdg/tovrik/"},
      {gone, "/xdg/", "/home/u", "/xdg/tovrik/"},
      {gone, "relative", "/home/u", "/home/u/.config/tovrik/"},
      {gone, "", "/home/u", "/home/u/.config/tovrik/"},
      {gone, nullptr, "/home/u/", "/home/u/.config/tovrik/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tovrik::ResolveProgramFolder(c.exeFolder, c.xdg, c.home), c.expected)
        << c.exeFolder << " " << (c.xdg ? c.xdg : "(unset)");
  // A settings file there already makes a portable install: the settings stay
  // beside the program. Without a config folder at all they go there too.
  WriteFile(dir / "selvo.ini", "[User]\nUserHandle=Portable\n");
  // The same arguments as the first row of the table now give another answer, because selvo.ini
  // has appeared in the folder.
  EXPECT_EQ(tovrik::ResolveProgramFolder(exe, "/xdg", "/home/u"), exe + "/");
  std::filesystem::remove(dir / "selvo.ini");
  // The file is removed first, so this result comes from the missing environment values and not
  // from the portable rule.
  EXPECT_EQ(tovrik::ResolveProgramFolder(exe, nullptr, nullptr), exe + "/");


  // An installed program keeps its settings in the config folder, even in a
  // folder it could write; they start from a file beside it.
  namespace fs = std::filesystem;
  // A bin folder with share/tovrik next to it stands for the installed layout. Its selvo.ini does
  // not make it portable, unlike the file in the case before.
  fs::create_directories(dir / "usr/bin");
  fs::create_directories(dir / "usr/share/tovrik");
  WriteFile(dir / "usr/bin/selvo.ini", "[User]\nUserHandle=Beside\n");
  const std::string xdg = (dir / "xdg").string();
  // The call does more than name a folder: it creates xdg/tovrik and copies the file found beside
  // the program. The next check depends on this having run.
  EXPECT_EQ(tovrik::ResolveProgramFolder(dir / "usr/bin", xdg.c_str(), "/h"), xdg + "/tovrik/");
  EXPECT_EQ(ReadFile(dir / "xdg/tovrik/selvo.ini"), "[User]\nUserHandle=Beside\n");
  // Once there, that file is the settings file.
  WriteFile(dir / "xdg/tovrik/selvo.ini", "[User]\nUserHandle=Mine\n");
  // A second call must not copy again, or the user's saved settings would be overwritten by the
  // file beside the program at the next start.
  EXPECT_EQ(tovrik::ResolveProgramFolder(dir / "usr/bin", xdg.c_str(), "/h"), xdg + "/tovrik/");
  EXPECT_EQ(ReadFile(dir / "xdg/tovrik/selvo.ini"), "[User]\nUserHandle=Mine\n");

  // This one reads the real environment, so the result differs between machines and just the
  // trailing slash can be checked.
  std::string folder = tovrik::ProgramFolder();
  EXPECT_EQ(folder.back(), '/');
}

// A settings file beside the program that its user cannot write (another user's,
// or a read-only copy), or none at all: the settings go to the config folder,
// starting from the file's values, and a save there succeeds. Each case runs in a child process,
// as user nobody when the tests run as root (who may write anything).
TEST(Configuration, SettingsBesideTheProgramAreUsedOnlyWhenTheyCanBeSaved) {
  namespace fs = std::filesystem;
  // The two modes vary separately because a save beside the program needs both a writable file and
  // a writable folder; the second row fails on the folder alone.
  struct Case {
    const char* Name;
    int FileMode;  // -1: no file
    int FolderMode;
    bool Beside;  // the settings stay beside the program
  } cases[] = {
      {"read-only file", 0444, 0555, false},
      {"writable file in a read-only folder", 0666, 0555, false},
      {"writable file and folder", 0666, 0777, true},
      {"no file, read-only folder", -1, 0555, false},
      {"no file, writable folder", -1, 0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    // The child may run as another user and must be able to pass through this folder to reach the
    // two inside it.
    chmod(dir.path().c_str(), 0755);
    const fs::path program = dir / "program", xdg = dir / "xdg";
    fs::create_directories(program);
    fs::create_directories(xdg);
    // Parity is included because a file without it does not load. The comment line serves as a
    // marker that shows whether the copy kept the text and not just the values.
    const std::string besideText = "; beside the program\n[User]\nUserHandle=Beside\n[Modem]\nParity=N\n";
    if (c.FileMode >= 0) {
      WriteFile(program / "selvo.ini", besideText);
      chmod((program / "selvo.ini").c_str(), static_cast<mode_t>(c.FileMode));
    }
    // Set after the file is written, since a user other than root could not create it in a folder
    // of mode 0555.
    chmod(program.c_str(), static_cast<mode_t>(c.FolderMode));
    chmod(xdg.c_str(), 0777);

    // The child's exit code names the first check that failed.
    const pid_t pid = fork();
    // A failed fork returns -1, which must not reach waitpid, where -1 means whichever child ends
    // first.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group is changed before the user, because a process that is no longer root may not
      // change its group. A process that was not root to begin with skips both calls and is bound
      // by the modes as it is. Code 99 tells the parent to skip instead of fail.
      if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) _exit(99);
      const std::string expected = c.Beside ? program.string() + "/" : xdg.string() + "/tovrik/";
      const std::string folder = tovrik::ResolveProgramFolder(program, xdg.c_str(), "/home/none");
      if (folder != expected) _exit(1);
      TConfiguration config;
      const bool loaded = config.LoadConfiguration(folder);
      // A load has to succeed exactly when there was a file, including the rows where it had to be
      // copied to the config folder first.
      if (loaded != (c.FileMode >= 0)) _exit(2);
      if (loaded && config.UserHandle != "Beside") _exit(3);
      // Without a file the object has no ConfigFolder to save to until SetDefaults supplies it.
      if (!loaded) config.SetDefaults(folder);
      config.UserHandle = "Saved";
      if (!config.SaveConfiguration()) _exit(4);
      const std::string saved = ReadFile(fs::path(folder) / "selvo.ini");
      if (saved.find("UserHandle=Saved\n") == std::string::npos) _exit(5);
      if (loaded && saved.find("; beside the program\n") == std::string::npos) _exit(6);
      // When the settings moved to the config folder, the file beside the program must still hold
      // its original text.
      if (!c.Beside && c.FileMode >= 0 && ReadFile(program / "selvo.ini") != besideText) _exit(7);
      // _exit leaves without running destructors or exit handlers, so the child does not clean up
      // dir, which the parent still owns, or go on with the parent's test run.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal has to
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    // Skipping returns from the whole test, so the remaining cases do not run either.
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot become user nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
  }
}

// A folder setting saved empty loads as the root; it is saved empty again, and a
// root typed in names no folder either (the user's own is used), so it is saved
// empty too. The load rule itself stays.
TEST(Configuration, FolderSettingsThatNameNoFolderAreSavedEmpty) {
  TempDir dir;
  WriteFile(dir / "selvo.ini", kDefaultsFile);
  Loaded loaded = Load(dir);
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.config.DownloadPath, "/");
  EXPECT_EQ(loaded.config.WorkPath, "/");
  loaded.config.LastPacket = "/d/A.QWK";  // what opening a packet saves
  ASSERT_TRUE(loaded.config.SaveConfiguration());
  // One line differs from the default file. The paths were "/" in memory and went back as empty,
  // so saving an unrelated setting does not turn an unset folder into the root.
  EXPECT_EQ(ReadFile(dir / "selvo.ini"), Replace(kDefaultsFile, "LastPacket=\n", "LastPacket=/d/A.QWK\n"));

  // Spellings of the root count as unset, as empty text does. A single "." names the current
  // folder, not the root, and is kept.
  const struct {
    const char* path;
    bool unset;
  } cases[] = {{"", true}, {"/", true}, {"//", true}, {"/.", true}, {"/./", true},
               {"/d", false}, {"/d/", false}, {"d", false}, {".", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(tovrik::IsUnsetFolder(c.path), c.unset) << c.path;
    // One object and one file serve every row, so a value left over from the row before would show
    // up as a mismatch.
    loaded.config.DownloadPath = loaded.config.WorkPath = c.path;
    ASSERT_TRUE(loaded.config.SaveConfiguration());
    const std::string saved = c.unset ? "" : c.path;
    const std::string ini = ReadFile(dir / "selvo.ini");
    // The line breaks around both keys pin the whole values: "/d" must be saved as "/d", with
    // neither a slash added nor one removed from "/d/".
    EXPECT_NE(ini.find("\nDownloadPath=" + saved + "\nWorkPath=" + saved + "\n"), std::string::npos) << c.path << ini;
  }
}

// The port is 23 when none is given and must otherwise be a plain number from 1 to 65535. Spaces
// around the address are dropped, but one inside it is refused. With an IPv6 address a port needs
// brackets: "[::1]:24" splits into ::1 and 24, while "fe80::1" is taken whole as the host.
TEST(Configuration, BbsAddress) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"bbs.example.org", true, "bbs.example.org", 23},
      {" bbs.example.org:2323 ", true, "bbs.example.org", 2323},
      {"10.0.0.1:65535", true, "10.0.0.1", 65535},
      {"[::1]:24", true, "::1", 24},
      {"[fe80::1]", true, "fe80::1", 23},
      {"fe80::1", true, "fe80::1", 23},
      {"", false, "", 0},
      {"   ", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:23x", false, "", 0},
      {":23", false, "", 0},
      {"two words", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]x", false, "", 0},
  };
  for (const Case& c : cases) {
    auto a = tovrik::ParseBbsAddress(c.text);
    // Stops at the first wrong row. For refused addresses the host and port in the table are
    // placeholders and are not compared.
    ASSERT_EQ(a.has_value(), c.valid) << c.text;
    if (a) {
      EXPECT_EQ(a->Host, c.host) << c.text;
      EXPECT_EQ(a->Port, c.port) << c.text;
    }
  }
}

}  // namespace
