#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test headless; the database tests (label
# database) each start their own throwaway PostgreSQL with pg_virtualenv.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "${K7_BUILD_DIR:-$root/build}"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ctest --output-on-failure --timeout 300
