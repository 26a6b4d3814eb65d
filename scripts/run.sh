#!/usr/bin/env bash
# Installs what is needed, builds everything and starts Morvane.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${MORVANE_BUILD:-$ROOT/build}"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh"
exec "$BUILD/src/app/morvane" "$@"
