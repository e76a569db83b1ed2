#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrel in its working folder
# (KESTREL_WORKDIR, default: ./workdir in the clone), where it keeps database.db, Record/, Configs/ and configs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DKESTREL_BUILD_TESTS=OFF
workdir="${KESTREL_WORKDIR:-$root/workdir}"
mkdir -p "$workdir"
cd "$workdir"
exec "$root/build/src/kestrel" "$@"
