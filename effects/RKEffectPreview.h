#pragma once
// Live previews: a title, transition or effect drawn frame by frame with the
// panes' current settings straight from the timeline (no render queue, no
// media file) into a view, each frame shown through a one-frame movie. A
// mouse press or a key stops it; the monitor gets its own movie back.
// Main thread only.
#include "media/KXKSMovie.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <cstdint>

struct _PluginRec;

// Where a preview is shown: the main monitor or a pane's small preview.
class RKPreviewScreen {
public:
    virtual ~RKPreviewScreen() = default;
    // The view's frame size.
    virtual LMSize size() = 0;
    virtual bool isMainMonitor() = 0;
    // The movie the view shows now, kept and given back after a preview.
    virtual LMRef<KXKSMovie> movie() = 0;
    virtual void setMovie(KXKSMovie* movie) = 0;
    // Draws the movie's frame at its current time on the screen now.
    virtual void showFrame() = 0;
    // Shows the world's picture: the first frame becomes a one-frame movie
    // that the view is given, later frames are appended to it and shown.
    virtual void showPicture(GWorldPtr world, bool firstFrame);
    // Lets go of the movie the pictures were added to.
    void forgetPictures() { mPictures = nullptr; mPictureCount = 0; }

private:
    LMRef<KXKSMovie> mPictures;
    std::int32_t mPictureCount = 0;
};

// The clock, the pause and the event check of the frame loop.
class RKPreviewHost {
public:
    virtual ~RKPreviewHost() = default;
    virtual std::uint64_t microseconds();
    virtual void sleepMicroseconds(std::uint32_t microseconds);
    // A mouse-down or key-down waiting in the event queue (not taken out).
    virtual bool userInterrupted();
};
// Installs the host of later previews (none: the machine's own).
void RKSetPreviewHost(RKPreviewHost* host);

// Preview types: 1 one frame (a title shows its place-holder frame), 2 real
// time (late frames skipped, at most 5 at once), 0 every frame drawn.
inline constexpr std::int16_t kRKPreviewEveryFrame = 0;
inline constexpr std::int16_t kRKPreviewOneFrame = 1;
inline constexpr std::int16_t kRKPreviewRealTime = 2;

// Previews the plug-in in the screen. Answers 1 when it ran to its end or
// had nothing to show, 0 when the user stopped it. A missing plug-in, an
// unknown list or no offscreen world raise failure mode 16; pixels that
// cannot be locked mode 14; failures while driving are raised after the
// clean-up.
std::int32_t RKPreviewEffect(_PluginRec* plugin, RKPreviewScreen& screen, std::int16_t type, std::int16_t quality,
                             bool activeClick);
// The panes' road: with the active click set.
std::int32_t RKRunEffectPreview(_PluginRec* plugin, RKPreviewScreen& screen, std::int16_t type, std::int16_t quality);
// 1 for no plug-in, else RKRunEffectPreview.
std::int32_t RKPreviewPluginIfAny(_PluginRec* plugin, RKPreviewScreen& screen, std::int16_t type,
                                  std::int16_t quality);
// The frames a preview with this range and frame rate shows at most for an
// effect with the fade-in: the longer of 10 seconds and the fade-in.
std::int32_t RKEffectPreviewFrameLimit(std::int32_t fadeInFrames, double frameRate);
// Disposes the cached offscreen worlds.
void RKDisposePreviewWorlds();
