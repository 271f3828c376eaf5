// main() for the toolkit-free tests: GoogleTest, with skipped tests reported to
// CTest through the exit status (see ExitStatus).
#include <gtest/gtest.h>

#include "support/TestSupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return tovrik::test::ExitStatus(RUN_ALL_TESTS());
}
