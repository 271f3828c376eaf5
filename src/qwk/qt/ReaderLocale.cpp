#include "qwk/qt/ReaderLocale.h"

namespace tovrik {

namespace {

std::string Utf8(const QString& text) { return text.trimmed().toStdString(); }

// The text between the hours and the minutes of a time format ("HH:mm" gives
// ":", "h.mm AP" gives "."), quotes removed.
std::string TimeSeparatorOf(const QString& format) {
  qsizetype i = 0;
  while (i < format.size() && format[i] != 'h' && format[i] != 'H') ++i;
  while (i < format.size() && (format[i] == 'h' || format[i] == 'H')) ++i;
  QString separator;
  for (; i < format.size() && format[i] != 'm'; ++i)
    if (format[i] != '\'') separator += format[i];
  return i < format.size() ? separator.toStdString() : std::string();
}

}  // namespace

TDateNames LocaleDateNames(const QLocale& locale) {
  TDateNames names;
  // Qt numbers the days from Monday (1) to Sunday (7).
  for (int d = 0; d < 7; ++d) names.ShortDays[static_cast<std::size_t>(d)] = Utf8(locale.dayName(d == 0 ? 7 : d, QLocale::ShortFormat));
  for (int m = 1; m <= 12; ++m) names.ShortMonths[static_cast<std::size_t>(m - 1)] = Utf8(locale.monthName(m, QLocale::ShortFormat));
  names.AM = Utf8(locale.amText());
  names.PM = Utf8(locale.pmText());
  names.TimeSeparator = TimeSeparatorOf(locale.timeFormat(QLocale::ShortFormat));
  return names;
}

}  // namespace tovrik
