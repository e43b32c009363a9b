#include "shell/KXSmallPreviews.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/foundation/LMNotificationCenter.h"

#include <algorithm>

namespace {

// The point a plug-in takes picked in the picture.
constexpr uint32_t kPluginTakesPoint = 0x400;

LMRect gLayedOutBounds{};

} // namespace

KXSmallBlackPreview::KXSmallBlackPreview(LMRect frame) : LMView(frame) { awakeFromLayout(); }

LMRect KXSmallBlackPreview::layedOutBounds() { return gLayedOutBounds; }

void KXSmallBlackPreview::awakeFromLayout() { gLayedOutBounds = bounds(); }

void KXSmallBlackPreview::resizeForCurrentVideoFormat()
{
    const LMRect current = bounds();
    if (current != gLayedOutBounds) {
        // Back to the laid-out size around the centre first, so repeated
        // format changes never shrink the box step by step.
        const float dw = gLayedOutBounds.size.width - current.size.width;
        const float dh = gLayedOutBounds.size.height - current.size.height;
        LMRect frame = this->frame();
        if (dw != 0) {
            frame.origin.x -= dw / 2;
            frame.size.width += dw;
        }
        // A box laid out at 160 x 120 and now 160 x 90 gives dh = 30: the origin moves by 15 and
        // the height returns to 120, so the centre stays put.
        if (dh != 0) {
            frame.origin.y -= dh / 2;
            frame.size.height += dh;
        }
        setFrame(frame);
    }
    // Read again because setFrame above may have changed it; the fit must start from the restored
    // size, not the old one.
    const LMRect frame = this->frame();
    const LMRect best = RKMediaLayer().bestVideoRectWithinRect(frame, false);
    if (best != frame)
        setFrame(best);
}

void KXSmallBlackPreview::drawRect(LMRect dirtyRect)
{
    LMColor::blackColor()->set();
    LMRectFill(dirtyRect);
    // The picked point, stored in format pixels from the top left, mapped
    // back into the box (whose y grows upwards) and kept inside it.
    float x = 0, y = 0;
    RKEffects().pluginPickedPoint(&x, &y);
    const int32_t width = RKMediaLayer().KXGetVideoWidth();
    const int32_t height = RKMediaLayer().KXGetVideoHeight();
    const LMRect box = bounds();
    // Without a format size there is nothing to divide by, and in a box under one pixel the upper
    // clamp limit would fall below the lower one, which std::clamp does not allow. The box then
    // stays plain black.
    if (width <= 0 || height <= 0 || box.size.width < 1 || box.size.height < 1)
        return;
    const float markX = std::clamp(x * box.size.width / width, 0.0f, box.size.width - 1);
    // With a 720 x 480 format and a 180 x 120 box, the point (360, 120) lands at x = 90, y = 120 -
    // 30 = 90. A y of 0 gives 120, clamped to 119 so the mark stays in the top row.
    const float markY = std::clamp(box.size.height - y * box.size.height / height, 0.0f, box.size.height - 1);
    LMColor::whiteColor()->set();
    LMRectFill(LMMakeRect(box.origin.x + markX, box.origin.y + markY, 1, 1));
}

void KXSmallBlackPreview::setXAndY(float x, float y)
{
    // The plug-in records keep the point on a 640 x 480 picture, whatever
    // the box's size.
    const float width = static_cast<float>(RKMediaLayer().KXGetVideoWidth());
    const float height = static_cast<float>(RKMediaLayer().KXGetVideoHeight());
    // In a 720 x 576 format the centre (320, 240) is stored as (360, 288).
    RKEffects().setPluginPickedPoint(x * width / 640.0f, y * height / 480.0f);
    setNeedsDisplay(true);
}

bool KXSmallBlackPreview::selectedPluginTakesPoint()
{
    _PluginRec* plugin = RKEffects().RKGetSelectedPluginOfCurrentTab();
    return plugin && (RKEffects().RKGetPluginFlags(plugin) & kPluginTakesPoint) != 0;
}

void KXSmallBlackPreview::mouseDown(LMEvent* event)
{
    LMView* preview = selectedPluginTakesPoint() ? smallPreview() : nullptr;
    if (!preview) {
        LMView::mouseDown(event);
        return;
    }
    // Holds the preview to the end of the method, since showing and drawing it run other code. It
    // has to be shown and drawn before it gets the click.
    LMRef<LMView> keep(preview);
    displaySmallPreview();
    preview->display();
    // The live preview picks the point under the pointer at once.
    preview->mouseDown(event);
    preview->mouseDragged(event);
}

void KXSmallBlackPreview::mouseDragged(LMEvent* event)
{
    // The test is made again for each drag event, so a drag follows the plug-in selected at that
    // moment.
    LMView* preview = selectedPluginTakesPoint() ? smallPreview() : nullptr;
    if (preview)
        preview->mouseDragged(event);
    else
        LMView::mouseDragged(event);
}

LMView* KXSmallBlackEffectsPreview::smallPreview() { return LMCast<LMView>(RKEffects().previewView(kRKFilterPreview)); }
void KXSmallBlackEffectsPreview::displaySmallPreview() { RKEffects().displaySmallPreview(kRKFilterPreview); }
LMView* KXSmallBlackTitlesPreview::smallPreview() { return LMCast<LMView>(RKEffects().previewView(kRKTitlePreview)); }
void KXSmallBlackTitlesPreview::displaySmallPreview() { RKEffects().displaySmallPreview(kRKTitlePreview); }
LMView* KXSmallBlackTransitionsPreview::smallPreview()
{
    return LMCast<LMView>(RKEffects().previewView(kRKTransitionPreview));
}
void KXSmallBlackTransitionsPreview::displaySmallPreview() { RKEffects().displaySmallPreview(kRKTransitionPreview); }

KXInkwellView::~KXInkwellView() { LMNotificationCenter::defaultCenter().removeObserver(this); }

void KXInkwellView::drawRect(LMRect dirtyRect)
{
    if (_RKProject* project = RKGetProject()) {
        const int32_t frame = RKTimeline().KXGetPlayHead();
        int32_t offset = 0;
        // The search fills offset, which tells the drawing which frame of the clip to show. With
        // no clip at the play head, or one that is not rendering, only the base drawing runs.
        _RKClip* clip = RKFindClipAtFrame(project->timelineClips, frame, &offset);
        if (clip && RKIsRenderingClip(clip))
            RKTimeline().displayFrameFromRenderingClip(offset, clip, this);
    }
    LMView::drawRect(dirtyRect);
}

void KXInkwellView::viewDidEndLiveResize()
{
    LMView::viewDidEndLiveResize();
    setNeedsDisplay(true);
}
