/*
 * Draws the bookmark pictures in the time bar and turns a press close to one into a play head
 * move. Drawing and pressing both work on the array last handed to setBookmarks and do nothing
 * unless isDrawable holds. A press is converted from view pixels to timeline frames before the
 * nearest bookmark is looked up.
 */
#include "timeline/KXBookmarkOverlay.h"

#include "timeline/KXBookmark.h"
#include "timeline/KXPlayHeadMgr.h"

#include "shell/KXImageUtil.h"
#include "shell/KXPreferences.h"

#include "platform/loom/views/LMImage.h"

LMRef<KXBookmarkOverlay> KXBookmarkOverlay::bookmarkOverlay()
{
    return LMMake<KXBookmarkOverlay>();
}

bool KXBookmarkOverlay::isDrawable() const
{
    return hasDrawableFrame() && mBookmarks && mBookmarks->count() > 0;
}

void KXBookmarkOverlay::drawInRect(LMRect)
{
    if (!isDrawable())
        return;
    LMRef<LMImage> image = KXImageUtil::imageNamed("Bookmark");
    for (const LMRef<LMObject>& element : mBookmarks->objects())
        if (auto* bookmark = LMCast<KXBookmark>(element.get()))
            drawMarkImage(image.get(), bookmark->location());
}

KXBookmark* KXBookmarkOverlay::findBookmarkNearPoint(LMPoint point, int32_t tolerance) const
{
    return KXBookmark::findBookmarkInArray(mBookmarks.get(), frameAtViewPoint(point), frameToleranceForPixels(tolerance));
}

bool KXBookmarkOverlay::mouseDown(LMEvent* event)
{
    if (!isDrawable() || !isEnabled() || !event)
        return false;
    const LMPoint point = ownerPointOfEvent(event);
    if (!LMPointInRect(point, frame()))
        return false;
    KXBookmark* found = findBookmarkNearPoint(point, kClickTolerance);
    // With timeline snapping switched on the press is declined even when a bookmark was found.
    if (!found || KXPreferences::shouldEnableTimelineSnapping())
        return false;
    // Moving the play head runs code outside this class, so the overlay holds a reference to
    // itself until tracking ends, and the location is read before the call because found is only a
    // borrowed pointer.
    const LMRef<KXBookmarkOverlay> keep(this);
    const int32_t location = found->location();
    KXPlayHeadMgr::setPlayHead(location, this, KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagScrollModerate);
    return trackPressOnMark(location);
}
