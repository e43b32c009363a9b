#pragma once
// The OpenGL capability probe: one record per active display with its
// bounds, mode and first hardware-accelerated renderer, and the test that
// tells whether a set of records still describes the displays.

#include <cstdint>

struct KXDisplayCapsRecord {
    std::uint32_t displayID = 0;
    std::uint32_t glDisplayMask = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    std::int16_t bitsPerPixel = 0;
    std::int16_t refreshRate = 0;
    std::int32_t videoMemory = 0;
    std::int32_t textureMemory = 0;
    std::uint32_t rendererID = 0;
};

// With maxDisplays 0 counts the active displays (at most 32) into
// displayCount; otherwise fills up to maxDisplays records and sets the count.
void KXGetDisplayGLCaps(std::uint32_t maxDisplays, KXDisplayCapsRecord* records, std::uint32_t* displayCount);

// True when the records no longer describe the active displays, or there
// are none to compare.
bool KXDisplayCapsChanged(const KXDisplayCapsRecord* records, std::uint32_t count);
