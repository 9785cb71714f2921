#!/usr/bin/env python3
"""Calls to the Windows door under wine on a serial port: QUARVEL_COM1=COM7 on a pseudo-terminal.

    serial_calls.py OUT_WINDOWS_DIR [CALL...]

Wine opens COMn as the device its prefix's registry names; each call's port is a pseudo-terminal
whose master side is the caller (no telnet: the bytes as a modem carries them). The board and the
caller's end are those of calls.py. The calls:
    serial         the caller restores LETTER.DOC from the zip volume over COM7, exit 0
    serial-hangup  the far end goes at the file name prompt after a quiet while (the master
                   closes, as a modem hangs up): exit 5, the call log says carrier-lost
A pseudo-terminal has no modem lines, so the door sees carrier while the device carries; DTR and
RTS cannot be seen under wine (see scripts/wine-com-tests).
"""
import importlib.machinery
import importlib.util
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing of the tests is left in the tree


def load_calls():
    loader = importlib.machinery.SourceFileLoader("calls", os.path.join(HERE, "calls.py"))
    spec = importlib.util.spec_from_loader("calls", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


calls = load_calls()


class Port:
    """A pseudo-terminal whose slave is a COM port of the prefix; the test holds the master."""

    def __init__(self, name):
        self.name = name
        self.master, self.slave = pty.openpty()
        self.device = os.ttyname(self.slave)
        # The slave is held too, so that the caller's reads wait for the door's port to open
        # instead of failing; closing the master still hangs the port up.
        self.open = True

    def read(self):
        # A read blocked in another thread would keep the master open past its close (and the
        # port up): the caller's end looks in turns and leaves once the port is hung up.
        while self.open:
            if select.select([self.master], [], [], 0.05)[0]:
                return os.read(self.master, 4096)
        return b""

    def caller(self):
        return calls.Caller(self.read, lambda data: os.write(self.master, data), telnet=False)

    def hang_up(self):
        if self.open:
            self.open = False
            time.sleep(0.2)  # the caller's end has left its read
            os.close(self.master)
            os.close(self.slave)


def map_ports(out, prefix, ports):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    if not os.path.isfile(os.path.join(prefix, "system.reg")):
        subprocess.run([calls.WINE, "wineboot", "--init"], **quiet)
    for port in ports:
        subprocess.run([calls.WINE, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", port.name, "/d", port.device,
                        "/f"], check=True, **quiet)
    # the mapping is read when the prefix starts: start it afresh
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], **quiet)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], **quiet)


def start_door(board, prefix, line):
    env = board.environment(line)
    env["WINEPREFIX"] = prefix
    board.door_log = open(os.path.join(board.root, "door.log"), "wb")
    return subprocess.Popen([calls.WINE, os.path.join(board.out, "quarvel.exe"), "TELNET\\PCBOARD.SYS", "USERS"],
                            cwd=board.board, env=env, stdin=subprocess.DEVNULL, stdout=board.door_log,
                            stderr=board.door_log)


def call_serial(board, prefix, port):
    door = start_door(board, prefix, port.name + ",baud=38400")
    caller = port.caller()
    calls.restore(caller, "letter.doc", "BACKUP02")
    code = calls.door_ended(board, door)
    port.hang_up()
    calls.check_restored(board, "LETTER.DOC", None, "your file is on the way.")
    calls.check_ended(board, code, 0, "normal")
    lines = [line for line in board.log_lines() if " call " in line]
    if not lines or "line=com" not in lines[-1]:
        raise calls.Failure("the call log's call line is %r" % (lines[-1] if lines else None))
    return "LETTER.DOC restored from the zip volume over %s on a pseudo-terminal, exit 0" % port.name


def call_serial_hangup(board, prefix, port):
    door = start_door(board, prefix, port.name)
    caller = port.caller()
    calls.up_to_the_file_name(caller)
    time.sleep(2)  # a quiet line first: nothing the door sends or reads brings the end to light
    port.hang_up()
    code = calls.door_ended(board, door)
    calls.check_ended(board, code, 5, "carrier-lost")
    return "the far end of %s went at the file name prompt: exit 5, the log says carrier-lost" % port.name


CALLS = {"serial": ("COM7", call_serial), "serial-hangup": ("COM8", call_serial_hangup)}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(CALLS)
    if not os.path.isfile(os.path.join(out, "wine-prefix", "system.reg")):
        calls.run_wine(out, ["wineboot", "--init"])
    prefix = os.path.join(out, "wine-com-prefix")
    ports = {name: Port(CALLS[name][0]) for name in names}
    map_ports(out, prefix, ports.values())
    started = time.monotonic()
    failed = 0
    for name in names:
        root = tempfile.mkdtemp(prefix="serial-%s-" % name, dir=out)
        begun = time.monotonic()
        try:
            board = calls.Board(out, root)
            said = CALLS[name][1](board, prefix, ports[name])
            print("wine-serial-calls: %s passed: %s (%.1f s)" % (name, said, time.monotonic() - begun))
            shutil.rmtree(root)
        except calls.Failure as failure:
            failed += 1
            print("wine-serial-calls: %s FAILED: %s\n  (the board is kept in %s)" % (name, failure, root))
        finally:
            ports[name].hang_up()
    print("wine-serial-calls: %d of %d calls passed in %.0f s" % (len(names) - failed, len(names),
                                                                  time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
