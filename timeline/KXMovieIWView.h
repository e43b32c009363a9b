#pragma once
// The monitor's frame in the project window: it keeps the monitor at the
// largest size of the project's display aspect ratio that fits above a fixed
// bottom margin of its superview, and keeps the scrubber bar directly under
// the monitor and as wide as it plus the bar's side margins. The bottom
// margin is taken once per process, from the first frame the view gets once
// the window is fully loaded.
#include "platform/loom/views/LMView.h"

#include <functional>

class LMNotification;

class KXMovieIWView : public LMView {
public:
    // What the view asks of the window: whether it is fully loaded, the
    // scrubber bar with its side margin, and the best video rectangle of the
    // current format inside a rectangle.
    struct Neighbours {
        std::function<bool()> windowFullyLoaded;
        std::function<LMView*()> scrubber;
        std::function<float()> scrubberSideMargin;
        std::function<LMRect(LMRect)> bestVideoRect;
    };

    KXMovieIWView(LMRect frame, Neighbours neighbours);
    ~KXMovieIWView() override;

    // The rules on their own: the monitor's frame in a superview's frame
    // less the bottom offset, and the scrubber's frame under a monitor
    // (window coordinates), made integral.
    static LMRect refitFrame(LMRect superFrame, float bottomOffset, const std::function<LMRect(LMRect)>& bestVideoRect);
    static LMRect scrubberFrameUnder(LMRect monitorInWindow, float scrubberHeight, float sideMargin);

    // The bottom offset of the process (0 until taken); tests reset it.
    static float bottomOffset();
    static void resetBottomOffset();

    void awakeFromLayout();
    void adjustScrubberBeforeShowingWindowFirstTime();
    void superFrameChanged(LMNotification* notification);
    void rememberBottomOffsetWithFrame(LMRect frame);
    void keepScrubberUnderMovieViewFrame(LMRect frame);
    void setFrame(LMRect frame) override;

private:
    bool windowFullyLoaded() const { return mNeighbours.windowFullyLoaded && mNeighbours.windowFullyLoaded(); }

    Neighbours mNeighbours;
    bool mObserving = false;
};
