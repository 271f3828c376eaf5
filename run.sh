#!/usr/bin/env bash
# Installs what is missing, builds Tovrik into build/ and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/bin/tovrik "$@"
