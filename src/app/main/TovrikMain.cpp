// Tovrik: the desktop program.
#include "app/qt/Application.h"
#include "app/qt/TovrikMain.h"

int main(int argc, char** argv) {
  tovrik::TApplication app(argc, argv);
  tovrik::TApplication::setApplicationVersion(TOVRIK_VERSION);
  std::unique_ptr<tovrik::TfrmMain> frmMain = tovrik::CreateForms(tovrik::ProgramFolder());
  frmMain->show();
  frmMain->activateWindow();
  return app.exec();
}
