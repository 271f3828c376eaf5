// Names for the reader's message dates from a Qt locale.
#pragma once

#include <QLocale>

#include "qwk/ReaderHost.h"

namespace tovrik {

// Short day and month names, the AM/PM designators and the time separator of the
// locale's short time format, as UTF-8. What the locale lacks stays empty, and
// the reader takes English for it.
TDateNames LocaleDateNames(const QLocale& locale = QLocale::system());

}  // namespace tovrik
