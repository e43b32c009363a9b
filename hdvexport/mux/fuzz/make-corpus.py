#!/usr/bin/env python3
# Writes the seed inputs of the access-unit fuzzer: for each layout one group
# of I B B P pictures with audio frames, the last record closing the call.
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)
for layout in range(4):
    records = b""
    for kind in (1, 3, 3, 2):
        records += struct.pack(">BHB", kind, 1500, 4)
    for _ in range(4):
        records += struct.pack(">BHB", 0x80, 1152, 0)
    records = records[:-4] + struct.pack(">BHB", 0xC0, 1152, 0)
    fill = bytes([0, 0, 1, 0xB3, 0x5A, 0x04, 0x38, 0x34, 0x0F, 0x42, 0x2E, 0x00, 0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8])
    with open(os.path.join(here, "layout%d" % layout), "wb") as f:
        f.write(bytes([layout]) + records + fill)
