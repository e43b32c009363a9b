#pragma once
// The clip cells' side of the thumbnail functions: the repository's video
// clip cells hold the thumbnails, and their movies give the poster frames.
#include "shell/KXThumbUtil.h"

class KXTimelineThumbnailCells : public KXThumbnailCells {
public:
    bool hasVideoClipCell(_RKClip* clip, bool makeCell) override;
    LMImage* cellThumbnail(_RKClip* clip, bool makeCell) override;
    void setCellThumbnail(_RKClip* clip, LMImage* image) override;
    LMRef<LMImage> cellMoviePoster(_RKClip* clip, int32_t posterTime, LMSize size) override;
    LMRef<LMImage> moviePoster(Movie movie, int32_t posterTime, LMSize size) override;
};
