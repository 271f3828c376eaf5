/*
 * Checks the INI class on text held in memory, then on disk. FromText loads a string, the reading
 * cases query it through ReadString, ReadInteger, ReadBool and ValueExists, and the writing cases
 * compare the whole of Text() afterwards, so a change outside the written value shows up too. The
 * disk case writes a value in memory and calls UpdateFile, the step that brings it to the file;
 * failures to read or write the file are expected as EIniFileError.
 */
#include "config/IniFile.h"

#include <gtest/gtest.h>

#include <climits>

#include "support/TestSupport.h"

using tovrik::EIniFileError;
using tovrik::TIniFile;

namespace {

TIniFile FromText(const std::string& text) {
  TIniFile ini;
  ini.SetText(text);
  return ini;
}

TEST(IniFile, ReadsSectionsKeysAndLineEnds) {
  for (const char* end : {"\n", "\r\n"}) {
    std::string e = end;
    // A UTF-8 byte order mark opens the text and must not disturb the first line. For a repeated
    // key or section the first one wins: Dup reads "first" although "dup" follows, and the keys
    // below the later [Paths] give the default.
    TIniFile ini = FromText("\xEF\xBB\xBF; comment" + e + "[Paths]" + e + "  WorkPath = /w/ " + e +
                            "# DownloadPath=commented" + e + "[user]" + e + "UserHandle=\"Bob\"" + e +
                            "Empty=" + e + "Dup=first" + e + "dup=second" + e + "[Paths]" + e +
                            "DownloadPath=later section" + e + "Last=no line end");
    SCOPED_TRACE(e == "\n" ? "LF" : "CRLF");
    EXPECT_EQ(ini.ReadString("Paths", "WorkPath", "?"), "/w/");
    EXPECT_EQ(ini.ReadString("PATHS", "workpath", "?"), "/w/");
    EXPECT_FALSE(ini.ValueExists("Paths", "DownloadPath")) << "comment or a second section";
    EXPECT_EQ(ini.ReadString("User", "UserHandle", "?"), "\"Bob\"") << "quotes kept as written";
    EXPECT_TRUE(ini.ValueExists("User", "Empty"));
    EXPECT_EQ(ini.ReadString("User", "Empty", "?"), "");
    EXPECT_EQ(ini.ReadString("User", "Dup", "?"), "first");
    EXPECT_EQ(ini.ReadString("Paths", "Last", "?"), "?");
    EXPECT_EQ(ini.ReadString("Paths", "DownloadPath", "?"), "?");
    EXPECT_EQ(ini.ReadString("User", "Last", "?"), "?");
    EXPECT_EQ(ini.ReadString("Missing", "Key", "dflt"), "dflt");
  }
}

TEST(IniFile, IntegersAndBooleans) {
  struct Case {
    const char* value;
    // None of the valid values is -7, so -7 can come from the default alone.
    int32_t integer;  // ReadInteger with default -7
    bool boolean;     // ReadBool with default false
  } cases[] = {
      {"42", 42, true},         {" -3 ", -3, true},       {"0", 0, false},
      {"0x1F", 31, true},       {"0XfF", 255, true},      {"2147483647", INT32_MAX, true},
      {"-2147483648", INT32_MIN, true}, {"2147483648", -7, false}, {"0x", -7, false},
      {"12abc", -7, false},     {"yes", -7, false},       {"", -7, false},
      {"+5", 5, true},          {"1.5", -7, false},
  };
  // "2147483648" is one above INT32_MAX and gives the default instead of a wrapped number; "0x"
  // has no digits after its prefix.
  for (const Case& c : cases) {
    TIniFile ini = FromText(std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", -7), c.integer) << c.value;
    EXPECT_EQ(ini.ReadBool("S", "K", false), c.boolean) << c.value;
  }
  EXPECT_TRUE(FromText("[S]\nK=x\n").ReadBool("S", "K", true)) << "not a number gives the default";
}

TEST(IniFile, WritingKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"replace in place, CRLF kept",
       "; mine\r\n[Paths]\r\nWorkPath = /old/\r\nOther=1\r\n\r\n[Misc]\r\nX=y\r\n",
       "; mine\r\n[Paths]\r\nWorkPath = /new/\r\nOther=1\r\n\r\n[Misc]\r\nX=y\r\n"},
      {"new key after the section's last key",
       "[Paths]\nA=1\n\n; about Misc\n[Misc]\n", "[Paths]\nA=1\nWorkPath=/new/\n\n; about Misc\n[Misc]\n"},
      {"new section at the end, last line end added",
       "[Misc]\r\nX=y", "[Misc]\r\nX=y\r\n\r\n[Paths]\r\nWorkPath=/new/\r\n"},
      {"empty value replaced", "[Paths]\nWorkPath=\n", "[Paths]\nWorkPath=/new/\n"},
      {"new file", "", "[Paths]\nWorkPath=/new/\n"},
  };
  for (const Case& c : cases) {
    TIniFile ini = FromText(c.before);
    // A new line takes the line end already used in the text, and LF if the text is empty.
    // Replacing a value keeps the spaces around its "=".
    ini.WriteString("Paths", "WorkPath", "/new/");
    EXPECT_EQ(ini.Text(), c.after) << c.name;
  }
}

TEST(IniFile, RefusesLineBreaksInValues) {
  TIniFile ini = FromText("[Misc]\nLastPacket=a\n");
  // Written out as it stands, this value would read back as a section of its own with a WorkPath
  // in it.
  EXPECT_THROW(ini.WriteString("Misc", "LastPacket", "x\n[Paths]\nWorkPath=/"), EIniFileError);
  EXPECT_EQ(ini.Text(), "[Misc]\nLastPacket=a\n");
}

TEST(IniFile, FileRoundTripAndErrors) {
  tovrik::test::TempDir dir;
  std::string name = (dir / "sub/selvo.ini").string();
  // Neither the file nor its folder exists yet; opening gives an empty text and no error.
  TIniFile missing = TIniFile::Open(name);
  EXPECT_EQ(missing.Text(), "");
  missing.WriteString("S", "K", "v");
  missing.UpdateFile();  // creates the folder
  EXPECT_EQ(tovrik::test::ReadFile(name), "[S]\nK=v\n");
  EXPECT_EQ(TIniFile::Open(name).ReadString("S", "K", ""), "v");

  // A folder where the file should be cannot be read; a file where the folder
  // should be cannot be written into.
  std::filesystem::create_directory(dir / "folder.ini");
  EXPECT_THROW(TIniFile::Open((dir / "folder.ini").string()), EIniFileError);
  tovrik::test::WriteFile(dir / "plain", "x");
  // The constructor and WriteString stand outside the try block, so the expected error has to come
  // from UpdateFile.
  TIniFile blocked((dir / "plain/selvo.ini").string());
  blocked.WriteString("S", "K", "v");
  try {
    blocked.UpdateFile();
    ADD_FAILURE() << "no error";
  } catch (const EIniFileError& e) {
    EXPECT_NE(std::string(e.what()).find("plain"), std::string::npos) << e.what();
  }
}

}  // namespace
