#!/usr/bin/env python3
"""A board of today for one call: it answers a telnet caller itself and hands the connection to
its door, which finds it through DOOR32.SYS.

    door32_board.py PORT DOOR32.SYS COMMAND [ARGUMENT...]

Listens on 127.0.0.1:PORT and answers the first caller only. It agrees the telnet options a
board's login does (it echoes, suppresses go-ahead, and sends and takes binary) and waits for the
caller's answers, so that what reaches the door is the caller's keys. The connection is then put
on the descriptor that line 2 of DOOR32.SYS names (the board wrote the file for this call), left
open across exec, and COMMAND runs in this process: the door's id is the board's.
"""
import os
import select
import socket
import sys
import time

IAC, WILL, WONT, DO, DONT = 255, 251, 252, 253, 254
ECHO, SGA, BINARY = 1, 3, 0
# what the board asks for, and the verbs of the caller's answer to each request
REQUESTS = [(WILL, ECHO), (WILL, SGA), (WILL, BINARY), (DO, BINARY)]
ANSWERS = {WILL: (DO, DONT), DO: (WILL, WONT)}
ANSWER_LIMIT_S = 10


def handle_named_in(drop_file):
    with open(drop_file, "rb") as f:
        lines = f.read().splitlines()
    if len(lines) < 2 or not lines[0].strip() == b"2" or not lines[1].strip().isdigit():
        sys.exit("door32_board: %s names no telnet caller's handle on line 2" % drop_file)
    return int(lines[1])


def negotiate(connection):
    connection.sendall(bytes(b for verb, option in REQUESTS for b in (IAC, verb, option)))
    unanswered = set(REQUESTS)
    seen = b""
    deadline = time.monotonic() + ANSWER_LIMIT_S
    # the caller types nothing before it has its first prompt, so all that comes now is the
    # client's answers; they are read three bytes at a time, so that nothing past them is taken
    # from the door
    while unanswered:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([connection], [], [], left)[0]:
            sys.exit("door32_board: the caller did not answer the board's telnet options")
        piece = connection.recv(3 - len(seen))
        if not piece:
            sys.exit("door32_board: the caller hung up during the login")
        seen += piece
        if len(seen) < 3:
            continue
        if seen[0] != IAC:
            sys.exit("door32_board: the caller typed during the login: %r" % seen)
        for verb, option in list(unanswered):
            if option == seen[2] and seen[1] in ANSWERS[verb]:
                unanswered.discard((verb, option))
        seen = b""


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    port, drop_file, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    handle = handle_named_in(drop_file)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    connection, _ = listener.accept()
    # one caller per node: nobody else gets through once this one is answered
    listener.close()
    # a board sends each echo at once rather than waiting for the acknowledgement of the last
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    negotiate(connection)

    descriptor = connection.detach()
    if descriptor != handle:
        os.dup2(descriptor, handle, inheritable=True)
        os.close(descriptor)
    else:
        os.set_inheritable(handle, True)
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
