// Chapter tracks and compression-marker tracks: disabled text tracks with
// one sample per chapter, track names and string user data.
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/internal/DVCoreAccess.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSModifierTracks.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Writes the project's chapters into a movie as text tracks, one sample per chapter, and can do
// the same to a movie file on disk. Each chapter added also puts a mark of the same span into a
// second text track, which is recognised by its name. Old chapter tracks are removed before new
// ones are built, because a chapter track is named, tagged and tied to the video only while the
// video has no chapter reference. Both kinds of track are switched off once set up and are found
// again by reference, media type or name.
constexpr const char* kKXChapterTrackName = "Chapter Track";
constexpr const char* kKXCompressionTrackName = "Platterly Compression Marker Track";
constexpr OSType kKXTrackNameType = FourCC("name");
constexpr OSType kKXChapterItemType = FourCC("chap");
constexpr OSType kKXAuthoringItemType = FourCC("kgit");

// A string's bytes in the system's 8-bit encoding (UTF-8 here), at most
// limit bytes and never ending inside a character.
std::string KXStringBytes(LMString* text, std::size_t limit)
{
    std::string bytes = text ? text->utf8() : std::string();
    if (bytes.size() > limit) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the
        // character's first byte. With a limit of 200 and a two-byte character at 199 and 200, the
        // result is 199 bytes and the character is dropped whole.
        std::size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
        bytes.resize(end);
    }
    return bytes;
}

// Replaces every item of that type with one holding the bytes.
OSErr KXReplaceUserDataItem(Track track, OSType type, const std::string& bytes)
{
    UserData userData = GetTrackUserData(track);
    if (!userData)
        return invalidTrack;
    // Once item 1 is removed the next one takes its number, so asking for item 1 until the call
    // fails removes them all.
    while (RemoveUserData(userData, type, 1) == noErr) {
    }
    Handle item = nullptr;
    if (OSErr status = PtrToHand(bytes.data(), &item, static_cast<long>(bytes.size())))
        return status;
    const OSErr status = AddUserData(userData, item, type);
    DisposeHandle(item);
    return status;
}

// A new text track whose samples live in memory; NULL on failure.
Track KXNewTextTrack(Movie movie)
{
    // The media gets the project's time scale, so in a movie of the same scale one duration serves
    // both the sample and its edit in the track.
    Track track = NewMovieTrack(movie, 0, 0, 0);
    if (!track)
        return nullptr;
    Handle dataRef = KXNewMemoryDataRef();
    Media media = dataRef ? NewTrackMedia(track, TextMediaType, rkdv::CurrentTimeScale(), dataRef, HandleDataHandlerSubType)
                          : nullptr;
    if (dataRef)
        DisposeHandle(dataRef);
    if (!media) {
        // The track already belongs to the movie, so it is taken out again rather than left there
        // without media.
        DisposeMovieTrack(track);
        return nullptr;
    }
    return track;
}

// Adds the text as one sample of the text track lasting duration and
// plays it at start. False when the text is empty or edits cannot begin.
bool KXAddTextSample(Track track, const std::string& text, TimeValue start, TimeValue duration)
{
    Media media = GetTrackMedia(track);
    // The upper limit keeps the count in 16 bits: 65534 bytes of text plus the closing zero make
    // 65535.
    if (text.empty() || text.size() > 0xFFFE || !media || BeginMediaEdits(media) != noErr)
        return false;
    // The count (the text's length plus its closing zero), the text, a zero.
    std::vector<std::uint8_t> sample(text.size() + 3, 0);
    // The text "Intro" gives a count of 6 and a sample of 2 + 5 + 1 = 8 bytes; the vector starts
    // zeroed, which supplies the last byte.
    KSWriteBE16(sample.data(), static_cast<std::uint16_t>(text.size() + 1));
    std::memcpy(sample.data() + 2, text.data(), text.size());
    Handle data = nullptr;
    Handle description = NewHandleClear(sizeof(TextDescription));
    bool added = false;
    TimeValue sampleTime = 0;
    if (description && PtrToHand(sample.data(), &data, static_cast<long>(sample.size())) == noErr) {
        auto* d = reinterpret_cast<TextDescription*>(*description);
        // The size field says 60: a description of size 0 could not be
        // written to a file that players read.
        d->descSize = sizeof(TextDescription);
        d->dataFormat = TextMediaType;
        added = AddMediaSample(media, data, 0, static_cast<unsigned long>(sample.size()), duration,
                               reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, &sampleTime) == noErr;
    }
    if (data)
        DisposeHandle(data);
    if (description)
        DisposeHandle(description);
    // The edit session is closed whether or not the sample went in. The media may already hold
    // earlier chapters, so the edit below plays from sampleTime, the place this sample was given,
    // and not from the media's start.
    EndMediaEdits(media);
    InsertMediaIntoTrack(track, start, added ? sampleTime : 0, added ? duration : 0, kFixed1);
    return true;
}

} // namespace

void KXKSMovie::generateChapterMarkers()
{
    try {
        KXMovieServices& neighbours = KXMovieNeighbours();
        LMRef<LMArray> chapters = neighbours.createChapterReferenceArrayForProject();
        // A project without chapters leaves the movie as it is, including chapter tracks it
        // already has.
        if (!chapters || chapters->count() == 0)
            return;
        removeChapterTracks();
        // Measured after the removal, so that an old chapter track cannot lengthen the movie. This
        // is where the last chapter ends.
        const int32_t frames = GetMovieDuration(KSMovie()) / kKXUnitsPerFrame;
        const int32_t first = neighbours.globalLocation(chapters->objectAtIndex(0));
        // When the first chapter starts later than frame 0, a chapter with a localized title fills
        // the gap, so that the chapters cover the movie from its start.
        if (first > 0)
            addChapterMarkerAtTime(0, first, RKShell().localizedString("PlatterlyFirstChapterName").get());
        // Each chapter lasts until the next one, which relies on the array being in rising order
        // of position. Chapters at 90 and 300 in a movie of 500 frames give 0 to 90 for the
        // opening one, then lengths of 210 and 200.
        for (std::size_t i = 0; i < chapters->count(); ++i) {
            LMObject* chapter = chapters->objectAtIndex(i);
            const int32_t at = neighbours.globalLocation(chapter);
            const int32_t end = i + 1 < chapters->count() ? neighbours.globalLocation(chapters->objectAtIndex(i + 1))
                                                          : frames;
            addChapterMarkerAtTime(at, end - at, neighbours.chapterTitle(chapter).get());
        }
    } catch (...) {
        // A failure ends the chapters; the movie keeps those already added.
    }
}

void KXKSMovie::removeChapterTracks()
{
    Movie movie = KSMovie();
    if (!movie)
        return;
    // The chapter tracks are those a video track names as its chapters and
    // those carrying the chapter or compression-mark name.
    std::vector<Track> doomed;
    LMRef<LMString> chapterName = LMString::string(kKXChapterTrackName);
    LMRef<LMString> markName = LMString::string(kKXCompressionTrackName);
    // Tracks are only collected here and disposed after the loop, since disposing one at once
    // would shift the indices still to be visited.
    for (long i = 1, n = GetMovieTrackCount(movie); i <= n; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        if (type == VideoMediaType) {
            // The references are walked from last to first because deleting one renumbers those
            // after it. They must go along with the tracks: addChapterMarkerAtTime sets up a new
            // chapter track only when the video has none.
            for (long r = GetTrackReferenceCount(track, kTrackReferenceChapterList); r >= 1; --r) {
                if (Track chapters = GetTrackReference(track, kTrackReferenceChapterList, r))
                    doomed.push_back(chapters);
                DeleteTrackReference(track, kTrackReferenceChapterList, r);
            }
        } else if (type == TextMediaType && (doesTrackHaveName(track, chapterName.get()) ||
                                             doesTrackHaveName(track, markName.get()))) {
            doomed.push_back(track);
        }
    }
    // A track can be listed twice, once through a video track's reference and once by its name,
    // and must be disposed only once.
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    for (Track track : doomed)
        DisposeMovieTrack(track);
}

void KXKSMovie::addChapterMarkerAtTime(int32_t startFrame, int32_t durationFrames, LMString* text)
{
    Track video = firstVideoTrack();
    if (!video)
        return;
    const TimeValue start = startFrame * kKXUnitsPerFrame;
    TimeValue duration = durationFrames * kKXUnitsPerFrame;
    const TimeValue videoEnd = GetTrackDuration(video);
    // Chapters never reach past the first video track. One that starts at or after its end is
    // dropped, and a longer one is cut: in a video of 50000 units, a chapter at 30000 lasting
    // 25000 keeps 20000.
    if (start >= videoEnd)
        return;
    if (start + duration > videoEnd)
        duration = videoEnd - start;
    // In a movie without text tracks, the first chapter makes this track before the mark track is
    // made at the end of the method. That order lets firstTextTrack find the chapter track again
    // for the following chapters.
    Track textTrack = firstTextTrack();
    if (!textTrack && !(textTrack = KXNewTextTrack(KSMovie())))
        return;
    // A chapter with an empty title stops here and gets no compression mark either.
    if (!KXAddTextSample(textTrack, text ? text->utf8() : std::string(), start, duration))
        return;
    // Done once, for the first chapter. The reference from the video track is what makes players
    // treat the text as chapters, and the track is disabled so that its text is not shown as part
    // of the picture.
    if (GetTrackReferenceCount(video, kTrackReferenceChapterList) == 0) {
        AddTrackReference(video, textTrack, kTrackReferenceChapterList, nullptr);
        setName(LMString::string(kKXChapterTrackName).get(), textTrack);
        setTrackUserDataAtom(textTrack, kKXChapterItemType, LMString::string("chap").get());
        setTrackUserDataAtom(textTrack, kKXAuthoringItemType, LMString::string("chap").get());
        SetTrackEnabled(textTrack, false);
    }
    addPlatterlyCompressionMarkAtTime(start, duration);
}

void KXKSMovie::addPlatterlyCompressionMarkAtTime(TimeValue start, TimeValue duration)
{
    if (!firstVideoTrack())
        return;
    Track track = getPlatterlyCompressionMarkerTrack();
    // Only a newly made track needs its name, tag and disabled state. The name matters most: the
    // lookup above relies on it, and without it each mark would get a track of its own.
    const bool made = !track;
    if (made && !(track = KXNewTextTrack(KSMovie())))
        return;
    KXAddTextSample(track, "<USER>", start, duration);
    if (made) {
        setName(LMString::string(kKXCompressionTrackName).get(), track);
        setTrackUserDataAtom(track, kKXAuthoringItemType, LMString::string("comp").get());
        SetTrackEnabled(track, false);
    }
}

Track KXKSMovie::getPlatterlyCompressionMarkerTrack()
{
    Movie movie = KSMovie();
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    LMRef<LMString> name = LMString::string(kKXCompressionTrackName);
    // The walk covers the movie's tracks of every kind, enabled or not, which it must do because
    // the mark track is disabled. Without a movie the count is 0 and the answer is NULL.
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        if (type == TextMediaType && doesTrackHaveName(track, name.get()))
            return track;
    }
    return nullptr;
}

bool KXKSMovie::doesTrackHaveName(Track track, LMString* name)
{
    if (!track || !name || name->empty() || name->length() >= 512)
        return false;
    Handle item = NewHandle(0);
    if (!item)
        return false;
    bool same = false;
    // The handle starts empty and GetUserData sizes it to the item. Only the first name item is
    // looked at, which suffices for names stored by setName, as that leaves a single one. The
    // stored bytes need not end in a zero, hence the bounded length below.
    if (GetUserData(GetTrackUserData(track), item, kKXTrackNameType, 1) == noErr) {
        // The whole stored name must be the name asked about (up to its
        // first zero byte), not only begin with it.
        const std::string stored(*item, strnlen(*item, static_cast<std::size_t>(GetHandleSize(item))));
        same = !stored.empty() && stored == name->utf8();
    }
    DisposeHandle(item);
    return same;
}

void KXKSMovie::setTrackUserDataAtom(Track track, OSType type, LMString* text)
{
    // At most 200 bytes are stored. The status is dropped, so a failure shows only in the track
    // lacking the item.
    KXReplaceUserDataItem(track, type, KXStringBytes(text, 200));
}

void KXKSMovie::setName(LMString* name, Track track)
{
    try {
        KXReplaceUserDataItem(track, kKXTrackNameType, KXStringBytes(name, 255));
    } catch (...) {
        // Naming is never worth a failure.
    }
}

void KXKSMovie::disableAllTracksExceptTextTracks()
{
    Movie movie = KSMovie();
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        // Each track's state is overwritten and not remembered, so a later
        // enableAllTracksExceptTextTracks also switches on picture and sound tracks that were
        // disabled before this call.
        SetTrackEnabled(track, type == TextMediaType);
    }
}

void KXKSMovie::enableAllTracksExceptTextTracks()
{
    Movie movie = KSMovie();
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        // Text tracks are switched off here, which returns chapter and mark tracks to the state
        // they were made in.
        SetTrackEnabled(track, type != TextMediaType);
    }
}

bool KXKSMovie::copyChaptersFromProjectIntoMovieFile(const FLRef* file)
{
    LMRef<LMArray> chapters;
    try {
        chapters = KXMovieNeighbours().createChapterReferenceArrayForProject();
    } catch (...) {
        return false;
    }
    // Nothing to copy counts as success, and the file is not opened.
    if (!chapters || chapters->count() == 0)
        return true;
    Handle dataRef = nullptr;
    DataHandler storage = nullptr;
    bool written = false;
    try {
        std::vector<std::uint8_t> path(4096);
        const OSErr pathStatus = file ? FLRefMakePath(file, path.data(), static_cast<std::uint32_t>(path.size())) : paramErr;
        dataRef = pathStatus == noErr ? KSNewPathDataRef(reinterpret_cast<const char*>(path.data())) : nullptr;
        // A missing file or a failed path lookup raises its own status; a path that gives no data
        // reference raises memFullErr.
        KXRaiseIfErr(dataRef ? noErr : (pathStatus ? pathStatus : memFullErr), "KSNewDataReferenceFromFLRef failed");
        KXRaiseIfErr(OpenMovieStorage(dataRef, rAliasType, kKXStorageReadWritePermission, &storage),
                     "OpenMovieStorage failed");
        Movie movie = nullptr;
        KXRaiseIfErr(NewMovieFromDataRef(&movie, 4, nullptr, dataRef, rAliasType), "NewMovieFromDataRef failed");
        LMRef<KXKSMovie> object = createKXKSMovieWithMovie(movie);
        // The object takes over the movie only if it was made; otherwise the movie still belongs
        // to this method and is disposed here.
        if (!object && movie)
            DisposeMovie(movie);
        KXRaiseIfNil(object.get(), "createKXKSMovieWithMovie failed");
        // This call keeps its failures to itself, so the chapters added up to that point are still
        // written to the file.
        object->generateChapterMarkers();
        KXRaiseIfErr(UpdateMovieInStorage(object->KSMovie(), storage), "UpdateMovieInStorage failed");
        written = true;
    } catch (...) {
        written = false;
    }
    // Reached on success and on failure alike, after the movie object has gone out of scope with
    // the try block, so the storage outlasts this method's hold on the movie.
    if (storage)
        CloseMovieStorage(storage);
    if (dataRef)
        DisposeHandle(dataRef);
    return written;
}
