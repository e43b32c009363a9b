#pragma once
// The clip shelf: the scrolling pane in which imported and captured clips
// wait before they go into the movie. It hosts one shelf track, follows the
// project's shelf list through its change notices (scrolling to clips that
// are added or change and placing new clips on the first free slot), and
// carries the shelf's split, delete, select-all and contextual menu. A
// rubber band over empty space selects clips. Its coordinates are flipped
// (y grows downwards) except while it renders a drag image.
#include "timeline/DynamicMatrix.h"
#include "timeline/KXClipShelfTrack.h"
#include "timeline/KXMarqueeOverlay.h"

#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMNotificationCenter.h"

#include <memory>

class DMClipShelf : public DynamicMatrix {
public:
    // The shelf's background grey.
    static constexpr float kBackgroundGrey = 194.0f / 255.0f;
    // The delete key.
    static constexpr char16_t kDeleteCharacter = 0x7F;

    explicit DMClipShelf(LMRect frame, DynamicTrackClock& clock = DynamicTrackRunLoopClock());
    ~DMClipShelf() override;
    // The shelf made last; none before.
    static DMClipShelf* instance();

    // Once the view is in its scroll view: 4 points taller and following
    // the shelf list. The track joins on the next pass of the run loop
    // after creation; addTrackNow adds it at once (a no-op once it has).
    void awakeFromLayout();
    // The enclosing scroll view's line: the standard cell's height / 2.1.
    static float shelfLineScroll();
    void addTrackNow();
    void shelfDidChange(LMNotification* notification);

    KXClipShelfTrack* clipTrack() const noexcept { return mClipTrack.get(); }
    KXMarqueeOverlay* marqueeOverlay() const noexcept { return mMarqueeOverlay.get(); }
    LMPoint firstFreeCell() { return mClipTrack->firstFreeCell(); }
    LMPoint pushDisplaceAfterPoint(LMPoint point) { return pushDisplaceAtPoint(point, 1); }
    LMPoint pushDisplaceAtPoint(LMPoint point, int32_t offset);
    void addCellWithClip(_RKClip* clip, bool addToRKClipList);
    DynamicTrackCell* cellWithClipAfterCell(_RKClip* clip, DynamicTrackCell* cell);

    void drawRect(LMRect rect) override;
    void setIsDrawingOffscreen(bool offscreen) noexcept { mIsDrawingOffscreen = offscreen; }
    bool isFlipped() const override { return !mIsDrawingOffscreen; }

    // Actions and edits.
    void shelfMatrixClicked(LMObject* sender);
    void prepareForClear() override;
    void updateForEdit() override;
    void selectAll(LMObject* sender);
    void selectSimilarClips() { mClipTrack->selectSimilarClips(); }
    void splitClip(LMObject* sender);
    void unhandledMouseDown(LMEvent* event, LMPoint point) override;
    void keyDown(LMEvent* event) override;
    LMMenu* menuForEvent(LMEvent* event) override;
    void scrollToSelection();

private:
    LMRef<KXClipShelfTrack> mClipTrack;
    LMRef<KXMarqueeOverlay> mMarqueeOverlay;
    bool mIsDrawingOffscreen = false;
    bool mObserving = false;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
