// Edit lists: inserting media, deleting, scaling and copying segments, and
// the times they map.
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovies.h"
#include "platform/flint/FLMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The duration is in movie units, the media time in media units and the rate in 16.16 fixed point.
// The defaulted comparison lets a test compare a track's whole edit list with a literal vector.
struct EditSpan {
    TimeValue duration;
    TimeValue mediaTime;
    Fixed rate;
    bool operator==(const EditSpan&) const = default;
};

std::vector<EditSpan> Edits(Track track)
{
    std::vector<EditSpan> edits;
    // Edits are numbered from 1, so the loop includes the count itself.
    for (long i = 1; i <= GetTrackEditCount(track); ++i) {
        EditSpan e{};
        GetTrackEdit(track, i, &e.duration, &e.mediaTime, &e.rate);
        edits.push_back(e);
    }
    return edits;
}

// A movie at 600 units per second with one video track over ten samples of
// 60 media units (media scale 600 too).
Movie TenFrameMovie(Track* trackOut)
{
    // The samples go into the medium only. The track has no edits and plays nothing until a test
    // calls InsertMediaIntoTrack.
    Movie movie = NewMovie(0);
    SetMovieTimeScale(movie, 600);
    Track track = NewMovieTrack(movie, KSIntToFixed(4), KSIntToFixed(4), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    Handle desc = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*desc);
    d->idSize = sizeof(ImageDescription);
    d->cType = kRawCodecType;
    Handle sample = NewHandleClear(8);
    // The first byte of each sample is its number, which the tests read back to tell which sample
    // a time maps to. Samples 0 and 5 are sync samples and the others are marked as not.
    for (int i = 0; i < 10; ++i) {
        (*sample)[0] = static_cast<char>(i);
        EXPECT_EQ(noErr, AddMediaSample(media, sample, 0, 8, 60, reinterpret_cast<SampleDescriptionHandle>(desc), 1,
                                        i % 5 ? mediaSampleNotSync : 0, nullptr));
    }
    DisposeHandle(sample);
    DisposeHandle(desc);
    *trackOut = track;
    return movie;
}

TEST(MovieEdits, InsertDeleteAndScale)
{
    Track track = nullptr;
    Movie movie = TenFrameMovie(&track);
    ASSERT_EQ(noErr, InsertMediaIntoTrack(track, 0, 0, 600, kFixed1));
    // The insert at 300 splits the existing edit. Its second half still starts at media time 300
    // but now plays from 420, and track time 310 falls 10 units into the new edit, at media time
    // 120 + 10 = 130.
    ASSERT_EQ(noErr, InsertMediaIntoTrack(track, 300, 120, 120, kFixed1));
    EXPECT_EQ((std::vector<EditSpan>{{300, 0, kFixed1}, {120, 120, kFixed1}, {300, 300, kFixed1}}), Edits(track));
    EXPECT_EQ(720, GetMovieDuration(movie));
    EXPECT_EQ(130, TrackTimeToMediaTime(310, track));

    ASSERT_EQ(noErr, DeleteMovieSegment(movie, 300, 120));
    // Once the middle is gone, the first edit ends at media time 300, where the next begins at the
    // same rate, so the two are one edit again.
    EXPECT_EQ((std::vector<EditSpan>{{600, 0, kFixed1}}), Edits(track)) << "the halves join again";

    // Stretching 300 units to 600 halves the rate of that part alone, so the edit is split at 300.
    // Track time 300 then maps to 300 / 2 = 150.
    ASSERT_EQ(noErr, ScaleMovieSegment(movie, 0, 300, 600));
    EXPECT_EQ((std::vector<EditSpan>{{600, 0, kFixed1 / 2}, {300, 300, kFixed1}}), Edits(track));
    EXPECT_EQ(150, TrackTimeToMediaTime(300, track)) << "half speed";

    ASSERT_EQ(noErr, InsertEmptyMovieSegment(movie, 0, 60));
    // Empty time at the front appears as the track's offset, and a time inside it has no media
    // time, hence -1. Setting the offset to 0 removes the gap and leaves 600 + 300 = 900.
    EXPECT_EQ(60, GetTrackOffset(track));
    EXPECT_EQ(-1, TrackTimeToMediaTime(30, track));
    SetTrackOffset(track, 0);
    EXPECT_EQ(900, GetTrackDuration(track));

    // 500 + 200 is 700, past the medium's 600 units. The error is returned and is also left for
    // GetMoviesError.
    EXPECT_EQ(invalidDuration, InsertMediaIntoTrack(track, 0, 500, 200, kFixed1)) << "past the media's end";
    EXPECT_EQ(invalidDuration, GetMoviesError());
    EXPECT_EQ(invalidTrack, DeleteTrackSegment(nullptr, 0, 1));
    DisposeMovie(movie);
}

TEST(MovieEdits, CopiedSelectionsAndTimeScales)
{
    Track track = nullptr;
    Movie movie = TenFrameMovie(&track);
    ASSERT_EQ(noErr, InsertMediaIntoTrack(track, 0, 0, 600, kFixed1));
    // The arguments are a start and a duration, so the selection covers 120 to 360, which is
    // samples 2 to 5. The copy thus starts with sample 2, which is not a sync sample and must keep
    // that flag.
    SetMovieSelection(movie, 120, 240);
    Movie copy = CopyMovieSelection(movie);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(240, GetMovieDuration(copy));
    Track copied = GetMovieIndTrack(copy, 1);
    // The copy's media holds the four samples, referring to the same bytes.
    EXPECT_EQ(4, GetMediaSampleCount(GetTrackMedia(copied)));
    Handle data = NewHandle(0);
    short flags = 0;
    ASSERT_EQ(noErr, GetMediaSample(GetTrackMedia(copied), data, 0, nullptr, TrackTimeToMediaTime(0, copied), nullptr,
                                    nullptr, nullptr, nullptr, 1, nullptr, &flags));
    EXPECT_EQ(2, (*data)[0]);
    EXPECT_EQ(mediaSampleNotSync, flags);

    // Inserting the copy into the middle moves what follows.
    ASSERT_EQ(noErr, InsertMovieSegment(copy, movie, 0, 240, 600));
    EXPECT_EQ(840, GetMovieDuration(movie));
    ASSERT_EQ(noErr, GetMediaSample(GetTrackMedia(track), data, 0, nullptr, TrackTimeToMediaTime(660, track), nullptr,
                                    nullptr, nullptr, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(3, (*data)[0]);

    // Changing the scale keeps the edit boundaries where they were in time.
    SetMovieTimeScale(movie, 2997);
    // 840 * 2997 / 600 is 4195.8, rounded to 4196. On the way back 4196 * 600 / 2997 is 840.04, so
    // the rounding doesn't build up over the two changes.
    EXPECT_EQ(4196, GetMovieDuration(movie)); // 840 / 600 s at 2997, rounded
    SetMovieTimeScale(movie, 600);
    EXPECT_EQ(840, GetMovieDuration(movie));
    DisposeHandle(data);
    DisposeMovie(copy);
    DisposeMovie(movie);
}

// A path data reference as a bare NUL-terminated path.
Handle PathRef(const char* path)
{
    // The handle is cleared and one byte longer than the path, so the terminating NUL is there
    // without being copied.
    Handle ref = NewHandleClear(static_cast<Size>(std::strlen(path) + 1));
    std::memcpy(*ref, path, std::strlen(path));
    return ref;
}

TEST(MovieEdits, DataReferencesAreFoundAgainAfterTheyChangeAndCopiesTakeOnlyThoseTheyUse)
{
    Track track = nullptr;
    Movie movie = TenFrameMovie(&track);
    Media media = GetTrackMedia(track);
    std::vector<Handle> refs;
    for (const char* path : {"/clips/a.dv", "/clips/b.dv", "/clips/c.dv"})
        refs.push_back(PathRef(path));
    short index = 0;
    // The medium already has reference 1 for the samples that TenFrameMovie added from memory, so
    // the first path becomes 2.
    ASSERT_EQ(noErr, AddMediaDataRef(media, &index, refs[0], rAliasType));
    EXPECT_EQ(2, index);
    ASSERT_EQ(noErr, AddMediaDataRef(media, &index, refs[1], rAliasType));
    EXPECT_EQ(3, index);
    ASSERT_EQ(noErr, AddMediaDataRef(media, &index, refs[0], rAliasType));
    EXPECT_EQ(2, index) << "found, not added again";
    // Replaced in place: the old path is gone and the new one is found there.
    ASSERT_EQ(noErr, SetMediaDataRef(media, 2, refs[2], rAliasType));
    ASSERT_EQ(noErr, AddMediaDataRef(media, &index, refs[2], rAliasType));
    EXPECT_EQ(2, index);
    // The first path was in slot 2 until the third replaced it. It no longer matches anything and
    // is added at the end as 4, giving memory, c, b and a in that order.
    ASSERT_EQ(noErr, AddMediaDataRef(media, &index, refs[0], rAliasType));
    EXPECT_EQ(4, index);
    short count = 0;
    ASSERT_EQ(noErr, GetMediaDataRefCount(media, &count));
    EXPECT_EQ(4, count);

    // A segment of the samples in memory takes that one reference along,
    // not the unused paths.
    ASSERT_EQ(noErr, InsertMediaIntoTrack(track, 0, 0, 600, kFixed1));
    // The selection covers 60 to 180, samples 1 and 2. Both lie in memory, so the copy needs one
    // of the four references.
    SetMovieSelection(movie, 60, 120);
    Movie copy = CopyMovieSelection(movie);
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(noErr, GetMediaDataRefCount(GetTrackMedia(GetMovieIndTrack(copy, 1)), &count));
    EXPECT_EQ(1, count);
    // Copied in again, it refers to the bytes through the reference the
    // movie already has.
    ASSERT_EQ(noErr, InsertMovieSegment(copy, movie, 0, 120, 600));
    ASSERT_EQ(noErr, GetMediaDataRefCount(media, &count));
    EXPECT_EQ(4, count);
    Handle data = NewHandle(0);
    // Time 660 is 60 units into the part inserted at 600, so it shows the copy's second sample,
    // number 2. Reading it proves that the shared reference leads to the right bytes.
    ASSERT_EQ(noErr, GetMediaSample(media, data, 0, nullptr, TrackTimeToMediaTime(660, track), nullptr, nullptr,
                                    nullptr, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(2, (*data)[0]);
    DisposeHandle(data);
    for (Handle ref : refs)
        DisposeHandle(ref);
    DisposeMovie(copy);
    DisposeMovie(movie);
}

TEST(MovieEdits, UserDataAndTrackReferences)
{
    Track track = nullptr;
    Movie movie = TenFrameMovie(&track);
    Track chapters = NewMovieTrack(movie, 0, 0, 0);
    NewTrackMedia(chapters, TextMediaType, 600, nullptr, 0);
    long index = 0;
    ASSERT_EQ(noErr, AddTrackReference(track, chapters, FourCC("chap"), &index));
    EXPECT_EQ(1, index);
    EXPECT_EQ(chapters, GetTrackReference(track, FourCC("chap"), 1));
    EXPECT_EQ(chapters, GetMovieIndTrackType(movie, 1, TextMediaType, movieTrackMediaType));
    EXPECT_EQ(track, GetMovieIndTrackType(movie, 1, kCharacteristicCanSendVideo, movieTrackCharacteristic));
    // The reference goes with the track it points to: asking for it afterwards gives null and not
    // the disposed track.
    DisposeMovieTrack(chapters);
    EXPECT_EQ(nullptr, GetTrackReference(track, FourCC("chap"), 1));

    Handle item = NewHandle(4);
    AddUserData(GetTrackUserData(track), item, FourCC("wide"));
    EXPECT_EQ(1, CountUserDataType(GetTrackUserData(track), FourCC("wide")));
    // Items of a type are numbered from 1, so with a single item index 2 is not found. The
    // handle's contents are never set, since only the counts are tested.
    EXPECT_EQ(userDataItemNotFound, GetUserData(GetTrackUserData(track), item, FourCC("wide"), 2));
    EXPECT_EQ(noErr, RemoveUserData(GetTrackUserData(track), FourCC("wide"), 1));
    EXPECT_EQ(0, CountUserDataType(GetTrackUserData(track), FourCC("wide")));
    DisposeHandle(item);
    DisposeMovie(movie);
}

} // namespace
