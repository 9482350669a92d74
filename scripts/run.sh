#!/usr/bin/env bash
# Installs what is needed, builds and starts k7programmer.
# By default the program talks to the k7sim receiver emulator on a pseudo-terminal, with its own
# settings folder (.run/config) in which COM1 is the emulator, and keeps the backups of its reads in
# .run/data. With --receiver it uses your own settings, backups and the serial ports they name
# (see README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${K7_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
# Only what running needs; scripts/test.sh builds the tests and the benchmark.
"$root/scripts/build.sh" k7programmer k7sim

if [ "${1:-}" = "--receiver" ]; then
    exec "$build/app/k7programmer"
fi

run="$root/.run"
mkdir -p "$run/config/RicevitoreK7"
link="$run/k7sim-tty"
settings="$run/config/RicevitoreK7/RicevitoreK7.conf"
# Point COM1 at the emulator; the program only reads [PORTS], the port choice stays the operator's.
if ! grep -q "^COM1=$link\$" "$settings" 2>/dev/null; then
    {
        echo "[PORTS]"
        echo "COM1=$link"
        grep -v -e '^\[PORTS\]' -e '^COM[1-4]=' "$settings" 2>/dev/null || true
    } > "$settings.new"
    mv "$settings.new" "$settings"
fi

"$build/tools/k7sim/k7sim" --link "$link" --memory "$run/k7sim-memory.bin" \
    > "$run/k7sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done

echo "k7sim is COM1 ($link); choose \"Com 01:\" under Impostazioni."
XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" "$build/app/k7programmer"
