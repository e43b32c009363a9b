#include "timeline/KXClipShelfArea.h"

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
}

void KXClipShelfArea::awakeFromLayout()
{
    mShelf->addTrackNow();
    mShelf->awakeFromLayout();
    mShelf->clipTrack()->updateContents();
}
