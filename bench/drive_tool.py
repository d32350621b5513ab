#!/usr/bin/env python3
"""Drives one start of the tool at a pseudo-terminal for bench/game_sized_pak.sh, answering
its prompts as a user would, timing it and sampling the storage it uses.

  drive_tool.py --tool BIN --dir RUNDIR --result FILE --transcript FILE
                (--rules NAME | --undo | --to-menu) [--columns 48] [--limit SECONDS]
  drive_tool.py --bytes DIR          prints the bytes below DIR (as the samples count them)

A run: Enter at the start-up screen, "1" at the PAK menu, then at the rule-file menu the
number of the rule file NAME (--rules) or of the undo line "撤销…" (--undo), read from the
menu itself. --to-menu: Enter, then "0" at the PAK menu.

The result file gets key=value lines: exit (status), to_menu (seconds from Enter to the
PAK menu's prompt), work (seconds from the last answer to the end), peak and after (bytes
below RUNDIR, the most while the tool ran, sampled every 0.2 s, and at its end), banner
(1 when the closing banner was printed), undone (1 when the undo said it read back equal),
answered (the questions of QUESTIONS it answered, "|" between), failure (why the drive
failed, when it did). The transcript keeps every output line with
the second it appeared.
"""
import argparse
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import fcntl
import threading
import time

ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
START_PROMPT = "按 Enter 键开始..."
PAK_PROMPT = "请选择: "
RULES_PROMPT = "请输入序号: "
BANNER = "伪实体修改成功完成"
UNDONE = "已撤销上次修改，读回检查一致"
# Questions a run may ask at a terminal, with the answer of a user who means to go on.
QUESTIONS = {"确定写回PAK吗？[y/N]": "y\n"}


def tree_bytes(root):
    """Apparent bytes of the files and folders below root (links not followed, each inode
    once); files that vanish meanwhile count as gone."""
    seen = set()
    total = 0
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            try:
                st = os.lstat(os.path.join(folder, name))
            except OSError:
                continue
            if (st.st_dev, st.st_ino) not in seen:
                seen.add((st.st_dev, st.st_ino))
                total += st.st_size
    return total


class Sampler(threading.Thread):
    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.peak = tree_bytes(root)
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(0.2):
            self.peak = max(self.peak, tree_bytes(self.root))


class Session:
    def __init__(self, tool, run_dir, columns, transcript):
        self.start = time.monotonic()
        self.text = ""  # everything printed, colours taken out
        self.transcript = open(transcript, "w", encoding="utf-8")
        self.pending = b""
        err = open(transcript + ".stderr", "wb")
        pid, fd = pty.fork()
        if pid == 0:
            os.dup2(err.fileno(), 2)
            os.chdir(run_dir)
            env = {"PATH": run_dir + "/bin:/usr/bin:/bin", "HOME": run_dir, "LANG": "C.UTF-8",
                   "TERM": "xterm-256color"}
            os.execve(tool, [tool], env)
        err.close()
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
        self.status = None
        self.questions = []  # the questions answered, in order

    def now(self):
        return time.monotonic() - self.start

    def pump(self, timeout):
        """Reads what the tool printed within `timeout` seconds; False at its end."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            return False
        self.pending += chunk
        stamp = self.now()
        *lines, self.pending = re.split(rb"\r?\n", self.pending)
        for line in lines:
            self.transcript.write(f"{stamp:9.3f} {ANSI.sub(b'', line).decode('utf-8', 'replace')}\n")
        self.text += ANSI.sub(b"", chunk).decode("utf-8", "replace")
        return True

    def wait_for(self, text, since, limit):
        """Waits until `text` is printed after position `since`; its end, or None."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            at = self.text.find(text, since)
            if at >= 0:
                return at + len(text)
            if not self.pump(0.05):
                return None
        return None

    def send(self, text):
        os.write(self.fd, text.encode())

    def cpu_and_children(self):
        """The tool's CPU ticks and whether it has a child (the archive tool) right now."""
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])
            with open(f"/proc/{self.pid}/task/{self.pid}/children") as f:
                children = f.read().split()
            return ticks, bool(children)
        except OSError:
            return None, False

    def wait_end(self, limit):
        """Reads until the tool ends; a failure text when it sat at a prompt that this
        drive does not know, or outlived `limit`."""
        deadline = time.monotonic() + limit
        last_output, last_ticks, quiet_since = len(self.text), None, time.monotonic()
        asked_from = len(self.text)
        while True:
            if not self.pump(0.1):
                break
            for question, answer in QUESTIONS.items():
                at = self.text.find(question, asked_from)
                if at >= 0:
                    self.send(answer)
                    self.questions.append(question)
                    asked_from = at + len(question)
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                return f"the tool did not end within {limit} s; killed"
            ticks, busy_child = self.cpu_and_children()
            if len(self.text) != last_output or ticks != last_ticks or busy_child:
                last_output, last_ticks, quiet_since = len(self.text), ticks, time.monotonic()
            elif time.monotonic() - quiet_since > 10:
                tail = self.text.rstrip("\r\n ").splitlines()[-1:] or [""]
                if re.search(r"[:：?？)）\]]$", tail[0].strip()):
                    os.kill(self.pid, signal.SIGKILL)
                    return f"the tool waits at a prompt this drive does not answer: {tail[0]!r}"
        _, status = os.waitpid(self.pid, 0)
        self.status = os.waitstatus_to_exitcode(status)
        return ""


def menu_number(menu_text, pattern):
    for line in menu_text.splitlines():
        m = re.match(r"\s*(\d+)\. " + pattern, line.strip("\r"))
        if m:
            return m.group(1)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bytes")
    ap.add_argument("--tool")
    ap.add_argument("--dir")
    ap.add_argument("--result")
    ap.add_argument("--transcript")
    ap.add_argument("--rules")
    ap.add_argument("--undo", action="store_true")
    ap.add_argument("--to-menu", action="store_true")
    ap.add_argument("--columns", type=int, default=48)
    ap.add_argument("--limit", type=float, default=3600)
    a = ap.parse_args()
    if a.bytes:
        print(tree_bytes(a.bytes))
        return 0

    run_dir = os.path.abspath(a.dir)
    sampler = Sampler(run_dir)
    sampler.start()
    s = Session(os.path.abspath(a.tool), run_dir, a.columns, a.transcript)
    result = {"exit": "", "to_menu": "", "work": "", "banner": "0", "undone": "0", "failure": ""}

    def fail(why):
        result["failure"] = why
        try:
            os.kill(s.pid, signal.SIGKILL)
        except OSError:
            pass

    at = s.wait_for(START_PROMPT, 0, 60)
    if at is None:
        fail("no start-up screen")
    else:
        s.send("\n")
        entered = time.monotonic()
        at = s.wait_for(PAK_PROMPT, at, a.limit)
        if at is None:
            fail("no PAK menu after Enter")
        else:
            result["to_menu"] = f"{time.monotonic() - entered:.3f}"
            if a.to_menu:
                s.send("0\n")
                answered = time.monotonic()
            else:
                s.send("1\n")
                menu_at = at
                at = s.wait_for(RULES_PROMPT, at, 120)
                if at is None:
                    fail("no rule-file menu")
                else:
                    menu = s.text[menu_at:at]
                    number = (menu_number(menu, r"撤销") if a.undo
                              else menu_number(menu, re.escape(a.rules) + r" "))
                    if number is None:
                        fail("the rule-file menu does not offer " + ("an undo" if a.undo else a.rules))
                    else:
                        s.send(number + "\n")
                        answered = time.monotonic()
    if not result["failure"]:
        why = s.wait_end(a.limit)
        result["work"] = f"{time.monotonic() - answered:.3f}"
        if why:
            result["failure"] = why
    if s.status is None:
        try:
            _, status = os.waitpid(s.pid, 0)
            s.status = os.waitstatus_to_exitcode(status)
        except ChildProcessError:
            pass
    sampler.stop.set()
    sampler.join()
    result["exit"] = str(s.status)
    result["peak"] = str(max(sampler.peak, tree_bytes(run_dir)))
    result["after"] = str(tree_bytes(run_dir))
    result["banner"] = "1" if BANNER in s.text else "0"
    result["undone"] = "1" if UNDONE in s.text else "0"
    result["answered"] = "|".join(s.questions)
    s.transcript.close()
    with open(a.result, "w") as f:
        for key, value in result.items():
            f.write(f"{key}={value}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
