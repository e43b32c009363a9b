#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs: small transport streams with a
program map (with and without the "TSHV" registration), audio and video PES
packets and HDV video frame packs. Each seed is the packets without their
sync byte, as the target puts one back in front of every 187 bytes."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))
import hdv_fixture as fx  # noqa: E402

cc = {}


def packet(pid, pusi, payload):
    n = cc.get(pid, 0)
    cc[pid] = (n + 1) & 15
    stuffing = 184 - len(payload)
    head = bytes([0x47, (0x40 if pusi else 0) | (pid >> 8), pid & 0xFF])
    if stuffing == 0:
        return head + bytes([0x10 | n]) + payload
    adapt = bytes([stuffing - 1]) + ((bytes([0]) + b'\xff' * (stuffing - 2)) if stuffing > 1 else b'')
    return head + bytes([0x30 | n]) + adapt + payload


def section(pid, body):
    body = bytearray(body)
    length = len(body) - 3 + 4
    body[1] = (body[1] & 0xF0) | (length >> 8)
    body[2] = length & 0xFF
    body += fx.crc32_mpeg(bytes(body)).to_bytes(4, 'big')
    return packet(pid, True, (b'\x00' + bytes(body)).ljust(184, b'\xff'))


def pes(pid, stream_id, pts, dts, payload, zero_length=False):
    header = fx.write_ts(pts, 3 if dts is not None else 2) + (fx.write_ts(dts, 1) if dts is not None else b'')
    flags = 0xC0 if dts is not None else 0x80
    length = 0 if zero_length else 3 + len(header) + len(payload)
    data = bytes([0, 0, 1, stream_id, length >> 8, length & 0xFF, 0x80, flags, len(header)]) + header + payload
    out = b''
    first = True
    while data or first:
        out += packet(pid, first, data[:184])
        data = data[184:]
        first = False
    return out


def stream(registration):
    cc.clear()
    out = section(0, [0x00, 0xB0, 0, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00])
    desc = bytes([5, 4]) + registration if registration else b''
    pmt = [0x02, 0xB0, 0, 0, 1, 0xC1, 0, 0, 0xE2, 0x00, 0xF0, len(desc)] + list(desc)
    pmt += [0x02, 0xE2, 0x00, 0xF0, 0, 0x04, 0xE2, 0x01, 0xF0, 0, 0xA0, 0xE8, 0x11, 0xF0, 0]
    out += section(0x100, pmt)
    sequence = bytes([0, 0, 1, 0xB3, 0x5A, 0x04, 0x38, 0x33, 0xFF, 0xFF, 0xE0, 0x18,
                      0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40, 0, 0, 1, 0x00, 0x00, 0x0F])
    for frame in range(4):
        dts = 90000 + frame * 3600
        if registration:
            out += fx.aux_packet(fx.frame_pack(1, 3, dts, (0, 0, 0, frame), (7, 12, 31), (23, 59, 59, 0)),
                                 cc.get(0x811, 0))
            cc[0x811] = (cc.get(0x811, 0) + 1) & 15
        out += pes(0x200, 0xE0, dts + 7200, dts, sequence if frame % 2 == 0 else sequence[12:], True)
        out += pes(0x201, 0xC0, dts + 1000, None, bytes([0xFF, 0xFD, 0x94, 0x00]) + bytes(60))
    return out


def without_sync_bytes(ts):
    # The fuzzer puts a sync byte before every 187 bytes it is given.
    return b''.join(ts[i + 1:i + 188] for i in range(0, len(ts), 188))


def misaligned(ts):
    # Whole packets as a file holds them, with junk in front and one byte
    # lost: what the file reader must find sync again in.
    return bytes(range(1, 51)) + ts[:300] + ts[301:]


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(folder, exist_ok=True)
    for name, registration in (('plain', None), ('tshv', b'TSHV'), ('mtrm', b'MTRM')):
        open(os.path.join(folder, name + '.bin'), 'wb').write(without_sync_bytes(stream(registration)))
    open(os.path.join(folder, 'misaligned.bin'), 'wb').write(misaligned(stream(b'TSHV')))


if __name__ == '__main__':
    main()
