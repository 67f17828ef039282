#!/usr/bin/env python3
"""The window in the tunnel lab, driven as a person would: real mouse and key events (xdotool)
on widgets found by object name, and what they say read from the program's widget dump
(NORVI_TEST_WIDGET_DUMP). Started by window_e2e.sh once the lab is up; its environment names
the lab (LAB_*), the client's folders (CLIENT_HOME, CLIENT_BIN) and where screenshots go.

norvi_assistant runs in the client namespace, in private mount and PID namespaces; the PID
namespace's first process is a shell that waits for it and then for this driver, so that after
"退出" the driver can see that nothing of the program (sing-box above all) is left in it.

--demo: on $DISPLAY when set (else a virtual display), with a pause at each step; every
screenshot's path is printed."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../support"))
import xdesktop  # noqa: E402

DEMO = "--demo" in sys.argv[1:]
ENV = os.environ
NS = ENV["LAB_NS_CLIENT"]
LAB_DIR = ENV["LAB_DIR"]
CLIENT_HOME = ENV["CLIENT_HOME"]
CLIENT_BIN = ENV["CLIENT_BIN"]
PAGE_URL = "http://[%s]/" % ENV["LAB_DEST6"]
PAGE_TEXT = ENV["LAB_PAGE_TEXT"]
IMPORT_STRING = ENV["LAB_IMPORT_STRING"]
PASSWORD = ENV["LAB_PASSWORD"]
SCREENSHOTS = ENV.get("NORVI_SCREENSHOT_DIR") or os.path.join(HERE, "../../../build/screenshots")
DUMP = os.path.join(LAB_DIR, "widgets.json")
TITLE = "Norvi电商助手"
BOX_CAPTION = "应用程序已在运行"

failures = []
started = []  # Popen objects this driver started, ended by their pid


def say(text):
    print(text, flush=True)


def check(what, ok):
    say(("ok   - " if ok else "FAIL - ") + what)
    if not ok:
        failures.append(what)
    return ok


def wait_for(predicate, timeout=20.0, what="condition"):
    return xdesktop.wait_for(predicate, timeout, what, interval=0.1)


class Display(xdesktop.XDesktop):
    """$DISPLAY in demo mode when set; otherwise an Xvfb of our own with jwm for the tray."""

    def __init__(self, root):
        super().__init__(root, tray=True, display=ENV.get("DISPLAY") if DEMO else None)
        started.extend(self.processes)
        if DEMO and self.own:
            say("    no display: Xvfb on %s with jwm (tray at the bottom)" % self.display)

    def focus(self, wid):
        try:
            self.xdotool("windowactivate", "--sync", wid)
        except subprocess.CalledProcessError:
            # No window manager that activates windows: plain keyboard focus.
            self.xdotool("windowfocus", "--sync", wid)

    def window(self, name):
        return super().window(name, viewable_only=True)


class Window(xdesktop.WidgetDump):
    """The program's widgets as its dump shows them, and clicks on them."""

    def __init__(self, display):
        super().__init__(display, DUMP)


def screenshot(display, step):
    os.makedirs(SCREENSHOTS, exist_ok=True)
    path = os.path.abspath(os.path.join(SCREENSHOTS, "window_e2e_%s.png" % step))
    # A moment for the last change to reach the screen.
    time.sleep(0.4)
    subprocess.run(["import", "-window", "root", path], env=display.env(), capture_output=True, timeout=30)
    say("    screenshot: " + path)
    if DEMO:
        time.sleep(float(ENV.get("DEMO_PAUSE", "2")))
    return path


def step(text):
    say("\n==> " + text if DEMO else "# " + text)


def in_client(*command, timeout=30):
    return subprocess.run(["ip", "netns", "exec", NS, *command], capture_output=True, text=True,
                          timeout=timeout)


def fetch_page(limit=5):
    r = in_client("curl", "-sS", "-g", "--max-time", str(limit), PAGE_URL, timeout=limit + 10)
    return r.returncode == 0 and PAGE_TEXT in r.stdout


def net_state():
    """The client namespace's rules, routes and links (netns_lab.sh's lab_client_net_state)."""
    return subprocess.run(["bash", "-c", 'source "$0/netns_lab.sh" && lab_client_net_state', HERE],
                          capture_output=True, text=True, timeout=60).stdout


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def children(pid, name=None):
    """Children of `pid`'s main thread (what a shell starts), those called `name` when given."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            pids = [int(p) for p in f.read().split()]
    except OSError:
        return []
    return [p for p in pids if name is None or comm(p) == name]


def pid_namespace_members(pid_ns):
    """The processes still running in a PID namespace. One that has ended and waits to be reaped
    (a zombie, such as the web engine's helper reparented to the namespace's shell as the program
    exits) holds nothing and is left out."""
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/ns/pid" % entry) != pid_ns:
                    continue
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            if stat[stat.rindex(")") + 2] != "Z":
                members.append(int(entry))
    return members


clients = []  # every start of the program, ended through its namespace's shell on the way out


class Client:
    """One start of norvi_assistant in the client namespace, behind its PID namespace's shell."""

    # $0 is the client's folder, $1 this start's name; the rest is the environment and the
    # program. The shell mounts the lab's trust store and resolver, runs the program, records
    # its exit code and waits on a FIFO until the driver has looked at what is left in the
    # namespace.
    SCRIPT = ('d=$0 name=$1; shift; mount --bind "$d/trust" /etc/ssl/certs && '
              'mount --bind "$d/resolv.conf" /etc/resolv.conf || exit 1; '
              'env -i "$@" & wait $!; echo $? >"$d/$name.rc"; read -r _ <"$d/$name.release"')

    def __init__(self, display, name):
        env = ["PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DISPLAY=" + display.display, "QT_QPA_PLATFORM=xcb",
               "HOME=%s/home" % CLIENT_HOME, "XDG_CONFIG_HOME=%s/config" % CLIENT_HOME,
               "XDG_RUNTIME_DIR=%s/run" % CLIENT_HOME, "NORVI_TEST_WIDGET_DUMP=" + DUMP]
        if ENV.get("XAUTHORITY"):
            env.append("XAUTHORITY=" + ENV["XAUTHORITY"])
        self.rc_file = os.path.join(CLIENT_HOME, name + ".rc")
        self.fifo = os.path.join(CLIENT_HOME, name + ".release")
        os.mkfifo(self.fifo)
        self.out = open(os.path.join(LAB_DIR, "window-%s.log" % name), "w")
        self.unshare = subprocess.Popen(
            ["ip", "netns", "exec", NS, "unshare", "-m", "-p", "--fork", "--mount-proc", "--propagation",
             "private", "sh", "-c", self.SCRIPT, CLIENT_HOME, name, *env, CLIENT_BIN],
            stdout=self.out, stderr=subprocess.STDOUT)
        clients.append(self)
        # The namespace's shell, then the program under it.
        self.shell = wait_for(lambda: (children(self.unshare.pid) or [None])[0], 10, "the namespace's shell")
        self.pid = wait_for(lambda: (children(self.shell, "norvi_assistant") or [None])[0], 10,
                            "norvi_assistant in its namespace")
        self.pid_ns = os.readlink("/proc/%d/ns/pid" % self.shell)

    def exit_code(self):
        """The program's exit code once it has ended, else None."""
        try:
            with open(self.rc_file) as f:
                text = f.read().strip()
        except OSError:
            return None
        return int(text) if text else None

    def release(self):
        """Lets the namespace's shell end; it is the namespace's first process, so that ends it."""
        if self.unshare.poll() is None and self.exit_code() is not None:
            with open(self.fifo, "w") as f:
                f.write("\n")
        try:
            self.unshare.wait(15)
        except subprocess.TimeoutExpired:
            self.kill()

    def kill(self):
        if self.unshare.poll() is None:
            try:
                os.kill(self.shell, 9)  # the namespace's first process: the rest goes with it
            except OSError:
                pass
            self.unshare.wait(15)


def log_text():
    text = ""
    logs = os.path.join(os.path.dirname(CLIENT_BIN), "logs")
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def number_of_bytes(text):
    m = re.match(r"^([0-9.]+)(B|KB|MB|GB)$", text or "")
    if not m:
        return -1
    return float(m.group(1)) * {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}[m.group(2)]


def run(root):
    display = Display(root)
    window = Window(display)
    state_before = net_state()

    step("Starting norvi_assistant in the client namespace")
    app = Client(display, "first")
    window.wait("mainWindow", timeout=60)
    # Right after start the controller reads sing-box's status ("连接中..."); then it is idle.
    window.wait("connectionAnimation", "未连接", timeout=30)
    screenshot(display, "01_started")

    step("Settings: IPv6 on, paste the sdwan:// string, 导入配置")
    window.click("settingsIcon")
    wait_for(lambda: (window.find("importButton") or {}).get("enabled"), 20, "the settings loaded")
    if not window.find("ipv6Switch")["checked"]:
        window.click("ipv6Switch")
    wait_for(lambda: window.find("ipv6Switch")["checked"], 5, "IPv6 switched on")
    # The string goes to the clipboard, and in with Ctrl+V, as a person pastes it.
    clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"], stdin=subprocess.PIPE,
                            env=display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(clip)
    clip.stdin.write(IMPORT_STRING.encode())
    clip.stdin.close()
    wait_for(lambda: display.x("xclip", "-o", "-selection", "clipboard") == IMPORT_STRING, 10,
             "the string on the clipboard")
    window.click("importField")
    display.xdotool("key", "--clearmodifiers", "ctrl+v")
    check("the string is in the import field",
          bool(wait_for(lambda: window.text("importField") == str(len(IMPORT_STRING)), 10, "the pasted text")))
    clip.terminate()
    screenshot(display, "02_settings_pasted")
    window.click("importButton")
    check("导入成功 is shown", bool(window.wait("shortMessage", "导入成功", timeout=30)))
    screenshot(display, "03_import_success")
    check("the settings page closes", bool(window.wait("settingsPage", gone=True, timeout=10)))
    window.wait("connectionAnimation", "未连接", timeout=10)
    screenshot(display, "04_home_after_import")

    step("Home: the connect button")
    check("the page is out of reach before connecting", not fetch_page(3))
    window.click("connectionAnimation")
    check("the button reads 连接中...", bool(window.wait("connectionAnimation", "连接中...", timeout=10)))
    screenshot(display, "05_connecting")
    check("the button reads 已连接", bool(window.wait("connectionAnimation", "已连接", timeout=60)))
    screenshot(display, "06_connected")
    sing_boxes = [p for p in pid_namespace_members(app.pid_ns) if comm(p) == "sing-box-amd64"]
    check("one sing-box runs in the program's PID namespace (%s)" % sing_boxes, len(sing_boxes) == 1)
    sing_box = sing_boxes[0] if sing_boxes else None

    step("A page through the tunnel, from the client namespace")
    check("the lab's page is fetched through the tunnel",
          bool(wait_for(lambda: fetch_page(2), 40, "the page through the tunnel")))
    check("the tunnel changed the client's routes while up", net_state() != state_before)
    for _ in range(5):
        fetch_page(10)
    check("download total > 0 after the fetches",
          bool(wait_for(lambda: number_of_bytes(window.text("downloadTotal")) > 0, 20, "download total")))
    check("upload total > 0 after the fetches", number_of_bytes(window.text("uploadTotal")) > 0)
    say("    totals: up %s, down %s" % (window.text("uploadTotal"), window.text("downloadTotal")))
    screenshot(display, "07_traffic")

    step("Detect: the site (the lab's page in this build) through the tunnel")
    window.click("navDetect")
    check("the web view shows the lab's page",
          bool(window.wait("detectWebEngineView", PAGE_TEXT, timeout=60)))
    window.wait("webViewLoadingOverlay", gone=True, timeout=30)
    check("the page's address is logged", ("页面URL变化: " + PAGE_URL) in log_text())
    screenshot(display, "08_detect_page")

    step("A second start while the first runs")
    second = Client(display, "second")
    box = wait_for(lambda: display.window(BOX_CAPTION), 30, "the second start's message box")
    screenshot(display, "09_second_start")
    display.focus(box)
    display.xdotool("key", "Return")
    rc = wait_for(lambda: second.exit_code() is not None and [second.exit_code()], 15, "the second start's end")
    check("the second start exits 0", rc == [0])
    second.release()
    check("the first still runs", app.exit_code() is None)

    step("Tray: 退出")
    if display.own or display.tray_icon():
        icon = wait_for(display.tray_icon, 15, "the tray icon")
        display.xdotool("mousemove", "--window", icon, "10", "10", "click", "3")
        menu = window.wait("trayMenu", timeout=10)
        screenshot(display, "10_tray_menu")
        # The menu's only entry, "退出".
        display.xdotool("mousemove", "--sync", str(menu["x"] + 30), str(menu["y"] + menu["h"] // 2), "click", "1")
    else:
        say("    no tray icon on this display: ending with Ctrl-C (SIGINT) instead")
        os.kill(app.pid, 2)
    rc = wait_for(lambda: app.exit_code() is not None and [app.exit_code()], 30, "the program's end")
    check("the program exits 0", rc == [0])
    # The namespace's shell still runs: whatever the program left would be in there with it.
    members = pid_namespace_members(app.pid_ns)
    check("only the namespace's own shell is left in its PID namespace (%s)" % ["%d %s" % (p, comm(p)) for p in members],
          members == [app.shell])
    check("sing-box (pid %s) has ended" % sing_box, sing_box is not None and not os.path.exists("/proc/%d" % sing_box))
    state_after = net_state()
    check("no rule, route or link of sing-box is left in the client namespace", state_after == state_before)
    if state_after != state_before:
        say("--- before\n%s--- after\n%s" % (state_before, state_after))
    log = log_text()
    check("the teardown stopped sing-box", "Log monitor stopped" in log)
    screenshot(display, "11_after_exit")
    app.release()

    secrets = [CLIENT_HOME, DUMP] + [os.path.join(LAB_DIR, f) for f in os.listdir(LAB_DIR) if f.startswith("window-")]
    leaked = subprocess.run(["grep", "-rlF", "--", PASSWORD, *secrets], capture_output=True, text=True).stdout
    check("the password is in no file of the client in the clear", leaked == "")


def main():
    with tempfile.TemporaryDirectory() as root:
        try:
            run(root)
        except (AssertionError, subprocess.SubprocessError, OSError) as e:
            check("%s: %s" % (type(e).__name__, e), False)
        finally:
            for c in clients:
                c.kill()
            for p in reversed(started):
                if p.poll() is None:
                    p.terminate()
                    try:
                        p.wait(10)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
    if failures:
        say("%d check(s) failed" % len(failures))
        for path in sorted(os.listdir(LAB_DIR)):
            if path.startswith("window-") and path.endswith(".log"):
                with open(os.path.join(LAB_DIR, path), errors="replace") as f:
                    say("== %s\n%s" % (path, "".join(f.readlines()[-30:])))
        tail = log_text().splitlines()[-60:]
        say("== client log (last lines)\n" + "\n".join(tail))
        return 1
    say("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
