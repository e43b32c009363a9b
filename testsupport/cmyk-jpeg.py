#!/usr/bin/env python3
"""Writes a CMYK JPEG of one flat ink colour with a CMYK colour profile of its own.

    cmyk-jpeg.py OUT C M Y K [--width W] [--height H] [--inverted] [--no-profile]

C M Y K are the inks from 0 (none) to 255 (full). With --inverted the inks are
stored the way some writers store them, 255 for no ink, and the file carries
the APP14 colour-transform segment that says so; otherwise they are stored plainly and the
segment is left out. The profile maps the inks to colours by the simple rule
red = (1 - C)(1 - K), green = (1 - M)(1 - K), blue = (1 - Y)(1 - K), so full
magenta and yellow show red and full black shows black.

The picture is coded as baseline JPEG by hand: every 8 x 8 block is flat, so
each block is its DC value alone (quantiser 1) and an end of block.
"""
import argparse
import struct


def segment(marker, body):
    return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body


def profile():
    """An output profile of CMYK inks with an XYZ connection space and one
    16-bit table of 2 x 2 x 2 x 2 grid points."""
    red, green, blue = (0.4361, 0.2225, 0.0139), (0.3851, 0.7169, 0.0971), (0.1431, 0.0606, 0.7141)
    white = tuple(r + g + b for r, g, b in zip(red, green, blue))

    def fixed(v):
        return struct.pack(">i", round(v * 65536))

    def xyz(values):
        return b"XYZ " + b"\0" * 4 + b"".join(fixed(v) for v in values)

    grid = b""
    for c in (0, 1):
        for m in (0, 1):
            for y in (0, 1):
                for k in (0, 1):
                    r, g, b = (1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)
                    x = [r * red[i] + g * green[i] + b * blue[i] for i in range(3)]
                    grid += b"".join(struct.pack(">H", min(65535, round(v * 32768))) for v in x)
    identity = b"".join(fixed(1.0 if i % 4 == 0 else 0.0) for i in range(9))
    ramp = struct.pack(">HH", 0, 65535)
    lut = (b"mft2" + b"\0" * 4 + bytes([4, 3, 2, 0]) + identity + struct.pack(">HH", 2, 2) + ramp * 4 + grid +
           ramp * 3)
    desc_text = b"Plain inks\0"
    desc = b"desc" + b"\0" * 4 + struct.pack(">I", len(desc_text)) + desc_text + b"\0" * 11 + b"\0" * 67
    tags = [(b"desc", desc), (b"wtpt", xyz(white)), (b"A2B0", lut)]
    offset = 128 + 4 + 12 * len(tags)
    table, data = b"", b""
    for name, body in tags:
        while len(body) % 4:
            body += b"\0"
        table += name + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I", size) + b"\0" * 4 + struct.pack(">I", 0x02100000) + b"prtr" + b"CMYK" + b"XYZ " +
              b"\0" * 12 + b"acsp" + b"\0" * 24 + struct.pack(">I", 0) + fixed(0.9642) + fixed(1.0) + fixed(0.8249))
    header += b"\0" * (128 - len(header))
    return header + struct.pack(">I", len(tags)) + table + data


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.value = 0
        self.count = 0

    def put(self, code, length):
        for i in range(length - 1, -1, -1):
            self.value = (self.value << 1) | ((code >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.value)
                if self.value == 0xFF:
                    self.out.append(0)
                self.value = self.count = 0

    def end(self):
        while self.count:
            self.put(1, 1)
        return bytes(self.out)


def jpeg(inks, width, height, inverted, with_profile):
    stored = [255 - v if inverted else v for v in inks]
    out = b"\xFF\xD8"
    if inverted:
        out += segment(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0))
    if with_profile:
        icc = profile()
        out += segment(0xE2, b"ICC_PROFILE\0" + bytes([1, 1]) + icc)
    out += segment(0xDB, bytes([0]) + bytes([1] * 64))
    out += segment(0xC0, struct.pack(">BHHB", 8, height, width, 4) + b"".join(bytes([i, 0x11, 0]) for i in range(1, 5)))
    # DC: categories 0 to 11, each a four-bit code of its own number; AC: the
    # end of block alone, the one-bit code 0.
    out += segment(0xC4, bytes([0x00]) + bytes([0, 0, 0, 12] + [0] * 12) + bytes(range(12)))
    out += segment(0xC4, bytes([0x10]) + bytes([1] + [0] * 15) + bytes([0]))
    out += segment(0xDA, bytes([4]) + b"".join(bytes([i, 0]) for i in range(1, 5)) + bytes([0, 63, 0]))
    bits = Bits()
    before = [0, 0, 0, 0]
    for _ in range(((width + 7) // 8) * ((height + 7) // 8)):
        for c in range(4):
            dc = 8 * (stored[c] - 128)
            diff, before[c] = dc - before[c], dc
            category = abs(diff).bit_length()
            bits.put(category, 4)
            if category:
                bits.put(diff if diff > 0 else diff + (1 << category) - 1, category)
            bits.put(0, 1)
    out += bits.end() + b"\xFF\xD9"
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("inks", type=int, nargs=4)
    parser.add_argument("--width", type=int, default=64)
    parser.add_argument("--height", type=int, default=48)
    parser.add_argument("--inverted", action="store_true")
    parser.add_argument("--no-profile", action="store_true")
    a = parser.parse_args()
    with open(a.out, "wb") as f:
        f.write(jpeg(a.inks, a.width, a.height, a.inverted, not a.no_profile))


if __name__ == "__main__":
    main()
