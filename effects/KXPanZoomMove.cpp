/*
 * Works out where a still lies in each frame of its move and draws that frame from the still's
 * pixels. The image is fitted into the frame, the eased zoom and offsets are computed for the
 * frame number, and the two are combined into a rectangle that the drawing fills by bilinear
 * sampling. Resampling the image beforehand changes its pixels but not the rectangle. Nothing is
 * kept between calls, so a result depends on the arguments alone.
 */
#include "effects/KXPanZoomMove.h"

#include "core/RKClip.h"

#include <algorithm>
#include <cmath>

KXPanZoomMove KXPanZoomMoveOfClip(const _RKClip* clip)
{
    KXPanZoomMove move;
    move.startOffsetX = clip->stillStartX;
    move.startOffsetY = clip->stillStartY;
    move.endOffsetX = clip->stillEndX;
    move.endOffsetY = clip->stillEndY;
    move.startZoom = clip->stillStartZoom;
    move.endZoom = clip->stillEndZoom;
    return move;
}

// With 5 frames, n = 1 gives t = 0.25, eased to 0.0625 when zooming in and to 0.5 when zooming
// out. The first frame gives 0 and the last 1, so both ends of the move are met exactly. n must
// not be negative, since the root of a negative t is not a number.
double KXPanZoomEase(std::int32_t n, std::int32_t frames, double startZoom, double endZoom)
{
    const double t = frames > 1 ? static_cast<double>(n) / static_cast<double>(frames - 1) : 0.0;
    return std::pow(t, endZoom - startZoom >= 0 ? 2.0 : 0.5);
}

// Zoom and offsets share one eased value, so the pan keeps step with the zoom. From zoom 1 to 3
// over 5 frames, frame 2 has t = 0.5 and e = 0.25: the zoom is 1.5, and an offset going from 0 to
// 40 stands at 10.
KXPanZoomFramePlace KXPanZoomPlaceAt(const KXPanZoomMove& move, std::int32_t n, std::int32_t frames)
{
    const double z0 = move.startZoom, z1 = move.endZoom;
    const double e = KXPanZoomEase(n, frames, z0, z1);
    return {z0 + e * (z1 - z0), move.startOffsetX + e * (double(move.endOffsetX) - move.startOffsetX),
            move.startOffsetY + e * (double(move.endOffsetY) - move.startOffsetY)};
}

KXPanZoomFit KXPanZoomFitImage(std::int32_t naturalWidth, std::int32_t naturalHeight, double pixelAspect,
                               std::int32_t width, std::int32_t height)
{
    KXPanZoomFit fit;
    fit.imageHeight = naturalHeight;
    fit.floatImageWidth = naturalWidth / pixelAspect;
    fit.imageWidth = static_cast<std::int32_t>(std::nearbyint(fit.floatImageWidth));
    // A 4000 × 3000 image of square pixels in a 720 × 480 frame takes the smaller of 0.18 and
    // 0.16, which makes it 640 × 480 with minX 40 and maxX 680.
    fit.scale = std::min(width / fit.floatImageWidth, static_cast<double>(height) / fit.imageHeight);
    const float s = static_cast<float>(fit.scale);
    fit.minX = (width - fit.imageWidth * s) / 2;
    fit.minY = (height - fit.imageHeight * s) / 2;
    fit.maxX = fit.minX + fit.imageWidth * s;
    fit.maxY = fit.minY + fit.imageHeight * s;
    return fit;
}

KXPanZoomImageRect KXPanZoomImageRectIn(const KXPanZoomFit& fit, const KXPanZoomFramePlace& place,
                                        std::int32_t width, std::int32_t height)
{
    // The drawing puts the fitted rectangle's top at maxY and the picture is
    // read back bottom row first, so the frame's y runs upwards.
    const double cx = width / 2, cy = height / 2;
    // At zoom 2 in a 720 × 480 frame, minX 40 and maxY 480 give left 360 + 2 × (40 − 360) = −280
    // and drawnTop 720, so the top is −240. A y of 10 makes it −250, which is further up.
    const double left = cx + place.zoom * (fit.minX - cx) + place.x;
    const double drawnTop = cy + place.zoom * (fit.maxY - cy) + place.y;
    return {left, height - drawnTop, place.zoom * (double(fit.maxX) - fit.minX),
            place.zoom * (double(fit.maxY) - fit.minY)};
}

namespace {

inline std::uint32_t PanZoomChannel(std::uint32_t word, int shift) { return (word >> shift) & 0xFF; }

std::uint32_t PanZoomBilinear(const KXPanZoomPixels& image, double u, double v)
{
    // Whole coordinates are pixel centres. Clamping repeats the edge pixels outwards, and the
    // image must have at least one pixel each way.
    u = std::clamp(u, 0.0, image.width - 1.0);
    v = std::clamp(v, 0.0, image.height - 1.0);
    const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
    const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const double fx = u - x0, fy = v - y0;
    const std::uint32_t* row0 = image.words.data() + static_cast<std::size_t>(y0) * image.width;
    const std::uint32_t* row1 = image.words.data() + static_cast<std::size_t>(y1) * image.width;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double top = PanZoomChannel(row0[x0], shift) * (1 - fx) + PanZoomChannel(row0[x1], shift) * fx;
        const double bottom = PanZoomChannel(row1[x0], shift) * (1 - fx) + PanZoomChannel(row1[x1], shift) * fx;
        out |= static_cast<std::uint32_t>(std::lround(top * (1 - fy) + bottom * fy)) << shift;
    }
    return out;
}

} // namespace

KXPanZoomPixels KXPanZoomResample(const KXPanZoomPixels& image, std::int32_t width, std::int32_t height)
{
    KXPanZoomPixels out;
    out.width = std::max(width, 1);
    out.height = std::max(height, 1);
    out.words.resize(static_cast<std::size_t>(out.width) * out.height);
    const double sx = static_cast<double>(image.width) / out.width;
    const double sy = static_cast<double>(image.height) / out.height;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            std::uint32_t word;
            // An image that grows one way and shrinks the other takes the averaging branch.
            if (sx <= 1.0 && sy <= 1.0) {
                word = PanZoomBilinear(image, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5);
            } else {
                // The source pixels under this one, each whole.
                const int xa = static_cast<int>(x * sx), xb = std::max(xa + 1, static_cast<int>((x + 1) * sx));
                // Ten rows going into four have a step of 2.5 and are taken in groups of 2, 3, 2
                // and 3, with none shared or left out.
                const int ya = static_cast<int>(y * sy), yb = std::max(ya + 1, static_cast<int>((y + 1) * sy));
                double sum[4] = {0, 0, 0, 0};
                for (int j = ya; j < std::min(yb, image.height); ++j)
                    for (int i = xa; i < std::min(xb, image.width); ++i)
                        for (int c = 0; c < 4; ++c)
                            sum[c] += PanZoomChannel(image.words[static_cast<std::size_t>(j) * image.width + i], c * 8);
                const double count = double(std::min(xb, image.width) - xa) * (std::min(yb, image.height) - ya);
                word = 0;
                for (int c = 0; c < 4; ++c)
                    word |= static_cast<std::uint32_t>(std::lround(sum[c] / count)) << (c * 8);
            }
            out.words[static_cast<std::size_t>(y) * out.width + x] = word;
        }
    }
    return out;
}

void KXPanZoomDrawFrame(const KXPanZoomPixels& image, const KXPanZoomImageRect& rect, std::uint32_t* frame,
                        std::int32_t width, std::int32_t height, std::size_t rowWords)
{
    const double su = image.width / rect.width, sv = image.height / rect.height;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = frame + static_cast<std::size_t>(y) * rowWords;
        const double py = y + 0.5;
        const bool rowInside = py >= rect.top && py < rect.top + rect.height;
        for (int x = 0; x < width; ++x) {
            const double px = x + 0.5;
            if (!rowInside || px < rect.left || px >= rect.left + rect.width) {
                row[x] = 0xFF000000u;
                continue;
            }
            // Both pixel grids are measured at pixel centres, hence the halves. The alpha byte is
            // forced to opaque whatever the image holds.
            row[x] = PanZoomBilinear(image, (px - rect.left) * su - 0.5, (py - rect.top) * sv - 0.5) | 0xFF000000u;
        }
    }
}
