#pragma once
// The picture plan of one GOP: picture types in coded order with their
// display frames, and the counts that the rate control shares the GOP's
// budget by.

#include <cstdint>
#include <vector>

namespace M2X {

struct GopParams {
    uint32_t gopSize = 0;        // N, pictures in this GOP
    uint32_t anchorSpacing = 0;  // M
    uint32_t closed = 0;
    uint32_t leadingB = 0;       // 0 or 1
};

struct GopEntry {
    uint8_t type;           // 1 I, 2 P, 3 B
    uint32_t displayFrame;
};

class GopPlan {
public:
    // Makes room for n entries.
    void resize(uint32_t n);
    // The coded order of a GOP of params.gopSize pictures starting at display frame start.
    void build(const GopParams& params, uint32_t start);

    std::vector<GopEntry> entries;
    uint32_t count = 0;
    uint32_t closed = 0;
    uint32_t startFrame = 0;
    uint32_t pCount = 0;
    uint32_t bCount = 0;
    uint32_t trailingB = 0;  // B entries at the end of the coded order
    uint32_t fieldSum = 0;   // fields of the GOP's frames as the client reported them
};

}  // namespace M2X
