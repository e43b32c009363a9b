#pragma once
// The waveform of one audio clip's media file: one level (0 to 127) for
// every block of 512 sample frames, the low-resolution (15360 frames per
// pixel) and high-resolution (512 frames per pixel) images drawn from them,
// and the silent stretches as snap locations in video frames. The work is
// done one slice at a time (idle), driven by KXWaveController; any lookup
// of a block not yet read reads it at once. The finished high-resolution
// image and the snap locations are kept in the project's "Audio Waveforms"
// folder as "<media file name>.wvf" (PNG) and "<media file name>.snp" (a
// count and that many 32-bit big-endian frame numbers, in pairs).
#include "core/RKForeignTypes.h"
#include "media/KXKSMovie.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMImage.h"
#include "platform/media/KSTypes.h"

#include <cstdint>
#include <optional>
#include <vector>

class LMView;

inline constexpr int32_t kKXWaveBlockFrames = 512;
inline constexpr int32_t kKXWaveReadFrames = 16384;
inline constexpr int32_t kKXWaveWindowFrames = 400;
inline constexpr int32_t kKXWaveHiResFramesPerPixel = 512;
inline constexpr int32_t kKXWaveLoResFramesPerPixel = 15360;
inline constexpr float kKXWaveWidestRow = 10000;
inline constexpr float kKXWaveRowHeight = 29;
inline constexpr float kKXWaveBandInset = 2;
inline constexpr double kKXWaveNormalizationThreshold = 12.7;
inline constexpr double kKXWaveSilence = 0.001;

class KXWaveCache : public LMObject {
public:
    // Keeps the movie and colour; the view and the clip stay their owners'.
    // Records the fractions the low-resolution pass will read.
    KXWaveCache(KXKSMovie* movie, LMColor* color, LMView* view, _RKAudioClip* clip);
    ~KXWaveCache() override;

    // ---- What the audio clip cells use ----
    // The low-resolution image, drawn now (reading what it needs) when
    // there is none yet.
    LMImage* getImageLoRes();
    bool imageLoResAvail() const { return mImageLoRes.get() != nullptr; }
    // nil while the high-resolution pass has not ended.
    LMImage* getImageHiRes() const { return mImageHiRes.get(); }
    bool getFinishedReadingLoRes() const { return mFinishedReadingLoRes; }
    bool getFinishedReadingHiRes() const { return mFinishedReadingHiRes; }
    double getPercentFilled();
    bool getDone() const { return mDone; }
    // Runs slices until the high-resolution image exists.
    void forceWaveformHiRes();
    // The waveform band inside a cell or row rectangle.
    static LMRect getCellWaveRect(LMRect rect);
    double getSamplesPerFrame();
    // The averaged magnitude around a frame (channel 0).
    double getWaveValueForSampleAvg(int32_t frame, int32_t channel);
    // The clip's cache files; nil without a project path, a media file or a
    // file name.
    static LMRef<LMString> getWaveformCachedFileName(_RKAudioClip* clip);
    static LMRef<LMString> getSnapCacheFileName(_RKAudioClip* clip);
    // The cache files read back; nil for a missing or unreadable file (the
    // waveform is then computed again).
    static LMRef<LMImage> readWaveformImageFile(const LMString* path);
    static std::optional<std::vector<int32_t>> readSnapLocsFile(const LMString* path);
    // Appends the snap pairs to the list, reading the ".snp" file first when
    // the cache has none and has not read it yet.
    void addWaveSnapLocs(std::vector<int32_t>* list);
    const std::vector<int32_t>& getSnapLocs() const { return mSnapLocs; }
    void setSnapLocs(std::vector<int32_t> list) { mSnapLocs = std::move(list); }
    void setColor(LMColor* color) { mColor = color; }
    KXKSMovie* getMovie() const { return mMovie.get(); }
    void setMovie(KXKSMovie* movie);

    // ---- One slice of work ----
    void idle();

    // ---- Inner operations ----
    double getWaveValue(double fraction);
    double getWaveValueForSample(int32_t frame, int32_t channel);
    int32_t getCachedValue(int32_t frame, int32_t channel);
    void setCachedValue(int32_t frame, int32_t channel, int32_t level);
    bool cacheValid(int32_t frame, int32_t channel);
    // Levels of the blocks covered by a read of `bytes` bytes starting at
    // `startFrame`.
    void setCachedValuesFromBuffer(const uint8_t* buffer, int64_t bytes, int32_t channels, int32_t startFrame);
    // The weighted mean magnitude of a window of frames, on the scale of
    // the sample size (a float sample counts on the 32-bit scale).
    uint64_t sincFilterBuffer(const uint8_t* frames, int32_t count, int32_t channels) const;
    static double getSincValue(int32_t position, int32_t count);
    int32_t decimateValue(uint64_t mean) const;
    double getNormalizationFactor() const;
    int32_t getNumChan();
    int32_t getSampleSize();
    int32_t getNumSamplesInFilePerChannel();
    int32_t getTotalNumSamples();
    int32_t getNextSampleTimeEmpty();
    // Draws the image at frames-per-pixel R into *image, or with preflight
    // only records the fractions it would read.
    void createWaveImage(int32_t framesPerPixel, LMRef<LMImage>* image, LMColor* color, bool preflight);
    void drawWaveformPiece(LMRect row, double start, double finish, bool preflight, int32_t framesPerPixel);
    void drawWaveformSample(LMRect column, double value);
    void createWaveSnapLocs();
    int32_t findNextZero(int32_t frame);
    int32_t findNextNonZero(int32_t frame);
    void saveSnapLocs();
    bool readSnapLocs();
    void saveImage(LMImage* image);
    void setImageHiRes(LMImage* image);
    void setImageLoRes(LMImage* image) { mImageLoRes = image; }
    std::vector<double>& getPercentagesLoRes() { return mPercentagesLoRes; }
    std::vector<double>& getPercentagesHiRes() { return mPercentagesHiRes; }
    int32_t getMaxValueFound() const { return mMaxValueFound; }
    // The cache folder: "Audio Waveforms" beside the project file.
    static LMRef<LMString> getWaveFolderPath();
    static void createWaveImageFolderIfNecessary();
    static LMRef<LMString> getFileName(_RKAudioClip* clip, const char* suffix);

private:
    // How the media's samples are coded.
    enum class Coding { Signed, OffsetBinary, Float };
    void ensureSampleDescriptionRead();
    std::vector<uint8_t>& waveData();
    int64_t sampleAt(const uint8_t* sample) const;
    void redrawView(bool now);

    LMRef<KXKSMovie> mMovie;
    std::vector<uint8_t> mWaveData1;
    int32_t mNumSamplesInFilePerChannel = -1;
    Handle mDataHandle = nullptr;
    int32_t mFillLine = 0;
    int32_t mNumChan = 0;
    int32_t mSampleSize = 0;
    Coding mCoding = Coding::Signed;
    bool mLittleEndian = false;
    bool mUncompressed = false;
    bool mFinishedReadingLoRes = false;
    bool mFinishedReadingHiRes = false;
    std::vector<double> mPercentagesHiRes;
    std::vector<double> mPercentagesLoRes;
    LMRef<LMImage> mImageHiRes;
    LMRef<LMImage> mImageLoRes;
    LMRef<LMColor> mColor;
    LMView* mView = nullptr;
    double mPercentFilled = 0;
    bool mForceHighRes = false;
    bool mSampleDescriptionRead = false;
    std::vector<int32_t> mSnapLocs;
    bool mSavedSnapLocs = false;
    bool mReadSnapLocs = false;
    _RKAudioClip* mClip = nullptr;
    int32_t mMaxValueFound = 0;
    bool mDone = false;
};
