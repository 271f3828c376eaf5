#include "app/qt/Application.h"

#include "platform/qt/Dialogs.h"

namespace tovrik {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Tovrik");
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Handlers wrap themselves with RunHandler; this catches what still gets out.
  bool handled = false;
  RunHandler([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tovrik
