/*
 * Works out the text, font, colour and rectangle of a play head's time-code label, and draws it.
 * getTimeCodeInfoForFrames does all the layout; rectForFrames and drawForFrames both go through
 * it, so the measured rectangle and the drawn one agree for the same arguments. No state is kept
 * between calls.
 */
#include "timeline/KXTimeCodeDisplay.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMView.h"
#include "shell/KXMiscUtils.h"

#include <algorithm>

namespace {

// Minutes, seconds and frames, with hours from one hour on.
constexpr int32_t kTimeCodeFlags = 8;
// Pixels between the play-head marker and the label.
constexpr float kLabelGap = 2.0f;

} // namespace

void KXTimeCodeDisplay::getTimeCodeInfoForFrames(int32_t frames, LMView* view, float pointSize, LMRect bounds,
                                                 LMRect playHeadRect, LMRect* outRect, LMRef<LMString>* outString,
                                                 LMStringAttributes* outAttributes)
{
    if (!outRect && !outString && !outAttributes)
        return;
    LMRef<LMString> text = KXMiscUtils::framesToTimeCode(frames, kTimeCodeFlags);
    if (pointSize == 0.0f)
        pointSize = LMFont::smallSystemFontSize();
    LMStringAttributes attributes;
    attributes.font = LMFont::systemFontOfSize(pointSize);
    attributes.foregroundColor = LMColor::blackColor();
    if (outRect) {
        // The text is measured with the same attributes it is later drawn with, or the rectangle
        // would not fit it.
        const LMSize size = LMStringSize(text->utf8(), attributes);
        float rightLimit = bounds.origin.x + bounds.size.width;
        if (view) {
            const LMRect visible = view->visibleRect();
            // The nearer of the two right edges counts, so a partly scrolled-out view flips the
            // label before it is cut off.
            rightLimit = std::min(rightLimit, visible.origin.x + visible.size.width);
        }
        const float markerRight = playHeadRect.origin.x + playHeadRect.size.width;
        const float room = rightLimit - (markerRight + kLabelGap);
        // With the marker spanning 90 to 100 and a label 40 wide, a right limit of 150 leaves 48
        // of room and x is 102. A limit of 130 leaves 28, so the label flips to x 48.
        const float x = room >= size.width ? markerRight + kLabelGap
                                           : playHeadRect.origin.x - size.width - kLabelGap;
        *outRect = LMMakeRect(x, bounds.origin.y, size.width, std::min(size.height, bounds.size.height));
    }
    if (outString)
        *outString = text;
    if (outAttributes)
        *outAttributes = attributes;
}

LMRect KXTimeCodeDisplay::rectForFrames(int32_t frames, LMView* view, float pointSize, LMRect bounds,
                                        LMRect playHeadRect)
{
    LMRect rect{};
    getTimeCodeInfoForFrames(frames, view, pointSize, bounds, playHeadRect, &rect, nullptr, nullptr);
    return rect;
}

void KXTimeCodeDisplay::drawForFrames(int32_t frames, LMView* view, float pointSize, LMRect bounds,
                                      LMRect playHeadRect, LMColor* backgroundColor)
{
    LMRect rect{};
    LMRef<LMString> text;
    LMStringAttributes attributes;
    getTimeCodeInfoForFrames(frames, view, pointSize, bounds, playHeadRect, &rect, &text, &attributes);
    if (backgroundColor) {
        // The state is saved because both set() calls change the current colour, which the
        // caller's later drawing would otherwise inherit.
        LMGraphicsContext::saveGraphicsState();
        backgroundColor->set();
        LMRectFill(rect);
        LMColor::blackColor()->set();
        LMStringDrawInRect(text->utf8(), rect, attributes);
        LMGraphicsContext::restoreGraphicsState();
    } else {
        LMStringDrawInRect(text->utf8(), rect, attributes);
    }
}
