# The client side of the tunnel lab: norvictl in its own install directory and preferences,
# run inside the client namespace. Sourced after netns_lab.sh.

LAB_USER=e2e-user
LAB_PASSWORD="Pw-$LAB_ID-s3cret"
CLIENT_PID=""
CONNECT_PID=""

# client_install BIN_DIR: a private install directory (norvictl, data/sing-box-amd64, logs/)
# and private preferences, runtime and trust settings for every norvictl run.
client_install() {
    local bin=$1
    CLIENT_HOME="$LAB_DIR/client"
    CLIENT_BIN="$CLIENT_HOME/install/norvictl"
    mkdir -p "$CLIENT_HOME/install/data" "$CLIENT_HOME/install/logs" "$CLIENT_HOME/config" \
        "$CLIENT_HOME/home" "$CLIENT_HOME/run" || return 1
    chmod 700 "$CLIENT_HOME/run"
    cp "$bin/norvictl" "$CLIENT_BIN" || return 1
    cp "$bin/data/sing-box-amd64" "$CLIENT_HOME/install/data/sing-box-amd64" || return 1
    # The client trusts the system's certificate store. In the client's own mount namespace
    # that store holds the test CA alone (the machine's store is not touched).
    mkdir -p "$CLIENT_HOME/trust" && cp "$LAB_DIR/ca.pem" "$CLIENT_HOME/trust/" &&
        openssl rehash "$CLIENT_HOME/trust" >/dev/null 2>&1 || return 1
    # Name lookups go to the server's address, where nothing answers on port 53: a lookup of an
    # outside name fails at once instead of timing out towards the machine's resolver.
    printf 'nameserver %s\n' "$LAB_SERVER_IP" >"$CLIENT_HOME/resolv.conf"
    CLIENT_ENV=(XDG_CONFIG_HOME="$CLIENT_HOME/config" HOME="$CLIENT_HOME/home"
        XDG_RUNTIME_DIR="$CLIENT_HOME/run")
}

# client_ctl ARGS...: norvictl in the client namespace, in a private mount namespace whose
# /etc/ssl/certs is the test trust store and whose resolv.conf is the lab's, and in its own PID
# namespace: the client's sweep of leftover sing-box processes by name then sees only its own.
# While a connect runs, the command joins that connect's namespaces instead, as a user's next
# command in the same login would: status and traffic find the sing-box it started.
client_argv() {
    if [ -n "$CONNECT_PID" ] && kill -0 "$CONNECT_PID" 2>/dev/null; then
        CLIENT_ARGV=(nsenter -t "$CONNECT_PID" -m -p -n env "${CLIENT_ENV[@]}" "$CLIENT_BIN")
        return 0
    fi
    CLIENT_ARGV=(ip netns exec "$LAB_NS_CLIENT" unshare -m -p --fork --mount-proc --propagation private sh -c
        'mount --bind "$0/trust" /etc/ssl/certs && mount --bind "$0/resolv.conf" /etc/resolv.conf &&
         exec env "$@"' "$CLIENT_HOME" "${CLIENT_ENV[@]}" "$CLIENT_BIN")
}
client_ctl() { client_argv && "${CLIENT_ARGV[@]}" "$@"; }

# client_import_account [OPTIONS]: the import string goes in on standard input.
client_import_account() {
    LAB_IMPORT_STRING="sdwan://$(printf '%s:%s#%s' "$LAB_USER" "$LAB_PASSWORD" "$LAB_API_URL" | base64 -w0)"
    printf '%s\n' "$LAB_IMPORT_STRING" | client_ctl import "$@"
}

# client_wait_for_output REGEX SECONDS: waits for a line of connect's output.
client_wait_for_output() {
    local pattern=$1 limit=${2:-30} i
    for ((i = 0; i < limit * 10; i++)); do
        grep -qE -- "$pattern" "$LAB_DIR/connect.out" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

client_connect_background() {
    client_argv
    (exec "${CLIENT_ARGV[@]}" connect) >"$LAB_DIR/connect.out" 2>"$LAB_DIR/connect.err" &
    # $! is unshare, which waits for norvictl and passes on its exit status; signals go to
    # norvictl itself.
    CONNECT_WAIT_PID=$!
    CONNECT_PID=""
    local i
    for ((i = 0; i < 100; i++)); do
        CONNECT_PID=$(pgrep -P "$CONNECT_WAIT_PID" -x norvictl)
        [ -n "$CONNECT_PID" ] && break
        sleep 0.1
    done
    [ -n "$CONNECT_PID" ] || return 1
    for ((i = 0; i < 600; i++)); do
        grep -qx "已连接" "$LAB_DIR/connect.out" 2>/dev/null && return 0
        kill -0 "$CONNECT_PID" 2>/dev/null || { wait "$CONNECT_WAIT_PID"; CONNECT_PID=""; return 1; }
        sleep 0.1
    done
    return 1
}

client_second_connect_refused() {
    local out rc
    out=$(client_ctl connect 2>&1)
    rc=$?
    [ "$rc" = 1 ] && grep -q "另一个客户端正在控制VPN" <<<"$out"
}

# No process's command line holds the password (read from /proc by a reader that gets the
# password through its environment, so it does not match itself).
client_password_not_in_ps() {
    NEEDLE="$LAB_PASSWORD" "$LAB_PYTHON" - <<'PY'
import os, sys
needle = os.environ["NEEDLE"].encode()
hits = []
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if needle in f.read():
                hits.append(pid)
    except OSError:
        pass
sys.exit(1 if hits else 0)
PY
}

client_password_nowhere_in_clear() {
    ! grep -rqF -- "$LAB_PASSWORD" "$CLIENT_HOME/install" "$CLIENT_HOME/config" "$CLIENT_HOME/home" \
        "$LAB_DIR/import.err" "$LAB_DIR/connect.out" "$LAB_DIR/connect.err"
}

client_download_total() {
    local sample
    sample=$(client_ctl traffic) || return 1
    "$LAB_PYTHON" -c 'import json,sys; print(json.loads(sys.argv[1])["downloadTotal"])' "$sample"
}

# client_wait_for_page SECONDS: sing-box reports running before its TUN is up; wait for the page.
client_wait_for_page() {
    local i
    for ((i = 0; i < $1; i++)); do
        lab_fetch_page 2 2>/dev/null && return 0
        sleep 1
    done
    lab_fetch_page 5
}

# client_stop_connect SIGNAL: connect must disconnect and exit 0.
client_stop_connect() {
    local rc
    kill -"$1" "$CONNECT_PID" || return 1
    wait "$CONNECT_WAIT_PID"
    rc=$?
    CONNECT_PID=""
    [ "$rc" = 0 ] && grep -qx "未连接" "$LAB_DIR/connect.out"
}

client_login_succeeds() {
    printf '%s\n' "$LAB_PASSWORD" | client_ctl login --username "$LAB_USER" --ipv6 on | grep -qx "设置保存成功"
}
client_refresh_succeeds() { client_ctl refresh | grep -qx "用户信息更新成功"; }
client_config_has_tun() {
    client_ctl config --print | "$LAB_PYTHON" -c '
import json, sys
doc = json.load(sys.stdin)
assert doc["inbounds"][0]["type"] == "tun", doc["inbounds"]
assert "fdfe:dcba:9876::1/126" in doc["inbounds"][0]["address"], doc["inbounds"]'
}
client_logs_have_startup() { client_ctl logs | grep -qF "[Main] 所有服务初始化完成"; }

# Ends sing-box (the connect's child) from outside; connect must notice, say so and exit 1.
# The sing-box of the running connect: the child of its guard (a fork of norvictl that watches
# its host), or of norvictl itself where no guard stands between them.
connect_singbox_pid() {
    local parent
    for parent in "$CONNECT_PID" $(pgrep -P "$CONNECT_PID" -x norvictl); do
        pgrep -P "$parent" -x sing-box-amd64 && return 0
    done
    return 1
}

client_singbox_dies_ends_connect() {
    local child rc
    child=$(connect_singbox_pid) || return 1
    kill -TERM "$child"
    for _ in $(seq 1 200); do kill -0 "$CONNECT_PID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$CONNECT_PID" 2>/dev/null && return 1
    wait "$CONNECT_WAIT_PID"
    rc=$?
    CONNECT_PID=""
    [ "$rc" = 1 ] && grep -qx "VPN进程已退出" "$LAB_DIR/connect.err"
}

# Kills connect without any teardown (SIGKILL) while pages are fetched through the tunnel; as
# the first process of its PID namespace it takes sing-box with it, before sing-box's own
# clean-up. The next `norvictl status` must leave nothing of the tunnel's routing behind.
client_killed_connect_then_status_leaves_nothing() {
    local child fetcher i
    child=$(connect_singbox_pid) || return 1
    (for _ in $(seq 1 100); do lab_fetch_page 2 >/dev/null 2>&1; done) &
    fetcher=$!
    sleep 1
    kill -KILL "$CONNECT_PID"
    wait "$CONNECT_WAIT_PID"
    CONNECT_PID=""
    for ((i = 0; i < 100; i++)); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
    kill "$fetcher" 2>/dev/null
    wait "$fetcher" 2>/dev/null
    kill -0 "$child" 2>/dev/null && return 1
    lab_client_net_state >"$LAB_DIR/state-after-kill.txt"
    echo "routing left by the killed tunnel:"
    diff "$LAB_DIR/state-before.txt" "$LAB_DIR/state-after-kill.txt" | grep '^>' || echo "  (none)"
    client_ctl status >/dev/null || return 1
    lab_client_net_state >"$LAB_DIR/state-after-status.txt"
    diff -u "$LAB_DIR/state-before.txt" "$LAB_DIR/state-after-status.txt"
}

# Ctrl-C before the tunnel is up: connect finishes connecting, then disconnects, and exits 0.
client_interrupt_while_connecting() {
    local pid="" wait_pid rc i
    client_argv
    (exec "${CLIENT_ARGV[@]}" connect) >"$LAB_DIR/connect.out" 2>"$LAB_DIR/connect.err" &
    wait_pid=$!
    for ((i = 0; i < 100; i++)); do
        pid=$(pgrep -P "$wait_pid" -x norvictl) && break
        sleep 0.1
    done
    [ -n "$pid" ] || return 1
    for ((i = 0; i < 100; i++)); do
        grep -qx "连接中..." "$LAB_DIR/connect.out" 2>/dev/null && break
        sleep 0.1
    done
    kill -INT "$pid"
    wait "$wait_pid"
    rc=$?
    [ "$rc" = 0 ] && [ "$(tail -n 1 "$LAB_DIR/connect.out")" = "未连接" ] &&
        test -z "$(ip netns pids "$LAB_NS_CLIENT")"
}
