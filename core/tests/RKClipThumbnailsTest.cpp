/*
 * Checks how a clip gets its thumbnail: by a cache lookup, from the poster, by drawing a frame
 * during a capture, or by asking an effect for a preview. Recording doubles stand in for the media
 * layer, shell, capture, effects and timeline services, and log calls as strings so that the tests
 * can compare what happened and in which order. The fixture installs them after the base set-up; a
 * test then builds clips on the project's timeline, runs the core functions and reads the logs.
 * Worlds and regions are counted up and down, so a leaked one shows as a count above zero.
 */
#include "CoreServiceDoubles.h"

#include "core/RKCaptureServices.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using coretest::CoreTest;
using coretest::failureOf;

// Asks from a second thread because calling try_lock on a std::mutex that the calling thread
// already owns is undefined. A successful try is undone at once, so the probe leaves the mutex as
// it found it.
bool lockedElsewhere(std::mutex& mutex)
{
    bool locked = false;
    std::thread([&] {
        locked = !mutex.try_lock();
        if (!locked)
            mutex.unlock();
    }).join();
    // The join above has finished the thread, so its write to the captured local is visible here
    // and the reference did not outlive its target.
    return locked;
}

// Graphics and frame drawing, recorded.
class DrawingMedia : public coretest::TestMediaLayer {
public:
    std::vector<std::string> calls;
    // When set, the frame-drawing hook probes this mutex in the middle of the draw; left null, no
    // probe is made.
    std::mutex* mustBeLocked = nullptr;
    bool lockedWhileDrawing = false;
    bool drawSucceeds = true;
    bool noWorlds = false;
    int worlds = 0; // made and not yet disposed
    int regions = 0;
    int32_t drawnFrame = -1;
    // Their addresses serve as distinct opaque handles: 0 for a new world or a cell's movie, 1 for
    // the port that was current before, 2 for a region, 3 for a format sequence. They point at
    // plain ints, so nothing may follow them as real objects.
    int tokens[4] = {};

    OSErr newGWorld(GWorldPtr* world, int16_t depth, const Rect* bounds) override
    {
        // A world made through this double must be 80 by 60 at 32 bits, so a caller that asks for
        // another size fails here, whichever test is running.
        EXPECT_EQ(depth, 32);
        EXPECT_EQ(bounds->right, 80);
        EXPECT_EQ(bounds->bottom, 60);
        // Fails before the count and the out parameter are touched, so a refused world neither
        // needs disposing nor leaves a pointer behind.
        if (noWorlds)
            return memFullErr;
        ++worlds;
        *world = reinterpret_cast<GWorldPtr>(&tokens[0]);
        return noErr;
    }
    void DisposeGWorld(GWorldPtr) override { --worlds; }
    uint32_t pixelsState(GWorldPtr) override { return 0; }
    void setPixelsState(GWorldPtr, uint32_t) override { calls.push_back("pixels back"); }
    bool lockPixels(GWorldPtr) override { return true; }
    void currentGWorld(GWorldPtr* port, GDHandle* device) override
    {
        *port = reinterpret_cast<GWorldPtr>(&tokens[1]);
        *device = nullptr;
    }
    void setGWorld(GWorldPtr port, GDHandle) override
    {
        // The port handed out by currentGWorld is known by its token, which lets the log tell
        // putting the old port back from switching to a drawing world.
        calls.push_back(port == reinterpret_cast<GWorldPtr>(&tokens[1]) ? "port back" : "port set");
    }
    RgnHandle newRegion() override
    {
        ++regions;
        return reinterpret_cast<RgnHandle>(&tokens[2]);
    }
    void disposeRegion(RgnHandle) override { --regions; }
    void getClipRegion(RgnHandle) override {}
    void setClipRegion(RgnHandle) override { calls.push_back("clip back"); }
    void paintRect(const Rect*, const RGBColor* colour) override
    {
        // Black is logged when the three components are all zero; another colour leaves the plain
        // entry and would fail a comparison with "paint black".
        calls.push_back(colour->red == 0 && colour->green == 0 && colour->blue == 0 ? "paint black" : "paint");
    }
    bool KXDrawClipFrameIntoPort(_RKClip*, int32_t frame, GWorldPtr, bool ignoreCropped) override
    {
        EXPECT_TRUE(ignoreCropped);
        // The probe has to run here, inside the call, since after the drawing function returns the
        // mutex is expected to be free again.
        if (mustBeLocked != nullptr)
            lockedWhileDrawing = lockedElsewhere(*mustBeLocked);
        drawnFrame = frame;
        return drawSucceeds;
    }
    bool KXDrawMovieFrameIntoPort(Movie, int32_t frame, GWorldPtr, bool) override
    {
        calls.push_back("source frame " + std::to_string(frame));
        return true;
    }
    void RKEndAndDisposeFormatSequence(_RKFormatSequence** sequence) override
    {
        // Besides the log entry, the caller's pointer is cleared, so a field passed by address
        // reads null afterwards.
        calls.push_back("sequence ended");
        *sequence = nullptr;
    }
    _RKFormatSequence* newFormatSequence(uint8_t, GWorldPtr) override
    {
        calls.push_back("shared sequence made");
        return reinterpret_cast<_RKFormatSequence*>(&tokens[3]);
    }
    uint8_t formatSequenceFormat(_RKFormatSequence*) override { return 1; }
    void copyBits(GWorldPtr, GWorldPtr, const Rect*, const Rect*) override { calls.push_back("copy"); }
    void flushPortBuffer(GWorldPtr) override { calls.push_back("flush"); }
    Movie KSMovie(LMObject*) override { return reinterpret_cast<Movie>(&tokens[0]); }
};

class ThumbnailCache : public coretest::TestShell {
public:
    std::vector<std::string> calls;
    bool hasThumbnail = false;
    bool cached = false;
    // Holds the media frame of the latest lookup; -1 means that no lookup has been made.
    int32_t restoredFrame = -1;

    bool KXClipHasThumbnail(_RKClip*) override { return hasThumbnail; }
    bool KXRestoreClipThumbnail(_RKClip*, int32_t frame) override
    {
        restoredFrame = frame;
        // A false answer plays a cache miss, which the tests expect to be followed by "forget".
        return cached;
    }
    void KXCacheClipThumbnail(_RKClip*, int32_t frame) override { calls.push_back("cache " + std::to_string(frame)); }
    void KXForgetClipThumbnail(_RKClip*) override { calls.push_back("forget"); }
    void KXSetClipThumbnailFromGWorld(_RKClip*) override { calls.push_back("from world"); }
    void KXSetClipThumbnailFromMovie(Movie, _RKClip*) override { calls.push_back("from movie"); }
    void KXMakeClipThumbnailFromPoster(_RKClip*) override { calls.push_back("from poster"); }
};

class CaptureMutex : public RKCaptureServices {
public:
    std::mutex mutex;
    bool exists = true;
    std::mutex* dvCaptureMutex() override { return exists ? &mutex : nullptr; }
};

// Effects double that steers the preview path: over black or over a source clip, memory low or
// not, and the plug-in's result. Its log is separate from the drawing log, so order can be
// compared within one log but not between the two.
class PreviewEffects : public coretest::TestEffects {
public:
    std::vector<std::string> calls;
    bool loaded = true;
    bool overBlack = true;
    bool lowMemory = false;
    // Returned by the plug-in's frame call. The tests accept 0 and 9 as success and 3 as failure,
    // so non-zero alone does not mean that the preview failed.
    int32_t pluginResult = 0;
    _RKClip* sources = nullptr;
    Movie previewMovie = nullptr;
    _RKFormatSequence* shared = nullptr;
    int titleToken = 0;

    _PluginRec* RKGetEffectPlugin(RKEffectRecord*) override { return nullptr; }
    bool RKIsPluginLoaded(_PluginRec*) override { return loaded; }
    Movie effectRenderPreviewMovie(RKEffectRecord*) override { return previewMovie; }
    _RKPluginTitleInfo* RKGetEffectTitleSettings(RKEffectRecord*) override
    {
        return reinterpret_cast<_RKPluginTitleInfo*>(&titleToken);
    }
    bool RKTitleSettingsAreOverBlack(const _RKPluginTitleInfo*) override { return overBlack; }
    _RKClip* effectSourceClips(RKEffectRecord*) override { return sources; }
    bool RKIsMemoryLow() override { return lowMemory; }
    int32_t RKRenderEffectPreviewFrame(RKEffectRecord*, GWorldPtr, const Rect*, int32_t frame, int32_t count,
                                       int32_t mode) override
    {
        EXPECT_EQ(mode, 7);
        calls.push_back("plug-in frame " + std::to_string(frame) + " of " + std::to_string(count));
        return pluginResult;
    }
    void RKSwitchGWorld(GWorldPtr, GDHandle) override { calls.push_back("switch"); }
    // Gives out the address of the field, so a sequence stored through it stays there for later
    // frames until RKDisposeRenderGlobals clears it.
    _RKFormatSequence** renderFormatSequence() override { return &shared; }
    void RKDisposeRenderGlobals() override { shared = nullptr; }
    // Does nothing, because the effects in these tests are addresses of an int and there is no
    // record to release.
    void RKDisposeEffect(RKEffectRecord*) override {}
};

// Every clip cell has a movie.
class CellTimeline : public coretest::TestTimeline {
public:
    LMRef<LMObject> cellMovie(LMObject*) override { return LMString::string("movie"); }
};

class coreClipThumbnails : public CoreTest {
protected:
    DrawingMedia drawing;
    CellTimeline cells;
    LMRef<LMString> cell = LMString::string("cell");
    ThumbnailCache cache;
    CaptureMutex capture;
    PreviewEffects previews;
    // Its address is cast to whatever opaque pointer a test needs: effect, format sequence, port,
    // file reference or movie. Clips that borrow it as an effect or file have the field cleared
    // before the test ends.
    int effectToken = 0;

    void SetUp() override
    {
        // The base goes first, so the doubles installed below are the ones in force when the test
        // body starts.
        CoreTest::SetUp();
        RKInstallMediaLayerServices(&drawing);
        RKInstallShellServices(&cache);
        RKInstallCaptureServices(&capture);
        RKInstallEffectsServices(&previews);
        RKInstallTimelineServices(&cells);
    }

    void TearDown() override
    {
        // The capture state outlives a test, so it is put back here; otherwise a later test would
        // take the capturing path.
        RKSetCaptureState(0);
        EXPECT_EQ(drawing.regions, 0);
        // The capture double is a member of the fixture and dies with it, so its pointer is
        // withdrawn first.
        RKInstallCaptureServices(nullptr);
        CoreTest::TearDown();
    }

    // Appends to the project's timeline and then sets the media range. The out point is exclusive:
    // 20 to 120 holds 100 frames, 20 to 119.
    _RKClip* clip(int64_t in, int64_t out)
    {
        _RKClip* made = appendClip(&RKGetProject()->timelineClips, 0);
        made->inPoint = in;
        made->outPoint = out;
        return made;
    }
};

// The thumb counts from the clip's start, while the cache is asked for a media frame. For the
// range 20 to 120 a thumb of 500 is cut to 99, the last of 100 frames, and the lookup uses 20 + 99
// = 119; a thumb of 42 stays and looks up 62.
TEST_F(coreClipThumbnails, TheThumbnailFrameStaysInsideTheClip)
{
    struct Case {
        int32_t thumb;
        int32_t kept;
    };
    const Case cases[] = {{500, 99}, {100, 99}, {99, 99}, {0, 0}, {42, 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thumb);
        _RKClip* made = clip(20, 120);
        made->thumb = c.thumb;
        RKMakeClipThumbnail(made);
        EXPECT_EQ(made->thumb, c.kept);
        EXPECT_EQ(cache.restoredFrame, 20 + c.kept);
        // Made again, it stays put.
        RKMakeClipThumbnail(made);
        EXPECT_EQ(made->thumb, c.kept);
    }
    EXPECT_EQ(cache.calls.back(), "forget"); // not cached: the cell forgets its picture
    cache.calls.clear();
    // On a hit the lookup alone is enough: the log stays empty, with neither a new picture nor a
    // "forget".
    cache.cached = true;
    RKMakeClipThumbnail(clip(0, 10));
    EXPECT_TRUE(cache.calls.empty());
}

TEST_F(coreClipThumbnails, WithoutACaptureTheCacheDrawsFromThePoster)
{
    _RKClip* made = clip(0, 10);
    RKDrawClipThumbnail(made);
    EXPECT_EQ(cache.calls, std::vector<std::string>{"from poster"});
    EXPECT_EQ(drawing.worlds, 0);
}

TEST_F(coreClipThumbnails, WhileCapturingTheCoreDrawsUnderTheCaptureMutex)
{
    RKSetCaptureState(1);
    drawing.mustBeLocked = &capture.mutex;
    _RKClip* made = clip(30, 90);
    made->thumb = 5;
    // A stand-alone format sequence on the clip lets the test see that drawing ends it and clears
    // the field.
    made->formatSequence = reinterpret_cast<_RKFormatSequence*>(&effectToken);
    RKDrawClipThumbnail(made);
    EXPECT_TRUE(drawing.lockedWhileDrawing);
    EXPECT_FALSE(lockedElsewhere(capture.mutex));
    // Thumb 5 of a clip that starts at media frame 30 gives frame 35, and the same number is the
    // key in the cache entry.
    EXPECT_EQ(drawing.drawnFrame, 35);
    EXPECT_EQ(cache.calls, (std::vector<std::string>{"from world", "cache 35"}));
    EXPECT_EQ(made->formatSequence, nullptr);
    // The world stays with the clip after drawing and is released by RKDisposeClipThumbnail, which
    // also makes the cache forget the picture.
    EXPECT_NE(made->thumbnailWorld, nullptr);
    EXPECT_EQ(drawing.worlds, 1);
    // A clip that still has its world is not drawn again.
    RKDrawClipThumbnail(made);
    EXPECT_EQ(cache.calls.size(), 2u);
    RKDisposeClipThumbnail(made);
    EXPECT_EQ(drawing.worlds, 0);
    EXPECT_EQ(cache.calls.back(), "forget");

    // A reversed clip shows its last frame; the lookup uses the same frame.
    _RKClip* reversed = clip(30, 90);
    // Counting back from the exclusive out point, the first frame played is 90 - 1 = 89. Drawing
    // and lookup must agree on it, or a cached picture would not be found again.
    reversed->reverseDirection = 1;
    cache.calls.clear();
    RKDrawClipThumbnail(reversed);
    EXPECT_EQ(drawing.drawnFrame, 89);
    RKMakeClipThumbnail(reversed);
    EXPECT_EQ(cache.restoredFrame, 89);

    // A rendering clip gets nothing here.
    _RKClip* rendering = clip(0, 10);
    rendering->runtimeState.flags |= kRKClipRendering;
    cache.calls.clear();
    RKDrawClipThumbnail(rendering);
    EXPECT_TRUE(cache.calls.empty());

    // No world to draw in: the allocation failure, the mutex free again.
    drawing.noWorlds = true;
    _RKClip* starved = clip(0, 10);
    // The failure arrives as an exception, so the mutex must be released on that way out too; the
    // probe on the next line would otherwise report it held.
    EXPECT_EQ(failureOf([&] { RKDrawClipThumbnail(starved); }).failureMode, kRKAllocationFailure);
    EXPECT_FALSE(lockedElsewhere(capture.mutex));
    EXPECT_EQ(starved->thumbnailWorld, nullptr);
    EXPECT_EQ(drawing.calls.back(), "clip back");
}

TEST_F(coreClipThumbnails, RenderingClipsShowAPreview)
{
    _RKClip* under = clip(0, 100);
    under->clipCell = cell.get();
    _RKClip* title = clip(0, 60);
    title->kind = kRKTitleClip;
    title->runtimeState.flags |= kRKClipRendering;
    title->effect = reinterpret_cast<RKEffectRecord*>(&effectToken);
    title->thumb = 12;

    // Over black: black, then the plug-in's frame.
    RKMakeClipThumbnail(title);
    // The title is 60 frames long and its thumb is 12, hence frame 12 of 60. The port is switched
    // before the plug-in is called.
    EXPECT_EQ(previews.calls, (std::vector<std::string>{"switch", "plug-in frame 12 of 60"}));
    EXPECT_EQ(drawing.calls.front(), "paint black");
    // The preview goes to the cell without a "cache" entry, and its world is gone afterwards,
    // unlike the world kept while capturing.
    EXPECT_EQ(cache.calls, std::vector<std::string>{"from world"});
    EXPECT_EQ(drawing.worlds, 0);

    // Not over black: the clip under the title at that frame.
    previews.overBlack = false;
    previews.sources = under;
    drawing.calls.clear();
    // The clip underneath starts at 0 and runs at normal speed, so preview frame 40 is its source
    // frame 40. The background must be drawn before the plug-in adds the title.
    EXPECT_TRUE(RKRenderClipPreviewFrame(title, nullptr, nullptr, 40, 60));
    EXPECT_EQ(drawing.calls[0], "shared sequence made");
    EXPECT_EQ(drawing.calls[1], "source frame 40");

    // Low memory: the background only, and a failure.
    previews.lowMemory = true;
    previews.calls.clear();
    EXPECT_FALSE(RKRenderClipPreviewFrame(title, nullptr, nullptr, 40, 60));
    // The log holds the switch but no plug-in frame: low memory stops the preview before the
    // plug-in is called, and the old port still comes back.
    EXPECT_EQ(previews.calls, std::vector<std::string>{"switch"});
    EXPECT_EQ(drawing.calls.back(), "port back");
    previews.sources = nullptr;
    previews.lowMemory = false;
    previews.pluginResult = 9;
    EXPECT_TRUE(RKRenderClipPreviewFrame(title, nullptr, nullptr, 1, 60));
    previews.pluginResult = 3;
    EXPECT_FALSE(RKRenderClipPreviewFrame(title, nullptr, nullptr, 1, 60));

    // A scratch world is copied to the view and flushed.
    previews.pluginResult = 0;
    drawing.calls.clear();
    // A Rect lists top, left, bottom, right, so this is 80 wide and 60 high, the size that
    // newGWorld above insists on.
    const Rect area{0, 0, 60, 80};
    EXPECT_TRUE(RKDrawRenderingClipFrame(title, nullptr, reinterpret_cast<GWorldPtr>(&effectToken), &area, &area, 1,
                                         60, true));
    const auto copied = std::find(drawing.calls.begin(), drawing.calls.end(), "copy");
    // An assertion that leaves the test, because the iterator is dereferenced next.
    ASSERT_NE(copied, drawing.calls.end());
    EXPECT_EQ(*(copied + 1), "flush");
    // A null clip answers false here instead of raising a failure.
    EXPECT_FALSE(RKDrawRenderingClipFrame(nullptr, nullptr, nullptr, &area, &area, 1, 60, false));

    // A clip that is not rendering draws nothing and answers true.
    previews.calls.clear();
    EXPECT_TRUE(RKRenderClipPreviewFrame(under, nullptr, nullptr, 1, 60));
    EXPECT_TRUE(previews.calls.empty());
    title->effect = nullptr;
}

TEST_F(coreClipThumbnails, AFilterThatRendersGivesItsPreviewMoviesPoster)
{
    _RKClip* filtered = clip(0, 50);
    filtered->runtimeState.flags |= kRKClipRendering;
    filtered->filterEffect = reinterpret_cast<RKEffectRecord*>(&effectToken);
    RKMakeClipThumbnail(filtered);
    // While the filter has no preview movie the cell is left alone: no new picture, and no
    // "forget" that would drop the present one.
    EXPECT_TRUE(cache.calls.empty()); // no preview movie yet
    previews.previewMovie = reinterpret_cast<Movie>(&effectToken);
    RKMakeClipThumbnail(filtered);
    EXPECT_EQ(cache.calls, std::vector<std::string>{"from movie"});
    // A still with the flag that has its file already counts as not rendering.
    _RKClip* still = clip(0, 50);
    still->kind = kRKStillClip;
    still->runtimeState.flags |= kRKClipRendering;
    still->clipFileRef = reinterpret_cast<_RKClipFileRef*>(&effectToken);
    cache.calls.clear();
    RKMakeClipThumbnail(still);
    // The still takes the ordinary lookup path, and since the double reports a miss the cell
    // forgets its picture.
    EXPECT_EQ(cache.calls, std::vector<std::string>{"forget"});
    still->clipFileRef = nullptr;
    filtered->filterEffect = nullptr;
}

} // namespace
