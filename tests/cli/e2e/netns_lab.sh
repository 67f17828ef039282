# Two network namespaces joined by a veth pair, and the server side of the tunnel:
# a REALITY server (real sing-box) whose handshake target is a local TLS 1.3 server, a web page
# on [2001:db8::10]:80, a rule-set file over HTTP and, when given, the demo account server over
# HTTPS with a test CA. Sourced by the end-to-end test and by scripts/demo.
#
# Everything it creates carries this shell's pid in its name, and cleanup ends only the
# processes it started itself (by pid) before deleting the namespaces.

LAB_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LAB_ID=${LAB_ID:-$$}
LAB_NS_SERVER="norvi-s-$LAB_ID"
LAB_NS_CLIENT="norvi-c-$LAB_ID"
LAB_VETH_SERVER="nvs$LAB_ID"
LAB_VETH_CLIENT="nvc$LAB_ID"
LAB_SERVER_IP=10.87.0.1
LAB_CLIENT_IP=10.87.0.2
LAB_DEST6=2001:db8::10
LAB_REALITY_PORT=443
LAB_TARGET_PORT=9443
LAB_RULES_PORT=8080
LAB_ACCOUNT_PORT=8443
LAB_SNI=reality.e2e.test
LAB_FLOW=xtls-rprx-vision
LAB_PAGE_TEXT="norvi end-to-end page $LAB_ID"
LAB_PYTHON=${LAB_PYTHON:-/usr/bin/python3}
LAB_PIDS=()
LAB_DIR=""
LAB_NS_CREATED=()

lab_log() { printf '[lab] %s\n' "$*" >&2; }

lab_in_server() { ip netns exec "$LAB_NS_SERVER" "$@"; }
lab_in_client() { ip netns exec "$LAB_NS_CLIENT" "$@"; }

# lab_spawn LOGNAME NS CMD...: starts CMD in NS in the background and remembers its pid.
lab_spawn() {
    local name=$1 ns=$2
    shift 2
    ip netns exec "$ns" "$@" >"$LAB_DIR/$name.log" 2>&1 &
    LAB_PIDS+=($!)
}

# lab_wait_tcp NS HOST PORT [SECONDS]
lab_wait_tcp() {
    local ns=$1 host=$2 port=$3 limit=${4:-20} i
    for ((i = 0; i < limit * 10; i++)); do
        if ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    lab_log "nothing listens on $host:$port in $ns after ${limit}s"
    return 1
}

lab_cleanup() {
    local pid
    for pid in "${LAB_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${LAB_PIDS[@]}"; do
        for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    LAB_PIDS=()
    local ns
    for ns in "${LAB_NS_CREATED[@]}"; do ip netns delete "$ns" 2>/dev/null; done
    LAB_NS_CREATED=()
    if [ -n "$LAB_DIR" ] && [ -z "${LAB_KEEP_DIR:-}" ]; then rm -rf "$LAB_DIR"; fi
}

lab_require_root() {
    if [ "$(id -u)" != 0 ]; then
        echo "this needs root: it creates network namespaces, a veth pair and a TUN device" >&2
        return 1
    fi
    local tool
    for tool in ip openssl curl unshare "$LAB_PYTHON"; do
        command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; return 1; }
    done
}

# lab_setup SING_BOX: namespaces, link, addresses; then the server side.
lab_setup() {
    local sing_box=$1
    [ -x "$sing_box" ] || { echo "sing-box not found at $sing_box (run scripts/bootstrap)" >&2; return 1; }
    LAB_DIR=$(mktemp -d "/tmp/norvi-lab-$LAB_ID.XXXXXX")
    chmod 755 "$LAB_DIR"

    ip netns add "$LAB_NS_SERVER" && LAB_NS_CREATED+=("$LAB_NS_SERVER") || return 1
    ip netns add "$LAB_NS_CLIENT" && LAB_NS_CREATED+=("$LAB_NS_CLIENT") || return 1
    ip link add "$LAB_VETH_SERVER" netns "$LAB_NS_SERVER" type veth \
        peer name "$LAB_VETH_CLIENT" netns "$LAB_NS_CLIENT" || return 1
    lab_in_server ip link set lo up
    lab_in_client ip link set lo up
    lab_in_server ip addr add "$LAB_SERVER_IP/24" dev "$LAB_VETH_SERVER"
    lab_in_client ip addr add "$LAB_CLIENT_IP/24" dev "$LAB_VETH_CLIENT"
    # No link-local IPv6 on the client's link: it would appear whenever the kernel gets round to
    # it and blur the before/after comparison of the client's routes.
    lab_in_client ip link set dev "$LAB_VETH_CLIENT" addrgenmode none
    lab_in_server ip link set "$LAB_VETH_SERVER" up
    lab_in_client ip link set "$LAB_VETH_CLIENT" up
    # The destination lives only in the server namespace; the client has no IPv6 route to it,
    # so only the tunnel can reach it. The client's IPv4 default route points at the server
    # (sing-box wants a default interface); the server forwards nothing.
    lab_in_server ip -6 addr add "$LAB_DEST6/128" dev lo
    lab_in_client ip route add default via "$LAB_SERVER_IP"

    lab_server_side "$sing_box"
}

lab_server_side() {
    local sing_box=$1 d=$LAB_DIR
    # A copy under another name: the client's sweep of leftover sing-box processes by name must
    # never hit the server.
    cp "$sing_box" "$d/proxy-server"
    local keys
    keys=$("$d/proxy-server" generate reality-keypair) || return 1
    LAB_REALITY_PRIVATE=$(sed -n 's/^PrivateKey: //p' <<<"$keys")
    LAB_REALITY_PUBLIC=$(sed -n 's/^PublicKey: //p' <<<"$keys")
    LAB_UUID=$("$d/proxy-server" generate uuid) || return 1

    # Test CA and certificates: one for the account server's address, one for the TLS target.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=norvi e2e test CA" \
        -keyout "$d/ca.key" -out "$d/ca.pem" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null || return 1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$LAB_SERVER_IP" -keyout "$d/account.key" \
        -out "$d/account.csr" 2>/dev/null || return 1
    printf 'subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\n' "$LAB_SERVER_IP" >"$d/account.ext"
    openssl x509 -req -in "$d/account.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
        -days 2 -extfile "$d/account.ext" -out "$d/account.pem" 2>/dev/null || return 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=$LAB_SNI" -addext "subjectAltName=DNS:$LAB_SNI" \
        -keyout "$d/target.key" -out "$d/target.pem" 2>/dev/null || return 1

    lab_spawn tls-target "$LAB_NS_SERVER" "$LAB_PYTHON" "$LAB_HERE/tls_target.py" 127.0.0.1 \
        "$LAB_TARGET_PORT" "$d/target.pem" "$d/target.key"

    cat >"$d/server.json" <<JSON
{
  "log": {"level": "info", "timestamp": true},
  "inbounds": [{
    "type": "vless", "tag": "vless-in", "listen": "$LAB_SERVER_IP", "listen_port": $LAB_REALITY_PORT,
    "users": [{"uuid": "$LAB_UUID", "flow": "$LAB_FLOW"}],
    "tls": {"enabled": true, "server_name": "$LAB_SNI",
            "reality": {"enabled": true,
                        "handshake": {"server": "127.0.0.1", "server_port": $LAB_TARGET_PORT},
                        "private_key": "$LAB_REALITY_PRIVATE", "short_id": [""]}}
  }],
  "outbounds": [{"type": "direct", "tag": "direct"}]
}
JSON
    lab_spawn proxy-server "$LAB_NS_SERVER" "$d/proxy-server" run -c "$d/server.json"

    mkdir -p "$d/www" "$d/rules"
    # The title lets a browser test read which page it shows.
    printf '<html><head><title>%s</title></head><body><h1>%s</h1></body></html>\n' "$LAB_PAGE_TEXT" \
        "$LAB_PAGE_TEXT" >"$d/www/index.html"
    lab_spawn page "$LAB_NS_SERVER" "$LAB_PYTHON" -m http.server 80 --bind "$LAB_DEST6" --directory "$d/www"

    # The profile's one remote rule set: the documentation prefix goes through the proxy.
    cat >"$d/rules/e2e-proxy.json" <<JSON
{"version": 2, "rules": [{"ip_cidr": ["2001:db8::/32"]}]}
JSON
    LAB_RULE_SET_URL="http://$LAB_SERVER_IP:$LAB_RULES_PORT/e2e-proxy.json"
    lab_spawn rules "$LAB_NS_SERVER" "$LAB_PYTHON" -m http.server "$LAB_RULES_PORT" --bind "$LAB_SERVER_IP" \
        --directory "$d/rules"

    lab_wait_tcp "$LAB_NS_SERVER" 127.0.0.1 "$LAB_TARGET_PORT" &&
        lab_wait_tcp "$LAB_NS_SERVER" "$LAB_SERVER_IP" "$LAB_REALITY_PORT" &&
        lab_wait_tcp "$LAB_NS_SERVER" "$LAB_DEST6" 80 &&
        lab_wait_tcp "$LAB_NS_SERVER" "$LAB_SERVER_IP" "$LAB_RULES_PORT"
}

# The state of the client namespace that a tunnel may touch: rules, routes and links.
lab_client_net_state() {
    lab_in_client ip rule show
    lab_in_client ip -6 rule show
    # Routes the kernel makes for a link on its own (proto kernel) come and go with the link's
    # IPv6 state; the tunnel's device itself shows up in the link list.
    lab_in_client ip route show table all | grep -v 'proto kernel'
    lab_in_client ip -6 route show table all | grep -v 'proto kernel'
    lab_in_client ip -o link show | sed 's/^[0-9]*: //; s/ qlen.*//'
}

# lab_fetch_page: fetches the page from the client namespace; succeeds only with the known text.
lab_fetch_page() {
    local body
    body=$(lab_in_client curl -sS -g --max-time "${1:-5}" "http://[$LAB_DEST6]/" 2>&1) || {
        printf '%s\n' "$body" >&2
        return 1
    }
    grep -qF "$LAB_PAGE_TEXT" <<<"$body"
}

# lab_start_account_server: the demo account server over HTTPS on the server's address, serving
# the profile that names the REALITY server and the rule set to $LAB_USER / $LAB_PASSWORD.
# Needs LAB_ACCOUNT_SERVER (the demo_account_server binary).
lab_start_account_server() {
    local d=$LAB_DIR server=${LAB_ACCOUNT_SERVER:-$NORVI_TEST_BIN_DIR/demo_account_server}
    [ -x "$server" ] || { echo "demo account server not found at $server" >&2; return 1; }
    local expiry
    expiry=$(date -u -d '+30 days 1 hour' '+%Y-%m-%dT%H:%M:%SZ')
    cat >"$d/profile.json" <<JSON
{
  "dns": ["tcp://8.8.8.8"],
  "userId": "$LAB_UUID",
  "userFlow": "$LAB_FLOW",
  "expirationTime": "$expiry",
  "rules": {
    "direct": [],
    "proxy": [{"name": "e2e-proxy", "version": "1", "file": "$LAB_RULE_SET_URL"}],
    "block": [],
    "defaultAction": "direct"
  },
  "servers": [{"address": "$LAB_SERVER_IP", "port": $LAB_REALITY_PORT, "protocol": "vless",
               "publicKey": "$LAB_REALITY_PUBLIC", "sni": "$LAB_SNI"}],
  "singboxConfig": {}
}
JSON
    # The password travels in a file, never on a command line.
    (umask 077 && printf '%s\n' "$LAB_PASSWORD" >"$d/account-password")
    lab_spawn account-server "$LAB_NS_SERVER" "$server" --profile "$d/profile.json" --username "$LAB_USER" \
        --password-file "$d/account-password" --host "$LAB_SERVER_IP" --port "$LAB_ACCOUNT_PORT" \
        --cert "$d/account.pem" --key "$d/account.key"
    LAB_API_URL="https://$LAB_SERVER_IP:$LAB_ACCOUNT_PORT"
    lab_wait_tcp "$LAB_NS_SERVER" "$LAB_SERVER_IP" "$LAB_ACCOUNT_PORT"
}
