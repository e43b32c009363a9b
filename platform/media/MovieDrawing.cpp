// Drawing a movie's current frame into its graphics world.
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/internal/MovieModel.h"
#include "platform/gfx/CopyBits.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkRegion.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>

namespace {

Rect KSNaturalBounds(const MovieRecord& movie)
{
    int width = 0, height = 0;
    for (const auto& track : movie.tracks) {
        if (!track->enabled || !track->media || !MediaHasCharacteristic(track->media.get(), VisualMediaCharacteristic))
            continue;
        width = std::max(width, KSFixedToInt(track->width));
        height = std::max(height, KSFixedToInt(track->height));
    }
    return Rect{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
}

Rect KSBoxOf(const MovieRecord& movie)
{
    if (!movie.boxSet)
        return KSNaturalBounds(movie);
    return Rect{movie.box[0], movie.box[1], movie.box[2], movie.box[3]};
}

} // namespace

void SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle)
{
    if (!movie)
        return ksmodel::SetError(invalidMovie);
    movie->world = port;
    ksmodel::SetError(noErr);
}

void GetMovieGWorld(Movie movie, CGrafPtr* port, GDHandle* device)
{
    if (!movie)
        return ksmodel::SetError(invalidMovie);
    if (port)
        *port = static_cast<CGrafPtr>(movie->world);
    if (device)
        *device = movie->world ? GetGWorldDevice(static_cast<CGrafPtr>(movie->world)) : nullptr;
    ksmodel::SetError(noErr);
}

void GetMovieNaturalBoundsRect(Movie movie, Rect* bounds)
{
    if (!movie || !bounds)
        return ksmodel::SetError(invalidMovie);
    *bounds = KSNaturalBounds(*movie);
    ksmodel::SetError(noErr);
}

void SetMovieBox(Movie movie, const Rect* box)
{
    if (!movie || !box)
        return ksmodel::SetError(!movie ? invalidMovie : paramErr);
    movie->box[0] = box->top;
    movie->box[1] = box->left;
    movie->box[2] = box->bottom;
    movie->box[3] = box->right;
    movie->boxSet = true;
    ksmodel::SetError(noErr);
}

void GetMovieBox(Movie movie, Rect* box)
{
    if (!movie || !box)
        return ksmodel::SetError(!movie ? invalidMovie : paramErr);
    *box = KSBoxOf(*movie);
    ksmodel::SetError(noErr);
}

void SetMovieDisplayClipRgn(Movie movie, RgnHandle region)
{
    if (!movie)
        return ksmodel::SetError(invalidMovie);
    if (region) {
        RgnHandle copy = NewRgn();
        CopyRgn(region, copy);
        movie->clipRegion = std::shared_ptr<void>(copy, [](void* r) { DisposeRgn(static_cast<RgnHandle>(r)); });
    } else {
        movie->clipRegion.reset();
    }
    ksmodel::SetError(noErr);
}

void MoviesTask(Movie movie, long)
{
    if (!movie)
        return ksmodel::SetError(invalidMovie);
    auto port = static_cast<CGrafPtr>(movie->world);
    if (!port)
        return ksmodel::SetError(noErr); // nowhere to draw
    const Rect box = KSBoxOf(*movie);
    if (EmptyRect(&box))
        return ksmodel::SetError(noErr);
    PixMapHandle destination = GetGWorldPixMap(port);
    // Back to front: a higher layer number lies behind.
    std::vector<TrackRecord*> order;
    for (auto& track : movie->tracks)
        if (track->enabled && (track->usage & trackUsageInMovie) && track->media &&
            track->media->handlerType == VideoMediaType)
            order.push_back(track.get());
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->layer > b->layer; });
    const Rect natural = KSNaturalBounds(*movie);
    OSErr result = noErr;
    for (TrackRecord* track : order) {
        const TimeValue mediaTime = TrackTimeToMediaTime(static_cast<TimeValue>(movie->currentTime), track);
        if (mediaTime < 0)
            continue;
        Handle data = NewHandle(0);
        Handle desc = NewHandle(0);
        long size = 0;
        OSErr status = GetMediaSample(track->media.get(), data, 0, &size, mediaTime, nullptr, nullptr,
                                      reinterpret_cast<SampleDescriptionHandle>(desc), nullptr, 1, nullptr, nullptr);
        if (status == noErr) {
            auto image = reinterpret_cast<ImageDescriptionHandle>(desc);
            // The track's rectangle in the natural bounds maps into the box.
            const Rect trackRect{0, 0, static_cast<std::int16_t>(KSFixedToInt(track->height)),
                                 static_cast<std::int16_t>(KSFixedToInt(track->width))};
            Rect target = box;
            if (!EmptyRect(&natural)) {
                MatrixRecord toBox;
                RectMatrix(&toBox, &natural, &box);
                target.left = static_cast<std::int16_t>(box.left + trackRect.left * toBox.matrix[0][0] / kFixed1);
                target.top = static_cast<std::int16_t>(box.top + trackRect.top * toBox.matrix[1][1] / kFixed1);
                target.right = static_cast<std::int16_t>(box.left + trackRect.right * toBox.matrix[0][0] / kFixed1);
                target.bottom = static_cast<std::int16_t>(box.top + trackRect.bottom * toBox.matrix[1][1] / kFixed1);
            }
            const Rect source{0, 0, (*image)->height, (*image)->width};
            if (!movie->clipRegion) {
                MatrixRecord matrix;
                RectMatrix(&matrix, &source, &target);
                status = FDecompressImage(*data, image, destination, nullptr, &matrix, srcCopy, nullptr, nullptr,
                                          nullptr, codecNormalQuality, anyCodec, size, nullptr, nullptr);
            } else {
                // Decode beside the world, then copy through the clip region.
                GWorldPtr scratch = nullptr;
                status = NewGWorld(&scratch, 32, &target, nullptr, nullptr, 0);
                if (status == noErr) {
                    MatrixRecord matrix;
                    RectMatrix(&matrix, &source, &target);
                    status = FDecompressImage(*data, image, GetGWorldPixMap(scratch), nullptr, &matrix, srcCopy,
                                              nullptr, nullptr, nullptr, codecNormalQuality, anyCodec, size, nullptr,
                                              nullptr);
                    if (status == noErr)
                        CopyBits(reinterpret_cast<const BitMap*>(*GetGWorldPixMap(scratch)),
                                 reinterpret_cast<const BitMap*>(*destination), &target, &target, srcCopy,
                                 static_cast<RgnHandle>(movie->clipRegion.get()));
                    DisposeGWorld(scratch);
                }
            }
        }
        DisposeHandle(data);
        DisposeHandle(desc);
        if (status != noErr && result == noErr)
            result = status;
    }
    ksmodel::SetError(result);
}

OSErr UpdateMovie(Movie movie)
{
    MoviesTask(movie, 0);
    return GetMoviesError();
}
