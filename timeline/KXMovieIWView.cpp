/*
 * Keeps the monitor's picture fitted above a strip at the bottom of its superview, with the
 * scrubber bar directly under it. A change of the superview's frame arrives as a notification, is
 * turned into a new frame and goes through setFrame(), which moves the bar along. The height of
 * the strip is learned once from the laid-out frame and shared by all views of this class.
 */
#include "timeline/KXMovieIWView.h"

#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/ImprovedView.h"

namespace {

// Zero means not learned yet, so a frame at y 0 leaves it open for a later one.
float gBottomOffset = 0;

} // namespace

KXMovieIWView::KXMovieIWView(LMRect frame, Neighbours neighbours) : LMView(frame), mNeighbours(std::move(neighbours)) {}

KXMovieIWView::~KXMovieIWView()
{
    if (mObserving)
        LMNotificationCenter::defaultCenter().removeObserver(this);
}

float KXMovieIWView::bottomOffset() { return gBottomOffset; }
void KXMovieIWView::resetBottomOffset() { gBottomOffset = 0; }

LMRect KXMovieIWView::refitFrame(LMRect superFrame, float bottomOffset,
                                 const std::function<LMRect(LMRect)>& bestVideoRect)
{
    // With an offset of 60, a superview of 640 by 480 at the origin leaves 640 by 420 at y 60 for
    // the picture.
    LMRect r = superFrame;
    r.origin.y += bottomOffset;
    r.size.height -= bottomOffset;
    return bestVideoRect ? bestVideoRect(r) : r;
}

LMRect KXMovieIWView::scrubberFrameUnder(LMRect monitor, float scrubberHeight, float sideMargin)
{
    // A monitor at (20, 60), 400 wide, with a bar 24 high and a margin of 8 gives the bar (12,
    // 36), 416 by 24.
    return LMIntegralRect(LMMakeRect(monitor.origin.x - sideMargin, monitor.origin.y - scrubberHeight,
                                     monitor.size.width + 2 * sideMargin, scrubberHeight));
}

void KXMovieIWView::awakeFromLayout()
{
    rememberBottomOffsetWithFrame(frame());
    LMView* super = superview();
    if (super && !mObserving) {
        super->setPostsFrameChangedNotifications(true);
        LMNotificationCenter::defaultCenter().addObserver(this, &KXMovieIWView::superFrameChanged,
                                                          LMViewFrameDidChangeNotification, super);
        mObserving = true;
    }
}

void KXMovieIWView::adjustScrubberBeforeShowingWindowFirstTime()
{
    superFrameChanged(nullptr);
    // Called directly because setFrame() moves the bar only once the window counts as fully
    // loaded.
    keepScrubberUnderMovieViewFrame(frame());
}

void KXMovieIWView::superFrameChanged(LMNotification*)
{
    LMView* super = superview();
    if (!super)
        return;
    setFrame(refitFrame(super->frame(), gBottomOffset, mNeighbours.bestVideoRect));
    setNeedsDisplay(true);
}

void KXMovieIWView::rememberBottomOffsetWithFrame(LMRect frame)
{
    if (gBottomOffset == 0 && windowFullyLoaded())
        gBottomOffset = frame.origin.y;
}

void KXMovieIWView::keepScrubberUnderMovieViewFrame(LMRect frame)
{
    if (!window() || !superview())
        return;
    LMView* scrubber = mNeighbours.scrubber ? mNeighbours.scrubber() : nullptr;
    if (!scrubber)
        return;
    // Window coordinates are the common ground between the two superviews.
    const LMRect f = superview()->convertRectToView(frame, nullptr);
    const float margin = mNeighbours.scrubberSideMargin ? mNeighbours.scrubberSideMargin() : 0;
    LMRect target = scrubberFrameUnder(f, scrubber->frame().size.height, margin);
    // The bar's frame is in its own superview's coordinates.
    if (LMView* barSuper = scrubber->superview())
        target = barSuper->convertRectFromView(target, nullptr);
    improvedSetFrame(scrubber, target, true);
}

void KXMovieIWView::setFrame(LMRect frame)
{
    if (windowFullyLoaded()) {
        rememberBottomOffsetWithFrame(frame);
        // Uses the new frame passed in, as frame() still returns the old one here.
        keepScrubberUnderMovieViewFrame(frame);
    }
    LMView::setFrame(frame);
}
