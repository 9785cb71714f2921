#!/usr/bin/env python3
"""Serial cables for the Windows build's COM port tests under wine.

Wine opens COMn as the host device its prefix's registry names (HKLM\\Software\\Wine\\Ports). This
harness makes pseudo-terminals, names their slave sides there, and carries bytes between the master
sides as a null-modem cable would, each way at the rate the sending port was set to (read from the
terminal's own settings), then runs the test program under wine and judges it by the XML results it
wrote: under wine a program that crashes may still exit 0.

The ports, as the program finds them in its environment:
  QUARVEL_TEST_CABLE_A, _B    a cable that stays connected for the whole run
  QUARVEL_TEST_HANGUP_A, _B   a cable whose A end loses its far end once B has sent something and
                              closed its port (the master of A is closed: a read of A fails); once
  QUARVEL_TEST_HANGUP2_A, _B  another such cable, B named \\.\COMn as ports past COM9 may be
  QUARVEL_TEST_NOT_A_PORT     a COM port mapped to /dev/null
  QUARVEL_TEST_MISSING        a COM port nothing is mapped to
No port of wine's default mapping is used: every one named here is mapped by the harness.
"""
import argparse
import errno
import os
import pty
import select
import subprocess
import sys
import termios
import threading
import time
import xml.etree.ElementTree as tree

HANGUP_AFTER_S = 0.5
RATES = {getattr(termios, f"B{r}"): r for r in
         (50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200,
          230400)}


class End:
    """One end of a cable: a pseudo-terminal whose slave wine opens as a COM port."""

    def __init__(self, keep_slave):
        self.master, slave = pty.openpty()
        self.name = os.ttyname(slave)
        # Held open, the slave keeps the master readable before wine opens the port and after it
        # closes it; let go, the master sees the port closed (EIO) once wine has closed it.
        self.slave = slave if keep_slave else None
        if not keep_slave:
            os.close(slave)
        self.credit = 0.0
        self.last = time.monotonic()
        self.heard = False  # the port has sent something through this end
        self.last_carried = 0.0
        self.quiet_until = 0.0  # left out of the relay's wait until then
        self.open = True

    def rate(self):
        try:
            return RATES.get(termios.tcgetattr(self.master)[4])
        except termios.error:
            return None

    def allowance(self):
        """Bytes this end's port may have sent by now at its rate: ten bits a character."""
        now = time.monotonic()
        rate = self.rate()
        if rate is None:
            self.last = now
            return 4096
        self.credit = min(self.credit + (now - self.last) * rate / 10.0, max(16.0, rate / 100.0))
        self.last = now
        return int(self.credit)

    def close(self):
        if self.open:
            os.close(self.master)
            if self.slave is not None:
                os.close(self.slave)
            self.open = False


def carry(cables, hangups, stop):
    """Moves bytes A->B and B->A on every cable until `stop` is set."""
    while not stop.is_set():
        now = time.monotonic()
        ends = [e for pair in cables for e in pair if e.open]
        if not ends:
            return
        # An end with no port on it, or one that has used its rate's allowance, stays readable:
        # it is left out of the wait until it is worth looking at again.
        watched = [e.master for e in ends if e.quiet_until <= now]
        later = [e.quiet_until - now for e in ends if e.quiet_until > now]
        readable, _, _ = select.select(watched, [], [], min([0.05] + later))
        for a, b in cables:
            for src, dst in ((a, b), (b, a)):
                if not src.open or src.master not in readable:
                    continue
                allowed = src.allowance()
                if allowed <= 0:
                    src.quiet_until = time.monotonic() + 10.0 / (src.rate() or 115200)
                    continue
                try:
                    data = os.read(src.master, min(allowed, 4096))
                except OSError as error:
                    if error.errno != errno.EIO:
                        raise
                    # No port on this end (not opened yet, or closed again). A hang-up throws away
                    # what the other end's device has not read yet: it waits until what was
                    # carried last has had time to be read, as a modem's last bytes reach the
                    # port before its carrier drops.
                    src.quiet_until = time.monotonic() + 0.01
                    if src.heard and (a, b) in hangups and src is b and \
                            time.monotonic() - src.last_carried > HANGUP_AFTER_S:
                        a.close()
                        b.close()
                    continue
                src.heard = True
                src.last_carried = time.monotonic()
                src.credit -= len(data)
                if dst.open:
                    os.write(dst.master, data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--results", required=True)
    args = parser.parse_args()

    wine = "/usr/lib/wine/wine64"
    server = "/usr/lib/wine/wineserver"
    args.prefix = os.path.abspath(args.prefix)
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    if not os.path.exists(os.path.join(args.prefix, "system.reg")):
        print(f"wine-com-tests: making the wine prefix {args.prefix}")
        subprocess.run([wine, "wineboot", "--init"], **quiet)

    cable = (End(True), End(True))
    hangup = (End(False), End(False))
    hangup2 = (End(False), End(False))
    ports = {
        "QUARVEL_TEST_CABLE_A": ("COM7", cable[0].name),
        "QUARVEL_TEST_CABLE_B": ("COM8", cable[1].name),
        "QUARVEL_TEST_HANGUP_A": ("COM9", hangup[0].name),
        "QUARVEL_TEST_HANGUP_B": ("COM10", hangup[1].name),
        "QUARVEL_TEST_NOT_A_PORT": ("COM11", "/dev/null"),
        "QUARVEL_TEST_HANGUP2_A": ("COM13", hangup2[0].name),
        "QUARVEL_TEST_HANGUP2_B": ("COM14", hangup2[1].name),
    }
    # no host has a /dev/ttyS199 that wine's default mapping would make COM200 of
    env["QUARVEL_TEST_MISSING"] = "COM200"
    for variable, (port, device) in ports.items():
        subprocess.run([wine, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", port, "/d", device, "/f"],
                       check=True, **quiet)
        env[variable] = port
    env["QUARVEL_TEST_HANGUP2_B"] = "\\\\.\\COM14"
    # the mapping is read when the prefix starts: start it afresh
    subprocess.run([server, "-k"], **quiet)
    subprocess.run([server, "-w"], **quiet)

    stop = threading.Event()
    relay = threading.Thread(target=carry, args=([cable, hangup, hangup2], [hangup, hangup2], stop), daemon=True)
    relay.start()
    results = os.path.abspath(args.results)
    log = os.path.splitext(results)[0] + ".log"
    if os.path.exists(results):
        os.remove(results)
    with open(log, "w") as out:
        windows_results = "Z:" + results.replace("/", "\\")
        code = subprocess.run(["timeout", "300", wine, args.program, f"--gtest_output=xml:{windows_results}"],
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env).returncode
    stop.set()
    relay.join()
    for end in cable + hangup + hangup2:
        end.close()

    name = os.path.basename(args.program)
    try:
        suites = tree.parse(results).getroot()
    except (OSError, tree.ParseError) as error:
        print(f"{name}: wrote no results ({error}); exit status {code}")
        print(open(log).read()[-4000:])
        return 1
    tests = int(suites.get("tests", 0))
    failed = int(suites.get("failures", 0)) + int(suites.get("errors", 0))
    skipped = sum(1 for case in suites.iter("testcase") if case.find("skipped") is not None)
    print(f"{name}: {tests - failed - skipped} passed, {failed} failed, {skipped} skipped (exit status {code})")
    for case in suites.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            print(f"  FAILED {case.get('classname')}.{case.get('name')}")
    if failed or tests == 0 or code != 0:
        print(open(log).read()[-4000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
