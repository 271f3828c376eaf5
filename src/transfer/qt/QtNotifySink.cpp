/*
 * Carries transfer notifications to the Qt thread, each wrapped so that what it throws is caught
 * where it runs and reported by a separate queued call.
 */
#include "transfer/qt/QtNotifySink.h"

#include "platform/qt/Dialogs.h"
#include "transfer/ProtocolLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

namespace tovrik {

namespace {

void PostToApplication(std::function<void()> fn) {
  // Queued even when the caller is already on the application's thread, so fn never runs inside
  // the caller.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

std::function<void()> Guarded(std::function<void()> fn) {
  return [fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      // The exception pointer keeps the exception alive after this handler ends, until the queued
      // call shows it.
      PostToApplication([error = std::current_exception()] { ShowException(error); });
    }
  };
}

}  // namespace

bool TQtNotifySink::Call(TComPort& port, std::function<void()> fn, int ms) {
  // A throwing fn looks to the port like one that returned normally.
  return port.CallOnUiThread(Guarded(std::move(fn)), ms);
}

void TQtNotifySink::Post(TComPort& /*port*/, std::function<void()> fn) { PostToApplication(Guarded(std::move(fn))); }

void UseDesktopDateTime(TProtocolLog& log) {
  log.DateTimeText = [] {
    const QLocale locale = QLocale::system();
    // One reading serves both parts, so date and time cannot straddle midnight.
    const QDateTime now = QDateTime::currentDateTime();
    return (locale.toString(now.date(), QLocale::ShortFormat) + ' ' + locale.toString(now.time(), QLocale::LongFormat))
        .toStdString();
  };
}

}  // namespace tovrik
