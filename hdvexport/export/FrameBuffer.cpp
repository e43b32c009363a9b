/*
 * Holds a packed 4:2:2 picture and, on request, a GWorld to draw it in. The two have separate
 * memory: drawing reaches the buffer only when pack copies it over, replacing what was there.
 * Failures are thrown as an int32_t error code.
 */
#include "hdvexport/export/FrameBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/flint/FLErrors.h"

void ThrowMediaError(int32_t error, const char* file, int line) {
    std::fprintf(stderr, "%s:%d\n", file, line);
    throw error;
}

KSFrameBuffer2vuy::KSFrameBuffer2vuy(int32_t w, int32_t h) {
    // The width must be even because two pixels share one Cb/Cr pair. The size is worked out in 64
    // bits so that the check itself can't overflow.
    if (w <= 0 || h <= 0 || (w & 1) || int64_t{w} * h * 2 > std::numeric_limits<int32_t>::max())
        ThrowMediaError(paramErr, __FILE__, __LINE__);
    width = w;
    height = h;
    bytesPerPixel = 2;
    byteSize = w * h * 2;
    pixels.reset(new uint8_t[static_cast<size_t>(byteSize)]);
    // Chrominance 128 and luminance 16 make video black.
    for (int32_t i = 0; i < byteSize; i += 2) {
        pixels[i] = 128;
        pixels[i + 1] = 16;
    }
}

KSFrameBuffer2vuy::~KSFrameBuffer2vuy() = default;

GWorldPtr KSFrameBuffer2vuy::gworld() {
    // The world is made on first use, then returned again; the object keeps ownership.
    if (world) return world.get();
    GWorldPtr made = nullptr;
    // A Rect lists top, left, bottom, right, so height comes before width.
    const Rect bounds{0, 0, static_cast<int16_t>(std::min(height, 32767)), static_cast<int16_t>(std::min(width, 32767))};
    const OSErr status = QTNewGWorld(&made, k2vuyPixelFormat, &bounds, nullptr, nullptr, 0);
    if (status != noErr || !made) ThrowMediaError(status != noErr ? status : memFullErr, __FILE__, __LINE__);
    world.reset(made);
    return made;
}

void KSFrameBuffer2vuy::pack() {
    PixMapHandle map = GetGWorldPixMap(gworld());
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(map));
    const int32_t rowBytes = GetPixRowBytes(map);
    const size_t lineBytes = static_cast<size_t>(width) * 2;
    // Rows may be padded. With width 1440 and rowBytes 2944, each line copies 2880 bytes and skips
    // 64.
    if (rowBytes == width * 2) {
        std::memcpy(pixels.get(), base, lineBytes * height);
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixels.get() + lineBytes * y, base + int64_t{y} * rowBytes, lineBytes);
}
