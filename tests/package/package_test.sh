#!/usr/bin/env bash
# The Debian package end to end: scripts/package builds it, lintian finds no errors, dpkg installs
# it, an unprivileged user runs it (own logs and settings, nothing written to /opt; the tunnel
# lab through the installed sing-box with and without its capability), and dpkg -r leaves
# nothing behind. Needs root (dpkg, network namespaces) and a machine without the package.
set -euo pipefail
src=${NORVI_TEST_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
skip() {
  echo "SKIP: $*"
  if [ "${CI:-}" = "true" ]; then exit 1; fi
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
if dpkg-query -W -f='${Status}' norvi-assistant 2>/dev/null | grep -q "install ok installed"; then
  skip "norvi-assistant is installed already; this test would replace it"
fi

"$src/scripts/package"
deb=$(ls -t "$src"/build/release/norvi-assistant_*.deb | head -n 1)

echo "== lintian $deb"
lint=$(lintian "$deb" 2>&1 | grep -v "running with root privileges" || true)
echo "$lint"
if grep -q '^E:' <<<"$lint"; then fail "lintian reports errors"; fi

echo "== no test aids in the packaged programs"
hooks=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./opt/norvi-assistant/norvi_assistant ./opt/norvi-assistant/norvictl |
  strings | grep -E 'NORVI_TEST_|NORVI_QUIT_AFTER' || true)
[ -z "$hooks" ] || fail "the packaged programs read test-only variables: $hooks"

work=$(mktemp -d)
chmod 755 "$work"
installed=0
decoy_pid=""
packaged_pid=""
# postinst makes the system group; like other packages' groups it outlives removal, so the test
# takes away only one it made.
group_existed=0
if getent group norvi-vpn >/dev/null; then group_existed=1; fi
cleanup() {
  for pid in $decoy_pid $packaged_pid; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ "$installed" = 1 ]; then dpkg -r norvi-assistant >/dev/null 2>&1 || true; fi
  if [ "$group_existed" = 0 ]; then groupdel norvi-vpn 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== dpkg -i"
dpkg -i "$deb"
installed=1
dpkg-query -L norvi-assistant >"$work/files"
sing_box=/opt/norvi-assistant/data/sing-box-amd64
getcap "$sing_box" | grep -q cap_net_admin || fail "postinst did not give sing-box CAP_NET_ADMIN"
getent group norvi-vpn >/dev/null || fail "postinst did not make the group norvi-vpn"
[ "$(stat -c '%U:%G %a' "$sing_box")" = "root:norvi-vpn 750" ] ||
  fail "sing-box is $(stat -c '%U:%G %a' "$sing_box"), not root:norvi-vpn 750"
for f in /usr/bin/norvi-assistant /usr/bin/norvictl /usr/share/applications/com.norvi.assistant.desktop \
  /usr/share/icons/hicolor/48x48/apps/norvi-assistant.png /usr/share/icons/hicolor/scalable/apps/norvi-assistant.svg \
  /usr/share/metainfo/com.norvi.assistant.metainfo.xml /usr/share/polkit-1/actions/com.norvi.assistant.policy; do
  [ -e "$f" ] || fail "$f is not installed"
done

echo "== AppStream metainfo and desktop entry"
# Both without a single warning: software centres and desktops drop or misfile entries that fail.
meta=$(appstreamcli validate --no-net --pedantic /usr/share/metainfo/com.norvi.assistant.metainfo.xml 2>&1) ||
  fail "appstreamcli validate: $meta"
desktop=$(desktop-file-validate /usr/share/applications/com.norvi.assistant.desktop 2>&1) &&
  [ -z "$desktop" ] || fail "desktop-file-validate: $desktop"

echo "== polkit actions: root's helpers at fixed paths, prompts that say what is granted"
# The administrator is asked for a right that outlives the prompt: each message, in both
# languages, names the capability and says that it lasts.
python3 - /usr/share/polkit-1/actions/com.norvi.assistant.policy <<'PY' || fail "the polkit actions do not say what they grant"
import os, stat, sys, xml.etree.ElementTree as ET
lang = "{http://www.w3.org/XML/1998/namespace}lang"
lasting = {None: ("lasting", "for good"), "zh_CN": ("长期",)}
helpers = {"com.norvi.assistant.set-capability": "/opt/norvi-assistant/libexec/norvi-set-capability",
           "com.norvi.assistant.join-vpn-group": "/opt/norvi-assistant/libexec/norvi-join-vpn-group"}
actions = {a.get("id"): a for a in ET.parse(sys.argv[1]).getroot().iter("action")}
bad = []
if set(actions) != set(helpers): bad.append(f"actions {sorted(actions)}")
for id, path in helpers.items():
    action = actions.get(id)
    if action is None: continue
    exec_path = [a.text for a in action.iter("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
    if exec_path != [path]: bad.append(f"{id}: exec.path {exec_path}")
    info = os.lstat(path)
    if not stat.S_ISREG(info.st_mode) or info.st_uid != 0 or info.st_mode & 0o022:
        bad.append(f"{id}: {path} is not root's alone")
    messages = {m.get(lang): m.text for m in action.iter("message")}
    for language, words in lasting.items():
        text = messages.get(language) or ""
        if "CAP_NET_ADMIN" not in text or not any(w in text for w in words):
            bad.append(f"{id} [{language or 'en'}]: {text!r}")
print("\n".join(bad) or "ok")
sys.exit(1 if bad else 0)
PY

# As nobody, with a home of its own: logs under the XDG state folder, settings under ~/.config,
# nothing in the read-only install directory.
user_home="$work/home"
mkdir -p "$user_home"
chown 65534:65534 "$user_home"
as_user() {
  (cd / && setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i HOME="$user_home" PATH=/usr/bin:/bin "$@")
}
echo "== the capped sing-box as uid 65534 outside norvi-vpn: EACCES"
if out=$(as_user "$sing_box" version 2>&1); then fail "uid 65534 ran the capped sing-box: $out"; fi
grep -q "Permission denied" <<<"$out" || fail "not EACCES: $out"
echo "$out"
echo "== norvictl status as uid 65534"
as_user norvictl status
ls "$user_home"/.local/state/norvi-assistant/logs/norvi_*.log >/dev/null || fail "no log in the user's state folder"
[ -f "$user_home/.config/Norvi/NorviAssistant.ini" ] || fail "no settings in the user's config folder"
[ "$(stat -c %U "$user_home/.config/Norvi/NorviAssistant.ini")" = nobody ] || fail "settings not the user's own"
logs="$user_home/.local/state/norvi-assistant/logs"
[ "$(stat -c %a "$logs")" = 700 ] || fail "the log folder is $(stat -c %a "$logs"), not 700"
for f in "$logs"/*.log; do
  [ "$(stat -c %a "$f")" = 600 ] || fail "$f is $(stat -c %a "$f"), not 600"
done
echo "== norvictl status as root: root's files stay out of the install directory too"
mkdir -p "$work/root_home"
(cd / && env -i HOME="$work/root_home" PATH=/usr/bin:/bin norvictl status >/dev/null)
ls "$work"/root_home/.local/state/norvi-assistant/logs/norvi_*.log >/dev/null || fail "root's log is not in its state folder"
echo "== norvictl status with XDG_STATE_HOME set"
as_user env XDG_STATE_HOME="$user_home/state" norvictl status >/dev/null
ls "$user_home"/state/norvi-assistant/logs/norvi_*.log >/dev/null || fail "XDG_STATE_HOME was not used"
echo "== the window under Xvfb as uid 65534"
cp "$src/tests/package/open_window.sh" "$work/open_window.sh"
shot="$src/build/release/screenshots/package_window.png"
mkdir -p "$(dirname "$shot")" && touch "$shot" && chmod 666 "$shot"
as_user env TMPDIR="$user_home" xvfb-run -a "$work/open_window.sh" "$shot" ||
  fail "the window did not open: $(tail -n 20 "$user_home/window.out")"
echo "screenshot: $shot"
[ ! -e /opt/norvi-assistant/logs ] && [ ! -e /opt/norvi-assistant/data/config.json ] ||
  fail "the user's files landed in the install directory"

echo "== the tunnel lab as uid 65534 with the installed programs"
cmake --build "$src/build/release" --target demo_account_server >/dev/null
NORVI_TEST_INSTALL_DIR=/opt/norvi-assistant NORVI_TEST_BIN_DIR="$src/build/release/bin" \
  NORVI_TEST_SOURCE_DIR="$src" bash "$src/tests/cli/e2e/user_tunnel_e2e.sh" ||
  fail "the installed package's tunnel lab failed"

echo "== dpkg -r stops the package's running sing-box, and only it"
# The package's sing-box as a member of the group (no inbound: it changes nothing), and a copy of
# it by the same name elsewhere, which is not the package's to end.
printf '{"log":{"level":"warn"},"outbounds":[{"type":"direct"}]}\n' >"$work/idle.json"
chmod 644 "$work/idle.json"
mkdir -p "$work/decoy" && cp "$sing_box" "$work/decoy/sing-box-amd64" && chmod 755 "$work/decoy/sing-box-amd64"
setpriv --reuid=65534 --regid=65534 --groups="$(getent group norvi-vpn | cut -d: -f3)" \
  "$sing_box" run -c "$work/idle.json" -D "$work" </dev/null >"$work/packaged.out" 2>&1 &
packaged_pid=$!
setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$work/decoy/sing-box-amd64" run -c "$work/idle.json" -D "$work" </dev/null >"$work/decoy.out" 2>&1 &
decoy_pid=$!
sleep 1
kill -0 "$packaged_pid" 2>/dev/null || fail "the package's sing-box did not run: $(cat "$work/packaged.out")"
kill -0 "$decoy_pid" 2>/dev/null || fail "the copy did not run: $(cat "$work/decoy.out")"
dpkg -r norvi-assistant
installed=0
# prerm ended it, so it is a zombie of this shell or gone; wait reaps it.
for _ in $(seq 50); do
  state=$(sed -n 's/^State:\s*\(.\).*/\1/p' "/proc/$packaged_pid/status" 2>/dev/null || true)
  case "$state" in "" | Z) break ;; esac
  sleep 0.1
done
case "$state" in "" | Z) ;; *) fail "the package's sing-box $packaged_pid still runs after dpkg -r" ;; esac
wait "$packaged_pid" 2>/dev/null || true
packaged_pid=""
kill -0 "$decoy_pid" 2>/dev/null || fail "dpkg -r ended another program called sing-box-amd64"
kill -KILL "$decoy_pid" && wait "$decoy_pid" 2>/dev/null || true
decoy_pid=""
left=$(while read -r path; do
  case "$path" in *norvi*) if [ -e "$path" ]; then echo "$path"; fi ;; esac
done <"$work/files")
[ -z "$left" ] || fail "left after dpkg -r: $left"
[ ! -e /opt/norvi-assistant ] || fail "/opt/norvi-assistant is still there"
echo "package test passed"
