#pragma once
// The chapter markers of the whole movie in the timeline's time bar: one
// "ChapterMarker" picture per chapter at its frame, and a press on one
// moves the play head there. The timeline view draws it with the project's
// chapter list (built anew for each drawing); the overlay keeps no list.
// While timeline snapping is on the view takes the press instead and
// reaches chapters through its snap locations.
#include "timeline/KXTimeBarMarkOverlay.h"

#include "platform/loom/foundation/LMArray.h"

class KXChapterReference;

class KXChapterMarkerOverlay : public KXTimeBarMarkOverlay {
public:
    static LMRef<KXChapterMarkerOverlay> chapterMarkerOverlay();
    static LMRef<LMImage> chapterMarkerImage();

    // Draws nothing: the view draws the chapters through the next call.
    void drawInRect(LMRect rect) override;
    void drawInRect(LMRect rect, const LMArray* chapterReferences);
    bool mouseDown(LMEvent* event) override;
    bool isDrawable() const { return hasDrawableFrame(); }
    // The nearest chapter within a pixel tolerance of a point of the owner.
    KXChapterReference* findChapterReferenceInArray(const LMArray* references, LMPoint point, int32_t tolerance) const;
};
