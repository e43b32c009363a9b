// Solid-colour and picture movies, and the small editing operations of the
// movie object.
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/RKDVFrameMetadata.h"
#include "media/internal/DVCoreAccess.h"
#include "media/internal/KXMovieSupport.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/LMImageWorld.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSMovieImport.h"

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace {

// Pictures are compressed at the codec's best quality.
constexpr CodecQ kKXPictureQuality = codecMaxQuality;

// The colour in device RGB, 16 bits a component; black when it has no
// device RGB form.
RGBColor KXDeviceRGB(LMColor* color)
{
    LMRef<LMColor> device = color ? color->colorUsingColorSpaceName(LMDeviceRGBColorSpace) : nullptr;
    if (!device)
        return RGBColor{0, 0, 0};
    return RGBColor{static_cast<std::uint16_t>(device->redComponent() * 65535.0),
                    static_cast<std::uint16_t>(device->greenComponent() * 65535.0),
                    static_cast<std::uint16_t>(device->blueComponent() * 65535.0)};
}

bool KXIsWideDVFormat()
{
    const std::uint8_t format = rkdv::CurrentFormatId();
    return format == 5 || format == 6;
}

struct HandleDisposer {
    void operator()(char** handle) const { DisposeHandle(handle); }
};
using UniqueHandle = std::unique_ptr<char*, HandleDisposer>;

// One painted and compressed frame per colour, size and format, kept for
// every solid-colour movie asked for later: a project's colour clips share
// the frame's bytes, each movie telling it once for its own length, so a
// timeline of many colour clips is not painted and compressed clip by clip.
struct SolidColorKey {
    std::uint16_t red, green, blue;
    std::int16_t width, height;
    std::uint8_t format;
    TimeScale scale;
    const void* services; // the compressor that made the frame
    auto operator<=>(const SolidColorKey&) const = default;
};

struct SolidColorSource {
    LMRef<KXKSMovie> movie; // one frame, the shared bytes in its media
    std::vector<std::uint8_t> description;
    long offset = 0; // where the frame lies in the shared bytes
    unsigned long size = 0;
};

// Colours seen in one project are few; a session that goes through many
// starts over rather than keep them all.
constexpr std::size_t kKXSolidColorSourceLimit = 64;

std::mutex gSolidColorSourcesLock;
std::map<SolidColorKey, SolidColorSource> gSolidColorSources;

} // namespace

Handle KXNewMemoryDataRef()
{
    Handle reference = NewHandleClear(13);
    if (!reference)
        return nullptr;
    auto* bytes = reinterpret_cast<std::uint8_t*>(*reference);
    KSWriteBE32(bytes + 5, 8);
    KSWriteBE32(bytes + 9, FourCC("data"));
    return reference;
}

LMRef<KXKSMovie> KXKSMovie::movieWithSolidColor(LMColor* color, int32_t durationFrames)
{
    return sizedMovieWithSolidColor(color, durationFrames,
                                    LMMakeSize(static_cast<float>(rkdv::CurrentWidth()), static_cast<float>(rkdv::CurrentHeight())));
}

LMRef<KXKSMovie> KXKSMovie::paintedMovieWithSolidColor(LMColor* color, int32_t durationFrames, LMSize size)
{
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    GWorldPtr world = nullptr;
    try {
        const Rect bounds{0, 0, static_cast<std::int16_t>(size.height), static_cast<std::int16_t>(size.width)};
        KXRaiseIfErr(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), "NewGWorld failed");
        KXRaiseIfNil(world, "Nil GWorld");
        SetGWorld(world, nullptr);
        const RGBColor rgb = KXDeviceRGB(color);
        RGBForeColor(&rgb);
        PaintRect(&bounds);
        SetGWorld(savedPort, savedDevice);
        LMRef<KXKSMovie> movie = movieFromGWorld(world, durationFrames, kKXPictureQuality);
        KXRaiseIfNil(movie.get(), "Nil newMovie");
        DisposeGWorld(world);
        return movie;
    } catch (...) {
        SetGWorld(savedPort, savedDevice);
        if (world)
            DisposeGWorld(world);
        return nullptr;
    }
}

LMRef<KXKSMovie> KXKSMovie::sizedMovieWithSolidColor(LMColor* color, int32_t durationFrames, LMSize size)
{
    const RGBColor rgb = KXDeviceRGB(color);
    const SolidColorKey key{rgb.red,
                            rgb.green,
                            rgb.blue,
                            static_cast<std::int16_t>(size.width),
                            static_cast<std::int16_t>(size.height),
                            rkdv::CurrentFormatId(),
                            rkdv::CurrentTimeScale(),
                            &KXMovieNeighbours()};
    // The shared frame, painted on first use. A frame that could not be made
    // is not kept: the movie is then made as it always was, without one.
    SolidColorSource source;
    {
        const std::lock_guard<std::mutex> lock(gSolidColorSourcesLock);
        if (auto found = gSolidColorSources.find(key); found != gSolidColorSources.end())
            source = found->second;
    }
    if (!source.movie) {
        LMRef<KXKSMovie> painted = paintedMovieWithSolidColor(color, 1, size);
        Track track = painted ? painted->firstVideoTrack() : nullptr;
        Media media = track ? GetTrackMedia(track) : nullptr;
        if (!media || GetMediaSampleCount(media) != 1)
            return painted ? paintedMovieWithSolidColor(color, durationFrames, size) : nullptr;
        // In memory the frame follows the data reference's own bytes.
        UniqueHandle description(NewHandle(0));
        Handle reference = nullptr;
        long bytes = 0;
        if (!description ||
            GetMediaSample(media, nullptr, 0, &bytes, 0, nullptr, nullptr,
                           reinterpret_cast<SampleDescriptionHandle>(description.get()), nullptr, 1, nullptr,
                           nullptr) != noErr ||
            bytes <= 0 || GetMediaDataRef(media, 1, &reference, nullptr, nullptr) != noErr || !reference)
            return paintedMovieWithSolidColor(color, durationFrames, size);
        const UniqueHandle referenceOwner(reference);
        source.movie = painted;
        source.offset = GetHandleSize(reference);
        source.size = static_cast<unsigned long>(bytes);
        source.description.assign(reinterpret_cast<std::uint8_t*>(*description.get()),
                                  reinterpret_cast<std::uint8_t*>(*description.get()) + GetHandleSize(description.get()));
        const std::lock_guard<std::mutex> lock(gSolidColorSourcesLock);
        if (gSolidColorSources.size() >= kKXSolidColorSourceLimit)
            gSolidColorSources.clear();
        gSolidColorSources.emplace(key, source);
    }
    // The new movie's track takes the shared frame's data reference and
    // tells its one sample for the whole length, as a painted movie does.
    LMRef<KXKSMovie> movie = createEmptyKXKSMovie();
    if (!movie)
        return nullptr;
    Track track = nullptr;
    if (AddEmptyTrackToMovie(source.movie->firstVideoTrack(), movie->KSMovie(), nullptr, 0, &track) != noErr || !track)
        return nullptr;
    Media media = GetTrackMedia(track);
    Handle description = nullptr;
    if (PtrToHand(source.description.data(), &description, static_cast<long>(source.description.size())) != noErr)
        return nullptr;
    const UniqueHandle descriptionOwner(description);
    if (durationFrames > 0 && BeginMediaEdits(media) == noErr) {
        const OSErr added = AddMediaSampleReference(media, source.offset, source.size,
                                                    durationFrames * kKXUnitsPerFrame,
                                                    reinterpret_cast<SampleDescriptionHandle>(description), 1, 0,
                                                    nullptr);
        EndMediaEdits(media);
        if (added == noErr)
            InsertMediaIntoTrack(track, -1, 0, GetMediaDuration(media), kFixed1);
    }
    return movie;
}

LMRef<KXKSMovie> KXKSMovie::movieFromGWorld(GWorldPtr world, int32_t durationFrames, CodecQ)
{
    try {
        Rect bounds{};
        KXRaiseIfNil(world, "Nil GWorld");
        GetPortBounds(world, &bounds);
        LMRef<KXKSMovie> movie = createEmptyKXKSMovie();
        KXRaiseIfNil(movie.get(), "Unable to create movie.");
        Track track = NewMovieTrack(movie->KSMovie(), KSIntToFixed(bounds.right - bounds.left),
                                    KSIntToFixed(bounds.bottom - bounds.top), 0);
        KXRaiseIfErr(GetMoviesError(), "NewMovieTrack failed");
        KXRaiseIfErr(appendToTrack(track, world, durationFrames, kKXPictureQuality), "appendToTrack failed");
        return movie;
    } catch (...) {
        return nullptr;
    }
}

OSErr KXKSMovie::appendToTrack(Track track, GWorldPtr world, int32_t durationFrames, CodecQ quality)
{
    PixMapHandle pixels = world ? GetGWorldPixMap(world) : nullptr;
    bool locked = false;
    UniqueHandle buffer;
    UniqueHandle description;
    OSErr status = noErr;
    // Each step's status is kept, so that the caller hears which failed.
    auto step = [&status](OSErr result, const char* what) {
        status = result;
        KXRaiseIfErr(result, what);
    };
    try {
        UniqueHandle dataRef(KXNewMemoryDataRef());
        Media media = NewTrackMedia(track, VideoMediaType, rkdv::CurrentTimeScale(), dataRef.get(),
                                    HandleDataHandlerSubType);
        if (!media)
            step(GetMoviesError() != noErr ? GetMoviesError() : paramErr, "NewTrackMedia failed");
        locked = LockPixels(pixels);
        if (!locked)
            step(paramErr, "LockPixels failed");
        Rect bounds{};
        GetPortBounds(world, &bounds);
        long size = 0;
        step(KXMovieNeighbours().getMaxCompressionSize(pixels, &bounds, 32, quality, &size),
             "GetMaxCompressionSize failed");
        buffer.reset(NewHandle(size));
        if (!buffer)
            step(memFullErr, "NewHandle failed");
        HLock(buffer.get());
        description.reset(NewHandle(4));
        if (!description)
            step(memFullErr, "NewHandle failed");
        auto* imageDescription = reinterpret_cast<ImageDescriptionHandle>(description.get());
        step(KXMovieNeighbours().compressImage(pixels, &bounds, quality, imageDescription, *buffer),
             "CompressImage failed");
        // In the 16:9 DV formats the frame carries the 16:9 display flag.
        if (KXIsWideDVFormat())
            RKSetDVFrameWidescreen(reinterpret_cast<std::uint8_t*>(*buffer), true);
        step(BeginMediaEdits(media), "BeginMediaEdits failed");
        const long dataSize = (*imageDescription)->dataSize;
        step(AddMediaSample(media, buffer.get(), 0, static_cast<unsigned long>(dataSize),
                            durationFrames * kKXUnitsPerFrame,
                            reinterpret_cast<SampleDescriptionHandle>(imageDescription), 1, 0, nullptr),
             "AddMediaSample failed");
        step(EndMediaEdits(media), "EndMediaEdits failed");
        step(InsertMediaIntoTrack(track, -1, 0, GetMediaDuration(media), kFixed1), "InsertMediaIntoTrack failed");
    } catch (...) {
        // The track stays without the picture; the caller hears why.
        if (status == noErr)
            status = paramErr;
    }
    if (locked)
        UnlockPixels(pixels);
    return status;
}

Track KXKSMovie::addNewTrackWithSolidColor(LMColor* color, TimeValue startTime, TimeValue endTime, int16_t layer)
{
    LMRef<KXKSMovie> solid = movieWithSolidColor(color, (endTime - startTime) / kKXUnitsPerFrame);
    Track source = solid ? solid->firstVideoTrack() : nullptr;
    Track track = nullptr;
    if (!source || AddEmptyTrackToMovie(source, KSMovie(), nullptr, 0, &track) != noErr)
        return nullptr;
    SetTrackLayer(track, layer);
    InsertTrackSegment(source, track, 0, GetTrackDuration(source), 0);
    SetTrackOffset(track, startTime);
    return track;
}

void KXKSMovie::deleteVideoTracks()
{
    std::vector<long> ids;
    const long count = videoTrackCount();
    for (long i = 1; i <= count; ++i)
        ids.push_back(GetTrackID(videoTrackAtIndex(i)));
    for (long id : ids)
        if (Track track = GetMovieTrack(KSMovie(), id))
            DisposeMovieTrack(track);
}

bool KXKSMovie::insertMovie(KXKSMovie* source, TimeValue sourceStart, TimeValue sourceDuration,
                            TimeValue destinationTime)
{
    if (!source)
        return false;
    return KXInsertMovieSegment(source->KSMovie(), KSMovie(), sourceStart, sourceDuration, destinationTime) == noErr;
}

bool KXKSMovie::appendMovie(KXKSMovie* source)
{
    if (!source)
        return false;
    return insertMovie(source, 0, GetMovieDuration(source->KSMovie()), GetMovieDuration(KSMovie()));
}

LMRef<LMArray> KXKSMovie::splitMovieAtTime(TimeValue time)
{
    LMRef<KXKSMovie> first = createEmptyKXKSMovie();
    LMRef<KXKSMovie> second = createEmptyKXKSMovie();
    if (!first || !second)
        return nullptr;
    const TimeValue duration = GetMovieDuration(KSMovie());
    KXInsertMovieSegment(KSMovie(), first->KSMovie(), 0, time, 0);
    KXInsertMovieSegment(KSMovie(), second->KSMovie(), time, duration - time, 0);
    SetMoviePosterTime(first->KSMovie(), 0);
    SetMoviePosterTime(second->KSMovie(), 0);
    return LMArray::arrayWithObjects({first, second});
}

bool KXKSMovie::insertImage(LMImage* image, TimeValue startTime, int32_t durationFrames)
{
    if (!image || !KSMovie())
        return false;
    LMRef<LMData> tiff = image->TIFFRepresentation();
    Handle data = nullptr;
    if (!tiff || PtrToHand(tiff->bytes(), &data, static_cast<long>(tiff->length())) != noErr)
        return false;
    UniqueHandle tiffHandle(data);
    Track track = NewMovieTrack(KSMovie(), KSIntToFixed(static_cast<int>(image->size().width)),
                                KSIntToFixed(static_cast<int>(image->size().height)), 0);
    if (!track)
        return false;
    // A track that did not get its picture is not left behind.
    auto fail = [&] {
        DisposeMovieTrack(track);
        return false;
    };
    UniqueHandle dataRef(KXNewMemoryDataRef());
    Media media = NewTrackMedia(track, VideoMediaType, rkdv::CurrentTimeScale(), dataRef.get(), HandleDataHandlerSubType);
    if (!media)
        return fail();
    BeginMediaEdits(media);
    ComponentInstance importer = KXOpenComponentByType(GraphicsImporterComponentType, FourCC("TIFF"));
    if (!importer) {
        EndMediaEdits(media);
        return fail();
    }
    ImageDescriptionHandle description = nullptr;
    OSErr status = GraphicsImportSetDataHandle(importer, tiffHandle.get());
    if (!status)
        status = GraphicsImportGetImageDescription(importer, &description);
    CloseComponent(importer);
    if (!status) {
        (*description)->dataSize = 0;
        status = AddMediaSample(media, tiffHandle.get(), 0, static_cast<unsigned long>(GetHandleSize(tiffHandle.get())),
                                durationFrames * kKXUnitsPerFrame, reinterpret_cast<SampleDescriptionHandle>(description),
                                1, 0, nullptr);
    }
    if (description)
        DisposeHandle(reinterpret_cast<Handle>(description));
    EndMediaEdits(media);
    if (status || InsertMediaIntoTrack(track, startTime, 0, GetMediaDuration(media), kFixed1) != noErr)
        return fail();
    return true;
}
