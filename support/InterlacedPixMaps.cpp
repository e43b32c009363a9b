/*
 * Copies a frame one field at a time by handing CopyBits altered pixel-map records instead of
 * moving lines itself. Each record doubles the row bytes and the even one starts a line lower, so
 * both reach into the frame's own memory. The whole-world copy locks both worlds, builds a pair of
 * views for each, copies odd and then even, releases the views and only then restores the locks.
 */
#include "support/InterlacedPixMaps.h"

#include "platform/gfx/CopyBits.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "support/GWorldCopies.h"
#include "support/SupportColors.h"

#include <cstdlib>

namespace {

constexpr std::int32_t kOddField = 1;
constexpr std::int32_t kEvenField = 2;

// Shared edges count as inside and an empty rectangle passes; an inverted one fails.
bool rectInside(const Rect& inner, const Rect& outer) {
    return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
           inner.right <= outer.right && inner.top <= inner.bottom && inner.left <= inner.right;
}

// Puts the current port's colours back when it goes.
class SavedPortColors {
public:
    SavedPortColors() {
        GetForeColor(&mFore);
        GetBackColor(&mBack);
    }
    ~SavedPortColors() {
        RGBForeColor(&mFore);
        RGBBackColor(&mBack);
    }
    SavedPortColors(const SavedPortColors&) = delete;
    SavedPortColors& operator=(const SavedPortColors&) = delete;

private:
    RGBColor mFore{};
    RGBColor mBack{};
};

} // namespace

std::int16_t CreateOddAndEvenPixMapHandles(PixMapHandle source, InterlacedPMH& views, const Rect* rect) {
    if (!source || !*source)
        return paramErr;
    const PixMap& pm = **source;
    const Rect r = rect ? *rect : pm.bounds;
    const std::int32_t rowBytes = pm.rowBytes & kRowBytesCountMask;
    const std::int16_t flags = static_cast<std::int16_t>(pm.rowBytes & kRowBytesFlagsMask);
    // Views reach only pixels of the frame, and their doubled line step must
    // fit the row-byte field.
    if (!rectInside(r, pm.bounds) || rowBytes * 2 > kRowBytesCountMask)
        return paramErr;

    // HandToHand replaces the handle it is given with one to a copy, so odd starts as the source
    // and ends as a record of its own.
    PixMapHandle odd = source;
    if (const OSErr status = HandToHand(&odd); status != noErr) {
        views.odd = views.even = nullptr;
        return status;
    }
    PixMapHandle even = source;
    if (const OSErr status = HandToHand(&even); status != noErr) {
        DisposeHandle(odd);
        views.odd = views.even = nullptr;
        return status;
    }

    // For example, at 100 bytes a line and 4 a pixel, a rectangle 10 lines down and 8 pixels in
    // starts 1032 bytes into the frame.
    const std::int32_t bytesPerPixel = pm.pixelSize / 8;
    // The rectangle's first pixel, wherever the rectangle lies in the frame.
    Ptr first = pm.baseAddr + static_cast<std::ptrdiff_t>(r.top - pm.bounds.top) * rowBytes +
                static_cast<std::ptrdiff_t>(r.left - pm.bounds.left) * bytesPerPixel;
    const std::int16_t height = static_cast<std::int16_t>(std::abs(r.top - r.bottom));
    // A height of 5 gives a half of 2: the even view keeps 2 lines and the odd view gets a third
    // one below.
    const std::int16_t half = static_cast<std::int16_t>(height / 2);
    const std::int16_t width = static_cast<std::int16_t>(r.right - r.left);
    for (PixMapHandle view : {odd, even}) {
        PixMap& v = **view;
        // The flag bits are kept because CopyBits tells a pixel map from a plain bit map by them.
        v.rowBytes = static_cast<std::int16_t>(flags | (rowBytes * 2));
        v.bounds.bottom = static_cast<std::int16_t>(v.bounds.top + half);
        v.bounds.right = static_cast<std::int16_t>(v.bounds.left + width);
    }
    (*odd)->baseAddr = first;
    (*even)->baseAddr = first + rowBytes;
    if (height % 2)
        (*odd)->bounds.bottom += 1;
    views.odd = odd;
    views.even = even;
    return noErr;
}

void ReleaseOddAndEvenPixMapHandles(InterlacedPMH& views) {
    if (views.even) {
        DisposeHandle(views.even);
        views.even = nullptr;
    }
    if (views.odd) {
        DisposeHandle(views.odd);
        views.odd = nullptr;
    }
}

void CopyPMH(PixMapHandle source, PixMapHandle destination) {
    if (!source || !*source || !destination || !*destination)
        return;
    CopyBits(reinterpret_cast<const BitMap*>(*source), reinterpret_cast<const BitMap*>(*destination),
             &(*source)->bounds, &(*destination)->bounds, srcCopy, nullptr);
}

void CopyInterlacedPMH(const InterlacedPMH& source, const InterlacedPMH& destination, std::int32_t fields) {
    // CopyBits colours its result through the port's colours; black on white leaves the pixels as
    // they are.
    SavedPortColors saved;
    RGBForeColor(&gRGBBlack);
    RGBBackColor(&gRGBWhite);
    if (fields & kOddField)
        CopyPMH(source.odd, destination.odd);
    if (fields & kEvenField)
        CopyPMH(source.even, destination.even);
}

void CopyGWorldBitsInterlaced(GWorldPtr source, GWorldPtr destination) {
    // Locking comes first because the views store the base address as it is when they are built
    // and would not follow pixels that moved.
    StGWorldLock sourceLock(source);
    StGWorldLock destinationLock(destination);
    InterlacedPMH from, to;
    const bool haveFrom = CreateOddAndEvenPixMapHandles(GetGWorldPixMap(source), from) == noErr;
    const bool haveTo = CreateOddAndEvenPixMapHandles(GetGWorldPixMap(destination), to) == noErr;
    if (haveFrom && haveTo)
        CopyInterlacedPMH(from, to, kOddField | kEvenField);
    // Whichever pair was made goes, even when the other could not be.
    ReleaseOddAndEvenPixMapHandles(from);
    ReleaseOddAndEvenPixMapHandles(to);
    destinationLock.Restore();
    sourceLock.Restore();
}
