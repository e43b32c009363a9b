#pragma once
// Frame memory the HDV encode hands to the encoder by pointer: packed 4:2:2
// ('2vuy': Cb Y0 Cr Y1 for each pair of pixels), rows of width x 2 bytes
// with no padding.
//
// A 4:2:2 buffer keeps a 4:2:2 graphics world of its size beside its
// pixels: the movie draws its Y'CbCr pictures there with no RGB step
// (BT.709 from 720 lines up, BT.601 below, video range) and pack() takes
// the lines over.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/GWorld.h"

class FrameBuffer {
public:
    virtual ~FrameBuffer() = default;

    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t byteSize = 0;
    std::unique_ptr<uint8_t[]> pixels;

protected:
    FrameBuffer() = default;
};

class KSFrameBuffer2vuy : public FrameBuffer {
public:
    // Throws the toolbox's error number (signed 32-bit) for a size that is
    // not positive or whose bytes do not fit.
    KSFrameBuffer2vuy(int32_t width, int32_t height);
    ~KSFrameBuffer2vuy() override;

    // The world the movie draws into, made on first use; throws the graphics
    // layer's error number when it cannot be made.
    GWorldPtr gworld();
    // Copies the world's picture into the pixels.
    void pack();

private:
    UniqueGWorld world;
};

// Writes "file:line" to standard error and throws the error number.
[[noreturn]] void ThrowMediaError(int32_t error, const char* file, int line);
