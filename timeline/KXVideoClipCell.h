#pragma once
// The cell of a shelf or clip-viewer clip of every kind but transitions: its
// record's "class" is "video".
#include "timeline/KXCommonVideoClipCell.h"

#include "platform/loom/views/LMImage.h"

class KXVideoClipCell : public KXCommonVideoClipCell {
public:
    KXVideoClipCell() = default;
    // A cell bound to an existing record (not entered in the repository).
    static LMRef<KXVideoClipCell> cellWithRKClip(_RKClip* clip);
    // A cell read from a clip record, bound to its new core record and
    // entered in the repository; none when the record's media file is
    // missing. Raises LMGenericException for a refused record.
    static LMRef<KXVideoClipCell> cellWithPropertyList(const LMObject* plist, _RKProject* project);

    const char* clipClassNameForArchiving() const override { return "video"; }

    // The picture the clip viewer, the shelf and the timeline show for the
    // clip; the thumbnail cache keeps the same image objects.
    LMImage* thumb() const noexcept { return mThumb.get(); }
    // Setting it (also to none) lets the views try to make one again.
    void setThumb(LMImage* image)
    {
        mThumb = image;
        mThumbnailTried = false;
    }
    // Whether the views tried to make the thumbnail since it last changed,
    // so that a clip whose picture cannot be made is not tried every draw.
    bool thumbnailTried() const noexcept { return mThumbnailTried; }
    void setThumbnailTried() noexcept { mThumbnailTried = true; }

private:
    LMRef<LMImage> mThumb;
    bool mThumbnailTried = false;
};
