/*
 * Turns a picture file whose stored orientation is not the upright one into a movie of one raw
 * video sample. The file is checked, decoded to 32-bit words and repacked as bytes; those bytes
 * and an image description then become the only sample of the only track. The caller's pointer is
 * assigned only after the last step succeeds, so a failed import leaves it as it was.
 */
#include "platform/media/internal/TurnedStillImport.h"

#include "platform/flint/FLMemory.h"
#include "platform/gfx/PictureFiles.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/internal/ImagePlacement.h"

#include <sys/stat.h>

#include <cstring>

namespace {

// The upright picture's longest side in the movie: far beyond any frame
// it is drawn into, and a bound on the memory its pixels take.
constexpr std::int32_t kTurnedStillSide = 4096;
// One picture shown for a tenth of a second.
constexpr TimeScale kTurnedStillScale = 600;
constexpr TimeValue kTurnedStillDuration = 60;

// Disposes its Handle on whichever return path is taken. Do not copy one: both copies would
// dispose the same Handle.
struct HandleOwner {
    Handle handle = nullptr;
    ~HandleOwner()
    {
        if (handle)
            DisposeHandle(handle);
    }
};

} // namespace

OSErr KSImportTurnedStill(const std::string& path, std::unique_ptr<MovieRecord>* result)
{
    // Only a regular file is looked into: a FIFO or a device would block.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return noMovieFound;
    // Orientation 1 is the EXIF value for a picture stored upright, which this importer declines.
    if (GfxPictureOrientation(path) == 1)
        return noMovieFound;
    GfxPicture picture;
    // 0x7FFF is the largest size that fits a signed 16-bit field or the integer part of a Fixed.
    if (!GfxReadPicture(path, &picture, kTurnedStillSide) || picture.width <= 0 || picture.height <= 0 ||
        picture.width > 0x7FFF || picture.height > 0x7FFF)
        return codecBadDataErr;

    // The raw codec's samples are A, R, G, B bytes.
    const std::size_t count = picture.words.size();
    HandleOwner pixels{NewHandle(static_cast<Size>(count * 4))};
    if (!pixels.handle)
        return memFullErr;
    auto* bytes = reinterpret_cast<std::uint8_t*>(*pixels.handle);
    // Shifting makes the byte order independent of the host: 0xFF102030 becomes FF, 10, 20, 30.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t w = picture.words[i];
        bytes[i * 4] = std::uint8_t(w >> 24);
        bytes[i * 4 + 1] = std::uint8_t(w >> 16);
        bytes[i * 4 + 2] = std::uint8_t(w >> 8);
        bytes[i * 4 + 3] = std::uint8_t(w);
    }
    HandleOwner description{NewHandleClear(sizeof(ImageDescription))};
    if (!description.handle)
        return memFullErr;
    auto descriptionHandle = reinterpret_cast<ImageDescriptionHandle>(description.handle);
    (*descriptionHandle)->depth = 32;
    if (OSErr status = kscodec::FillImageDescription(descriptionHandle, kRawCodecType, picture.width, picture.height,
                                                     codecNormalQuality, static_cast<long>(count * 4)))
        return status;

    std::unique_ptr<MovieRecord> movie(NewMovie(0));
    if (!movie)
        return memFullErr;
    SetMovieTimeScale(movie.get(), kTurnedStillScale);
    Track track = NewMovieTrack(movie.get(), KSIntToFixed(picture.width), KSIntToFixed(picture.height), 0);
    // A failed track gives a null media too, so one check covers both calls.
    Media media = track ? NewTrackMedia(track, VideoMediaType, kTurnedStillScale, nullptr, 0) : nullptr;
    if (!media)
        return memFullErr;
    BeginMediaEdits(media);
    OSErr status = AddMediaSample(media, pixels.handle, 0, static_cast<unsigned long>(count * 4),
                                  kTurnedStillDuration, reinterpret_cast<SampleDescriptionHandle>(descriptionHandle),
                                  1, 0, nullptr);
    // Closes the edit session before the status is looked at, so a failed add does not leave it
    // open.
    EndMediaEdits(media);
    if (status == noErr)
        status = InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kFixed1);
    if (status != noErr)
        return status;
    *result = std::move(movie);
    return noErr;
}
