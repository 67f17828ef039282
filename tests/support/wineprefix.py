"""A wine prefix of a test's own, as the Windows programs' tests need it: the CJK font in its
Fonts folder (Chinese text draws nothing without one), no crash debugger (winedbg would end a
crashed program with exit code 0), system DLLs wine lacks, and registry queries."""
import glob
import os
import shutil
import subprocess

WINE = os.environ.get("NORVI_WINE", "/usr/lib/wine/wine64")
WINESERVER = "/usr/lib/wine/wineserver64"
CJK_FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Prefix:
    """The prefix in `root`/prefix; `system_dlls` are copied into its system32."""

    def __init__(self, root, system_dlls=()):
        self.path = os.path.join(root, "prefix")
        env = self.env()
        subprocess.run([WINE, "wineboot", "--init"], env=env, capture_output=True, timeout=300)
        aedebug = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"
        for value, data in (("Debugger", ""), ("Auto", "0")):
            subprocess.run([WINE, "reg", "add", aedebug, "/v", value, "/t", "REG_SZ", "/d", data, "/f"], env=env,
                           capture_output=True, timeout=120)
        windows = os.path.join(self.path, "drive_c", "windows")
        shutil.copy(CJK_FONT, os.path.join(windows, "Fonts"))
        for dll in system_dlls:
            shutil.copy(dll, os.path.join(windows, "system32"))
        subprocess.run([WINESERVER, "-w"], env=env, timeout=120)

    def env(self, **extra):
        env = dict(os.environ, WINEPREFIX=self.path, WINEARCH="win64", WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("WINEPATH", None)  # an install folder carries its own DLLs
        env.update(extra)
        return env

    def run(self, *args, timeout=180, **extra):
        """Runs a program of the prefix to its end: (exit status, stdout, stderr)."""
        r = subprocess.run([WINE, *args], env=self.env(**extra), capture_output=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def registry(self, key):
        """(exit status, the values under `key` as `wine reg query` prints them)."""
        code, out, _ = self.run("reg", "query", key, timeout=60)
        return code, out

    def processes(self, fragment):
        """Pids of this prefix's processes whose command line holds `fragment` (wine shows a
        program as its .exe path)."""
        found = []
        for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                with open(cmdline, "rb") as f:
                    args = f.read().split(b"\0")
                with open(cmdline.replace("cmdline", "environ"), "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if any(fragment.encode() in a for a in args) and ("WINEPREFIX=" + self.path).encode() in environ:
                found.append(int(cmdline.split("/")[2]))
        return found

    def end(self):
        subprocess.run([WINESERVER, "-k"], env=self.env(), capture_output=True, timeout=60)
