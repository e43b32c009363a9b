#!/usr/bin/env python3
"""Turns an ffmpeg-made MPEG-2 transport stream into what an HDV camcorder
sends: a registration descriptor in the program map, and (for the "TSHV"
kind) a video pack stream with one video frame pack before each video
PES packet, carrying the frame's decoding time, time code and recording date
and time. It can also put scene breaks into the recording time or the time
code, and damage a video PES by dropping one of its transport packets.

The packs are the HDV export's own: a 59-byte video pack (stream type 0xA1,
PID 0x0811) laid out as hdvexport/mux/HdvFramePacks.cpp writes it; the
export round trip (hdvexport/export/tests) checks that the decoder reads what
the export itself writes.
"""
import argparse
import datetime
import sys

PACKET = 188
AUX_PID = 0x811


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def payload_offset(p):
    afc = (p[3] >> 4) & 3
    if afc == 2:
        return None
    if afc == 3:
        return 5 + p[4]
    return 4


def read_ts(c):
    return (((c[0] >> 1) & 7) << 30) | (c[1] << 22) | ((c[2] >> 1) << 15) | (c[3] << 7) | (c[4] >> 1)


def bcd(v):
    return ((v // 10) % 10) << 4 | (v % 10)


def frame_pack(frames, rate_code, dts, tc, date, rtime):
    """The 59-byte video pack as the HDV export writes it (hdvexport/mux/HdvFramePacks.cpp):
    little-endian numbers, BCD dates and times under marker bits; 0xFF where a value is unknown."""
    b = bytearray(59)
    b[0], b[1] = 0x44, 0x39
    b[5] = frames
    b[6] = 1
    b[10:14] = (dts & 0xFFFFFFFF).to_bytes(4, 'little')
    b[14] = (dts >> 32) & 1
    b[15] = 0x40 | (rate_code & 7)
    b[21] = 0x30 | rate_code
    if tc is None:
        b[31:35] = b'\xff' * 4
    else:
        b[31:35] = bytes([bcd(tc[3]), 0x80 | bcd(tc[2]), 0x80 | bcd(tc[1]), 0xC0 | bcd(tc[0])])
    b[35] = 0xFF
    if date is None:
        b[36:39] = b'\xff' * 3
    else:
        b[36:39] = bytes([0xC0 | bcd(date[2]), bcd(date[1]), bcd(date[0] % 100)])
    if rtime is None:
        b[39:43] = b'\xff' * 4
    else:
        b[39:43] = bytes([0xC0 | bcd(rtime[3]), 0x80 | bcd(rtime[2]), 0x80 | bcd(rtime[1]), 0xC0 | bcd(rtime[0])])
    b[44:59] = b'\xff' * 15
    return bytes(b)


def aux_packet(pack, cc):
    pes = bytes([0, 0, 1, 0xBF, 0, len(pack)]) + pack
    stuffing = PACKET - 4 - len(pes)
    header = bytes([0x47, 0x40 | (AUX_PID >> 8), AUX_PID & 0xFF, 0x30 | (cc & 0x0F)])
    adaptation = bytes([stuffing - 1]) + (bytes([0x00]) + b'\xff' * (stuffing - 2) if stuffing > 1 else b'')
    return header + adaptation + pes


def rewrite_pmt(p, registration, add_aux):
    off = payload_offset(p)
    pointer = p[off]
    start = off + 1 + pointer
    length = ((p[start + 1] & 0x0F) << 8) | p[start + 2]
    section = bytearray(p[start:start + 3 + length])
    body = section[:-4]
    info_len = ((body[10] & 0x0F) << 8) | body[11]
    descriptors = bytes(body[12:12 + info_len])
    streams = bytes(body[12 + info_len:])
    if registration:
        descriptors = bytes([5, 4]) + registration.encode('ascii') + descriptors
    if add_aux:
        streams += bytes([0xA1, 0xE0 | (AUX_PID >> 8), AUX_PID & 0xFF, 0xF0, 0x00])
    new = bytearray(body[:10]) + bytes([0xF0 | (len(descriptors) >> 8), len(descriptors) & 0xFF]) + descriptors + streams
    section_length = len(new) - 3 + 4
    new[1] = (new[1] & 0xF0) | (section_length >> 8)
    new[2] = section_length & 0xFF
    new += crc32_mpeg(bytes(new)).to_bytes(4, 'big')
    out = bytearray(p[:start]) + new
    if len(out) > PACKET:
        sys.exit('program map does not fit one packet')
    out += b'\xff' * (PACKET - len(out))
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('input')
    ap.add_argument('output')
    ap.add_argument('--registration', default='', help='format identifier of the registration descriptor')
    ap.add_argument('--aux', action='store_true', help='add video frame packs')
    ap.add_argument('--rate-code', type=int, default=3, help='3: 25 frames/s, 4: 29.97 frames/s')
    ap.add_argument('--record-start', default='2007-12-31 23:59:58')
    ap.add_argument('--no-record-time', action='store_true')
    ap.add_argument('--record-break', type=int, action='append', default=[],
                    help='frame at which the recording time jumps by an hour')
    ap.add_argument('--timecode-break', type=int, action='append', default=[],
                    help='frame at which the time code jumps by ten minutes')
    ap.add_argument('--record-glitch', type=int, action='append', default=[],
                    help='frame whose pack alone says a recording time an hour on (a damaged pack)')
    ap.add_argument('--timecode-glitch', type=int, action='append', default=[],
                    help='frame whose pack alone says a time code ten minutes on (a damaged pack)')
    ap.add_argument('--drop-video-packet', type=int, action='append', default=[],
                    help='video PES (by count from 0) that loses its second transport packet')
    ap.add_argument('--headless-video-packet', type=int, action='append', default=[],
                    help='video PES (by count from 0) whose first transport packet carries only its first '
                         'byte, so that its start-code prefix never comes whole')
    ap.add_argument('--trick-mode', type=int, default=None,
                    help='video PES (by count from 0) from which on the PES headers say trick play')
    ap.add_argument('--trick-mode-once', type=int, action='append', default=[],
                    help='video PES (by count from 0) whose header alone says trick play (a damaged header)')
    args = ap.parse_args()

    data = open(args.input, 'rb').read()
    fps = 25 if args.rate_code == 3 else 30
    start = datetime.datetime.strptime(args.record_start, '%Y-%m-%d %H:%M:%S')
    pmt_pid = None
    video_pid = None
    aux_cc = 0
    frame = -1
    video_packet_in_pes = 0
    out = bytearray()
    for at in range(0, len(data) - PACKET + 1, PACKET):
        p = data[at:at + PACKET]
        pid = ((p[1] & 0x1F) << 8) | p[2]
        pusi = bool(p[1] & 0x40)
        if pid == 0 and pusi:
            off = payload_offset(p)
            s = off + 1 + p[off]
            pmt_pid = ((p[s + 10] & 0x1F) << 8) | p[s + 11]
        elif pid == pmt_pid and pusi:
            off = payload_offset(p)
            s = off + 1 + p[off]
            info_len = ((p[s + 10] & 0x0F) << 8) | p[s + 11]
            i = s + 12 + info_len
            end = s + 3 + (((p[s + 1] & 0x0F) << 8) | p[s + 2]) - 4
            while i + 5 <= end:
                if p[i] in (1, 2) and video_pid is None:
                    video_pid = ((p[i + 1] & 0x1F) << 8) | p[i + 2]
                i += 5 + (((p[i + 3] & 0x0F) << 8) | p[i + 4])
            p = rewrite_pmt(p, args.registration, args.aux)
        elif pid == video_pid:
            if pusi:
                frame += 1
                video_packet_in_pes = 0
                off = payload_offset(p)
                flags = p[off + 7] >> 6
                pts = read_ts(p[off + 9:off + 14])
                dts = read_ts(p[off + 14:off + 19]) if flags == 3 else pts
                if (args.trick_mode is not None and frame >= args.trick_mode) or frame in args.trick_mode_once:
                    # The trick-mode flag alone (the header's length stays,
                    # so readers that skip the header read the same data).
                    p = p[:off + 7] + bytes([p[off + 7] | 0x08]) + p[off + 8:]
                if args.aux:
                    hours = sum(1 for b in args.record_break if b <= frame) + args.record_glitch.count(frame)
                    when = start + datetime.timedelta(seconds=frame // fps, hours=hours)
                    tc_frames = frame + sum(10 * 60 * fps for b in args.timecode_break if b <= frame) + \
                        10 * 60 * fps * args.timecode_glitch.count(frame)
                    tc = (tc_frames // (fps * 3600), (tc_frames // (fps * 60)) % 60, (tc_frames // fps) % 60,
                          tc_frames % fps)
                    date = None if args.no_record_time else (when.year, when.month, when.day)
                    rtime = None if args.no_record_time else (when.hour, when.minute, when.second, 0)
                    out += aux_packet(frame_pack(1, args.rate_code, dts, tc, date, rtime), aux_cc)
                    aux_cc += 1
                if frame in args.headless_video_packet:
                    # An adaptation field of stuffing fills all but the last byte.
                    p = p[:3] + bytes([0x30 | (p[3] & 0x0F), 182, 0x00]) + b'\xff' * 181 + bytes([p[off]])
            else:
                video_packet_in_pes += 1
                if video_packet_in_pes == 1 and frame in args.drop_video_packet:
                    continue
        out += p
    open(args.output, 'wb').write(out)


if __name__ == '__main__':
    main()
