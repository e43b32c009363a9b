#include "encoder/motion/StripAccess.h"

#include <algorithm>
#include <cstring>

namespace M2V {

const uint8_t kAllLines[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t kFrameSubsetLines[8] = {0, 2, 4, 6, 9, 11, 13, 15};
const uint8_t kFieldSubsetLines[6] = {0, 1, 2, 3, 5, 7};

StripPlane FramePlane(const uint8_t* luma, int width, int height) {
    return {luma, static_cast<ptrdiff_t>(16) * height, 16, width, height};
}

StripPlane FieldPlane(const uint8_t* luma, int width, int height, int parity) {
    return {luma + 16 * parity, static_cast<ptrdiff_t>(16) * height, 32, width, height / 2};
}

void CopyStripWindow(const StripPlane& plane, int x, int y, int width, int rows, uint8_t* out,
                     ptrdiff_t outPitch) {
    if (x >= 0 && y >= 0 && x + width <= plane.width && y + rows <= plane.lines && width >= 16 && width <= 32) {
        // Inside the plane, the widths of the searches' windows: each line
        // gathered from the (at most three) strips it crosses in whole
        // 16-sample lines, then written as two overlapping 16-sample pieces.
        const int offset = x & 15, strips = (offset + width + 15) >> 4;
        alignas(16) uint8_t line[48];
        for (int j = 0; j < rows; ++j) {
            for (int s = 0; s < strips; ++s) std::memcpy(line + 16 * s, plane.lineAt(x + 16 * s, y + j), 16);
            uint8_t* o = out + j * outPitch;
            std::memcpy(o, line + offset, 16);
            std::memcpy(o + width - 16, line + offset + width - 16, 16);
        }
        return;
    }
    if (x >= 0 && y >= 0 && x + width <= plane.width && y + rows <= plane.lines) {
        // Inside the plane: each line in pieces of the strips it crosses.
        for (int j = 0; j < rows; ++j) {
            uint8_t* o = out + j * outPitch;
            for (int i = 0; i < width;) {
                const int column = x + i, piece = std::min(16 - (column & 15), width - i);
                std::memcpy(o + i, plane.lineAt(column, y + j) + (column & 15), static_cast<size_t>(piece));
                i += piece;
            }
        }
        return;
    }
    for (int j = 0; j < rows; ++j) {
        const int line = std::clamp(y + j, 0, plane.lines - 1);
        uint8_t* o = out + j * outPitch;
        for (int i = 0; i < width; ++i) o[i] = plane.at(std::clamp(x + i, 0, plane.width - 1), line);
    }
}

uint32_t HalfPelInside(int x, int y, int maxX, int maxY, uint32_t candidates) {
    for (int k = 0; k < 9; ++k) {
        const int dx = k % 3 - 1, dy = k / 3 - 1;
        if ((dx < 0 && x == 0) || (dy < 0 && y == 0) || (dx > 0 && x >= maxX) || (dy > 0 && y >= maxY))
            candidates &= ~(1u << k);
    }
    return candidates;
}

HalfPelMatch HalfPelSearch(const MotionKernels& k, const uint8_t* cur, ptrdiff_t curPitch,
                           const StripPlane& ref, int bx, int by, int rows, uint32_t allowed) {
    // The window starts one sample left of and one line above the match and
    // holds the 18 x (rows + 2) samples that the nine candidates read.
    constexpr ptrdiff_t kPitch = 32;
    alignas(16) uint8_t window[kPitch * 18];
    CopyStripWindow(ref, bx - 1, by - 1, 18, rows + 2, window, kPitch);
    return HalfPelSearchIn(k, cur, curPitch, window, kPitch, rows, allowed);
}

HalfPelMatch HalfPelSearchIn(const MotionKernels& k, const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* window,
                             ptrdiff_t kPitch, int rows, uint32_t allowed) {
    HalfPelMatch best;
    bool first = true;
    for (int c = 0; c < 9; ++c) {
        if (!(allowed & (1u << c))) continue;
        const int dx = c % 3 - 1, dy = c / 3 - 1;
        // Half-sample position 2b + d lies at whole sample b + (d >> 1) with fraction d & 1.
        const int column = 1 + (dx >> 1), line = 1 + (dy >> 1);
        const uint32_t sad =
            k.sadHalfPel16(cur, curPitch, window + line * kPitch + column, kPitch, dx & 1, dy & 1, rows);
        if (first || sad < best.sad) {
            best = {dx, dy, sad};
            first = false;
        }
    }
    return best;
}

}  // namespace M2V
