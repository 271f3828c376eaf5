#!/usr/bin/env bash
# Installs what is missing, builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-test/, and runs every test. Having
# installed the peer programs the tests run against (lrzsz, Info-ZIP, telnetd,
# ...), it sets TOVRIK_REQUIRE_PEERS, so that a test missing one fails instead
# of being skipped.
set -euo pipefail
cd "$(dirname "$0")"
# Debug information as line tables (-g1): the sanitizers' reports name every
# frame, inlined ones included, with file and line, and the build is a fifth
# faster than with full debug information. -O1, as the sanitizers advise: it
# compiles a third faster than -O2, and the suite runs no slower.
scripts/setup.sh build-test --test -DTOVRIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
export TOVRIK_REQUIRE_PEERS=1
cd build-test
# Most of the slow tests wait for peers and time-outs rather than compute: twice
# as many at once as there are cores.
ctest --output-on-failure --timeout 900 --parallel "$(( $(nproc) * 2 ))" "$@"
