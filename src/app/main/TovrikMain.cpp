// Tovrik: the desktop program. "tovrik [PACKET.QWK]": a packet named on the
// command line is opened once the main window is up, as if chosen in its file
// chooser, so that a file manager can open packets with Tovrik.
#include <iostream>

#include "app/qt/Application.h"
#include "app/qt/TovrikMain.h"

int main(int argc, char** argv) {
  tovrik::TApplication app(argc, argv);
  tovrik::TApplication::setApplicationVersion(TOVRIK_VERSION);
  const QStringList args = tovrik::TApplication::arguments().mid(1);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "Usage: tovrik [PACKET.QWK]\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "tovrik " << TOVRIK_VERSION << "\n";
    return 0;
  }
  if (args.size() > 1) {
    std::cerr << "Usage: tovrik [PACKET.QWK]\n";
    return 2;
  }
  std::unique_ptr<tovrik::TfrmMain> frmMain = tovrik::CreateForms(tovrik::ProgramFolder());
  if (!args.isEmpty()) frmMain->OpenPacketAtStart(args[0].toStdString());
  frmMain->show();
  frmMain->activateWindow();
  return app.exec();
}
