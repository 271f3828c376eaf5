// The positive sign, in widget tests, that an event which would come has come:
// a call queued on the object now has run. What the object queued before runs
// first, and the event loop has taken its sockets' and timers' events meanwhile.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTest>

#include <memory>

namespace tovrik::test {

inline bool QueuedMarkerRan(QObject* object, int ms = 10000) {
  auto ran = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(object, [ran] { *ran = true; }, Qt::QueuedConnection);
  return QTest::qWaitFor([ran] { return *ran; }, ms);
}

}  // namespace tovrik::test
