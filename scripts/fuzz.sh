#!/usr/bin/env bash
# Runs one fuzz target (fuzz/NAME_fuzz.cpp) under libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer for SECONDS seconds, built
# with clang into build-fuzz/.
#   scripts/fuzz.sh NAME SECONDS [libFuzzer options...]
#   scripts/fuzz.sh --list
# It starts from the seeds in fuzz/corpus/NAME/ and keeps what it finds in
# build-fuzz/corpus/NAME/ (the seeds are not changed). An input that fails is
# written to build-fuzz/crash/NAME/; once mended, copy it into fuzz/corpus/NAME/
# so that the suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=$(sed -n 's/^tovrik_fuzz_target(\([a-z_0-9]*\) .*/\1/p' fuzz/CMakeLists.txt)
if [[ ${1:-} == --list ]]; then echo "$targets"; exit 0; fi
if (( $# < 2 )); then
  echo "usage: scripts/fuzz.sh NAME SECONDS [libFuzzer options...]   (scripts/fuzz.sh --list)" >&2
  exit 2
fi
name=$1 seconds=$2
shift 2
if ! grep -qx "$name" <<<"$targets"; then
  echo "fuzz.sh: no fuzz target $name; there are: $(echo $targets)" >&2
  exit 2
fi

build=build-fuzz
if [[ ! -f $build/build.ninja ]]; then
  scripts/setup.sh "$build" --fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DTOVRIK_FUZZ=ON -DTOVRIK_SANITIZE=ON \
    -DTOVRIK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target "fuzz_$name" --parallel "${TOVRIK_FUZZ_JOBS:-$(nproc)}"

corpus=$build/corpus/$name
crashes=$build/crash/$name
mkdir -p "$corpus" "$crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0}
exec "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$crashes/" "$@" "$corpus" "fuzz/corpus/$name"
