#include "app/qt/Application.h"

#include <QFontDatabase>
#include <QIcon>

#include <filesystem>

#include "app/qt/ToolBarImages.h"
#include "platform/qt/Dialogs.h"
#include "qwk/TovrikUtil.h"
#include "terminal/qt/TerminalPainter.h"

namespace tovrik {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Tovrik");
  // The desktop entry and icon an installed Tovrik has.
  setDesktopFileName("tovrik");
  setWindowIcon(QIcon::fromTheme("tovrik", OpenPacketIcon()));
  LoadTerminalFont();
}

void TApplication::LoadTerminalFont() {
  if (QFontDatabase::hasFamily(kTerminalFontFamily)) return;
  const std::filesystem::path exeFolder = applicationDirPath().toStdString();
  if (const auto file = FindFileIn(ShareFolders({}, exeFolder), kTerminalFontFile))
    QFontDatabase::addApplicationFont(QString::fromStdString(file->string()));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Handlers wrap themselves with RunHandler; this catches what still gets out.
  bool handled = false;
  RunHandler([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tovrik
