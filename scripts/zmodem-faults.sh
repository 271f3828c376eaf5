#!/usr/bin/env bash
# The long fault-injection runs outside the test suite, through a line that
# damages or drops bytes in both directions: lrzsz's sz into the program's
# receiver ("receive"), tovrik-cli sz into lrzsz's rz ("send"), and lrzsz's sz
# into rz on the same line to compare ("lrzsz"). RUNS seeded runs per rate on a
# file of SIZE bytes, the three rates (1e-5, 1e-4, 1e-3) side by side, in a
# Release build without sanitizers (build-faults/). A run spends most of its
# time waiting out lost replies, so they hardly load the machine.
#   scripts/zmodem-faults.sh [RUNS] [SIZE] [DIRECTIONS]
#   (defaults: 100 runs, 1 MiB, "receive send lrzsz")
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}
size=${2:-1048576}
directions=${3:-receive send lrzsz}
cmake -S . -B build-faults -G Ninja -DTOVRIK_TESTS=ON -DTOVRIK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-faults -j4 --target transfer_ZmodemFaults_test transfer_ZmodemSendInterop_test tovrik-cli
# Each run's whole output goes to build-faults/faults-DIRECTION-RATE.log.
pids=()
for direction in $directions; do
  for rate in 1e-5 1e-4 1e-3; do
    case $direction in
      receive) test=(build-faults/tests/transfer_ZmodemFaults_test) sender= ;;
      send) test=(build-faults/tests/transfer_ZmodemSendInterop_test --gtest_filter='*Damaged*') sender= ;;
      lrzsz) test=(build-faults/tests/transfer_ZmodemSendInterop_test --gtest_filter='*Damaged*') sender=lrzsz ;;
      *) echo "unknown direction: $direction" >&2; exit 2 ;;
    esac
    TOVRIK_ZMODEM_FAULT_RUNS=$runs TOVRIK_ZMODEM_FAULT_SIZE=$size TOVRIK_ZMODEM_FAULT_RATES=$rate \
      TOVRIK_ZMODEM_FAULT_SENDER=$sender "${test[@]}" >"build-faults/faults-$direction-$rate.log" 2>&1 &
    pids+=($!)
  done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for log in build-faults/faults-*.log; do
  echo "== $(basename "$log" .log)"
  grep -h -e '^rate' -e 'Failure' -A3 "$log" || true
done
exit $status
