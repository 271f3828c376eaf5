#!/usr/bin/env bash
# The long fault-injection runs between lrzsz's sz and the ZModem receiver,
# outside the test suite: RUNS seeded runs per rate on a file of SIZE bytes, the
# three rates (1e-5, 1e-4, 1e-3) side by side, in a Release build without
# sanitizers (build-faults/). A run spends most of its time waiting out lost
# replies, so the three hardly load the machine.
#   scripts/zmodem-faults.sh [RUNS] [SIZE]     (defaults: 100 runs, 1 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}
size=${2:-1048576}
cmake -S . -B build-faults -G Ninja -DTOVRIK_TESTS=ON -DTOVRIK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-faults -j4 --target transfer_ZmodemFaults_test tovrik-cli
# Each rate's whole output goes to build-faults/faults-RATE.log.
pids=()
for rate in 1e-5 1e-4 1e-3; do
  TOVRIK_ZMODEM_FAULT_RUNS=$runs TOVRIK_ZMODEM_FAULT_SIZE=$size TOVRIK_ZMODEM_FAULT_RATES=$rate \
    build-faults/tests/transfer_ZmodemFaults_test >"build-faults/faults-$rate.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
grep -h -e '^rate' -e 'Failure' -A3 build-faults/faults-*.log
exit $status
