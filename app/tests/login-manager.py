#!/usr/bin/env python3
"""The login manager's part on a private system bus, for the window tests.

Owns "org.freedesktop.login1" on the bus at the address given, answers
Manager.Inhibit with the write end of a pipe (the lock is held until the
caller closes it) and emits Manager.PrepareForSleep when told. What it does
goes line by line to the record file:
    owner                         the name is ours
    inhibit <what> <who> <pid>    a lock was taken, by the process <pid>
    released <pid>                that lock was let go
    sleep <true|false>            PrepareForSleep was emitted
Commands come one a line through the FIFO given: "sleep" and "wake".
    login-manager.py <bus socket path> <record file> <command fifo>
Only the standard library: the wire protocol is written out here.
"""
import array
import os
import select
import socket
import struct
import sys

SERVICE = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"

CALL, RETURN, ERROR, SIGNAL = 1, 2, 3, 4
FIELD_CODES = {"path": (1, "o"), "interface": (2, "s"), "member": (3, "s"), "error": (4, "s"),
               "reply_serial": (5, "u"), "destination": (6, "s"), "sender": (7, "s"),
               "signature": (8, "g"), "unix_fds": (9, "u")}
FIELD_NAMES = {code: name for name, (code, _) in FIELD_CODES.items()}
ALIGN = {"y": 1, "b": 4, "u": 4, "i": 4, "h": 4, "s": 4, "o": 4, "g": 1, "v": 1, "(": 8, "a": 4}


class Writer:
    def __init__(self):
        self.data = bytearray()

    def pad(self, n):
        while len(self.data) % n:
            self.data.append(0)

    def put(self, kind, value):
        self.pad(ALIGN[kind])
        if kind == "y":
            self.data.append(value)
        elif kind in "bu":
            self.data += struct.pack("<I", int(value))
        elif kind in "ih":
            self.data += struct.pack("<i", value)
        elif kind in "so":
            raw = value.encode()
            self.data += struct.pack("<I", len(raw)) + raw + b"\0"
        elif kind == "g":
            raw = value.encode()
            self.data += bytes([len(raw)]) + raw + b"\0"
        else:
            raise ValueError(kind)


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def pad(self, n):
        self.at += (-self.at) % n

    def get(self, kind):
        self.pad(ALIGN[kind])
        if kind == "y":
            self.at += 1
            return self.data[self.at - 1]
        if kind in "bu":
            self.at += 4
            return struct.unpack_from("<I", self.data, self.at - 4)[0]
        if kind in "ih":
            self.at += 4
            return struct.unpack_from("<i", self.data, self.at - 4)[0]
        if kind in "so":
            length = self.get("u")
            self.at += length + 1
            return self.data[self.at - length - 1:self.at - 1].decode()
        if kind == "g":
            length = self.get("y")
            self.at += length + 1
            return self.data[self.at - length - 1:self.at - 1].decode()
        raise ValueError(kind)


class Bus:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.serial = 0
        self.buffer = b""
        self.pending = []
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        self.expect(b"OK")
        self.sock.sendall(b"NEGOTIATE_UNIX_FD\r\n")
        self.expect(b"AGREE_UNIX_FD")
        self.sock.sendall(b"BEGIN\r\n")
        self.name = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")[0]

    def expect(self, word):
        line = b""
        while not line.endswith(b"\r\n"):
            got = self.sock.recv(1)
            if not got:
                sys.exit("the bus closed during authentication")
            line += got
        if not line.startswith(word):
            sys.exit("the bus answered %r" % line)

    def send(self, kind, fields, signature="", args=(), fds=()):
        self.serial += 1
        body = Writer()
        for k, value in zip(signature, args):
            body.put(k, value)
        if signature:
            fields = dict(fields, signature=signature)
        if fds:
            fields = dict(fields, unix_fds=len(fds))
        head = Writer()
        head.data += struct.pack("<cBBBII", b"l", kind, 0, 1, len(body.data), self.serial)
        table = Writer()
        for name, value in fields.items():
            code, k = FIELD_CODES[name]
            table.pad(8)
            table.put("y", code)
            table.put("g", k)
            table.put(k, value)
        head.data += struct.pack("<I", len(table.data)) + table.data
        head.pad(8)
        message = bytes(head.data + body.data)
        if fds:
            self.sock.sendmsg([message], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))])
        else:
            self.sock.sendall(message)
        return self.serial

    def receive(self):
        """One message: (kind, fields, arguments); None at the bus's end."""
        while True:
            if len(self.buffer) >= 16:
                body_length, _, table_length = struct.unpack_from("<III", self.buffer, 4)
                start = 16 + table_length + (-(16 + table_length)) % 8
                if len(self.buffer) >= start + body_length:
                    break
            data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(16 * 4))
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    for fd in array.array("i", payload[:len(payload) - len(payload) % 4]):
                        os.close(fd)
            if not data:
                return None
            self.buffer += data
        kind = self.buffer[1]
        fields = {"__serial": struct.unpack_from("<I", self.buffer, 8)[0]}
        table = Reader(self.buffer[:start], 16)
        while table.at < 16 + table_length:
            table.pad(8)
            code = table.get("y")
            k = table.get("g")
            fields[FIELD_NAMES.get(code, code)] = table.get(k)
        body = Reader(self.buffer[start:start + body_length])
        args = []
        for k in fields.get("signature", ""):
            if k not in ALIGN or k in "(av":
                break
            args.append(body.get(k))
        self.buffer = self.buffer[start + body_length:]
        return kind, fields, args

    def call(self, destination, path, interface, member, signature="", args=()):
        serial = self.send(CALL, {"path": path, "interface": interface, "member": member,
                                  "destination": destination}, signature, args)
        while True:
            message = self.receive()
            if message is None:
                sys.exit("the bus closed")
            kind, fields, answer = message
            if kind in (RETURN, ERROR) and fields.get("reply_serial") == serial:
                if kind == ERROR:
                    sys.exit("%s failed: %s" % (member, fields.get("error")))
                return answer
            self.pending.append(message)


def main():
    socket_path, record_path, fifo_path = sys.argv[1:4]
    record = open(record_path, "a", buffering=1)
    bus = Bus(socket_path)
    # 4: do not queue; 1 is the primary owner.
    if bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                "su", (SERVICE, 4))[0] != 1:
        sys.exit("the name is taken")
    record.write("owner\n")
    commands = os.open(fifo_path, os.O_RDONLY | os.O_NONBLOCK)
    # The FIFO stays open for writing here too, so that a writer closing it
    # does not end the reading.
    os.open(fifo_path, os.O_WRONLY)
    locks = {}  # read end of the pipe -> pid of the holder
    waiting = b""
    while True:
        while bus.pending:
            handle(bus, bus.pending.pop(0), locks, record)
        ready, _, _ = select.select([bus.sock, commands] + list(locks), [], [])
        for source in ready:
            if source is bus.sock:
                message = bus.receive()
                if message is None:
                    return
                handle(bus, message, locks, record)
            elif source == commands:
                waiting += os.read(commands, 4096)
                while b"\n" in waiting:
                    line, waiting = waiting.split(b"\n", 1)
                    word = line.decode().strip()
                    if word in ("sleep", "wake"):
                        going = word == "sleep"
                        bus.send(SIGNAL, {"path": PATH, "interface": MANAGER, "member": "PrepareForSleep"},
                                 "b", (going,))
                        record.write("sleep %s\n" % ("true" if going else "false"))
            else:
                # The holder closed its end: the lock is let go.
                if not os.read(source, 64):
                    record.write("released %d\n" % locks.pop(source))
                    os.close(source)


def handle(bus, message, locks, record):
    kind, fields, args = message
    if kind != CALL:
        return
    sender = fields.get("sender", "")
    if fields.get("interface") == MANAGER and fields.get("member") == "Inhibit" and len(args) == 4:
        read_end, write_end = os.pipe()
        pid = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", "s", (sender,))[0]
        bus.send(RETURN, {"reply_serial": fields["__serial"], "destination": sender}, "h", (0,),
                 fds=(write_end,))
        os.close(write_end)
        locks[read_end] = pid
        record.write("inhibit %s %s %d\n" % (args[0], args[1], pid))
    else:
        bus.send(ERROR, {"reply_serial": fields["__serial"], "destination": sender,
                         "error": "org.freedesktop.DBus.Error.UnknownMethod"}, "s", ("not here",))


if __name__ == "__main__":
    main()
