#pragma once
// The project's bookmarks in the timeline's time bar: one "Bookmark"
// picture per bookmark at its frame, and a press on one moves the play
// head there. The timeline view hands it the project's bookmark array
// before each drawing; the overlay keeps that array until the next.
#include "timeline/KXTimeBarMarkOverlay.h"

#include "platform/loom/foundation/LMArray.h"

class KXBookmark;

class KXBookmarkOverlay : public KXTimeBarMarkOverlay {
public:
    static LMRef<KXBookmarkOverlay> bookmarkOverlay();

    LMMutableArray* bookmarks() const noexcept { return mBookmarks.get(); }
    void setBookmarks(LMMutableArray* bookmarks) { mBookmarks = LMRef<LMMutableArray>(bookmarks); }

    void drawInRect(LMRect rect) override;
    bool mouseDown(LMEvent* event) override;
    // Also needs bookmarks to show.
    bool isDrawable() const;
    // The nearest bookmark within a pixel tolerance of a point of the owner.
    KXBookmark* findBookmarkNearPoint(LMPoint point, int32_t tolerance) const;

private:
    LMRef<LMMutableArray> mBookmarks;
};
