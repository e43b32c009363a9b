#include "hdvexport/export/FrameBuffer.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/flint/FLErrors.h"

namespace {

struct YCbCrWeights {
    double kr, kb;
};

uint8_t Clip(double v, double low, double high) {
    return static_cast<uint8_t>(std::clamp(v + 0.5, low, high));
}

}  // namespace

void ThrowMediaError(int32_t error, const char* file, int line) {
    std::fprintf(stderr, "%s:%d\n", file, line);
    throw error;
}

KSFrameBuffer2vuy::KSFrameBuffer2vuy(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || (w & 1) || int64_t{w} * h * 2 > std::numeric_limits<int32_t>::max())
        ThrowMediaError(paramErr, __FILE__, __LINE__);
    width = w;
    height = h;
    bytesPerPixel = 2;
    byteSize = w * h * 2;
    pixels.reset(new uint8_t[static_cast<size_t>(byteSize)]);
    for (int32_t i = 0; i < byteSize; i += 2) {
        pixels[i] = 128;
        pixels[i + 1] = 16;
    }
}

KSFrameBuffer2vuy::~KSFrameBuffer2vuy() = default;

GWorldPtr KSFrameBuffer2vuy::gworld() {
    if (world) return world.get();
    GWorldPtr made = nullptr;
    const Rect bounds{0, 0, static_cast<int16_t>(std::min(height, 32767)), static_cast<int16_t>(std::min(width, 32767))};
    const OSErr status = NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0);
    if (status != noErr || !made) ThrowMediaError(status != noErr ? status : memFullErr, __FILE__, __LINE__);
    world.reset(made);
    return made;
}

void KSFrameBuffer2vuy::pack() {
    PixMapHandle map = GetGWorldPixMap(gworld());
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(map));
    const int32_t rowBytes = GetPixRowBytes(map);
    const YCbCrWeights k = height >= 720 ? YCbCrWeights{0.2126, 0.0722} : YCbCrWeights{0.299, 0.114};
    const double kg = 1.0 - k.kr - k.kb;
    for (int32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(base + int64_t{y} * rowBytes);
        uint8_t* out = pixels.get() + int64_t{y} * width * 2;
        for (int32_t x = 0; x < width; x += 2) {
            double luma[2], cb = 0, cr = 0;
            for (int i = 0; i < 2; ++i) {
                const uint32_t p = row[x + i];  // 0xAARRGGBB
                const double r = (p >> 16 & 0xFF) / 255.0, g = (p >> 8 & 0xFF) / 255.0, b = (p & 0xFF) / 255.0;
                const double yy = k.kr * r + kg * g + k.kb * b;
                luma[i] = yy;
                cb += (b - yy) / (2 * (1 - k.kb));
                cr += (r - yy) / (2 * (1 - k.kr));
            }
            out[2 * x] = Clip(128 + 224 * cb / 2, 16, 240);
            out[2 * x + 1] = Clip(16 + 219 * luma[0], 16, 235);
            out[2 * x + 2] = Clip(128 + 224 * cr / 2, 16, 240);
            out[2 * x + 3] = Clip(16 + 219 * luma[1], 16, 235);
        }
    }
}
