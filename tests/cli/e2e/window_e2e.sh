#!/usr/bin/env bash
# The desktop window in the tunnel lab: norvi_assistant (the lab's build, whose detection sites
# are the lab's page) under Xvfb and jwm in the client namespace and its own PID namespace,
# driven through its widgets by window_driver.py: import on the settings page, connect on the
# home page, traffic after a page went through the tunnel, the page in the detect tab, a second
# start, and the tray's "退出" leaving nothing behind. Screenshots go to build/screenshots
# (window_e2e_*.png). Run as root (ctest label netns); outside CI a missing root is a skip (77).
# --demo: the same for a person to watch (scripts/demo --window).
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
NORVI_TEST_BIN_DIR=${NORVI_TEST_BIN_DIR:-$(cd "$HERE/../../../build/debug/bin" && pwd)}
NORVI_TEST_BUILD_DIR=${NORVI_TEST_BUILD_DIR:-$(cd "$NORVI_TEST_BIN_DIR/.." && pwd)}
BIN_DIR=$NORVI_TEST_BIN_DIR
APP=${NORVI_TEST_LAB_APP:-$NORVI_TEST_BUILD_DIR/tests/bin/norvi_assistant_lab}
# In a PID namespace of its own this shell's pid is 1 or so, which would not keep the lab's
# namespace and link names apart from another run's: the PID namespace's inode number does.
[ "$$" -lt 300 ] && LAB_ID=$(readlink /proc/self/ns/pid | tr -dc 0-9)
source "$HERE/netns_lab.sh"
source "$HERE/client_steps.sh"

if [ "$(id -u)" != 0 ]; then
    echo "the window's tunnel test needs root (network namespaces, veth, TUN)" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
fi
lab_require_root || exit 1
for tool in Xvfb jwm xdotool xclip xwininfo xprop import; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/bootstrap installs it)" >&2; exit 1; }
done
[ -x "$APP" ] || { echo "no $APP: build the target norvi_assistant_lab" >&2; exit 1; }

fatal() {
    echo "FAIL - $*"
    for f in "$LAB_DIR"/*.log; do [ -f "$f" ] && { echo "== $f"; tail -n 40 "$f"; }; done
    exit 1
}
trap lab_cleanup EXIT
trap 'exit 130' INT TERM

lab_setup "$BIN_DIR/data/sing-box-amd64" || fatal "server side did not come up"
client_install "$BIN_DIR" || fatal "could not lay out the client's install directory"
# The lab's build under the product's name: the tray icon and the process carry that name.
CLIENT_BIN="$CLIENT_HOME/install/norvi_assistant"
cp "$APP" "$CLIENT_BIN" || fatal "could not copy $APP"
lab_start_account_server || fatal "account server did not come up"
LAB_IMPORT_STRING="sdwan://$(printf '%s:%s#%s' "$LAB_USER" "$LAB_PASSWORD" "$LAB_API_URL" | base64 -w0)"

export LAB_ID LAB_NS_CLIENT LAB_DIR LAB_DEST6 LAB_PAGE_TEXT LAB_IMPORT_STRING LAB_PASSWORD CLIENT_HOME CLIENT_BIN
"$LAB_PYTHON" "$HERE/window_driver.py" "$@"
