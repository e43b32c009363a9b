/*
 * Collects vertical extents at timeline frames and strokes them as yellow lines over the owner
 * view. Adding or deleting lines only changes the list and asks for redisplay; the drawing pass
 * does the rest, sound included. Each pass that draws compares the lines' frames with those of the
 * last one and plays the snap sound when they differ.
 */
#include "timeline/KXSnapOverlay.h"

#include "platform/loom/views/LMBezierPath.h"
#include "platform/loom/views/LMColor.h"
#include "platform/sound/LMSound.h"
#include "shell/KXPreferences.h"

#include <cmath>

LMRef<KXSnapOverlay> KXSnapOverlay::snapOverlay()
{
    return LMMake<KXSnapOverlay>();
}

void KXSnapOverlay::addSnapLineAtFrame(int32_t frame, float top, float bottom)
{
    mLineArray.push_back({frame, top, bottom});
    setNeedsDisplay();
}

void KXSnapOverlay::deleteSnapLines()
{
    // Leaves the remembered lines alone, so deleting and adding the same frames again before the
    // next drawing pass stays silent.
    if (mLineArray.empty())
        return;
    mLineArray.clear();
    setNeedsDisplay();
}

bool KXSnapOverlay::isDrawable() const
{
    const LMRect f = frame();
    return ownerView() && f.size.width >= kMinimumSize && f.size.height >= kMinimumSize &&
           coordinateSpace().size.width >= 1.0f && isVisible() && !mLineArray.empty();
}

void KXSnapOverlay::drawInRect(LMRect)
{
    if (!isDrawable()) {
        // The next snap that shows lines is a new one.
        mLastLineArray.clear();
        mRemembered = false;
        return;
    }
    LMColor::colorWithDeviceRed(1.0f, 1.0f, 0.0f, 1.0f)->setStroke();
    for (const KXSnapLine& line : mLineArray) {
        const LMPoint top = viewPointFromLocalPoint(LMMakePoint(static_cast<float>(line.frame), line.top));
        const LMPoint bottom = viewPointFromLocalPoint(LMMakePoint(static_cast<float>(line.frame), line.bottom));
        LMRef<LMBezierPath> path = LMBezierPath::bezierPath();
        // Moves both ends to pixel centres: x 12.8 becomes 12.5.
        path->moveToPoint(LMMakePoint(std::floor(top.x) + 0.5f, std::floor(top.y) + 0.5f));
        path->lineToPoint(LMMakePoint(std::floor(bottom.x) + 0.5f, std::floor(bottom.y) + 0.5f));
        path->stroke(kLineWidth);
    }
    // Must run before the lines are remembered, or the comparison would find them equal.
    playSnapSoundIfNeeded();
    mLastLineArray = mLineArray;
    mRemembered = true;
}

void KXSnapOverlay::playSnapSoundIfNeeded()
{
    if (!KXPreferences::shouldPlaySnapSounds() || mLineArray.empty())
        return;
    try {
        // Tops and bottoms do not make a snap new, frames do.
        bool fresh = !mRemembered || mLastLineArray.size() != mLineArray.size();
        // Equal sizes keep the index in range. Order counts: frames 10, 20 after 20, 10 are new.
        for (size_t i = 0; !fresh && i < mLineArray.size(); ++i)
            fresh = mLineArray[i].frame != mLastLineArray[i].frame;
        if (!fresh)
            return;
        if (LMSound* sound = LMSound::soundNamed("TorvelSnap")) {
            sound->stop();
            sound->play();
        }
    } catch (...) {
        // The sound is a nicety: drawing and snapping go on without it.
    }
}
