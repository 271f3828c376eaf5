#!/usr/bin/env bash
# Installs what is missing, builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-test/, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build-test --test -DTOVRIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd build-test
ctest --output-on-failure --timeout 900 --parallel "$(nproc)" "$@"
