#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) into build-bench/ and runs them:
# the inflate decoder and CRC-32 against zlib and libdeflate, the terminal
# emulator against libvterm, the port through the loopback and a socket pair,
# the transfer engine's receive path, and tovrik-cli rz against lrzsz's rz.
# Arguments are passed to every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build-bench --bench -DCMAKE_BUILD_TYPE=Release
for bench in build-bench/bin/inflate_bench build-bench/bin/terminal_bench build-bench/bin/port_bench \
             build-bench/bin/transfer_bench build-bench/bin/zmodem_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
