/*
 * Checks the project's list of audio clips: searches, splitting, nudging and arrow-key moves, then
 * the rewrite of a clip's media file down to the frames it uses. The coreAudioList fixture
 * supplies the project and builds clips; the fixtures for moves and media trimming derive from it.
 * A clip's startFrame is the movie frame of its media frame 0, so it plays from startFrame +
 * inPoint to startFrame + outPoint, inside the span from trimmedStartFrame to trimmedEndFrame.
 * Table tests reuse one project and therefore dispose of the audio list after each case.
 */
#include "CoreServiceDoubles.h"

#include "core/KXFileBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"

#include "platform/flint/FLMemory.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

using coretest::CoreTest;
using coretest::failureOf;
using coretest::TestMarker;

class coreAudioList : public CoreTest {
protected:
    _RKProject* project = nullptr;

    void SetUp() override
    {
        CoreTest::SetUp();
        project = RKGetProject();
        shell.mouseDown = true;
    }

    // A clip whose played part is from..to on the timeline, inside a span
    // that reaches `room` frames further at each side.
    _RKAudioClip* addAudio(int32_t from, int32_t to, bool selected = false, int32_t room = 0,
                           const char* name = nullptr)
    {
        _RKAudioClip* clip = RKCreateAudioClip();
        // addAudio(100, 200, true, 20) gives startFrame 80, inPoint 20, outPoint 120 and a span of
        // 0 to 140, so the clip plays from movie frame 100 to 200 with 20 spare media frames at
        // both ends.
        clip->startFrame = from - room;
        clip->inPoint = room;
        clip->outPoint = to - from + room;
        clip->trimmedStartFrame = 0;
        clip->trimmedEndFrame = to - from + 2 * room;
        clip->selected = selected ? 1 : 0;
        if (name != nullptr)
            RKSetAudioClipName(LMString::string(name).get(), clip);
        RKAppendListItem(&project->audioClips, clip);
        return clip;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (_RKListBaseItem* item = project->audioClips; item != nullptr; item = item->next) {
            LMString* name = static_cast<_RKAudioClip*>(item)->name;
            result.push_back(name ? name->utf8() : "");
        }
        return result;
    }
};

TEST_F(coreAudioList, LastEndingClipFirstWinsATie)
{
    _RKAudioClip* list = nullptr;
    int32_t end = -5;
    EXPECT_EQ(RKFindLastAudioClip(list, false, &end), nullptr);
    EXPECT_EQ(end, 0);
    const int32_t ends[] = {100, 300, 300};
    std::vector<_RKAudioClip*> clips;
    for (int32_t e : ends) {
        _RKAudioClip* clip = RKCreateAudioClip();
        clip->trimmedEndFrame = e;
        clip->outPoint = 400 - e; // played ends run the other way
        RKAppendListItem(&list, clip);
        clips.push_back(clip);
    }
    // The spans end at 100, 300 and 300 and the played parts at 300, 100 and 100. With false the
    // span end counts and the earlier of the two equal clips wins; with true the played end picks
    // the first clip.
    EXPECT_EQ(RKFindLastAudioClip(list, false, &end), clips[1]);
    EXPECT_EQ(end, 300);
    EXPECT_EQ(RKFindLastAudioClip(list, true, &end), clips[0]);
    EXPECT_EQ(end, 300);
    EXPECT_EQ(RKGetAudioListEndFrame(list, false), 300);

    // Clips that all end at or before frame 0 give nothing.
    for (_RKAudioClip* clip : clips)
        clip->startFrame = -400;
    EXPECT_EQ(RKFindLastAudioClip(list, false, &end), nullptr);
    EXPECT_EQ(end, 0);
    RKDisposeAudioClipLIst(&list);
}

TEST_F(coreAudioList, SelectionQueries)
{
    EXPECT_EQ(RKFindFirstSelectedAudioClip(), nullptr);
    EXPECT_EQ(RKFindLatestStartingSelectedAudioClip(), nullptr);
    EXPECT_TRUE(RKSelectedAudioOnOneTrack());
    _RKAudioClip* a = addAudio(50, 150, true);
    _RKAudioClip* b = addAudio(10, 90, false);
    _RKAudioClip* c = addAudio(30, 400, true);
    _RKAudioClip* d = addAudio(200, 500, false);
    _RKAudioClip* e = addAudio(30, 60, true);
    // The clip that starts first wins, not the one first in the list: a starts at 50, c and e at
    // 30, and c comes before e. The clip b starts earlier still but is not selected.
    EXPECT_EQ(RKFindFirstSelectedAudioClip(), c);
    EXPECT_EQ(RKFindEarliestSelectedAudioClip(), c);
    EXPECT_EQ(RKFindLatestStartingSelectedAudioClip(), a);
    EXPECT_EQ(RKFindLastSelectedAudioClip(false), c);
    EXPECT_EQ(RKFindLastUnselectedAudioClip(), d);
    EXPECT_TRUE(RKSelectedAudioOnOneTrack());
    e->track = kRKVoiceTrack;
    EXPECT_FALSE(RKSelectedAudioOnOneTrack());
    RKSetSelectedAudioClipsTrack(kRKVoiceTrack);
    EXPECT_TRUE(RKSelectedAudioOnOneTrack());
    EXPECT_EQ(a->track, kRKVoiceTrack);
    EXPECT_EQ(b->track, kRKMusicTrack);
}

TEST_F(coreAudioList, ClipUnderAFramePrefersTheSelection)
{
    _RKAudioClip* unselected = addAudio(0, 100);
    _RKAudioClip* selected = addAudio(50, 200, true);
    int32_t offset = 0;
    // Frame 60 lies in both clips. The selected one is returned although it comes later in the
    // list, with the offset counted from its played start: 60 - 50 = 10.
    EXPECT_EQ(RKFindAudioClipAtFrame(60, &offset), selected);
    EXPECT_EQ(offset, 10);
    EXPECT_EQ(RKFindAudioClipAtFrame(20, &offset), unselected);
    EXPECT_EQ(offset, 20);
    // The played end counts as inside.
    EXPECT_EQ(RKFindAudioClipInListAtFrame(project->audioClips, 100, false, &offset), unselected);
    EXPECT_EQ(offset, 100);
    EXPECT_EQ(RKFindAudioClipAtFrame(201, &offset), nullptr);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(RKFindAudioClipInListAtFrame(project->audioClips, 20, true, nullptr), nullptr);
}

TEST_F(coreAudioList, FindingByName)
{
    addAudio(0, 10, false, 0, "Voice");
    _RKAudioClip* song = addAudio(0, 10, false, 0, "Song");
    _RKAudioClip* unnamed = addAudio(0, 10);
    EXPECT_EQ(RKFindAudioClipByName(project->audioClips, LMString::string("Song").get()), song);
    EXPECT_EQ(RKFindAudioClipByName(project->audioClips, LMString::string("song").get()), nullptr);
    EXPECT_EQ(RKFindAudioClipByName(project->audioClips, nullptr), unnamed);
    EXPECT_EQ(RKFindAudioClipByName(nullptr, LMString::string("Song").get()), nullptr);
    // Storage for a bare list item is passed as an audio clip, so the item type has to be checked
    // before a field beyond that base is read.
    _RKListBaseItem bad{};
    bad.itemType = static_cast<RKItemType>(0);
    EXPECT_EQ(failureOf([&] { RKFindAudioClipByName(reinterpret_cast<_RKAudioClip*>(&bad), nullptr); }).failureMode,
              kRKBadArgumentFailure);
}

TEST_F(coreAudioList, MaximumOverlap)
{
    EXPECT_EQ(RKGetMaxAudioOverlap(0, 100), 0);
    _RKAudioClip* music = addAudio(0, 100);
    _RKAudioClip* voice = addAudio(100, 200);
    voice->track = kRKVoiceTrack;
    struct Case {
        int32_t first;
        int32_t last;
        int32_t most;
    };
    // Both ends of the range and of the played parts are inclusive, so at frame 100 the first clip
    // still counts and the second already does: 0 to 99 gives 1, 100 alone gives 2. A range that
    // runs backwards gives 0. The clips are on different tracks, which makes no difference to the
    // count.
    const Case cases[] = {{0, 300, 2}, {0, 99, 1}, {100, 100, 2}, {101, 300, 1}, {201, 300, 0}, {50, 40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        EXPECT_EQ(RKGetMaxAudioOverlap(c.first, c.last), c.most);
    }
    addAudio(20, 120);
    EXPECT_EQ(RKGetMaxAudioOverlap(0, 300), 3);
    (void)music;
}

TEST_F(coreAudioList, ResortingTheSelectionKeepsTheLongestFirst)
{
    _RKAudioClip* a = addAudio(0, 10);
    _RKAudioClip* b = addAudio(0, 10, true);
    _RKAudioClip* c = addAudio(0, 10, true);
    a->durationSeconds = 5;
    b->durationSeconds = 9;
    c->durationSeconds = 1;
    // Selected clips are put back by falling duration around the unselected a: b with 9 goes ahead
    // of its 5 and c with 1 behind it.
    RKResortSelectedAudioClips();
    EXPECT_EQ(project->audioClips, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, c);
}

TEST_F(coreAudioList, SplittingAtThePlayHead)
{
    struct Case {
        int32_t playHead;
        bool splits;
    };
    // The first part must keep at least one frame and the second at least two: 101 leaves 1 frame
    // before the cut, 198 leaves 2 after it, and 199 would leave 1 and is refused.
    const Case cases[] = {{150, true}, {101, true}, {198, true}, {199, false}, {100, false}, {99, false}, {250, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playHead);
        _RKAudioClip* clip = addAudio(100, 200, true, 20, "Song");
        project->playHead = c.playHead;
        int16_t counter = 0;
        RKSplitAudioClipStep(clip, false, &counter);
        EXPECT_EQ(counter, c.splits ? 1 : 0);
        ASSERT_EQ(RKCountProjectAudioClips(), c.splits ? 2 : 1);
        if (c.splits) {
            auto* second = static_cast<_RKAudioClip*>(clip->next);
            EXPECT_EQ(clip->startFrame + clip->inPoint, 100);
            EXPECT_EQ(clip->startFrame + clip->outPoint, c.playHead);
            EXPECT_EQ(second->startFrame + second->inPoint, c.playHead);
            EXPECT_EQ(second->startFrame + second->outPoint, 200);
            // Both parts keep the full span of the media, 0 to 140 here, so a part can later be
            // drawn out again past the cut.
            EXPECT_EQ(second->trimmedStartFrame, clip->trimmedStartFrame);
            EXPECT_EQ(second->trimmedEndFrame, clip->trimmedEndFrame);
            EXPECT_EQ(names(), (std::vector<std::string>{"Song", "Song/1"}));
        }
        RKDisposeAudioClipLIst(&project->audioClips);
    }
    RKSplitAudioClipStep(nullptr, false, nullptr);
}

TEST_F(coreAudioList, SplitPartsAreNumberedAcrossTheList)
{
    _RKAudioClip* song = addAudio(0, 400, true, 0, "Song");
    project->playHead = 100;
    RKSplitAudioClipStep(song, false, nullptr);
    auto* part = static_cast<_RKAudioClip*>(song->next);
    project->playHead = 300;
    RKSplitAudioClipStep(part, false, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Song", "Song/1", "Song/2"}));
    project->playHead = 50;
    RKSplitAudioClipStep(song, false, nullptr);
    // The new part goes directly behind the clip that was split, but its number comes after the
    // highest in use, so the numbers do not follow timeline order. Splitting a numbered part
    // likewise gave Song/2, not Song/1/1.
    EXPECT_EQ(names(), (std::vector<std::string>{"Song", "Song/3", "Song/1", "Song/2"}));
    EXPECT_EQ(timeline.splitVolumeMarkerPairs.size(), 3u);
    EXPECT_EQ(shell.selectionNotices, 3);
}

TEST_F(coreAudioList, SplitKeepsThePinOnThePartThatHoldsThePinnedFrameAndSplitsChapters)
{
    _RKClip* video = appendClip(&project->timelineClips, 500);
    struct Case {
        int32_t pinnedAt; // movie frame
        bool firstKeeps;
    };
    // The cut is at movie frame 150, and that frame belongs to the second part, so a pin at 149
    // stays with the first and one at 150 moves over.
    const Case cases[] = {{120, true}, {180, false}, {149, true}, {150, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pinnedAt);
        _RKAudioClip* clip = addAudio(100, 200, true);
        // The third argument is the pinned frame within the audio and the fourth the frame in the
        // movie: 120 - 100 = 20 pins audio frame 20 to movie frame 120.
        ASSERT_TRUE(RKSetAudioPin(clip, video->uniqueID, c.pinnedAt - clip->startFrame, c.pinnedAt));
        // The cut falls at audio frame 50, between the two chapters. Locations are kept as they
        // were, 70 staying 70, because the second part counts media frames from the same origin as
        // the first.
        clip->chapterMarkers->addObject(LMMake<TestMarker>(10));
        clip->chapterMarkers->addObject(LMMake<TestMarker>(70));
        project->playHead = 150;
        RKSplitAudioClipStep(clip, true, nullptr);
        auto* second = static_cast<_RKAudioClip*>(clip->next);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(RKIsAudioClipLocked(clip), c.firstKeeps);
        EXPECT_EQ(RKIsAudioClipLocked(second), !c.firstKeeps);
        ASSERT_EQ(clip->chapterMarkers->count(), 1u);
        ASSERT_EQ(second->chapterMarkers->count(), 1u);
        EXPECT_EQ(static_cast<TestMarker*>(clip->chapterMarkers->objectAtIndex(0))->location, 10);
        EXPECT_EQ(static_cast<TestMarker*>(second->chapterMarkers->objectAtIndex(0))->location, 70);
        RKDisposeAudioClipLIst(&project->audioClips);
    }
    EXPECT_EQ(shell.selectionNotices, 0); // several selected: no announcement per clip
}

TEST_F(coreAudioList, NudgingStopsAtTheStartOfTheMovie)
{
    _RKAudioClip* early = addAudio(3, 50, true);
    _RKAudioClip* late = addAudio(40, 90, true);
    _RKAudioClip* still = addAudio(100, 150);
    _RKAudioClip* before = addAudio(-10, 20, true); // played start before frame 0: stays
    project->playHead = 70;
    // The limit applies clip by clip: early would land on -2 and stops at 0, while late moves the
    // full 5 frames, so the distance between them shrinks.
    RKNudgeSelectedAudioClips(-5, true);
    EXPECT_EQ(early->startFrame, 0);
    EXPECT_EQ(late->startFrame, 35);
    EXPECT_EQ(still->startFrame, 100);
    EXPECT_EQ(before->startFrame, -10);
    // The play head goes to the earliest start, -10, which the setter makes 0.
    EXPECT_EQ(timeline.playHeadsSet, std::vector<int32_t>{0});
    RKNudgeSelectedAudioClips(7, false);
    EXPECT_EQ(early->startFrame, 7);
    EXPECT_EQ(before->startFrame, -3);
    RKNudgeSelectedAudioClips(0, true);
    EXPECT_EQ(early->startFrame, 7);
}

// Moves of audio clips by the arrow keys.
class coreAudioMoves : public coreAudioList {};

TEST_F(coreAudioMoves, ArrowKeysOnAPlayedEndMoveThatEnd)
{
    struct Case {
        const char* what;
        int32_t playHeadOffset; // from the played start; -1 for the played end
        int64_t inPoint;
        int32_t trimmedStart;
        int32_t delta;
        int64_t expectedIn;
        int64_t expectedOut;
        int32_t expectedStart;
        uint8_t undoKind;
    };
    // On the played start the in point moves, recorded as kind 25; on the played end the out
    // point, kind 26; elsewhere the whole clip, kind 6. An in point of 0 cannot go further left,
    // so there the clip moves instead. The points stop at the span and one frame from each other:
    // 6 - 5 = 1 is raised to the span start 4, and 60 + 50 is cut to 70. Trimming an end leaves
    // startFrame alone, so the remaining sound keeps its place in the movie.
    const Case cases[] = {
        {"in point back to 0", 0, 3, 0, -5, 0, 60, 97, 25},
        {"in point kept at the span", 0, 6, 4, -5, 4, 60, 94, 25},
        {"in point no later than out - 1", 0, 10, 0, 80, 59, 60, 90, 25},
        {"in point 0 moves the clip", 0, 0, 0, -5, 0, 60, 95, 6},
        {"out point grows to the span end", -1, 10, 0, 50, 10, 70, 90, 26},
        {"out point no earlier than in + 1", -1, 10, 0, -80, 10, 11, 90, 26},
        {"in the middle the clip moves", 5, 10, 0, 7, 10, 60, 97, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RKClearUndoStack();
        _RKAudioClip* clip = RKCreateAudioClip();
        clip->startFrame = 100 - static_cast<int32_t>(c.inPoint); // played start 100
        clip->inPoint = c.inPoint;
        clip->outPoint = 60;
        clip->trimmedStartFrame = c.trimmedStart;
        clip->trimmedEndFrame = 70;
        clip->selected = 1;
        RKAppendListItem(&project->audioClips, clip);
        const int32_t playedStart = clip->startFrame + static_cast<int32_t>(clip->inPoint);
        project->playHead = c.playHeadOffset == -1 ? clip->startFrame + 60 : playedStart + c.playHeadOffset;
        EXPECT_TRUE(RKMoveAudioClip(c.delta, RKGetCurrentSelection()));
        EXPECT_EQ(clip->inPoint, c.expectedIn);
        EXPECT_EQ(clip->outPoint, c.expectedOut);
        EXPECT_EQ(clip->startFrame, c.expectedStart);
        EXPECT_EQ(RKGetUndoStepKind(), c.undoKind);
        RKDisposeAudioClipLIst(&project->audioClips);
    }
}

TEST_F(coreAudioMoves, RepeatedPressesMakeOneUndoStepAndTheClipStopsAtZero)
{
    _RKClip* video = appendClip(&project->timelineClips, 300);
    _RKAudioClip* clip = addAudio(12, 80, true);
    ASSERT_TRUE(RKSetAudioPin(clip, video->uniqueID, 0, 12));
    // Frame 40 stays strictly inside the clip as it moves, so the presses move the clip and do not
    // trim an end. They take the start from 12 to 7, 2 and then 0.
    project->playHead = 40;
    for (int press = 0; press < 3; ++press)
        EXPECT_TRUE(RKMoveAudioClip(-5, RKGetCurrentSelection()));
    EXPECT_EQ(RKGetUndoLevel(), 1);
    EXPECT_EQ(RKGetUndoStepKind(), 6);
    EXPECT_EQ(clip->startFrame, 0);
    // The lock follows the move: the clip is locked again at its new start.
    EXPECT_TRUE(RKIsAudioClipLocked(clip));
    EXPECT_EQ(clip->pushPins[0].pinFrameInVideo, 0);
    EXPECT_EQ(clip->relockMark, 0);
    EXPECT_TRUE(RKMoveAudioClip(-5, RKGetCurrentSelection()));
    EXPECT_EQ(clip->startFrame, 0);

    // Several clips: the play head goes to the earliest one first.
    _RKAudioClip* other = addAudio(200, 260, true);
    project->playHead = 150;
    EXPECT_TRUE(RKMoveAudioClip(10, RKGetCurrentSelection()));
    EXPECT_EQ(timeline.playHeadsSet.back(), 0);
    EXPECT_EQ(other->startFrame, 210);
    EXPECT_EQ(clip->startFrame, 10);
}

// A move made while a redo is offered is a new step: it ends the redo
// history instead of joining the move step below, and undoing it gives back
// the clip where the undo had left it.
TEST_F(coreAudioMoves, AMoveAfterAnUndoIsItsOwnStep)
{
    _RKAudioClip* clip = addAudio(100, 160, true);
    project->playHead = 0;
    // Reads the start through the project's list, because clip may no longer be the listed object
    // once an undo has run.
    auto start = [&] { return static_cast<_RKAudioClip*>(project->audioClips)->startFrame; };
    EXPECT_TRUE(RKMoveAudioClip(5, RKGetCurrentSelection()));
    // A step of another kind goes on top of the move, is filled with a change made by hand and is
    // then undone. That leaves the move step on top with a redo on offer, the state in which
    // joining would be wrong.
    RKRecordUndoStep(13);
    clip->startFrame += 50;
    RKPerformUndo();
    ASSERT_EQ(start(), 105);
    ASSERT_EQ(RKGetUndoStepKind(), 6);
    EXPECT_TRUE(RKMoveAudioClip(3, RKGetCurrentSelection()));
    EXPECT_EQ(start(), 108);
    EXPECT_EQ(RKGetRedoStepKind(), kRKNothingToRedo);
    RKPerformRedo();
    EXPECT_EQ(start(), 108) << "a redo after the move";
    // The second move has a step of its own, so one undo goes from 108 to 105 and the next from
    // 105 to 100; a joined step would go to 100 at once.
    RKPerformUndo();
    EXPECT_EQ(start(), 105);
    RKPerformUndo();
    EXPECT_EQ(start(), 100);
}

} // namespace

namespace {

// The movie calls of the media rewrite, counted and able to fail.
class RewriteMedia : public coretest::TestMediaLayer {
public:
    // Storage, opened movie and copied selection add one each, and their releases take one off, so
    // the tests expect 0 after success and after failure alike.
    int open = 0; // storages and movies not yet released
    OSErr convertStatus = noErr;
    TimeValue selectionStart = -1;
    TimeValue selectionDuration = -1;
    OSType convertedFileType = 0;
    int tokens[4] = {};

    OSErr newDataReferenceForFile(const FLRef*, Handle* dataRef, OSType* type) override
    {
        *dataRef = NewHandle(4);
        *type = FourCC("alis");
        return noErr;
    }
    OSErr openMovieStorage(Handle, OSType, int32_t, DataHandler* storage) override
    {
        ++open;
        *storage = reinterpret_cast<DataHandler>(&tokens[0]);
        return noErr;
    }
    OSErr closeMovieStorage(DataHandler) override
    {
        --open;
        return noErr;
    }
    OSErr newMovieFromDataRef(Movie* movie, int16_t, int16_t*, Handle, OSType) override
    {
        ++open;
        *movie = reinterpret_cast<Movie>(&tokens[1]);
        return noErr;
    }
    TimeScale movieTimeScale(Movie) override { return 600; }
    void setMovieSelection(Movie, TimeValue start, TimeValue duration) override
    {
        selectionStart = start;
        selectionDuration = duration;
    }
    Movie copyMovieSelection(Movie) override
    {
        ++open;
        return reinterpret_cast<Movie>(&tokens[2]);
    }
    Track movieIndTrackType(Movie, int32_t, OSType type, int32_t) override
    {
        EXPECT_EQ(type, AudioMediaCharacteristic);
        return reinterpret_cast<Track>(&tokens[3]);
    }
    OSErr convertMovieToDataRef(Movie, Track track, Handle, OSType, OSType fileType, OSType, int32_t,
                                ComponentInstance) override
    {
        EXPECT_NE(track, nullptr);
        convertedFileType = fileType;
        return convertStatus;
    }
    void KXDisposeMovie(Movie) override { --open; }
    OSErr moviesError() override { return noErr; }
    // Reports no length, so an expected frame count of 180 has to come from the clip's span, not
    // from measuring the new file.
    int32_t movieFileDurationFrames(const FLRef*) override { return 0; }
};

class RewriteShell : public coretest::TestShell {
public:
    LMRef<LMString> fullFileNameFromFLRef(const FLRef* ref) override
    {
        char path[1024];
        if (FLRefMakePath(ref, reinterpret_cast<uint8_t*>(path), sizeof path) != noErr)
            return nullptr;
        return LMString::string(path);
    }
    double lastProgress = -1;
    void KXMainProgressSetValue(double value) override { lastProgress = value; }
};

class coreAudioMediaTrim : public coreAudioList {
protected:
    RewriteMedia rewrite;
    RewriteShell rewriteShell;
    torvel::testsupport::TempFolder folder{"audio-trim"};
    FLRef songFile{};

    void SetUp() override
    {
        coreAudioList::SetUp();
        RKInstallMediaLayerServices(&rewrite);
        RKInstallShellServices(&rewriteShell);
        std::filesystem::create_directories(folder / "Media");
        rewriteShell.mediaFolder = folder / "Media";
        KXResetMediaFileCounter();
        ASSERT_TRUE(torvel::testsupport::WriteFileText(folder / "song.aiff", "sound"));
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>((folder / "song.aiff").c_str()), &songFile, nullptr),
                  noErr);
    }

    void TearDown() override
    {
        RKDisposeAllClipFileRefs();
        coreAudioList::TearDown();
    }

    // A clip of a 300-frame file using frames 60 to 240, playing 80 to 200.
    _RKAudioClip* trimmedClip(int32_t startFrame)
    {
        // The 0 and 1 are placeholders: the position and the four frame fields are set below. A
        // startFrame of 1000 makes the clip play movie frames 1080 to 1200.
        _RKAudioClip* clip = addAudio(0, 1);
        RKSetAudioClipFile(clip, &songFile, FourCC("AIFF"));
        clip->clipFile->frameCount = 300;
        clip->startFrame = startFrame;
        clip->trimmedStartFrame = 60;
        clip->trimmedEndFrame = 240;
        clip->inPoint = 80;
        clip->outPoint = 200;
        return clip;
    }
};

TEST_F(coreAudioMediaTrim, TheClipPlaysTheSameFramesFromItsNewFile)
{
    _RKClip* video = appendClip(&project->timelineClips, 5000);
    _RKAudioClip* clip = trimmedClip(1000);
    ASSERT_TRUE(RKSetAudioPin(clip, video->uniqueID, 100, 1100));
    _RKClipFileRef* old = clip->clipFile;
    old->usageMark = 1;
    coretest::NotificationLog log;
    RKTrimAudioClipMedia(clip);
    EXPECT_EQ(rewrite.open, 0);
    // 60 / 29.97 x 600 is 1201.2 and 180 / 29.97 x 600 is 3603.6; the fractions are dropped, as
    // rounding would give 3604 for the second.
    EXPECT_EQ(rewrite.selectionStart, 1201);   // 60 frames at 29.97 in 1/600 s
    EXPECT_EQ(rewrite.selectionDuration, 3603); // 180 frames
    EXPECT_EQ(rewrite.convertedFileType, FourCC("AIFF"));
    ASSERT_NE(clip->clipFile, old);
    EXPECT_EQ(old->usageMark, 0);
    EXPECT_EQ(clip->clipFile->usageMark, 1);
    EXPECT_EQ(clip->clipFile->fileType, FourCC("AIFF"));
    EXPECT_EQ(clip->clipFile->frameCount, 180);
    // The first 60 frames are gone from the file, so startFrame goes up by 60 and the in point,
    // out point and pinned audio frame go down by 60. The played part stays at 1060 + 20 = 1080 to
    // 1060 + 140 = 1200, and the pin at 1060 + 40 = 1100.
    EXPECT_EQ(clip->startFrame, 1060);
    EXPECT_EQ(clip->inPoint, 20);
    EXPECT_EQ(clip->outPoint, 140);
    EXPECT_EQ(clip->trimmedStartFrame, 0);
    EXPECT_EQ(clip->trimmedEndFrame, 180);
    EXPECT_EQ(clip->pushPins[0].pinFrameInAudio, 40);
    EXPECT_DOUBLE_EQ(clip->durationSeconds, 180 / 29.97);
    EXPECT_EQ(clip->mediaDuration, 18000);
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"Media", "song.aiff"}));
    EXPECT_TRUE(std::filesystem::exists(folder / "Media/song 01.aiff"));
    EXPECT_EQ(log.names().front(), RKWaveformInvalidatedNotification);
}

TEST_F(coreAudioMediaTrim, AFailedRewriteLeavesTheClipAndNoNewFile)
{
    _RKAudioClip* clip = trimmedClip(1000);
    _RKClipFileRef* old = clip->clipFile;
    rewrite.convertStatus = -2019;
    const RKException failure = failureOf([&] { RKTrimAudioClipMedia(clip); });
    EXPECT_EQ(failure.failureMode, kRKOSStatusFailure);
    EXPECT_EQ(failure.osStatus, -2019);
    EXPECT_STREQ(failure.errorMessage, "ConvertMovieToDataRef FAILED");
    EXPECT_EQ(rewrite.open, 0);
    EXPECT_EQ(clip->clipFile, old);
    EXPECT_EQ(clip->startFrame, 1000);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "Media"));
}

TEST_F(coreAudioMediaTrim, NothingToTrimOrNoTimeToTrimIt)
{
    _RKAudioClip* whole = trimmedClip(0);
    whole->trimmedStartFrame = 0;
    whole->trimmedEndFrame = 300;
    // The step is recorded before the trim is asked for. A trim that does nothing has to withdraw
    // it, or Undo would offer an edit that had no effect.
    RKRecordUndoStep(40);
    RKTrimAudioClipMedia(whole);
    EXPECT_EQ(RKGetUndoLevel(), 0);

    _RKAudioClip* clip = trimmedClip(0);
    _RKClipFileRef* old = clip->clipFile;
    // While sound is being recorded the request is dropped without an exception, and the step is
    // withdrawn here as well.
    audio.recording = true;
    RKRecordUndoStep(40);
    RKTrimAudioClipMedia(clip);
    EXPECT_EQ(RKGetUndoLevel(), 0);
    EXPECT_EQ(clip->clipFile, old);
    audio.recording = false;

    RKRecordUndoStep(40);
    EXPECT_EQ(failureOf([] { RKTrimAudioClipMedia(nullptr); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(RKGetUndoLevel(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "Media"));
}

TEST_F(coreAudioMediaTrim, TrimmingTheWholeListReportsFramesSaved)
{
    _RKAudioClip* whole = trimmedClip(0);
    whole->trimmedStartFrame = 0;
    whole->trimmedEndFrame = 300;
    _RKAudioClip* trimmed = trimmedClip(500);
    // done starts at 0 and 240 is the total. Trimming 300 frames to 180 saves 120, and 120 / 240
    // is the 0.5 shown as progress.
    RKTrimProgress progress{0, 240};
    RKTrimAllAudioClipMedia(&progress);
    EXPECT_EQ(whole->clipFile->fileRef.hidden[0], songFile.hidden[0]);
    EXPECT_EQ(trimmed->startFrame, 560);
    EXPECT_DOUBLE_EQ(progress.done, 120);
    EXPECT_DOUBLE_EQ(rewriteShell.lastProgress, 0.5);
    // After the first pass the clip's file has 180 frames and its span is 0 to 180, so a second
    // trim must not shift it again. The progress argument may be null.
    RKTrimAllAudioClipMedia(nullptr); // nothing left to trim
    EXPECT_EQ(trimmed->startFrame, 560);
}

} // namespace
