#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) into build-bench/ and runs them:
# the inflate decoder and CRC-32 against zlib and libdeflate, the terminal
# emulator against libvterm (in process, and "tovrik-cli render" against a
# libvterm driver as whole processes), the port through the loopback and a socket
# pair, the transfer engine's receive path, tovrik-cli rz and sz against lrzsz's
# rz and sz, and every other *_bench program the build makes. Arguments are
# passed to every benchmark program. Last, the telnet client's peak resident
# memory (tovrik-cli telnet and the window) against an endless sub-negotiation
# of 1000 MB and a data flood of 2000 MB, each bounded to 60 s.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build-bench --bench -DCMAKE_BUILD_TYPE=Release
for bench in build-bench/bin/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
for flood in "sb 1000" "flood 2000"; do
  echo "== online_flood $flood"
  build-bench/bin/online_flood measure build-bench/bin/tovrik-cli $flood 60
done
