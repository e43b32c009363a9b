#!/usr/bin/env python3
"""Writes the media layer's resources of the application bundle
(platform/loom/resources): the saved exporter settings of the DV NTSC and
MPEG-4 formats and of the export types (atom containers in the movie
files' layout) and the silent
movies of the formats (0.1 s of 48 kHz 16-bit stereo silence, made with
ffmpeg). Run again only to change them: python3 media/tools/make_bundle_resources.py
"""
import pathlib
import struct
import subprocess

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
RESOURCES = ROOT / "platform" / "loom" / "resources"


def atom(kind, children=(), data=b"", atom_id=1):
    body = b"".join(children) if children else data
    header = struct.pack(">I4siHHI", 20 + len(body), kind.encode("ascii"), atom_id, 0, len(children), 0)
    return header + body


def container(*atoms):
    root = atom("sean", atoms)
    return b"\0" * 12 + root


def fixed(value):
    return struct.pack(">I", int(value * 65536) & 0xFFFFFFFF)


def spatial(codec, depth, quality):
    return struct.pack(">4sIhI", codec.encode("ascii"), 0, depth, quality)


def temporal(quality, rate, key_frame_rate):
    return struct.pack(">I", quality) + fixed(rate) + struct.pack(">I", key_frame_rate)


def settings(codec, width, height, depth, quality, key_frame_rate, extra=()):
    video = atom("vide", [
        atom("wdth", data=fixed(width)),
        atom("hegt", data=fixed(height)),
        atom("sptl", data=spatial(codec, depth, quality)),
        atom("tprl", data=temporal(0, 29.97, key_frame_rate)),
    ])
    sound = atom("soun", [atom("ssrt", data=fixed(48000))])
    return container(video, sound, *extra)


def export_settings(width, height, rate, key_frame_rate, data_rate, sample_rate, channels):
    """Settings of an export type: H.263 pictures of that size and AAC sound.
    The movie-file types have their video settings rewritten when they are
    used; 3GPP keeps these."""
    video = atom("vide", [
        atom("wdth", data=fixed(width)),
        atom("hegt", data=fixed(height)),
        atom("sptl", data=spatial("h263", 24, 512)),
        atom("tprl", data=temporal(512, rate, key_frame_rate)),
        atom("drat", data=struct.pack(">IIII", data_rate, 0, 256, 256)),
    ])
    sound = atom("soun", [
        atom("ssct", data=b"mp4a"),
        atom("ssrt", data=fixed(sample_rate)),
        atom("ssss", data=struct.pack(">H", 16)),
        atom("sscc", data=struct.pack(">H", channels)),
    ])
    return container(video, sound)


EXPORT_SETTINGS = {
    "TheEmailSettings": (176, 144, 10, 10, 0, 22050, 1),
    "TheWebSettings": (352, 288, 12, 12, 0, 22050, 2),
    "TheWebStreamingSettings": (352, 288, 12, 12, 0, 22050, 2),
    "TheCDROMSettings": (352, 288, 15, 15, 0, 44100, 2),
    "The3GPPSettings": (176, 144, 15, 15, 8000, 22050, 1),
}


def main():
    for name, values in EXPORT_SETTINGS.items():
        (RESOURCES / name).write_bytes(export_settings(*values))
    (RESOURCES / "TheFullQualityDVSettings").write_bytes(
        settings("dvc ", 720, 480, 0, 1023, 0, [atom("dvcv", data=b"\x01")]))
    (RESOURCES / "TheMPEG4Settings").write_bytes(settings("mp4v", 640, 480, 24, 512, 30))
    for name in ("Silence_DV_NTSC", "Silence_DV_PAL", "Silence_MPEG4", "Silence_HDV", "Silence_Oculet"):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo",
                        "-t", "0.1", "-c:a", "pcm_s16be", "-bitexact", "-f", "mov",
                        str(RESOURCES / (name + ".mov"))], check=True)


if __name__ == "__main__":
    main()
