// The host's OpenGL capability test over the per-display capability records.
#include "effects/RKOpenGLCapability.h"

#include "media/KXDisplayGLCaps.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// The records from one probe to the next change of the displays; the
// capability test is asked from the main thread and from render threads.
struct DisplayCaps {
    std::mutex lock;
    // Kept apart from the record count, so a host that reports no displays is not probed again
    // until they change.
    bool probed = false;
    std::vector<KXDisplayCapsRecord> records;
};

DisplayCaps& Caps()
{
    static DisplayCaps caps;
    return caps;
}

// Call it with caps.lock held, because it replaces the records that other threads read.
void RefreshDisplayCaps(DisplayCaps& caps)
{
    // The change test needs an earlier probe to compare with. On a change the flag is cleared and
    // the same call goes on to probe again.
    if (caps.probed && KXDisplayCapsChanged(caps.records.data(), static_cast<std::uint32_t>(caps.records.size()))) {
        caps.records.clear();
        caps.probed = false;
    }
    if (caps.probed)
        return;
    std::uint32_t count = 0;
    KXGetDisplayGLCaps(0, nullptr, &count);
    caps.records.assign(count, KXDisplayCapsRecord{});
    if (count > 0) {
        std::uint32_t filled = 0;
        KXGetDisplayGLCaps(count, caps.records.data(), &filled);
        // The number of displays may differ between the two calls, so the smaller number wins: 3
        // counted and 2 filled keeps 2 records, 3 counted and 4 filled keeps 3.
        caps.records.resize(std::min(count, filled));
    }
    caps.probed = true;
}

} // namespace

std::int32_t RKCanUseOpenGLEffects(std::uint32_t* videoMemory, std::uint32_t* textureMemory)
{
    const std::uint32_t wantedVideo = videoMemory ? *videoMemory : 0;
    const std::uint32_t wantedTexture = textureMemory ? *textureMemory : 0;
    DisplayCaps& caps = Caps();
    bool found = false;
    std::uint32_t largestVideo = 0;
    std::uint32_t largestTexture = 0;
    {
        std::lock_guard<std::mutex> hold(caps.lock);
        RefreshDisplayCaps(caps);
        for (const KXDisplayCapsRecord& record : caps.records) {
            // Negative amounts become 0 before the cast; -1 would otherwise turn into 4294967295
            // and satisfy any request.
            const auto video = static_cast<std::uint32_t>(std::max<std::int32_t>(record.videoMemory, 0));
            const auto texture = static_cast<std::uint32_t>(std::max<std::int32_t>(record.textureMemory, 0));
            if (video < wantedVideo || texture < wantedTexture)
                continue;
            found = true;
            // The two maxima are taken separately: qualifying displays with 512 and 128 and with
            // 256 and 256 answer 512 and 256.
            largestVideo = std::max(largestVideo, video);
            largestTexture = std::max(largestTexture, texture);
        }
    }
    if (!found) {
        if (!LMUserDefaults::standardUserDefaults().boolForKey("forceEnableOpenGLFeatures"))
            return 0;
        largestVideo = 0;
        largestTexture = 0;
    }
    if (videoMemory)
        *videoMemory = largestVideo;
    if (textureMemory)
        *textureMemory = largestTexture;
    return 1;
}
