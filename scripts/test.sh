#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, and runs the whole suite offscreen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-tests" -DKESTREL_BUILD_TESTS=ON
cd "$root/build-tests"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" "$@"
