#!/usr/bin/env bash
# The packaged user install in the tunnel lab: norvictl runs as an unprivileged user (uid 65534)
# from a read-only install directory laid out like /opt/norvi-assistant, and only sing-box holds
# CAP_NET_ADMIN as a file capability. With it: the page arrives through the tunnel, status and
# traffic work for that user, the disconnect leaves nothing, and so does a client killed while
# connected (with its guard too: then the next status or connect ends the sing-box it left).
# Without it: the Linux TUN message and nothing started. The user's TUN node lives in a private mount namespace (the
# machine's node is root's only). Run as root (ctest label netns). NORVI_TEST_INSTALL_DIR names an
# installed package to use instead of a copy of the build tree's programs.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
NORVI_TEST_BIN_DIR=${NORVI_TEST_BIN_DIR:-$(cd "$HERE/../../../build/debug/bin" && pwd)}
NORVI_TEST_SOURCE_DIR=${NORVI_TEST_SOURCE_DIR:-$(cd "$HERE/../../.." && pwd)}
BIN_DIR=$NORVI_TEST_BIN_DIR
source "$HERE/netns_lab.sh"
source "$HERE/client_steps.sh"

if [ "$(id -u)" != 0 ]; then
    echo "the tunnel test needs root (network namespaces, veth, TUN, file capabilities)" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
fi
lab_require_root || exit 1

USER_ID=65534
TUN_MESSAGE="系统不支持TUN功能，无法启动VPN。请确保以root身份运行或具有CAP_NET_ADMIN权限，并且/dev/net/tun可用。"
failures=0
not() { ! "$@" 2>/dev/null; }
check() {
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
    for f in "$LAB_DIR"/*.log "$LAB_DIR"/connect.out "$LAB_DIR"/connect.err; do
        [ -f "$f" ] && { echo "== $f"; tail -n 40 "$f"; }
    done
    exit 1
}

# The install directory as the package lays it out, owned by root; the user's home is its own.
client_install() {
    local bin=$1
    CLIENT_HOME="$LAB_DIR/client"
    INSTALL=${NORVI_TEST_INSTALL_DIR:-$CLIENT_HOME/opt/norvi-assistant}
    CLIENT_BIN="$INSTALL/norvictl"
    SING_BOX="$INSTALL/data/sing-box-amd64"
    mkdir -p "$CLIENT_HOME/home" "$CLIENT_HOME/run" || return 1
    if [ -z "${NORVI_TEST_INSTALL_DIR:-}" ]; then
        mkdir -p "$INSTALL/data" "$INSTALL/libexec" || return 1
        cp "$bin/norvictl" "$CLIENT_BIN" && cp "$bin/data/sing-box-amd64" "$SING_BOX" || return 1
        cp "$NORVI_TEST_SOURCE_DIR/packaging/linux/norvi-set-capability" "$INSTALL/libexec/" || return 1
        chmod -R go-w,a+rX "$CLIENT_HOME/opt"
    fi
    mkdir -p "$CLIENT_HOME/trust" && cp "$LAB_DIR/ca.pem" "$CLIENT_HOME/trust/" &&
        openssl rehash "$CLIENT_HOME/trust" >/dev/null 2>&1 || return 1
    printf 'nameserver %s\n' "$LAB_SERVER_IP" >"$CLIENT_HOME/resolv.conf"
    chown -R "$USER_ID:$USER_ID" "$CLIENT_HOME/home" "$CLIENT_HOME/run"
    chmod 700 "$CLIENT_HOME/run"
    CLIENT_ENV=(HOME="$CLIENT_HOME/home" XDG_RUNTIME_DIR="$CLIENT_HOME/run" PATH=/usr/bin:/bin)
}

# norvictl as the user, in the client namespace, in private mount and PID namespaces whose
# /dev/net/tun the user may open. setpriv's change of uid drops every capability of the
# process; sing-box gains only what its file capability grants. USER_GROUPS is the login's
# groups: none, or (--init-groups) those the group database gives the user, as a new login.
USER_GROUPS=--clear-groups
CLIENT_MOUNTS='mount --bind "$0/trust" /etc/ssl/certs && mount --bind "$0/resolv.conf" /etc/resolv.conf &&
    mount -t tmpfs -o mode=755 tmpfs /dev/net && mknod -m 666 /dev/net/tun c 10 200'
client_argv() {
    local as_user='cd / && exec setpriv --reuid='"$USER_ID"' --regid='"$USER_ID"' '"$USER_GROUPS"' env -i "$@"'
    if [ -n "$SESSION_PID" ]; then
        CLIENT_ARGV=(nsenter -t "$SESSION_PID" -m -p -n sh -c "$as_user" sh "${CLIENT_ENV[@]}" "$CLIENT_BIN")
    else
        CLIENT_ARGV=(ip netns exec "$LAB_NS_CLIENT" unshare -m -p --fork --mount-proc --propagation private sh -c
            "$CLIENT_MOUNTS && $as_user" "$CLIENT_HOME" "${CLIENT_ENV[@]}" "$CLIENT_BIN")
    fi
}

# A login session's PID namespace, which outlives the commands run in it: its first process only
# reaps, as a desktop session's init does, so a client killed there leaves its children behind and
# the user's next command sees them (the record of sing-box names pids of this namespace). While
# it is up, client_argv runs every command in it.
SESSION_PID=""
session_start() {
    local i
    ip netns exec "$LAB_NS_CLIENT" unshare -m -p --fork --mount-proc --propagation private sh -c \
        "$CLIENT_MOUNTS"' && exec "$1" -c "
import os, time
while True:
    try:
        os.wait()
    except ChildProcessError:
        time.sleep(0.2)"' "$CLIENT_HOME" "$LAB_PYTHON" 2>>"$LAB_DIR/session.log" &
    SESSION_WAIT_PID=$!
    for ((i = 0; i < 50; i++)); do
        SESSION_PID=$(pgrep -P "$SESSION_WAIT_PID") && [ "$(readlink "/proc/$SESSION_PID/exe")" = "$(readlink -f "$LAB_PYTHON")" ] &&
            return 0
        sleep 0.1
    done
    SESSION_PID=""
    return 1
}
# Whether the session holds nothing but itself (unshare and its reaper).
session_idle() {
    local pid
    for pid in $(ip netns pids "$LAB_NS_CLIENT"); do
        [ "$pid" = "$SESSION_PID" ] || [ "$pid" = "$SESSION_WAIT_PID" ] || return 1
    done
}
# Ends the session and everything still in it (the kernel ends a PID namespace with its first
# process).
session_end() {
    [ -n "$SESSION_PID" ] || return 0
    kill -KILL "$SESSION_PID" 2>/dev/null
    wait "$SESSION_WAIT_PID" 2>/dev/null
    SESSION_PID=""
}

CONNECT_PID=""
on_exit() {
    [ -n "$CONNECT_PID" ] && kill -KILL "$CONNECT_PID" 2>/dev/null
    session_end
    # An installed package gets its capability back, and the user leaves the group it joined.
    if [ -n "${NORVI_TEST_INSTALL_DIR:-}" ]; then
        "$NORVI_TEST_INSTALL_DIR/libexec/norvi-set-capability"
        gpasswd -d "$(id -nu "$USER_ID")" "${VPN_GROUP:-norvi-vpn}" >/dev/null 2>&1
    fi
    lab_cleanup
}
trap on_exit EXIT
trap 'exit 130' INT TERM

lab_setup "$BIN_DIR/data/sing-box-amd64" || fatal "server side did not come up"
client_install "$BIN_DIR" || fatal "could not lay out the install directory"
lab_start_account_server || fatal "account server did not come up"
if [ -n "${NORVI_TEST_INSTALL_DIR:-}" ]; then
    # The installed package (NORVI_TEST_INSTALL_DIR=/opt/norvi-assistant): its own helper.
    "$INSTALL/libexec/norvi-set-capability" || fatal "the package's helper failed"
else
    # What the package's helper sets (the helper itself only ever touches /opt/norvi-assistant).
    CAPS=$(sed -n 's/.*setcap \([^ ]*\) .*/\1/p' "$INSTALL/libexec/norvi-set-capability")
    setcap "$CAPS" "$SING_BOX" || fatal "could not set the capability $CAPS"
fi
check "only sing-box holds the capability" test -z "$(getcap "$CLIENT_BIN")"

install_before=$(find "$INSTALL" -printf '%p %s %T@\n')
out=$(client_import_account --ipv6 on 2>"$LAB_DIR/import.err") || fatal "import failed: $(cat "$LAB_DIR/import.err")"
check "import as the user" grep -qx "导入成功" <<<"$out"
lab_client_net_state >"$LAB_DIR/state-before.txt"

# --- the package's group: only its members may run the capped sing-box ------------------------
if [ -n "${NORVI_TEST_INSTALL_DIR:-}" ]; then
    VPN_GROUP=norvi-vpn
    user_name=$(id -nu "$USER_ID")
    # Outside the group: told the group and the command; after the administrator's helper added
    # the user (pkexec names the caller in PKEXEC_UID), told to log in again; nothing starts.
    for step in outside joined; do
        if [ "$step" = joined ]; then
            env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin PKEXEC_UID="$USER_ID" \
                "$INSTALL/libexec/norvi-join-vpn-group" >/dev/null || fatal "the join helper failed"
            check "the helper added the user to $VPN_GROUP" grep -qw "$VPN_GROUP" <<<"$(id -nG "$user_name")"
            expected="您的账户 $user_name 已加入 $VPN_GROUP 组，但要注销并重新登录后才生效。请重新登录后再连接VPN。"
        else
            expected="您的账户 $user_name 不在 $VPN_GROUP 组中，无权启动VPN。请让管理员运行 sudo adduser $user_name $VPN_GROUP 将您加入该组，然后注销并重新登录。"
        fi
        client_ctl connect >"$LAB_DIR/connect.out" 2>"$LAB_DIR/connect.err"
        rc=$?
        check "$step: connect exits 1" test "$rc" = 1
        check "$step: it says what to do" grep -qF "$expected" "$LAB_DIR/connect.err" "$LAB_DIR/connect.out"
        check "$step: sing-box was never started" not grep -q "Starting VPN with config" "$LAB_DIR/connect.out"
    done
    lab_client_net_state >"$LAB_DIR/state-group.txt"
    check "nothing of a tunnel appeared" diff -u "$LAB_DIR/state-before.txt" "$LAB_DIR/state-group.txt"
    # A new login carries the group.
    USER_GROUPS=--init-groups
fi

# --- with the capability ---------------------------------------------------------------------
# The commands of one login: status finds connect's sing-box through its record.
session_start || fatal "the session did not start"
client_connect_background || fatal "connect did not report 已连接 within 60 s"
check "the page is fetched through the tunnel" client_wait_for_page 30
sing_box_pid=$(pgrep -f "^$SING_BOX run" | head -n 1)
check "sing-box runs as the user" test "$(stat -c %u "/proc/$sing_box_pid")" = "$USER_ID"
status=$(client_ctl status --json) || fatal "status failed"
check "status as the user sees the tunnel" "$LAB_PYTHON" -c 'import json,sys; assert json.loads(sys.argv[1])["tunnel"]["running"] is True' "$status"
check "traffic as the user reads the running tunnel" client_download_total
config="$CLIENT_HOME/home/.local/share/norvi-assistant/data/config.json"
check "config.json is in the user's data folder, owner-only" test "$(stat -c '%u %a' "$config" 2>/dev/null)" = "$USER_ID 600"
check "logs are in the user's state folder" compgen -G "$CLIENT_HOME/home/.local/state/norvi-assistant/logs/norvi_*.log"
owner_only() {
    local path
    for path in "$CLIENT_HOME/home/.local/share/norvi-assistant/data" "$CLIENT_HOME/home/.local/state/norvi-assistant/logs"; do
        [ "$(stat -c '%u %a' "$path")" = "$USER_ID 700" ] || { echo "$path: $(stat -c '%u %a' "$path")"; return 1; }
    done
    for path in "$CLIENT_HOME"/home/.local/state/norvi-assistant/logs/*; do
        [ "$(stat -c '%u %a' "$path")" = "$USER_ID 600" ] || { echo "$path: $(stat -c '%u %a' "$path")"; return 1; }
    done
}
check "the data and log folders are 0700 and the logs 0600, the user's" owner_only
check "nothing was written into the install directory" \
    test "$(find "$INSTALL" -printf '%p %s %T@\n')" = "$install_before"
check "SIGINT disconnects and connect exits 0" client_stop_connect INT
check "no process remains in the session" session_idle
session_end
lab_client_net_state >"$LAB_DIR/state-after.txt"
check "no rule, route or link of the tunnel remains" diff -u "$LAB_DIR/state-before.txt" "$LAB_DIR/state-after.txt"
check "no process remains in the client namespace" test -z "$(ip netns pids "$LAB_NS_CLIENT")"

# --- a listener of another user on the control port ------------------------------------------
# Any account may listen on the free port 127.0.0.1:9095 (here root's, answering as the control
# API would): no command sends it the secret, status says 未连接 and connect refuses before it
# starts anything, naming the port.
lab_spawn foreign-listener "$LAB_NS_CLIENT" "$LAB_PYTHON" -c '
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 9095))
server.listen(8)
print("listening", flush=True)
with open(sys.argv[1], "ab") as seen:
    while True:
        client, _ = server.accept()
        client.settimeout(2)
        try:
            seen.write(client.recv(65536))
            seen.flush()
            client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n{\"version\":\"1.11.15\"}")
        except OSError:
            pass
        client.close()' "$LAB_DIR/foreign-listener.seen"
foreign_pid=${LAB_PIDS[-1]}
lab_wait_tcp "$LAB_NS_CLIENT" 127.0.0.1 9095 || fatal "the foreign listener did not come up"
out=$(client_ctl status 2>&1)
check "foreign listener: status says 未连接" grep -qx "VPN: 未连接" <<<"$out"
check "foreign listener: traffic fails" not client_ctl traffic
client_ctl connect >"$LAB_DIR/connect.out" 2>"$LAB_DIR/connect.err"
rc=$?
check "foreign listener: connect exits 1" test "$rc" = 1
check "foreign listener: connect names the port" grep -qF "控制端口 127.0.0.1:9095 已被其他用户的程序占用" \
    "$LAB_DIR/connect.err"
check "foreign listener: sing-box was never started" not grep -q "Starting VPN with config" "$LAB_DIR/connect.out"
kill -TERM "$foreign_pid" && wait "$foreign_pid" 2>/dev/null
secret=$("$LAB_PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["experimental"]["clash_api"]["secret"])' "$config")
check "foreign listener: the config names a secret" test -n "$secret"
check "foreign listener: it was sent no secret" not grep -qaF -e "$secret" -e "Bearer" "$LAB_DIR/foreign-listener.seen"

# --- a killed client --------------------------------------------------------------------------
# The client killed while connected (SIGKILL, no clean-up of its own), in a session that goes on:
# killed alone, its guard ends sing-box, which removes its routing; killed together with its guard
# (a forked copy of it, so `kill -9` by name takes both), sing-box outlives them both, holding the
# TUN and its rules, and the user's next status or connect finds it by its record and ends it.
# Either way no rule of sing-box's (table 2022) is left.
singbox_rules() {
    local rules
    rules=$(lab_in_client sh -c 'ip rule show; ip -6 rule show') && grep -qw 2022 <<<"$rules"
}
singbox_gone() {
    local i
    for ((i = 0; i < ${2:-100}; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}
for killed in "client:status" "client+guard:status" "client+guard:connect"; do
    next=${killed#*:}
    killed=${killed%:*}
    what="$killed killed, then $next"
    session_start || fatal "$what: the session did not start"
    client_connect_background || fatal "$what: connect did not report 已连接 within 60 s"
    client=$CONNECT_PID
    guard=$(pgrep -P "$client" -x norvictl)
    sing_box_pid=$(pgrep -P "$guard" -f "^$SING_BOX run")
    check "$what: sing-box runs below its guard" test -n "$sing_box_pid"
    check "$what: sing-box's rules are in place while connected" singbox_rules
    if [ "$killed" = client ]; then
        kill -KILL "$client"
    else
        # The guard first: the client notices an ended guard only at its next status poll.
        kill -KILL "$guard" "$client"
    fi
    wait "$CONNECT_WAIT_PID" 2>/dev/null
    CONNECT_PID=""
    if [ "$killed" = client ]; then
        check "$what: the guard ended sing-box" singbox_gone "$sing_box_pid" 100
    else
        sleep 1
        check "$what: sing-box outlived its client and guard" kill -0 "$sing_box_pid"
        check "$what: its rules are still in place" singbox_rules
    fi
    if [ "$next" = status ]; then
        out=$(client_ctl status 2>&1)
        check "$what: status says 未连接" grep -qx "VPN: 未连接" <<<"$out"
    else
        check "$what: connect connects" client_connect_background
        check "$what: SIGINT disconnects and connect exits 0" client_stop_connect INT
    fi
    check "$what: that sing-box is gone" singbox_gone "$sing_box_pid" 20
    check "$what: no rule of sing-box's remains" not singbox_rules
    lab_client_net_state >"$LAB_DIR/state-killed.txt"
    check "$what: no rule, route or link of the tunnel remains" \
        diff -u "$LAB_DIR/state-before.txt" "$LAB_DIR/state-killed.txt"
    check "$what: no process remains in the session" session_idle
    session_end
done

# --- without the capability ------------------------------------------------------------------
setcap -r "$SING_BOX"
# pkexec has no agent here: the offer to set the capability fails and nothing starts.
client_ctl connect >"$LAB_DIR/connect.out" 2>"$LAB_DIR/connect.err"
rc=$?
check "connect without the capability exits 1" test "$rc" = 1
check "it shows the Linux TUN message" grep -qF "$TUN_MESSAGE" "$LAB_DIR/connect.err" "$LAB_DIR/connect.out"
lab_client_net_state >"$LAB_DIR/state-nocap.txt"
check "nothing of a tunnel appeared" diff -u "$LAB_DIR/state-before.txt" "$LAB_DIR/state-nocap.txt"
check "no process remains in the client namespace" test -z "$(ip netns pids "$LAB_NS_CLIENT")"
check "sing-box was never started" not grep -q "Starting VPN with config" "$LAB_DIR/connect.out"

[ "$failures" = 0 ] || fatal "$failures check(s) failed"
echo "all checks passed"
