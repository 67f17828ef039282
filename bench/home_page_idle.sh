#!/bin/sh
# Runs home_page_idle_bench on a private Xvfb display and reports the X server's CPU beside the
# program's own. Usage: bench/home_page_idle.sh [BUILD_DIR] [SECONDS] [still]
# ("still" stops the glow: the page's baseline).
set -eu
build=${1:-build/release}
seconds=${2:-30}
display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
sleep 1
ticks() { awk '{print $14 + $15}' "/proc/$xvfb/stat"; }
before=$(ticks)
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bench/home_page_idle_bench" "$seconds" ${3:-}
after=$(ticks)
hz=$(getconf CLK_TCK)
echo "Xvfb over the whole run (incl. start-up): $(( (after - before) * 1000 / hz )) ms CPU"
