#!/usr/bin/env bash
# Resident memory of `norvictl connect` while connected (sing-box, a child, not counted), in
# the tunnel lab of the end-to-end test. Goal: under 40 MB. Needs root.
# Usage: bench/norvictl_connect_rss.sh [build dir, default build/debug]
set -uo pipefail
cd "$(dirname "$0")/.."
BIN_DIR=$(cd "${1:-build/debug}/bin" && pwd) || exit 1
NORVI_TEST_BIN_DIR=$BIN_DIR
source tests/cli/e2e/netns_lab.sh
source tests/cli/e2e/client_steps.sh
lab_require_root || exit 1
CONNECT_PID=""
trap '[ -n "$CONNECT_PID" ] && kill -KILL "$CONNECT_PID" 2>/dev/null; lab_cleanup' EXIT
trap 'exit 130' INT TERM

lab_setup "$BIN_DIR/data/sing-box-amd64" >/dev/null || exit 1
client_install "$BIN_DIR" && lab_start_account_server || exit 1
client_import_account --ipv6 on >/dev/null || { echo "import failed" >&2; exit 1; }
client_connect_background || { echo "connect failed" >&2; cat "$LAB_DIR/connect.err" >&2; exit 1; }

kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
peak=0
client_wait_for_page 30 >/dev/null 2>&1 || { echo "tunnel did not carry the page" >&2; exit 1; }
for round in 1 2 3 4 5 6 7 8 9 10; do
    for _ in 1 2 3; do lab_fetch_page 10 >/dev/null 2>&1; done
    rss=$(kib "$CONNECT_PID" VmRSS)
    [ "$rss" -gt "$peak" ] && peak=$rss
    sleep 1
done
hwm=$(kib "$CONNECT_PID" VmHWM)
singbox_pid=$(pgrep -P "$CONNECT_PID" | head -n 1)
singbox_rss=$([ -n "$singbox_pid" ] && kib "$singbox_pid" VmRSS || echo "?")
kill -TERM "$CONNECT_PID"; wait "$CONNECT_WAIT_PID"; echo "connect exited with $? after SIGTERM"; CONNECT_PID=""

printf 'norvictl connect: VmRSS peak %d KiB (%.1f MB), VmHWM %d KiB (%.1f MB); sing-box child %s KiB (not counted)\n' \
    "$peak" "$(echo "$peak / 1024" | bc -l)" "$hwm" "$(echo "$hwm / 1024" | bc -l)" "$singbox_rss"
if [ "$hwm" -lt $((40 * 1024)) ]; then echo "goal (< 40 MB): met"; else echo "goal (< 40 MB): NOT met"; fi
