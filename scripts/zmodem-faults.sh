#!/usr/bin/env bash
# The long fault-injection runs between lrzsz's sz and the ZModem receiver,
# outside the test suite: RUNS seeded runs per rate (1e-5, 1e-4, 1e-3) on a file
# of SIZE bytes, in a Release build without sanitizers (build-faults/).
#   scripts/zmodem-faults.sh [RUNS] [SIZE]     (defaults: 100 runs, 4 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}
size=${2:-4194304}
cmake -S . -B build-faults -G Ninja -DTOVRIK_TESTS=ON -DTOVRIK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-faults -j4 --target transfer_ZmodemFaults_test tovrik-cli
TOVRIK_ZMODEM_FAULT_RUNS=$runs TOVRIK_ZMODEM_FAULT_SIZE=$size build-faults/tests/transfer_ZmodemFaults_test
