#!/usr/bin/env python3
"""The Windows build of norvi_assistant under wine, on Xvfb with jwm (which has a tray), driven as
a person would: real clicks and keys through xdotool on widgets found by object name in the
program's widget dump. The window and its tabs, the tray's "退出", a second start, an account
imported on the settings page from the demo account server (a Linux program, on loopback), what
norvictl.exe then says, and a connect that cannot make its TUN (wine has no WinTun driver).

Environment: NORVI_TEST_BIN_DIR (the Windows build's bin/, laid out as the install folder),
NORVI_TEST_ACCOUNT_SERVER (the Linux demo_account_server), NORVI_TEST_SOURCE_DIR,
NORVI_SCREENSHOT_DIR."""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../support"))
import wineprefix  # noqa: E402
import xdesktop  # noqa: E402
from wineprefix import WINE, windows_path  # noqa: E402

BIN_DIR = os.environ["NORVI_TEST_BIN_DIR"].removeprefix("Z:")
SOURCE_DIR = os.environ["NORVI_TEST_SOURCE_DIR"].removeprefix("Z:")
ACCOUNT_SERVER = os.environ.get("NORVI_TEST_ACCOUNT_SERVER", "")
TITLE = "Norvi电商助手"
BOX_CAPTION = "应用程序已在运行"
USER, PASSWORD = "wine-user", "wine-s3cret"

wait_for = xdesktop.wait_for


class Install:
    """The install folder: the programs copied, the DLLs, plugins, data/ and wintun/ linked."""

    def __init__(self, root):
        self.path = os.path.join(root, "install")
        os.makedirs(os.path.join(self.path, "data"))
        for entry in os.listdir(BIN_DIR):
            source = os.path.join(BIN_DIR, entry)
            if entry in ("logs", "data"):
                continue
            if entry.endswith(".exe"):
                shutil.copy(source, self.path)
            else:
                os.symlink(source, os.path.join(self.path, entry))
        for program in glob.glob(os.path.join(BIN_DIR, "data", "sing-box-*.exe")):
            shutil.copy(program, os.path.join(self.path, "data"))

    def log(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.path, "logs", "*.log"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text


class Desktop(xdesktop.XDesktop):
    def tray_icon(self):
        """The icon wine's explorer.exe docks in jwm's tray (30 x 30 in a tray 32 high)."""
        tree = self.x("xwininfo", "-root", "-tree")
        for wid, w, h in re.findall(r'(0x[0-9a-f]+) \(has no name\): \("explorer\.exe" "explorer\.exe"\)\s+(\d+)x(\d+)\+', tree):
            if 8 < int(w) < 32 and 8 < int(h) < 32 and self.viewable(wid):
                return wid
        return None


class WineWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="norvi-wine-window-")
        # The Go runtime's bcryptprimitives.dll (wine 8 has none) for sing-box.exe.
        cls.prefix = wineprefix.Prefix(cls.tmp.name, [os.path.join(BIN_DIR, "..", "tests", "bin",
                                                                   "bcryptprimitives.dll")])

    @classmethod
    def tearDownClass(cls):
        cls.prefix.end()
        cls.tmp.cleanup()

    def setUp(self):
        self.root = tempfile.mkdtemp(dir=self.tmp.name)
        self.desktop = Desktop(self.root, tray=True)
        self.install = Install(self.root)
        self.dump = xdesktop.WidgetDump(self.desktop, os.path.join(self.root, "widgets.json"))
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.prefix.end()
        self.desktop.close()

    # -- the program ----------------------------------------------------------------------------
    def run_program(self, name, *args, dump=False):
        env = self.prefix.env(DISPLAY=self.desktop.display)
        if dump:
            env["NORVI_TEST_WIDGET_DUMP"] = windows_path(self.dump.path)
        out = open(os.path.join(self.root, "%s-%d.out" % (name, time.monotonic_ns())), "w")
        p = subprocess.Popen([WINE, os.path.join(self.install.path, name), *args], env=env, stdout=out,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def norvictl(self, *args, timeout=120):
        r = subprocess.run([WINE, os.path.join(self.install.path, "norvictl.exe"), *args],
                           env=self.prefix.env(DISPLAY=self.desktop.display), capture_output=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def start_window(self):
        p = self.run_program("norvi_assistant.exe", dump=True)
        wid = wait_for(lambda: self.desktop.window(TITLE, viewable_only=True), 60, "the main window")
        self.wait_widget("mainWindow", timeout=30)
        # Placed by the window manager: the dump's places are final once both agree.
        wait_for(lambda: self.desktop.size(wid) == (420, 768), 15, "the window at 420 x 768")
        wait_for(lambda: self.placed(wid), 15, "the window placed")
        return p, wid

    def placed(self, wid):
        info = self.desktop.x("xwininfo", "-id", wid)
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        main = self.find("mainWindow")
        return main is not None and (main["x"], main["y"]) == (x, y)

    def find(self, name, text=None):
        return self.dump.find(name, text)

    def wait_widget(self, name, text=None, timeout=20.0, gone=False):
        return self.dump.wait(name, text, timeout, gone)

    def click(self, name, button="1"):
        return self.dump.click(name, button)

    def quit_from_tray(self, p, icon):
        # Wine's tray passes a right button on to the program only when the pointer rested on
        # the icon first and the button was held a moment.
        self.desktop.xdotool("mousemove", "--window", icon, "15", "15")
        time.sleep(0.5)
        self.desktop.xdotool("mousedown", "3")
        time.sleep(0.3)
        self.desktop.xdotool("mouseup", "3")
        menu = self.wait_widget("trayMenu", timeout=15)
        self.desktop.screenshot("root", "wine_tray_menu")
        self.desktop.xdotool("mousemove", "--sync", str(menu["x"] + 30), str(menu["y"] + menu["h"] // 2),
                             "click", "1")
        self.assertEqual(p.wait(30), 0)

    # -- the tests ------------------------------------------------------------------------------
    def test_window_tabs_tray_and_exit(self):
        p, wid = self.start_window()
        self.assertEqual(self.desktop.size(wid), (420, 768))
        self.wait_widget("connectionAnimation", "未连接", timeout=30)
        self.desktop.screenshot(wid, "wine_home_tab")
        self.click("navDetect")
        self.wait_widget("detectTitle", "检测")
        self.desktop.screenshot(wid, "wine_detect_tab")
        self.click("navAccelerate")
        self.wait_widget("connectionAnimation", "未连接")

        icon = wait_for(self.desktop.tray_icon, 20, "the tray icon")
        self.quit_from_tray(p, icon)
        log = self.install.log()
        self.assertIn("[AppPage] 应用即将退出，停止VPN...", log)

    def test_second_start_shows_the_box_and_leaves_the_first_running(self):
        first, wid = self.start_window()
        second = self.run_program("norvi_assistant.exe")
        box = wait_for(lambda: self.desktop.window(BOX_CAPTION, viewable_only=True), 60, "the second start's box")
        self.desktop.screenshot(box, "wine_second_instance_box")
        self.assertIsNone(second.poll(), "the box did not wait for the user")
        self.desktop.xdotool("windowactivate", "--sync", box)
        self.desktop.xdotool("key", "Return")
        self.assertEqual(second.wait(30), 0)
        self.assertIsNone(first.poll(), "the first program ended")
        self.assertTrue(self.desktop.viewable(wid))
        icon = wait_for(self.desktop.tray_icon, 20, "the tray icon")
        self.quit_from_tray(first, icon)

    @unittest.skipUnless(ACCOUNT_SERVER, "NORVI_TEST_ACCOUNT_SERVER is not set")
    def test_import_on_the_settings_page_then_norvictl_and_a_connect_without_wintun(self):
        server = self.start_account_server()
        api = "http://127.0.0.1:%d" % server
        text = "sdwan://" + base64.b64encode(("%s:%s#%s" % (USER, PASSWORD, api)).encode()).decode()

        p, wid = self.start_window()
        self.wait_widget("connectionAnimation", "未连接", timeout=30)
        self.click("settingsIcon")
        self.wait_widget("settingsPage")
        clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"], stdin=subprocess.PIPE,
                                env=self.desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(clip)
        clip.stdin.write(text.encode())
        clip.stdin.close()
        wait_for(lambda: self.desktop.x("xclip", "-o", "-selection", "clipboard") == text, 10, "the clipboard")
        self.click("importField")
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+v")
        self.wait_widget("importField", str(len(text)), timeout=15)
        self.desktop.screenshot(wid, "wine_settings_pasted")
        self.click("importButton")
        self.wait_widget("shortMessage", "导入成功", timeout=60)
        self.desktop.screenshot(wid, "wine_settings_imported")
        self.wait_widget("settingsPage", gone=True, timeout=15)

        # Where the Windows build keeps them: the registry, the password protected (DPAPI).
        stored = self.prefix.registry(r"HKCU\Software\Norvi\NorviAssistant")[1]
        self.assertIn(USER, stored)
        self.assertIn(api, stored)
        self.assertNotIn(PASSWORD, stored)
        code, out, err = self.norvictl("status", "--json")
        self.assertEqual(code, 0, out + err)
        status = json.loads(out[out.index("{"):])
        self.assertEqual(status["account"]["username"], USER)
        self.assertEqual(status["account"]["apiUrl"], api)
        self.assertTrue(status["account"]["complete"])
        # The configuration a connect would write, from the profile the import stored.
        code, out, err = self.norvictl("config")
        self.assertEqual(code, 0, out + err)
        config = os.path.join(self.install.path, "data", "config.json")
        self.assertIn("config.json", out)
        with open(config, encoding="utf-8") as f:
            document = json.load(f)
        self.assertEqual([i["type"] for i in document["inbounds"]], ["tun"])
        self.assertTrue(document["outbounds"])

        icon = wait_for(self.desktop.tray_icon, 20, "the tray icon")
        self.quit_from_tray(p, icon)

        # With the window gone (it holds the tunnel's lock), a connect with the product's own
        # document, which asks for a TUN: wine has no WinTun driver, so it fails with the
        # client's message and leaves no sing-box.
        code, out, err = self.norvictl("connect", timeout=180)
        self.assertNotEqual(code, 0, out + err)
        self.assertRegex(out + err, "TUN|sing-box启动失败|VPN启动失败|连接失败")
        self.assertEqual(self.sing_boxes(), [])

    # -- helpers ---------------------------------------------------------------------------------
    def start_account_server(self):
        profile = os.path.join(SOURCE_DIR, "tests", "fixtures", "account", "profile.json")
        server = subprocess.Popen([ACCOUNT_SERVER, "--profile", profile, "--username", USER, "--password", PASSWORD,
                                   "--host", "127.0.0.1", "--port", "0"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.processes.append(server)
        line = server.stdout.readline()
        self.assertTrue(line.startswith("PORT="), line)
        return int(line.strip()[5:])

    def sing_boxes(self):
        return self.prefix.processes("sing-box")

if __name__ == "__main__":
    unittest.main(verbosity=2)
