// Drawing a movie's current frame into its graphics world.
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSEffects.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSModifierTracks.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/internal/ImageCodec.h"
#include "platform/media/internal/ImagePlacement.h"
#include "platform/media/internal/MovieModel.h"
#include "platform/gfx/CopyBits.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkRegion.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

struct ksmodel::TrackDecodeState {
    const MediaRecord* media = nullptr;
    std::vector<std::uint8_t> description;
    std::unique_ptr<kscodec::Decoder> decoder;
    std::int64_t last = -1; // the sample the decoder made its last picture of
    // Pictures stored out of their showing order: the next sample to send
    // (-1 when the decoder starts again from a sync sample) and the slot of
    // the media's time line each sample shows in.
    bool inOrder = false;
    std::int64_t next = -1;
    std::vector<std::uint32_t> slotOf;
};

namespace {

// How many samples past the wanted one a decoder may be sent before the
// picture is given up (far more than any coding holds pictures back).
constexpr std::int64_t kKSMostHeldPictures = 64;

// Makes the decoder's picture the one shown in the slot, for pictures
// stored out of their showing order: sent on from where the decoder stands
// when the slot lies ahead of its last picture, else from the sync sample
// before the one wanted (or the one before that, when the wanted picture
// shows before its sync sample and may refer to pictures before it).
OSErr KSDecodeShownPicture(const MediaRecord& media, ksmodel::TrackDecodeState& state, std::int64_t slot)
{
    const std::int64_t wanted = ksmodel::SampleShownIn(media, slot);
    if (wanted == state.last && state.last >= 0)
        return noErr;
    if (!state.inOrder) {
        if (OSErr status = state.decoder->ShowInOrder())
            return status;
        state.inOrder = true;
        state.next = -1;
    }
    const std::int64_t count = media.SampleCount();
    if (state.slotOf.size() != static_cast<std::size_t>(count)) {
        state.slotOf.assign(static_cast<std::size_t>(count), 0);
        for (std::int64_t s = 0; s < count; ++s) {
            const std::int64_t shown = ksmodel::SampleShownIn(media, s);
            if (shown >= 0 && shown < count)
                state.slotOf[static_cast<std::size_t>(shown)] = static_cast<std::uint32_t>(s);
        }
    }
    auto slotOf = [&](std::int64_t sample) -> std::int64_t {
        return sample >= 0 && sample < count ? state.slotOf[static_cast<std::size_t>(sample)] : -1;
    };
    std::vector<std::uint8_t> bytes;
    OSErr unread = noErr; // a sample whose bytes cannot be read (a cut-off file)
    // Sends samples until the wanted picture comes out; false when one
    // shown after it comes first, the samples end or one cannot be read.
    auto decodeOn = [&]() -> bool {
        for (;;) {
            std::int64_t made = -1;
            while (state.decoder->Receive(&made)) {
                state.last = made;
                if (made == wanted)
                    return true;
                if (slotOf(made) > slot)
                    return false;
            }
            if (state.next < 0 || state.next - wanted > kKSMostHeldPictures)
                return false;
            if (state.next >= count) {
                state.decoder->Send(nullptr, 0, 0);
                state.next = -1;
                continue;
            }
            if (OSErr status = ksmodel::ReadSample(media, state.next, &bytes)) {
                unread = status;
                state.next = -1;
                return false;
            }
            // A damaged frame on the way is skipped; the next ones may still
            // decode against what came before it.
            state.decoder->Send(bytes.data(), bytes.size(), state.next);
            ++state.next;
        }
    };
    const bool ahead = state.next >= 0 && state.last >= 0 && slotOf(state.last) < slot;
    std::int64_t sync = ksmodel::SyncSampleAtOrBefore(media, wanted);
    if (sync > 0 && slotOf(sync) > slot)
        sync = ksmodel::SyncSampleAtOrBefore(media, sync - 1);
    if (ahead && wanted - state.next <= wanted - sync && decodeOn())
        return noErr;
    if (unread)
        return unread;
    state.decoder->Flush();
    state.last = -1;
    state.next = sync;
    if (decodeOn())
        return noErr;
    return unread ? unread : codecNothingToBlitErr;
}

// Draws the track's sample at the media time into the pixels, its picture
// filling target. Codecs whose frames refer to earlier ones are fed from
// the last sync sample (or on from the sample drawn before, when that is
// nearer), so any frame can be drawn in any order.
OSErr KSDrawTrackFrame(TrackRecord* track, std::int64_t mediaTime, PixMapHandle destination, const Rect& target)
{
    const MediaRecord& media = *track->media;
    const std::int64_t number = ksmodel::SampleNumberAt(media, mediaTime);
    const ksmodel::SampleRun* run = ksmodel::RunOfSample(media, number);
    if (!run || run->descIndex < 1 || run->descIndex > media.descriptions.size())
        return noErr;
    const std::vector<std::uint8_t>& description = media.descriptions[run->descIndex - 1u];
    if (description.size() < sizeof(ImageDescription))
        return badImageDescription;
    if (!track->decodeState)
        track->decodeState = std::make_shared<ksmodel::TrackDecodeState>();
    ksmodel::TrackDecodeState& state = *track->decodeState;
    if (state.media != &media || state.description != description) {
        state.decoder.reset();
        state.media = &media;
        state.description = description;
        state.last = -1;
        state.inOrder = false;
        state.next = -1;
        state.slotOf.clear();
    }
    const auto& image = *reinterpret_cast<const ImageDescription*>(state.description.data());
    if (!state.decoder)
        if (OSErr status = kscodec::MakeDecoder(&image, state.description.size(), &state.decoder))
            return status;
    kscodec::Pixels pixels;
    Rect bounds;
    if (OSErr status = kscodec::PixelsOfMap(destination, &pixels, &bounds))
        return status;
    const Rect source{0, 0, image.height, image.width};
    MatrixRecord matrix;
    RectMatrix(&matrix, &source, &target);
    kscodec::Placement placement;
    if (OSErr status = kscodec::PlacementOf(image, nullptr, &matrix, bounds, &placement))
        return status;
    std::vector<std::uint8_t> bytes;
    if (!media.shownSamples.empty() && !state.decoder->IntraOnly()) {
        // A picture that cannot be made leaves the one before it.
        if (OSErr status = KSDecodeShownPicture(media, state, number); status && status != codecNothingToBlitErr)
            return status;
        return state.decoder->DrawLast(pixels, placement, codecNormalQuality, false);
    }
    if (state.decoder->IntraOnly()) {
        if (OSErr status = ksmodel::ReadSample(media, ksmodel::SampleShownIn(media, number), &bytes))
            return status;
        return state.decoder->Decode(bytes.data(), bytes.size(), pixels, placement, codecNormalQuality, false);
    }
    if (number != state.last) {
        const std::int64_t sync = ksmodel::SyncSampleAtOrBefore(media, number);
        std::int64_t from = sync;
        if (state.last >= 0 && number > state.last && number - state.last <= number - sync) {
            from = state.last + 1;
        } else {
            state.decoder->Flush();
        }
        state.last = -1;
        for (std::int64_t s = from; s <= number; ++s) {
            if (OSErr status = ksmodel::ReadSample(media, s, &bytes))
                return status;
            // A damaged frame on the way is skipped; the next ones may still
            // decode against what came before it.
            state.decoder->Feed(bytes.data(), bytes.size());
        }
        state.last = number;
    }
    return state.decoder->DrawLast(pixels, placement, codecNormalQuality, false);
}

// An effect track: its picture is made from another track's by an effect
// (KSEffects.h), named by the image input of its media's input map.
bool KSIsEffectTrack(const TrackRecord& track)
{
    return !track.media->inputMap.empty() && !track.references.empty();
}

// The video track that feeds an effect track: the one its modifier
// reference of the input map's first video input names; null for none.
TrackRecord* KSEffectSourceTrack(TrackRecord* effect)
{
    Handle map = nullptr;
    if (PtrToHand(effect->media->inputMap.data(), &map, static_cast<long>(effect->media->inputMap.size())))
        return nullptr;
    TrackRecord* source = nullptr;
    const short inputs = KSCountChildrenOfType(map, kParentAtomIsContainer, kTrackModifierInput);
    for (short i = 1; i <= inputs && !source; ++i) {
        KSAtomID referenceIndex = 0;
        const KSAtom input = KSFindChildByIndex(map, kParentAtomIsContainer, kTrackModifierInput, i, &referenceIndex);
        std::uint8_t kind[4];
        long actual = 0;
        const KSAtom type = KSFindChildByIndex(map, input, kTrackModifierType, 1, nullptr);
        if (!type || KSCopyAtomDataToPtr(map, type, true, 4, kind, &actual) || actual != 4 ||
            KSReadBE32(kind) != VideoMediaType)
            continue;
        Track referenced = GetTrackReference(effect, kTrackReferenceModifier, referenceIndex);
        if (referenced && referenced != effect && referenced->media && referenced->media->handlerType == VideoMediaType &&
            !KSIsEffectTrack(*referenced))
            source = referenced;
    }
    DisposeHandle(map);
    return source;
}

// Copies a packed 4:2:2 world's picture (from its top left) into another at
// the target, the part inside that world's bounds; cDepthErr when a pair
// of pixels would be split.
OSErr KSCopyPackedRows(PixMapHandle from, PixMapHandle to, const Rect& target)
{
    Rect bounds{};
    GetPixBounds(to, &bounds);
    const Rect inside{std::max(target.top, bounds.top), std::max(target.left, bounds.left),
                      std::min(target.bottom, bounds.bottom), std::min(target.right, bounds.right)};
    if (inside.left >= inside.right || inside.top >= inside.bottom)
        return noErr;
    const int fromX = inside.left - target.left;
    const int toX = inside.left - bounds.left;
    if ((fromX & 1) || (toX & 1))
        return cDepthErr;
    const auto* fromBase = reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(from));
    auto* toBase = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(to));
    const long fromRowBytes = GetPixRowBytes(from);
    const long toRowBytes = GetPixRowBytes(to);
    const std::size_t bytes = static_cast<std::size_t>(inside.right - inside.left) / 2 * 4;
    for (int y = inside.top; y < inside.bottom; ++y)
        std::memcpy(toBase + (y - bounds.top) * toRowBytes + toX * 2,
                    fromBase + (y - target.top) * fromRowBytes + fromX * 2, bytes);
    return noErr;
}

// Draws an effect track: its source track's picture at the movie time into
// a world of the target's size, the effect of the track's sample (the
// effect description) run over it, then copied into the target through the
// clip region. An effect that is not installed shows the source's picture.
OSErr KSDrawEffectTrackFrame(const MovieRecord& movie, TrackRecord* track, std::int64_t mediaTime,
                             PixMapHandle destination, const Rect& target, RgnHandle clip)
{
    TrackRecord* source = KSEffectSourceTrack(track);
    if (!source)
        return noErr;
    const TimeValue sourceTime = TrackTimeToMediaTime(static_cast<TimeValue>(movie.currentTime), source);
    if (sourceTime < 0)
        return noErr;
    const MediaRecord& media = *track->media;
    std::vector<std::uint8_t> sample;
    if (OSErr status = ksmodel::ReadSample(media, ksmodel::SampleNumberAt(media, mediaTime), &sample))
        return status;
    Handle description = nullptr;
    if (OSErr status = PtrToHand(sample.data(), &description, static_cast<long>(sample.size())))
        return status;
    const int width = target.right - target.left;
    const int height = target.bottom - target.top;
    const Rect local{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    // A packed 4:2:2 world gets the source decoded into a packed world
    // beside it and the effect run over that.
    const bool packed = (*destination)->pixelFormat == k2vuyPixelFormat;
    GWorldPtr scratch = nullptr;
    OSErr status = packed ? QTNewGWorld(&scratch, k2vuyPixelFormat, &local, nullptr, nullptr, 0)
                          : NewGWorld(&scratch, 32, &local, nullptr, nullptr, 0);
    if (status == noErr)
        status = KSDrawTrackFrame(source, sourceTime, GetGWorldPixMap(scratch), local);
    if (status == noErr) {
        PixMapHandle pixels = GetGWorldPixMap(scratch);
        const OSErr applied =
            packed ? KSApplyEffectToPackedPixels(description, reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(pixels)),
                                                 width, height, GetPixRowBytes(pixels))
                   : KSApplyEffectToPixels(description, reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(pixels)), width,
                                           height, GetPixRowBytes(pixels));
        if (applied != noCodecErr)
            status = applied;
    }
    if (status == noErr && packed)
        status = KSCopyPackedRows(GetGWorldPixMap(scratch), destination, target);
    else if (status == noErr)
        CopyBits(reinterpret_cast<const BitMap*>(*GetGWorldPixMap(scratch)),
                 reinterpret_cast<const BitMap*>(*destination), &local, &target, srcCopy, clip);
    if (scratch)
        DisposeGWorld(scratch);
    DisposeHandle(description);
    return status;
}

// The track's rectangle in the movie: the box around (0, 0) - (width,
// height) through its matrix (scale, quarter turns and mirrors, and
// translation; a perspective part is left out).
Rect KSTrackRect(const TrackRecord& track)
{
    const MatrixRecord& m = track.matrix;
    const double width = KSFixedToInt(track.width);
    const double height = KSFixedToInt(track.height);
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (const double x : {0.0, width})
        for (const double y : {0.0, height}) {
            const double px = (x * m.matrix[0][0] + y * m.matrix[1][0] + m.matrix[2][0]) / 65536.0;
            const double py = (x * m.matrix[0][1] + y * m.matrix[1][1] + m.matrix[2][1]) / 65536.0;
            left = std::min(left, px);
            right = std::max(right, px);
            top = std::min(top, py);
            bottom = std::max(bottom, py);
        }
    auto clamp16 = [](double v) { return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); };
    return Rect{clamp16(top), clamp16(left), clamp16(bottom), clamp16(right)};
}

// How a track's matrix turns its picture: the signs of its four rotation
// and scale cells (each -1, 0 or 1). Upright is {1, 0, 0, 1}.
struct KSTurn {
    int a = 1, b = 0, c = 0, d = 1;
    bool Upright() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool Sideways() const { return a == 0; }
};

// The turn of a matrix made of quarter turns, mirrors and scale; false for
// any other (a skew or a turn between quarters), which is drawn upright.
bool KSTurnOf(const MatrixRecord& m, KSTurn* turn)
{
    auto sign = [](Fixed v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    const KSTurn t{sign(m.matrix[0][0]), sign(m.matrix[0][1]), sign(m.matrix[1][0]), sign(m.matrix[1][1])};
    const bool straight = t.b == 0 && t.c == 0 && t.a != 0 && t.d != 0;
    const bool quarter = t.a == 0 && t.d == 0 && t.b != 0 && t.c != 0;
    if (!straight && !quarter)
        return false;
    *turn = t;
    return true;
}

// Draws a turned track: its picture decoded upright beside the world, then
// each pixel of the target taken from where the turn brings it from.
OSErr KSDrawTurnedTrackFrame(TrackRecord* track, std::int64_t mediaTime, const KSTurn& turn, PixMapHandle destination,
                             const Rect& target, RgnHandle clip)
{
    const int width = target.right - target.left;
    const int height = target.bottom - target.top;
    const int uprightWidth = turn.Sideways() ? height : width;
    const int uprightHeight = turn.Sideways() ? width : height;
    const Rect uprightRect{0, 0, static_cast<std::int16_t>(uprightHeight), static_cast<std::int16_t>(uprightWidth)};
    const Rect turnedRect{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    GWorldPtr upright = nullptr, turned = nullptr;
    OSErr status = NewGWorld(&upright, 32, &uprightRect, nullptr, nullptr, 0);
    if (status == noErr)
        status = NewGWorld(&turned, 32, &turnedRect, nullptr, nullptr, 0);
    if (status == noErr)
        status = KSDrawTrackFrame(track, mediaTime, GetGWorldPixMap(upright), uprightRect);
    if (status == noErr) {
        PixMapHandle from = GetGWorldPixMap(upright);
        PixMapHandle to = GetGWorldPixMap(turned);
        const std::uint8_t* fromBase = reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(from));
        std::uint8_t* toBase = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(to));
        const long fromRow = GetPixRowBytes(from);
        const long toRow = GetPixRowBytes(to);
        // The picture's pixel (x, y) lands at (a x + c y, b x + d y), moved
        // back inside the target; the matrix is its own inverse's transpose.
        const int offsetX = (turn.a < 0 || turn.c < 0) ? width - 1 : 0;
        const int offsetY = (turn.b < 0 || turn.d < 0) ? height - 1 : 0;
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(toBase + y * toRow);
            for (int x = 0; x < width; ++x) {
                const int dx = x - offsetX, dy = y - offsetY;
                const int sx = std::clamp(turn.a * dx + turn.b * dy, 0, uprightWidth - 1);
                const int sy = std::clamp(turn.c * dx + turn.d * dy, 0, uprightHeight - 1);
                row[x] = reinterpret_cast<const std::uint32_t*>(fromBase + sy * fromRow)[sx];
            }
        }
        CopyBits(reinterpret_cast<const BitMap*>(*to), reinterpret_cast<const BitMap*>(*destination), &turnedRect,
                 &target, srcCopy, clip);
    }
    if (turned)
        DisposeGWorld(turned);
    if (upright)
        DisposeGWorld(upright);
    return status;
}

Rect KSNaturalBounds(const MovieRecord& movie)
{
    int width = 0, height = 0;
    for (const auto& track : movie.tracks) {
        if (!track->enabled || !track->media || !MediaHasCharacteristic(track->media.get(), VisualMediaCharacteristic))
            continue;
        const Rect r = KSTrackRect(*track);
        width = std::max<int>(width, r.right);
        height = std::max<int>(height, r.bottom);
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
    struct Layer {
        TrackRecord* track;
        TimeValue mediaTime;
        Rect target;
    };
    std::vector<Layer> layers;
    for (TrackRecord* track : order) {
        const TimeValue mediaTime = TrackTimeToMediaTime(static_cast<TimeValue>(movie->currentTime), track);
        if (mediaTime < 0)
            continue;
        // The track's rectangle in the natural bounds maps into the box.
        const Rect trackRect = KSTrackRect(*track);
        Rect target = box;
        if (!EmptyRect(&natural)) {
            const double sx = static_cast<double>(box.right - box.left) / (natural.right - natural.left);
            const double sy = static_cast<double>(box.bottom - box.top) / (natural.bottom - natural.top);
            target.left = static_cast<std::int16_t>(std::lround(box.left + trackRect.left * sx));
            target.top = static_cast<std::int16_t>(std::lround(box.top + trackRect.top * sy));
            target.right = static_cast<std::int16_t>(std::lround(box.left + trackRect.right * sx));
            target.bottom = static_cast<std::int16_t>(std::lround(box.top + trackRect.bottom * sy));
        }
        if (!EmptyRect(&target))
            layers.push_back({track, mediaTime, target});
    }
    // An effect track that draws covers its rectangle with an opaque
    // picture: a track wholly behind it (its own source among them) is not
    // decoded for a picture nobody sees.
    std::vector<bool> covered(layers.size(), false);
    for (std::size_t front = 0; front < layers.size(); ++front) {
        if (!KSIsEffectTrack(*layers[front].track))
            continue;
        TrackRecord* source = KSEffectSourceTrack(layers[front].track);
        if (!source || TrackTimeToMediaTime(static_cast<TimeValue>(movie->currentTime), source) < 0)
            continue;
        const Rect& over = layers[front].target;
        for (std::size_t behind = 0; behind < front; ++behind) {
            const Rect& under = layers[behind].target;
            if (under.left >= over.left && under.top >= over.top && under.right <= over.right &&
                under.bottom <= over.bottom)
                covered[behind] = true;
        }
    }
    OSErr result = noErr;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (covered[i])
            continue;
        TrackRecord* track = layers[i].track;
        const TimeValue mediaTime = layers[i].mediaTime;
        const Rect target = layers[i].target;
        OSErr status = noErr;
        KSTurn turn;
        const bool turned = KSTurnOf(track->matrix, &turn) && !turn.Upright();
        if (KSIsEffectTrack(*track)) {
            // Clipping goes through 32-bit worlds, which a packed 4:2:2
            // world does not take from.
            status = destination && *destination && (*destination)->pixelFormat == k2vuyPixelFormat &&
                             movie->clipRegion
                         ? cDepthErr
                         : KSDrawEffectTrackFrame(*movie, track, mediaTime, destination, target,
                                                  static_cast<RgnHandle>(movie->clipRegion.get()));
        } else if (destination && *destination && (*destination)->pixelFormat == k2vuyPixelFormat &&
                   (turned || movie->clipRegion)) {
            // Turning and clipping go through 32-bit worlds, which a packed
            // 4:2:2 world does not take from.
            status = cDepthErr;
        } else if (turned) {
            status = KSDrawTurnedTrackFrame(track, mediaTime, turn, destination, target,
                                            static_cast<RgnHandle>(movie->clipRegion.get()));
        } else if (!movie->clipRegion) {
            status = KSDrawTrackFrame(track, mediaTime, destination, target);
        } else {
            // Decode beside the world, then copy through the clip region.
            GWorldPtr scratch = nullptr;
            status = NewGWorld(&scratch, 32, &target, nullptr, nullptr, 0);
            if (status == noErr) {
                status = KSDrawTrackFrame(track, mediaTime, GetGWorldPixMap(scratch), target);
                if (status == noErr)
                    CopyBits(reinterpret_cast<const BitMap*>(*GetGWorldPixMap(scratch)),
                             reinterpret_cast<const BitMap*>(*destination), &target, &target, srcCopy,
                             static_cast<RgnHandle>(movie->clipRegion.get()));
                DisposeGWorld(scratch);
            }
        }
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
