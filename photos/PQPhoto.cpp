/*
 * Draws a picture file through a one-entry cache shared by the whole process. A draw reads the
 * file when its path differs from the cached one, then fits the picture into the destination and
 * paints it. A cached path without an image marks a read that failed and is not repeated, while an
 * empty cached path makes the next draw read again. The cache has no lock, so drawing and the
 * accessors belong on one thread.
 */
#include "photos/PQPhoto.h"

#include "platform/gfx/PictureFiles.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"

#include <algorithm>
#include <cstdio>

namespace {

// The still preview is never drawn larger than this on a side; a photo of
// tens of megapixels is read at this size rather than whole.
constexpr std::int32_t kPreviewPictureMaxSide = 2048;

struct PhotoCache {
    std::string path;
    LMRef<LMImage> image;
    // Counts attempts rather than successes: a missing file adds one at each draw.
    int decodes = 0;
    std::string missingLogged; // the last path logged as naming no file
};

PhotoCache& Cache()
{
    static PhotoCache cache;
    return cache;
}

} // namespace

// An empty rectangle skips the scaling but not the centring: 640 × 480 in a 0 × 0 rectangle at (5,
// 5) lands at (-315, -235).
LMRect PQFitAndCenterSizeInRect(LMSize size, LMRect rect)
{
    LMSize fitted = size;
    if (rect.size.width > 0 && rect.size.height > 0 && size.width > 0 && size.height > 0) {
        const float s = std::min(rect.size.width / size.width, rect.size.height / size.height);
        fitted = LMMakeSize(size.width * s, size.height * s);
    }
    return LMMakeRect(rect.origin.x + (rect.size.width - fitted.width) / 2,
                      rect.origin.y + (rect.size.height - fitted.height) / 2, fitted.width, fitted.height);
}

void PQPhoto::drawImageFromPath(const std::string& path, LMRect destination, bool highlight, float alpha)
{
    if (path.empty())
        return;
    PhotoCache& cache = Cache();
    if (path != cache.path) {
        // Stored before the read, so that a failure is remembered and the next draw of this path
        // skips the file.
        cache.path = path;
        cache.image = nullptr;
        GfxPicture picture;
        ++cache.decodes;
        switch (GfxReadJPEGFile(path, &picture, kPreviewPictureMaxSide)) {
        case GfxJPEGRead::NoURL:
            // A thumbnail still being made: tried again at the next drawing,
            // logged once however many redraws it waits through.
            if (cache.missingLogged != path)
                std::fprintf(stderr, "%s not loaded (no URL for path)\n", path.c_str());
            cache.missingLogged = path;
            // Empty paths returned at the top, so a cleared entry matches no later draw and the
            // file is looked for again.
            cache.path.clear();
            return;
        case GfxJPEGRead::NoDataProvider:
            std::fprintf(stderr, "%s not loaded (no data provider)\n", path.c_str());
            return;
        case GfxJPEGRead::NotJPEG:
            std::fprintf(stderr, "%s not loaded (not a JPEG)\n", path.c_str());
            return;
        case GfxJPEGRead::Read:
            cache.image = LMImage::imageWithPixels(picture.words.data(), picture.width, picture.height,
                                                   std::size_t(picture.width) * 4);
            break;
        }
    }
    if (!cache.image)
        return;
    const LMRect r = PQFitAndCenterSizeInRect(cache.image->size(), destination);
    if (highlight) {
        LMColor::colorWithDeviceRed(0.4f, 0.6392157f, 0.8745098f, 1.0f)->set();
        // The negative inset grows the rectangle by 3 on each side; filled before the picture, it
        // stays visible as a border.
        LMRectFill(LMInsetRect(r, -3, -3));
        LMColor::whiteColor()->set();
    }
    cache.image->drawInRect(r, LMZeroRect, LMCompositeSourceOver, alpha);
}

LMSize PQPhoto::cachedImageSize() { return Cache().image ? Cache().image->size() : LMZeroSize; }
const std::string& PQPhoto::cachedPath() { return Cache().path; }
int PQPhoto::decodeCount() { return Cache().decodes; }
