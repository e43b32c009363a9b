#pragma once
// Quickvane, the hardware MPEG-2 picture decoder, as its clients see it: a
// framework bundle ("Quickvane.framework") whose code exports six C entry
// points, looked up by name after the bundle is loaded. Here the decoder is
// libavcodec's MPEG-2 decoder behind the same entry points.
//
// A client initialises the library, creates a decoder for one picture size,
// asks for the decoder's five picture buffers (packed 4:2:2, two bytes per
// pixel, `rowBytes` apart) and then hands it one access unit after another,
// in decoding order, each time naming the buffer that receives the picture.
// Every picture is in its buffer when the call returns, B pictures and
// reference pictures alike, so the client puts them in display order itself.
//
// All results are 32-bit: 0, or one of the kQV... codes below. Pointers in
// the records are pointer-sized.

#include <cstdint>
#include <string>

// What the bundle's information list carries.
inline constexpr const char* kQuickvaneBundleIdentifier = "org.torvel.Quickvane";
inline constexpr int kQuickvaneBufferCount = 5;

// Picture buffer layouts, by four-character code: '2vuy' is Cb Y0 Cr Y1
// (UYVY), 'yuvs' is Y0 Cb Y1 Cr (YUYV).
inline constexpr uint32_t kQV2vuyPixelFormat = 0x32767579u; // '2vuy'
inline constexpr uint32_t kQVYuvsPixelFormat = 0x79757673u; // 'yuvs'

// Results.
inline constexpr int32_t kQVNoErr = 0;
inline constexpr int32_t kQVParamErr = -50;
inline constexpr int32_t kQVMemFullErr = -108;
inline constexpr int32_t kQVUnsupportedFormatErr = -8961;
inline constexpr int32_t kQVBadDataErr = -8969;     // the access unit gave no picture
inline constexpr int32_t kQVSizeErr = -8963;        // a picture of another size than the decoder's
inline constexpr int32_t kQVDecoderNotReadyErr = -8960;

struct QVDecoderRecord;
using QVDecoder = QVDecoderRecord*;

// The decoder's initialisation record: ten 32-bit words.
struct QVDecoderInitRecord {
    int32_t reserved0;
    int32_t width;
    int32_t height;
    int32_t reserved3;
    int32_t reserved4;
    int32_t bufferCount;    // 5
    int32_t bufferCount2;   // 5
    uint32_t pixelFormat;   // '2vuy' or 'yuvs'
    int32_t reserved8;
    int32_t reserved9;
};
static_assert(sizeof(QVDecoderInitRecord) == 40);

struct QVTargetImageInfo {
    int32_t rowBytes;
    int32_t width;
    int32_t height;
};

// Which buffers a decode uses: bytes 0 and 2 the buffer receiving the
// picture, byte 3 the forward and byte 4 the backward reference buffer.
struct QVBufferIndexRecord {
    int8_t target;
    int8_t unused;
    int8_t target2;
    int8_t forwardReference;
    int8_t backwardReference;
};

// What a decode tells back (the client may ignore it).
struct QVDecodeResult {
    int32_t status;
    int32_t pictureCodingType; // 1 I, 2 P, 3 B; 0 when no picture came
    int32_t width;
    int32_t height;
    int32_t filledFromReference; // 1 when the buffer holds a reference picture in place of one that did not decode
    int32_t reserved[3];
};
static_assert(sizeof(QVDecodeResult) == 32);

// One decode: eight words.
struct QVDecodeRequest {
    const uint8_t* bytes;
    uintptr_t byteCount;
    int32_t reserved2;
    int32_t reserved3;
    uint32_t pixelFormat;
    int32_t reserved5;
    QVBufferIndexRecord* bufferIndices;
    QVDecodeResult* result;
};

extern "C" {
using QVFWKSInitLibraryProc = int32_t (*)(const char* path);
using QVFWKSInitDecoderProc = int32_t (*)(QVDecoder* decoder, const QVDecoderInitRecord* init);
using QVFWKSGetTargetImageInfoProc = int32_t (*)(QVDecoder decoder, QVTargetImageInfo* info, void** buffers);
using QVFWKSDecodePictureProc = int32_t (*)(QVDecoder decoder, const QVDecodeRequest* request);
using QVFWKSCloseDecoderProc = int32_t (*)(QVDecoder decoder);
using QVFWKSTerminateLibraryProc = int32_t (*)();
}

// The folder of the framework bundle: "Quickvane.framework" inside the
// private frameworks folder, which is $TORVEL_PRIVATE_FRAMEWORKS when that is
// set, else PrivateFrameworks beside the installed library that asks
// (lib/torvel/PrivateFrameworks), else the build's own folder.
std::string QuickvaneFrameworkPath();
