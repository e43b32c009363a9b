#pragma once
// Renders a still clip's pan-and-zoom move into a clip of its own in the
// background and puts that clip in the still clip's place.
//
// Two modes, chosen at the first request of the process: with OpenGL every
// frame is drawn on the main thread from a 1-millisecond timer; otherwise a
// render thread draws the frames on the processor. Renders are served one
// frame at a time in request order. A render whose still clip has left the
// timeline and shelf lists is parked until a clip of its identifier comes
// back (an undo). The render thread never touches the core: the move, the
// image and the frame size are copied at set-up, and list membership,
// parking, waking, progress and the clip replacement all happen on the
// main thread.
#include "effects/KXPanZoomMove.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLForks.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/media/KSTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct _RKClip;
struct RKDVDrawPort;
class GLImageQuad;
class LMObject;

class KXPanZoomRenderer : public LMObject {
public:
    enum class Mode { Undecided, OpenGL, Processor };

    // The request: renders the still clip's move (originalDuration, when not
    // 0, is the clip's length to put back if the render is abandoned). A
    // render already running for the clip is ended first. False when the
    // image is missing or the set-up fails: the render did not start, and
    // the caller tells the user.
    static bool applyPanZoomInBackground(_RKClip* clip, std::int32_t originalDuration, const std::string& imagePath,
                                         bool isFromSnapvault);
    // Ends every active render, undoing it; parked ones stay parked. A
    // photo-library still whose render is cancelled leaves its list, unless
    // keepStills: the project is being closed or the program quit, and the
    // still stays for its render to start again.
    static void cancelAllRenders(bool keepStills = false);
    static void cancelRenderForClip(_RKClip* clip, bool willReuse);
    // Ends every render, parked ones included, and frees the still clips
    // renders replaced (the project is closing).
    static void abandonAllRenders();
    // Keeps a still clip another took the place of until the project closes,
    // when abandonAllRenders frees it with the renders' own.
    static void retireReplacedClip(_RKClip* clip);
    // The move and the still's image and thumbnail names go from the still's
    // record to the record made in its place.
    static void handStillOver(_RKClip* from, _RKClip* to);
    // Active renders; parked ones do not count.
    static std::int32_t rendersInProgress();
    static std::int32_t parkedRenders();
    static Mode mode();

    // What else keeps the renders waiting (the monitor playing); the core's
    // busy state always does.
    static void setBusyTest(std::function<bool()> test);
    // Called when a selected still on the timeline has been replaced by its
    // rendered clip, so the effects pane's buttons follow the new selection.
    static void setSelectedClipReplacedHook(std::function<void()> hook);

    // Tests: fixes the mode before the first request (Undecided probes
    // again), replaces the drawing, compressing and writing of a frame
    // (the step throws to fail), and runs what the timers run.
    static void setModeForTesting(Mode mode);
    static void setFrameStepForTesting(std::function<void(std::int32_t frame)> step);
    static void runTimersForTesting();

    // Instances exist only inside the class; public for LMRef.
    KXPanZoomRenderer(_RKClip* clip, std::int32_t originalDuration, std::string path, bool isFromSnapvault);
    ~KXPanZoomRenderer() override;
    std::string description() const;

private:
    struct Shared;
    static Shared& shared();
    static void addActiveRenderer(KXPanZoomRenderer* renderer);
    static void removeActiveRenderer(KXPanZoomRenderer* renderer);
    static void addInactiveRenderer(KXPanZoomRenderer* renderer);
    static void removeInactiveRenderer(KXPanZoomRenderer* renderer);
    static void renderTick();
    static void busyCheckTick();
    static void checkInactive();
    static void renderThreadBody();
    static void ensureStepping();

    bool setupRender();
    void undoSetup();
    bool isInClipList() const;
    bool foundClipByUniqueID();
    void doRender();
    void drawAndWriteFrame(std::int32_t n);
    void finishOnMainThread();
    void reallyCleanupRender();
    void noteProgress(std::int32_t n);
    void allocateCompressionBuffer();
    void writeMovieFrame();
    bool finishMovie(bool keep);

    _RKClip* mRKClip;
    std::string mPath;
    bool mIsFromSnapvault;
    std::uint64_t mUniqueID = 0;
    std::int32_t mCurrentFrame = -1;
    std::int32_t mDuration = 0;
    std::int32_t mOriginalDuration;
    _RKClip* mNewClip = nullptr;
    std::int32_t mWidth = 0, mHeight = 0;
    std::uint32_t mRerenderFlags = 0;
    std::uint8_t mFormatId = 0;
    std::uint32_t mCodec = 0;
    bool mWidescreen = false;
    std::int32_t mFrameSize = 0;
    KXPanZoomMove mMove;
    KXPanZoomFit mFit;
    KXPanZoomPixels mImage;
    FLRef mNewFile{};
    FLIORefNum mFork = 0;
    RKDVDrawPort* mFramePort = nullptr;
    std::unique_ptr<std::uint8_t[]> mFrameBuffer;
    // Projects that are not DV: each compressed frame becomes a sample of a
    // movie in the new clip's file, written out when the last frame is done.
    bool mWritesDV = true;
    std::uint32_t mMovieCodec = 0; // the project's codec, or raw pixels where it codes no single picture
    Ptr mCompressed = nullptr;
    Movie mMovie = nullptr;
    DataHandler mMovieStorage = nullptr;
    Track mVideoTrack = nullptr;
    Media mVideoMedia = nullptr;
    std::unique_ptr<GLImageQuad> mQuad;
    LMRef<LMObject> mCell;
    std::atomic<bool> mEnding{false}; // the clean-up is on its way to the main thread
    bool mMadeFile = false;
};
