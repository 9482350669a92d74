#!/usr/bin/env bash
# Builds the Debian package and checks it as a technician's PC would meet it: lint, install with
# apt, run the installed programs (a full read from k7sim under Xvfb), remove, nothing left over.
# Needs root (or sudo): it installs and removes packages. Every step has a time limit.
# shellcheck disable=SC2016 # wait_for's conditions are quoted to be evaluated at each poll
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${K7_BUILD_DIR:-$root/build}
results="$build/package-check" # screenshot and logs, to look at afterwards
desktop_id=it.corvalta.k7programmer
window_title="Programmatore periferiche Ricevitore K7 Corvalta Elettronica"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may still run its first automatic updates: wait for dpkg's lock, do not fail.
apt_wait=(-o DPkg::Lock::Timeout=300)

step() { printf '\n== %s\n' "$*"; }
fail() {
    printf 'package-check: %s\n' "$*" >&2
    exit 1
}
# Runs a command with a time limit, then kills it if it ignores the polite signal.
bounded() {
    local seconds=$1
    shift
    timeout --kill-after=10 "$seconds" "$@"
}
# Polls a condition (a shell command) every 0.2 s until it holds or the seconds run out.
wait_for() {
    local seconds=$1 condition=$2
    local deadline=$((SECONDS + seconds))
    until eval "$condition"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

work=$(mktemp -d)
pids=()
installed=false
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if $installed; then
        echo "package-check: removing the package after the failure" >&2
        bounded 300 $sudo apt-get "${apt_wait[@]}" purge -y k7programmer >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step "packages for building and checking"
bounded 1200 "$root/scripts/install-deps.sh"
missing=()
for package in dpkg-dev file lintian desktop-file-utils appstream man-db \
    xvfb xdotool x11-utils imagemagick; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    bounded 600 $sudo apt-get update >/dev/null
    bounded 900 $sudo apt-get "${apt_wait[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

step "build and package"
bounded 1800 "$root/scripts/build.sh"
rm -f "$build"/k7programmer_*.deb
(cd "$build" && bounded 600 cpack -G DEB)
debs=("$build"/k7programmer_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single k7programmer_*.deb"
deb=${debs[0]}
version=$(sed -n 's/^project(k7programmer VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$(basename "$deb")" = "k7programmer_${version}-1_$(dpkg --print-architecture).deb" ] ||
    fail "unexpected package name $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Section Maintainer Depends
# dpkg-shlibdeps found what the programs link against.
for library in libqt6widgets6 libqt6serialport6; do
    dpkg-deb --field "$deb" Depends | grep -q "$library" || fail "Depends lacks $library"
done

step "lintian"
# Root is how CI runs; lintian only grumbles about it.
status=0
bounded 600 lintian --display-info "$deb" >"$work/lintian.log" 2>&1 || status=$?
# Root is how CI runs; lintian only grumbles about it.
grep -v "running with root privileges" "$work/lintian.log" || true
[ $status -le 1 ] || fail "lintian did not finish (status $status)"
! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"

step "install with apt"
if dpkg-query -W -f='${Status}' k7programmer 2>/dev/null | grep -q "ok installed"; then
    bounded 300 $sudo apt-get "${apt_wait[@]}" purge -y k7programmer >/dev/null
fi
installed=true
bounded 900 $sudo apt-get "${apt_wait[@]}" install -y "$deb"
dpkg-query -L k7programmer >"$work/installed-files"

step "installed files"
desktop_file=/usr/share/applications/$desktop_id.desktop
station_desktop_file=/usr/share/applications/$desktop_id.station.desktop
metainfo=/usr/share/metainfo/$desktop_id.metainfo.xml
for file in /usr/bin/k7programmer /usr/bin/k7sim /usr/bin/k7cli "$desktop_file" \
    "$station_desktop_file" "$metainfo" \
    /usr/share/bash-completion/completions/k7cli \
    /usr/share/icons/hicolor/scalable/apps/$desktop_id.svg \
    /usr/share/icons/hicolor/48x48/apps/$desktop_id.png; do
    grep -qx "$file" "$work/installed-files" || fail "the package lacks $file"
done
bounded 60 desktop-file-validate "$desktop_file"
bounded 60 desktop-file-validate "$station_desktop_file"
grep -qx 'Exec=k7programmer --station' "$station_desktop_file" ||
    fail "the station's desktop entry does not start k7programmer --station"
bounded 60 appstreamcli validate --no-net "$metainfo"
# Slim container images tell dpkg to leave manual pages out; then man has nothing to find.
man_pages=true
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
    man_pages=false
    echo "dpkg on this machine leaves manual pages out: not looking for them"
fi
find_manual() {
    ! $man_pages || bounded 60 man -w "$1" >/dev/null || fail "man finds no page for $1"
}
find_manual k7programmer
find_manual k7sim
find_manual k7cli

step "installed programs answer"
[ "$(bounded 30 /usr/bin/k7programmer --version)" = "k7programmer $version" ] ||
    fail "k7programmer --version does not print \"k7programmer $version\""
bounded 30 /usr/bin/k7sim --help >/dev/null
[ "$(bounded 30 /usr/bin/k7sim --version)" = "k7sim $version" ] ||
    fail "k7sim --version does not print \"k7sim $version\""
bounded 30 /usr/bin/k7cli --help >/dev/null
[ "$(bounded 30 /usr/bin/k7cli --version)" = "k7cli $version" ] ||
    fail "k7cli --version does not print \"k7cli $version\""
# The completion file loads in bash and offers k7cli's commands.
completion=$(bash -c 'source /usr/share/bash-completion/completions/k7cli
    _init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
    COMP_WORDS=(k7cli d); COMP_CWORD=1; _k7cli; echo "${COMPREPLY[*]}"')
[ "$completion" = diff ] || fail "the bash completion of k7cli offers \"$completion\" for \"d\""

step "a full read by the installed program under Xvfb"
mkdir -p "$results" "$work/home/.config/RicevitoreK7" "$work/runtime"
chmod 700 "$work/runtime"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 30 '[ -s "$work/display" ]' || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

/usr/bin/k7sim --link "$work/k7-tty" --memory "$work/memory.bin" \
    </dev/null >"$work/k7sim.out" 2>"$results/k7sim.log" &
pids+=($!)
wait_for 30 '[ -e "$work/k7-tty" ]' || fail "k7sim made no link: $(cat "$results/k7sim.log")"
printf '[CONFIG]\nPort=1\n\n[PORTS]\nCOM1=%s\n' "$work/k7-tty" \
    >"$work/home/.config/RicevitoreK7/RicevitoreK7.conf"

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
    /usr/bin/k7programmer >"$results/k7programmer.log" 2>&1 &
program=$!
pids+=("$program")

visible_window() { xdotool search --onlyvisible "$@" 2>/dev/null | sed -n 1p; }
wait_for 60 '[ -n "$(visible_window --class k7programmer)" ]' ||
    fail "no window appeared: $(cat "$results/k7programmer.log")"
# Without a window manager the focus follows the pointer: a key on the splash closes it (it also
# closes by itself after 10 s, which the wait below allows for).
splash=$(visible_window --class k7programmer)
xdotool mousemove --window "$splash" 300 140 key space || true
wait_for 60 '[ -n "$(visible_window --name "^$window_title\$")" ]' ||
    fail "the main window did not appear: $(cat "$results/k7programmer.log")"
window=$(visible_window --name "^$window_title\$")
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 658 ] && [ "$HEIGHT" = 439 ] || fail "main window is ${WIDTH}x$HEIGHT, not 658x439"

# The toolbar is fixed: "Lettura Configurazione" is the second button, its icon at (130, 24).
xdotool mousemove --window "$window" 130 24 click 1
wait_for 60 'grep -q "R 3F" "$results/k7sim.log"' ||
    fail "k7sim saw no read of address 63; its log: $(cat "$results/k7sim.log")"
echo "k7sim answered the read of all 64 addresses"
sleep 1 # let the window paint the values before the picture
bounded 60 import -window root "$results/screen.png"
bounded 60 import -window "$window" "$results/main-window.png"
echo "screenshots: $results/screen.png, $results/main-window.png"

# The window's 32-pixel icon must be ours, pixel for pixel within rounding. awk reads the whole
# list (the window has one icon per size) and keeps the 32x32 one.
xprop -id "$window" -notype 32c _NET_WM_ICON | cut -d= -f2 | tr -d ' ' | tr ',' '\n' |
    awk 'BEGIN { state = 0 }
        state == 0 { width = $1 + 0; state = 1; next }
        state == 1 { count = width * ($1 + 0); index_ = 0; state = 2; mine = (width == 32)
                     if (mine) print "# ImageMagick pixel enumeration: 32,32,255,srgba"; next }
        { value = $1 + 0
          if (mine && !done) printf "%d,%d: (%d,%d,%d,%d)\n", index_ % 32, int(index_ / 32),
                           int(value / 65536) % 256, int(value / 256) % 256, value % 256,
                           int(value / 16777216) % 256
          if (++index_ == count) { if (mine) done = 1; state = 0 } }' >"$work/window-icon.txt"
[ -s "$work/window-icon.txt" ] || fail "the window has no 32x32 icon"
differing=$(compare -metric AE -fuzz 5% "$root/dist/icons/$desktop_id-32.png" \
    "txt:$work/window-icon.txt" null: 2>&1) || true
[ "$differing" = 0 ] || fail "the window icon is not the program's own ($differing pixels differ)"
echo "the window icon is the program's own"

kill "$program"
wait_for 30 '! kill -0 "$program" 2>/dev/null' || kill -9 "$program" 2>/dev/null || true

step "remove the package"
bounded 300 $sudo apt-get "${apt_wait[@]}" purge -y k7programmer
installed=false
! dpkg-query -W -f='${Status}' k7programmer 2>/dev/null | grep -q "ok installed" ||
    fail "k7programmer is still installed"
left=()
while IFS= read -r path; do
    [ -n "$path" ] && [ "$path" != "/." ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        # A folder of ours stays only if another package owns it or still has files in it.
        if [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
            left+=("$path")
        fi
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <"$work/installed-files"
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
echo "nothing left behind"

step "package check passed"
