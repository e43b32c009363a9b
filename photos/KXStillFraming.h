#pragma once
// The still preview's framing model, apart from any view: a framing is a
// zoom and an offset (view points, x right, y up); its picture rectangle is
// the view's bounds scaled by the zoom and centred on the bounds' centre
// moved by the offset. Also the pieces of the editor that are plain
// arithmetic: keeping the view covered when zooming out, the Shift lock of
// a drag, the preview animation's ticks, durations typed as seconds and
// frames, the disk space a still import needs, and the Start/End switch's
// click rule.
#include "platform/loom/foundation/LMGeometry.h"

#include <cstdint>
#include <string_view>

struct KXStillFraming {
    float zoom = 1.0f;
    LMPoint offset{};
    bool operator==(const KXStillFraming&) const = default;
};

// The standard move: the defaults for photos and what turning pan and zoom
// back on restores.
inline constexpr KXStillFraming kKXStandardMoveStart{1.158f, {0.0f, -6.0f}};
inline constexpr KXStillFraming kKXStandardMoveEnd{1.514f, {-5.0f, -1.1f}};

LMRect KXFramingImageRect(LMRect bounds, float zoom, LMPoint offset);

// Zooming out from z0 to z with offset o: o corrected so that the picture
// still covers the view (each edge test on the same rectangle, the
// corrections added). Zooming in leaves o as it is.
LMPoint KXOffsetAfterZoom(LMRect bounds, float z0, float z, LMPoint o);

// A drag in the preview. begin takes the mouse-down point; each dragged
// point gives the point the picture follows: with Shift, the first dragged
// point holds while the pointer stays within 6 points of the mouse-down in
// both directions, then the move keeps to the axis chosen once (horizontal
// when the pointer went farther across than up) until Shift is let go.
class KXDragShiftLock {
public:
    static constexpr float kSlop = 6.0f;
    void begin(LMPoint mouseDown);
    LMPoint follow(LMPoint point, bool shift);

private:
    enum class Axis : std::uint8_t { None, Horizontal, Vertical };
    LMPoint mDown{};
    LMPoint mAnchor{};
    bool mAnchored = false;
    Axis mAxis = Axis::None;
};

// The delta a drag may take: d when the picture moved by it still touches
// the bounds grown by one point, else the last accepted delta.
LMPoint KXDragDeltaKeepingSight(LMRect bounds, float zoom, LMPoint offset, LMPoint delta, LMPoint lastDelta);

// One tick of the preview animation.
struct KXAnimationTick {
    bool finished = false; // t passed 1: the end framing becomes the edited one
    KXStillFraming moving;
    int32_t endShown = 0; // 1 once t passed 0.5
};
KXAnimationTick KXAnimationAt(int32_t ticks, double tickSeconds, float durationSeconds, const KXStillFraming& start,
                              const KXStillFraming& end);

// The tick of the animation: 1 / frame rate, or 1 / 29.97 when the rate
// gives no positive quotient.
double KXAnimationTickSeconds(double frameRate);

// A move's length in frames: whole seconds at the frame rate, rounded up,
// plus the frames typed after the colon ("5:10" at 29.97 is 160).
int32_t KXMoveFrames(float durationSeconds, double frameRate, int32_t extraFrames);

// The bytes a still import of n pictures needs: 200,000 a still, plus the
// format's bytes a second over the moves' length when pan and zoom is on,
// else one frame each.
uint64_t KXStillImportDiskSpace(int32_t count, bool panZoomOn, float durationSeconds, uint64_t bytesPerSecond,
                                uint64_t frameBytes);
inline constexpr uint64_t kKXStillImportReserve = 1024000;

// A zoom typed in the zoom field: the decimal point may be "." or the
// locale's separator ("1,5" where the comma is the locale's). Spaces
// around it are dropped; false for text that is not a whole number.
bool KXZoomFromText(std::string_view text, std::string_view localeSeparator, float* zoom);

// The Start/End switch: whether a click flips it. A click on the disabled
// switch never does; a mouse-up on the half already shown does not.
enum class KXSwitchState : std::uint8_t { Start, End, DisabledStart, DisabledEnd };
bool KXSwitchClickFlips(KXSwitchState state, bool mouseUpWithSender, float x, int32_t half);
