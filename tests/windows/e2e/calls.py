#!/usr/bin/env python3
"""Calls to the Windows door under wine: real callers, real files, the Windows tape program.

    calls.py OUT_WINDOWS_DIR [CALL...]

Builds a board with the Windows catalogue tool (quarvel-catalog.exe writes QUARVEL.VOL and the
index files the door then reads), quarvel-tape.exe copied as TAPE.EXE, and runs these calls, the
sysop's console headless (QUARVEL_CONSOLE=none):
    stdio      a caller on standard input and output (pipes) restores MYFILE.ZIP from a tar.gz volume
    telnet     a caller on 127.0.0.1 through a telnet: line restores LETTER.DOC from a zip volume,
               then (R) MYFILE.ZIP from a tar.gz volume
    hangup     the caller hangs up at the file name prompt: exit 5, the call log says carrier-lost
    break      the door gets SIGINT, which wine hands it as CTRL_C_EVENT: it ends as Ctrl-Break does
Under wine a program that crashes may exit 0, so each call is judged by what the door said and
wrote (the caller's screen, the restored file, the call log) as well as its exit status.
"""
import importlib.machinery
import importlib.util
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
WINE = "/usr/lib/wine/wine64"
STEP_S = 30  # the longest any one step of a call may take: wine starts slowly on a loaded machine


def load_make_board():
    """The demo board's builders (demo/make-board): drop files, USERS, the tapes."""
    loader = importlib.machinery.SourceFileLoader("make_board", os.path.join(TOP, "demo", "make-board"))
    spec = importlib.util.spec_from_loader("make_board", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def windows_path(path):
    """The host path as wine's programs name it: Z: is the host's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Failure(Exception):
    pass


class Board:
    def __init__(self, out, root):
        self.out = out
        self.root = root
        self.board = os.path.join(root, "board")
        self.tapes = os.path.join(root, "tapes")
        self.log = os.path.join(root, "call.log")
        make = load_make_board()
        os.makedirs(os.path.join(self.board, "TAPE"))
        os.makedirs(os.path.join(self.board, "DOWNLOAD"))
        os.makedirs(self.tapes)
        make.write(os.path.join(self.board, "TELNET", "PCBOARD.SYS"), make.pcboard_sys("38400", 1))
        make.write(os.path.join(self.board, "USERS"),
                   make.users_record("SYSOP", "TAPE CITY, TX", 110) +
                   make.users_record("DEMO CALLER", "BYTE HARBOR, CA", 20))
        make.write(os.path.join(self.board, "QUARVEL.CFG"), b"C:\\TAPE\\\r\nDOWNLOAD\r\n")
        make.write(os.path.join(self.board, "QUARVEL.INS"), make.INSTRUCTIONS.replace("\n", "\r\n").encode("cp437"))
        shutil.copy(os.path.join(out, "quarvel-tape.exe"), os.path.join(self.board, "TAPE", "TAPE.EXE"))
        make.write_tar_gz(os.path.join(self.tapes, "BACKUP01.tar.gz"), make.backup01_members())
        make.write_zip(os.path.join(self.tapes, "BACKUP02.zip"), make.backup02_members())
        # the Windows catalogue tool writes the volume list and the index files the door reads
        catalog = run_wine(out, [os.path.join(out, "quarvel-catalog.exe"), "--library", windows_path(self.tapes),
                                 "--door", windows_path(self.board), "BACKUP01", "BACKUP02"])
        for name in ("QUARVEL.VOL", "BACKUP01.VOL", "BACKUP02.VOL"):
            if not os.path.isfile(os.path.join(self.board, name)):
                raise Failure("quarvel-catalog.exe wrote no %s (status %d):\n%s" % (name, catalog.returncode,
                                                                                  catalog.stdout))

    def environment(self, line):
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": os.path.join(self.out, "wine-prefix"),
            "WINEDEBUG": "-all",
            "QUARVEL_DRIVE_C": windows_path(self.board),
            "QUARVEL_TAPE_LIBRARY": windows_path(self.tapes),
            "QUARVEL_LOG": windows_path(self.log),
            "QUARVEL_CONSOLE": "none",
            "QUARVEL_COM1": line,
        })
        return env

    def start_door(self, line, stdio=False):
        """quarvel.exe with PCBOARD.SYS and USERS, COM1 the given line; its standard error is
        the board's log of the call."""
        self.door_log = open(os.path.join(self.root, "door.log"), "wb")
        return subprocess.Popen([WINE, os.path.join(self.out, "quarvel.exe"), "TELNET\\PCBOARD.SYS", "USERS"],
                                cwd=self.board, env=self.environment(line),
                                stdin=subprocess.PIPE if stdio else subprocess.DEVNULL,
                                stdout=subprocess.PIPE if stdio else self.door_log, stderr=self.door_log)

    def log_lines(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode("ascii", "replace").splitlines()
        except FileNotFoundError:
            return []

    def door_said(self):
        self.door_log.flush()
        with open(os.path.join(self.root, "door.log"), "rb") as f:
            return f.read().decode("latin-1")


def run_wine(out, command, **kwargs):
    env = dict(os.environ, WINEPREFIX=os.path.join(out, "wine-prefix"), WINEDEBUG="-all")
    return subprocess.run([WINE] + command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=120, **kwargs)


class Caller:
    """The caller's end: what the door sent, with telnet's commands taken out and answered (the
    caller refuses every option the door offers but echo and go-ahead suppression)."""
    IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254

    def __init__(self, read, write, telnet):
        self.read, self.write, self.telnet = read, write, telnet
        self.received = b""
        self.closed = False
        self.lock = threading.Condition()
        self.answered = set()
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        pending = b""
        while True:
            try:
                data = self.read()
            except OSError:
                data = b""
            if not data:
                with self.lock:
                    self.closed = True
                    self.lock.notify_all()
                return
            pending += data
            text, pending = self.take_commands(pending) if self.telnet else (pending, b"")
            with self.lock:
                self.received += text
                self.lock.notify_all()

    def take_commands(self, data):
        text = bytearray()
        i = 0
        while i < len(data):
            if data[i] != self.IAC:
                text.append(data[i])
                i += 1
                continue
            if i + 1 >= len(data):
                break
            verb = data[i + 1]
            if verb == self.IAC:
                text.append(self.IAC)
                i += 2
            elif verb in (self.WILL, self.WONT, self.DO, self.DONT):
                if i + 2 >= len(data):
                    break
                self.answer(verb, data[i + 2])
                i += 3
            elif verb == self.SB:
                end = data.find(bytes([self.IAC, self.SE]), i)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        return bytes(text), data[i:]

    def answer(self, verb, option):
        if (verb, option) in self.answered or verb in (self.WONT, self.DONT):
            return
        self.answered.add((verb, option))
        if verb == self.WILL:
            reply = self.DO if option in (1, 3) else self.DONT
        else:
            reply = self.WONT
        self.write(bytes([self.IAC, reply, option]))

    def expect(self, text, timeout=STEP_S):
        wanted = text.encode("cp437")
        deadline = time.monotonic() + timeout
        with self.lock:
            while wanted not in self.received:
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise Failure("the caller never saw %r (%s); the caller's screen ends:\n%s" % (
                        text, "the line closed" if self.closed else "timed out",
                        self.received[-600:].decode("cp437")))
                self.lock.wait(left)
            # what is matched is used up, so the next step waits for new text
            self.received = self.received[self.received.index(wanted) + len(wanted):]

    def type(self, keys):
        data = keys.encode("cp437")
        if self.telnet:
            data = data.replace(b"\r", b"\r\0")
        self.write(data)

    def wait_closed(self, timeout=STEP_S):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not self.closed and time.monotonic() < deadline:
                self.lock.wait(deadline - time.monotonic())
        if not self.closed:
            raise Failure("the door kept the line up")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dial(port, door):
    """Connects to the door's telnet: line, dialling again until it listens."""
    deadline = time.monotonic() + STEP_S
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=STEP_S)
        except OSError:
            if door.poll() is not None or time.monotonic() > deadline:
                raise Failure("nobody answered on 127.0.0.1:%d (the door %s)" % (
                    port, "ended" if door.poll() is not None else "is still starting"))
            time.sleep(0.1)


def socket_caller(connection, telnet):
    connection.settimeout(None)
    return Caller(lambda: connection.recv(4096), connection.sendall, telnet)


def door_ended(board, door, timeout=STEP_S):
    try:
        return door.wait(timeout)
    except subprocess.TimeoutExpired:
        door.kill()
        raise Failure("the door did not end; it said:\n" + board.door_said())


def up_to_the_file_name(caller):
    caller.expect("Press any key..")
    caller.type(" ")
    caller.expect("Would you Like to see the instructions? ")
    caller.type("N\r")
    caller.expect("Enter name of the file you want to restore: ")


def restore(caller, file_name, volume):
    up_to_the_file_name(caller)
    restore_named(caller, file_name, volume)


def restore_named(caller, file_name, volume, then="x"):
    """From the file name prompt: one restore, then `then` (R for another file, else the end)."""
    caller.type(file_name + "\r")
    caller.expect("Avalable TAPE VOLUMES are:")
    caller.expect(" is in: ")
    caller.type(volume + "\r")
    caller.expect(file_name.upper() + " successfully restored!")
    caller.expect("Press any key to quit or <R> to Restore another file: ")
    caller.type(then)
    if then.upper() == "R":
        caller.expect("Enter name of the file you want to restore: ")
    else:
        caller.expect("Returning to system, Please wait...")


def check_restored(board, name, member, text):
    path = os.path.join(board.board, "DOWNLOAD", name)
    if not os.path.isfile(path):
        raise Failure("%s is not in the download directory" % name)
    if member is None:
        content = open(path, "rb").read().decode("cp437")
    else:
        content = zipfile.ZipFile(path).read(member).decode()
    if text not in content:
        raise Failure("%s holds %r" % (name, content[:200]))
    leftovers = [f for f in os.listdir(os.path.join(board.board, "DOWNLOAD")) if f.startswith(".")]
    if leftovers:
        raise Failure("temporary files left in the download directory: %s" % leftovers)


def check_ended(board, code, want_code, reason):
    ends = [line for line in board.log_lines() if " end reason=" in line]
    if not ends or ("end reason=%s exit=%d" % (reason, want_code)) not in ends[-1]:
        raise Failure("the call log's end is %r, expected reason=%s exit=%d; the log:\n%s\nthe door said:\n%s" % (
            ends[-1] if ends else None, reason, want_code, "\n".join(board.log_lines()), board.door_said()))
    if code != want_code:
        raise Failure("exit status %d, expected %d" % (code, want_code))


def call_stdio(board):
    door = board.start_door("stdio", stdio=True)

    def write(data):
        door.stdin.write(data)
        door.stdin.flush()

    caller = Caller(lambda: door.stdout.read1(4096), write, telnet=False)
    restore(caller, "myfile.zip", "BACKUP01")
    code = door_ended(board, door)
    check_restored(board, "MYFILE.ZIP", "MYFILE.TXT", "The file you restored from BACKUP01.")
    check_ended(board, code, 0, "normal")
    return "MYFILE.ZIP restored from the tar.gz volume over pipes, exit 0"


def call_telnet(board):
    port = free_port()
    door = board.start_door("telnet:127.0.0.1:%d" % port)
    connection = dial(port, door)
    caller = socket_caller(connection, telnet=True)
    up_to_the_file_name(caller)
    restore_named(caller, "letter.doc", "BACKUP02", then="R")
    restore_named(caller, "myfile.zip", "BACKUP01")
    caller.wait_closed()
    code = door_ended(board, door)
    connection.close()
    check_restored(board, "LETTER.DOC", None, "your file is on the way.")
    check_restored(board, "MYFILE.ZIP", "MYFILE.TXT", "The file you restored from BACKUP01.")
    check_ended(board, code, 0, "normal")
    calls = [line for line in board.log_lines() if " call " in line]
    if not calls or "line=telnet" not in calls[-1] or "address=127.0.0.1:" not in calls[-1]:
        raise Failure("the call log's call line is %r" % (calls[-1] if calls else None))
    return ("LETTER.DOC from the zip volume, then MYFILE.ZIP from the tar.gz volume, restored over a "
            "telnet line on 127.0.0.1, exit 0")


def call_hangup(board):
    port = free_port()
    door = board.start_door("telnet:127.0.0.1:%d" % port)
    connection = dial(port, door)
    caller = socket_caller(connection, telnet=True)
    up_to_the_file_name(caller)
    connection.shutdown(socket.SHUT_RDWR)
    connection.close()
    code = door_ended(board, door)
    check_ended(board, code, 5, "carrier-lost")
    return "the caller hung up at the file name prompt: exit 5, the log says carrier-lost"


def call_break(board):
    port = free_port()
    door = board.start_door("telnet:127.0.0.1:%d" % port)
    connection = dial(port, door)
    caller = socket_caller(connection, telnet=True)
    up_to_the_file_name(caller)
    # wine hands SIGINT to the program as CTRL_C_EVENT, which the door takes as Ctrl-Break
    door.send_signal(signal.SIGINT)
    caller.expect("Returning to system, Please wait...")
    code = door_ended(board, door)
    connection.close()
    check_ended(board, code, 5, "stop")
    return "SIGINT (CTRL_C_EVENT) at the file name prompt: the caller is told, exit 5, the log says stop"


CALLS = {"stdio": call_stdio, "telnet": call_telnet, "hangup": call_hangup, "break": call_break}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(CALLS)
    if not os.path.isfile(os.path.join(out, "wine-prefix", "system.reg")):
        run_wine(out, ["wineboot", "--init"])
    started = time.monotonic()
    failed = 0
    for name in names:
        root = tempfile.mkdtemp(prefix="calls-%s-" % name, dir=out)
        begun = time.monotonic()
        try:
            board = Board(out, root)
            print("wine-calls: %s passed: %s (%.1f s)" % (name, CALLS[name](board), time.monotonic() - begun))
            shutil.rmtree(root)
        except Failure as failure:
            failed += 1
            print("wine-calls: %s FAILED: %s\n  (the board is kept in %s)" % (name, failure, root))
    print("wine-calls: %d of %d calls passed in %.0f s" % (len(names) - failed, len(names), time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
