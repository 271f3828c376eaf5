#!/usr/bin/env bash
# The long fault-injection runs outside the test suite, through a line that
# damages or drops bytes in both directions: lrzsz's sz into the program's
# receiver ("receive"), tovrik-cli sz into lrzsz's rz ("send"), and lrzsz's sz
# into rz on the same line to compare ("lrzsz"). RUNS seeded runs per rate on a
# file of SIZE bytes, the rates (1e-5, 1e-4, 1e-3) side by side, in a Release
# build without sanitizers (build-faults/). A run spends most of its time
# waiting out lost replies, so they hardly load the machine.
#
# The online road on a noisy line: the tests' own BBS sends the file with
# lrzsz's sz, and a seeded relay between it and the caller changes one data byte
# of what the BBS sends at the rate (the telnet commands left whole), from the
# key that starts the download on. The same download through the window
# ("window", offscreen), through tovrik-cli telnet --rz ("cli"), and through
# lrzsz's rz behind the same telnet client ("rz"); a line per run with its time
# and the longest time no byte came from the BBS.
#   scripts/zmodem-faults.sh [RUNS] [SIZE] [DIRECTIONS] [RATES]
#   (defaults: 100 runs, 1 MiB, "receive send lrzsz", "1e-5 1e-4 1e-3")
#   e.g. scripts/zmodem-faults.sh 7 10485760 "window cli rz" 1e-4
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}
size=${2:-1048576}
directions=${3:-receive send lrzsz}
rates=${4:-1e-5 1e-4 1e-3}
# The tests' own code optimised as well: the relay must not be what limits the line.
cmake -S . -B build-faults -G Ninja -DTOVRIK_TESTS=ON -DTOVRIK_SANITIZE=OFF -DTOVRIK_TESTS_OPTIMIZED=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-faults -j4 --target transfer_ZmodemFaults_test transfer_ZmodemSendInterop_test tovrik-cli \
  tovrik-test-bbs app_TelnetRzCli_test app_qt_DownloadWindow_test
# Each run's whole output goes to build-faults/faults-DIRECTION-RATE.log.
pids=()
for direction in $directions; do
  for rate in $rates; do
    sender= receiver=
    case $direction in
      receive) test=(build-faults/tests/transfer_ZmodemFaults_test) ;;
      send) test=(build-faults/tests/transfer_ZmodemSendInterop_test --gtest_filter='*Damaged*') ;;
      lrzsz) test=(build-faults/tests/transfer_ZmodemSendInterop_test --gtest_filter='*Damaged*') sender=lrzsz ;;
      window) test=(build-faults/tests/app_qt_DownloadWindow_test --gtest_filter='*NoisyLine*') ;;
      cli) test=(build-faults/tests/app_TelnetRzCli_test --gtest_filter='*NoisyLine*') ;;
      rz) test=(build-faults/tests/app_TelnetRzCli_test --gtest_filter='*NoisyLine*') receiver=lrzsz ;;
      *) echo "unknown direction: $direction" >&2; exit 2 ;;
    esac
    QT_QPA_PLATFORM=offscreen TOVRIK_ZMODEM_FAULT_RUNS=$runs TOVRIK_ZMODEM_FAULT_SIZE=$size \
      TOVRIK_ZMODEM_FAULT_RATES=$rate TOVRIK_ZMODEM_FAULT_SENDER=$sender TOVRIK_ZMODEM_FAULT_RECEIVER=$receiver \
      "${test[@]}" >"build-faults/faults-$direction-$rate.log" 2>&1 &
    pids+=($!)
  done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for direction in $directions; do
  for rate in $rates; do
    log=build-faults/faults-$direction-$rate.log
    echo "== $(basename "$log" .log)"
    grep -h -e '^rate' -e 'seed [0-9]*: ' "$log" || true
    grep -h -e 'Failure' -A3 "$log" || true
  done
done
exit $status
