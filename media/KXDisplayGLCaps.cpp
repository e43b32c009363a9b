// The per-display OpenGL capability records and their change test.
#include "media/KXDisplayGLCaps.h"

#include "platform/gl/HGDisplays.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

// Sizes the display ID arrays and caps each display list query, so one probe or comparison covers
// at most 32 displays.
constexpr std::uint32_t kMaxActiveDisplays = 32;

// The defaults are what a display without a current mode reports. The probe and the change test
// both read modes through this type, so such a display compares equal to its own record.
struct ModeFields {
    std::int16_t bitsPerPixel = -1;
    std::int16_t refreshRate = 0;
};

// The mode's bits per pixel (-1 without one) and its refresh rate rounded
// to whole hertz (a missing rate counts as -1.0, which rounds to 0).
ModeFields ModeFieldsOf(HGDisplayID display)
{
    HGDisplayMode mode;
    ModeFields fields;
    if (!HGDisplayCurrentMode(display, &mode))
        return fields;
    if (mode.hasBitsPerPixel)
        fields.bitsPerPixel = static_cast<std::int16_t>(mode.bitsPerPixel);
    const double rate = mode.hasRefreshRate ? mode.refreshRate : -1.0;
    // Adding 0.5 and cutting the fraction rounds a positive rate: 59.94 becomes 60.44 and then 60.
    // The missing rate gives -0.5, which the cast cuts towards zero.
    fields.refreshRate = static_cast<std::int16_t>(rate + 0.5);
    return fields;
}

// Bounds as 32-bit integers, the form the records use, so that the change test compares like with
// like.
struct Bounds {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
};

Bounds BoundsOf(HGDisplayID display)
{
    const HGDisplayBounds b = HGDisplayGetBounds(display);
    return {static_cast<std::int32_t>(b.width), static_cast<std::int32_t>(b.height),
            static_cast<std::int32_t>(b.originX), static_cast<std::int32_t>(b.originY)};
}

// Stays zero when no accelerated renderer is found, matching the zeros of a fresh record.
struct AcceleratedRenderer {
    std::int32_t rendererID = 0;
    std::int32_t videoMemory = 0;
    std::int32_t textureMemory = 0;
};

// The first hardware-accelerated renderer of the mask's displays; false when
// the renderer information cannot be had or none is accelerated.
bool FirstAcceleratedRenderer(std::uint32_t mask, AcceleratedRenderer* out, bool* queried)
{
    *queried = false;
    // The queried flag separates two kinds of false: no information at all, and information that
    // lists no accelerated renderer. The change test treats them differently.
    std::unique_ptr<HGRendererInfo> info = HGRendererInfo::query(mask);
    if (!info)
        return false;
    *queried = true;
    for (std::int32_t i = 0; i < info->rendererCount(); ++i) {
        std::int32_t accelerated = 0;
        // A renderer whose acceleration cannot be read is passed over like an unaccelerated one.
        if (!info->describe(i, HGRendererProperty::accelerated, &accelerated) || accelerated != 1)
            continue;
        info->describe(i, HGRendererProperty::rendererID, &out->rendererID);
        info->describe(i, HGRendererProperty::videoMemory, &out->videoMemory);
        info->describe(i, HGRendererProperty::textureMemory, &out->textureMemory);
        return true;
    }
    return false;
}

// Looks for an active screen whose rectangle equals the record's bounds, so the four bounds fields
// must be filled first. The device gives edges, not sizes: left 1920 and right 3840 match an
// origin of 1920 and a width of 1920.
bool ScreenDeviceMatches(const KXDisplayCapsRecord& record)
{
    for (const HGScreenDevice& device : HGGetScreenDevices()) {
        if (device.isScreen && device.isActive && device.top == record.originY && device.left == record.originX &&
            device.bottom - device.top == record.height && device.right - device.left == record.width)
            return true;
    }
    return false;
}

} // namespace

// Works in two modes, so a caller can ask for the count, allocate, and call again for the records.
// The count is zeroed first, so a failed display query reports no displays.
void KXGetDisplayGLCaps(std::uint32_t maxDisplays, KXDisplayCapsRecord* records, std::uint32_t* displayCount)
{
    if (!displayCount)
        return;
    *displayCount = 0;
    if (maxDisplays == 0) {
        std::array<HGDisplayID, kMaxActiveDisplays> ids{};
        std::uint32_t count = 0;
        if (HGGetActiveDisplayList(kMaxActiveDisplays, ids.data(), &count) == kHGErrorSuccess)
            *displayCount = count;
        return;
    }
    if (!records)
        return;
    // The list is asked for no more IDs than the caller has records: 4 asks for 4, and 40 is cut
    // to 32.
    std::vector<HGDisplayID> ids(std::min(maxDisplays, kMaxActiveDisplays));
    std::uint32_t count = 0;
    if (HGGetActiveDisplayList(static_cast<std::uint32_t>(ids.size()), ids.data(), &count) != kHGErrorSuccess ||
        count == 0)
        return;
    *displayCount = count;
    // The reported records are reset before any is probed, so an early return leaves plain
    // defaults in the rest and nothing from an earlier probe. Entries beyond the count are not
    // touched.
    std::fill(records, records + count, KXDisplayCapsRecord{});
    for (std::uint32_t i = 0; i < count; ++i) {
        KXDisplayCapsRecord& record = records[i];
        record.displayID = ids[i];
        record.glDisplayMask = HGDisplayIDToOpenGLDisplayMask(ids[i]);
        const Bounds bounds = BoundsOf(ids[i]);
        record.width = bounds.width;
        record.height = bounds.height;
        record.originX = bounds.originX;
        record.originY = bounds.originY;
        const ModeFields mode = ModeFieldsOf(ids[i]);
        record.bitsPerPixel = mode.bitsPerPixel;
        record.refreshRate = mode.refreshRate;
        // A display no screen device shows ends the probe: this record and
        // the ones after it keep only what is filled so far.
        if (!ScreenDeviceMatches(record))
            return;
        AcceleratedRenderer renderer;
        bool queried = false;
        // On false the renderer fields keep their zeros and the probe goes on with the next
        // display.
        if (FirstAcceleratedRenderer(record.glDisplayMask, &renderer, &queried)) {
            record.rendererID = static_cast<std::uint32_t>(renderer.rendererID);
            record.videoMemory = renderer.videoMemory;
            record.textureMemory = renderer.textureMemory;
        }
    }
}

// Repeats the probe's readings and stops at the first difference. A failed display query counts as
// a change, so a caller would probe again instead of relying on old records.
bool KXDisplayCapsChanged(const KXDisplayCapsRecord* records, std::uint32_t count)
{
    if (!records)
        return true;
    std::array<HGDisplayID, kMaxActiveDisplays> ids{};
    std::uint32_t active = 0;
    // The counts must agree before the loop, since it pairs each record with the ID at the same
    // index.
    if (HGGetActiveDisplayList(kMaxActiveDisplays, ids.data(), &active) != kHGErrorSuccess || active != count)
        return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const KXDisplayCapsRecord& record = records[i];
        // Pairing is by position, so the same displays listed in another order count as changed.
        if (record.displayID != ids[i] || record.glDisplayMask != HGDisplayIDToOpenGLDisplayMask(ids[i]))
            return true;
        const Bounds bounds = BoundsOf(ids[i]);
        if (record.width != bounds.width || record.height != bounds.height || record.originX != bounds.originX ||
            record.originY != bounds.originY)
            return true;
        const ModeFields mode = ModeFieldsOf(ids[i]);
        if (record.bitsPerPixel != mode.bitsPerPixel || record.refreshRate != mode.refreshRate)
            return true;
        AcceleratedRenderer renderer;
        bool queried = false;
        FirstAcceleratedRenderer(record.glDisplayMask, &renderer, &queried);
        // Without renderer information this comparison is skipped and the record stands. With
        // information but no accelerated renderer, the zeros are compared, so a record that had
        // one counts as changed. Texture memory takes no part.
        if (queried && (record.rendererID != static_cast<std::uint32_t>(renderer.rendererID) ||
                        record.videoMemory != renderer.videoMemory))
            return true;
    }
    return false;
}
