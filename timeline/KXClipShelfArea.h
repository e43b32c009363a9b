#pragma once
// The main window's clip shelf pane: the shelf in a scroll view with a
// vertical scroll bar, the shelf as wide as the visible area and growing
// downwards with its rows.
#include "timeline/DMClipShelf.h"

#include "platform/loom/views/LMScrollView.h"

class KXClipShelfArea {
public:
    explicit KXClipShelfArea(LMRect frame);
    ~KXClipShelfArea();
    KXClipShelfArea(const KXClipShelfArea&) = delete;
    KXClipShelfArea& operator=(const KXClipShelfArea&) = delete;

    LMScrollView* scrollView() const noexcept { return mScrollView.get(); }
    DMClipShelf* shelf() const noexcept { return mShelf.get(); }

    // Once the window's views exist: the track joins the shelf, which
    // follows the project's shelf list and shows its clips.
    void awakeFromLayout();

private:
    LMRef<LMScrollView> mScrollView;
    LMRef<DMClipShelf> mShelf;
};
