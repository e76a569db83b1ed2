#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, and runs the whole suite offscreen.
#   scripts/test.sh [ctest options]              the ordinary build (build-tests/)
#   scripts/test.sh --sanitize [ctest options]   built with AddressSanitizer and UndefinedBehaviorSanitizer
#                                                (build-sanitize/): a memory fault, leak or undefined
#                                                behaviour fails the test that meets it
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tests"
options=(-DKESTREL_BUILD_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
    shift
    build="$root/build-sanitize"
    options+=(-DKESTREL_SANITIZE=ON)
fi
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build" "${options[@]}"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" "$@"
