#pragma once
// Sample descriptions, kept in big-endian byte order exactly as a movie
// file's sample description table holds them, so that a description handle
// is written and read without conversion. Each begins with the common
// 16-byte header; a description may be followed by extension atoms (its
// size field tells).
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSTypes.h"

struct SampleDescription {
    KSBE<std::int32_t> descSize;
    KSBE<std::uint32_t> dataFormat;
    KSBE<std::int32_t> resvd1;
    KSBE<std::int16_t> resvd2;
    KSBE<std::int16_t> dataRefIndex;
};
static_assert(sizeof(SampleDescription) == 16);
using SampleDescriptionPtr = SampleDescription*;
using SampleDescriptionHandle = SampleDescription**;

struct ImageDescription {
    KSBE<std::int32_t> idSize;
    KSBE<std::uint32_t> cType;
    KSBE<std::int32_t> resvd1;
    KSBE<std::int16_t> resvd2;
    KSBE<std::int16_t> dataRefIndex;
    KSBE<std::int16_t> version;
    KSBE<std::int16_t> revisionLevel;
    KSBE<std::uint32_t> vendor;
    KSBE<std::uint32_t> temporalQuality;
    KSBE<std::uint32_t> spatialQuality;
    KSBE<std::int16_t> width;
    KSBE<std::int16_t> height;
    KSBE<std::int32_t> hRes;
    KSBE<std::int32_t> vRes;
    KSBE<std::int32_t> dataSize;
    KSBE<std::int16_t> frameCount;
    std::uint8_t name[32]; // length-prefixed
    KSBE<std::int16_t> depth;
    KSBE<std::int16_t> clutID;
};
static_assert(sizeof(ImageDescription) == 86);
using ImageDescriptionPtr = ImageDescription*;
using ImageDescriptionHandle = ImageDescription**;

struct SoundDescription {
    KSBE<std::int32_t> descSize;
    KSBE<std::uint32_t> dataFormat;
    KSBE<std::int32_t> resvd1;
    KSBE<std::int16_t> resvd2;
    KSBE<std::int16_t> dataRefIndex;
    KSBE<std::int16_t> version;
    KSBE<std::int16_t> revlevel;
    KSBE<std::uint32_t> vendor;
    KSBE<std::int16_t> numChannels;
    KSBE<std::int16_t> sampleSize;
    KSBE<std::int16_t> compressionID;
    KSBE<std::int16_t> packetSize;
    KSBE<std::uint32_t> sampleRate; // unsigned 16.16
};
static_assert(sizeof(SoundDescription) == 36);
using SoundDescriptionPtr = SoundDescription*;
using SoundDescriptionHandle = SoundDescription**;

struct TextDescription {
    KSBE<std::int32_t> descSize;
    KSBE<std::uint32_t> dataFormat;
    KSBE<std::int32_t> resvd1;
    KSBE<std::int16_t> resvd2;
    KSBE<std::int16_t> dataRefIndex;
    KSBE<std::int32_t> displayFlags;
    KSBE<std::int32_t> textJustification;
    KSBE<std::uint16_t> bgColor[3];
    KSBE<std::int16_t> defaultTextBox[4];
    // The default style: start character, height, ascent, font, face and
    // its filler byte, size, colour.
    KSBE<std::int32_t> scrpStartChar;
    KSBE<std::int16_t> scrpHeight;
    KSBE<std::int16_t> scrpAscent;
    KSBE<std::int16_t> scrpFont;
    std::uint8_t scrpFace;
    std::uint8_t scrpFiller;
    KSBE<std::int16_t> scrpSize;
    KSBE<std::uint16_t> scrpColor[3];
    std::uint8_t defaultFontName[2]; // length-prefixed, the rest follows
};
static_assert(sizeof(TextDescription) == 60);
using TextDescriptionHandle = TextDescription**;

struct TweenDescription {
    KSBE<std::int32_t> descSize;
    KSBE<std::uint32_t> dataFormat;
    KSBE<std::int32_t> resvd1;
    KSBE<std::int16_t> resvd2;
    KSBE<std::int16_t> dataRefIndex;
};
static_assert(sizeof(TweenDescription) == 16);

// Extensions of an image description: atoms (32-bit size, type, data)
// after its fixed 86 bytes, counted in idSize, as movie files store them.
// 'pasp' holds the pixel aspect (horizontal and vertical spacing), 'clap'
// the clean aperture (eight 32-bit values), both big-endian.
inline constexpr OSType kPixelAspectRatioImageDescriptionExtension = FourCC("pasp");
inline constexpr OSType kCleanApertureImageDescriptionExtension = FourCC("clap");
// Appends the handle's bytes as an extension of that type.
OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, long idType);
// The index-th extension of that type (1-based) as a new handle the caller
// disposes; noErr, or paramErr when there is no such extension.
OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, long idType, long index);
OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, long idType, long* count);

// Audio formats the framework knows by code.
inline constexpr OSType k16BitBigEndianFormat = FourCC("twos");
inline constexpr OSType k16BitLittleEndianFormat = FourCC("sowt");
inline constexpr OSType k8BitOffsetBinaryFormat = FourCC("raw ");
inline constexpr OSType kMPEG4AudioFormat = FourCC("mp4a");
inline constexpr OSType kMP3SoundFormat = FourCC(".mp3");
// DV sound: the samples are whole DV frames, whose audio blocks carry it.
inline constexpr OSType kDVAudioFormat = FourCC("dvca");
// DV video codecs: 525/60 and 625/50.
inline constexpr CodecType kDVCNTSCCodecType = FourCC("dvc ");
inline constexpr CodecType kDVCPALCodecType = FourCC("dvcp");
inline constexpr CodecType kRawCodecType = FourCC("raw ");
// Photo JPEG: each frame one JPEG picture.
inline constexpr CodecType kPhotoJPEGCodecType = FourCC("jpeg");
