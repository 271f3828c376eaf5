#!/usr/bin/env bash
# Installs what is missing, builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-test/, and runs every test. Having
# installed the peer programs the tests run against (lrzsz, Info-ZIP, telnetd,
# ...), it sets TOVRIK_REQUIRE_PEERS, so that a test missing one fails instead
# of being skipped.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build-test --test -DTOVRIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
export TOVRIK_REQUIRE_PEERS=1
cd build-test
# Most of the slow tests wait for peers and time-outs rather than compute: twice
# as many at once as there are cores.
ctest --output-on-failure --timeout 900 --parallel "$(( $(nproc) * 2 ))" "$@"
