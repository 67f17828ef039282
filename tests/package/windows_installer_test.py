#!/usr/bin/env python3
"""The Windows setup under wine, as an administrator's script uses it: a silent install puts the
programs into Program Files with a Start-menu shortcut and an entry under "Apps & features"; the
installed client opens its window and norvictl.exe answers; a silent uninstall, with the client
still running, stops it and removes every installed file, the shortcut and the entry, keeping
the user's data and logs unless /REMOVEDATA is given.

Environment: NORVI_TEST_WINDOWS_SETUP (the setup .exe; scripts/test-windows builds it),
NORVI_SCREENSHOT_DIR."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../support"))
import xdesktop  # noqa: E402

SETUP = os.environ.get("NORVI_TEST_WINDOWS_SETUP", "")
SCREENSHOTS = os.environ.get("NORVI_SCREENSHOT_DIR", tempfile.gettempdir())
WINE = os.environ.get("NORVI_WINE", "/usr/lib/wine/wine64")
WINESERVER = "/usr/lib/wine/wineserver64"
CJK_FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
TITLE = "Norvi电商助手"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorviAssistant"
PREFERENCES_KEY = r"HKCU\Software\Norvi\NorviAssistant"

wait_for = xdesktop.wait_for


class InstallerTest(unittest.TestCase):
    def setUp(self):
        if not SETUP:
            if os.environ.get("CI") == "true":
                self.fail("NORVI_TEST_WINDOWS_SETUP is not set (scripts/test-windows builds the setup)")
            self.skipTest("NORVI_TEST_WINDOWS_SETUP is not set")
        self.tmp = tempfile.TemporaryDirectory(prefix="norvi-wine-setup-")
        self.prefix = os.path.join(self.tmp.name, "prefix")
        self.desktop = xdesktop.XDesktop(self.tmp.name, tray=True)
        self.processes = []
        self.wine("wineboot", "--init", timeout=300)
        shutil.copy(CJK_FONT, os.path.join(self.prefix, "drive_c", "windows", "Fonts"))
        self.settle()
        self.folder = os.path.join(self.prefix, "drive_c", "Program Files", "Norvi Assistant")
        self.menu = os.path.join(self.prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                                 "Programs", "Norvi Assistant")

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        subprocess.run([WINESERVER, "-k"], env=self.env(), capture_output=True, timeout=60)
        self.desktop.close()
        self.tmp.cleanup()

    def env(self):
        return dict(os.environ, WINEPREFIX=self.prefix, WINEARCH="win64", WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=self.desktop.display)

    def wine(self, *args, timeout=180):
        return subprocess.run([WINE, *args], env=self.env(), capture_output=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def settle(self, timeout=180):
        """Waits until every program of the prefix has ended (an uninstaller runs from a copy)."""
        subprocess.run([WINESERVER, "-w"], env=self.env(), timeout=timeout)

    def query(self, key):
        r = self.wine("reg", "query", key, timeout=60)
        return r.returncode, r.stdout.decode("utf-8", "replace")

    def installed_files(self):
        found = set()
        for base, _, files in os.walk(self.folder):
            for f in files:
                found.add(os.path.relpath(os.path.join(base, f), self.folder))
        return found

    def install(self):
        self.assertEqual(self.wine(SETUP, "/S", timeout=300).returncode, 0)
        self.settle()

    def uninstall(self, *args):
        r = self.wine(os.path.join(self.folder, "uninstall.exe"), "/S", *args, timeout=300)
        self.assertEqual(r.returncode, 0)
        self.settle()

    def start_client(self):
        p = subprocess.Popen([WINE, os.path.join(self.folder, "norvi_assistant.exe")], env=self.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.processes.append(p)
        wid = wait_for(lambda: self.desktop.window(TITLE, viewable_only=True), 90, "the installed client's window")
        return p, wid

    def test_silent_install_run_and_silent_uninstall_keeping_then_removing_the_data(self):
        self.install()
        files = self.installed_files()
        for expected in ("norvi_assistant.exe", "norvictl.exe", "uninstall.exe", "Qt6Core.dll",
                         os.path.join("platforms", "qwindows.dll"), os.path.join("data", "sing-box-amd64.exe"),
                         os.path.join("wintun", "wintun_x64.dll")):
            self.assertIn(expected, files)
        self.assertTrue(os.path.isfile(os.path.join(self.menu, "Norvi Assistant.lnk")))
        code, entry = self.query(UNINSTALL_KEY)
        self.assertEqual(code, 0, entry)
        for value in ("DisplayName", "Publisher", "DisplayVersion", "DisplayIcon", "EstimatedSize",
                      "UninstallString", "QuietUninstallString"):
            self.assertRegex(entry, r"\b%s\b" % value)
        self.assertIn("Norvi Assistant", entry)
        size = int(re.search(r"EstimatedSize\s+REG_DWORD\s+0x([0-9a-fA-F]+)", entry).group(1), 16)
        self.assertGreater(size, 10 * 1024, "EstimatedSize is in KB")

        p, wid = self.start_client()
        time.sleep(2)
        os.makedirs(SCREENSHOTS, exist_ok=True)
        shot = os.path.join(SCREENSHOTS, "wine_installed_client.png")
        subprocess.run(["import", "-window", wid, shot], env=self.env(), capture_output=True, timeout=30)
        print("screenshot: " + shot, flush=True)
        r = self.wine(os.path.join(self.folder, "norvictl.exe"), "status")
        out = r.stdout.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, out + r.stderr.decode("utf-8", "replace"))
        self.assertIn("VPN: 未连接", out)

        # The client still runs: the uninstaller ends it first.
        self.uninstall()
        self.assertEqual(p.wait(60), 0)
        left = self.installed_files()
        self.assertEqual(left & files, set(), "installed files left behind")
        self.assertTrue(left, "the user's logs were removed")
        self.assertTrue(all(f.startswith("logs") or f.startswith("data") for f in left), left)
        self.assertFalse(os.path.exists(os.path.join(self.menu, "Norvi Assistant.lnk")))
        self.assertNotEqual(self.query(UNINSTALL_KEY)[0], 0, "the uninstall entry is still there")
        self.assertEqual(self.query(PREFERENCES_KEY)[0], 0, "the user's preferences were removed")

        # Installed again and removed with the user's data.
        self.install()
        self.uninstall("/REMOVEDATA")
        self.assertFalse(os.path.exists(self.folder), sorted(self.installed_files()))
        self.assertNotEqual(self.query(PREFERENCES_KEY)[0], 0, "the user's preferences are still there")
        self.assertNotEqual(self.query(UNINSTALL_KEY)[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
