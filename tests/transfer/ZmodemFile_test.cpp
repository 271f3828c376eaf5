// The receiver's decisions about an offered file: the file information, the
// local name, and the management options against an existing file.
#include <gtest/gtest.h>

#include <string>

#include "transfer/ZmodemFile.h"

namespace tovrik {
namespace {

// The size is passed along with the pointer, so the NUL bytes inside the sample text reach the
// parser. The 999 stands in for the current time, which lets a case tell a missing date (999) from
// an unusable one (0).
TZFileInfo Parse(const std::string& s, bool upcase = true) {
  return ParseFileInfo({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, upcase, 999);
}

TEST(ZmodemFile, FileInformation) {
  using namespace std::string_literals;
  struct TCase {
    std::string In;
    std::string Name;
    int32_t Length;
    int64_t Date;
  };
  // The literals are split after \0 because a digit right behind it would join the octal escape:
  // "\07" is one byte, not a NUL and a 7. The s suffix keeps the embedded NULs. Dates are octal,
  // so 01437141776 * 8 + 6 is the field's 14371417766 with its last digit appended by hand. A bad
  // length gives 0 and leaves the date after it readable.
  const TCase cases[] = {
      {"packet.qwk\0" "12345 14371417766 100644 0 1 12345\0"s, "PACKET.QWK", 12345, 01437141776 * 8 + 6},
      {"a\0" "7 0\0"s, "A", 7, 0},                      // "0": 1970-01-01 00:00 UTC
      {"a\0" "7 00000017\0"s, "A", 7, 017},             // leading zeros
      {"a\0" "7 \0"s, "A", 7, 999},                     // empty: now
      {"a\0" "7"s, "A", 7, 999},                        // no date at all
      {"a\0" "7 17\r\n"s, "A", 7, 017},                 // trailing control bytes
      {"a\0" "7 19\0"s, "A", 7, 0},                     // not octal
      {"a\0" "7 777777777777\0"s, "A", 7, 0},           // 12 digits
      {"a\0" "7 0000000000000000017\0"s, "A", 7, 017},  // long only by its leading zeros
      {"a\0" "x7 1\0"s, "A", 0, 1},                     // length not a number
      {"a\0" "99999999999 1\0"s, "A", 0, 1},            // beyond 32 bits
      {"a\0" " 1\0"s, "A", 0, 1},                       // empty length
      {"a"s, "A", 0, 999},                              // name without its NUL
      {"dir/Sub\\mixed.Qwk\0" "1\0"s, "DIR/SUB\\MIXED.QWK", 1, 999},
      {"\xe9t\xe9.txt\0" "1\0"s, "\xe9T\xe9.TXT", 1, 999},  // only ASCII letters change
  };
  for (const TCase& c : cases) {
    const TZFileInfo info = Parse(c.In);
    EXPECT_EQ(info.Name, c.Name) << c.In;
    EXPECT_EQ(info.Length, c.Length) << c.In;
    EXPECT_EQ(info.Date, c.Date) << c.In;
  }
  EXPECT_EQ(Parse("Mixed.Case\0"s, false).Name, "Mixed.Case");
  // A name of 300 bytes is cut to 254.
  EXPECT_EQ(Parse(std::string(300, 'n') + "\0" "5\0"s).Name, std::string(254, 'N'));
  // The cut must not shift the fields: parsing resumes after the NUL in the input, so the 5 is
  // still found as the length.
  EXPECT_EQ(Parse(std::string(300, 'n') + "\0" "5\0"s).Length, 5);
}

TEST(ZmodemFile, LocalName) {
  // What counts is the part after the last slash, backslash or colon, and it is judged after the
  // cut, so "dir/.." is refused like "..". Control bytes and 0x7f become underscores. "\x01" is
  // split from "b" because b is a hex digit and would extend the escape.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"PACKET.QWK", "PACKET.QWK"},
      {"DIR/SUB/PACKET.QWK", "PACKET.QWK"},
      {"C:\\BBS\\OUT\\PACKET.QWK", "PACKET.QWK"},
      {"C:PACKET.QWK", "PACKET.QWK"},
      {"../../etc/passwd", "passwd"},
      {"/etc/passwd", "passwd"},
      {"a\x01" "b\x1b[2J\x7f", "a_b_[2J_"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"dir/..", std::nullopt},
      {"dir/", std::nullopt},
      {"c:", std::nullopt},
      {"...", "..."},
      {".hidden", ".hidden"},
  };
  for (const auto& [offered, want] : cases) EXPECT_EQ(LocalFileName(offered), want) << offered;
}

TEST(ZmodemFile, ManagementOptionOfTheHeader) {
  EXPECT_EQ(FileManagementOption(0, false, 5), 7u) << "none stated: protect";
  // The local byte 5 has no effect while the second argument is false.
  EXPECT_EQ(FileManagementOption(4, false, 5), 4u);
  EXPECT_EQ(FileManagementOption(0x80, false, 5), 0x87u) << "skip-if-absent alone: protect, skip kept";
  EXPECT_EQ(FileManagementOption(0x84, false, 5), 0x84u);
  // The default is filled in after the local byte has been chosen: 0x80 has no option in its low
  // bits, so it becomes 0x80 | 7 = 0x87.
  EXPECT_EQ(FileManagementOption(0x80, true, 0x80), 0x87u);
  // Such an offer of an existing file leaves it alone.
  EXPECT_EQ(DecideOpen({true, 100, 5000}, {"F", 50, 9000}, FileManagementOption(0x80, false, 5), 0, false),
            TZOpenAction::oaSkipExisting);
  EXPECT_EQ(FileManagementOption(4, true, 5 | 0x80), 5u | 0x80u) << "the local byte replaces the sender's";
  EXPECT_EQ(FileManagementOption(4, true, 0), 7u);
}

TEST(ZmodemFile, OpenDecisions) {
  using A = TZOpenAction;
  const TZLocalFile none{};
  // An existing file of 100 bytes dated 5000; the lengths and dates in the table are picked around
  // these two values.
  const TZLocalFile small{true, 100, 5000};
  struct TCase {
    const char* Name;
    TZLocalFile Local;
    int32_t Length;
    int64_t Date;
    // Handed to DecideOpen as it stands, so the row with 0 overwrites, whereas
    // FileManagementOption would have turned that 0 into 7.
    uint32_t Management;
    // 3 in the low bits asks for a resume, also with 0x80 set; a 1 resumes only together with
    // Recover.
    uint32_t Conversion;
    bool Recover;
    A Action;
  };
  // Dates one second apart count as equal: against 5000, 5001 is not newer and 4999 is not
  // different, but 5002 and 4998 are. Resume takes precedence over protect when the offer is
  // longer, as 200 is against 100; at an equal 100 the management option decides again and the
  // file is skipped.
  const TCase cases[] = {
      {"absent", none, 10, 0, 7, 0, false, A::oaCreate},
      {"absent, skip-if-absent", none, 10, 0, 0x84, 0, false, A::oaSkipAbsent},
      {"absent, resume asked", none, 10, 0, 7, 3, false, A::oaCreate},
      {"protect", small, 200, 9000, 7, 0, false, A::oaSkipExisting},
      {"none", small, 50, 0, 0, 0, false, A::oaOverwrite},
      {"clobber", small, 50, 0, 4, 0, false, A::oaOverwrite},
      {"clobber, skip-if-absent", small, 50, 0, 0x84, 0, false, A::oaOverwrite},
      {"newer-or-longer: longer", small, 101, 5000, 1, 0, false, A::oaOverwrite},
      {"newer-or-longer: newer", small, 50, 5002, 1, 0, false, A::oaOverwrite},
      {"newer-or-longer: neither", small, 100, 5001, 1, 0, false, A::oaSkipExisting},
      {"newer: 2 s later", small, 10, 5002, 5, 0, false, A::oaOverwrite},
      {"newer: 1 s later is not", small, 10, 5001, 5, 0, false, A::oaSkipExisting},
      {"crc acts as newer", small, 10, 5002, 2, 0, false, A::oaOverwrite},
      {"append", small, 10, 0, 3, 0, false, A::oaAppend},
      {"different: same", small, 100, 4999, 6, 0, false, A::oaSkipExisting},
      {"different: length", small, 101, 5000, 6, 0, false, A::oaOverwrite},
      {"different: date", small, 100, 4998, 6, 0, false, A::oaOverwrite},
      {"resume: longer offer", small, 200, 0, 7, 3, false, A::oaResume},
      {"resume: ZCRESUM among other bits", small, 200, 0, 7, 0x83, false, A::oaResume},
      {"resume by the local setting", small, 200, 0, 7, 1, true, A::oaResume},
      {"resume: offer not longer", small, 100, 0, 7, 3, false, A::oaSkipExisting},
  };
  for (const TCase& c : cases) {
    // The offered name stays at its default, as the rows vary only length and date.
    TZFileInfo offered;
    offered.Length = c.Length;
    offered.Date = c.Date;
    EXPECT_EQ(DecideOpen(c.Local, offered, c.Management, c.Conversion, c.Recover), c.Action) << c.Name;
  }
}

}  // namespace
}  // namespace tovrik
