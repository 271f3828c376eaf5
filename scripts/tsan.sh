#!/usr/bin/env bash
# Builds the toolkit-free port and transfer-engine tests, the mail store's (imports
# on worker threads), the auto-download's and the upload's (their control on a
# descriptor port, and tovrik-cli telnet --rz against the test BBS) and the mail
# run's (cancelled from another thread) with ThreadSanitizer into build-tsan/ and
# runs them (Qt's own libraries are not instrumented, so the Qt tests are left out).
# JOBS sets the build and test parallelism (default 4); arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-4}
tests=(platform_PortTriggers_test platform_PortTriggerDispatch_test platform_FdPort_test transfer_ProtocolEngine_test
       app_AutoDownload_test app_AutoUpload_test app_TelnetRzCli_test store_MailStore_test
       store_ImportWorker_test mailrun_MailRun_test)
cmake -S . -B build-tsan -G Ninja -DTOVRIK_TESTS=ON -DTOVRIK_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan --parallel "$jobs" --target "${tests[@]}" tovrik-cli
cd build-tsan
ctest --output-on-failure -j "$jobs" -R "^($(IFS='|'; echo "${tests[*]}"))\$" "$@"
