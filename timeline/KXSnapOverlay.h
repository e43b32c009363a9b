#pragma once
// The timeline view's snap lines: the yellow vertical lines that show where
// a dragged edge has snapped, in a local space whose x counts frames of the
// movie and whose y is the owner view's own vertical range. A drawing pass
// that shows a new snap (more or fewer lines, or a line at another frame)
// plays the "TorvelSnap" sound once, from its start.
#include "timeline/KXTimelineSnapping.h"
#include "timeline/ViewOverlay.h"

#include <vector>

class KXSnapOverlay : public ViewOverlay {
public:
    static constexpr float kMinimumSize = 10.0f;
    static constexpr float kLineWidth = 1.5f;

    static LMRef<KXSnapOverlay> snapOverlay();

    const std::vector<KXSnapLine>& lines() const noexcept { return mLineArray; }
    // What the last drawing pass showed; none after a pass that could not draw.
    const std::vector<KXSnapLine>& lastLines() const noexcept { return mLastLineArray; }
    void addSnapLineAtFrame(int32_t frame, float top, float bottom);
    void deleteSnapLines();

    bool isDrawable() const;
    void drawInRect(LMRect rect) override;
    // Plays the sound when the preference allows and the lines make a new
    // snap; a failure of the sound is ignored.
    void playSnapSoundIfNeeded();

private:
    std::vector<KXSnapLine> mLineArray;
    std::vector<KXSnapLine> mLastLineArray;
    bool mRemembered = false;
};
