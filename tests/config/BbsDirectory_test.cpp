/*
 * Checks a BBS directory through its edits, its saved file and its import of plain text lists.
 * Put, Remove and Import change the entries, and the tests then look at their order, at the
 * default and last connected names, and at what DialEntry picks. Each test fills a directory of
 * its own, so none depends on another.
 */
#include "config/BbsDirectory.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "config/IniFile.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

TBbsEntry Entry(std::string name, std::string address, TBbsProtocol protocol = TBbsProtocol::Telnet) {
  TBbsEntry e;
  e.Name = std::move(name);
  e.Address = std::move(address);
  e.Protocol = protocol;
  return e;
}

TEST(BbsDirectory, SavedAndReadBackWhole) {
  test::TempDir dir;
  TBbsDirectory d;
  TBbsEntry full = Entry("Dark Realms", "bbs.example.org:2323", TBbsProtocol::Ssh);
  full.User = "sysop";
  full.Charset = TBbsCharset::Utf8;
  full.DownloadPath = "/home/me/qwk/";
  full.MailRunUrl = "https://bbs.example.org/qwk";
  full.QwkId = "DARKREAL";
  full.MailRunUser = "me";
  d.Put(full);
  d.Put(Entry("[v6] board", "[::1]:23"));
  // Differs in letter case from the entry "Dark Realms", which DialEntry must still find after
  // loading.
  d.DefaultName = "dark realms";
  d.LastConnectedName = "[v6] board";
  const auto file = BbsDirectoryFile(dir.path().string() + "/");
  d.Save(file);

  const TBbsDirectory back = TBbsDirectory::Load(file);
  EXPECT_EQ(back.Entries, d.Entries);
  EXPECT_EQ(back.LastConnectedName, "[v6] board");
  ASSERT_NE(back.DialEntry(), nullptr);
  EXPECT_EQ(back.DialEntry()->Name, "Dark Realms");
  // A file that does not exist loads as an empty directory instead of throwing.
  EXPECT_EQ(TBbsDirectory::Load(dir / "none.ini").Entries.size(), 0u);
  EXPECT_EQ(TBbsDirectory::Load(dir / "none.ini").DialEntry(), nullptr);

  // An entry that is not sound in the file is skipped, the others stay.
  TIniFile ini = TIniFile::Open(file.string());
  // Port 99999 is above 65535, so the first entry put, "Dark Realms", is dropped on loading.
  ini.WriteString("BBS 1", "Address", "host:99999");
  ini.UpdateFile();
  const TBbsDirectory damaged = TBbsDirectory::Load(file);
  ASSERT_EQ(damaged.Entries.size(), 1u);
  EXPECT_EQ(damaged.Entries[0].Name, "[v6] board");
  // The default's entry is gone, and DialEntry does not fall back to the one left, although it was
  // the last connected.
  EXPECT_EQ(damaged.DialEntry(), nullptr);
}

TEST(BbsDirectory, EditsKeepNamesUniqueAndTheDefaultInStep) {
  TBbsDirectory d;
  d.Put(Entry("One", "one.example.org"));
  d.Put(Entry("Two", "two.example.org:23"));
  d.DefaultName = "One";
  d.LastConnectedName = "One";
  EXPECT_THROW(d.Put(Entry("two", "elsewhere")), std::invalid_argument);
  EXPECT_THROW(d.Put(Entry("", "host")), std::invalid_argument);
  EXPECT_THROW(d.Put(Entry("Bad", "host:0")), std::invalid_argument);
  EXPECT_THROW(d.Put(Entry("Two", "x"), "One"), std::invalid_argument) << "renamed onto another entry";

  // The second argument names the entry to replace, in any letter case; the new one takes its
  // place at index 0.
  d.Put(Entry("Uno", "one.example.org:2323"), "one");
  ASSERT_EQ(d.Entries.size(), 2u);
  EXPECT_EQ(d.Entries[0].Name, "Uno");
  EXPECT_EQ(d.DefaultName, "Uno");
  EXPECT_EQ(d.LastConnectedName, "Uno");
  d.Put(Entry("uno", "one.example.org"), "Uno");  // a change of letter case only
  EXPECT_EQ(d.Entries[0].Name, "uno");

  // Removing the entry clears both names that pointed to it.
  EXPECT_TRUE(d.Remove("UNO"));
  EXPECT_FALSE(d.Remove("Uno"));
  EXPECT_EQ(d.DefaultName, "");
  EXPECT_EQ(d.LastConnectedName, "");
  ASSERT_EQ(d.Entries.size(), 1u);
}

TEST(BbsDirectory, ImportsAPlainList) {
  TBbsDirectory d;
  d.Put(Entry("Known", "known.example.org"));
  const TBbsImport result = d.Import(
      "# my boards\r\n"
      "The Pit  pit.example.org:2323\r\n"
      "\n"
      "Known other.example.org\n"
      "lonely\n"
      "Bad Port host:70000\n"
      "Last one [::1]:23");
  EXPECT_EQ(result.Added, 2);
  ASSERT_EQ(result.Problems.size(), 3u);
  EXPECT_EQ(result.Problems[0], "line 4: \"Known\" is in the directory already");
  EXPECT_EQ(result.Problems[1], "line 5: a name and an address are needed");
  EXPECT_TRUE(result.Problems[2].starts_with("line 6: ")) << result.Problems[2];
  ASSERT_EQ(d.Entries.size(), 3u);
  EXPECT_EQ(d.Entries[1].Name, "The Pit");
  EXPECT_EQ(d.Entries[1].Address, "pit.example.org:2323");
  EXPECT_EQ(d.Entries[2].Address, "[::1]:23");
}

}  // namespace
}  // namespace tovrik
