#pragma once
// Copies of offscreen graphics worlds, with their pixels locked for the
// duration, and the title-effect hooks.

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkTypes.h"
#include "support/TorvelSupportExport.h"

#include <cstdint>

// Locks a world's pixels for as long as it lives and then puts back the
// state they had, also when an exception passes. A null world locks and
// restores nothing.
class TORVEL_SUPPORT_EXPORT StGWorldLock {
public:
    explicit StGWorldLock(GWorldPtr world);
    ~StGWorldLock();
    StGWorldLock(const StGWorldLock&) = delete;
    StGWorldLock& operator=(const StGWorldLock&) = delete;

    // Puts the saved state back (done again, harmlessly, on destruction).
    void Restore();

    // The value of the saved state that means nothing was saved.
    static constexpr std::uint32_t kNothingSaved = 0x80000000u;

private:
    GWorldPtr mWorld;
    PixMapHandle mPixMap;
    std::uint32_t mSavedState;
};

// A new 32-bit world with the source's port bounds and a copy of its pixels,
// owned by the caller: 0, or 4 when the world cannot be made (copy null).
TORVEL_SUPPORT_EXPORT std::int32_t DuplicateGWorld(GWorldPtr source, GWorldPtr& copy);

// All of the source onto all of the destination (scaled when they differ).
TORVEL_SUPPORT_EXPORT void CopyGWorldBits(GWorldPtr source, GWorldPtr destination);
// The source rectangle onto the destination rectangle, source copy, no
// mask; the current port's colours are left as they are.
TORVEL_SUPPORT_EXPORT void CopyGWorldBits(GWorldPtr source, GWorldPtr destination, const Rect& sourceRect,
                                          const Rect& destinationRect);

// Hooks called after a title is drawn; they change nothing.
TORVEL_SUPPORT_EXPORT void ApplyTitleBlur(GWorldPtr world, GWorldPtr other, Rect rect);
TORVEL_SUPPORT_EXPORT void ApplyTitleBlurFade(GWorldPtr world, GWorldPtr other, Rect rect);
