#!/usr/bin/env python3
"""Damages a transport-stream tape the way a worn tape or a noisy cable does,
from a seed, so that a test can compare what a capture keeps of it with what
ffmpeg decodes of the same damaged file.

damage_tape.py IN OUT KIND SEED
KIND: lost (3 % of packets lost), duplicated (3 % of packets sent twice),
error-flag (5 % of packets flagged in error, a few of their bytes changed),
adaptation (2 % of packets with an adaptation field longer than the packet),
bits (one bit flipped in every 2000 bytes on average), cuts (20 cuts of 1 to
400 bytes). The program tables (PIDs 0 and 0x1000) are spared by the packet
kinds, so that both readers know the streams.
"""
import random
import sys

SPARED = (0x0000, 0x1000)


def packets(data):
    return [bytearray(data[i:i + 188]) for i in range(0, len(data) - 187, 188)]


def pid(p):
    return (p[1] & 0x1F) << 8 | p[2]


def main():
    src, dst, kind, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    rng = random.Random(seed)
    data = open(src, 'rb').read()
    out = bytearray()
    if kind in ('lost', 'duplicated', 'error-flag', 'adaptation'):
        for p in packets(data):
            if pid(p) in SPARED:
                out += p
            elif kind == 'lost' and rng.random() < 0.03:
                continue
            elif kind == 'duplicated' and rng.random() < 0.03:
                out += p + p
            elif kind == 'error-flag' and rng.random() < 0.05:
                p[1] |= 0x80
                for _ in range(4):
                    p[rng.randrange(4, 188)] ^= 1 << rng.randrange(8)
                out += p
            elif kind == 'adaptation' and rng.random() < 0.02:
                p[3] |= 0x20
                p[4] = rng.randrange(184, 256)
                out += p
            else:
                out += p
    elif kind == 'bits':
        out = bytearray(data)
        # Past the first tables, so that both readers know the streams.
        for _ in range(len(out) // 2000):
            at = rng.randrange(188 * 8, len(out))
            out[at] ^= 1 << rng.randrange(8)
    elif kind == 'cuts':
        out = bytearray(data)
        for at in sorted((rng.randrange(188 * 8, len(out) - 500) for _ in range(20)), reverse=True):
            del out[at:at + rng.randrange(1, 401)]
    else:
        sys.exit('unknown kind ' + kind)
    open(dst, 'wb').write(out)


if __name__ == '__main__':
    main()
