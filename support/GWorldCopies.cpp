/*
 * Wraps offscreen copies in pixel locks. A copy locks the source and then the destination, lets
 * CopyBits do the transfer between their bit maps and puts the lock states back in reverse order.
 * Duplication makes a 32-bit world and fills it through the same path, with equal bounds on both
 * sides, so nothing is scaled.
 */
#include "support/GWorldCopies.h"

#include "platform/flint/FLMachine.h"
#include "platform/gfx/CopyBits.h"
#include "platform/gfx/InkPort.h"

#include <cstdint>

namespace {

constexpr std::int32_t kDuplicateFailed = 4;
constexpr std::int32_t kLastClassicHostVersion = 0x0FFF;

// A handle whose master pointer is all ones has been given back to the
// system; its pixel state must not be touched.
bool masterPointerReleased(PixMapHandle pm) {
    return reinterpret_cast<std::uintptr_t>(*pm) == ~std::uintptr_t{0};
}

} // namespace

StGWorldLock::StGWorldLock(GWorldPtr world)
    : mWorld(world), mPixMap(world ? GetGWorldPixMap(world) : nullptr),
      mSavedState(mPixMap ? GetPixelsState(mPixMap) : kNothingSaved) {
    // The state was read before this lock, so pixels the caller had already locked stay locked
    // after Restore.
    if (mPixMap)
        LockPixels(mPixMap);
}

StGWorldLock::~StGWorldLock() {
    Restore();
}

void StGWorldLock::Restore() {
    if (!mPixMap || (mSavedState & kNothingSaved))
        return;
    std::int32_t version = 0;
    const OSErr status = Gestalt(gestaltSystemVersion, &version);
    // Up to version 0x0FFF the state goes back unchecked; on later hosts, or when Gestalt fails, a
    // released handle is left alone.
    if ((status != noErr || version > kLastClassicHostVersion) && masterPointerReleased(mPixMap))
        return;
    SetPixelsState(mPixMap, mSavedState);
}

std::int32_t DuplicateGWorld(GWorldPtr source, GWorldPtr& copy) {
    copy = nullptr;
    Rect bounds{};
    GetPortBounds(source, &bounds);
    GWorldPtr made = nullptr;
    if (NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0) != noErr || !made)
        return kDuplicateFailed;
    CopyGWorldBits(source, made);
    copy = made;
    return 0;
}

void CopyGWorldBits(GWorldPtr source, GWorldPtr destination) {
    Rect sourceBounds{}, destinationBounds{};
    GetPortBounds(source, &sourceBounds);
    GetPortBounds(destination, &destinationBounds);
    CopyGWorldBits(source, destination, sourceBounds, destinationBounds);
}

void CopyGWorldBits(GWorldPtr source, GWorldPtr destination, const Rect& sourceRect, const Rect& destinationRect) {
    StGWorldLock sourceLock(source);
    StGWorldLock destinationLock(destination);
    const BitMap* from = GetPortBitMapForCopyBits(source);
    const BitMap* to = GetPortBitMapForCopyBits(destination);
    if (from && to)
        CopyBits(from, to, &sourceRect, &destinationRect, srcCopy, nullptr);
    // The newer lock goes back first: if both worlds are the same, it saved an already locked
    // state, which must not be the last one set.
    destinationLock.Restore();
    sourceLock.Restore();
}

void ApplyTitleBlur(GWorldPtr, GWorldPtr, Rect) {}

void ApplyTitleBlurFade(GWorldPtr, GWorldPtr, Rect) {}
