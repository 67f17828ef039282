#!/usr/bin/env bash
# The whole chain in two network namespaces: account import -> profile fetch -> configuration ->
# sing-box with TUN -> a page through a real VLESS+REALITY server -> disconnect, and nothing
# left behind. Run as root (ctest label netns). Outside CI a missing root is a skip (77).
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
NORVI_TEST_BIN_DIR=${NORVI_TEST_BIN_DIR:-$(cd "$HERE/../../../build/debug/bin" && pwd)}
BIN_DIR=$NORVI_TEST_BIN_DIR
source "$HERE/netns_lab.sh"
source "$HERE/client_steps.sh"

if [ "$(id -u)" != 0 ]; then
    echo "the tunnel test needs root (network namespaces, veth, TUN)" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
fi
lab_require_root || exit 1

failures=0
not() { ! "$@" 2>/dev/null; }
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok   - $what"
    else
        echo "FAIL - $what"
        failures=$((failures + 1))
    fi
}
fatal() {
    echo "FAIL - $*"
    echo "--- logs in $LAB_DIR ---"
    for f in "$LAB_DIR"/*.log "$LAB_DIR"/connect.out "$LAB_DIR"/connect.err; do
        [ -f "$f" ] && { echo "== $f"; tail -n 40 "$f"; }
    done
    exit 1
}

CONNECT_PID=""
on_exit() {
    [ -n "$CONNECT_PID" ] && kill -KILL "$CONNECT_PID" 2>/dev/null
    lab_cleanup
}
trap on_exit EXIT
trap 'exit 130' INT TERM

lab_setup "$BIN_DIR/data/sing-box-amd64" || fatal "server side did not come up"
client_install "$BIN_DIR" || fatal "could not lay out the client's install directory"
lab_start_account_server || fatal "account server did not come up"

# --- account ---------------------------------------------------------------------------------
out=$(client_import_account --ipv6 on 2>"$LAB_DIR/import.err") || fatal "import failed: $(cat "$LAB_DIR/import.err")"
check "import reports success" grep -qx "导入成功" <<<"$out"
status=$(client_ctl status --json) || fatal "status failed"
check "status shows the imported account and its profile" "$LAB_PYTHON" - "$status" "$LAB_API_URL" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
assert s["account"]["username"] == "e2e-user", s
assert s["account"]["apiUrl"] == sys.argv[2], s
assert s["account"]["complete"] and s["account"]["enableIpv6"], s
assert s["profile"]["servers"] == 1 and s["profile"]["userIdSet"], s
assert s["profile"]["daysLeft"] >= 29 and not s["profile"]["expired"], s
assert s["tunnel"]["running"] is False, s
PY

check "login (password on standard input) saves and fetches again" client_login_succeeds
check "refresh fetches the profile again" client_refresh_succeeds
check "config --print writes the tunnel configuration" client_config_has_tun
check "logs shows the merged log reading" client_logs_have_startup

# --- before connecting -------------------------------------------------------------------------
lab_client_net_state >"$LAB_DIR/state-before.txt"
check "the page is out of reach before connecting" not lab_fetch_page 3

# --- connected ---------------------------------------------------------------------------------
client_connect_background || fatal "connect did not report 已连接 within 60 s"
check "a second connect is refused while the first holds the lock" client_second_connect_refused
check "the password is not in the process list" client_password_not_in_ps
check "the page is fetched through the tunnel" client_wait_for_page 30
lab_client_net_state >"$LAB_DIR/state-during.txt"
check "the tunnel changed the client's routes while up" not cmp -s "$LAB_DIR/state-before.txt" "$LAB_DIR/state-during.txt"
before=$(client_download_total) || fatal "traffic sample failed"
for _ in 1 2 3 4 5; do lab_fetch_page 10 >/dev/null 2>&1; done
after=$(client_download_total) || fatal "traffic sample failed"
check "download total grows while fetching ($before -> $after)" test "$after" -gt "$before"
check "connect printed the totals" client_wait_for_output "上行流量 .* 下行流量 " 10

# --- disconnect --------------------------------------------------------------------------------
check "SIGINT disconnects and connect exits 0" client_stop_connect INT
check "the page is out of reach after disconnecting" not lab_fetch_page 3
lab_client_net_state >"$LAB_DIR/state-after.txt"
check "no rule, route or link of the tunnel remains" diff -u "$LAB_DIR/state-before.txt" "$LAB_DIR/state-after.txt"
check "no process remains in the client namespace" test -z "$(ip netns pids "$LAB_NS_CLIENT")"
check "the password is in no log file or preference in the clear" client_password_nowhere_in_clear

# --- Ctrl-C while still connecting -----------------------------------------------------------
check "SIGINT while connecting disconnects once up and exits 0" client_interrupt_while_connecting
lab_client_net_state >"$LAB_DIR/state-after-interrupt.txt"
check "nothing of the tunnel remains after that" diff -u "$LAB_DIR/state-before.txt" "$LAB_DIR/state-after-interrupt.txt"

# --- sing-box ends while connected -----------------------------------------------------------
client_connect_background || fatal "second connect did not report 已连接 within 60 s"
check "connect ends with a failure when sing-box goes away" client_singbox_dies_ends_connect
check "no process remains in the client namespace after that" test -z "$(ip netns pids "$LAB_NS_CLIENT")"

# --- connect killed while traffic flows ------------------------------------------------------
client_connect_background || fatal "third connect did not report 已连接 within 60 s"
check "after connect was killed mid-traffic, the next status leaves no rule or route of the tunnel" \
    client_killed_connect_then_status_leaves_nothing

[ "$failures" = 0 ] || fatal "$failures check(s) failed"
echo "all checks passed"
