#!/usr/bin/env bash
# norvi_assistant against a bare Qt Widgets window of the same size (420x768 at 10,10), side by
# side under one Xvfb: the time from exec to the first frame on screen, and the resident memory
# once idle (3.5 s after the first frame). Goals: at most 1.3x the time and 1.5x the memory of
# the bare window.
# Usage: bench/window_startup.sh [build dir, default build/release] [runs, default 10]
#
# Fair by construction: one X server, font set-up and environment for both; the bare window
# draws a line in the client's fonts (regular and bold, Noto Sans CJK SC for Chinese), so both
# load the same font files; both print the wall clock right after their first on-screen frame
# has been flushed, and the script subtracts its own clock taken just before exec (the client's
# teardown after that frame is shown apart, for information); runs alternate client and bare
# window after one warm-up each, and the median is quoted. The client runs from an install
# folder of its own with lib/ beside it, as installed.
#
# Figures measured with it, before and after the start-up work: bench/README.md.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build/release}" && pwd) || exit 1
RUNS=${2:-10}
CLIENT=$BUILD/bin/norvi_assistant
BARE=$BUILD/bench/bare_window
for p in "$CLIENT" "$BARE"; do [ -x "$p" ] || { echo "missing $p (build norvi_assistant and bare_window)" >&2; exit 1; }; done

work=$(mktemp -d)
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -u "$fd" number
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# The client in an install folder of its own, so its logs stay out of the build tree.
mkdir -p "$work/install/data"
cp "$CLIENT" "$work/install/"
[ -d "$BUILD/bin/lib" ] && cp -r "$BUILD/bin/lib" "$work/install/"
CLIENT=$work/install/norvi_assistant

# Microseconds from exec to the first frame on screen (the program prints the wall clock after
# that frame's flush), then a space and the microseconds to the end of the process.
first_frame() {
    local start end frame
    start=$(date +%s%N)
    frame=$(NORVI_QUIT_AFTER_FIRST_FRAME_MS=0 "$1" 2>/dev/null | sed -n 's/^first_frame_ns=//p')
    end=$(date +%s%N)
    [ -n "$frame" ] || { echo "$1 printed no first frame" >&2; exit 1; }
    echo "$(((frame - start) / 1000)) $(((end - start) / 1000))"
}

# VmRSS in KiB, 3 s after the first frame.
idle_rss() {
    NORVI_QUIT_AFTER_FIRST_FRAME_MS=5000 "$1" >/dev/null 2>&1 &
    local pid=$! rss
    sleep 3.5
    rss=$(awk '$1 == "VmRSS:" {print $2}' "/proc/$pid/status")
    wait "$pid"
    echo "$rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >"$work/client"; : >"$work/bare"
first_frame "$CLIENT" >/dev/null; first_frame "$BARE" >/dev/null  # warm-up
# In turn, so a drift of the machine's speed touches both alike.
for _ in $(seq "$RUNS"); do
    first_frame "$CLIENT" >>"$work/client"
    first_frame "$BARE" >>"$work/bare"
done
client_rss=$(idle_rss "$CLIENT"); bare_rss=$(idle_rss "$BARE")

client_us=$(cut -d' ' -f1 "$work/client" | median); bare_us=$(cut -d' ' -f1 "$work/bare" | median)
client_exit=$(cut -d' ' -f2 "$work/client" | median); bare_exit=$(cut -d' ' -f2 "$work/bare" | median)
printf 'exec to first frame (median of %d, us): norvi_assistant %s  bare window %s  ratio %.2f (goal <= 1.30)\n' \
    "$RUNS" "$client_us" "$bare_us" "$(echo "$client_us / $bare_us" | bc -l)"
printf '  (exec to process end, for information: norvi_assistant %s  bare window %s; the client then stops its services)\n' \
    "$client_exit" "$bare_exit"
printf 'idle resident memory (KiB): norvi_assistant %s  bare window %s  ratio %.2f (goal <= 1.50)\n' \
    "$client_rss" "$bare_rss" "$(echo "$client_rss / $bare_rss" | bc -l)"
