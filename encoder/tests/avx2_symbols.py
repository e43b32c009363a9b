#!/usr/bin/env python3
"""Checks that the encoder library's AVX2 object gives the program nothing
but its own *_avx2 kernels: a weak or COMDAT definition there (an inline
function or template instance also used elsewhere) could be the copy the
linker keeps, and would then run AVX2 code on a processor without it.

    avx2_symbols.py libtorvel_encoder.a
"""
import subprocess
import sys

OBJECT = "kernels_avx2.cpp.o"


def main(library):
    listing = subprocess.run(["nm", "-A", "--defined-only", library], capture_output=True, text=True, check=True)
    seen = False
    problems = []
    for line in listing.stdout.splitlines():
        # "library:member:value type name"
        place, _, rest = line.rpartition(":")
        if not place.endswith(OBJECT):
            continue
        seen = True
        fields = rest.split()
        if len(fields) < 2:
            continue
        kind, name = fields[-2], fields[-1]
        if kind in "WVu":
            problems.append(f"weak or unique definition: {name}")
        elif kind.isupper() and "avx2" not in name:
            problems.append(f"global definition that is no AVX2 kernel: {name}")
    if not seen:
        problems.append(f"no {OBJECT} in {library}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
