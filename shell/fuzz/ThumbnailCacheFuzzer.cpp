// Feeds arbitrary bytes to the thumbnail cache's archive reader, as a
// damaged or hostile "Thumbnails.plist" would reach it. A refusal is an
// ordinary answer; what it accepts must be a cache of images within the
// reader's limits.
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "shell/FlexibleImageCache.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    LMRef<LMObject> root;
    try {
        const LMPropertyList list =
            LMPropertyList::isBinary(bytes) ? LMPropertyList::fromBinary(bytes) : LMPropertyList::fromXML(bytes);
        root = LMKeyedUnarchiver::unarchiveObjectWithPropertyList(list, FlexibleImageCache::archiveClasses());
    } catch (const LMException&) {
        return 0;
    }
    auto* cache = LMCast<FlexibleImageCache>(root.get());
    if (!cache)
        return 0;
    for (const LMRef<LMImage>& image : cache->setOfAllImages()) {
        if (!image || image->pixelsWide() > FlexibleImageCache::kMaxArchivedImageSide ||
            image->pixelsHigh() > FlexibleImageCache::kMaxArchivedImageSide)
            std::abort();
    }
    return 0;
}
