/*
 * Turns mouse events over a small movie view into a picked point and draws that point back as a
 * dot. A press or drag passes through updatePointForEvent, which hands the point, scaled to the
 * video's size, to RKSetPickedPoint, keeps the unscaled one in the plug-in's record and in mPoint,
 * and asks the shared plug-in controller for a one-frame preview; the release asks for the whole
 * effect. Whether a point can be picked is asked anew each time from the selected plug-in's flags.
 */
#include "panes/KXSmallPreview.h"

#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginRecords.h"
#include "panes/KXPluginController.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMCursor.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"

#include <algorithm>

namespace {

constexpr uint32_t kPluginTakesPoint = 0x400;
LMRect gLayoutBounds{};

} // namespace

KXSmallPreview::KXSmallPreview(LMRect frame) : KXMovieView(frame) { awakeFromLayout(); }

void KXSmallPreview::awakeFromLayout() { gLayoutBounds = bounds(); }

LMRect KXSmallPreview::layoutBounds() { return gLayoutBounds; }

void KXSmallPreview::resizeForCurrentVideoFormat()
{
    const LMRect current = bounds();
    if (current != gLayoutBounds) {
        // Growing about the centre keeps the view in place: with 320 laid out and 300 now, dw is
        // 20, so the origin moves 10 left and the width gains 20. The fit below then starts from
        // the laid-out size and not from an earlier fit.
        const float dw = gLayoutBounds.size.width - current.size.width;
        const float dh = gLayoutBounds.size.height - current.size.height;
        LMRect frame = this->frame();
        if (dw != 0) {
            frame.origin.x -= dw * 0.5f;
            frame.size.width += dw;
        }
        if (dh != 0) {
            frame.origin.y -= dh * 0.5f;
            frame.size.height += dh;
        }
        setFrame(frame);
    }
    const LMRect frame = this->frame();
    const LMRect best = RKMediaLayer().bestVideoRectWithinRect(frame, false);
    if (best != frame)
        setFrame(best);
}

bool KXSmallPreview::supportsPointPicking()
{
    _PluginRec* plugin = RKEffects().RKGetSelectedPluginOfCurrentTab();
    return plugin && (RKEffects().RKGetPluginFlags(plugin) & kPluginTakesPoint) != 0;
}

LMPoint KXSmallPreview::pointForEvent(LMEvent* event) const
{
    const LMPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    const LMRect b = bounds();
    // An empty view has no scale, and the division below would be by zero.
    if (b.size.width <= 0 || b.size.height <= 0)
        return LMZeroPoint;
    // In a 320 x 240 view a click at (80, 180) gives x = 160 and, y being turned over, (240 - 180)
    // * 2 = 120.
    return LMMakePoint(p.x * 640.0f / b.size.width, (b.size.height - p.y) * 480.0f / b.size.height);
}

void KXSmallPreview::updatePointForEvent(LMEvent* event)
{
    // This test also rules out a null plug-in, whose record is written below.
    if (!supportsPointPicking())
        return;
    const LMPoint point = pointForEvent(event);
    _PluginRec* plugin = RKEffects().RKGetSelectedPluginOfCurrentTab();
    const float width = float(RKMediaLayer().KXGetVideoWidth()), height = float(RKMediaLayer().KXGetVideoHeight());
    // The parameters take video pixels: at a width of 720, x = 320 becomes 360. The record and
    // mPoint keep the 640 x 480 units.
    RKSetPickedPoint(point.x * width / 640.0f, point.y * height / 480.0f);
    plugin->point[0] = point.x;
    plugin->point[1] = point.y;
    mPoint = point;
    KXPluginController::sharedInstance().previewPlugin(plugin, this, 1, 256);
}

void KXSmallPreview::setXAndY(float x, float y)
{
    // The same units a click stores, whatever this view's size.
    const float width = float(RKMediaLayer().KXGetVideoWidth()), height = float(RKMediaLayer().KXGetVideoHeight());
    RKSetPickedPoint(x * width / 640.0f, y * height / 480.0f);
    // Neither the record is written nor a preview asked for here; the dot is just redrawn.
    mPoint = LMMakePoint(x, y);
    setNeedsDisplay(true);
}

void KXSmallPreview::mouseDown(LMEvent* event)
{
    updatePointForEvent(event);
    KXMovieView::mouseDown(event);
}

void KXSmallPreview::mouseDragged(LMEvent* event)
{
    updatePointForEvent(event);
    KXMovieView::mouseDragged(event);
}

void KXSmallPreview::mouseUp(LMEvent* event)
{
    // No point is needed here: a release previews any selected plug-in.
    if (_PluginRec* plugin = RKEffects().RKGetSelectedPluginOfCurrentTab())
        KXPluginController::sharedInstance().previewPluginQuick(plugin, this);
    KXMovieView::mouseUp(event);
}

void KXSmallPreview::drawRect(LMRect dirtyRect)
{
    KXMovieView::drawRect(dirtyRect);
    if (!supportsPointPicking())
        return;
    // The picked point as a white dot, in the view's own y-up coordinates.
    const LMRect b = bounds();
    // The dot is one unit wide, so it stops at width - 1: x = 640 in a 320 wide view gives 320,
    // held to 319. The inner max keeps the upper limit from falling below 0, which std::clamp does
    // not allow.
    const float x = std::clamp(mPoint.x * b.size.width / 640.0f, 0.0f, std::max(0.0f, b.size.width - 1));
    const float y = std::clamp(b.size.height - mPoint.y * b.size.height / 480.0f, 0.0f, std::max(0.0f, b.size.height - 1));
    LMColor::whiteColor()->set();
    LMRectFill(LMMakeRect(b.origin.x + x, b.origin.y + y, 1, 1));
}

LMCursor* KXSmallPreview::crosshairCursor()
{
    // Drawn by the picture "crosshair", its hot spot at its centre; made once.
    static LMCursor* const cursor = [] {
        LMRef<LMImage> image = LMImage::imageNamed("crosshair");
        return image ? new LMCursor(image.get(), LMMakePoint(8, 8)) : LMCursor::crosshairCursor();
    }();
    return cursor;
}

void KXSmallPreview::resetCursorRects()
{
    if (supportsPointPicking())
        addCursorRect(bounds(), crosshairCursor());
}
