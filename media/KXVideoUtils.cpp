// The format utilities' frames, clips, time code and geometry.
#include "media/KXVideoUtils.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/RKDVDrawPort.h"
#include "media/RKFormatSequence.h"
#include "media/RKMovieFrames.h"
#include "media/RKTimecode.h"
#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/views/LMColor.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Length of one frame in movie time, counted in the format's timescale: a duration of 1250 units
// holds 12 whole frames and half of another.
constexpr TimeValue kKXTimeUnitsPerFrame = 100;
// The largest value a short holds. Higher layer numbers lie further back, so a track on this layer
// cannot cover the picture.
constexpr short kKXBackmostLayer = 32767;

// Rectangles here are 32-bit floats, as the drawing layer keeps them.
struct KXFloatRect {
    float x, y, width, height;
};

// r scaled by the smaller of b.width / r.width and b.height / r.height,
// its origin kept; unchanged when b is empty.
KXFloatRect KXScaleRectToFit(KXFloatRect r, KXFloatRect b)
{
    // An empty r is returned unchanged too, which keeps the divisions below away from zero.
    if (b.width <= 0 || b.height <= 0 || r.width <= 0 || r.height <= 0)
        return r;
    // Taking the smaller ratio keeps both sides inside b: 640 by 480 into 320 by 320 gives
    // min(0.5, 0.667), so 320 by 240.
    const float scale = std::min(b.width / r.width, b.height / r.height);
    return {r.x, r.y, r.width * scale, r.height * scale};
}

KXFloatRect KXCenterIn(KXFloatRect r, KXFloatRect b)
{
    return {b.x + (b.width - r.width) / 2, b.y + (b.height - r.height) / 2, r.width, r.height};
}

// The smallest rectangle of whole pixels holding r.
LMRect KXIntegral(KXFloatRect r)
{
    if (r.width <= 0 || r.height <= 0)
        return {};
    // The edges are rounded outward separately and the size is taken from them: x 10.5 with width
    // 100 gives left 10, right 111, width 101.
    const double left = std::floor(r.x), top = std::floor(r.y);
    // Added as doubles, so the sum is not rounded to a float before ceil sees it.
    const double right = std::ceil(static_cast<double>(r.x) + r.width);
    const double bottom = std::ceil(static_cast<double>(r.y) + r.height);
    return {{static_cast<float>(left), static_cast<float>(top)},
            {static_cast<float>(right - left), static_cast<float>(bottom - top)}};
}

// Saturates where a plain cast would wrap: 40000 becomes 32767. Rect fields and the 16-bit display
// sizes go through here.
int16_t KXClampToShort(int64_t value)
{
    return static_cast<int16_t>(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

// The 32-bit big-endian values of the index-th extension of that type;
// empty when there is none or it is shorter than wanted.
bool KXReadExtension(ImageDescriptionHandle description, OSType type, int32_t* values, int count)
{
    // On success the extension arrives in a handle that this function must dispose of, whether or
    // not it is long enough.
    Handle extension = nullptr;
    if (GetImageDescriptionExtension(description, &extension, type, 1) != noErr || !extension)
        return false;
    // The length is checked before anything is read. A short extension leaves values untouched,
    // and a longer one has just its first count values read.
    const bool whole = GetHandleSize(extension) >= count * 4;
    if (whole)
        for (int i = 0; i < count; ++i)
            values[i] = static_cast<int32_t>(KSReadBE32(reinterpret_cast<const std::uint8_t*>(*extension) + 4 * i));
    DisposeHandle(extension);
    return whole;
}

// Writes the values big-endian, the layout KXReadExtension reads back. When no handle can be
// allocated, the description simply stays without the extension.
void KXAddExtension(ImageDescriptionHandle description, OSType type, std::initializer_list<int32_t> values)
{
    Handle extension = NewHandle(static_cast<Size>(values.size() * 4));
    if (!extension)
        return;
    auto* bytes = reinterpret_cast<std::uint8_t*>(*extension);
    for (int32_t value : values) {
        KSWriteBE32(bytes, static_cast<std::uint32_t>(value));
        bytes += 4;
    }
    AddImageDescriptionExtension(description, extension, type);
    DisposeHandle(extension);
}

// The whole part of numerator / denominator as a 16.16 value holds it
// (rounded down), computed without the fixed-point product overflowing.
int64_t KXWholePartOfRatio(int64_t numerator, int64_t denominator)
{
    // Division truncates toward zero, so an inexact negative result is lowered by one: -7 / 2
    // gives -3, then -4. The denominator must not be zero; KXGetImageDisplaySize accepts only
    // positive ones.
    int64_t quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0)))
        --quotient;
    return quotient;
}

} // namespace

// The format must not be null: the methods call through mFormat without checking it.
KXVideoUtils::KXVideoUtils(KXVideoFormat* format) : mFormat(format) {}

RKDVDrawPort* KXVideoUtils::initDrawPort()
{
    return RKBeginDVDrawPort(static_cast<std::uint8_t>(mFormat->getId()), static_cast<int16_t>(mFormat->getWidth()),
                             static_cast<int16_t>(mFormat->getHeight()));
}

// A port's picture is a single picture: coded as pictureCodecType says.
void KXVideoUtils::compressPort(RKDVDrawPort** port, void* destination)
{
    // The codec is worked out from the port's own pixels, in the same way as in cleanupDrawPort,
    // so both code a given port alike.
    RKCompressDVDrawPort(port, static_cast<std::uint8_t*>(destination), portCodecType(port));
}

void KXVideoUtils::cleanupDrawPort(RKDVDrawPort** port, void* frameBuffer)
{
    // portCodecType runs as an argument, before RKEndDVDrawPort is entered, so it still finds the
    // port and its world alive.
    RKEndDVDrawPort(port, static_cast<std::uint8_t*>(frameBuffer), portCodecType(port));
}

CodecType KXVideoUtils::portCodecType(RKDVDrawPort** port) const
{
    // Without a port or world there are no pixels to judge by, so the format's own codec is the
    // answer.
    if (!port || !*port || !(*port)->world)
        return mFormat->getCodecType();
    PixMapHandle pixels = GetGWorldPixMap((*port)->world);
    Rect bounds;
    // The whole pixel map is judged, so the choice of codec can depend on the port's size.
    GetPixBounds(pixels, &bounds);
    return pictureCodecType(pixels, &bounds);
}

bool KXVideoUtils::drawClipFrameIntoPort(_RKClip* clip, int32_t frameNum, GWorldPtr port, bool ignoreCroppedPixels)
{
    if (!clip)
        return false;
    // A held frame is preferred to the movie, and this path reports true without looking at any
    // result of the drawing.
    if (clip->formatSequence && clip->formatSequence->frameLoaded) {
        // The sequence's held frame is the thumbnail's picture, whatever
        // frame was asked for.
        const Rect thumbnail{0, 0, 60, 80};
        // Rect runs top, left, bottom, right, so {0, 0, 60, 80} is 80 wide and 60 high.
        RKDVDrawFrameInBuffer(clip->formatSequence, 256, &thumbnail, reinterpret_cast<CGrafPtr>(port), 1);
        return true;
    }
    return drawMovieFrameIntoPort(KXGetClipMovie(clip), frameNum, port, ignoreCroppedPixels);
}

// The last parameter is unnamed because it has no effect: cropped pixels are treated the same
// either way. The frame is located by the format's timescale and the fixed units per frame.
bool KXVideoUtils::drawMovieFrameIntoPort(Movie movie, int32_t frameNum, GWorldPtr port, bool)
{
    return RKDrawMovieFrameIntoPort(movie, frameNum, reinterpret_cast<CGrafPtr>(port), mFormat->getTimescale(),
                                    kKXTimeUnitsPerFrame);
}

_RKClip* KXVideoUtils::createClip(bool newUniqueID)
{
    return RKCreateClip(static_cast<uint8_t>(mFormat->getId()), newUniqueID);
}

_RKClip* KXVideoUtils::createSpecialClip(int32_t kind)
{
    _RKClip* clip = createClip(true);
    // The cast accepts any number, so the caller must pass a value of RKClipKind.
    clip->kind = static_cast<RKClipKind>(kind);
    return clip;
}

void KXVideoUtils::setTrackDimensions(Movie movie)
{
    // Searches by visual characteristic, not by media type, so visual tracks other than video
    // count too. A movie without one is left alone.
    Track visual = GetMovieIndTrackType(movie, 1, VisualMediaCharacteristic, movieTrackCharacteristic);
    if (!visual)
        return;
    SetTrackDimensions(visual, KSIntToFixed(mFormat->getWidth()), KSIntToFixed(mFormat->getHeight()));
}

int64_t KXVideoUtils::getMovieDurationFrames(Movie movie)
{
    if (!movie)
        return 0;
    // One scale serves both calls: the duration is measured in it and then divided into frames by
    // it, so the two must stay the same.
    const TimeScale scale = mFormat->getTimescale();
    return KXKSUtils::durationToFrames(movie, KXKSUtils::getDuration(movie, scale), scale);
}

int64_t KXVideoUtils::secondsToFrames(double seconds)
{
    // Any fraction costs a whole frame: 1.01 seconds at 25 frames per second is 25.25, so 26.
    return static_cast<int64_t>(std::ceil(seconds * mFormat->getFrameRate()));
}

void KXVideoUtils::framesToTimecode(int32_t frames, char* timeCode, int32_t flags)
{
    RKFramesToTimecode(frames, mFormat->getFrameRate(), timeCode, flags);
}

LMSize KXVideoUtils::getVideoSizeForFullResolutionDisplayGuts(bool fullResolution, double displayAspectRatio,
                                                              double width, double height)
{
    // Keeps the width first and derives the height; if the real height is greater, that is kept
    // and the width derived. Neither side therefore shrinks: 720 by 480 at 4:3 becomes 720 by 540,
    // and at 16:9 it becomes 853 by 480.
    float w = static_cast<float>(width);
    float h = static_cast<float>(width / displayAspectRatio);
    if (static_cast<float>(height) > h) {
        w = static_cast<float>(height * displayAspectRatio);
        h = static_cast<float>(height);
    }
    if (!fullResolution) {
        // Each side is raised on its own, so the shape may change: 720 by 405 becomes 720 by 480.
        w = std::max(w, 640.0f);
        h = std::max(h, 480.0f);
    }
    return {std::nearbyint(w), std::nearbyint(h)};
}

LMSize KXVideoUtils::getVideoSizeForFullResolutionDisplay(bool fullResolution, bool ignoreCroppedPixels)
{
    LMSize size = getVideoSizeForFullResolutionDisplayGuts(fullResolution, mFormat->getDisplayAspectRatio(),
                                                           mFormat->getSamplesDisplayedPerLine(), mFormat->getHeight());
    // The hidden samples are added after the aspect calculation and the rounding, so they widen
    // the result without changing its height.
    if (!ignoreCroppedPixels)
        size.width += mFormat->getSamplesNotDisplayedPerLine();
    return size;
}

LMSize KXVideoUtils::getViewSizeForFullResolutionDisplay()
{
    // Asks for the 640 by 480 minimum and includes the hidden edge samples.
    return getVideoSizeForFullResolutionDisplay(false, false);
}

LMRect KXVideoUtils::bestVideoRectWithinRect(const LMRect& rect)
{
    return bestVideoRectWithinRectGuts(rect, mFormat->getDisplayAspectRatio(), true);
}

LMRect KXVideoUtils::bestVideoRectWithinRect(const LMRect& rect, bool adjustForAperture)
{
    return bestVideoRectWithinRectGuts(rect, mFormat->getDisplayAspectRatio(), adjustForAperture);
}

LMRect KXVideoUtils::bestVideoRectWithinRectGuts(const LMRect& rect, double aspectRatio, bool adjustForAperture)
{
    const KXFloatRect bounds{static_cast<float>(rect.origin.x), static_cast<float>(rect.origin.y),
                             static_cast<float>(rect.size.width), static_cast<float>(rect.size.height)};
    // Only the shape of this rectangle matters, as it is scaled and centred afterwards. For 800 by
    // 480 at 4:3 without the aperture it starts as 800 by 600, is scaled by 0.8 to 640 by 480, and
    // ends up at x 80.
    float width = bounds.width;
    const float height = static_cast<float>(bounds.width / aspectRatio);
    if (adjustForAperture)
        width += static_cast<float>(mFormat->getSamplesNotDisplayedPerLine());
    const KXFloatRect fitted = KXScaleRectToFit({0, 0, width, height}, bounds);
    return KXIntegral(KXCenterIn(fitted, bounds));
}

namespace {
// Declared ahead because getAspectAdjustingMatrix needs it; the definition below is in the same
// unnamed namespace.
bool turnOf(Track picture, int32_t w, int32_t h, MatrixRecord* turn);
} // namespace

void KXVideoUtils::getAspectAdjustingMatrix(Movie movie, double displayAspectRatio, MatrixRecord* matrix)
{
    if (!matrix)
        return;
    // Set first so that an early return still leaves a usable matrix. The final product also
    // relies on it, since it fills just two of the three columns.
    SetIdentityMatrix(matrix);
    int32_t w = 0, h = 0;
    KXKSUtils::getMovieResolution(movie, &w, &h);
    if (w <= 0 || h <= 0 || displayAspectRatio <= 0)
        return;
    const double W = mFormat->getWidth(), H = mFormat->getHeight(), D = mFormat->getDisplayAspectRatio();
    // Starts from the format's full width with the height corrected for the two aspects. A 640 by
    // 360 movie at 16:9 in a 720 by 480 format shown at 4:3 gives x 720 and y 360 × 0.75 × 1.125 =
    // 303.75.
    const double s = W / w;
    double x = w * s;
    double y = h * (D / displayAspectRatio) * s;
    auto scaleBoth = [&](double factor) {
        x *= factor;
        y *= factor;
    };
    if (y > H)
        scaleBoth(H / y);
    // The result must fit the movie's own w by h frame, not the format's. In the same example 640
    // / 720 brings it to 640 by 270.
    if (x > w)
        scaleBoth(w / x);
    if (y > h)
        scaleBoth(h / y);
    // Grows a picture smaller than the frame on both sides until one side touches. For 1920 by
    // 1080 in that format, 720 by 303.75 becomes 1920 by 810.
    if (y < h && x < w)
        scaleBoth(1.0 / std::max(x / w, y / h));
    const auto width = static_cast<int32_t>(std::nearbyint(x));
    const auto height = static_cast<int32_t>(std::nearbyint(y));
    // The space left over is split evenly, 45 rows above and below a height of 270 in 360. An odd
    // pixel goes to the bottom or right.
    const int32_t top = (h - height) / 2;
    const int32_t left = (w - width) / 2;
    const Rect source{0, 0, KXClampToShort(h), KXClampToShort(w)};
    // The far edges are added in 64 bits and then clamped, so the sum cannot overflow before it is
    // narrowed to a short.
    const Rect destination{KXClampToShort(top), KXClampToShort(left), KXClampToShort(int64_t{top} + height),
                           KXClampToShort(int64_t{left} + width)};
    MatrixRecord placing;
    RectMatrix(&placing, &source, &destination);
    // A picture the file turns (a phone movie) keeps its turn: it is turned
    // into the w by h frame first, then placed like any other.
    Track picture = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly);
    MatrixRecord turn;
    if (!picture || !turnOf(picture, w, h, &turn)) {
        *matrix = placing;
        return;
    }
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column) {
            // Multiplies turn by placing, with turn applied first. Row 2 is the translation, so it
            // alone also takes placing's offset. Dividing one factor by 65536 keeps the sum in
            // 16.16.
            double sum = row == 2 ? placing.matrix[2][column] : 0.0;
            for (int k = 0; k < 2; ++k)
                sum += turn.matrix[row][k] / 65536.0 * placing.matrix[k][column];
            matrix->matrix[row][column] = static_cast<Fixed>(std::llround(sum));
        }
}

namespace {

// The quarter turn or mirror a picture's track gives it, moved so the turned
// picture (w by h) starts at the origin; false when it is upright or turned
// some other way (drawn upright).
bool turnOf(Track picture, int32_t w, int32_t h, MatrixRecord* turn)
{
    MatrixRecord m;
    GetTrackMatrix(picture, &m);
    auto sign = [](Fixed v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    // Only the signs are kept, so any scaling in the track's matrix is dropped and just the
    // direction of each axis survives.
    const int a = sign(m.matrix[0][0]), b = sign(m.matrix[0][1]), c = sign(m.matrix[1][0]), d = sign(m.matrix[1][1]);
    // Straight covers upright, mirrored and half-turned pictures; quarter has the axes swapped.
    // Any mix, such as a 45 degree turn, is neither and is refused below.
    const bool straight = b == 0 && c == 0 && a != 0 && d != 0;
    const bool quarter = a == 0 && d == 0 && b != 0 && c != 0;
    if ((!straight && !quarter) || (a == 1 && d == 1))
        return false;
    // The frame is w by h once turned; the picture itself is the other way
    // round when the turn is a quarter.
    const int32_t pictureWidth = quarter ? h : w, pictureHeight = quarter ? w : h;
    // The smallest coordinate among the four turned corners is negated to move the picture back to
    // the origin. With b 1, c -1 and a turned frame of 480 by 640, the picture is 640 by 480, its
    // corners reach x -480, and tx is 480.
    const int32_t tx = -std::min({0, a * pictureWidth, c * pictureHeight, a * pictureWidth + c * pictureHeight});
    const int32_t ty = -std::min({0, b * pictureWidth, d * pictureHeight, b * pictureWidth + d * pictureHeight});
    SetIdentityMatrix(turn);
    // 0x10000 is 1.0 in 16.16.
    turn->matrix[0][0] = a * 0x10000;
    turn->matrix[0][1] = b * 0x10000;
    turn->matrix[1][0] = c * 0x10000;
    turn->matrix[1][1] = d * 0x10000;
    turn->matrix[2][0] = tx * 0x10000;
    turn->matrix[2][1] = ty * 0x10000;
    return true;
}

} // namespace

// Edits the movie in place and returns the same one, so the caller gets no second movie to dispose
// of.
Movie KXVideoUtils::adjustAspectRatio(Movie movie, double displayAspectRatio)
{
    if (!movie || aspectRatiosAreSame(displayAspectRatio, mFormat->getDisplayAspectRatio()))
        return movie;
    int32_t w = 0, h = 0;
    KXKSUtils::getMovieResolution(movie, &w, &h);
    // Must come before the duration is read, so that the duration is in the format's units and
    // dividing it by units per frame gives frames.
    SetMovieTimeScale(movie, mFormat->getTimescale());
    const TimeValue duration = GetMovieDuration(movie);
    // The division drops a part frame and the added one makes up for it: 1250 units ask for 13
    // frames. The size is the movie's own w by h, the frame that the matrix places the picture in.
    LMRef<KXKSMovie> black = KXKSMovie::sizedMovieWithSolidColor(
        LMColor::blackColor().get(), duration / kKXTimeUnitsPerFrame + 1, LMSize{static_cast<float>(w), static_cast<float>(h)});
    // The black track goes behind the picture, for as long as the picture
    // lasts (the black movie is a frame longer, and the converted movie
    // would be too); the framework's answers along the way are not looked
    // at.
    if (black && black->KSMovie())
        if (Track source = black->firstVideoTrack()) {
            Track backing = nullptr;
            AddEmptyTrackToMovie(source, movie, nullptr, 0, &backing);
            if (backing) {
                SetTrackLayer(backing, kKXBackmostLayer);
                InsertTrackSegment(source, backing, 0, std::min(GetTrackDuration(source), duration), 0);
            }
        }
    MatrixRecord matrix;
    // Must be worked out before SetTrackMatrix, because turnOf reads the track's existing matrix,
    // which that call replaces.
    getAspectAdjustingMatrix(movie, displayAspectRatio, &matrix);
    if (Track picture = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly))
        SetTrackMatrix(picture, &matrix);
    // The box stretches the whole w by h frame, black included, to the format's size. The 640 by
    // 270 picture in 640 by 360 becomes 720 by 360 in 720 by 480, with 60 black rows above and
    // below.
    const Rect box{0, 0, KXClampToShort(mFormat->getHeight()), KXClampToShort(mFormat->getWidth())};
    SetMovieBox(movie, &box);
    return movie;
}

void KXVideoUtils::clipMovie(KXKSMovie*) {}

// The result tells whether extensions were asked for and added in the DV case, not whether a size
// was found; false is also the normal answer. Either output pointer may be null.
bool KXGetImageDisplaySize(ImageDescriptionHandle description, int16_t* width, int16_t* height, bool add)
{
    if (!description || !*description)
        return false;
    const int32_t w = (*description)->width, h = (*description)->height;
    int32_t spacing[2] = {1, 1};
    // Width, height and two offsets as fractions, preset to the full pixel size. Together with the
    // 1:1 spacing this lets either extension count when the other is absent.
    int32_t aperture[8] = {w, 1, h, 1, 0, 1, 0, 1};
    bool found = false;
    int32_t read[8];
    // An extension with a zero denominator says nothing usable.
    if (KXReadExtension(description, kPixelAspectRatioImageDescriptionExtension, read, 2) && read[0] > 0 &&
        read[1] > 0) {
        std::copy(read, read + 2, spacing);
        found = true;
    }
    if (KXReadExtension(description, kCleanApertureImageDescriptionExtension, read, 8) && read[1] > 0 && read[3] > 0) {
        std::copy(read, read + 8, aperture);
        found = true;
    }
    if (found) {
        // Clean width times pixel shape, multiplied in 64 bits so the products cannot overflow.
        // 720 pixels at 10:11 give 654.5, so 654.
        const int64_t displayWidth =
            KXWholePartOfRatio(int64_t{aperture[0]} * spacing[0], int64_t{aperture[1]} * spacing[1]);
        const int64_t displayHeight = KXWholePartOfRatio(aperture[2], aperture[3]);
        if (width)
            *width = KXClampToShort(displayWidth);
        if (height)
            *height = KXClampToShort(displayHeight);
        return false;
    }
    const CodecType codec = (*description)->cType;
    const bool ntscDV = codec == FourCC("dvc ") || codec == FourCC("dv5n");
    const bool palDV = codec == FourCC("dvcp") || codec == FourCC("dvpp");
    if (ntscDV || palDV) {
        if (ntscDV && w == 720 && h == 480) {
            if (width)
                *width = 640;
            if (height)
                *height = 480;
            if (add)
                KXAddAspectExtensions(description, 640, 480, 10, 11);
            return add;
        }
        if (palDV && w == 720 && h == 576) {
            if (width)
                *width = 768;
            if (height)
                *height = 576;
            if (add)
                KXAddAspectExtensions(description, 768, 576, 59, 54);
            return add;
        }
        // DV of any other size leaves width and height unwritten, so the caller's earlier values
        // stand.
        return false;
    }
    if (width)
        *width = KXClampToShort(w);
    if (height)
        *height = KXClampToShort(h);
    return false;
}

void KXAddAspectExtensions(ImageDescriptionHandle description, int32_t displayWidth, int32_t displayHeight,
                           int32_t hSpacing, int32_t vSpacing)
{
    // The spacing must be positive, or KXGetImageDisplaySize will ignore it when reading it back.
    KXAddExtension(description, kPixelAspectRatioImageDescriptionExtension, {hSpacing, vSpacing});
    // The clean width is stored as an exact fraction so that reading it back restores the display
    // width: 640 × 11 / 10 is 704 pixels, and 704 × 10 / 11 is 640 again. For PAL, 768 × 54 / 59
    // is not whole, yet it still comes back as exactly 768.
    KXAddExtension(description, kCleanApertureImageDescriptionExtension,
                   {displayWidth * vSpacing, hSpacing, displayHeight, 1, 0, 1, 0, 1});
}
