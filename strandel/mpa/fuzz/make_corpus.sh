#!/usr/bin/env bash
# Makes the fuzzer's seed corpus: a few frames of each kind of stream, cut to
# at most 4 KB. Needs ffmpeg and twolame.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="aevalsrc=exprs='0.5*sin(2*PI*440*t)*lt(mod(t\,0.05)\,0.01)|0.3*sin(2*PI*3000*t)'"
mkdir -p "$out"
ffmpeg -v error -y -f lavfi -i "$src:s=48000:d=0.2" "$work/s48.wav"
ffmpeg -v error -y -f lavfi -i "$src:s=22050:d=0.2" -ac 1 "$work/m22.wav"
twolame --quiet -b 192 -m j "$work/s48.wav" "$work/layer2-joint.mp2"
twolame --quiet -b 64 -m m -p "$work/m22.wav" "$work/layer2-lsf-crc.mp2"
ffmpeg -v error -y -i "$work/s48.wav" -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 -f mp3 "$work/layer3-joint.mp3"
ffmpeg -v error -y -i "$work/m22.wav" -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 -f mp3 "$work/layer3-lsf.mp3"
ffmpeg -v error -y -f lavfi -i "$src:s=8000:d=0.3" -c:a libmp3lame -b:a 16k -write_xing 0 -id3v2_version 0 -f mp3 "$work/layer3-8k.mp3"
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 2 -c:v mpeg2video -flags +ilme+ildct \
  -color_primaries bt709 -color_trc bt709 -colorspace bt709 -f mpeg2video "$work/video.m2v"
for f in layer2-joint.mp2 layer2-lsf-crc.mp2 layer3-joint.mp3 layer3-lsf.mp3 layer3-8k.mp3 video.m2v; do
  head -c 4096 "$work/$f" > "$out/$f"
done
