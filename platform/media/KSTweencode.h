#pragma once
// Tweencode, the intermediate codec that HDV material is kept in: every
// frame compressed on its own (so any frame decodes alone) from packed 4:2:2
// pictures or from the graphics worlds' 32-bit pixels. The bitstream is JPEG
// with 4:2:2 chroma in full range, one image per frame (what ffmpeg decodes
// as "mjpeg" when told to: its sample descriptions say 'twnc').
#include "platform/media/KSTypes.h"

inline constexpr CodecType kTweencodeCodecType = FourCC("twnc");
inline constexpr OSType kTweencodeCodecManufacturer = FourCC("vndr");
inline constexpr const char* kTweencodeCodecName = "Tweencode";

// The compressor's property of class kKSPropertyClass_Tweencode: the preset
// for the picture format being compressed (four bytes, one of the values
// below). Pictures of every size compress alike; the preset is kept on the
// compressor for those who ask.
inline constexpr OSType kKSPropertyClass_Tweencode = FourCC("twnc");
inline constexpr OSType kKSTweencodePropertyID_Preset = FourCC("hpre");
inline constexpr OSType kKSTweencodePreset720p = FourCC("720p");
inline constexpr OSType kKSTweencodePreset1080i = FourCC("108i");
