#!/usr/bin/env bash
# Installs what Tovrik needs to build (and, with --test, what the tests use as
# peers and oracles), then configures and builds into the given folder.
#   scripts/setup.sh BUILD_DIR [--test|--bench|--package|--fuzz] [extra cmake arguments...]
# With --package it builds only what the Debian package holds (scripts/package.sh).
# --fuzz (used by scripts/fuzz.sh) installs clang and its libFuzzer runtime and
# only configures: the fuzz script builds the one target it runs.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=$1; shift
with_tests=0
with_bench=0
with_package=0
with_fuzz=0
if [[ ${1:-} == --test ]]; then with_tests=1; shift; fi
if [[ ${1:-} == --bench ]]; then with_bench=1; shift; fi
if [[ ${1:-} == --package ]]; then with_package=1; shift; fi
if [[ ${1:-} == --fuzz ]]; then with_fuzz=1; shift; fi

# zlib compresses the reply packet; libssh carries SSH connections to BBSes; SQLite
# (with its full-text index) is the mail store; libcurl (OpenSSL flavour) carries
# the mail run over FTP, FTPS, SFTP, HTTP and HTTPS; QtKeychain keeps its
# passwords in the desktop's secret store.
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
          libgl-dev fonts-dejavu-core zlib1g-dev libssh-dev libsqlite3-dev libcurl4-openssl-dev
          qtkeychain-qt6-dev)
if (( with_tests )); then
  # GoogleTest; zlib, Info-ZIP, 7-Zip, lrzsz and libvterm serve as oracles and peers,
  # inetutils-telnetd (run through socat) as a real telnet server; the desktop tools
  # check the installed desktop entry and packet type; Python's zipfile and
  # configparser read the reply packet's HEADERS.DAT independently.
  packages+=(libgtest-dev libgmock-dev zlib1g-dev unzip zip p7zip-full lrzsz libvterm-dev
             libdeflate-dev xvfb xauth inetutils-telnetd socat desktop-file-utils xdg-utils
             shared-mime-info libglib2.0-bin python3)
  # The mail-run tests' peers: an FTP server (pyftpdlib, with pyOpenSSL for its
  # TLS) and the tests' own QWK web endpoint, both run by Debian's python3;
  # openssl makes their certificates; a session bus (dbus-daemon) with
  # gnome-keyring's Secret Service holds the test's passwords (gdbus waits for it).
  packages+=(python3 python3-pyftpdlib python3-openssl openssl dbus-daemon gnome-keyring libglib2.0-bin)
  # OpenSSH's server (run as a process of the tests') and ssh-keygen: the SSH peer.
  packages+=(openssh-server openssh-client)
  # The package's test builds it and checks it with Debian's own tools.
  packages+=(dpkg-dev file lintian appstream)
  # A desktop fallback font with CJK glyphs, for the painting of wide characters;
  # Python's configparser reads the vote a reply packet carries.
  packages+=(fonts-wqy-microhei python3)
fi

if (( with_bench )); then
  # Google Benchmark; zlib, libdeflate, libvterm, lrzsz and the curl command are the
  # peers measured against, grep and ripgrep those of the mail store's search; the
  # mail run's servers are the tests' (python3 with pyftpdlib and pyOpenSSL,
  # certificates by openssl).
  packages+=(libbenchmark-dev zlib1g-dev libdeflate-dev libvterm-dev lrzsz grep ripgrep curl
             python3 python3-pyftpdlib python3-openssl openssl)
fi

if (( with_package )); then
  # dpkg-shlibdeps (dpkg-dev, which runs file) computes the package's dependencies.
  packages+=(dpkg-dev file)
fi

if (( with_fuzz )); then
  # clang with libFuzzer (the fuzz targets of fuzz/, built with TOVRIK_FUZZ).
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if (( ${#missing[@]} )); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if (( EUID != 0 )); then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

tests=OFF
bench=OFF
if (( with_tests )); then tests=ON; fi
if (( with_bench )); then bench=ON; fi
cmake -S . -B "$build_dir" -G Ninja -DTOVRIK_TESTS=$tests -DTOVRIK_BENCH=$bench "$@" >/dev/null
if (( with_fuzz )); then exit 0; fi
targets=()
if (( with_package )); then targets=(--target tovrik tovrik-cli tovrik-docs); fi
cmake --build "$build_dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
