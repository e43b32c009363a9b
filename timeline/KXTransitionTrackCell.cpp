/*
 * Draws a transition in the video track as a bar stretched between two end pieces, with an arrow
 * symbol on top and a progress bar while its clip renders. The placement, at a clip's start, at
 * its end or between two clips, is worked out once per question and steers the widened outline,
 * the choice of images and the shift of the progress bar. The other input is the mode, which the
 * shorter overloads read from the shared timeline view and pass on. Without a clip the cell draws
 * nothing.
 */
#include "timeline/KXTransitionTrackCell.h"

#include "timeline/KXClipRenderProgress.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include "core/RKClip.h"
#include "core/RKEffectsServices.h"
#include "core/RKServiceRegistry.h"
#include "shell/KXImageUtil.h"
#include "shell/RectUtils.h"
#include "shell/UserInterfaceUtil.h"

#include <cmath>

namespace {

LMRect toLM(KXRect r)
{
    return LMMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

KXRect toKX(LMRect r)
{
    return KXMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

} // namespace

KXTransitionTrackCell::KXTransitionTrackCell(KXCommonVideoClipCell* cell) : mCell(cell) {}

KXTransitionTrackCell::~KXTransitionTrackCell()
{
}

LMRef<LMString> KXTransitionTrackCell::toolTipString() const
{
    if (!rkClip() || !rkClip()->name)
        return nullptr;
    return LMString::string(rkClip()->name->utf8());
}

// The bar is as high as its unselected fill image; a missing image gives 0.
float KXTransitionTrackCell::standardHeight()
{
    LMRef<LMImage> fill = KXImageUtil::imageNamed("transClip-fill-N");
    return fill ? fill->size().height : 0.0f;
}

// A plugin's own kind takes precedence. Without an effect or plugin, the frames taken from the
// neighbours decide: only from before means a clip's end, only from after a clip's start, and both
// or neither means between clips.
int32_t KXTransitionTrackCell::placement() const
{
    if (rkClip() && rkClip()->effect) {
        RKEffectsServices& effects = RKEffects();
        if (_PluginRec* plugin = effects.RKGetEffectPlugin(rkClip()->effect))
            return effects.RKGetPluginKind(plugin);
    }
    const bool before = rkClip() && rkClip()->framesTakenBefore != 0;
    const bool after = rkClip() && rkClip()->framesTakenAfter != 0;
    if (before == after)
        return KXTransitionKindBetweenClips;
    return before ? KXTransitionKindClipEnd : KXTransitionKindClipStart;
}

bool KXTransitionTrackCell::clipViewerModeNow()
{
    KXTimelineView* view = KXTimelineView::instance();
    // The ratio must be exactly 0, so during a change of mode the timeline look is used. Having no
    // view counts as clip viewer.
    return !view || view->modeRatio() == 0.0f;
}

LMRect KXTransitionTrackCell::totalEnclosingRect(LMRect rect) const
{
    return totalEnclosingRect(rect, clipViewerModeNow());
}

// Widens the cell's rect so that its end pieces reach over the neighbours; left is negative
// because it moves the edge outwards. Between clips, a cell at x 100 and 40 wide becomes x 89,
// width 63 in the clip viewer, and x 92, width 57 in the timeline.
LMRect KXTransitionTrackCell::totalEnclosingRect(LMRect rect, bool clipViewerMode) const
{
    if (!rkClip())
        return rect;
    float left, right;
    switch (placement()) {
    case KXTransitionKindClipStart:
        left = 0.0f;
        right = clipViewerMode ? 12.0f : 8.0f;
        break;
    case KXTransitionKindClipEnd:
        left = clipViewerMode ? -11.0f : -7.0f;
        right = 1.0f;
        break;
    default:
        left = clipViewerMode ? -11.0f : -7.0f;
        right = clipViewerMode ? 12.0f : 8.0f;
        break;
    }
    // Narrow cells get tiny caps from imageNames, which do not reach over the neighbours. Both
    // places must test the same width, or the outline and the images would no longer match.
    if (rect.size.width < kNarrowWidth)
        left = right = 0.0f;
    // The extra point on each side is added after the narrow test, so in the timeline even a
    // narrow cell grows by 2.
    if (!clipViewerMode) {
        left -= 1.0f;
        right += 1.0f;
    }
    return LMMakeRect(rect.origin.x + left, rect.origin.y, rect.size.width + right - left, rect.size.height);
}

// Composes names from mode, piece and selection. A selected transition at a clip's end in the
// timeline gives transTime-leftTab-H-blue, transTime-fill-H-blue and transTime-rightCap-H-blue.
// Graphite is used only in the clip viewer without the blue theme.
KXTransitionTrackCell::ImageNames KXTransitionTrackCell::imageNames(bool clipViewerMode, bool selected,
                                                                          LMRect cellRect, bool blueTheme) const
{
    ImageNames names;
    const int32_t kind = placement();
    const std::string base = clipViewerMode ? "transClip" : "transTime";
    std::string suffix = selected ? "-H" : "-N";
    if (selected)
        suffix += (!clipViewerMode || blueTheme) ? "-blue" : "-graphite";
    const char* left = kind == KXTransitionKindClipStart ? "-leftCap" : "-leftTab";
    const char* right = kind == KXTransitionKindClipEnd ? "-rightCap" : "-rightTab";
    names.left = base + left + suffix;
    names.center = base + "-fill" + suffix;
    names.right = base + right + suffix;
    // The tiny cap serves both sides, both modes and either selection state; the fill keeps its
    // full name.
    if (cellRect.size.width < kNarrowWidth)
        names.left = names.right = "transTime-tinyCap";
    names.symbol = kind == KXTransitionKindClipStart ? "trans-arrow-left"
                   : kind == KXTransitionKindClipEnd ? "trans-arrow-right"
                                                     : "trans-arrow-both";
    return names;
}

void KXTransitionTrackCell::images(LMRef<LMImage>* left, LMRef<LMImage>* center, LMRef<LMImage>* right,
                                      LMRef<LMImage>* symbol, bool clipViewerMode, bool selected,
                                      LMRect cellRect) const
{
    // Callers pass null for images they do not need. The others are cleared first, so that without
    // a clip they come back null instead of holding old images.
    for (LMRef<LMImage>* out : {left, center, right, symbol})
        if (out)
            *out = nullptr;
    if (!rkClip())
        return;
    const ImageNames names = imageNames(clipViewerMode, selected, cellRect, UserInterfaceUtil::isBlueTheme());
    if (left)
        *left = KXImageUtil::imageNamed(names.left);
    if (center)
        *center = KXImageUtil::imageNamed(names.center);
    if (right)
        *right = KXImageUtil::imageNamed(names.right);
    if (symbol)
        *symbol = KXImageUtil::imageNamed(names.symbol);
}

LMRect KXTransitionTrackCell::renderRectFromEnclosingRect(LMRect enclosing) const
{
    return renderRectFromEnclosingRect(enclosing, clipViewerModeNow());
}

LMRect KXTransitionTrackCell::renderRectFromEnclosingRect(LMRect e, bool clipViewerMode) const
{
    LMRef<LMImage> center;
    // Only the fill's height matters here, so the unselected image will do.
    images(nullptr, &center, nullptr, nullptr, clipViewerMode, false, e);
    const float centerHeight = center ? center->size().height : 0.0f;
    LMRect bar = toLM(KXCenterRectInRect(KXMakeRect(0, 0, e.size.width - 2.0f, 4.0f), toKX(e)));
    bar.origin.x += 1.0f;
    bar.size.width -= 1.0f;
    // Lowers y by half the fill's height less one point, but never below the cell's own y. From a
    // centred y of 18, a fill 20 high gives 9.
    bar.origin.y = std::max(bar.origin.y - centerHeight / 2.0f + 1.0f, e.origin.y);
    if (clipViewerMode) {
        const int32_t kind = placement();
        if (kind == KXTransitionKindClipEnd)
            bar.origin.x -= 2.0f;
        else if (kind == KXTransitionKindClipStart)
            bar.origin.x += 2.0f;
    }
    // Rounding to whole points can change the height, so it is set back to 4 afterwards.
    bar = LMIntegralRect(bar);
    bar.size.height = 4.0f;
    return bar;
}

float KXTransitionTrackCell::renderFraction() const
{
    if (!rkClip())
        return 0.0f;
    const float length = static_cast<float>(RKGetClipDuration(rkClip()));
    // A clip of no length has nothing left to render.
    if (length <= 0.0f)
        return 1.0f;
    // 30 rendered frames of 120 give 0.25. Both numbers are floats, as a division of integers
    // would give 0 until the end.
    return static_cast<float>(KXClipFramesRendered(rkClip())) / length;
}

void KXTransitionTrackCell::drawWithFrame(LMRect frame, DynamicTrackHost* host)
{
    drawWithFrame(frame, host, 1.0f);
}

void KXTransitionTrackCell::drawWithFrame(LMRect frame, DynamicTrackHost*, float alpha)
{
    if (!rkClip())
        return;
    const bool clipViewerMode = clipViewerModeNow();
    LMRef<LMImage> left, center, right, symbol;
    images(&left, &center, &right, &symbol, clipViewerMode, rkClip()->selected != 0, frame);
    // The alpha applies to the bar alone; the symbol has its own strength below.
    UserInterfaceUtil::drawHorzScaledWidgetInRect(totalEnclosingRect(frame, clipViewerMode), left.get(),
                                                  center.get(), right.get(), nullptr, LMCompositeSourceOver, alpha,
                                                  true);
    LMRect symbolRect = frame;
    symbolRect.size.height -= 1.0f;
    if (clipViewerMode)
        symbolRect.origin.y += 1.0f;
    // The symbol is left out when it does not fit the cell, and drawn at half strength while the
    // clip volume markers are displayed.
    if (symbol && KXImageUtil::doesImageFitInRect(symbol.get(), symbolRect)) {
        KXTimelineView* view = KXTimelineView::instance();
        const float fraction = view && view->shouldDisplayClipVolumeMarkers() ? 0.5f : 1.0f;
        KXImageUtil::drawImageCenteredInRect(symbol.get(), symbolRect, LMCompositeSourceOver, fraction);
    }
    drawRenderProgressWithFrame(frame);
}

void KXTransitionTrackCell::drawRenderProgressWithFrame(LMRect frame)
{
    // Ordinary drawing always passes through here, so the progress bar disappears with the first
    // redraw after rendering ends.
    if (!rkClip() || !RKIsRenderingClip(rkClip()))
        return;
    UserInterfaceUtil::drawFancyRenderProgressInRect(renderRectFromEnclosingRect(frame), renderFraction());
}

void KXTransitionTrackCell::updateRenderProgress()
{
    KXTimelineView* view = KXTimelineView::instance();
    if (!view)
        return;
    const LMRect present = view->videoTrack()->cellPresentRect(this);
    // Marks only the progress strip for redraw and not the whole cell. Starting from the widened
    // rect makes the strip reach at least as far as the bar drawn from the plain frame.
    view->setNeedsDisplayInRect(renderRectFromEnclosingRect(totalEnclosingRect(present)));
}
