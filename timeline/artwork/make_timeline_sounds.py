#!/usr/bin/env python3
"""Writes the timeline's sound resources into the main bundle's resources
(timeline/resources): "TorvelSnap", the short tick a drag on the timeline
makes when it snaps to something new (60 ms of a decaying 1.8 kHz tone,
16-bit mono PCM at 44.1 kHz). Standard library only.

    python3 timeline/artwork/make_timeline_sounds.py [output folder]
"""
import math
import os
import struct
import sys
import wave


def snap(rate=44100, seconds=0.06, hz=1800.0):
    frames = int(rate * seconds)
    samples = []
    for i in range(frames):
        t = i / rate
        envelope = math.exp(-t * 70.0) * min(1.0, i / 40.0)
        samples.append(int(round(9000 * envelope * math.sin(2 * math.pi * hz * t))))
    return rate, struct.pack("<%dh" % frames, *samples)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    rate, data = snap()
    with wave.open(os.path.join(out, "TorvelSnap.wav"), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(data)


if __name__ == "__main__":
    main()
