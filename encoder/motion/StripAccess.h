#pragma once
// Reading luminance planes in the strip layout for the motion searches:
// block differences at any position (a line may run into the next strip),
// and small raster windows for the half-sample steps. A plane is a whole
// frame (line pitch 16) or one field of it (pitch 32, the bottom field one
// frame line in).

#include <cstddef>
#include <cstdint>

#include "encoder/kernels/MotionKernelTable.h"

namespace M2V {

struct StripPlane {
    const uint8_t* base = nullptr;  // sample (0, 0) of the frame or field
    ptrdiff_t stripBytes = 0;       // 16 x lines of the frame
    ptrdiff_t pitch = 16;           // bytes from one line of the plane to the next
    int width = 0;                  // samples per line
    int lines = 0;                  // lines of the frame or field

    // The 16-byte-aligned start of the strip line holding sample (x, y).
    const uint8_t* lineAt(int x, int y) const { return base + (x >> 4) * stripBytes + y * pitch; }
    uint8_t at(int x, int y) const { return lineAt(x, y)[x & 15]; }
};

// The 16 luminance lines of macroblock (column, row) of a picture of
// `height` lines: 256 contiguous bytes.
inline const uint8_t* MacroblockLumaStrip(const uint8_t* luma, int column, int row, int height) {
    return luma + static_cast<ptrdiff_t>(column) * 16 * height + 256 * row;
}

StripPlane FramePlane(const uint8_t* luma, int width, int height);
// parity 0 the top field (even lines), 1 the bottom field.
StripPlane FieldPlane(const uint8_t* luma, int width, int height, int parity);

// Line lists of the block differences.
extern const uint8_t kAllLines[16];
extern const uint8_t kFrameSubsetLines[8];  // 0, 2, 4, 6, 9, 11, 13, 15
extern const uint8_t kFieldSubsetLines[6];  // 0, 1, 2, 3, 5, 7

// SAD of the listed lines of a 16-wide block (cur, at curPitch) against the
// reference block whose top-left sample is (x, y); x may be anywhere in
// 0 .. width - 16.
inline uint32_t StripSad(const MotionKernels& k, const uint8_t* cur, ptrdiff_t curPitch,
                         const StripPlane& ref, int x, int y, const uint8_t* lines, int count) {
    return k.sadStrip16(cur, curPitch, ref.lineAt(x, y), ref.pitch, x & 15, ref.stripBytes, lines, count);
}

// Copies width x rows samples from (x, y) on into a raster window; positions
// outside the plane take the nearest sample inside it.
void CopyStripWindow(const StripPlane& plane, int x, int y, int width, int rows, uint8_t* out,
                     ptrdiff_t outPitch);

// The nine-position half-sample step around the whole-sample match (bx, by)
// of a 16-wide block of `rows` lines: candidates (dx, dy) in the order
// (-1,-1), (0,-1), (1,-1), (-1,0), (0,0), (1,0), (-1,1), (0,1), (1,1), a later
// one replacing the best only when strictly smaller. Half samples are
// rounded-up means; a diagonal one is the mean of the two horizontal means.
// allowed has bit k set for candidate k (0x1FF: all nine; (0,0) must be set).
struct HalfPelMatch {
    int dx = 0, dy = 0;
    uint32_t sad = 0;
};
HalfPelMatch HalfPelSearch(const MotionKernels& k, const uint8_t* cur, ptrdiff_t curPitch,
                           const StripPlane& ref, int bx, int by, int rows, uint32_t allowed);
// The same in a raster copy of the samples: window holds sample (bx - 1,
// by - 1) and the 18 x (rows + 2) around it, windowPitch bytes a line.
HalfPelMatch HalfPelSearchIn(const MotionKernels& k, const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* window,
                             ptrdiff_t windowPitch, int rows, uint32_t allowed);

// Candidate bits of HalfPelSearch.
constexpr uint32_t kHalfPelAll = 0x1FF;
constexpr uint32_t kHalfPelHorizontal = 0x038;  // (-1,0), (0,0), (1,0)
// The nine candidates less those that would leave a plane whose largest
// block position is (maxX, maxY).
uint32_t HalfPelInside(int x, int y, int maxX, int maxY, uint32_t candidates);

}  // namespace M2V
