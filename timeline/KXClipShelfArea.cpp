/*
 * Builds a vertically scrolling pane around the clip shelf and reflows the shelf whenever the
 * visible area changes size. The constructor only wires the views; awakeFromLayout runs afterwards
 * to add the track and fill it.
 */
#include "timeline/KXClipShelfArea.h"

#include "platform/loom/foundation/LMNotificationCenter.h"

KXClipShelfArea::KXClipShelfArea(LMRect frame)
{
    mScrollView = LMMake<LMScrollView>(frame);
    mScrollView->setHasHorizontalScroller(false);
    mScrollView->setHasVerticalScroller(true);
    mScrollView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    const LMSize content = mScrollView->contentSize();
    mShelf = LMMake<DMClipShelf>(LMMakeRect(0, 0, content.width, content.height));
    mShelf->setAutoresizingMask(LMViewWidthSizable);
    mScrollView->setDocumentView(mShelf.get());
    // The shelf lays its columns out again when the area it is seen through
    // changes size.
    LMView* clip = mScrollView->contentView();
    // Posting must be on, or the observer below would hear nothing of a resize.
    clip->setPostsFrameChangedNotifications(true);
    DMClipShelf* shelf = mShelf.get();
    LMNotificationCenter::defaultCenter().addObserver(
        this, [shelf](LMNotification*) { shelf->clipTrack()->reflowWithAnimation(false); },
        LMViewFrameDidChangeNotification, clip);
}

KXClipShelfArea::~KXClipShelfArea()
{
    // The observer's lambda holds a bare shelf pointer, so it must go before the members release
    // the shelf.
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

void KXClipShelfArea::awakeFromLayout()
{
    mShelf->addTrackNow();
    mShelf->awakeFromLayout();
    mShelf->clipTrack()->updateContents();
}
