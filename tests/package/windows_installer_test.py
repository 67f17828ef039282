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
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../support"))
import wineprefix  # noqa: E402
import xdesktop  # noqa: E402
from wineprefix import WINE  # noqa: E402

SETUP = os.environ.get("NORVI_TEST_WINDOWS_SETUP", "")
TITLE = "Norvi电商助手"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorviAssistant"
PREFERENCES_KEY = r"HKCU\Software\Norvi\NorviAssistant"

wait_for = xdesktop.wait_for


class InstallerTest(unittest.TestCase):
    def setUp(self):
        if not os.path.isfile(SETUP):
            self.fail("no setup at NORVI_TEST_WINDOWS_SETUP=%r (scripts/package-windows builds it)" % SETUP)
        self.tmp = tempfile.TemporaryDirectory(prefix="norvi-wine-setup-")
        self.addCleanup(self.tmp.cleanup)
        self.prefix = wineprefix.Prefix(self.tmp.name)
        self.addCleanup(self.prefix.end)
        self.desktop = xdesktop.XDesktop(self.tmp.name, tray=True)
        self.addCleanup(self.desktop.close)
        self.processes = []
        self.addCleanup(self.end_processes)
        drive_c = os.path.join(self.prefix.path, "drive_c")
        self.folder = os.path.join(drive_c, "Program Files", "Norvi Assistant")
        self.shortcut = os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                     "Norvi Assistant", "Norvi Assistant.lnk")

    def end_processes(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()

    def run_wine(self, *args, timeout=300):
        return self.prefix.run(*args, timeout=timeout, DISPLAY=self.desktop.display)

    def installed_files(self):
        found = set()
        for base, _, files in os.walk(self.folder):
            for f in files:
                found.add(os.path.relpath(os.path.join(base, f), self.folder))
        return found

    def install(self):
        code, out, err = self.run_wine(SETUP, "/S")
        self.assertEqual(code, 0, out + err)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "uninstall.exe")))

    def uninstall(self, *args):
        # The uninstaller copies itself to the temp folder, starts the copy and returns at once;
        # the copy removes uninstall.exe. Done when that is gone and the copy has ended.
        code, out, err = self.run_wine(os.path.join(self.folder, "uninstall.exe"), "/S", *args)
        self.assertEqual(code, 0, out + err)
        wait_for(lambda: not os.path.exists(os.path.join(self.folder, "uninstall.exe")), 180,
                 "uninstall.exe to be removed", interval=0.5)
        wait_for(lambda: not self.prefix.processes("\\~nsu"), 120, "the uninstaller to end", interval=0.5)

    def start_client(self):
        p = self.prefix_popen(os.path.join(self.folder, "norvi_assistant.exe"))
        wid = wait_for(lambda: self.desktop.window(TITLE, viewable_only=True), 90, "the installed client's window")
        return p, wid

    def prefix_popen(self, *args):
        p = subprocess.Popen([WINE, *args], env=self.prefix.env(DISPLAY=self.desktop.display),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def test_silent_install_run_and_silent_uninstall_keeping_then_removing_the_data(self):
        self.install()
        files = self.installed_files()
        for expected in ("norvi_assistant.exe", "norvictl.exe", "uninstall.exe", "licences.txt", "Qt6Core.dll",
                         os.path.join("platforms", "qwindows.dll"), os.path.join("data", "sing-box-amd64.exe"),
                         os.path.join("wintun", "wintun_x64.dll")):
            self.assertIn(expected, files)
        self.assertNotIn("Qt6Test.dll", files, "a DLL only the tests use was installed")
        self.assertTrue(os.path.isfile(self.shortcut))
        code, entry = self.prefix.registry(UNINSTALL_KEY)
        self.assertEqual(code, 0, entry)
        for value, data in (("DisplayName", "Norvi Assistant"), ("Publisher", "Norvi"),
                            ("DisplayVersion", r"\d+\.\d+\.\d+"), ("DisplayIcon", r"norvi_assistant\.exe,0"),
                            ("UninstallString", r"uninstall\.exe"), ("QuietUninstallString", r"uninstall\.exe\W+/S")):
            self.assertRegex(entry, r"\b%s\s+REG_SZ\s+.*%s" % (value, data))
        size = int(re.search(r"EstimatedSize\s+REG_DWORD\s+0x([0-9a-fA-F]+)", entry).group(1), 16)
        self.assertGreater(size, 10 * 1024, "EstimatedSize is in KB")

        p, wid = self.start_client()
        self.desktop.screenshot(wid, "wine_installed_client")
        code, out, err = self.run_wine(os.path.join(self.folder, "norvictl.exe"), "status", timeout=120)
        self.assertEqual(code, 0, out + err)
        self.assertIn("VPN: 未连接", out)

        # The client still runs: the uninstaller ends it first.
        self.uninstall()
        self.assertEqual(p.wait(60), 0)
        left = self.installed_files()
        self.assertEqual(left & files, set(), "installed files left behind")
        self.assertTrue(any(f.startswith("logs" + os.sep) for f in left), "the user's logs were removed: %s" % left)
        self.assertTrue(all(f.startswith(("logs" + os.sep, "data" + os.sep)) for f in left), left)
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertFalse(os.path.exists(os.path.dirname(self.shortcut)))
        self.assertNotEqual(self.prefix.registry(UNINSTALL_KEY)[0], 0, "the uninstall entry is still there")
        self.assertEqual(self.prefix.registry(PREFERENCES_KEY)[0], 0, "the user's preferences were removed")

        # Installed again over the kept data, and removed with it.
        self.install()
        self.uninstall("/REMOVEDATA")
        self.assertFalse(os.path.exists(self.folder), sorted(self.installed_files()))
        self.assertNotEqual(self.prefix.registry(PREFERENCES_KEY)[0], 0, "the user's preferences are still there")
        self.assertNotEqual(self.prefix.registry(UNINSTALL_KEY)[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
