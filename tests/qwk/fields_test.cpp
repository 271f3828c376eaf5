// Field operations on header blocks: MBF numbers, field texts, numbers, status bytes,
// header dates, and the names built from packet data.
#include <gtest/gtest.h>

#include <cstring>

#include "qwk/PacketBuilder.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkMessage.h"

namespace tovrik {
namespace {

// Checks the conversions between the raw bytes of a packet and the values made from them: MBF
// numbers to integers, fixed-width header fields to text and back, and header dates to their shown
// form. Table rows pair an input with its expected result, edge values included. The tests share
// no state. Those that work on header fields build a QwkBlock and address it through the QwkHeader
// offsets, so they depend on that layout.
TEST(MsbinToInt, Cases) {
  struct Case {
    uint8_t b[4];
    int32_t want;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x81}, 1},
      {{0x00, 0x00, 0x40, 0x82}, 3},
      {{0x00, 0x00, 0x16, 0x89}, 300},
      {{0x00, 0x00, 0x7A, 0x8D}, 8000},
      {{0xFF, 0xFF, 0xFF, 0x00}, 0},               // exponent 0 is zero, whatever the mantissa
      {{0x00, 0x00, 0x80, 0x81}, -1},              // sign bit
      {{0x00, 0x00, 0x00, 0x80}, 0},               // 0.5: the fraction is dropped
      {{0x00, 0x00, 0x40, 0x81}, 1},               // 1.5
      {{0x00, 0x00, 0x00, 0x01}, 0},               // shift right by 151
      {{0xFF, 0xFF, 0x7F, 0x9F}, 2147483520},      // largest that fits (s = 7)
      {{0x00, 0x00, 0x00, 0xA0}, INT32_MAX},       // 2^31 saturates
      {{0x00, 0x00, 0x80, 0xFF}, INT32_MIN},       // huge negative saturates
  };
  // Worked row: 00 00 16 89 has the mantissa 0x960000 once its implied top bit is set, and the
  // exponent 0x89 shifts it right by 152 - 137 = 15 bits, which gives 300.
  for (const auto& c : cases) {
    EXPECT_EQ(MsbinToInt(c.b), c.want) << std::hex << int(c.b[0]) << " " << int(c.b[1]) << " "
                                       << int(c.b[2]) << " " << int(c.b[3]);
  }
}

TEST(MsbinToInt, ReadsWhatAnIndependentEncoderWrites) {
  // The values sit around byte boundaries and end at 16777215 = 2^24 - 1, where all 24 mantissa
  // bits are in use; each must survive the round trip exactly, with either sign.
  for (int64_t v : {1, 2, 127, 128, 129, 255, 256, 65535, 65536, 99999, 8388607, 8388608, 16777215}) {
    const auto b = test::MbfBytes(v);
    EXPECT_EQ(MsbinToInt(b.data()), v);
    const auto n = test::MbfBytes(-v);
    EXPECT_EQ(MsbinToInt(n.data()), -v);
  }
}

TEST(FieldText, KeepsCodes32To127AndTrimsNothing) {
  struct Case {
    std::string field;
    std::string want;
  } cases[] = {
      {std::string("Hello") + std::string(20, '\0'), "Hello"},
      {"a\tb", "ab"},
      {"caf\x82 ", "caf "},
      {"  x  ", "  x  "},
      {"del\x7F", "del\x7F"},
      {"\x1F\x80\xFF", ""},
  };
  for (const auto& c : cases) {
    // The length is passed explicitly because a field is not NUL-terminated: the first row hands
    // over 25 bytes, 20 of them NUL.
    EXPECT_EQ(FieldText(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size()), c.want);
  }
}

TEST(LeadingNumber, Cases) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"12    ", 12}, {"  5", 5},   {"", 0},         {"x1", 0},           {"     2", 2},
      {"4", 4},       {"12a3", 12}, {"-7", -7},      {"+8", 8},           {"-", 0},
      {"2147483647", INT32_MAX},    {"2147483648", 214748364},  // the overflowing digit offends
      {"-2147483648", INT32_MIN},
  };
  // The range check depends on the sign: 2147483648 loses its last digit, while -2147483648 is
  // still accepted whole.
  for (const auto& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.want) << '"' << c.text << '"';
}

TEST(PutFieldText, FillsCutsAndRefusesHugeTexts) {
  QwkBlock block;
  // A filler that is neither blank nor part of the texts shows both a missing pad and a write
  // outside the field.
  block.fill('#');
  PutFieldText("Greetings", block, QwkHeader::Subject);
  // Subject is 25 bytes wide, so 9 letters are followed by 16 blanks; FieldText trims nothing and
  // lets the padding be checked.
  EXPECT_EQ(FieldText(block, QwkHeader::Subject), "Greetings" + std::string(16, ' '));
  EXPECT_EQ(block[QwkHeader::Subject.Offset - 1], '#');  // neighbours untouched
  EXPECT_EQ(block[QwkHeader::Subject.Offset + 25], '#');

  PutFieldText(std::string(30, 'x') , block, QwkHeader::Subject);
  EXPECT_EQ(FieldText(block, QwkHeader::Subject), std::string(25, 'x'));

  // 32676 is the longest text that is cut to fit; one character more stores ERR in place of the
  // text.
  PutFieldText(std::string(32676, 'y'), block, QwkHeader::Subject);
  EXPECT_EQ(FieldText(block, QwkHeader::Subject), std::string(25, 'y'));
  PutFieldText(std::string(32677, 'y'), block, QwkHeader::Subject);
  EXPECT_EQ(FieldText(block, QwkHeader::Subject), "ERR" + std::string(22, ' '));
}

TEST(StatusByteText, Table) {
  struct Case {
    uint8_t b;
    const char* want;
  } cases[] = {
      {' ', "Public/Unread"},
      {'!', "Group PW Protected/Unread"},
      {'#', "Group PW Protected/Read"},
      {'$', "Group PW Protected to All"},
      {'%', "Sender PW Protected/Unread"},
      {'*', "Private/Read/Other"},
      {'+', "Private/Read"},
      {'-', "Public/Read"},
      {'^', "Sender PW Protected/Read"},
      {'`', "Comment To Sysop/Read"},
      {'~', "Comment To Sysop/Unread"},
      {'V', "Unknown Attribute! ->V<-"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusByteText(c.b), c.want) << c.b;
}

// Builds a blank header with only date and time set. The copies are capped at the field widths, 8
// and 5, so a short text leaves blanks at its right end.
QwkBlock HeaderWith(const std::string& date, const std::string& time) {
  QwkBlock h;
  h.fill(' ');
  std::memcpy(h.data() + QwkHeader::Date.Offset, date.data(), std::min<size_t>(date.size(), 8));
  std::memcpy(h.data() + QwkHeader::Time.Offset, time.data(), std::min<size_t>(time.size(), 5));
  return h;
}

// Years 80 to 99 belong to 1900 and 00 to 79 to 2000, hence the rows on both sides of the break.
// Blanks may replace leading zeros, and the weekday is worked out from the date.
TEST(HeaderDate, TwoDigitYearsSpan1980To2079) {
  struct Case {
    const char* date;
    const char* time;
    const char* shown;
  } cases[] = {
      {"12-31-99", "23:59", "Fri Dec 31 1999 11:59 PM"},
      {"01-01-80", "00:00", "Tue Jan 01 1980 12:00 AM"},
      {"01-01-00", "12:00", "Sat Jan 01 2000 12:00 PM"},
      {"12-31-79", "11:05", "Sun Dec 31 2079 11:05 AM"},
      {"02-29-24", "13:30", "Thu Feb 29 2024 01:30 PM"},
      {"01-16-26", "03:05", "Fri Jan 16 2026 03:05 AM"},
      {" 1- 2-94", " 3: 4", "Sun Jan 02 1994 03:04 AM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatHeaderDate(HeaderDateTime(HeaderWith(c.date, c.time))), c.shown) << c.date;
  }
}

// Position matters: "1:00" is stored with a blank behind it, so its colon sits one column early,
// unlike " 3: 4" above. 02-29-23 fails because 2023 is no leap year.
TEST(HeaderDate, BadFieldsAreConversionErrors) {
  struct Case {
    const char* date;
    const char* time;
  } cases[] = {
      {"13-01-99", "10:00"}, {"02-29-23", "10:00"}, {"00-10-99", "10:00"}, {"ab-01-99", "10:00"},
      {"12-31-9", "10:00"},  {"", "10:00"},         {"12-31-99", "24:00"}, {"12-31-99", "12:60"},
      {"12-31-99", "1:00"},  {"12-31-99", "xx:00"}, {"12-31-99", ""},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(HeaderDateTime(HeaderWith(c.date, c.time)), EQwkError) << c.date << " " << c.time;
  }
}

TEST(PacketNames, BbsIdAndSafeFileNames) {
  EXPECT_EQ(BbsIdFromLine("0000,HISPAMSX"), "HISPAMSX");
  EXPECT_EQ(BbsIdFromLine("0 ,Benden"), "Benden");
  EXPECT_EQ(BbsIdFromLine("1,A,B"), "A,B");  // only the first comma separates
  EXPECT_EQ(BbsIdFromLine("  MYBBS  "), "MYBBS");  // no comma: the whole line, trimmed
  EXPECT_EQ(BbsIdFromLine("12,"), "");

  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"MYBBS", "MYBBS"}, {"../etc/x", "..etcx"}, {"a\\b", "ab"}, {"a\tb\x7F", "ab"},
      {".", ""},          {"..", ""},             {"/", ""},      {"./", ""},
      {"caf\x82", "caf\x82"},
  };
  // Separators and control characters go first, and only then is a result of nothing but "." or
  // ".." emptied: "./" becomes "." and then "", while "../etc/x" keeps its dots as "..etcx".
  for (const auto& c : cases) EXPECT_EQ(SafeFileNamePart(c.in), c.want) << c.in;
  // The explicit length keeps the NUL inside the string; built from a plain literal it would end
  // at "a".
  EXPECT_EQ(SafeFileNamePart(std::string("a\0b", 3)), "ab");
}

}  // namespace
}  // namespace tovrik
