// The application object: an exception that escapes any event handler is shown in
// the standard error box, and the program keeps running.
#pragma once

#include <QApplication>

namespace tovrik {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& Argc, char** Argv);
  bool notify(QObject* Receiver, QEvent* Event) override;
};

}  // namespace tovrik
