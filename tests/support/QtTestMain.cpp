// main() for widget tests: a QApplication on the offscreen platform, then GoogleTest
// (skipped tests reported to CTest through the exit status, see ExitStatus).
#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return tovrik::test::ExitStatus(RUN_ALL_TESTS());
}
