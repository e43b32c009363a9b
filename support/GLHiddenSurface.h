#pragma once
// Renders with OpenGL without a visible window: a hidden context of a given
// size, and pixels moved between it and a 32-bit offscreen world (the
// world's 0xAARRGGBB words are OpenGL's BGRA, 8-8-8-8 reversed).

#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMObject.h"
#include "support/TorvelSupportExport.h"

#include <cstdint>
#include <memory>

class GLHiddenContext;

class TORVEL_SUPPORT_EXPORT GLHiddenSurface : public LMObject {
public:
    // A surface whose context is current on the calling thread with the
    // viewport (0, 0, width, height), sizes truncated; nil when it cannot be
    // made (no exception leaves).
    static LMRef<GLHiddenSurface> initWithSize(float width, float height);
    ~GLHiddenSurface() override;

    GLHiddenContext* context() const noexcept { return mContext.get(); }

    // Reads the context's pixels into the world, the context's bottom row
    // becoming the world's last line. False on any failure (a world that is
    // not 32 bits deep included), the world's pixel state put back.
    bool copyPixelsToGWorld(GWorldPtr world);
    // Draws the world's pixels into the context at the raster position,
    // the world's first line on the raster position's row and the following
    // lines above it. False on any failure, the pixel state put back.
    bool copyPixelsFromGWorld(GWorldPtr world, float rasterPosX, float rasterPosY);

    explicit GLHiddenSurface(std::unique_ptr<GLHiddenContext> context);

private:
    std::unique_ptr<GLHiddenContext> mContext;
    std::uint32_t _reserved1 = 0;
    std::uint32_t _reserved2 = 0;
};
