// The movie importer for sound files and the graphics importer for TIFF
// pictures.
#include "platform/media/KSMovieImport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/internal/ComponentModel.h"
#include "platform/media/internal/ForeignMovieImport.h"
#include "platform/media/internal/ImageCodec.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cstring>

namespace {

// Resolves a data reference to a path, picks an importer from the file's type, and brings the
// file's tracks into a caller's movie or describes a still picture. GetMovieImporterForDataRef
// chooses the component; MovieImportDataRef then reads the file into a temporary movie and either
// rebuilds its sound track in chunks (AIFF) or inserts the whole movie. For pictures,
// GraphicsImportSetDataHandle must come before GraphicsImportGetImageDescription, which reads the
// bytes kept in the importer instance. CanKestrelOpenDataRef answers which of the two routes would
// take a file.
OSType KSFileTypeAt(const std::string& path)
{
    FLRef ref;
    FLCatalogInfo info{};
    if (FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr) == noErr &&
        FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) == noErr &&
        info.deskInfo.file.fileType != 0)
        return info.deskInfo.file.fileType;
    // Reached when the file can't be resolved or its stored type is 0, so the name decides. The
    // type starts at 0, which GetMovieImporterForDataRef takes as no importer.
    OSType type = 0, creator = 0;
    FLTypeAndCreatorForName(path.c_str(), &type, &creator);
    return type;
}

// Accepts alias references alone and refuses other types before trying to resolve them. The path
// is written only on success.
OSErr KSPathOf(Handle dataRef, OSType dataRefType, std::string* path)
{
    if (dataRefType != rAliasType)
        return invalidDataRef;
    ksmodel::DataRef ref;
    if (OSErr status = ksmodel::DataRefFromHandle(dataRef, dataRefType, &ref))
        return status;
    *path = ref.path;
    return noErr;
}

// A type added here also needs a case in KSStillCodecOf, or it would be described as a TIFF.
bool KSIsStillType(OSType type)
{
    return type == FourCC("TIFF") || type == FourCC("JPEG") || type == FourCC("PNGf") || type == FourCC("BMPf") ||
           type == FourCC("GIFf");
}

// The picture codec of a graphics importer's file type.
CodecType KSStillCodecOf(OSType type)
{
    if (type == FourCC("JPEG"))
        return FourCC("jpeg");
    if (type == FourCC("PNGf"))
        return FourCC("png ");
    if (type == FourCC("BMPf"))
        return FourCC("bmp ");
    if (type == FourCC("GIFf"))
        return FourCC("gif ");
    // Reached by TIFF and by any type not matched above, so the bytes then have to pass
    // KSReadTIFFSize's header check.
    return kTIFFCodecType;
}

// Gathers the sound track's sample references into chunks of whole frames
// of at most chunkBytes, one run each, in a new track of the movie.
OSErr KSAddChunkedSoundTrack(const TrackRecord& source, const std::string& path, long chunkBytes, Movie movie,
                             TimeValue atTime, Track* made, TimeValue* added)
{
    const MediaRecord& media = *source.media;
    if (media.descriptions.empty())
        return invalidSampleDescription;
    // Only the first description is used: frame size and rate are taken from it, and the new
    // samples all carry it.
    const std::vector<std::uint8_t>& descBytes = media.descriptions.front();
    SoundDescription sound;
    if (descBytes.size() < sizeof sound)
        return invalidSampleDescription;
    std::memcpy(&sound, descBytes.data(), sizeof sound);
    // Sample sizes round up to whole bytes: 16-bit stereo gives 2 * ((16 + 7) / 8) = 4 bytes a
    // frame, and 12-bit mono gives 2.
    const long frameBytes = static_cast<long>(sound.numChannels) * ((sound.sampleSize + 7) / 8);
    // The rate is 16.16 fixed point, so the shift keeps the whole part. It becomes the media's
    // time scale, which makes one frame last one time unit.
    const TimeScale rate = static_cast<TimeScale>(sound.sampleRate >> 16);
    if (frameBytes <= 0 || rate <= 0)
        return invalidSampleDescription;
    // Without a chunk size, a chunk holds two seconds of sound: 2 * 44100 * 4 = 352800 bytes for
    // 16-bit stereo at 44100.
    if (chunkBytes <= 0)
        chunkBytes = 2L * rate * frameBytes;
    // Rounds down to whole frames, but never below one: a chunk size smaller than a frame would
    // otherwise give 0 and the cutting loop would not advance.
    const long framesPerChunk = std::max(1L, chunkBytes / frameBytes);
    Track track = NewMovieTrack(movie, 0, 0, 0x100);
    Handle pathRef = KSNewPathDataRef(path.c_str());
    Media target = track ? NewTrackMedia(track, SoundMediaType, rate, pathRef, rAliasType) : nullptr;
    // The reference handle belongs to this function, so it is released here, before the success
    // and failure paths part.
    DisposeHandle(pathRef);
    if (!target) {
        // The error is fetched before the track is disposed, since a later toolbox call can
        // replace it.
        const OSErr status = GetMoviesError();
        if (track)
            DisposeMovieTrack(track);
        // If no error was recorded, invalidMedia stands in, so the caller doesn't take a missing
        // media for success.
        return status ? status : invalidMedia;
    }
    Handle description = nullptr;
    PtrToHand(descBytes.data(), &description, static_cast<long>(descBytes.size()));
    auto* soundDescription = reinterpret_cast<SampleDescriptionHandle>(description);
    // The packets of a sound file lie back to back: join those that continue
    // each other, then cut the stretch into chunks.
    OSErr status = description ? noErr : memFullErr;
    std::size_t i = 0;
    while (!status && i < media.runs.size()) {
        // Each pass takes one contiguous stretch. The inner loop accepts at least the run at i, as
        // bytes is still 0, so i moves forward on every pass.
        std::int64_t start = media.runs[i].offset;
        std::int64_t bytes = 0;
        // A run of 10 samples of 4 bytes at offset 100 is joined by a run at 140; a run at 150
        // would begin a new stretch.
        while (i < media.runs.size() && media.runs[i].offset == start + bytes) {
            bytes += std::int64_t{media.runs[i].sampleSize} * media.runs[i].count;
            ++i;
        }
        // Whole frames only: a remainder shorter than a frame at the end of a stretch is left out.
        // With 4-byte frames, 10 bytes give 2 frames.
        std::int64_t frames = bytes / frameBytes;
        while (!status && frames > 0) {
            const long count = static_cast<long>(std::min<std::int64_t>(frames, framesPerChunk));
            // One reference covers the whole chunk: count samples, each lasting 1 unit of the
            // media's time scale. The data stays in the source file and is only pointed at.
            status = AddMediaSampleReference(target, static_cast<long>(start), static_cast<unsigned long>(count * frameBytes),
                                             1, soundDescription, count, 0, nullptr);
            start += std::int64_t{count} * frameBytes;
            frames -= count;
        }
    }
    if (description)
        DisposeHandle(description);
    // Until this call the references belong to the media alone; the track plays nothing before its
    // media is inserted.
    if (!status)
        status = InsertMediaIntoTrack(track, atTime, 0, GetMediaDuration(target), kFixed1);
    // Any failure above lands here, so the half-built track doesn't stay in the caller's movie.
    if (status) {
        DisposeMovieTrack(track);
        return status;
    }
    *made = track;
    *added = GetTrackDuration(track) - atTime;
    return noErr;
}

// The size and depth of a baseline TIFF picture, from its first directory.
bool KSReadTIFFSize(const std::uint8_t* bytes, std::size_t size, std::int32_t* width, std::int32_t* height,
                    std::int16_t* depth)
{
    // Eight bytes hold the byte order mark, the magic number and the directory offset. This check
    // also keeps size - 2 below from wrapping around.
    if (size < 8)
        return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    if (!little && !(bytes[0] == 'M' && bytes[1] == 'M'))
        return false;
    // Neither reader checks bounds, so each use must follow a check that covers its offset.
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? bytes[at] | (bytes[at + 1] << 8) : (bytes[at] << 8) | bytes[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42)
        return false;
    const std::uint32_t directory = u32(4);
    // The directory's two-byte entry count must lie inside the data, and the directory can't
    // overlap the eight-byte header.
    if (directory > size - 2 || directory < 8)
        return false;
    const std::uint32_t entries = u16(directory);
    // Entries take 12 bytes each. With 200 bytes and the directory at 8, (200 - 8 - 2) / 12 = 15
    // entries at most, so the loop's reads stay in bounds.
    if (entries > (size - directory - 2) / 12)
        return false;
    std::uint32_t samples = 1, bits = 8;
    *width = *height = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::size_t at = directory + 2 + e * 12;
        const std::uint32_t tag = u16(at), kind = u16(at + 2);
        // A 16-bit value fills only the first two bytes of the four-byte field. Read as 32 bits
        // from a big-endian file, 640 would come out as 640 << 16.
        const std::uint32_t value = kind == 3 ? u16(at + 8) : u32(at + 8);
        if (tag == 256)
            *width = static_cast<std::int32_t>(value);
        else if (tag == 257)
            *height = static_cast<std::int32_t>(value);
        else if (tag == 277)
            samples = value;
        else if (tag == 258 && u32(at + 4) == 1)
            bits = value;
    }
    *depth = static_cast<std::int16_t>(std::min<std::uint32_t>(32, samples * bits));
    // A size tag that was absent leaves 0 and fails here. The upper limit is what a signed 16-bit
    // field of the image description can hold.
    return *width > 0 && *height > 0 && *width <= 0x7FFF && *height <= 0x7FFF;
}

} // namespace

// Returns the component through importer, which is cleared first and so stays null on errors found
// after that.
OSErr GetMovieImporterForDataRef(OSType dataRefType, Handle dataRef, long flags, Component* importer)
{
    if (!importer)
        return paramErr;
    *importer = nullptr;
    std::string path;
    if (OSErr status = KSPathOf(dataRef, dataRefType, &path))
        return status;
    const OSType type = KSFileTypeAt(path);
    // Stills are turned away before the component search. The flag changes only which error the
    // caller gets.
    if (KSIsStillType(type))
        return (flags & kGetMovieImporterDontConsiderGraphicsImporters) ? noMovieFound
                                                                        : cantFindHandler; // opened by graphics importers
    // Both AIFF types share the importer registered as AIFF, which is also the subtype that
    // MovieImportDataRef tests for chunking.
    const OSType subtype = type == FourCC("AIFC") ? FourCC("AIFF") : type;
    const ComponentDescription want{MovieImportType, subtype, kPlatformManufacturer, 0, 0};
    *importer = subtype ? FindNextComponent(nullptr, &want) : nullptr;
    return *importer ? noErr : noMovieFound;
}

// Zero and negative sizes are stored as 0, which KSAddChunkedSoundTrack turns into its two-second
// default. The size matters only to AIFF imports.
ComponentResult MovieImportSetChunkSize(ComponentInstance importer, long chunkSize)
{
    if (!importer || importer->component->description.componentType != MovieImportType)
        return badComponentSelector;
    importer->chunkSize = chunkSize > 0 ? chunkSize : 0;
    return noErr;
}

ComponentResult MovieImportDataRef(ComponentInstance importer, Handle dataRef, OSType dataRefType, Movie theMovie,
                                   Track targetTrack, Track* usedTrack, TimeValue atTime, TimeValue* addedDuration,
                                   long inFlags, long* outFlags)
{
    if (!importer || !importer->component || importer->component->description.componentType != MovieImportType)
        return badComponentSelector;
    if (!theMovie)
        return invalidMovie;
    // Import makes new tracks only, so a caller naming an existing target track is refused, not
    // ignored.
    if (targetTrack || atTime < 0)
        return paramErr;
    std::string path;
    if (OSErr status = KSPathOf(dataRef, dataRefType, &path))
        return status;
    std::unique_ptr<MovieRecord> read;
    // A movie file (an MPEG-4 file among them) is read as a movie, so its
    // edit lists hold: the demuxer's packets would bring every sample of
    // the media, priming and padding too. Anything else, or a movie file
    // the reader refuses, goes through the foreign importer.
    if (importer->component->description.componentSubType != FourCC("AIFF")) {
        Movie opened = nullptr;
        if (Handle ref = KSNewPathDataRef(path.c_str())) {
            // On success the opened movie passes to read, which frees it on every return from here
            // on.
            if (NewMovieFromDataRef(&opened, 0, nullptr, ref, rAliasType) == noErr)
                read.reset(opened);
            DisposeHandle(ref);
        }
    }
    if (!read)
        if (OSErr status = KSImportForeignMovie(path, &read))
            return status;
    Track made = nullptr;
    TimeValue added = 0;
    if (importer->component->description.componentSubType == FourCC("AIFF")) {
        // The first sound track wins; further tracks of an AIFF source are not imported.
        const TrackRecord* sound = nullptr;
        for (const auto& track : read->tracks)
            if (track->media && track->media->handlerType == SoundMediaType) {
                sound = track.get();
                break;
            }
        if (!sound)
            return noMovieFound;
        if (OSErr status = KSAddChunkedSoundTrack(*sound, path, importer->chunkSize, theMovie, atTime, &made, &added))
            return status;
    } else {
        // Every track of the file, into the movie at the time.
        const long before = GetMovieTrackCount(theMovie);
        const TimeValue duration = GetMovieDuration(read.get());
        if (OSErr status = InsertMovieSegment(read.get(), theMovie, 0, duration, atTime))
            return status;
        // The duration is in the read movie's time scale, while the caller expects the target's:
        // 1200 units at 600 a second become 2000 at 1000.
        added = static_cast<TimeValue>(ksmodel::Rescale(duration, read->timeScale, theMovie->timeScale));
        if (GetMovieTrackCount(theMovie) > before)
            made = GetMovieIndTrack(theMovie, before + 1);
    }
    // The three results are optional and are written only after the import has succeeded. With
    // several new tracks, usedTrack gets the first of them.
    if (usedTrack)
        *usedTrack = made;
    if (addedDuration)
        *addedDuration = added;
    if (outFlags)
        *outFlags = made ? movieImportCreateTrack : 0;
    (void)inFlags;
    return noErr;
}

// The importer keeps its own copy of the data, so the caller remains owner of the handle it passed
// in.
ComponentResult GraphicsImportSetDataHandle(ComponentInstance importer, Handle data)
{
    if (!importer || !importer->component ||
        importer->component->description.componentType != GraphicsImporterComponentType)
        return badComponentSelector;
    if (!data || !*data)
        return nilHandleErr;
    Handle copy = data;
    // HandToHand replaces copy with a duplicate. Since this comes before the old data is released,
    // a failed copy leaves the importer with its previous picture.
    if (OSErr status = HandToHand(&copy))
        return status;
    if (importer->imageData)
        DisposeHandle(importer->imageData);
    importer->imageData = copy;
    return noErr;
}

// The new description handle belongs to the caller. *description is left untouched on failure.
ComponentResult GraphicsImportGetImageDescription(ComponentInstance importer, ImageDescriptionHandle* description)
{
    if (!importer || !importer->component ||
        importer->component->description.componentType != GraphicsImporterComponentType || !description)
        return badComponentSelector;
    if (!importer->imageData)
        return paramErr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*importer->imageData);
    const auto size = static_cast<std::size_t>(GetHandleSize(importer->imageData));
    const OSType subtype = importer->component->description.componentSubType;
    const CodecType codec = KSStillCodecOf(subtype);
    std::int32_t width = 0, height = 0;
    // Stays 24 for codecs other than TIFF, because DescribeStill reports only the size.
    std::int16_t depth = 24;
    if (codec == kTIFFCodecType) {
        if (!KSReadTIFFSize(bytes, size, &width, &height, &depth))
            return codecBadDataErr;
    } else if (OSErr status = kscodec::DescribeStill(codec, bytes, size, &width, &height)) {
        return status;
    }
    // The description stores signed 16-bit sizes, so anything larger would be cut by the casts
    // below.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF)
        return codecBadDataErr;
    // The handle is cleared, so fields not set below are zero.
    Handle handle = NewHandleClear(sizeof(ImageDescription));
    if (!handle)
        return memFullErr;
    auto* d = reinterpret_cast<ImageDescription*>(*handle);
    d->idSize = sizeof(ImageDescription);
    d->cType = codec;
    d->vendor = kPlatformManufacturer;
    d->width = static_cast<std::int16_t>(width);
    d->height = static_cast<std::int16_t>(height);
    d->hRes = 0x00480000;
    d->vRes = 0x00480000;
    // Counts the whole file's bytes, headers included.
    d->dataSize = static_cast<std::int32_t>(size);
    d->frameCount = 1;
    d->depth = depth;
    d->clutID = -1;
    *description = reinterpret_cast<ImageDescriptionHandle>(handle);
    return noErr;
}

// Tests the movie route by really opening the file and disposing of the result, so a call costs as
// much as an open.
OSErr CanKestrelOpenDataRef(Handle dataRef, OSType dataRefType, Boolean* canOpenWithGraphicsImporter,
                            Boolean* canOpenAsMovie, Boolean* preferGraphicsImporter, std::uint32_t)
{
    // Cleared before anything can fail, so a caller that ignores the error still reads false. Each
    // pointer may be null.
    if (canOpenWithGraphicsImporter)
        *canOpenWithGraphicsImporter = false;
    if (canOpenAsMovie)
        *canOpenAsMovie = false;
    if (preferGraphicsImporter)
        *preferGraphicsImporter = false;
    std::string path;
    if (OSErr status = KSPathOf(dataRef, dataRefType, &path))
        return status;
    const bool still = KSIsStillType(KSFileTypeAt(path));
    Movie movie = nullptr;
    const OSErr status = NewMovieFromDataRef(&movie, 0, nullptr, dataRef, dataRefType);
    if (movie)
        DisposeMovie(movie);
    // It is an error only when neither route works. A still that fails to open as a movie returns
    // noErr with canOpenAsMovie false.
    if (status != noErr && !still)
        return status;
    if (canOpenAsMovie)
        *canOpenAsMovie = status == noErr;
    if (canOpenWithGraphicsImporter)
        *canOpenWithGraphicsImporter = still;
    if (preferGraphicsImporter)
        *preferGraphicsImporter = still;
    return noErr;
}
