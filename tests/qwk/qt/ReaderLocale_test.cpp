// Message-date names from Qt locales.
#include <gtest/gtest.h>

#include "qwk/MessageReader.h"
#include "qwk/qt/ReaderLocale.h"

namespace tovrik {
namespace {

// Checks that LocaleDateNames turns a QLocale into names that FormatReaderDate can use. Days are
// indexed from Sunday and months from January, both starting at 0.
TEST(ReaderLocale, EnglishGivesTheDefaultText) {
  const TDateNames names = LocaleDateNames(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(names.ShortDays[0], "Sun");
  EXPECT_EQ(names.ShortDays[5], "Fri");
  EXPECT_EQ(names.ShortMonths[11], "Dec");
  EXPECT_EQ(names.AM, "AM");
  EXPECT_EQ(names.PM, "PM");
  EXPECT_EQ(names.TimeSeparator, ":");
  EXPECT_EQ(FormatReaderDate({2099, 12, 31, 23, 59, 0}, names), "Thu Dec 31 2099 11:59 PM");
}

TEST(ReaderLocale, OtherLocalesGiveTheirOwnNames) {
  const TDateNames german = LocaleDateNames(QLocale(QLocale::German, QLocale::Germany));
  // Only the start is compared, so an abbreviation that ends in a dot passes too.
  EXPECT_EQ(german.ShortMonths[11].substr(0, 3), "Dez");
  EXPECT_EQ(german.ShortDays[5].substr(0, 2), "Fr");
  EXPECT_EQ(german.TimeSeparator, ":");
  const TDateNames finnish = LocaleDateNames(QLocale(QLocale::Finnish, QLocale::Finland));
  EXPECT_EQ(finnish.TimeSeparator, ".");
  // The locale's separator replaces the colon, while the hour stays on the 12-hour clock: 23
  // becomes 11.
  EXPECT_NE(FormatReaderDate({1999, 12, 31, 23, 59, 0}, finnish).find(" 1999 11.59 "), std::string::npos);
}

}  // namespace
}  // namespace tovrik
