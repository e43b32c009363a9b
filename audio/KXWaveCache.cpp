/*
 * Reduces a movie's sound to one level byte per block of frames, then draws waveform images and
 * finds silent stretches from those bytes. getWaveValueForSample is the way in: a block not yet
 * measured makes it read a run of frames, which setCachedValuesFromBuffer filters into levels, and
 * later questions are answered from the bytes. idle does the work in slices: the low-resolution
 * positions noted by the constructor, the low-resolution image, the remaining blocks, and last the
 * high-resolution image with its snap locations and cache files. The loudest level found so far
 * scales the drawing, so images made at different moments can differ in scale.
 */
#include "audio/KXWaveCache.h"

#include "core/RKAudioClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKProject.h"
#include "media/KXKSUtils.h"
#include "media/KXVideoFactory.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMView.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSampleDescriptions.h"
#include "shell/FilePath.h"
#include "shell/KXPreferences.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The top bit says that a block has been measured and the low seven bits hold its level. A
// measured silent block is 0x80, which keeps it apart from an unmeasured 0.
constexpr uint8_t kKXWaveFilled = 0x80;
constexpr uint8_t kKXWaveLevelMask = 0x7f;
// The most frames a ".snp" file may hold: two per silent stretch, and no
// file has more stretches than blocks of an eight-hour file.
constexpr uint32_t kKXMaxSnapLocs = 1u << 24;

std::filesystem::path pathOf(const LMString* path)
{
    return std::filesystem::path(path->utf8());
}

// A cache file is an ordinary file of ours: anything else in its place (a
// pipe, a device, a folder) is neither read nor written, so that nothing
// waits on it.
bool isOrdinaryOrMissing(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // When the status cannot be had for another reason than a missing file, the type is neither of
    // these two and the path is refused.
    return status.type() == std::filesystem::file_type::not_found ||
           status.type() == std::filesystem::file_type::regular;
}

} // namespace

KXWaveCache::KXWaveCache(KXKSMovie* movie, LMColor* color, LMView* view, _RKAudioClip* clip)
    : mColor(color), mView(view), mClip(clip)
{
    setMovie(movie);
    mPercentagesHiRes.reserve(100);
    mPercentagesLoRes.reserve(100);
    mSnapLocs.reserve(10);
    // A preflight draws nothing: it notes the position of each low-resolution column for idle to
    // read later. It needs the movie's sample count, so the movie is set before it.
    createWaveImage(kKXWaveLoResFramesPerPixel, nullptr, nullptr, true);
}

KXWaveCache::~KXWaveCache()
{
    if (mDataHandle)
        DisposeHandle(mDataHandle);
}

void KXWaveCache::setMovie(KXKSMovie* movie)
{
    mMovie = movie;
}

// ---- The sound description and counts ----

void KXWaveCache::ensureSampleDescriptionRead()
{
    if (mSampleDescriptionRead)
        return;
    // Set before the reading, so a movie without a usable description is asked once and the
    // members keep their initial values from then on.
    mSampleDescriptionRead = true;
    Media media = KXKSUtils::getMedia(mMovie.get());
    if (!media || GetMediaSampleDescriptionCount(media) < 1)
        return;
    Handle handle = NewHandle(0);
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(handle));
    const Size size = GetHandleSize(handle);
    if (size >= static_cast<Size>(sizeof(SoundDescription))) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(*handle);
        const auto* description = reinterpret_cast<const SoundDescription*>(bytes);
        const OSType format = description->dataFormat;
        const int32_t bits = description->sampleSize;
        mNumChan = description->numChannels;
        // Rounded up to whole bytes: 12 bits take 2. The codings with a size of their own replace
        // this below.
        mSampleSize = (bits + 7) / 8;
        // Compressed sound has no levels to read from its samples: such a
        // media counts as having none, and its waveform stays empty.
        mUncompressed = format == FourCC("twos") || format == FourCC("sowt") || format == FourCC("raw ") ||
                        format == FourCC("NONE") || format == FourCC("in24") || format == FourCC("in32") ||
                        format == FourCC("fl32") || format == FourCC("fl64");
        if (format == FourCC("sowt"))
            mLittleEndian = true;
        else if (format == FourCC("raw ") || (format == FourCC("NONE") && bits <= 8))
            mCoding = Coding::OffsetBinary;
        else if (format == FourCC("fl32") || format == FourCC("fl64"))
            mCoding = Coding::Float;
        // These codings fix their own sample size, whatever the description's
        // bit count says (movie files often give 16 there).
        if (format == FourCC("in24") || format == FourCC("in32"))
            mSampleSize = format == FourCC("in24") ? 3 : 4;
        else if (format == FourCC("fl32") || format == FourCC("fl64"))
            mSampleSize = format == FourCC("fl32") ? 4 : 8;
        else if (format == FourCC("raw ") || (format == FourCC("NONE") && bits <= 8))
            mSampleSize = 1;
        // 24-, 32-bit and floating-point sound kept in little-endian order
        // says so in an "enda" atom after the description.
        const uint8_t* end = bytes + size;
        // The search goes byte by byte instead of walking the atoms, so it finds one nested in
        // another. The two bytes after the name hold the value, and a 1 in either counts; the
        // limit of 10 bytes keeps both inside the handle.
        for (const uint8_t* p = bytes + sizeof(SoundDescription); p + 10 <= end; ++p)
            if (std::memcmp(p, "enda", 4) == 0 && (p[5] == 1 || p[4] == 1))
                mLittleEndian = true;
    }
    DisposeHandle(handle);
}

int32_t KXWaveCache::getNumChan()
{
    ensureSampleDescriptionRead();
    return mNumChan;
}

int32_t KXWaveCache::getSampleSize()
{
    ensureSampleDescriptionRead();
    return mSampleSize;
}

int32_t KXWaveCache::getNumSamplesInFilePerChannel()
{
    // A negative count means not counted yet. Once taken the count stays, and with it the size of
    // the level array.
    if (mNumSamplesInFilePerChannel < 0) {
        ensureSampleDescriptionRead();
        mNumSamplesInFilePerChannel = getTotalNumSamples();
    }
    return mNumSamplesInFilePerChannel;
}

int32_t KXWaveCache::getTotalNumSamples()
{
    ensureSampleDescriptionRead();
    // Compressed sound counts 0 samples. cacheValid then answers true for any frame and
    // getPercentFilled gives 100, so the passes run to their end without reading the media.
    Media media = mUncompressed ? KXKSUtils::getMedia(mMovie.get()) : nullptr;
    return media ? static_cast<int32_t>(std::max<long>(0, GetMediaSampleCount(media))) : 0;
}

double KXWaveCache::getSamplesPerFrame()
{
    Media media = KXKSUtils::getMedia(mMovie.get());
    KXVideoFormat* format = KXVideoFactory::format();
    const double rate = format ? format->getFrameRate() : 0.0;
    if (!media || rate <= 0)
        return 1.0;
    // Media time units per video frame: a time scale of 48000 at 30 frames a second gives 1600.
    // The fallback of 1.0 above keeps createWaveSnapLocs from dividing by zero.
    return static_cast<double>(GetMediaTimeScale(media)) / rate;
}

// ---- Levels ----

std::vector<uint8_t>& KXWaveCache::waveData()
{
    const int32_t n = getNumSamplesInFilePerChannel();
    // Rounded up, so that a partly filled last block has a byte too. A change in the number of
    // blocks clears the levels already measured; otherwise the same array is handed back.
    const size_t blocks = (static_cast<size_t>(n) + kKXWaveBlockFrames - 1) / kKXWaveBlockFrames;
    if (mWaveData1.size() != blocks)
        mWaveData1.assign(blocks, 0);
    return mWaveData1;
}

bool KXWaveCache::cacheValid(int32_t frame, int32_t channel)
{
    // Valid means that there is nothing left to read, not that a level was measured: other
    // channels than the first and frames past the end answer true, which keeps
    // getWaveValueForSample from reading for them.
    if (channel != 0)
        return true;
    if (frame >= getNumSamplesInFilePerChannel())
        return true;
    std::vector<uint8_t>& data = waveData();
    const size_t block = static_cast<size_t>(std::max(frame, 0)) / kKXWaveBlockFrames;
    return block >= data.size() || (data[block] & kKXWaveFilled) != 0;
}

int32_t KXWaveCache::getCachedValue(int32_t frame, int32_t channel)
{
    const int32_t n = getNumSamplesInFilePerChannel();
    if (channel != 0 || n <= 0)
        return 0;
    // A frame past the end takes the level of the last block. Drawing relies on this, as its last
    // column can ask for frame n itself.
    frame = std::clamp(frame, 0, n - 1);
    std::vector<uint8_t>& data = waveData();
    return data[static_cast<size_t>(frame) / kKXWaveBlockFrames] & kKXWaveLevelMask;
}

void KXWaveCache::setCachedValue(int32_t frame, int32_t channel, int32_t level)
{
    std::vector<uint8_t>& data = waveData();
    const size_t block = static_cast<size_t>(std::max(frame, 0)) / kKXWaveBlockFrames;
    if (channel != 0 || block >= data.size())
        return;
    data[block] = static_cast<uint8_t>(kKXWaveFilled | (std::clamp(level, 0, 127) & kKXWaveLevelMask));
}

int64_t KXWaveCache::sampleAt(const uint8_t* s) const
{
    if (mCoding == Coding::Float) {
        double x = 0;
        if (mSampleSize == 4 || mSampleSize == 8) {
            uint8_t b[8];
            // Puts the bytes in little-endian order, least significant first, which is the order
            // the memcpy below expects of the machine.
            for (int32_t i = 0; i < mSampleSize; ++i)
                b[i] = mLittleEndian ? s[i] : s[mSampleSize - 1 - i];
            if (mSampleSize == 4) {
                float f;
                std::memcpy(&f, b, 4);
                x = f;
            } else {
                std::memcpy(&x, b, 8);
            }
        }
        if (!std::isfinite(x))
            return 0;
        // Floating-point sound counts on the 32-bit scale.
        return static_cast<int64_t>(std::clamp(x, -1.0, 1.0) * 2147483647.0);
    }
    uint32_t raw = 0;
    // Builds the value from its most significant byte down, whichever order the file uses. The
    // big-endian bytes FF 38 give 0xFF38, which the 16-bit case turns into -200.
    for (int32_t i = 0; i < mSampleSize && i < 4; ++i)
        raw = raw << 8 | (mLittleEndian ? s[mSampleSize - 1 - i] : s[i]);
    switch (mSampleSize) {
    case 1:
        // Offset binary has its silence at 128: a byte of 128 becomes 0 and a byte of 0 becomes
        // -128. Otherwise the byte is already signed.
        return mCoding == Coding::OffsetBinary ? static_cast<int64_t>(raw) - 128 : static_cast<int8_t>(raw);
    case 2:
        return static_cast<int16_t>(raw);
    case 3:
        // Shifted to the top of 32 bits: full scale like 32-bit sound.
        return static_cast<int64_t>(static_cast<int32_t>(raw << 8));
    case 4:
        return static_cast<int32_t>(raw);
    default:
        return 0;
    }
}

double KXWaveCache::getSincValue(int32_t position, int32_t count)
{
    const double half = count / 2.0;
    if (half <= 0)
        return 1.0;
    // t runs from 3 at the window's edge to 0 at its centre, so the middle of the window counts
    // most. With 400 frames, position 200 weighs 1, position 100 weighs sin(1.5) / 1.5, about
    // 0.66, and position 0 about 0.05.
    const double t = 3.0 * std::fabs(position - half) / half;
    return t == 0 ? 1.0 : std::fabs(std::sin(t) / t);
}

uint64_t KXWaveCache::sincFilterBuffer(const uint8_t* frames, int32_t count, int32_t channels) const
{
    // 64 bits hold the sum of a window of full-scale 32-bit samples.
    static const std::vector<double> fullWindow = [] {
        std::vector<double> weights(kKXWaveWindowFrames);
        for (int32_t j = 0; j < kKXWaveWindowFrames; ++j)
            weights[static_cast<size_t>(j)] = getSincValue(j, kKXWaveWindowFrames);
        return weights;
    }();
    uint64_t sum = 0;
    uint64_t samples = 0;
    const uint8_t* p = frames;
    for (int32_t j = 0; j < count; ++j) {
        // The table fits a full window only. A shorter one at the end of a buffer gets a curve of
        // its own length, so that its own centre weighs most.
        const double weight = count == kKXWaveWindowFrames ? fullWindow[static_cast<size_t>(j)] : getSincValue(j, count);
        for (int32_t c = 0; c < channels; ++c, p += mSampleSize) {
            const int64_t x = sampleAt(p);
            sum = static_cast<uint64_t>(static_cast<double>(sum) + static_cast<double>(x < 0 ? -x : x) * weight);
            ++samples;
        }
    }
    // Divided by the number of samples over all channels, not by the sum of the weights, so the
    // result lies below the plain mean. A steady 32767 in 16-bit sound comes out near 20200, which
    // decimateValue makes level 78, not 127.
    return samples ? sum / samples : 0;
}

int32_t KXWaveCache::decimateValue(uint64_t mean) const
{
    double fullScale = 32767.0;
    // The full scale has to match what sampleAt returns: 24-bit samples are shifted up there and
    // floating-point ones multiplied, so both are measured like 32-bit sound. For 16 bits a mean
    // of 8192 gives 31.75, rounded to level 32.
    if (mCoding == Coding::Float || mSampleSize == 3 || mSampleSize == 4)
        fullScale = 2147483647.0;
    else if (mSampleSize == 1)
        fullScale = 127.0;
    const long level = std::lround(static_cast<double>(mean) / fullScale * 127.0);
    return static_cast<int32_t>(std::clamp<long>(level, 0, 127));
}

void KXWaveCache::setCachedValuesFromBuffer(const uint8_t* buffer, int64_t bytes, int32_t channels,
                                            int32_t startFrame)
{
    const int32_t size = getSampleSize();
    if (size <= 0 || channels <= 0 || bytes <= 0)
        return;
    const int64_t frameBytes = static_cast<int64_t>(size) * channels;
    // An incomplete frame at the end is dropped: 1002 bytes of 16-bit stereo are 250 frames.
    const int64_t frames = bytes / size / channels;
    const uint8_t* p = buffer;
    for (int64_t i = 0; i < frames; i += kKXWaveBlockFrames) {
        const int32_t window = static_cast<int32_t>(std::min<int64_t>(kKXWaveWindowFrames, frames - i));
        // Every window but the first starts 200 frames before its block.
        const uint8_t* start = p;
        // The first window has no earlier frames in the buffer to reach back to, so it starts at
        // its own block. A block's level can therefore differ slightly with the frame its read
        // began at.
        if (i > 0)
            start = p - frameBytes * (kKXWaveWindowFrames / 2);
        const int32_t level = decimateValue(sincFilterBuffer(start, window, channels));
        mMaxValueFound = std::max(mMaxValueFound, level);
        setCachedValue(static_cast<int32_t>(startFrame + i), 0, level);
        p += frameBytes * kKXWaveBlockFrames;
    }
}

double KXWaveCache::getWaveValueForSample(int32_t frame, int32_t channel)
{
    if (!cacheValid(frame, channel)) {
        const int32_t n = getNumSamplesInFilePerChannel();
        const int32_t channels = getNumChan();
        const int32_t size = getSampleSize();
        Media media = KXKSUtils::getMedia(mMovie.get());
        const Size capacity = static_cast<Size>(size) * channels * kKXWaveReadFrames;
        // Made at the first read and kept for the later ones; the destructor disposes of it.
        if (!mDataHandle && capacity > 0)
            mDataHandle = NewHandleClear(capacity);
        int64_t count = kKXWaveReadFrames;
        if (frame + count > n - 1)
            count = n - 1 - frame;
        // Keeps the request within the handle's room, and the check on channels and size keeps the
        // division from a zero.
        if (channels > 0 && size > 0)
            count = std::min<int64_t>(count, capacity / (channels * size));
        long delivered = 0;
        if (media && mDataHandle && count > 0) {
            long got = 0;
            // The frame number is passed as the media time, which holds for sound whose time scale
            // counts one unit per frame. A failed read is treated like one that delivered nothing.
            if (GetMediaSample(media, mDataHandle, 0, &delivered, frame, nullptr, nullptr, nullptr, nullptr,
                               static_cast<long>(count), &got, nullptr) != noErr)
                delivered = 0;
        }
        if (delivered > 0) {
            // The filter works on a plain pointer into the handle, so the block must not move
            // until it is done.
            HLock(mDataHandle);
            setCachedValuesFromBuffer(reinterpret_cast<const uint8_t*>(*mDataHandle), delivered, channels, frame);
            HUnlock(mDataHandle);
        }
        // A block that cannot be read counts as silent, so that the passes
        // move on instead of asking for it again and again.
        if (!cacheValid(frame, channel))
            setCachedValue(frame, channel, 0);
    }
    return getCachedValue(frame, channel) / 127.0;
}

double KXWaveCache::getWaveValue(double fraction)
{
    // Rounded to the nearest frame: 0.25 of 1000 samples is frame 250. A fraction of 1 gives frame
    // 1000, one past the last, which reads nothing and takes the last block's level.
    const auto frame = static_cast<int32_t>(fraction * getTotalNumSamples() + 0.5);
    return getWaveValueForSample(frame, 0);
}

double KXWaveCache::getWaveValueForSampleAvg(int32_t frame, int32_t channel)
{
    Media media = KXKSUtils::getMedia(mMovie.get());
    const int64_t count = media ? GetMediaSampleCount(media) : 0;
    if (count <= 0)
        return 0.0;
    const auto last = static_cast<int32_t>(count - 1);
    frame = std::min(frame, last);
    // The window reaches 200 frames to both sides and is cut at the ends of the sound, not moved:
    // frame 150 covers 0 to 350.
    const int32_t lo = frame > 199 ? frame - 200 : 0;
    const int32_t hi = std::min(frame + 200, last);
    double sum = 0;
    for (int32_t s = lo; s <= hi; ++s)
        sum += std::fabs(getWaveValueForSample(s, channel));
    // A single frame averages to its own value.
    return hi > lo ? sum / (hi - lo) : sum;
}

double KXWaveCache::getNormalizationFactor() const
{
    // Brings the loudest level found to 97% of full height: a maximum of 100 gives 1.232, and 100
    // / 127 times that is 0.97. A sound whose maximum stays under the threshold keeps its true
    // scale, so near silence is not blown up into a loud waveform.
    return mMaxValueFound >= kKXWaveNormalizationThreshold ? 127.0 * 0.97 / mMaxValueFound : 1.0;
}

double KXWaveCache::getPercentFilled()
{
    const int32_t n = getNumSamplesInFilePerChannel();
    // Also covers a sound of one sample or none, for which n - 1 would be no use as a divisor.
    if (mFillLine >= n - 1)
        mPercentFilled = 100.0;
    else
        mPercentFilled = static_cast<double>(mFillLine) / (n - 1) * 100.0;
    return mPercentFilled;
}

int32_t KXWaveCache::getNextSampleTimeEmpty()
{
    while (cacheValid(mFillLine, 0)) {
        mFillLine += kKXWaveBlockFrames;
        // Frames past the end count as valid, so this test is what ends the loop once the last
        // block is filled. The frame returned may then lie past the end, where
        // getWaveValueForSample reads nothing.
        if (static_cast<int32_t>(getPercentFilled()) >= 100)
            break;
    }
    return mFillLine;
}

// ---- Images ----

LMRect KXWaveCache::getCellWaveRect(LMRect rect)
{
    return LMMakeRect(rect.origin.x, rect.origin.y + kKXWaveBandInset, rect.size.width,
                      rect.size.height - 2 * kKXWaveBandInset);
}

void KXWaveCache::drawWaveformSample(LMRect column, double value)
{
    const double factor = getNormalizationFactor();
    const double a = factor == 0 || value == 0 ? 0.0 : std::fabs(factor * value);
    // A logarithmic curve lifts the quiet parts: an amplitude of 0.1 reaches about 0.28 of the
    // height and 1.0 the whole of it. The limit of 1 holds amplitudes that normalization takes
    // above full scale.
    double half = std::min(std::log10(1 + 9 * a), 1.0) * column.size.height / 2;
    // Sound too faint for a pixel on either side still gets a thin line, so that it can be told
    // from silence, which draws nothing.
    if (half < 1.0 && value > 0)
        half = column.size.height / 22;
    if (half <= 0)
        return;
    LMRectFill(LMMakeRect(column.origin.x, static_cast<float>(column.origin.y + column.size.height / 2 - half),
                          column.size.width, static_cast<float>(2 * half)));
}

void KXWaveCache::drawWaveformPiece(LMRect row, double start, double finish, bool preflight, int32_t framesPerPixel)
{
    const LMRect band = getCellWaveRect(row);
    int32_t columns = static_cast<int32_t>(band.size.width - 0.5f);
    if (columns == 0)
        columns = 1;
    // Columns are numbered across all the rows together, while x starts again at the left edge of
    // each row. The last column is included, so neighbouring rows can share one.
    const auto c0 = static_cast<int32_t>(std::floor(columns * start));
    const auto c1 = static_cast<int32_t>(std::floor(columns * finish));
    LMRect column = LMMakeRect(band.origin.x, band.origin.y, 1, band.size.height);
    for (int32_t c = c0; c <= c1; ++c) {
        // Spreads the columns evenly from start to finish, both included; a lone column stands at
        // start, as there is no span to divide by.
        const double f = c1 > c0 ? start + (finish - start) * (c - c0) / (c1 - c0) : start;
        if (preflight) {
            if (framesPerPixel == kKXWaveHiResFramesPerPixel)
                getPercentagesHiRes().push_back(f);
            else if (framesPerPixel == kKXWaveLoResFramesPerPixel)
                getPercentagesLoRes().push_back(f);
        } else {
            drawWaveformSample(column, getWaveValue(f));
        }
        column.origin.x += 1;
    }
}

void KXWaveCache::createWaveImage(int32_t framesPerPixel, LMRef<LMImage>* image, LMColor* color, bool preflight)
{
    // Emptied first, so that the caller holds no old image if the new one cannot be made.
    if (!preflight && image)
        *image = nullptr;
    double width = static_cast<double>(getTotalNumSamples()) / framesPerPixel;
    int32_t rows = 1;
    if (width > kKXWaveWidestRow) {
        // A sound 25000 pixels wide gets floor(2.5 + 1) = 3 rows of 10000, so its columns are
        // spread over 30000. Each row is passed below with the width of all three, which makes the
        // column numbers run on from row to row.
        rows = static_cast<int32_t>(std::floor(width / kKXWaveWidestRow + 1));
        width = kKXWaveWidestRow;
    }
    LMRef<LMImage> drawn;
    if (!preflight) {
        drawn = LMImage::imageWithSize(LMMakeSize(static_cast<float>(std::max(width, 1.0)), kKXWaveRowHeight * rows));
        if (!drawn)
            return;
        drawn->lockFocus();
        if (color)
            color->setFill();
    }
    for (int32_t i = 0; i < rows; ++i)
        drawWaveformPiece(LMMakeRect(0, kKXWaveRowHeight * i, static_cast<float>(width * rows), kKXWaveRowHeight),
                          static_cast<double>(i) / rows, static_cast<double>(i + 1) / rows, preflight,
                          framesPerPixel);
    if (!preflight) {
        drawn->unlockFocus();
        if (image)
            *image = drawn;
    }
}

LMImage* KXWaveCache::getImageLoRes()
{
    // Called before idle has finished its low-resolution pass, this draws at once, and the drawing
    // reads whatever levels are missing. idle then finds the image made and leaves out its own
    // step.
    if (!mImageLoRes)
        createWaveImage(kKXWaveLoResFramesPerPixel, &mImageLoRes, mColor.get(), false);
    return mImageLoRes.get();
}

void KXWaveCache::redrawView(bool now)
{
    if (!mView || !KXPreferences::shouldShowWaveforms())
        return;
    mView->setNeedsDisplay(true);
    if (now)
        mView->display();
}

void KXWaveCache::setImageHiRes(LMImage* image)
{
    mImageHiRes = image;
    redrawView(true);
    saveImage(image);
}

// ---- Snap locations ----

int32_t KXWaveCache::findNextZero(int32_t frame)
{
    const int32_t n = getNumSamplesInFilePerChannel();
    // Counted in 64 bits, so that the step past the end cannot overflow. A result of n means that
    // no silent block was found, and createWaveSnapLocs takes it as the end.
    for (int64_t i = frame; i <= n; i += kKXWaveBlockFrames)
        if (std::fabs(getWaveValueForSample(static_cast<int32_t>(i), 0)) < kKXWaveSilence)
            return static_cast<int32_t>(i);
    return n;
}

int32_t KXWaveCache::findNextNonZero(int32_t frame)
{
    const int32_t n = getNumSamplesInFilePerChannel();
    for (int64_t i = frame; i <= n; i += kKXWaveBlockFrames)
        if (std::fabs(getWaveValueForSample(static_cast<int32_t>(i), 0)) >= kKXWaveSilence)
            return static_cast<int32_t>(i);
    return n;
}

void KXWaveCache::createWaveSnapLocs()
{
    const double perFrame = getSamplesPerFrame();
    const int32_t n = getNumSamplesInFilePerChannel();
    int32_t position = 0;
    while (true) {
        const int32_t zero = findNextZero(position);
        if (zero >= n)
            break;
        const int32_t end = findNextNonZero(zero);
        const auto first = static_cast<int32_t>(zero / perFrame);
        // end is the first frame with sound again, so the stretch closes one before it. With 1600
        // samples per video frame, silence from 4000 up to 12000 gives 2 and 7. A stretch that
        // stays within one video frame is left out.
        const auto last = static_cast<int32_t>((end - 1) / perFrame);
        if (last > first) {
            mSnapLocs.push_back(first);
            mSnapLocs.push_back(last);
        }
        // end lies beyond zero, because the block at zero is silent, so every turn moves forward.
        position = end;
        if (end >= n)
            break;
    }
    saveSnapLocs();
}

void KXWaveCache::saveSnapLocs()
{
    LMRef<LMString> path = mClip ? getSnapCacheFileName(mClip) : nullptr;
    if (path && !mSnapLocs.empty()) {
        createWaveImageFolderIfNecessary();
        std::vector<uint8_t> bytes;
        auto put = [&bytes](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<uint8_t>(v >> shift));
        };
        // The file is a count followed by that many frame numbers, each in four bytes, highest
        // first. The pair 2 and 7 makes 12 bytes: the count 2, then 2, then 7. An empty list
        // writes no file.
        put(static_cast<uint32_t>(mSnapLocs.size()));
        for (int32_t frame : mSnapLocs)
            put(static_cast<uint32_t>(frame));
        if (isOrdinaryOrMissing(pathOf(path.get()))) {
            std::ofstream out(pathOf(path.get()), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    mSavedSnapLocs = true;
}

std::optional<std::vector<int32_t>> KXWaveCache::readSnapLocsFile(const LMString* path)
{
    if (!path)
        return std::nullopt;
    std::error_code error;
    const auto size = std::filesystem::file_size(pathOf(path), error);
    // Checked before the file is opened, so that a pipe is not waited on and an oversized file is
    // not loaded.
    if (error || !std::filesystem::is_regular_file(pathOf(path), error) || size > 4 + 4 * uint64_t{kKXMaxSnapLocs})
        return std::nullopt;
    std::ifstream in(pathOf(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&bytes](size_t at) {
        return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
               static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    if (bytes.size() < 4)
        return std::nullopt;
    const uint32_t count = word(0);
    // Locations come in pairs, so an odd count is refused, and the length must match the count
    // exactly, which refuses a file cut short.
    if (count == 0 || count % 2 != 0 || count > kKXMaxSnapLocs || bytes.size() != 4 + 4 * static_cast<size_t>(count))
        return std::nullopt;
    std::vector<int32_t> list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(static_cast<int32_t>(word(4 + 4 * static_cast<size_t>(i))));
    return list;
}

bool KXWaveCache::readSnapLocs()
{
    // The path made here is a temporary that lives until the whole statement ends, long enough for
    // the call that uses its pointer.
    std::optional<std::vector<int32_t>> list = readSnapLocsFile(mClip ? getSnapCacheFileName(mClip).get() : nullptr);
    if (!list)
        return false;
    mSnapLocs = std::move(*list);
    mReadSnapLocs = true;
    return true;
}

void KXWaveCache::addWaveSnapLocs(std::vector<int32_t>* list)
{
    if (!list)
        return;
    // The file is tried only while there are no locations in memory; a failed try leaves
    // mReadSnapLocs as it was, so the next call looks again.
    if (mSnapLocs.empty() && !mReadSnapLocs)
        readSnapLocs();
    list->insert(list->end(), mSnapLocs.begin(), mSnapLocs.end());
}

// ---- Cache files ----

LMRef<LMString> KXWaveCache::getWaveFolderPath()
{
    // The folder stands beside the project file. Without a project, or a path for it, there is no
    // folder name, and the cache files are then neither read through a clip nor written.
    _RKProject* project = RKGetProject();
    if (!project)
        return nullptr;
    uint8_t path[4096];
    if (FLSpecMakePath(&project->projectFile, path, sizeof path) != noErr)
        return nullptr;
    const std::filesystem::path file(reinterpret_cast<const char*>(path));
    if (!file.has_parent_path())
        return nullptr;
    return LMString::string((file.parent_path() / "Audio Waveforms").string());
}

void KXWaveCache::createWaveImageFolderIfNecessary()
{
    LMRef<LMString> folder = getWaveFolderPath();
    if (!folder)
        return;
    std::error_code ignored;
    // A folder that already exists is no error here, and when one cannot be made the writing that
    // follows simply fails to open its file.
    std::filesystem::create_directory(pathOf(folder.get()), ignored);
}

LMRef<LMString> KXWaveCache::getFileName(_RKAudioClip* clip, const char* suffix)
{
    if (!clip || !suffix || !clip->clipFile)
        return nullptr;
    // The file's own full name: two media files that differ only by their
    // extensions keep caches of their own.
    LMRef<LMString> media = FilePath::pathForFLRef(&clip->clipFile->fileRef);
    if (!media)
        return nullptr;
    const std::string name = pathOf(media.get()).filename().string();
    LMRef<LMString> folder = getWaveFolderPath();
    if (name.empty() || !folder)
        return nullptr;
    // For a media file "Voice.aif" the names are "Voice.aif.wvf" and "Voice.aif.snp".
    return LMString::string(folder->utf8() + "/" + name + suffix);
}

LMRef<LMString> KXWaveCache::getWaveformCachedFileName(_RKAudioClip* clip)
{
    return getFileName(clip, ".wvf");
}

LMRef<LMString> KXWaveCache::getSnapCacheFileName(_RKAudioClip* clip)
{
    return getFileName(clip, ".snp");
}

void KXWaveCache::saveImage(LMImage* image)
{
    LMRef<LMString> path = mClip ? getWaveformCachedFileName(mClip) : nullptr;
    if (!image || !path)
        return;
    createWaveImageFolderIfNecessary();
    LMRef<LMData> png = image->PNGRepresentation();
    if (!png || !isOrdinaryOrMissing(pathOf(path.get())))
        return;
    std::ofstream out(pathOf(path.get()), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->length()));
}

LMRef<LMImage> KXWaveCache::readWaveformImageFile(const LMString* path)
{
    if (!path)
        return nullptr;
    std::error_code error;
    const auto size = std::filesystem::file_size(pathOf(path), error);
    // A waveform row is at most 10000 pixels; a file far larger than such
    // an image's PNG is not one of ours.
    if (error || size == 0 || size > (64u << 20) || !std::filesystem::is_regular_file(pathOf(path), error))
        return nullptr;
    LMRef<LMImage> image = LMImage::imageWithContentsOfFile(pathOf(path));
    // The shape must be one that createWaveImage makes: no wider than a full row, give or take a
    // pixel, and a whole number of rows high.
    if (!image || image->pixelsWide() > kKXWaveWidestRow + 1 ||
        image->pixelsHigh() % static_cast<int32_t>(kKXWaveRowHeight) != 0)
        return nullptr;
    return image;
}

// ---- Slices ----

void KXWaveCache::idle()
{
    const bool show = KXPreferences::shouldShowWaveforms();
    if (!mFinishedReadingLoRes && !mForceHighRes) {
        std::vector<double>& list = getPercentagesLoRes();
        if (!list.empty()) {
            // Called for the level it leaves in the cache; the value itself is not needed.
            // Positions are taken from the back of the list, so this pass runs from the end of the
            // sound to its start.
            getWaveValue(list.back());
            list.pop_back();
        }
        if (list.empty())
            mFinishedReadingLoRes = true;
        redrawView(false);
        return;
    }
    // Reached with the low-resolution levels already in the cache, so this drawing has little or
    // nothing to read from the media.
    if (mFinishedReadingLoRes && !mImageLoRes && !mForceHighRes) {
        LMRef<LMImage> image;
        createWaveImage(kKXWaveLoResFramesPerPixel, &image, mColor.get(), false);
        setImageLoRes(image.get());
        return;
    }
    if (!mFinishedReadingHiRes) {
        const double before = getPercentFilled();
        // One read fills a run of blocks, and the search for the next empty one skips those the
        // low-resolution pass has measured.
        getWaveValueForSample(getNextSampleTimeEmpty(), 0);
        const double after = getPercentFilled();
        if (after >= 100.0)
            mFinishedReadingHiRes = true;
        if (show)
            redrawView(static_cast<int32_t>(before) / 5 != static_cast<int32_t>(after) / 5);
        return;
    }
    if (mDone)
        return;
    LMRef<LMImage> image;
    // Waits for the whole sound to be measured, since by then the loudest level is final and so is
    // the scale of the drawing.
    createWaveImage(kKXWaveHiResFramesPerPixel, &image, mColor.get(), false);
    setImageHiRes(image.get());
    redrawView(true);
    createWaveSnapLocs();
    mDone = true;
}

void KXWaveCache::forceWaveformHiRes()
{
    // While this is set idle passes over both low-resolution steps, so the loop goes straight to
    // filling the blocks and drawing the large image, and the caller waits for it. Once it is
    // cleared, later idle calls take up the low-resolution steps left undone.
    mForceHighRes = true;
    while (!getImageHiRes())
        idle();
    mForceHighRes = false;
}
