#pragma once
// The small time-code label beside a play head (the timeline's play-head
// overlay and the scrubber bar): the text of a frame count, placed just
// right of the play-head marker when there is room before the visible right
// edge, else flipped to its left. Class operations only.
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMStringDrawing.h"

class LMColor;
class LMView;

class KXTimeCodeDisplay {
public:
    KXTimeCodeDisplay() = delete;

    // A point size of exactly 0 is the small system font size. Each
    // out-argument is filled only when given.
    static void getTimeCodeInfoForFrames(int32_t frames, LMView* view, float pointSize, LMRect bounds,
                                         LMRect playHeadRect, LMRect* outRect, LMRef<LMString>* outString,
                                         LMStringAttributes* outAttributes);
    static LMRect rectForFrames(int32_t frames, LMView* view, float pointSize, LMRect bounds, LMRect playHeadRect);
    // With a background colour the label's rectangle is filled first and the
    // text drawn in black; with nil only the text is drawn.
    static void drawForFrames(int32_t frames, LMView* view, float pointSize, LMRect bounds, LMRect playHeadRect,
                              LMColor* backgroundColor);
};
