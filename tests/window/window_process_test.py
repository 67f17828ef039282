#!/usr/bin/env python3
"""norvi_assistant as a user meets it, under Xvfb with the jwm window manager (with and without
a tray), driven with real clicks and keys through xdotool: the fixed window, close to the tray
and back, the tray menu's exit, a second start, Ctrl-C, and a start that has no display or
cannot read its preferences. Run inside its own PID namespace, so whatever the program starts
ends with the test."""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
import xdesktop  # noqa: E402

BIN_DIR = os.environ["NORVI_TEST_BIN_DIR"]
SCREENSHOTS = os.environ.get("NORVI_SCREENSHOT_DIR", tempfile.gettempdir())
TITLE = "Norvi电商助手"
BOX_CAPTION = "应用程序已在运行"

wait_for = xdesktop.wait_for


class Desktop(xdesktop.XDesktop):
    """An X server of the test's own with jwm on it."""

    def active(self):
        m = re.search(r"window id # (0x[0-9a-f]+)", self.x("xprop", "-root", "_NET_ACTIVE_WINDOW"))
        return int(m.group(1), 16) if m else 0

    def screenshot(self, wid, name):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        path = os.path.join(SCREENSHOTS, name + ".png")
        subprocess.run(["import", "-window", wid, path], env=self.env(), capture_output=True, timeout=30)
        return path


class Client:
    """norvi_assistant copied into an install folder of its own, with its own preferences."""

    def __init__(self, root):
        self.root = root
        self.install = os.path.join(root, "install")
        os.makedirs(os.path.join(self.install, "data"), exist_ok=True)
        self.binary = os.path.join(self.install, "norvi_assistant")
        shutil.copy(os.path.join(BIN_DIR, "norvi_assistant"), self.binary)
        self.runtime = os.path.join(root, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.config = os.path.join(root, "config")

    def start(self, desktop, *args, **extra):
        out = open(os.path.join(self.root, "out-%d.log" % time.monotonic_ns()), "w")
        env = desktop.env(XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.config, HOME=self.root, **extra)
        return subprocess.Popen([self.binary, *args], env=env, stdout=out, stderr=subprocess.STDOUT)

    def log(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.install, "logs", "*.log"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def own_processes(self):
        """Processes whose executable lies in the install folder (the client, any sing-box)."""
        found = []
        for exe in glob.glob("/proc/[0-9]*/exe"):
            try:
                if os.readlink(exe).startswith(self.install + "/"):
                    found.append(exe.split("/")[2])
            except OSError:
                pass
        return found


class WindowTest(unittest.TestCase):
    tray = True

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.desktop = Desktop(self.tmp.name, self.tray)
        self.client = Client(self.tmp.name)
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.desktop.close()
        self.tmp.cleanup()

    def start(self, *args, **extra):
        p = self.client.start(self.desktop, *args, **extra)
        self.processes.append(p)
        return p

    def start_window(self):
        p = self.start()
        wid = wait_for(lambda: self.desktop.window(TITLE), what="the main window")
        wait_for(lambda: self.desktop.viewable(wid), what="the window shown")
        return p, wid

    def close_with_button(self, wid):
        """Alt+F4 asks jwm to close the focused window, as its close button does."""
        self.desktop.xdotool("windowactivate", "--sync", wid)
        self.desktop.xdotool("key", "alt+F4")


class WithTray(WindowTest):
    tray = True

    def test_fixed_window_hides_to_tray_comes_back_and_exits_from_the_menu(self):
        p, wid = self.start_window()
        self.assertEqual(self.desktop.size(wid), (420, 768))
        hints = self.desktop.x("xprop", "-id", wid, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 420 by 768", hints)
        self.assertIn("maximum size: 420 by 768", hints)
        self.desktop.xdotool("windowsize", wid, "700", "900")
        time.sleep(0.5)
        self.assertEqual(self.desktop.size(wid), (420, 768))
        self.desktop.screenshot(wid, "window_with_tray")
        # The "检测" tab by a click on the tab bar, and back to "加速".
        self.desktop.xdotool("mousemove", "--window", wid, "315", "736", "click", "1")
        time.sleep(0.5)
        self.desktop.screenshot(wid, "window_detect_tab")
        self.desktop.xdotool("mousemove", "--window", wid, "105", "736", "click", "1")

        icon = wait_for(self.desktop.tray_icon, what="the tray icon")
        # Qt's application states reach the main screen as its lifecycle.
        self.desktop.xdotool("windowactivate", "--sync", wid)
        wait_for(lambda: "[AppPage] 应用恢复前台" in self.client.log(), what="the resumed state")
        for click in (["click", "1"], ["click", "--repeat", "2", "1"]):
            self.close_with_button(wid)
            wait_for(lambda: not self.desktop.viewable(wid), what="the window hidden")
            time.sleep(0.3)
            self.assertIsNone(p.poll(), "a close ended the program")
            self.assertFalse(self.desktop.viewable(wid))
            self.assertIn("[AppPage] 应用处于非活动状态", self.client.log())
            self.desktop.xdotool("mousemove", "--window", icon, "10", "10", *click)
            wait_for(lambda: self.desktop.viewable(wid), what="the window back from the tray")
            wait_for(lambda: self.desktop.active() == int(wid, 16), what="the window in front")

        # A click on the icon of a window that was not hidden changes nothing.
        self.desktop.xdotool("mousemove", "--window", icon, "10", "10", "click", "1")
        time.sleep(0.3)
        self.assertTrue(self.desktop.viewable(wid))

        self.desktop.xdotool("mousemove", "--window", icon, "10", "10", "click", "3")
        menu = wait_for(self.desktop.menu, what="the tray menu")
        self.desktop.screenshot(menu, "window_tray_menu")
        self.desktop.xdotool("mousemove", "--window", menu, "30", "11", "click", "1")
        self.assertEqual(p.wait(15), 0)
        self.assertEqual(self.client.own_processes(), [])
        log = self.client.log()
        self.assertLess(log.index("[AppPage] 应用即将退出，停止VPN..."), log.index("Log monitor stopped"))
        # A clean exit reports no failure (the status is not asked for once the manager has gone).
        self.assertNotIn("获取VPN状态失败", log)
        self.assertNotIn("失败", log[log.index("[AppPage] 应用即将退出，停止VPN..."):])

    def test_quit_option_ends_the_running_window_as_its_exit_does(self):
        # With nothing running it answers at once and starts nothing.
        self.assertEqual(self.start("--quit").wait(15), 0)
        self.assertIsNone(self.desktop.window(TITLE))

        first, wid = self.start_window()
        wait_for(self.desktop.tray_icon, what="the tray icon")
        self.assertEqual(self.start("--quit").wait(30), 0)
        self.assertEqual(first.wait(15), 0)
        self.assertEqual(self.client.own_processes(), [])
        log = self.client.log()
        self.assertIn("[AppPage] 应用即将退出，停止VPN...", log)
        self.assertEqual(log.count("[Main] [I] 应用启动"), 1)

    def test_second_start_raises_the_first_window(self):
        first, wid = self.start_window()
        self.desktop.xdotool("windowminimize", "--sync", wid)
        wait_for(lambda: not self.desktop.viewable(wid), what="the window minimised")

        second = self.start()
        box = wait_for(lambda: self.desktop.window(BOX_CAPTION), what="the second start's message box")
        wait_for(lambda: self.desktop.viewable(box), what="the message box shown")
        self.assertTrue(self.desktop.viewable(wid), "the first window was not restored")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", self.desktop.x("xprop", "-id", wid, "_NET_WM_STATE"))
        self.desktop.screenshot(box, "window_second_instance_box")
        self.assertIsNone(second.poll(), "the box did not wait for the user")

        self.desktop.xdotool("windowactivate", "--sync", box)
        self.desktop.xdotool("key", "Return")
        self.assertEqual(second.wait(15), 0)
        self.assertIsNone(first.poll())
        self.assertTrue(self.desktop.viewable(wid))
        # The log writer comes before the check: the second start is in the shared log too.
        self.assertEqual(self.client.log().count("[Main] [I] 应用启动"), 2)

    def test_second_start_leaves_a_window_in_the_tray_hidden(self):
        first, wid = self.start_window()
        wait_for(self.desktop.tray_icon, what="the tray icon")
        self.close_with_button(wid)
        wait_for(lambda: not self.desktop.viewable(wid), what="the window hidden")

        second = self.start()
        box = wait_for(lambda: self.desktop.window(BOX_CAPTION), what="the second start's message box")
        wait_for(lambda: self.desktop.viewable(box), what="the message box shown")
        time.sleep(0.5)
        self.assertFalse(self.desktop.viewable(wid), "the window left the tray")
        self.desktop.xdotool("windowactivate", "--sync", box)
        self.desktop.xdotool("key", "Return")
        self.assertEqual(second.wait(15), 0)
        self.assertFalse(self.desktop.viewable(wid))
        self.assertIsNone(first.poll())


class WithoutTray(WindowTest):
    tray = False

    def test_close_quits_as_the_tray_menus_exit_does(self):
        p, wid = self.start_window()
        self.assertIsNone(self.desktop.tray_icon())
        self.desktop.screenshot(wid, "window_without_tray")
        # Nothing could bring a hidden window back: the close ends the program, tunnel first.
        self.close_with_button(wid)
        self.assertEqual(p.wait(15), 0)
        self.assertEqual(self.client.own_processes(), [])
        log = self.client.log()
        self.assertLess(log.index("[AppPage] 应用即将退出，停止VPN..."), log.index("Log monitor stopped"))
        self.assertNotIn("获取VPN状态失败", log)

    def test_preferences_that_cannot_be_read_still_open_the_window(self):
        # A folder where the preferences file should be: the store cannot be opened.
        os.makedirs(os.path.join(self.client.config, "Norvi", "NorviAssistant.ini"))
        p, wid = self.start_window()
        wait_for(lambda: "[Main] 启动后VPN权限检查结果" in self.client.log(), what="the probe")
        log = self.client.log()
        self.assertLess(log.index("[Main] 服务初始化失败"), log.index("[Main] 开始运行应用"))
        self.assertNotIn("[Main] 所有服务初始化完成", log)
        self.assertLess(log.index("[Main] 开始运行应用"), log.index("[Main] VPN服务初始化完成"))
        # Ctrl-C ends the program cleanly.
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(15), 0)
        self.assertEqual(self.client.own_processes(), [])
        self.assertIn("Log monitor stopped", self.client.log())

    def test_no_window_system_exits_with_1(self):
        p = self.start(DISPLAY=":4242")
        self.assertEqual(p.wait(30), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
