/*
 * Computes where a still lies in its view and how edits, drags and the preview move it, without
 * drawing anything. KXFramingImageRect turns a zoom and offset into a rectangle, and the zoom
 * correction and the drag limit both test that rectangle against the bounds. Only KXDragShiftLock
 * keeps state between calls: begin has to be called before the follow calls of each drag.
 */
#include "photos/KXStillFraming.h"

#include <charconv>
#include <cmath>
#include <string>

// For bounds of 400 by 300 at the origin, zoom 1.5 and offset (10, 0), the centre is (210, 150)
// and the result is (-90, -75) sized 600 by 450.
LMRect KXFramingImageRect(LMRect bounds, float zoom, LMPoint offset)
{
    const float w = bounds.size.width * zoom, h = bounds.size.height * zoom;
    const float cx = bounds.origin.x + bounds.size.width / 2 + offset.x;
    const float cy = bounds.origin.y + bounds.size.height / 2 + offset.y;
    return LMMakeRect(cx - w / 2, cy - h / 2, w, h);
}

LMPoint KXOffsetAfterZoom(LMRect bounds, float z0, float z, LMPoint o)
{
    if (!(z < z0))
        return o;
    // With a width of 400, zooming from 1.5 to 1.2 at offset x 60 puts the left edge at 260 - 240
    // = 20. That gap is taken off, giving offset x 40 and a left edge at 0.
    const LMRect r = KXFramingImageRect(bounds, z, o);
    const float left = bounds.origin.x, bottom = bounds.origin.y;
    const float right = left + bounds.size.width, top = bottom + bounds.size.height;
    const float rLeft = r.origin.x, rBottom = r.origin.y;
    const float rRight = rLeft + r.size.width, rTop = rBottom + r.size.height;
    LMPoint out = o;
    if (rLeft > left)
        out.x += left - rLeft;
    if (rBottom > bottom)
        out.y += bottom - rBottom;
    if (rRight < right)
        out.x += right - rRight;
    if (rTop < top)
        out.y += top - rTop;
    return out;
}

void KXDragShiftLock::begin(LMPoint mouseDown)
{
    mDown = mouseDown;
    mAnchored = false;
    mAxis = Axis::None;
}

LMPoint KXDragShiftLock::follow(LMPoint p, bool shift)
{
    // The first dragged point is returned as it is, even with Shift, and becomes the anchor for
    // the locked coordinate.
    if (!mAnchored) {
        mAnchored = true;
        mAnchor = p;
        return p;
    }
    if (!shift) {
        mAxis = Axis::None;
        return p;
    }
    // Distances are taken from the mouse-down point, not from the anchor.
    const float dx = std::fabs(p.x - mDown.x), dy = std::fabs(p.y - mDown.y);
    if (dx < kSlop && dy < kSlop)
        return mAnchor;
    // Equal distances choose the vertical axis. From a mouse-down at (100, 100) and an anchor of
    // (102, 101), a Shift drag to (120, 105) locks horizontally and gives (120, 101).
    if (mAxis == Axis::None)
        mAxis = dy < dx ? Axis::Horizontal : Axis::Vertical;
    if (mAxis == Axis::Horizontal) {
        p.y = mAnchor.y;
        if (dx < kSlop)
            p.x = mAnchor.x;
    } else {
        p.x = mAnchor.x;
        if (dy < kSlop)
            p.y = mAnchor.y;
    }
    return p;
}

LMPoint KXDragDeltaKeepingSight(LMRect bounds, float zoom, LMPoint offset, LMPoint delta, LMPoint lastDelta)
{
    const LMRect grown = LMInsetRect(bounds, -1, -1);
    // delta is the whole move since the mouse-down, added to the offset from before the drag, so
    // refusing it leaves the picture at its last accepted place.
    const LMRect moved = KXFramingImageRect(bounds, zoom, LMMakePoint(offset.x + delta.x, offset.y + delta.y));
    return LMIntersectsRect(moved, grown) ? delta : lastDelta;
}

KXAnimationTick KXAnimationAt(int32_t ticks, double tickSeconds, float durationSeconds, const KXStillFraming& start,
                              const KXStillFraming& end)
{
    KXAnimationTick tick;
    const float t = static_cast<float>(ticks * tickSeconds) / durationSeconds;
    // Written as a negation so that NaN ends the move too: tick 0 with a duration of 0 gives 0 /
    // 0. At exactly 1 the move still draws a frame.
    if (!(t <= 1.0f)) {
        tick.finished = true;
        tick.moving = end;
        tick.endShown = 1;
        return tick;
    }
    // Tick 45 of 1/30 second in a 5 second move gives t = 0.3, so a zoom from 1 to 2 stands at
    // 1.3.
    tick.moving.zoom = start.zoom + (end.zoom - start.zoom) * t;
    tick.moving.offset.x = start.offset.x + (end.offset.x - start.offset.x) * t;
    tick.moving.offset.y = start.offset.y + (end.offset.y - start.offset.y) * t;
    tick.endShown = t > 0.5f ? 1 : 0;
    return tick;
}

double KXAnimationTickSeconds(double frameRate)
{
    const double tick = frameRate > 0 ? 1.0 / frameRate : 0.0;
    return tick > 0 ? tick : 1.0 / 29.97;
}

int32_t KXMoveFrames(float durationSeconds, double frameRate, int32_t extraFrames)
{
    // Adding 0.9999 instead of 1 keeps exact products: 5 seconds at 30 stay 150 frames, while
    // 149.85 at 29.97 becomes 150. A fraction of a second is dropped.
    return static_cast<int32_t>(std::trunc(std::trunc(durationSeconds) * frameRate + 0.9999 + extraFrames));
}

uint64_t KXStillImportDiskSpace(int32_t count, bool panZoomOn, float durationSeconds, uint64_t bytesPerSecond,
                                uint64_t frameBytes)
{
    const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 0;
    uint64_t bytes = n * 200000;
    // Three stills of 5 seconds give rint(15.5), so 16 seconds' worth of bytes.
    if (panZoomOn)
        bytes += bytesPerSecond * static_cast<uint64_t>(std::rint(double(durationSeconds) * double(n) + 0.5));
    else
        bytes += frameBytes * n;
    return bytes;
}

bool KXSwitchClickFlips(KXSwitchState state, bool mouseUpWithSender, float x, int32_t half)
{
    if (state == KXSwitchState::DisabledStart || state == KXSwitchState::DisabledEnd)
        return false;
    // Otherwise the position is ignored and an enabled switch flips. A click exactly at half flips
    // from either side.
    if (mouseUpWithSender) {
        if (state == KXSwitchState::Start && x < half)
            return false;
        if (state == KXSwitchState::End && x > half)
            return false;
    }
    return true;
}

bool KXZoomFromText(std::string_view text, std::string_view localeSeparator, float* zoom)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // std::from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::string plain;
    for (std::size_t i = 0; i < text.size();) {
        // Compared as a substring because a separator may be longer than one byte.
        if (!localeSeparator.empty() && localeSeparator != "." && text.substr(i, localeSeparator.size()) == localeSeparator) {
            plain += '.';
            i += localeSeparator.size();
        } else {
            plain += text[i++];
        }
    }
    float value = 0;
    const auto [end, failed] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // The whole text must be used up, so "1.5x" and "1.5.2" fail; isfinite turns away "inf" and
    // "nan", which from_chars can read.
    if (plain.empty() || failed != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
        return false;
    *zoom = value;
    return true;
}
