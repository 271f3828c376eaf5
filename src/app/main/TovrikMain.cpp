// Tovrik: the desktop program. "tovrik [PACKET.QWK]": a packet named on the
// command line is opened once the main window is up, as if chosen in its file
// chooser, so that a file manager can open packets with Tovrik.
#include <iostream>
#include <string_view>

#include "app/qt/Application.h"
#include "app/qt/TovrikMain.h"

namespace {

constexpr const char* kUsage = "Usage: tovrik [PACKET.QWK]\n";
constexpr const char* kHelp =
    "Reads and answers BBS mail offline in QWK packets, with a terminal for the BBS.\n"
    "A packet named on the command line is opened once the window is up.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "The options of the Qt toolkit (-platform NAME, -style NAME, ...) are taken too.\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/tovrik/selvo.ini (by default ~/.config/tovrik/), or\n"
    "selvo.ini beside the program when one is there. See also tovrik(1), tovrik-cli(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the window system is needed.
  if (argc == 2) {
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << kHelp;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "tovrik " << TOVRIK_VERSION << "\n";
      return 0;
    }
  }
  tovrik::TApplication app(argc, argv);
  tovrik::TApplication::setApplicationVersion(TOVRIK_VERSION);
  const QStringList args = tovrik::TApplication::arguments().mid(1);  // Qt's own options removed
  if (args.size() > 1) {
    std::cerr << kUsage << "Try 'tovrik --help' for more.\n";
    return 2;
  }
  std::unique_ptr<tovrik::TfrmMain> frmMain = tovrik::CreateForms(tovrik::ProgramFolder());
  if (!args.isEmpty()) frmMain->OpenPacketAtStart(args[0].toStdString());
  frmMain->show();
  frmMain->activateWindow();
  return app.exec();
}
