// The application object: an exception that escapes any event handler is shown in
// the standard error box, and the program keeps running. It names the desktop
// entry and icon, and brings the terminal's font when the desktop lacks it.
#pragma once

#include <QApplication>

namespace tovrik {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& Argc, char** Argv);
  bool notify(QObject* Receiver, QEvent* Event) override;

  // The terminal's preferred font from the program's share folder, when the
  // desktop has no font of that family.
  static void LoadTerminalFont();
};

}  // namespace tovrik
