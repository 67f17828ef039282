"""An X desktop for driving the window as a person would: an Xvfb of the test's own with the jwm
window manager (with or without its tray), or a display that is already there, and the X queries
and xdotool input the window tests share."""
import json
import os
import re
import subprocess
import tempfile
import time

JWM_WITH_TRAY = """<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="32" autohide="off"><Dock/></Tray>
  <Key mask="A" key="F4">close</Key>
</JWM>
"""
JWM_WITHOUT_TRAY = """<?xml version="1.0"?>
<JWM>
  <Key mask="A" key="F4">close</Key>
</JWM>
"""


def wait_for(predicate, timeout=15.0, what="condition", interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out after %gs waiting for %s" % (timeout, what))


def start_xvfb():
    """An Xvfb on a free display number; returns (process, ":N")."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x900x24", "-nolisten", "tcp"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            os.close(read_fd)
            raise AssertionError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return xvfb, ":" + number.decode().strip()


class XDesktop:
    """Xvfb with jwm in `root` (tray: jwm's tray for the tray icon), or `display` as it is."""

    def __init__(self, root, tray, display=None):
        self.processes = []  # what this desktop started, ended by close()
        if display:
            self.display = display
            return
        xvfb, self.display = start_xvfb()
        self.processes.append(xvfb)
        rc = os.path.join(root, "jwmrc")
        with open(rc, "w") as f:
            f.write(JWM_WITH_TRAY if tray else JWM_WITHOUT_TRAY)
        self.processes.append(subprocess.Popen(["jwm", "-f", rc], env=self.env(), stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x("xprop", "-root"), what="jwm")
        if tray:
            # The dock is the window of width 1 that jwm puts in its tray before any icon.
            wait_for(lambda: re.search(r"\(has no name\): \(\)\s+1x30\+", self.x("xwininfo", "-root", "-tree")),
                     what="jwm's tray")

    @property
    def own(self):
        return bool(self.processes)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        env.update(extra)
        return env

    def x(self, *command):
        return subprocess.run(command, env=self.env(), capture_output=True, text=True, timeout=30).stdout

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, timeout=30, check=True)

    def windows(self):
        """(id, name, class, width, height) of every named window."""
        found = []
        for line in self.x("xwininfo", "-root", "-tree").splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \((.*)\)\s+(\d+)x(\d+)', line)
            if m:
                found.append((m.group(1), m.group(2), m.group(3), int(m.group(4)), int(m.group(5))))
        return found

    def size(self, wid):
        info = self.x("xwininfo", "-id", wid)
        return (int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1)))

    def viewable(self, wid):
        return "IsViewable" in self.x("xwininfo", "-id", wid)

    def window(self, name, viewable_only=False):
        for wid, wname, cls, _, _ in self.windows():
            if wname == name and cls and (not viewable_only or self.viewable(wid)):
                return wid
        return None

    def tray_icon(self):
        for wid, name, cls, w, h in self.windows():
            if name == "norvi_assistant" and cls and w <= 64 and h <= 64:
                return wid
        return None

    def menu(self):
        for wid, name, cls, w, h in self.windows():
            if name == "norvi_assistant" and cls and h <= 40 and w > 64 and self.viewable(wid):
                return wid
        return None

    def screenshot(self, wid, name):
        """The window `wid` (or "root") as $NORVI_SCREENSHOT_DIR/<name>.png; prints the path."""
        directory = os.environ.get("NORVI_SCREENSHOT_DIR", tempfile.gettempdir())
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, name + ".png")
        time.sleep(0.4)  # the last change on screen
        subprocess.run(["import", "-window", wid, path], env=self.env(), capture_output=True, timeout=30)
        print("screenshot: " + path, flush=True)
        return path

    def close(self):
        for p in reversed(self.processes):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        self.processes = []


class WidgetDump:
    """A program's shown widgets as its dump (NORVI_TEST_WIDGET_DUMP, a JSON list rewritten every
    100 ms) tells them, and real clicks on them through `desktop`."""

    def __init__(self, desktop, path):
        self.display = desktop
        self.path = path

    def widgets(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return []

    def find(self, name, text=None):
        for w in self.widgets():
            if w["name"] == name and (text is None or w["text"] == text):
                return w
        return None

    def wait(self, name, text=None, timeout=20.0, gone=False):
        what = "%s%s%s" % (name, "" if text is None else " saying %r" % text, " to go" if gone else "")
        if gone:
            return wait_for(lambda: self.find(name, text) is None, timeout, what, interval=0.1)
        return wait_for(lambda: self.find(name, text), timeout, what, interval=0.1)

    def text(self, name):
        w = self.find(name)
        return None if w is None else w["text"]

    def click(self, name, button="1"):
        w = self.wait(name)
        self.display.xdotool("mousemove", "--sync", str(w["x"] + w["w"] // 2), str(w["y"] + w["h"] // 2),
                             "click", button)
        return w
