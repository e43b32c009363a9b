// Kept out of unity batches with the other files that reach the core's
// service headers.
#include "media/tests/TimelineMovieDoubles.h"
#include "media/KXVideoBridge.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSMovies.h"

#include <cstring>

namespace timelinetest {

// Replaces the application around the movie builder and produces clips whose pictures can be read
// back as numbers. Scope connects the doubles to the service registries for its lifetime, and the
// builder then reaches them through those registries. MakeNumberedClipMovie writes clip and frame
// numbers into raw pictures, and NumberShownAt turns the picture at a timeline frame back into one
// number, so both must agree on the byte layout. Markers are copied, compared and archived by
// location, volume and flags, and the keys written here must match those in decode.
void ArchivedMarker::encodeWithCoder(LMKeyedArchiver& coder) const
{
    coder.encodeInt32(location, "location");
    coder.encodeDouble(volume, "volume");
    coder.encodeInt32(flags, "flags");
}

// The volume was widened from float to double for the archive, and narrowing it back gives the
// same float, so exact comparison of markers still works after a round trip.
LMRef<LMObject> ArchivedMarker::decode(LMKeyedUnarchiver& coder)
{
    return LMMake<ArchivedMarker>(coder.decodeInt32ForKey("location"),
                                  static_cast<float>(coder.decodeDoubleForKey("volume")),
                                  coder.decodeInt32ForKey("flags"));
}

LMRef<LMMutableArray> Markers(std::initializer_list<std::pair<int32_t, float>> points)
{
    auto array = LMMutableArray::array();
    for (const auto& [location, volume] : points)
        array->addObject(LMMake<ArchivedMarker>(location, volume));
    return array;
}

LMRef<LMString> Shell::localizedString(const char* key)
{
    // Cut down to the bare placeholder, the progress text is just the clip's name. That lets tests
    // compare the recorded texts with clip names.
    if (std::strcmp(key, "progressBuildingMovieForClip") == 0)
        return LMString::string("%@");
    if (std::strcmp(key, "Volume Track for %@") == 0)
        return LMString::string("Volume Track for %@");
    return movietest::TestShell::localizedString(key);
}

LMRef<LMObject> Timeline::cellMovie(LMObject* cell)
{
    // Counts every request, including those for cells that already have a movie.
    ++movieRequests;
    auto* test = dynamic_cast<movietest::TestCell*>(cell);
    // The new movie is stored on the cell, so the clip is opened once and later requests get the
    // same movie.
    if (test && !test->movie && openMovies)
        test->movie = MakeNumberedClipMovie(9999, 10);
    return movietest::TestTimeline::cellMovie(cell);
}

// A null array gives an empty one. Every item must be a TestMarker, since its fields are read
// directly; a plain one becomes an ArchivedMarker with flags 0.
LMRef<LMMutableArray> Timeline::deepCopiedMutableArrayFromArray(LMArray* array)
{
    auto copy = LMMutableArray::array();
    if (array)
        for (const LMRef<LMObject>& item : array->objects()) {
            auto* marker = dynamic_cast<movietest::TestMarker*>(item.get());
            auto* archived = dynamic_cast<ArchivedMarker*>(item.get());
            copy->addObject(LMMake<ArchivedMarker>(marker->location, marker->volume, archived ? archived->flags : 0));
        }
    return copy;
}

bool Timeline::isArrayIdenticalToArray(LMArray* a, LMArray* b)
{
    // Null counts as empty, so a clip without a marker array equals one whose array has no
    // markers.
    const size_t count = a ? a->count() : 0;
    if (count != (b ? b->count() : 0))
        return false;
    for (size_t i = 0; i < count; ++i) {
        auto* x = dynamic_cast<ArchivedMarker*>(a->objectAtIndex(i));
        auto* y = dynamic_cast<ArchivedMarker*>(b->objectAtIndex(i));
        // An item that is not an ArchivedMarker makes the arrays differ, even if its location and
        // volume are the same.
        if (!x || !y || x->location != y->location || x->volume != y->volume || x->flags != y->flags)
            return false;
    }
    return true;
}

// Unlike cellMovie, this neither counts as a request nor creates a movie.
bool Neighbours::cellHasMovie(LMObject* cell)
{
    auto* test = dynamic_cast<movietest::TestCell*>(cell);
    return test && test->movie;
}

LMRef<LMString> Neighbours::pathForSharedPlatterlyMovieWithName(LMString* name)
{
    return platterlyFolder.empty() ? nullptr : LMString::string(platterlyFolder + "/" + name->utf8());
}

LMRef<LMString> Neighbours::cacheFolderPathToFileWithName(LMString* name)
{
    return cacheFolder.empty() ? nullptr : LMString::string(cacheFolder + "/" + name->utf8());
}

// Without an event the summary is left as the caller passed it, so the result has to be checked
// first.
bool Neighbours::currentEvent(KXEventSummary* summary)
{
    if (haveEvent)
        *summary = event;
    return haveEvent;
}

Scope::Scope(uint8_t formatId)
{
    movie.format = nullptr;
    SetFormat(formatId);
    RKInstallMediaLayerServices(&format);
    RKInstallShellServices(&shell);
    RKInstallTimelineServices(&timeline);
    RKInstallCaptureServices(&capture);
    RKInstallEffectsServices(&effects);
    RKInstallAudioServices(&audio);
    KXInstallMovieServices(&movie);
    KXInstallTimelineMovieServices(&neighbours);
    // The project opens last, once all the doubles are in place to answer.
    RKSetProjectOpen(1);
}

// Undoes the constructor in reverse order. The registries hold pointers to this object's members,
// so they are cleared here, before the members are destroyed.
Scope::~Scope()
{
    RKSetProjectOpen(0);
    KXInstallTimelineMovieServices(nullptr);
    KXInstallMovieServices(nullptr);
    RKInstallAudioServices(nullptr);
    RKInstallEffectsServices(nullptr);
    RKInstallCaptureServices(nullptr);
    RKInstallTimelineServices(nullptr);
    RKInstallShellServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
}

void Scope::SetFormat(uint8_t formatId)
{
    // The project's format and the preference default are set together, before the video factory
    // is configured again, so the two never disagree when it is.
    RKGetProject()->videoStandard = formatId;
    shell.defaultFormat = formatId;
    KXReconfigureVideoFactory();
}

LMRef<KXKSMovie> MakeNumberedClipMovie(int32_t clipNumber, int32_t frames)
{
    LMRef<KXKSMovie> movie = KXKSMovie::createEmptyKXKSMovie();
    Movie m = movie->KSMovie();
    Track track = NewMovieTrack(m, KSIntToFixed(4), KSIntToFixed(4), 0);
    Media media = NewTrackMedia(track, VideoMediaType, GetMovieTimeScale(m), nullptr, 0);
    Handle description = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*description);
    d->idSize = sizeof(ImageDescription);
    d->cType = kRawCodecType;
    d->width = 4;
    d->height = 4;
    d->depth = 32;
    // 4 × 4 pixels of 32 bits are 16 × 4 = 64 bytes, the size NumberShownAt uses to recognise a
    // numbered picture.
    d->dataSize = 64;
    Handle picture = NewHandleClear(64);
    for (int32_t i = 0; i < frames; ++i) {
        // The handle is dereferenced anew for each frame, because a handle's block may move
        // between calls.
        auto* bytes = reinterpret_cast<std::uint8_t*>(*picture);
        // Both numbers are stored high byte first in 16 bits: clip 9999 becomes 39, 15 (39 × 256 +
        // 15) and frame 300 becomes 1, 44. Larger values would lose their upper bits.
        bytes[0] = static_cast<std::uint8_t>(clipNumber >> 8);
        bytes[1] = static_cast<std::uint8_t>(clipNumber);
        bytes[2] = static_cast<std::uint8_t>(i >> 8);
        bytes[3] = static_cast<std::uint8_t>(i);
        AddMediaSample(media, picture, 0, 64, 100, reinterpret_cast<SampleDescriptionHandle>(description), 1, 0,
                       nullptr);
    }
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kFixed1);
    DisposeHandle(picture);
    DisposeHandle(description);
    return movie;
}

int32_t NumberShownAt(Movie movie, int64_t frame)
{
    int32_t shown = -1;
    // Aims at the middle of the frame, away from the edit boundaries: frame 3 covers units 300 to
    // 399 and is sampled at 350.
    const auto time = static_cast<TimeValue>(frame * 100 + 50);
    for (long i = 1; Track track = GetMovieIndTrackType(movie, i, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly);
         ++i) {
        const TimeValue mediaTime = TrackTimeToMediaTime(time, track);
        // The track has no media at this time, so it leaves the result alone.
        if (mediaTime < 0)
            continue;
        Handle data = NewHandle(0);
        long size = 0;
        if (GetMediaSample(GetTrackMedia(track), data, 0, &size, mediaTime, nullptr, nullptr, nullptr, nullptr, 1,
                           nullptr, nullptr) == noErr &&
            size == 64) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(*data);
            // Clip 2, frame 7 is stored as 0, 2, 0, 7 and gives 2 × 10000 + 7 = 20007. A later
            // track overwrites an earlier one, so the last enabled track with a numbered picture
            // decides.
            shown = ((bytes[0] << 8) | bytes[1]) * 10000 + ((bytes[2] << 8) | bytes[3]);
        }
        DisposeHandle(data);
    }
    return shown;
}

_RKClip* MakeNumberedClip(int32_t clipNumber, int32_t mediaFrames, int64_t inPoint, int64_t outPoint)
{
    _RKClip* clip = RKCreateClip(RKGetProject()->videoStandard, true);
    clip->kind = kRKFileClip;
    clip->inPoint = inPoint;
    clip->outPoint = outPoint;
    clip->volume = 256;
    auto cell = LMMake<movietest::TestCell>();
    cell->clip = clip;
    cell->movie = MakeNumberedClipMovie(clipNumber, mediaFrames);
    cell->retain(); // the record's link; released by FreeClipList
    clip->clipCell = cell.get();
    return clip;
}

void FreeClipList(_RKClip** list)
{
    // Ends when the head is null, which relies on RKRemoveListItem moving the head on. The cell's
    // reference is given back before the clip itself is disposed of.
    while (*list) {
        _RKClip* clip = *list;
        RKRemoveListItem(list, clip);
        if (clip->clipCell) {
            clip->clipCell->release();
            clip->clipCell = nullptr;
        }
        DisposeClip(clip);
    }
}

} // namespace timelinetest
