#pragma once
// Image compression and decompression: one-shot calls and decompression
// sequences that keep a decoder bound to one port between frames. Codecs:
// DV 525/60 ('dvc ') and 625/50 ('dvcp') and uncompressed 32-bit ('raw ');
// TIFF pictures ('tiff') decompress only.
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSTypes.h"

using ImageSequence = std::int32_t; // 0 is none
using CodecFlags = std::uint32_t;

// Decompression sequence flags.
inline constexpr long codecDSequenceSingleField = 0x40;
// Decompression frame flags.
inline constexpr CodecFlags codecFlagUseImageBuffer = 1 << 0;

// The matrix that maps src onto dst (scale and translation).
void RectMatrix(MatrixRecord* matrix, const Rect* src, const Rect* dst);

// The largest frame the codec makes from srcRect of the pixels.
OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, std::int16_t colorDepth, CodecQ quality,
                            CodecType cType, CodecComponent codec, long* size);
// Compresses srcRect of the pixels into data (bufferSize 0: the caller's
// buffer holds GetMaxCompressionSize bytes) and fills the description
// (resized to 86 bytes when shorter).
OSErr FCompressImage(PixMapHandle src, const Rect* srcRect, std::int16_t colorDepth, CodecQ quality, CodecType cType,
                     CodecComponent codec, void* colorTable, CodecFlags flags, long bufferSize, void* flushProc,
                     void* progressProc, ImageDescriptionHandle desc, Ptr data);
OSErr CompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality, CodecType cType,
                    ImageDescriptionHandle desc, Ptr data);

// Decompresses one frame into the pixel map through the matrix (srcRect
// NULL: the whole image). Mask, matte and the transfer mode other than
// srcCopy are not offered (paramErr).
OSErr FDecompressImage(Ptr data, ImageDescriptionHandle desc, PixMapHandle dst, const Rect* srcRect,
                       const MatrixRecord* matrix, std::int16_t mode, RgnHandle mask, PixMapHandle matte,
                       const Rect* matteRect, CodecQ accuracy, CodecComponent codec, long bufferSize,
                       void* dataProc, void* progressProc);
OSErr DecompressImage(Ptr data, ImageDescriptionHandle desc, PixMapHandle dst, const Rect* srcRect,
                      const Rect* dstRect, std::int16_t mode, RgnHandle mask);

OSErr DecompressSequenceBegin(ImageSequence* seqID, ImageDescriptionHandle desc, CGrafPtr port, GDHandle gdh,
                              const Rect* srcRect, const MatrixRecord* matrix, std::int16_t mode, RgnHandle mask,
                              CodecFlags flags, CodecQ accuracy, CodecComponent codec);
OSErr DecompressSequenceFrameS(ImageSequence seqID, Ptr data, long dataSize, CodecFlags inFlags,
                               CodecFlags* outFlags, void* asyncCompletionProc);
OSErr SetDSequenceAccuracy(ImageSequence seqID, CodecQ accuracy);
OSErr SetDSequenceFlags(ImageSequence seqID, long flags, long flagsMask);
OSErr SetDSequenceMatrix(ImageSequence seqID, const MatrixRecord* matrix);
// Tells the sequence that the region of its port was drawn over. The
// decoder draws whole pictures and keeps nothing of the port, so this only
// checks the sequence.
OSErr CDSequenceInvalidate(ImageSequence seqID, RgnHandle invalidRgn);
OSErr CDSequenceEnd(ImageSequence seqID);

// A new image description (86 bytes, version 0) for samples of an effect:
// its codec type is the effect type, the rest is zero for the caller to fill.
// The effect's sample is its description container; the framework draws no
// effects itself, so such tracks draw nothing here.
OSErr MakeImageDescriptionForEffect(OSType effectType, ImageDescriptionHandle* description);
