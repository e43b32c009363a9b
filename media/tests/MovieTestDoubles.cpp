// Kept out of unity batches with the other files that reach the core's
// service headers.
#include "media/tests/MovieTestDoubles.h"
#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMValue.h"
#include "platform/media/KSImageCompression.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace movietest {

namespace {

// Gives null for null or for an object of another class. The marker methods below use the result
// unchecked, so their arrays may hold only TestMarker objects.
TestMarker* AsMarker(LMObject* object)
{
    return dynamic_cast<TestMarker*>(object);
}

// Gives null for null or for a foreign object. The cell methods below turn that into a neutral
// answer: false, no clip, position 0, volume 1.0.
TestCell* AsCell(LMObject* object)
{
    return dynamic_cast<TestCell*>(object);
}

// Sorts in place, because callers keep using the same array. The vector holds references, which
// keep the markers alive while the array is emptied. Markers at the same location keep their
// order.
void SortByLocation(LMMutableArray* markers)
{
    std::vector<LMRef<LMObject>> items(markers->objects().begin(), markers->objects().end());
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return AsMarker(a.get())->location < AsMarker(b.get())->location; });
    while (markers->count() > 0)
        markers->removeObjectAtIndex(markers->count() - 1);
    for (auto& item : items)
        markers->addObject(item);
}

} // namespace

uint32_t TestFormat::KXGetVideoCodecType()
{
    return Pal() ? FourCC("dvcp") : FourCC("dvc ");
}

void TestFormat::setTrackDimensions(Movie movie)
{
    // Only the first enabled video track is resized, and a movie without one is left as it is.
    if (Track video = ::GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly))
        SetTrackDimensions(video, KSIntToFixed(KXGetVideoWidth()), KSIntToFixed(KXGetVideoHeight()));
}

int64_t TestFormat::getMovieDurationFrames(Movie movie)
{
    // An override of 0 or more wins; a negative one means the movie is measured. A frame is 100
    // units and a started frame is dropped: 1050 units give 10 frames.
    return durationFramesOverride >= 0 ? durationFramesOverride : ::GetMovieDuration(movie) / 100;
}

int64_t TestFormat::RKMeasureDiskWriteRate(int16_t volume, int64_t blockSize, double* rate, int32_t)
{
    // Only volumes listed in writeRates can be measured. For others the throw leaves the function,
    // so the missing entry is never read.
    const auto found = writeRates.find(volume);
    if (found == writeRates.end())
        RKThrowFailure(kRKOSStatusFailure, dskFulErr, "no room to measure");
    *rate = found->second;
    return blockSize;
}

bool TestFormat::isMPEG4Guts(const FLRef* file)
{
    std::uint8_t path[4096];
    if (FLRefMakePath(file, path, sizeof path) != noErr)
        return false;
    // Judged by the extension alone, in upper or lower case: "Clip.MP4" counts, whatever the file
    // contains. A file whose path cannot be had does not count.
    const std::string extension = std::filesystem::path(reinterpret_cast<const char*>(path)).extension().string();
    return strcasecmp(extension.c_str(), ".mp4") == 0 || strcasecmp(extension.c_str(), ".mpg4") == 0 ||
           strcasecmp(extension.c_str(), ".mpeg4") == 0;
}

LMRef<KXKSMovie> TestMovieServices::getSilentAudioMovie()
{
    // Built at the first call and then shared: each later caller gets the same movie, so a change
    // made to it is seen by all.
    if (mSilence)
        return mSilence;
    // One second of 48 kHz 16-bit stereo silence.
    LMRef<KXKSMovie> silence = KXKSMovie::createEmptyKXKSMovie();
    Track track = NewMovieTrack(silence->KSMovie(), 0, 0, 0x100);
    Media media = NewTrackMedia(track, SoundMediaType, 48000, nullptr, 0);
    // The cleared handle leaves zero in the fields not set below.
    Handle description = NewHandleClear(sizeof(SoundDescription));
    auto* d = reinterpret_cast<SoundDescription*>(*description);
    d->descSize = sizeof(SoundDescription);
    d->dataFormat = k16BitBigEndianFormat;
    d->numChannels = 2;
    d->sampleSize = 16;
    // The rate is 16.16 fixed point. 48000 shifted by 16 is 3145728000, too large for a signed
    // 32-bit number, hence the unsigned constant.
    d->sampleRate = 48000u << 16;
    // 48000 frames of two 16-bit channels take 4 bytes each, 192000 in all.
    Handle samples = NewHandleClear(48000 * 4);
    // Each of the 48000 samples lasts one unit of a media that counts 48000 a second, which makes
    // the one second. Adding them does not place them in the movie: the track plays nothing until
    // the insert that follows.
    AddMediaSample(media, samples, 0, 48000 * 4, 1, reinterpret_cast<SampleDescriptionHandle>(description), 48000, 0,
                   nullptr);
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kFixed1);
    DisposeHandle(samples);
    DisposeHandle(description);
    mSilence = silence;
    return mSilence;
}

OSErr TestMovieServices::getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect, int16_t colorDepth,
                                               CodecQ quality, long* size)
{
    // The codec is asked of the format at each call, so it follows a change of format. The format
    // pointer must be set first, which MovieServicesScope does.
    return GetMaxCompressionSize(pixels, sourceRect, colorDepth, quality, format->KXGetVideoCodecType(), anyCodec, size);
}

OSErr TestMovieServices::compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality,
                                       ImageDescriptionHandle description, Ptr data)
{
    // A test sets compressStatus to make compression fail. The description and the data are then
    // left untouched.
    if (compressStatus != noErr)
        return compressStatus;
    return CompressImage(pixels, sourceRect, quality, format->KXGetVideoCodecType(), description, data);
}

LMRef<LMURL> TestMovieServices::urlForFLRef(const FLRef* file)
{
    std::uint8_t path[4096];
    if (!file || FLRefMakePath(file, path, sizeof path) != noErr)
        return nullptr;
    return LMURL::fileURLWithPath(reinterpret_cast<const char*>(path));
}

LMRef<LMColor> TestMovieServices::colorFromRGBColor(const RGBColor& color)
{
    // Maps 0 to 65535 onto 0.0 to 1.0, always opaque: 32768 becomes about 0.5.
    return LMColor::colorWithDeviceRed(color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0, 1);
}

bool TestMovieServices::monitorViewSize(int32_t* width, int32_t* height)
{
    *width = monitorWidth;
    *height = monitorHeight;
    return true;
}

bool TestMovieServices::mainScreenSize(int32_t* width, int32_t* height)
{
    *width = screenWidth;
    *height = screenHeight;
    return true;
}

LMRef<LMString> TestMovieServices::pathForAppWithSignature(OSType)
{
    // An empty path stands for an application that is not installed.
    return platterlyPath.empty() ? nullptr : LMString::string(platterlyPath);
}

bool TestMovieServices::isCommonVideoClipCell(LMObject* cell)
{
    auto* test = AsCell(cell);
    return test && test->videoClipCell;
}

_RKClip* TestMovieServices::rkClip(LMObject* cell)
{
    auto* test = AsCell(cell);
    return test ? test->clip : nullptr;
}

int32_t TestMovieServices::startPos(LMObject* cell)
{
    auto* test = AsCell(cell);
    return test ? test->startPos : 0;
}

LMRef<LMArray> TestMovieServices::volumeMarkers(LMObject* cell)
{
    auto* test = AsCell(cell);
    // The cell's own array, not a copy: changing its markers changes the cell.
    return test && test->markers ? LMRef<LMArray>(test->markers.get()) : nullptr;
}

float TestMovieServices::volume(LMObject* cell)
{
    auto* test = AsCell(cell);
    return test ? test->volume : 1.0f;
}

int32_t TestMovieServices::markerLocation(LMObject* marker)
{
    return AsMarker(marker)->location;
}

void TestMovieServices::setMarkerLocation(LMObject* marker, int32_t location)
{
    AsMarker(marker)->location = location;
}

float TestMovieServices::markerVolume(LMObject* marker)
{
    return AsMarker(marker)->volume;
}

LMRef<LMObject> TestMovieServices::markerWithMarker(LMObject* marker)
{
    // A new object with the same location, volume and hidden flag, so that moving the copy leaves
    // the original where it is.
    auto copy = LMMake<TestMarker>(AsMarker(marker)->location, AsMarker(marker)->volume);
    copy->hidden = AsMarker(marker)->hidden;
    return copy;
}

void TestMovieServices::sortMarkerArray(LMMutableArray* markers)
{
    if (markers)
        SortByLocation(markers);
}

LMRef<LMMutableArray> TestMovieServices::adjustClipMarkers(LMArray* markers, int32_t audioStartFrame,
                                                           int32_t audioEndFrame, float clipVolume)
{
    // The markers are copied before end points are added, so neither the given array nor its
    // markers change. Without markers the result is a level line at clipVolume from the start
    // frame to the end frame.
    auto copies = LMMutableArray::array();
    if (markers)
        for (const auto& marker : markers->objects())
            copies->addObject(markerWithMarker(marker.get()));
    addEndPointMarkersToArray(copies.get(), clipVolume, audioStartFrame, audioEndFrame);
    return copies;
}

void TestMovieServices::addEndPointMarkersToArray(LMMutableArray* markers, float volume, int32_t beginLocation,
                                                  int32_t endLocation)
{
    if (!markers)
        return;
    // Markers added here are flagged hidden, which tells them from those the array came with.
    auto add = [&](int32_t location, float v) {
        auto marker = LMMake<TestMarker>(location, v);
        marker->hidden = true;
        markers->addObject(marker);
    };
    // The volume argument is used only for an empty array. Otherwise the outer markers' volumes
    // are carried to the ends.
    if (markers->count() == 0) {
        add(beginLocation, volume);
        add(endLocation, volume);
        return;
    }
    // Sorted first, so that the first and last markers are truly the outermost.
    SortByLocation(markers);
    auto* first = AsMarker(markers->firstObject());
    auto* last = AsMarker(markers->lastObject());
    const float firstVolume = first->volume, lastVolume = last->volume;
    // For the range 0 to 100, markers at 20 with 0.3 and at 60 with 0.8 gain one at 0 with 0.3 and
    // one at 100 with 0.8. A marker already on or beyond an end gets no companion there.
    const bool addBegin = first->location > beginLocation, addEnd = last->location < endLocation;
    if (addBegin)
        add(beginLocation, firstVolume);
    if (addEnd)
        add(endLocation, lastVolume);
    // The new markers were appended at the back, so the beginning one still has to move to the
    // front.
    SortByLocation(markers);
}

void TestMovieServices::removeRedundantMarkersFromArray(LMMutableArray* markers)
{
    // Two markers or fewer have none between them to drop. Returning here also keeps the size
    // minus one below from wrapping round on an empty array.
    if (!markers || markers->count() <= 2)
        return;
    std::vector<float> volumes;
    for (const auto& marker : markers->objects())
        volumes.push_back(AsMarker(marker.get())->volume);
    // Goes from back to front, so a removal does not shift the indexes still to come, and leaves
    // the first and last markers alone. Volumes 1, 1, 1, 0.5: index 2 stays because 0.5 follows,
    // index 1 goes, leaving 1, 1, 0.5. Comparing with the saved volumes lets a level run shrink to
    // its two ends.
    for (std::size_t i = volumes.size() - 1; i-- > 1;)
        if (volumes[i] == volumes[i - 1] && volumes[i] == volumes[i + 1])
            markers->removeObjectAtIndex(i);
}

void TestMovieServices::bumpLocationsOfMarkersInArray(LMMutableArray* markers, int32_t offset)
{
    // Moves the markers themselves, so other arrays that hold them see the new locations.
    if (markers)
        for (const auto& marker : markers->objects())
            AsMarker(marker.get())->location += offset;
}

LMRef<LMArray> TestMovieServices::createChapterReferenceArrayForProject()
{
    // The array is new at each call, but the chapters in it are the test's own objects.
    auto array = LMMutableArray::array();
    for (const auto& chapter : chapters)
        array->addObject(chapter);
    return array;
}

int32_t TestMovieServices::globalLocation(LMObject* chapterReference)
{
    // Takes TestChapter objects only; the cast is not checked.
    return dynamic_cast<TestChapter*>(chapterReference)->location;
}

LMRef<LMString> TestMovieServices::chapterTitle(LMObject* chapterReference)
{
    return LMString::string(dynamic_cast<TestChapter*>(chapterReference)->title);
}

LMRef<LMString> TestShell::pathForFLRef(const FLRef* file)
{
    std::vector<std::uint8_t> path(4096);
    if (!file || FLRefMakePath(file, path.data(), static_cast<std::uint32_t>(path.size())) != noErr)
        return nullptr;
    return LMString::string(reinterpret_cast<const char*>(path.data()));
}

bool TestShell::makeFLRef(LMString* path, FLRef* ref)
{
    if (!path || !ref)
        return false;
    const std::string p = path->utf8();
    // A file reference needs an existing file, so a missing one is created empty. The check comes
    // first because opening with "wb" would empty a file that is already there.
    if (::access(p.c_str(), F_OK) != 0) {
        std::FILE* made = std::fopen(p.c_str(), "wb");
        if (!made)
            return false;
        std::fclose(made);
    }
    return FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(p.c_str()), ref, nullptr) == noErr;
}

LMRef<LMString> TestShell::makeUniquePath(LMString* path, LMString* delimiter)
{
    if (!path)
        return nullptr;
    const std::string p = path->utf8();
    const std::string d = delimiter ? delimiter->utf8() : "_";
    // The number is added even when the plain path is free, and after any extension: "a.mov" gives
    // "a.mov_1", then "a.mov_2" once that exists. Nothing is created, so asking twice gives the
    // same answer until the caller makes the file.
    for (int i = 1;; ++i) {
        const std::string candidate = p + d + std::to_string(i);
        if (::access(candidate.c_str(), F_OK) != 0)
            return LMString::string(candidate);
    }
}

bool TestShell::deleteFileAtPath(LMString* path, bool)
{
    // The second argument is ignored. A null path or a file that cannot be removed gives false.
    return path && std::remove(path->utf8().c_str()) == 0;
}

LMRef<LMString> TestShell::localizedString(const char* key)
{
    if (std::strcmp(key, "PlatterlyFirstChapterName") == 0)
        return LMString::string("Beginning");
    if (std::strcmp(key, "referenceMovieSuffix") == 0)
        return LMString::string(" Reference");
    // Other keys come back unchanged, so a test can expect the key itself in place of a
    // translation.
    return LMString::string(key);
}

LMRef<LMArray> TestShell::musicTrackList(_RKProject*)
{
    auto array = LMMutableArray::array();
    // The values wrap bare pointers and own nothing, so the clips must outlive the array.
    for (_RKAudioClip* clip : audioClips)
        array->addObject(LMValue::valueWithPointer(clip));
    return array;
}

void TestShell::KXSetFileRefLocked(const FLRef* file, bool locked)
{
    FLCatalogInfo info{};
    info.nodeFlags = locked ? kFLNodeLockedMask : 0;
    // The mask limits the write to the node flags, so the zeros in the rest of info go nowhere.
    // Unlocking writes the flags as 0.
    FLSetCatalogInfo(file, kFLCatInfoNodeFlags, &info);
}

LMRef<LMObject> TestTimeline::cellForRKClip(_RKClip* clip)
{
    return clip ? clip->clipCell : nullptr;
}

LMRef<LMObject> TestTimeline::cellMovie(LMObject* cell)
{
    auto* test = AsCell(cell);
    // The movie is shared with the cell, and null while the cell has not opened one.
    return test ? LMRef<LMObject>(test->movie.get()) : nullptr;
}

void TestTimeline::adjustClipMarkersForSpeed(LMMutableArray* markers, _RKClip* clip)
{
    // A clip speed of zero leaves the markers where they are. Otherwise each location is replaced
    // by its playback frame, so a second call would convert it again.
    if (!markers || !clip || clip->clipSpeed == 0.0f)
        return;
    for (const auto& marker : markers->objects())
        AsMarker(marker.get())->location = RKMediaToPlaybackFrames(AsMarker(marker.get())->location, clip);
}

MovieServicesScope::MovieServicesScope(uint8_t formatId)
{
    // The movie services ask this format for the codec, so the pointer is set before anything is
    // installed. The services are given the addresses of this scope's members, which is why the
    // scope must outlive their use and two scopes must not overlap.
    movie.format = &format;
    SetFormat(formatId);
    RKInstallMediaLayerServices(&format);
    RKInstallShellServices(&shell);
    RKInstallTimelineServices(&timeline);
    RKInstallCaptureServices(&capture);
    RKInstallAudioServices(&audio);
    KXInstallMovieServices(&movie);
}

MovieServicesScope::~MovieServicesScope()
{
    // Taken out in the reverse order of installing, before the members are destroyed, so no
    // service pointer outlives its object.
    KXInstallMovieServices(nullptr);
    RKInstallAudioServices(nullptr);
    RKInstallCaptureServices(nullptr);
    RKInstallTimelineServices(nullptr);
    RKInstallShellServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
}

void MovieServicesScope::SetFormat(uint8_t formatId)
{
    // The format is kept in two places that must agree: the services answer from the first, while
    // MakeIndexMovie takes its time scale from the project.
    format.formatId = formatId;
    RKGetProject()->videoStandard = formatId;
}

_RKClip* MakeClip(RKClipKind kind, int64_t inPoint, int64_t outPoint)
{
    _RKClip* clip = RKCreateClip(1, false);
    clip->kind = kind;
    clip->inPoint = inPoint;
    clip->outPoint = outPoint;
    return clip;
}

_RKClipFileRef* MakeClipFile(const std::string& path, OSType fileType)
{
    _RKClipFileRef* file = RKNewClipFileRef();
    // The file must already be on disk for a reference to it to be made.
    FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &file->fileRef, nullptr);
    file->fileType = fileType;
    return file;
}

_RKAudioClip* MakeAudioClip(const std::string& path, OSType fileType, int32_t startFrame, int64_t inPoint,
                            int64_t outPoint, RKAudioTrack track)
{
    // The parentheses start the clip from its default or zero values, so fields not set below,
    // such as the volume markers, are not left to chance. FreeAudioClip is the counterpart and
    // deletes it.
    auto* clip = new _RKAudioClip();
    clip->itemType = static_cast<RKItemType>(2);
    clip->startFrame = startFrame;
    clip->inPoint = inPoint;
    clip->outPoint = outPoint;
    clip->volume = 256;
    clip->track = track;
    clip->clipFile = MakeClipFile(path, fileType);
    return clip;
}

void FreeAudioClip(_RKAudioClip* clip)
{
    if (!clip)
        return;
    RKDisposeClipFileRef(clip->clipFile);
    // The clip holds a reference of its own to its markers, given back here before the clip is
    // deleted.
    if (clip->volumeMarkers)
        clip->volumeMarkers->release();
    delete clip;
}

LMRef<LMMutableArray> Markers(std::initializer_list<std::pair<int32_t, float>> points)
{
    // Markers keep the order they are given in; nothing is sorted here.
    auto array = LMMutableArray::array();
    for (const auto& [location, volume] : points)
        array->addObject(LMMake<TestMarker>(location, volume));
    return array;
}

Movie MakeIndexMovie(int32_t frames)
{
    Movie movie = NewMovie(newMovieActive);
    // Standard 2 runs at 2500 units a second and the others at 2997. With 100 units a frame that
    // is 25 or 29.97 frames a second. The media uses the same scale, so track and media times
    // match one to one.
    SetMovieTimeScale(movie, RKGetProject()->videoStandard == 2 ? 2500 : 2997);
    Track track = NewMovieTrack(movie, KSIntToFixed(4), KSIntToFixed(4), 0);
    Media media = NewTrackMedia(track, VideoMediaType, GetMovieTimeScale(movie), nullptr, 0);
    Handle description = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*description);
    d->idSize = sizeof(ImageDescription);
    d->cType = kRawCodecType;
    d->width = 4;
    d->height = 4;
    d->dataSize = 64;
    Handle picture = NewHandleClear(64);
    // The first byte of each picture is its frame number, which FrameIndexAt reads back. One byte
    // holds 0 to 255, so frame 256 would read as 0 again. One handle serves for all pictures, as
    // its bytes are taken when the sample is added.
    for (int32_t i = 0; i < frames; ++i) {
        **picture = static_cast<char>(i);
        AddMediaSample(media, picture, 0, 64, 100, reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, nullptr);
    }
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kFixed1);
    DisposeHandle(picture);
    DisposeHandle(description);
    return movie;
}

int32_t FrameIndexAt(Movie movie, TimeValue time)
{
    // Stays -1 when no enabled video track has a picture at that time. Where several do, the one
    // with the highest index wins, as the loop does not stop at the first.
    int32_t index = -1;
    for (long i = 1; Track track = GetMovieIndTrackType(movie, i, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly);
         ++i) {
        // A negative media time means that the track shows nothing at this movie time.
        const TimeValue mediaTime = TrackTimeToMediaTime(time, track);
        if (mediaTime < 0)
            continue;
        Handle data = NewHandle(0);
        long size = 0;
        if (GetMediaSample(GetTrackMedia(track), data, 0, &size, mediaTime, nullptr, nullptr, nullptr, nullptr, 1,
                           nullptr, nullptr) == noErr &&
            size > 0)
            index = static_cast<unsigned char>(**data);
        DisposeHandle(data);
    }
    return index;
}

Track AddConstantSound(Movie movie, TimeValue duration, int16_t value)
{
    Track track = NewMovieTrack(movie, 0, 0, 0x100);
    Media media = NewTrackMedia(track, SoundMediaType, 48000, nullptr, 0);
    Handle description = NewHandleClear(sizeof(SoundDescription));
    auto* d = reinterpret_cast<SoundDescription*>(*description);
    d->descSize = sizeof(SoundDescription);
    d->dataFormat = k16BitBigEndianFormat;
    d->numChannels = 1;
    d->sampleSize = 16;
    d->sampleRate = 48000u << 16;
    // Converts movie units to frames at 48000 a second: at scale 2500, 100 units are 1920 frames.
    // The 64-bit product matters, as a 32-bit one would overflow past 44739 units, about 18
    // seconds at that scale. Part frames are dropped, and a duration of 0 still gives one frame,
    // so the sample is never empty.
    const long frames = std::max<long>(1, static_cast<long>(static_cast<int64_t>(duration) * 48000 / GetMovieTimeScale(movie)));
    Handle samples = NewHandle(frames * 2);
    // High byte first, as the big-endian format asks: 0x1234 is stored as 0x12, 0x34, and -2 as
    // 0xFF, 0xFE.
    for (long i = 0; i < frames; ++i) {
        (*samples)[2 * i] = static_cast<char>(value >> 8);
        (*samples)[2 * i + 1] = static_cast<char>(value & 0xFF);
    }
    AddMediaSample(media, samples, 0, static_cast<unsigned long>(frames * 2), 1,
                   reinterpret_cast<SampleDescriptionHandle>(description), frames, 0, nullptr);
    // Starts at the beginning of the movie. Each call adds a track of its own, so several sounds
    // overlap instead of following one another.
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kFixed1);
    DisposeHandle(samples);
    DisposeHandle(description);
    return track;
}

} // namespace movietest
