// The voice and music tracks without a window: which clips each shows and
// where, the audible part and crop handles, the backing's images, clicks,
// crop-marker drags and moves with their undo steps, and a seeded run of
// random moves and crops with the list's invariants after every step.
#include "timeline/tests/TimelineViewFixture.h"

#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXPlayHeadOverlay.h"
#include "timeline/KXTimelineAudioTrack.h"
#include "timeline/DynamicMatrix.h"

#include "audio/RKSoundEffects.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/KXListDataSource.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXShellServices.h"
#include "core/RKUndo.h"
#include "core/RKListItem.h"
#include "timeline/KXClipShelfTrack.h"
#include "testsupport/TempFolder.h"

#include "core/RKAudioClip.h"
#include "core/RKAudioServices.h"
#include "audio/KXWaveCache.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/views/LMImage.h"
#include "shell/KXProject.h"
#include "platform/loom/views/LMTrackingEvents.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace audiotracktest {

using namespace timelinetest;

class EverythingNeighbours : public ViewNeighbours {
public:
    void deselectEverything() override
    {
        ++deselections;
        if (KXTimelineView* view = KXTimelineView::instance())
            view->deselectAllTracks();
    }
    void setRenderingHold(bool) override {}
    void updateProjectInfo() override {}
    int deselections = 0;
};

// Undo asks whether the microphone records.
class NoRecording : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
};

class AudioTracks : public TimelineView {
protected:
    void SetUp() override
    {
        TimelineView::SetUp();
        KXInstallTimelineNeighbours(&everything);
        RKInstallAudioServices(&noRecording);
        KXPreferences::setEnableTimelineSnapping(false);
        KXPreferences::setShowWaveforms(false);
        view->setMode(KXTimelineMode, false);
        // 500 frames of video over the 500-point view: one point per frame.
        appendKind(kRKStillClip, 500);
        listChanged();
        view->voiceTrack()->setTrackingEvents(&events);
        view->musicTrack()->setTrackingEvents(&events);
        KXPlayHeadMgr::setPlayHead(0, nullptr, 0);
    }
    void TearDown() override
    {
        KXInstallTimelineNeighbours(&neighbours);
        RKInstallAudioServices(nullptr);
        TimelineView::TearDown();
    }

    // An uncropped clip of `frames` frames whose audible part starts at `at`.
    _RKAudioClip* audio(int32_t at, int32_t frames, uint8_t bar)
    {
        _RKAudioClip* clip = appendAudioClip(at, 0, frames, 0, frames);
        clip->track = static_cast<RKAudioTrack>(bar);
        clip->durationSeconds = frames / 25.0;
        return clip;
    }
    void refresh()
    {
        view->voiceTrack()->updateContents();
        view->musicTrack()->updateContents();
        view->tracksDidChangeAdjustFrame();
    }
    KXTimelineAudioTrack* trackOf(uint8_t bar) { return bar ? view->voiceTrack() : view->musicTrack(); }
    DynamicTrackCell* cellOf(_RKAudioClip* clip) { return KXTimelineAudioTrack::existingCellForAudioClip(clip); }
    float rowY(uint8_t bar) { return LMMidY(trackOf(bar)->bounds()); }
    float ppf() { return view->pixelsPerFrame(); }

    static LMRef<LMEvent> mouse(LMEventType type, float x, float y, uint32_t flags = 0)
    {
        return LMEvent::mouseEventWithType(type, LMMakePoint(x, y), flags, 0, nullptr, 1);
    }
    // A press at (x, y), drags through the points, a release at the last.
    // A drag that leaves both rows hands over to drag and drop, whose own
    // loop takes the release: `consumed` false drops what is left.
    void press(float x, float y, const std::vector<LMPoint>& drags, uint32_t flags = 0, bool consumed = true)
    {
        for (LMPoint p : drags)
            events.post(mouse(LMLeftMouseDragged, p.x, p.y, flags));
        const LMPoint last = drags.empty() ? LMMakePoint(x, y) : drags.back();
        events.post(mouse(LMLeftMouseUp, last.x, last.y, flags));
        view->mouseDown(mouse(LMLeftMouseDown, x, y, flags).get());
        if (consumed) {
            EXPECT_EQ(events.pending(), 0u);
        }
        while (events.pending() > 0)
            events.nextEventMatchingMask(LMAnyEventMask, 0);
    }

    // Trimmed start <= in < out <= trimmed end, nothing before frame 0,
    // every record on one track and shown by exactly that track.
    void expectSoundList(size_t count)
    {
        size_t n = 0;
        for (_RKListBaseItem* item = RKGetProject()->audioClips; item; item = item->next, ++n) {
            auto* clip = static_cast<_RKAudioClip*>(item);
            ASSERT_LE(clip->trimmedStartFrame, clip->inPoint);
            ASSERT_LT(clip->inPoint, clip->outPoint);
            ASSERT_LE(clip->outPoint, clip->trimmedEndFrame);
            ASSERT_GE(clip->startFrame + clip->inPoint, 0);
            ASSERT_LE(clip->track, 1);
            DynamicTrackCell* cell = cellOf(clip);
            ASSERT_NE(cell, nullptr);
            EXPECT_NE(trackOf(clip->track)->indexOfCell(cell), LMNotFound);
            EXPECT_EQ(trackOf(!clip->track)->indexOfCell(cell), LMNotFound);
        }
        ASSERT_EQ(n, count);
        EXPECT_EQ(view->voiceTrack()->numberOfCells() + view->musicTrack()->numberOfCells(), count);
    }

    EverythingNeighbours everything;
    NoRecording noRecording;
    LMQueuedTrackingEvents events;
};

TEST_F(AudioTracks, EachTrackShowsItsBarPlacedByTime)
{
    EXPECT_EQ(view->voiceTrack()->audioBar(), kRKVoiceTrack);
    EXPECT_EQ(view->musicTrack()->audioBar(), kRKMusicTrack);
    EXPECT_EQ(view->voiceTrack()->otherTrack(), view->musicTrack());
    _RKAudioClip* a = audio(10, 50, 1);
    _RKAudioClip* b = appendAudioClip(100, 20, 60, 10, 80);
    b->track = kRKMusicTrack;
    _RKAudioClip* c = audio(30, 40, 1); // overlaps a: nothing is pushed aside
    refresh();
    ASSERT_EQ(ppf(), 1.0f);
    ASSERT_EQ(view->voiceTrack()->numberOfCells(), 2u);
    EXPECT_EQ(view->voiceTrack()->cellAtIndex(0), cellOf(a));
    EXPECT_EQ(view->voiceTrack()->cellAtIndex(1), cellOf(c));
    ASSERT_EQ(view->musicTrack()->numberOfCells(), 1u);
    const LMRect voice = view->voiceTrack()->bounds();
    EXPECT_EQ(view->voiceTrack()->computeCellBounds(cellOf(a)), LMMakeRect(10, voice.origin.y, 50, voice.size.height));
    // The cell covers the trimmed media: 100 + 10 to 100 + 80.
    const LMRect music = view->musicTrack()->bounds();
    EXPECT_EQ(view->musicTrack()->computeCellBounds(cellOf(b)), LMMakeRect(110, music.origin.y, 70, music.size.height));
    for (float bad : {std::nanf(""), 3e9f})
        EXPECT_EQ(KXTimelineAudioTrack::cellBoundsForClip(a, voice, bad).size.width, 0.0f);
    // A record that changes bar under its cell moves at the next reflow.
    c->track = kRKMusicTrack;
    view->voiceTrack()->reflowWithAnimation(false);
    view->musicTrack()->updateContents();
    expectSoundList(3);
}

// With waveforms shown, the quiet frames a clip's waveform file lists inside
// its audible part join the snap candidates, after the clips' ends; hidden,
// they do not.
TEST_F(AudioTracks, WaveformQuietFramesSnapOnlyWhileWaveformsShow)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / ("wavesnap-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath((root / "W.TorvelProject").string()).get()));
    const fs::path media = root / "W.TorvelProject" / "Media";
    fs::create_directories(media);
    std::ofstream(media / "Hum.aiff") << "hum";
    _RKAudioClip* clip = audio(100, 200, 0);
    FLRef ref{};
    Boolean isFolder = false;
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const std::uint8_t*>((media / "Hum.aiff").c_str()), &ref, &isFolder), noErr);
    RKSetAudioClipFile(clip, &ref, 'AIFF');
    const fs::path wvf = KXWaveCache::getWaveformCachedFileName(clip)->utf8();
    fs::create_directories(wvf.parent_path());
    const std::vector<uint32_t> pixels(40 * 29, 0xff452661u);
    LMRef<LMData> png = LMImage::imageWithPixels(pixels.data(), 40, 29, 40 * 4)->PNGRepresentation();
    ASSERT_TRUE(png);
    std::ofstream(wvf, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->length()));
    {
        std::ofstream snp(KXWaveCache::getSnapCacheFileName(clip)->utf8(), std::ios::binary);
        for (uint32_t w : {4u, 20u, 150u, 300u, 40u}) {
            const char bytes[] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
            snp.write(bytes, 4);
        }
    }
    refresh();
    const auto frames = [&] {
        view->collectSnapLocations(false, true, false, false, false, nullptr);
        std::vector<int32_t> list;
        for (const KXSnapLocation& location : view->snapLocations())
            list.push_back(location.frame);
        view->disposeSnapLocations();
        return list;
    };
    KXPreferences::setShowWaveforms(true);
    EXPECT_EQ(frames(), (std::vector<int32_t>{0, 100, 300, 120, 250, 140}));
    KXPreferences::setShowWaveforms(false);
    EXPECT_EQ(frames(), (std::vector<int32_t>{0, 100, 300}));
    KXProject::projectFolderPath(nullptr);
    fs::remove_all(root);
}

TEST(AudioClipGeometry, AudiblePartAndCropHandles)
{
    _RKAudioClip clip{};
    clip.trimmedStartFrame = 0;
    clip.trimmedEndFrame = 300;
    clip.inPoint = 30;
    clip.outPoint = 270;
    const LMRect cropped = KXAudioClipTrackCell::croppedCellRect(&clip, LMMakeRect(100, 5, 300, 40));
    EXPECT_EQ(cropped, LMMakeRect(130, 5, 240, 40));
    // Degenerate ranges have no audible part.
    for (auto [ts, te, in, out] : std::vector<std::array<int64_t, 4>>{
             {0, 0, 0, 1}, {-1, 300, 0, 10}, {0, 300, -1, 10}, {0, 300, 10, 10}, {0, 300, 20, 10}, {0, 300, 0, 0}}) {
        clip.trimmedStartFrame = static_cast<int32_t>(ts);
        clip.trimmedEndFrame = static_cast<int32_t>(te);
        clip.inPoint = in;
        clip.outPoint = out;
        EXPECT_EQ(KXAudioClipTrackCell::croppedCellRect(&clip, LMMakeRect(0, 0, 300, 40)), LMZeroRect) << ts << in;
    }
    EXPECT_EQ(KXAudioClipTrackCell::croppedCellRect(nullptr, LMMakeRect(0, 0, 300, 40)), LMZeroRect);
    // Handles: min(5, width / 3) from each edge.
    EXPECT_EQ(KXTimelineAudioTrack::cropHandleRect(LMMakeRect(0, 0, 12, 40), KXCropSideLeft), LMMakeRect(0, 0, 4, 40));
    EXPECT_EQ(KXTimelineAudioTrack::cropHandleRect(LMMakeRect(0, 0, 12, 40), KXCropSideRight), LMMakeRect(8, 0, 4, 40));
    EXPECT_EQ(KXTimelineAudioTrack::cropHandleRect(LMMakeRect(10, 0, 30, 40), KXCropSideLeft), LMMakeRect(10, 0, 5, 40));
    EXPECT_EQ(KXTimelineAudioTrack::cropHandleRect(LMMakeRect(10, 0, 30, 40), KXCropSideRight), LMMakeRect(35, 0, 5, 40));
    // Level columns follow log10(1 + 9|v|).
    EXPECT_FLOAT_EQ(KXAudioClipTrackCell::columnHeight(20.0f, 1.0), 20.0f);
    EXPECT_FLOAT_EQ(KXAudioClipTrackCell::columnHeight(20.0f, 0.0), 0.0f);
    EXPECT_FLOAT_EQ(KXAudioClipTrackCell::columnHeight(20.0f, -0.5), KXAudioClipTrackCell::columnHeight(20.0f, 0.5));
    EXPECT_FLOAT_EQ(KXAudioClipTrackCell::columnHeight(20.0f, 5.0), 20.0f);
}

TEST(AudioClipGeometry, BackingImagesFollowCropAndSelection)
{
    _RKAudioClip clip{};
    clip.trimmedStartFrame = 0;
    clip.trimmedEndFrame = 100;
    clip.inPoint = 0;
    clip.outPoint = 100;
    std::string l, c, r;
    KXTimelineAudioTrack::backingImageNames(&clip, true, &l, &c, &r);
    EXPECT_EQ(std::vector<std::string>({l, c, r}),
              std::vector<std::string>({"audio-purple_L-H", "audio-purple_M-H", "audio-purple_R-H"}));
    clip.inPoint = 5;
    clip.outPoint = 90;
    for (bool selected : {false, true}) {
        KXTimelineAudioTrack::backingImageNames(&clip, selected, &l, &c, &r);
        EXPECT_EQ(l, "audio_LandR_trim-NH");
        EXPECT_EQ(r, "audio_LandR_trim-NH");
        EXPECT_EQ(c, selected ? "audio-purple_M-H" : "audio-purple_M-N");
    }
}

TEST_F(AudioTracks, ClicksSelectToggleAndIgnoreTheCroppedPart)
{
    _RKAudioClip* a = appendAudioClip(0, 40, 100, 0, 100); // audible 40..100
    a->track = kRKVoiceTrack;
    _RKAudioClip* b = audio(200, 50, 0);
    refresh();
    // The cropped-away part takes no press: no loop, no selection.
    view->mouseDown(mouse(LMLeftMouseDown, 20, rowY(1)).get());
    EXPECT_FALSE(a->selected);
    EXPECT_EQ(everything.deselections, 0);
    press(60, rowY(1), {});
    EXPECT_TRUE(a->selected);
    EXPECT_FALSE(b->selected);
    // A plain click selects that clip alone; Shift adds, Command toggles.
    press(220, rowY(0), {}, LMShiftKeyMask);
    EXPECT_TRUE(a->selected && b->selected);
    press(220, rowY(0), {}, LMCommandKeyMask);
    EXPECT_TRUE(a->selected);
    EXPECT_FALSE(b->selected);
    press(220, rowY(0), {});
    EXPECT_FALSE(a->selected);
    EXPECT_TRUE(b->selected);
    view->deselectAudioTracks();
    EXPECT_FALSE(b->selected);
}

TEST_F(AudioTracks, CropMarkersStayInsideTheClipAndAreOneUndoStep)
{
    _RKAudioClip* a = audio(100, 100, 1); // cell 100..200
    refresh();
    const float y = rowY(1);
    // The left handle is the leftmost 5 points: dragged right past the out
    // point it stops one frame before it, and the play head follows.
    press(101, y, {LMMakePoint(150, y), LMMakePoint(400, y)});
    EXPECT_EQ(a->inPoint, 99);
    EXPECT_EQ(a->outPoint, 100);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 199);
    EXPECT_EQ(RKGetUndoStepKind(), kKXUndoLeftCropMarker);
    uint8_t undone = 0, kind = 0;
    bool moved = false;
    RKUndoStep(&undone, &moved, &kind);
    refresh();
    _RKAudioClip* back = static_cast<_RKAudioClip*>(RKGetProject()->audioClips);
    EXPECT_EQ(back->inPoint, 0);
    // The right marker dragged far left stops one frame after the in point;
    // the left one dragged left stops at the trimmed start.
    press(198, y, {LMMakePoint(120, y), LMMakePoint(0, y)});
    EXPECT_EQ(back->outPoint, 1);
    EXPECT_EQ(RKGetUndoStepKind(), kKXUndoRightCropMarker);
    back->outPoint = 100;
    back->inPoint = 50;
    refresh();
    press(151, y, {LMMakePoint(120, y), LMMakePoint(10, y)});
    EXPECT_EQ(back->inPoint, 0);
    // With volume editing on, the handle moves the clip instead.
    KXPreferences::setEditVolumeLevels(true);
    back->inPoint = 0;
    refresh();
    press(101, y, {LMMakePoint(111, y)});
    EXPECT_EQ(back->inPoint, 0);
    EXPECT_EQ(back->startFrame, 110);
    EXPECT_EQ(RKGetUndoStepKind(), kKXUndoMoveAudio);
}

TEST_F(AudioTracks, MovesClampAtZeroKeepSpacingAndChangeTracks)
{
    _RKAudioClip* a = audio(20, 30, 1);
    _RKAudioClip* b = audio(80, 30, 1);
    _RKAudioClip* c = appendAudioClip(140, 10, 40, 0, 50); // audible start 150
    c->track = kRKVoiceTrack;
    c->durationSeconds = 2;
    refresh();
    const float y = rowY(1);
    press(30, y, {});
    press(90, y, {}, LMShiftKeyMask);
    press(155, y, {}, LMShiftKeyMask);
    ASSERT_TRUE(a->selected && b->selected && c->selected);
    // Left past 0: the leftmost closes up at 0, the others keep moving;
    // back to the right the spacing returns.
    press(90, y, {LMMakePoint(60, y), LMMakePoint(40, y), LMMakePoint(100, y)});
    EXPECT_EQ(a->startFrame, 30);
    EXPECT_EQ(b->startFrame, 90);
    EXPECT_EQ(c->startFrame, 150);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 90);
    EXPECT_EQ(RKGetUndoStepKind(), kKXUndoMoveAudio);
    // A clip already at 0 stops every move to the left.
    press(40, y, {LMMakePoint(5, y)});
    EXPECT_EQ(a->startFrame, 0);
    press(10, y, {LMMakePoint(1, y)});
    EXPECT_EQ(std::vector<int32_t>({a->startFrame, b->startFrame, c->startFrame}),
              std::vector<int32_t>({0, 55, 115}));
    // The selection lies on one track: over the music row it all goes there,
    // re-sorted into the list.
    press(10, y, {LMMakePoint(10, rowY(0))});
    EXPECT_EQ(view->musicTrack()->numberOfCells(), 3u);
    EXPECT_EQ(view->voiceTrack()->numberOfCells(), 0u);
    expectSoundList(3);
    // With clips selected on both tracks they keep their tracks.
    _RKAudioClip* d = audio(300, 20, 1);
    refresh();
    d->selected = 1;
    press(10, rowY(0), {LMMakePoint(20, rowY(1))});
    EXPECT_EQ(d->track, kRKVoiceTrack);
    EXPECT_EQ(a->track, kRKMusicTrack);
    EXPECT_EQ(d->startFrame, 310);
    expectSoundList(4);
}

TEST_F(AudioTracks, OptionLeavesUnlockedCopiesAndUndoTakesTheMoveFirst)
{
    _RKAudioClip* a = audio(20, 30, 1);
    _RKAudioClip* b = audio(100, 30, 1);
    a->pushPins[0].clipUniqueID = 77;
    refresh();
    const float y = rowY(1);
    press(30, y, {});
    press(110, y, {}, LMShiftKeyMask);
    press(30, y, {LMMakePoint(80, y)}, LMAlternateKeyMask);
    EXPECT_EQ(RKCountAudioClips(RKGetProject()->audioClips), 4);
    std::vector<std::pair<int32_t, bool>> copies;
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item; item = item->next) {
        auto* clip = static_cast<_RKAudioClip*>(item);
        if (clip != a && clip != b) {
            copies.emplace_back(clip->startFrame, clip->selected != 0);
            EXPECT_FALSE(RKIsAudioClipLocked(clip));
        }
    }
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::pair<int32_t, bool>>{{20, false}, {100, false}}));
    EXPECT_EQ(a->startFrame, 70);
    EXPECT_EQ(b->startFrame, 150);
    expectSoundList(4);
    // Undo takes the move back first, then the copies.
    uint8_t undone = 0, kind = 0;
    bool moved = false;
    RKUndoStep(&undone, &moved, &kind);
    refresh();
    std::vector<int32_t> starts;
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item; item = item->next)
        starts.push_back(static_cast<_RKAudioClip*>(item)->startFrame);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<int32_t>{20, 20, 100, 100}));
    RKUndoStep(&undone, &moved, &kind);
    refresh();
    EXPECT_EQ(RKCountAudioClips(RKGetProject()->audioClips), 2);
    expectSoundList(2);
}

TEST(AudioClipDragImage, ThreeLayersAtMostEachHalfAsOpaque)
{
    const auto layers = KXTimelineAudioTrack::dragImageLayers(5, LMMakeSize(60, 40), 0.8f);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].rect, LMMakeRect(0, 0, 60, 40));
    EXPECT_EQ(layers[1].rect, LMMakeRect(14, 9, 60, 40));
    EXPECT_EQ(layers[2].rect, LMMakeRect(28, 18, 60, 40));
    EXPECT_FLOAT_EQ(layers[1].alpha, 0.4f);
    EXPECT_FLOAT_EQ(layers[2].alpha, 0.2f);
    EXPECT_EQ(KXTimelineAudioTrack::dragImageLayers(1, LMMakeSize(60, 40), 0.8f).size(), 1u);
}

TEST_F(AudioTracks, VarispeedMarkerFollowsOnlyMotionInsideTheClip)
{
    _RKAudioClip* a = audio(100, 100, 1); // extent 100..200
    refresh();
    KXTimelineAudioTrack* track = view->voiceTrack();
    auto moveTo = [&](int32_t frame) {
        KXPlayHeadMgr::setPlayHead(frame, nullptr, 0);
        track->playHeadWasChangedBySender(nullptr);
    };
    KXPlayHeadMgr::setPlayHead(50, nullptr, 0);
    track->prepareForVarispeedTrim(KXCropSideLeft, cellOf(a));
    EXPECT_TRUE(track->isVarispeeding());
    EXPECT_EQ(RKGetUndoStepKind(), kKXUndoLeftCropMarker);
    moveTo(80); // still before the clip
    EXPECT_EQ(a->inPoint, 0);
    moveTo(130); // 30 frames inside it
    EXPECT_EQ(a->inPoint, 30);
    moveTo(120);
    EXPECT_EQ(a->inPoint, 20);
    moveTo(400); // never past the out point
    EXPECT_EQ(a->inPoint, 99);
    track->cleanupAfterVarispeedTrim();
    moveTo(150);
    EXPECT_EQ(a->inPoint, 99);
    // The right marker: motion after the clip's end does not count.
    a->inPoint = 0;
    KXPlayHeadMgr::setPlayHead(260, nullptr, 0);
    track->prepareForVarispeedTrim(KXCropSideRight, cellOf(a));
    moveTo(230);
    EXPECT_EQ(a->outPoint, 100);
    moveTo(170);
    EXPECT_EQ(a->outPoint, 70);
    track->cleanupAfterVarispeedTrim();
    EXPECT_FALSE(track->hasIdleTimer());
}

TEST_F(AudioTracks, SeededRandomGesturesKeepTheListSound)
{
    std::mt19937 random(51);
    const size_t count = 6;
    for (size_t i = 0; i < count; ++i)
        audio(static_cast<int32_t>(i * 70), 40 + static_cast<int32_t>(i) * 5, i % 2);
    refresh();
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int step = 0; step < 200; ++step) {
        std::vector<_RKAudioClip*> clips;
        for (_RKListBaseItem* item = RKGetProject()->audioClips; item; item = item->next)
            clips.push_back(static_cast<_RKAudioClip*>(item));
        _RKAudioClip* clip = clips[static_cast<size_t>(pick(0, static_cast<int>(clips.size()) - 1))];
        DynamicTrackCell* cell = cellOf(clip);
        KXTimelineAudioTrack* track = trackOf(clip->track);
        const LMRect audible = KXAudioClipTrackCell::croppedCellRect(clip, track->cellPresentRect(cell));
        if (LMIsEmptyRect(audible) || audible.origin.x >= 490.0f)
            continue;
        const float y = LMMidY(track->bounds());
        std::vector<int64_t> lengths;
        for (_RKAudioClip* c : clips)
            lengths.push_back(c->outPoint - c->inPoint);
        const int kind = pick(0, 2);
        const float x = kind == 0   ? audible.origin.x + 0.5f
                        : kind == 1 ? LMMaxX(audible) - 0.5f
                                    : LMMidX(audible);
        const float toY = pick(0, 1) ? rowY(pick(0, 1)) : y;
        press(x, y, {LMMakePoint(x + static_cast<float>(pick(-60, 60)), kind == 2 ? toY : y)},
              pick(0, 3) == 0 ? LMShiftKeyMask : 0, false);
        expectSoundList(count);
        // Moves keep every audible length; a crop changes one clip's.
        int changed = 0;
        for (size_t i = 0; i < clips.size(); ++i)
            changed += clips[i]->outPoint - clips[i]->inPoint != lengths[i];
        if (RKGetUndoStepKind() == kKXUndoMoveAudio) {
            EXPECT_EQ(changed, 0) << step;
        } else {
            EXPECT_LE(changed, 1) << step;
        }
        if (HasFatalFailure())
            return;
    }
}


// Drops onto the audio rows: what reaches the importer, onto which bar, at
// which frame, and what is refused.
class AudioImports : public DynamicMatrixNeighbours {
public:
    bool monitorIsPlaying() override { return false; }
    void stopMonitor(LMObject*) override {}
    void importAudioFiles(const std::vector<std::string>& names, uint8_t bar, const std::vector<std::string>& titles,
                          bool afterDelay) override
    {
        calls.push_back({names, bar, titles, afterDelay, KXTimelineAudioTrack::dropStartFrame()});
    }
    void importAudioFileSpecification(const LMData*, uint8_t bar) override
    {
        calls.push_back({{"spec"}, bar, {}, false, KXTimelineAudioTrack::dropStartFrame()});
    }
    std::vector<std::string> songbankFilesOnPasteboard(LMPasteboard* board) override
    {
        return board && board->availableTypeFromArray({KXSongbankFlavorType}).empty() ? std::vector<std::string>{}
                                                                                      : songbankFiles;
    }
    void updateEverything() override {}
    std::vector<std::string> songbankFiles;
    struct Call {
        std::vector<std::string> names;
        uint8_t bar;
        std::vector<std::string> titles;
        bool afterDelay;
        int32_t frameDuringImport;
    };
    std::vector<Call> calls;
};

class AudioDrops : public AudioTracks {
protected:
    void SetUp() override
    {
        AudioTracks::SetUp();
        DynamicMatrixInstallNeighbours(&imports);
        RKDisposeSoundEffectsList();
        // A sound effect of the user's folder (unreadable: no length).
        const std::filesystem::path user = std::filesystem::path(home.path()) / "Sound Effects";
        std::filesystem::create_directories(user);
        std::ofstream(user / "Rain.aiff") << "not a sound";
        RKScanSoundEffectsFoldersIn({}, home.path());
        refresh();
    }
    void TearDown() override
    {
        RKDisposeSoundEffectsList();
        DynamicMatrixInstallNeighbours(nullptr);
        AudioTracks::TearDown();
    }
    LMRef<LMPasteboard> board(std::string_view type)
    {
        auto b = LMPasteboard::pasteboardWithUniqueName();
        b->declareTypes({std::string(type)}, nullptr);
        return b;
    }
    LMRef<LMPasteboard> soundEffectBoard(const void* record)
    {
        auto b = board(KXSoundFXPboardType);
        b->setRecordAddresses({static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record))}, KXSoundFXPboardType);
        return b;
    }
    LMRef<LMPasteboard> filesBoard(const std::vector<std::string>& paths)
    {
        auto b = board(LMFilenamesPboardType);
        LMRef<LMMutableArray> array = LMMutableArray::array();
        for (const std::string& path : paths)
            array->addObject(LMString::string(path));
        b->setPropertyList(array.get(), LMFilenamesPboardType);
        return b;
    }
    // Enters, moves and drops through the view as the framework does; false
    // when refused on the way.
    bool drop(LMPasteboard* b, LMPoint at, DynamicTrack* source = nullptr, LMView* sourceView = nullptr)
    {
        DynamicTrackDragSource dragSource(source);
        auto info = LMMake<LMDraggingInfo>(LMRef<LMPasteboard>(b), view->convertPointToView(at, nullptr),
                                           LMDragOperationCopy | LMDragOperationMove | LMDragOperationDelete,
                                           source ? &dragSource : nullptr, sourceView, nullptr, ++sequence);
        return timelinetest::runDropThroughView(*view, info.get(), true);
    }

    // The same from any drag source, with the source's mask and, when
    // given, the drag image's corner apart from the pointer.
    bool dropFrom(LMPasteboard* b, LMPoint at, LMDraggingSource* source, LMDragOperation mask,
                  const LMPoint* image = nullptr)
    {
        auto info = LMMake<LMDraggingInfo>(LMRef<LMPasteboard>(b), view->convertPointToView(at, nullptr), mask, source,
                                           nullptr, nullptr, ++sequence);
        if (image)
            info->setDraggedImageLocation(view->convertPointToView(*image, nullptr));
        return timelinetest::runDropThroughView(*view, info.get(), true);
    }
    LMRef<LMPasteboard> audioClipBoard(const std::vector<_RKAudioClip*>& clips)
    {
        auto b = board(KXAudioClipPointerPboardType);
        b->setData(KXPasteboardUtil::dataForAudioClips(clips).get(), KXAudioClipPointerPboardType);
        return b;
    }

    AudioImports imports;
    torvel::testsupport::TempFolder home{"torvel-audio-drop"};
    int32_t sequence = 0;
};

TEST_F(AudioDrops, SoundEffectLandsOnTheTrackUnderThePointerAtItsFrame)
{
    RKSoundFXRec* rain = RKSoundEffectsList();
    ASSERT_NE(rain, nullptr);
    const std::string path = (std::filesystem::path(home.path()) / "Sound Effects/Rain.aiff").string();
    struct Case {
        uint8_t bar;
        float x;
    };
    for (const Case c : {Case{1, 120}, Case{0, 300}}) {
        imports.calls.clear();
        ASSERT_TRUE(drop(soundEffectBoard(rain).get(), LMMakePoint(c.x, rowY(c.bar)))) << int(c.bar);
        ASSERT_EQ(imports.calls.size(), 1u);
        const AudioImports::Call& call = imports.calls[0];
        EXPECT_EQ(call.names, std::vector<std::string>{path});
        EXPECT_EQ(call.bar, c.bar);
        EXPECT_EQ(call.titles, std::vector<std::string>{"Rain"});
        EXPECT_FALSE(call.afterDelay);
        const auto frame = static_cast<int32_t>(c.x / ppf());
        EXPECT_EQ(call.frameDuringImport, frame);
        EXPECT_EQ(KXPlayHeadMgr::playHead(), frame);
        EXPECT_EQ(KXTimelineAudioTrack::dropStartFrame(), -1);
        EXPECT_LT(KXTimelineAudioTrack::dropIndicatorX(), 0.0f);
    }
    // An address that is no sound of the list is not read.
    RKSoundFXRec forged{};
    forged.itemType = kRKSoundEffectItem;
    imports.calls.clear();
    EXPECT_FALSE(drop(soundEffectBoard(&forged).get(), LMMakePoint(100, rowY(0))));
    EXPECT_TRUE(imports.calls.empty());
}

TEST_F(AudioDrops, DroppedFilesTakeTheProvidedTitlesOnlyWhenEveryFileHasOne)
{
    KXTimelineAudioTrack::setDroppedFileTitle(
        [](const std::string& path) { return path == "/music/song.mp3" ? std::string("Blue Train") : std::string(); });
    ASSERT_TRUE(drop(filesBoard({"/music/song.mp3"}).get(), LMMakePoint(200, rowY(0)), nullptr, view.get()));
    ASSERT_TRUE(drop(filesBoard({"/music/song.mp3", "/music/other.wav"}).get(), LMMakePoint(200, rowY(0)), nullptr,
                     view.get()));
    KXTimelineAudioTrack::setDroppedFileTitle(nullptr);
    ASSERT_EQ(imports.calls.size(), 2u);
    EXPECT_EQ(imports.calls[0].titles, std::vector<std::string>{"Blue Train"});
    EXPECT_TRUE(imports.calls[1].titles.empty());
}

TEST_F(AudioDrops, SoundFilesAreImportedAndOtherDragsRefused)
{
    // From another program: imported a turn of the run loop later.
    ASSERT_TRUE(drop(filesBoard({"/music/a.wav", "/music/b.aiff"}).get(), LMMakePoint(200, rowY(0))));
    ASSERT_EQ(imports.calls.size(), 1u);
    EXPECT_EQ(imports.calls[0].names, (std::vector<std::string>{"/music/a.wav", "/music/b.aiff"}));
    EXPECT_EQ(imports.calls[0].bar, 0);
    EXPECT_TRUE(imports.calls[0].titles.empty());
    EXPECT_TRUE(imports.calls[0].afterDelay);
    EXPECT_EQ(imports.calls[0].frameDuringImport, static_cast<int32_t>(200 / ppf()));
    // From this program's own views: at once.
    imports.calls.clear();
    ASSERT_TRUE(drop(filesBoard({"/music/a.wav"}).get(), LMMakePoint(200, rowY(1)), nullptr, view.get()));
    ASSERT_EQ(imports.calls.size(), 1u);
    EXPECT_EQ(imports.calls[0].bar, 1);
    EXPECT_FALSE(imports.calls[0].afterDelay);

    imports.calls.clear();
    struct Refused {
        const char* what;
        LMRef<LMPasteboard> board;
        DynamicTrack* source;
    };
    auto shortSpec = board(KXFileSpecificationFlavorType);
    shortSpec->setData(LMData::dataWithBytes("abc", 3).get(), KXFileSpecificationFlavorType);
    const std::vector<Refused> refused = {
        {"a movie", filesBoard({"/music/a.wav", "/movies/clip.mov"}), nullptr},
        {"a picture", filesBoard({"/pictures/p.jpg"}), nullptr},
        {"clips of the video track", filesBoard({"/music/a.wav"}), view->videoTrack()},
        {"a file specification too short", shortSpec, nullptr},
    };
    for (const Refused& r : refused)
        EXPECT_FALSE(drop(r.board.get(), LMMakePoint(150, rowY(0)), r.source)) << r.what;
    EXPECT_TRUE(imports.calls.empty());
    EXPECT_EQ(KXTimelineAudioTrack::dropStartFrame(), -1);
}


// The trash window as a drag source: it gives its dragged clips up when a
// destination takes them.
class TrashSource : public LMDraggingSource, public KXClipDragOwner {
public:
    LMDragOperation draggingSourceOperationMaskForLocal(bool) override { return LMDragOperationMove; }
    bool relinquishOwnershipOfDraggedData(const void*, std::string_view type) override
    {
        asked.emplace_back(type);
        if (refuse)
            return false;
        for (_RKAudioClip* clip : clips)
            if (RKListContainsItem(RKGetProject()->audioTrashClips, clip))
                RKRemoveListItem(&RKGetProject()->audioTrashClips, clip);
        return true;
    }
    std::vector<_RKAudioClip*> clips;
    std::vector<std::string> asked;
    bool refuse = false;
};

TEST_F(AudioDrops, AudioClipsFromTheTrashFollowEachOtherFromTheDropFrame)
{
    _RKProject* project = RKGetProject();
    // Audible lengths 100, 50 and 80 with in points of their own.
    TrashSource trash;
    for (auto [in, out] : {std::pair{0, 100}, std::pair{30, 80}, std::pair{5, 85}}) {
        _RKAudioClip* clip = appendAudioClip(0, in, out, 0, 200);
        clip->durationSeconds = 8.0;
        RKRemoveListItem(&project->audioClips, clip);
        RKAppendListItem(&project->audioTrashClips, clip);
        trash.clips.push_back(clip);
    }
    RKClearUndoStack();
    const int16_t level = RKGetUndoLevel();
    // Copy only: audio clips drop only as a move.
    EXPECT_FALSE(dropFrom(audioClipBoard(trash.clips).get(), LMMakePoint(120, rowY(0)), &trash, LMDragOperationCopy));
    EXPECT_TRUE(trash.asked.empty());
    // The drag image's left edge, not the pointer, gives the frame.
    const LMPoint image = LMMakePoint(100, rowY(1));
    ASSERT_TRUE(dropFrom(audioClipBoard(trash.clips).get(), LMMakePoint(120, rowY(1)), &trash, LMDragOperationMove,
                         &image));
    EXPECT_EQ(trash.asked, std::vector<std::string>{std::string(KXAudioClipPointerPboardType)});
    EXPECT_EQ(project->audioTrashClips, nullptr);
    const auto frame = static_cast<int32_t>(100 / ppf());
    const int32_t expected[] = {frame, frame + 100, frame + 150};
    for (size_t i = 0; i < 3; ++i) {
        _RKAudioClip* clip = trash.clips[i];
        EXPECT_EQ(clip->startFrame + clip->inPoint, expected[i]) << i;
        EXPECT_EQ(clip->track, 1) << i;
        EXPECT_TRUE(clip->selected) << i;
    }
    expectSoundList(3);
    EXPECT_EQ(RKGetUndoLevel(), level + 1);
    EXPECT_EQ(RKGetUndoStepKind(), kKXUndoMoveAudio);
    EXPECT_LT(KXTimelineAudioTrack::dropIndicatorX(), 0.0f);
}

TEST_F(AudioDrops, AudioClipDropsThatCannotTakeTheRecordsChangeNothing)
{
    _RKProject* project = RKGetProject();
    _RKAudioClip* kept = audio(40, 60, 0);
    refresh();
    TrashSource trash;
    trash.clips = {kept};
    RKClearUndoStack();
    const int16_t level = RKGetUndoLevel();
    _RKAudioClip forged{};
    struct Refused {
        const char* what;
        LMRef<LMPasteboard> board;
        bool refuse;
    };
    auto damaged = board(KXAudioClipPointerPboardType);
    damaged->setData(LMData::dataWithBytes("not a list", 10).get(), KXAudioClipPointerPboardType);
    const std::vector<Refused> refused = {
        {"an address of no list", audioClipBoard({&forged}), false},
        {"damaged data", damaged, false},
        {"the source keeps them", audioClipBoard({kept}), true},
        // The record is still on the music track: the source gave it up
        // only in name.
        {"a record still linked", audioClipBoard({kept}), false},
    };
    for (const Refused& r : refused) {
        trash.refuse = r.refuse;
        EXPECT_FALSE(dropFrom(r.board.get(), LMMakePoint(300, rowY(1)), &trash, LMDragOperationMove)) << r.what;
        EXPECT_EQ(RKGetUndoLevel(), level) << r.what;
    }
    EXPECT_EQ(kept->startFrame, 40);
    EXPECT_EQ(kept->track, 0);
    EXPECT_EQ(project->audioClips, kept);
    expectSoundList(1);
}

// A drop whose source fails after giving up its records (or any other
// failure that is not a refusal) puts the lists back as the recorded step
// had them, leaves no undo step, and tells the user why.
TEST_F(AudioDrops, AnAudioClipDropThatFailsPutsTheClipsBackAndSaysWhy)
{
    struct FailingTrash : TrashSource {
        bool relinquishOwnershipOfDraggedData(const void* to, std::string_view type) override
        {
            TrashSource::relinquishOwnershipOfDraggedData(to, type);
            LMException::raise(LMGenericException, "the trash went away");
        }
    } trash;
    struct Alerts : KXShellServices {
        int16_t KXAlertWithTextAndExplanation(int16_t, LMString* message, LMString* explanation, bool) override
        {
            shown.push_back((message ? message->utf8() : "") + " | " + (explanation ? explanation->utf8() : ""));
            return 1;
        }
        std::vector<std::string> shown;
    } alerts;
    RKInstallShellServices(&alerts);
    struct Reinstall {
        KXShellServices* services;
        ~Reinstall() { RKInstallShellServices(services); }
    } reinstall{&shellServices};

    _RKProject* project = RKGetProject();
    _RKAudioClip* kept = audio(40, 60, 0);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 2; ++i) {
        _RKAudioClip* clip = appendAudioClip(0, 10, 90, 0, 200);
        clip->durationSeconds = 8.0;
        RKRemoveListItem(&project->audioClips, clip);
        RKAppendListItem(&project->audioTrashClips, clip);
        trash.clips.push_back(clip);
        ids.push_back(clip->uniqueID);
    }
    refresh();
    RKClearUndoStack();
    const int16_t level = RKGetUndoLevel();
    EXPECT_FALSE(dropFrom(audioClipBoard(trash.clips).get(), LMMakePoint(300, rowY(1)), &trash, LMDragOperationMove));
    EXPECT_EQ(RKGetUndoLevel(), level);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_NE(alerts.shown[0].find("could not be placed"), std::string::npos) << alerts.shown[0];
    EXPECT_NE(alerts.shown[0].find("the trash went away"), std::string::npos) << alerts.shown[0];
    // The trash holds its two clips again (the recorded step's copies);
    // the music track its one.
    size_t back = 0;
    for (_RKListBaseItem* item = project->audioTrashClips; item; item = item->next, ++back) {
        auto* clip = static_cast<_RKAudioClip*>(item);
        EXPECT_EQ(clip->inPoint, 10);
        EXPECT_EQ(clip->outPoint, 90);
    }
    EXPECT_EQ(back, ids.size());
    ASSERT_NE(project->audioClips, nullptr);
    EXPECT_EQ(project->audioClips->next, nullptr);
    EXPECT_EQ(static_cast<_RKAudioClip*>(project->audioClips)->startFrame, 40);
    (void)kept;
    expectSoundList(1);
    EXPECT_LT(KXTimelineAudioTrack::dropIndicatorX(), 0.0f);
}

// A drop refused after the trash gave its clip up (the other dragged record
// is still on the music track): the trash's clip goes back to the trash.
TEST_F(AudioDrops, ARefusalAfterTheGiveUpPutsTheTrashedClipBack)
{
    _RKProject* project = RKGetProject();
    _RKAudioClip* kept = audio(40, 60, 0);
    _RKAudioClip* trashed = appendAudioClip(0, 0, 50, 0, 100);
    RKRemoveListItem(&project->audioClips, trashed);
    RKAppendListItem(&project->audioTrashClips, trashed);
    refresh();
    TrashSource trash;
    trash.clips = {trashed};
    RKClearUndoStack();
    const int16_t level = RKGetUndoLevel();
    EXPECT_FALSE(dropFrom(audioClipBoard({trashed, kept}).get(), LMMakePoint(300, rowY(1)), &trash,
                          LMDragOperationMove));
    EXPECT_EQ(trash.asked.size(), 1u);
    EXPECT_EQ(project->audioTrashClips, trashed);
    EXPECT_EQ(project->audioClips, kept);
    EXPECT_EQ(RKGetUndoLevel(), level);
    expectSoundList(1);
}

TEST_F(AudioDrops, TheIndicatorStandsOnTheDropFrameOfTheTrackUnderThePointer)
{
    KXTimelineAudioTrack* voice = view->voiceTrack();
    KXTimelineAudioTrack* music = view->musicTrack();
    auto b = filesBoard({"/music/a.wav"});
    const LMPoint at = LMMakePoint(220, rowY(0));
    const LMPoint image = LMMakePoint(180, rowY(0));
    auto info = LMMake<LMDraggingInfo>(b, view->convertPointToView(at, nullptr), LMDragOperationCopy, nullptr,
                                       nullptr, nullptr, ++sequence);
    info->setDraggedImageLocation(view->convertPointToView(image, nullptr));
    ASSERT_NE(view->draggingEntered(info.get()), LMDragOperationNone);
    ASSERT_NE(view->draggingUpdated(info.get()), LMDragOperationNone);
    const auto frame = static_cast<int32_t>(180 / ppf());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), frame);
    const LMRect shown = music->dropIndicatorRect();
    EXPECT_FLOAT_EQ(shown.origin.x, static_cast<float>(frame) * ppf());
    EXPECT_GT(shown.size.width, 0.0f);
    EXPECT_EQ(shown.origin.y, music->bounds().origin.y);
    EXPECT_EQ(shown.size.height, music->bounds().size.height);
    EXPECT_TRUE(LMIsEmptyRect(voice->dropIndicatorRect())) << "only the track under the pointer shows it";
    view->draggingExited(info.get());
    EXPECT_LT(KXTimelineAudioTrack::dropIndicatorX(), 0.0f);
    EXPECT_TRUE(LMIsEmptyRect(music->dropIndicatorRect()));
    EXPECT_TRUE(imports.calls.empty());
}

TEST_F(AudioDrops, TheMusicLibrarysOwnFlavourImportsItsSongsUntitled)
{
    imports.songbankFiles = {"/music/one.m4a", "/music/two.mp3"};
    auto b = board(KXSongbankFlavorType);
    b->setPropertyList(LMDictionary::dictionary().get(), KXSongbankFlavorType);
    ASSERT_TRUE(drop(b.get(), LMMakePoint(250, rowY(1)), nullptr, view.get()));
    ASSERT_EQ(imports.calls.size(), 1u);
    EXPECT_EQ(imports.calls[0].names, imports.songbankFiles);
    EXPECT_EQ(imports.calls[0].bar, 1);
    EXPECT_TRUE(imports.calls[0].titles.empty());
    EXPECT_EQ(imports.calls[0].frameDuringImport, static_cast<int32_t>(250 / ppf()));
    // A flavour that names no song is refused.
    imports.songbankFiles.clear();
    imports.calls.clear();
    EXPECT_FALSE(drop(b.get(), LMMakePoint(250, rowY(1)), nullptr, view.get()));
    EXPECT_TRUE(imports.calls.empty());
}

TEST_F(AudioTracks, OptionOnACropHandleIsAVarispeedTrimOfOneUndoStep)
{
    _RKAudioClip* a = audio(100, 100, 1); // cell 100..200
    refresh();
    KXPlayHeadOverlay* overlay = view->playHeadOverlay();
    ASSERT_NE(overlay, nullptr);
    overlay->setTrackingEvents(&events);
    RKClearUndoStack();
    const int16_t level = RKGetUndoLevel();
    const float y = rowY(1);
    // Without Option the same drag crops to the mouse; with it the overlay's
    // playback owns the mouse and the marker moves only with the play head.
    press(101, y, {LMMakePoint(150, y), LMMakePoint(160, y)}, LMAlternateKeyMask, false);
    overlay->setTrackingEvents(nullptr);
    EXPECT_EQ(a->inPoint, 0);
    EXPECT_EQ(RKGetUndoLevel(), level + 1);
    EXPECT_EQ(RKGetUndoStepKind(), kKXUndoLeftCropMarker);
    EXPECT_FALSE(view->voiceTrack()->isVarispeeding());
    EXPECT_FALSE(view->voiceTrack()->hasIdleTimer());
    // Afterwards the play head no longer moves the marker.
    KXPlayHeadMgr::setPlayHead(150, nullptr, 0);
    EXPECT_EQ(a->inPoint, 0);
}

} // namespace audiotracktest
