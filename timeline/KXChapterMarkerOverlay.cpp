/*
 * Draws one picture at each chapter's movie frame and turns a press on a picture into a play head
 * move. Drawing uses the list its caller passes in, while a press builds a new list from the
 * project, so neither needs the other to have run first. Hit testing turns the point and the pixel
 * tolerance into frames and leaves the search to KXChapterReference.
 */
#include "timeline/KXChapterMarkerOverlay.h"

#include "timeline/KXChapterReference.h"
#include "timeline/KXPlayHeadMgr.h"

#include "shell/KXImageUtil.h"
#include "shell/KXPreferences.h"

#include "platform/loom/views/LMImage.h"

LMRef<KXChapterMarkerOverlay> KXChapterMarkerOverlay::chapterMarkerOverlay()
{
    return LMMake<KXChapterMarkerOverlay>();
}

LMRef<LMImage> KXChapterMarkerOverlay::chapterMarkerImage()
{
    return KXImageUtil::imageNamed("ChapterMarker");
}

void KXChapterMarkerOverlay::drawInRect(LMRect) {}

void KXChapterMarkerOverlay::drawInRect(LMRect, const LMArray* references)
{
    if (!isDrawable() || !references || references->count() == 0)
        return;
    LMRef<LMImage> image = chapterMarkerImage();
    for (size_t i = 0; i < references->count(); ++i)
        drawMarkImage(image.get(), KXChapterReferenceAt(references, i)->globalLocation());
}

KXChapterReference* KXChapterMarkerOverlay::findChapterReferenceInArray(const LMArray* references, LMPoint point,
                                                                        int32_t tolerance) const
{
    return KXChapterReference::findChapterReferenceInArray(references, frameAtViewPoint(point),
                                                           frameToleranceForPixels(tolerance));
}

bool KXChapterMarkerOverlay::mouseDown(LMEvent* event)
{
    if (!isDrawable() || !isEnabled() || !event)
        return false;
    if (KXPreferences::shouldEnableTimelineSnapping())
        return false;
    const LMPoint point = ownerPointOfEvent(event);
    if (!LMPointInRect(point, frame()))
        return false;
    LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
    if (!references || references->count() == 0)
        return false;
    KXChapterReference* found = findChapterReferenceInArray(references.get(), point, kClickTolerance);
    if (!found)
        return false;
    // Moving the play head can run other code that lets go of this overlay, and trackPressOnMark
    // still needs it afterwards, so this reference holds it until the return. The location is
    // copied out before the move for the tracking that follows.
    const LMRef<KXChapterMarkerOverlay> keep(this);
    const int32_t location = found->globalLocation();
    KXPlayHeadMgr::setPlayHead(location, this, KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagScrollModerate);
    return trackPressOnMark(location);
}
