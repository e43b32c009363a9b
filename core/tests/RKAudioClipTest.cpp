/*
 * Follows audio clips from creation through copying, sorting, comparing, muting and deleting to
 * their binding to a file on disk. The fixture replaces the media layer with one that can fail at
 * a chosen step and counts what is still open. It makes clips through the core's own creation call
 * and keeps a list of file records, because clips point to records without owning them. Failures
 * arrive as RKException, which failureOf catches so that the mode and message can be compared.
 */
#include "CoreServiceDoubles.h"

#include "core/RKAudioClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKUndo.h"
#include "platform/flint/FLMemory.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using coretest::CoreTest;
using coretest::failureOf;
using coretest::TestMarker;

// The movie calls of the duration query, each able to fail; it counts what
// was opened and released.
class MovieFileMedia : public coretest::TestMediaLayer {
public:
    // The numbers follow the order of the calls, so a failure at one step means that the earlier
    // steps have succeeded and their results must be released.
    int failingStep = 0; // 1 data reference, 2 storage, 3 movie, 4 closing
    int storagesOpen = 0;
    int moviesOpen = 0;
    TimeValue duration = 600;
    TimeScale timeScale = 600;
    int32_t fileFrames = -1;

    OSErr newDataReferenceForFile(const FLRef*, Handle* dataRef, OSType* type) override
    {
        if (failingStep == 1)
            return -43;
        *dataRef = NewHandle(8);
        *type = FourCC("alis");
        return noErr;
    }
    OSErr openMovieStorage(Handle, OSType, int32_t flags, DataHandler* storage) override
    {
        EXPECT_EQ(flags, 1);
        if (failingStep == 2)
            return -54;
        // Counted only once the failure has been ruled out, since a failed opening leaves nothing
        // to close. The counter's address serves as a handle that is not null and is never
        // followed.
        ++storagesOpen;
        *storage = reinterpret_cast<DataHandler>(&storagesOpen);
        return noErr;
    }
    OSErr newMovieFromDataRef(Movie* movie, int16_t flags, int16_t*, Handle, OSType) override
    {
        EXPECT_EQ(flags, 4);
        if (failingStep == 3)
            return -2048;
        ++moviesOpen;
        *movie = reinterpret_cast<Movie>(&moviesOpen);
        return noErr;
    }
    TimeValue movieDuration(Movie) override { return duration; }
    TimeScale movieTimeScale(Movie) override { return timeScale; }
    void KXDisposeMovie(Movie) override { --moviesOpen; }
    OSErr closeMovieStorage(DataHandler) override
    {
        // The count drops even when closing reports an error: the storage is gone either way, and
        // the caller must not close it again.
        --storagesOpen;
        return failingStep == 4 ? -36 : noErr;
    }
    int32_t movieFileDurationFrames(const FLRef*) override { return fileFrames; }
};

class coreAudioClip : public CoreTest {
protected:
    MovieFileMedia movies;

    void SetUp() override
    {
        CoreTest::SetUp();
        RKInstallMediaLayerServices(&movies);
    }

    void TearDown() override
    {
        // Disposing of a clip leaves its file record alone. Records are therefore freed here, once
        // each, however many clips shared them, so a record must not be put in the list twice.
        for (_RKClipFileRef* ref : fileRefs)
            RKDisposeClipFileRef(ref);
        CoreTest::TearDown();
    }

    static _RKAudioClip* audioClip(const char* name, double seconds, bool selected = false)
    {
        _RKAudioClip* clip = RKCreateAudioClip();
        // Without a name the clip keeps the null that creation gave it, which is a case of its own
        // in the equality test.
        if (name != nullptr)
            RKSetAudioClipName(LMString::string(name).get(), clip);
        clip->durationSeconds = seconds;
        clip->selected = selected ? 1 : 0;
        return clip;
    }

    _RKClipFileRef* fileRef(int64_t frames, OSType type = FourCC("AIFF"))
    {
        _RKClipFileRef* ref = RKNewClipFileRef();
        ref->frameCount = frames;
        ref->fileType = type;
        fileRefs.push_back(ref);
        return ref;
    }

    std::vector<_RKClipFileRef*> fileRefs;
};

TEST_F(coreAudioClip, NewClipHasUnityVolumeEmptyArraysAndItsOwnIdentifier)
{
    _RKAudioClip* a = RKCreateAudioClip();
    _RKAudioClip* b = RKCreateAudioClip();
    EXPECT_EQ(a->itemType, kRKAudioClipItem);
    EXPECT_EQ(a->volume, 256);
    EXPECT_EQ(a->name, nullptr);
    EXPECT_EQ(a->clipFile, nullptr);
    EXPECT_EQ(a->mediaDuration, 0);
    EXPECT_EQ(a->mediaTimeScale, 0);
    ASSERT_NE(a->volumeMarkers, nullptr);
    EXPECT_EQ(a->volumeMarkers->count(), 0u);
    EXPECT_EQ(a->chapterMarkers->count(), 0u);
    EXPECT_EQ(a->disposalWatchers->count(), 0u);
    EXPECT_NE(a->uniqueID, 0u);
    EXPECT_NE(a->uniqueID, b->uniqueID);
    DisposeAudioClip(a);
    DisposeAudioClip(b);
}

TEST_F(coreAudioClip, MediaLengthComesFromTheFileWhenUnknown)
{
    _RKAudioClip* clip = RKCreateAudioClip();
    // Minus one stands for an unknown length. A new clip has 0 in both fields, so the unknown
    // state has to be set by hand.
    clip->mediaDuration = -1;
    clip->mediaTimeScale = -1;
    EXPECT_EQ(RKGetAudioClipDuration(clip), -1); // no file record

    clip->clipFile = fileRef(30);
    // Each frame counts as 100 units, and the time scale is 100 times the frame rate of 29.97. So
    // 30 frames become 3000 units at 2997 a second, and converting back gives 30 again.
    EXPECT_EQ(RKGetAudioClipDuration(clip), 3000);
    EXPECT_EQ(RKGetAudioClipTimeScale(clip), 2997);
    EXPECT_EQ(RKGetAudioClipFrameCount(clip), 30);

    // A file whose length cannot be learnt leaves the length unknown.
    _RKAudioClip* unknown = RKCreateAudioClip();
    unknown->mediaDuration = -1;
    unknown->mediaTimeScale = -1;
    // The record does not know its length either, which sends the question on to the movie file.
    unknown->clipFile = fileRef(-1);
    movies.fileFrames = -1;
    EXPECT_EQ(RKGetAudioClipDuration(unknown), -1);
    EXPECT_EQ(RKGetAudioClipFrameCount(unknown), -1);
    EXPECT_EQ(RKGetAudioClipFileFrameCount(unknown), -1);
    // The earlier failure must not be remembered: as soon as the file can answer, its 90 frames
    // are used and stored in the clip as 9000 units.
    movies.fileFrames = 90;
    EXPECT_EQ(RKGetAudioClipFileFrameCount(unknown), 90);
    EXPECT_EQ(unknown->mediaDuration, 9000);

    // Null clips are tolerated throughout: the getters answer -1, or 0 for the frames of the file,
    // and the setters do nothing.
    EXPECT_EQ(RKGetAudioClipDuration(nullptr), -1);
    EXPECT_EQ(RKGetAudioClipTimeScale(nullptr), -1);
    EXPECT_EQ(RKGetAudioClipFileFrameCount(nullptr), 0);
    RKSetAudioClipDuration(nullptr, 5);
    RKSetAudioClipDurationFromFrames(nullptr, 5);
    DisposeAudioClip(clip);
    DisposeAudioClip(unknown);
}

TEST_F(coreAudioClip, FrameCountFromDurationAndTimeScale)
{
    struct Case {
        double rate;
        int64_t duration;
        int64_t timeScale;
        int64_t frames;
    };
    // Frames are duration divided by time scale, times the frame rate. For example, 176400 / 44100
    // is 4 seconds, or 100 frames at 25, and 3999 / 100 gives 999.75, which is cut to 999. A time
    // scale of -1 or a duration of 0 makes the count unknown.
    const Case cases[] = {
        {29.97, 3000, 2997, 30}, {29.97, 3000, -1, -1}, {29.97, 0, 2997, -1}, {25.0, 44100 * 4, 44100, 100},
        {25.0, 3999, 100, 999}, // 39.99 s truncates toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duration << "/" << c.timeScale << " at " << c.rate);
        movies.frameRate = c.rate;
        _RKAudioClip* clip = RKCreateAudioClip();
        clip->mediaDuration = c.duration;
        clip->mediaTimeScale = c.timeScale;
        EXPECT_EQ(RKGetAudioClipFrameCount(clip), c.frames);
        DisposeAudioClip(clip);
    }
    EXPECT_EQ(RKGetAudioClipFrameCount(nullptr), -1);
}

TEST_F(coreAudioClip, SortedInsertionKeepsLongestFirstAndAnnouncesOnlyTheTail)
{
    struct Case {
        std::vector<double> inserted;
        std::vector<int> order; // indexes into inserted, head first
        std::vector<int> announced;
    };
    // A clip goes behind all others of at least its length, so equal lengths keep their order of
    // insertion. In the first case the second 10 lands between 10 and 5; as it is not the last
    // item, it is not announced. In the second case each longer clip becomes the head, so only the
    // first one, which was the tail of an empty list, is announced.
    const Case cases[] = {
        {{10, 5, 10}, {0, 2, 1}, {0, 1}},
        {{1, 2, 3}, {2, 1, 0}, {0}},
        {{4, 4, 4}, {0, 1, 2}, {0, 1, 2}},
        {{2, 8, 8, 1}, {1, 2, 0, 3}, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case of " << c.inserted.size());
        shell.addedItems.clear();
        _RKAudioClip* list = nullptr;
        std::vector<_RKAudioClip*> clips;
        for (double seconds : c.inserted) {
            clips.push_back(audioClip(nullptr, seconds));
            RKInsertAudioClipSorted(&list, clips.back());
        }
        std::vector<int> order;
        // Pointers are turned back into insertion indexes, so that a failure prints readable
        // positions.
        for (_RKListBaseItem* item = list; item != nullptr; item = item->next)
            for (size_t i = 0; i < clips.size(); ++i)
                if (clips[i] == item)
                    order.push_back(static_cast<int>(i));
        EXPECT_EQ(order, c.order);
        std::vector<int> announced;
        for (const auto& [head, item] : shell.addedItems) {
            // The announcement carries the address of the list variable, not the first clip, which
            // may change with the next insertion.
            EXPECT_EQ(head, &list);
            for (size_t i = 0; i < clips.size(); ++i)
                if (clips[i] == item)
                    announced.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(announced, c.announced);
        EXPECT_EQ(RKCountAudioClips(list), static_cast<int32_t>(c.inserted.size()));
        RKDisposeAudioClipLIst(&list);
    }
    RKInsertAudioClipSorted(nullptr, nullptr);
}

TEST_F(coreAudioClip, ResortMovesAClipToItsPlaceInTheProjectList)
{
    _RKProject* project = RKGetProject();
    _RKAudioClip* a = audioClip("a", 9);
    _RKAudioClip* b = audioClip("b", 6);
    _RKAudioClip* c = audioClip("c", 3);
    for (_RKAudioClip* clip : {a, b, c})
        RKAddAudioClipToList(&project->audioClips, clip);
    EXPECT_EQ(RKCountProjectAudioClips(), 3);
    // Writing the field does not move the clip; the order is wrong until the clip is sorted again.
    // With 12 seconds it passes 9 and 6 and becomes the head.
    c->durationSeconds = 12;
    RKResortAudioClip(c);
    EXPECT_EQ(project->audioClips, c);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(b->next, nullptr);

    // Removing a clip that is not in the list changes nothing.
    _RKAudioClip* stranger = audioClip("x", 1);
    // The stranger still belongs to the test after the call and is disposed of below.
    RKRemoveAudioClipFromList(&project->audioClips, stranger);
    EXPECT_EQ(RKCountProjectAudioClips(), 3);
    DisposeAudioClip(stranger);
}

TEST_F(coreAudioClip, CopiesOwnTheirArraysAndNameAndKeepThePin)
{
    _RKAudioClip* clip = audioClip("Song", 30);
    // Both arrays are taken away to check that a copy gets empty ones instead of inheriting null.
    // The fields are cleared after the release so that disposing of the clip does not release them
    // again.
    KXReleaseObject(clip->volumeMarkers);
    KXReleaseObject(clip->chapterMarkers);
    clip->volumeMarkers = nullptr;
    clip->chapterMarkers = nullptr;
    clip->startFrame = 12;
    clip->track = kRKVoiceTrack;
    clip->selected = 1;
    RKSetAudioPin(clip, 77, 5, 9);
    _RKAudioClip* copy = RKCopyAudioClip(clip);
    EXPECT_NE(copy->uniqueID, clip->uniqueID);
    ASSERT_NE(copy->name, nullptr);
    // The text is equal but the string object is not shared, so either clip can be renamed or
    // freed without touching the other.
    EXPECT_NE(copy->name, clip->name);
    EXPECT_EQ(copy->name->utf8(), "Song");
    ASSERT_NE(copy->volumeMarkers, nullptr);
    EXPECT_EQ(copy->volumeMarkers->count(), 0u);
    EXPECT_EQ(copy->chapterMarkers->count(), 0u);
    EXPECT_NE(copy->disposalWatchers, clip->disposalWatchers);
    EXPECT_EQ(copy->pushPins[0].clipUniqueID, 77u);
    EXPECT_EQ(copy->selected, 1);
    EXPECT_EQ(copy->track, kRKVoiceTrack);
    DisposeAudioClip(copy);

    // With a real array the copy goes one level deeper: the marker inside is a new object too, so
    // editing a marker in the copy leaves the source as it was.
    clip->chapterMarkers = KXNewMutableArray();
    clip->chapterMarkers->addObject(LMMake<TestMarker>(4));
    copy = RKCopyAudioClip(clip);
    ASSERT_EQ(copy->chapterMarkers->count(), 1u);
    EXPECT_NE(copy->chapterMarkers->objectAtIndex(0), clip->chapterMarkers->objectAtIndex(0));
    DisposeAudioClip(copy);
    DisposeAudioClip(clip);
}

TEST_F(coreAudioClip, CopyingListsAndSelections)
{
    _RKAudioClip* list = nullptr;
    for (int i = 0; i < 3; ++i) {
        // The middle clip is left unselected and every clip is pinned, so that both the choice of
        // clips and the fate of the pins show in the copies.
        _RKAudioClip* clip = audioClip("c", 3, i != 1);
        RKSetAudioPin(clip, 40 + i, 0, 0);
        RKAppendListItem(&list, clip);
    }
    _RKAudioClip* board = nullptr;
    EXPECT_EQ(RKCopySelectedAudioClips(list, &board), 280);
    EXPECT_EQ(RKCountAudioClips(board), 2);
    for (_RKListBaseItem* item = board; item != nullptr; item = item->next) {
        // Copies of a selection lose their pin but stay selected. The copy of the whole list
        // further down must keep its pins, because list equality compares them.
        EXPECT_FALSE(RKIsAudioClipLocked(static_cast<_RKAudioClip*>(item)));
        EXPECT_EQ(item->selected, 1);
    }
    _RKAudioClip* whole = nullptr;
    RKCopyAudioClipList(list, &whole);
    EXPECT_TRUE(RKEqualAudioClipLists(list, whole));
    EXPECT_TRUE(shell.addedItems.empty());
    // Without a destination there is nowhere to put the copies, and both calls refuse it as a bad
    // argument instead of returning quietly.
    EXPECT_EQ(failureOf([&] { RKCopyAudioClipList(list, nullptr); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(failureOf([&] { RKCopySelectedAudioClips(list, nullptr); }).failureMode, kRKBadArgumentFailure);
    RKDisposeAudioClipLIst(&board);
    RKDisposeAudioClipLIst(&whole);
    RKDisposeAudioClipLIst(&list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(coreAudioClip, EqualityComparesWhatUndoMustRestore)
{
    struct Case {
        const char* what;
        void (*change)(_RKAudioClip*);
        bool equal;
    };
    // Each entry changes one field of a copy. Those marked true are left out of the comparison:
    // identity, selection, track, cached media length and passing pin state. The others count, and
    // strictly so: a billionth of a second or a different case in the name makes two clips
    // unequal.
    const Case cases[] = {
        {"track", [](_RKAudioClip* c) { c->track = kRKVoiceTrack; }, true},
        {"unique ID", [](_RKAudioClip* c) { c->uniqueID += 3; }, true},
        {"selection", [](_RKAudioClip* c) { c->selected = 1; }, true},
        {"media duration", [](_RKAudioClip* c) { c->mediaDuration = 9; }, true},
        {"relock mark", [](_RKAudioClip* c) { c->relockMark = 1; }, true},
        {"remembered pin frame", [](_RKAudioClip* c) { c->pushPins[0].tempPlayheadFrameInMovie = 8; }, true},
        {"flags", [](_RKAudioClip* c) { c->flags = 0x10; }, false},
        {"seconds", [](_RKAudioClip* c) { c->durationSeconds += 1e-9; }, false},
        {"start", [](_RKAudioClip* c) { c->startFrame = 1; }, false},
        {"in", [](_RKAudioClip* c) { c->inPoint = 1; }, false},
        {"out", [](_RKAudioClip* c) { c->outPoint = 1; }, false},
        {"trimmed start", [](_RKAudioClip* c) { c->trimmedStartFrame = 1; }, false},
        {"trimmed end", [](_RKAudioClip* c) { c->trimmedEndFrame = 1; }, false},
        {"volume", [](_RKAudioClip* c) { c->volume = 128; }, false},
        {"name case", [](_RKAudioClip* c) { RKSetAudioClipName(LMString::string("song").get(), c); }, false},
        {"name missing", [](_RKAudioClip* c) { RKSetAudioClipName(nullptr, c); }, false},
        {"pin", [](_RKAudioClip* c) { c->pushPins[0].pinFrameInAudio = 2; }, false},
        {"volume marker", [](_RKAudioClip* c) { c->volumeMarkers->addObject(LMMake<TestMarker>(2)); }, false},
        {"chapter marker", [](_RKAudioClip* c) { c->chapterMarkers->addObject(LMMake<TestMarker>(2)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _RKAudioClip* a = audioClip("Song", 4);
        _RKAudioClip* b = RKCopyAudioClip(a);
        c.change(b);
        EXPECT_EQ(RKEqualAudioClips(a, b), c.equal);
        // Asked in both directions because some changes are lopsided, such as a name or a marker
        // that only one of the clips has.
        EXPECT_EQ(RKEqualAudioClips(b, a), c.equal);
        DisposeAudioClip(a);
        DisposeAudioClip(b);
    }
    _RKAudioClip* unnamed = audioClip(nullptr, 4);
    _RKAudioClip* alsoUnnamed = RKCopyAudioClip(unnamed);
    EXPECT_TRUE(RKEqualAudioClips(unnamed, alsoUnnamed));
    // A missing second clip is simply unequal, whereas two missing clips are refused as a bad
    // argument. Two missing names, by contrast, are equal.
    EXPECT_FALSE(RKEqualAudioClips(unnamed, nullptr));
    EXPECT_EQ(failureOf([] { RKEqualAudioClips(nullptr, nullptr); }).failureMode, kRKBadArgumentFailure);
    DisposeAudioClip(unnamed);
    DisposeAudioClip(alsoUnnamed);
}

TEST_F(coreAudioClip, ListEquality)
{
    _RKAudioClip* one = audioClip("a", 2);
    _RKAudioClip* two = nullptr;
    // A single clip with no next item is already a list of one, so it can be passed as a list
    // head.
    RKCopyAudioClipList(one, &two);
    RKAppendListItem(&two, audioClip("b", 1));
    // A null list is an empty list, so two of them are equal, unlike two null clips. The later
    // pairs differ only in length, and the shorter list must not pass as equal from either side.
    EXPECT_TRUE(RKEqualAudioClipLists(nullptr, nullptr));
    EXPECT_FALSE(RKEqualAudioClipLists(nullptr, one));
    EXPECT_FALSE(RKEqualAudioClipLists(one, nullptr));
    EXPECT_FALSE(RKEqualAudioClipLists(one, two));
    EXPECT_FALSE(RKEqualAudioClipLists(two, one));
    // This item is only the base part of a clip. The comparison has to check its type before it
    // reads any clip field, because there is no memory behind the base for those fields.
    _RKListBaseItem bad{};
    bad.itemType = static_cast<RKItemType>(40);
    EXPECT_EQ(failureOf([&] { RKEqualAudioClipLists(one, reinterpret_cast<_RKAudioClip*>(&bad)); }).failureMode,
              kRKBadArgumentFailure);
    DisposeAudioClip(one);
    RKDisposeAudioClipLIst(&two);
}

TEST_F(coreAudioClip, FreeingTellsTheCellsAndRefusesNull)
{
    _RKAudioClip* clip = audioClip("a", 2);
    // An entry among the watchers makes sure that there is a cell to be told about the disposal.
    clip->disposalWatchers->addObject(LMMake<TestMarker>(0));
    DisposeAudioClip(clip);
    ASSERT_EQ(timeline.disposedAudioClips.size(), 1u);
    // The clip has been freed by now; only its address is compared, and nothing is read through
    // it.
    EXPECT_EQ(timeline.disposedAudioClips[0], clip);

    // Both disposal calls answer null with the OS status failure, not with the bad argument
    // failure used elsewhere. For the list, null means a missing list variable; a variable that
    // holds an empty list is another matter.
    const RKException single = failureOf([] { DisposeAudioClip(nullptr); });
    EXPECT_EQ(single.failureMode, kRKOSStatusFailure);
    EXPECT_STREQ(single.errorMessage, "trying to dispose of a null AudioClip in DisposeAudioClip");
    const RKException list = failureOf([] { RKDisposeAudioClipLIst(nullptr); });
    EXPECT_EQ(list.failureMode, kRKOSStatusFailure);
    EXPECT_STREQ(list.errorMessage, "trying to dispose of a null AudioCliplist in RKDisposeAudioClipLIst");
}

TEST_F(coreAudioClip, DeletingGoesToTheTrashOrIsRefusedWhileRecording)
{
    _RKProject* project = RKGetProject();
    _RKAudioClip* kept = audioClip("kept", 3);
    _RKAudioClip* trashed = audioClip("trashed", 2);
    _RKAudioClip* freed = audioClip("freed", 1);
    for (_RKAudioClip* clip : {kept, trashed, freed})
        RKAddAudioClipToList(&project->audioClips, clip);

    audio.recording = true;
    // The undo step is recorded before the deletion. When the deletion is refused, that step has
    // to be taken back, or undo would offer a change that never happened.
    RKRecordUndoStep(5);
    RKDeleteAudioClip(kept, false);
    EXPECT_EQ(RKCountProjectAudioClips(), 3);
    EXPECT_EQ(RKGetUndoLevel(), 0); // the caller's step was withdrawn
    audio.recording = false;

    // With true the clip leaves the list and is handed to the shell's trash. The double only
    // records it, so it stays alive and the test disposes of it at the end. With false the clip is
    // freed at once and must not be used again.
    RKDeleteAudioClip(trashed, true);
    ASSERT_EQ(shell.trashedAudioClips.size(), 1u);
    EXPECT_EQ(shell.trashedAudioClips[0], trashed);
    RKDeleteAudioClip(freed, false);
    EXPECT_EQ(RKCountProjectAudioClips(), 1);
    EXPECT_EQ(project->audioClips, kept);
    DisposeAudioClip(trashed);
}

TEST_F(coreAudioClip, MutingReachesSelectedAudioAndVideo)
{
    _RKProject* project = RKGetProject();
    _RKAudioClip* loud = audioClip("loud", 3, true);
    _RKAudioClip* other = audioClip("other", 2);
    RKAddAudioClipToList(&project->audioClips, loud);
    RKAddAudioClipToList(&project->audioClips, other);
    // The same call has to reach both kinds of clip: the selected audio clip and this selected
    // video clip go to 0, while the unselected one keeps its 256.
    _RKClip* video = appendClip(&project->timelineClips, 20, true);
    RKMuteSelectedClips();
    EXPECT_EQ(loud->volume, 0);
    EXPECT_EQ(other->volume, 256);
    EXPECT_EQ(video->volume, 0);
}

TEST_F(coreAudioClip, ProtectedMusicIsFoundByItsFileType)
{
    _RKAudioClip* list = nullptr;
    EXPECT_FALSE(RKAudioListHasProtectedFile(list));
    _RKAudioClip* plain = audioClip("plain", 2);
    plain->clipFile = fileRef(10);
    RKAppendListItem(&list, plain);
    // A clip without a file record must be passed over by the search. It stands right behind the
    // plain clip, which is how it is reached again below.
    RKAppendListItem(&list, audioClip("no file", 1));
    EXPECT_FALSE(RKAudioListHasProtectedFile(list));
    _RKAudioClip* bought = audioClip("bought", 1);
    bought->clipFile = fileRef(10, FourCC("m4p "));
    RKAppendListItem(&list, bought);
    EXPECT_TRUE(RKAudioListHasProtectedFile(list));
    // The type is stored in the file record, so changing it there is enough to alter the answer
    // for the list.
    RKSetAudioClipFileType(bought, FourCC("AIFF"));
    EXPECT_FALSE(RKAudioListHasProtectedFile(list));
    RKSetAudioClipFileType(static_cast<_RKAudioClip*>(plain->next), FourCC("m4p ")); // no record: ignored
    EXPECT_FALSE(RKAudioListHasProtectedFile(list));
    RKDisposeAudioClipLIst(&list);
}

TEST_F(coreAudioClip, BindingToAFileSharesItsListedRecord)
{
    torvel::testsupport::TempFolder folder("audio-bind");
    const std::string path = folder / "song.aiff";
    // The file gets a known size of 1000 bytes, which the record must report after the binding.
    ASSERT_TRUE(torvel::testsupport::WriteFileText(path, std::string(1000, 'a')));
    FLRef file{};
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &file, nullptr), noErr);
    coretest::NotificationLog log;

    _RKAudioClip* first = audioClip("first", 2);
    RKSetAudioClipFile(first, &file, FourCC("AIFF"));
    ASSERT_NE(first->clipFile, nullptr);
    // Registered once for the teardown; the second clip will point to the same record and adds
    // nothing to the list.
    fileRefs.push_back(first->clipFile);
    EXPECT_TRUE(RKIsClipFileRefListed(first->clipFile));
    EXPECT_EQ(first->clipFile->fileSize, 1000u);
    EXPECT_EQ(first->clipFile->frameCount, 0);
    EXPECT_EQ(first->clipFile->fileType, FourCC("AIFF"));
    EXPECT_EQ(log.names(), std::vector<std::string>{RKClipFileRefUpdatedNotification});

    _RKAudioClip* second = audioClip("second", 2);
    // The record is looked up by file, not by type. The different type passed here is ignored,
    // because the first clip already relies on the record.
    RKSetAudioClipFile(second, &file, FourCC("MPG3"));
    EXPECT_EQ(second->clipFile, first->clipFile);
    EXPECT_EQ(first->clipFile->fileType, FourCC("AIFF")); // a listed record keeps its type

    // Rebinding announces the waveform as invalid and finds the record again.
    log.entries.clear();
    RKRebindAudioClipFile(second, &file, FourCC("AIFF"));
    EXPECT_EQ(second->clipFile, first->clipFile);
    EXPECT_EQ(log.names().front(), RKWaveformInvalidatedNotification);

    // Updating a clip's own record with no file changes the type only.
    RKUpdateAudioClipFileRef(first, nullptr, FourCC("WAVE"));
    EXPECT_EQ(first->clipFile->fileType, FourCC("WAVE"));
    _RKAudioClip* bare = audioClip("bare", 1);
    // This clip has neither a record nor a file to make one from, so there is nothing to update
    // and the call refuses.
    EXPECT_EQ(failureOf([&] { RKUpdateAudioClipFileRef(bare, nullptr, 0); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(failureOf([&] { RKSetAudioClipFile(nullptr, &file, 0); }).failureMode, kRKBadArgumentFailure);
    // Closing a clip that has no file must return without a failure.
    RKCloseAudioClipFile(bare);
    DisposeAudioClip(bare);
    DisposeAudioClip(first);
    DisposeAudioClip(second);
}

TEST_F(coreAudioClip, FileDurationReleasesTheMovieAndStorageOnEveryPath)
{
    struct Case {
        int failingStep;
        int32_t status;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, nullptr},
        {1, -43, "KSNewDataReferenceFromFLRef FAILED"},
        {2, -54, "OpenMovieStorage FAILED"},
        {3, -2048, "NewMovieFromDataRef FAILED"},
        {4, -36, "CloseMovieStorage FAILED"},
    };
    // An empty file reference is enough, because the double never looks at it.
    FLRef file{};
    // 1323000 units at 44100 a second make exactly 30 seconds.
    movies.duration = 1323000;
    movies.timeScale = 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingStep);
        movies.failingStep = c.failingStep;
        if (c.message == nullptr) {
            EXPECT_DOUBLE_EQ(RKGetAudioFileDuration(&file), 30.0);
        } else {
            // The failure has to carry the status of the step that failed and name the call. In
            // the last case the duration had already been read, yet the failed closing still makes
            // the whole query fail.
            const RKException failure = failureOf([&] { RKGetAudioFileDuration(&file); });
            EXPECT_EQ(failure.failureMode, kRKOSStatusFailure);
            EXPECT_EQ(failure.osStatus, c.status);
            EXPECT_STREQ(failure.errorMessage, c.message);
        }
        // Checked after success and failure alike. The counters are not reset between cases, so
        // something left open would also show in the cases that follow.
        EXPECT_EQ(movies.storagesOpen, 0);
        EXPECT_EQ(movies.moviesOpen, 0);
    }
}

} // namespace
