#!/usr/bin/env bash
# Makes the Debian package tovrik_VERSION_ARCH.deb: a Release build of the two
# programs without tests (in build-package/, reused from run to run), installed
# under /usr by cpack, with the library dependencies computed by dpkg-shlibdeps.
#   scripts/package.sh [OUT_DIR]      (default: the project folder)
# Prints the package's path on standard output (the build's lines go to standard
# error). TOVRIK_PACKAGE_BUILD names another build folder;
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-.}")
build=${TOVRIK_PACKAGE_BUILD:-build-package}
mkdir -p "$out"

# Debian's build flags (optimisation -O2; hardening: fortified functions, stack
# protector, full RELRO); the preprocessor's are not read by CMake on their own.
# Their debug information (-g) is left out: the packaged programs are stripped,
# and it costs a third of the build.
cxxflags=""
ldflags=""
if command -v dpkg-buildflags >/dev/null; then
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  cxxflags=" $cxxflags "
  cxxflags=${cxxflags// -g / }
  ldflags="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
fi
scripts/setup.sh "$build" --package -DCMAKE_BUILD_TYPE=Release -DTOVRIK_SANITIZE=OFF -DTOVRIK_TSAN=OFF \
  -DTOVRIK_BUNDLE_FONT=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >&2

rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$PWD/cpack" >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(find "$build/cpack" -maxdepth 1 -name 'tovrik_*.deb' -print -quit)
[[ -n $deb ]] || { echo "package.sh: cpack made no package" >&2; cat "$build/cpack.log" >&2; exit 1; }
mv -f "$deb" "$out/"
echo "$out/$(basename "$deb")"
