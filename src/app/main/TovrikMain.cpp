// Tovrik: the desktop program.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tovrik");
  QApplication::setApplicationVersion(TOVRIK_VERSION);
  QLabel window("Tovrik");
  window.setWindowTitle("Tovrik");
  window.resize(794, 771);
  window.show();
  return app.exec();
}
