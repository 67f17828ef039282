#!/usr/bin/env python3
"""norvictl on a terminal: the password prompt does not echo what is typed, and the password
reaches neither the terminal nor any file the client writes."""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile

PASSWORD = "Tty-Typed-Secret-42"


def main():
    source = os.path.join(os.environ["NORVI_TEST_BIN_DIR"], "norvictl")
    with tempfile.TemporaryDirectory() as root:
        install = os.path.join(root, "install")
        os.makedirs(os.path.join(install, "logs"))
        binary = os.path.join(install, "norvictl")
        shutil.copy(source, binary)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(root, "config"), HOME=root,
                   XDG_RUNTIME_DIR=root)
        # An address where nothing listens, so the fetch after the save fails at once.
        text = "sdwan://" + __import__("base64").b64encode(b"u:p#http://127.0.0.1:1").decode()
        subprocess.run([binary, "import", text], env=env, capture_output=True, timeout=60)

        pid, fd = pty.fork()
        if pid == 0:
            os.execve(binary, [binary, "login", "--username", "tty-user"], env)
        seen = b""
        while "密码: ".encode() not in seen:
            ready, _, _ = select.select([fd], [], [], 30)
            if not ready:
                print("FAIL: no password prompt; the terminal showed:", seen.decode(errors="replace"))
                os.kill(pid, 9)
                return 1
            seen += os.read(fd, 1024)
        os.write(fd, (PASSWORD + "\n").encode())
        while True:
            if not select.select([fd], [], [], 60)[0]:
                print("FAIL: norvictl did not finish after the password; it showed:",
                      seen.decode(errors="replace"))
                os.kill(pid, 9)
                return 1
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        _, status = os.waitpid(pid, 0)
        output = seen.decode(errors="replace")
        failures = []
        if PASSWORD in output:
            failures.append("the password was echoed: " + output)
        if os.waitstatus_to_exitcode(status) != 1 or "保存设置失败: " not in output:
            failures.append("expected the save to fail at the fetch: " + output)
        for folder, _, files in os.walk(root):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    if PASSWORD.encode() in f.read():
                        failures.append("password in the clear in " + name)
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
