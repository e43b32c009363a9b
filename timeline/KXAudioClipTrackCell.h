#pragma once
// How the voice and music tracks show the repository's cell of one audio
// clip record: the clip's name, or its waveform (the finished
// high-resolution image, kept in the project's "Audio Waveforms" folder, the
// low-resolution image with the reading progress under it while the cache
// works, or the cache's levels while neither image exists), and the push pin
// of a clip locked to a video clip. Only the audible part of the clip, between
// its in and out points, is drawn; the track draws the backing under it.
#include "timeline/DynamicTrackHost.h"
#include "timeline/KXTimelineAudioClipCell.h"

#include "core/RKAudioClip.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct KXSnapLocation;
class KXWaveCache;
class LMNotification;
class LMView;

class KXAudioClipTrackCell : public DynamicTrackCell {
public:
    // An image this many points high per strip of the waveform.
    static constexpr float kStripHeight = 29.0f;
    // The name hides below this visible width.
    static constexpr float kLabelMinWidth = 26.0f;
    static constexpr float kLoResOpacity = 0.3f;
    // The high-resolution waveform fades in over the low-resolution one in
    // this many passes, one every 0.1 s; past it the fade is over.
    static constexpr int32_t kCrossFadeSteps = 25;
    static constexpr double kCrossFadeInterval = 0.1;

    explicit KXAudioClipTrackCell(KXTimelineAudioClipCell* cell);
    ~KXAudioClipTrackCell() override;

    KXTimelineAudioClipCell* clipCell() const noexcept { return mCell.get(); }
    _RKAudioClip* audioClip() const noexcept { return mCell ? mCell->audioClip() : nullptr; }
    bool isAudioClipCell() const override { return true; }
    LMRef<LMString> toolTipString() const override;
    // The audio clip of a track cell; none for any other cell.
    static _RKAudioClip* audioClipOf(const DynamicTrackCell* cell);

    // The audible part of a cell rectangle: the zero rectangle for a clip
    // whose trimmed range or crop is empty or out of order.
    static LMRect croppedCellRect(const _RKAudioClip* clip, LMRect frame);
    LMRect croppedCellRect(LMRect frame) const { return croppedCellRect(audioClip(), frame); }

    // The name, waveform and push pin over the cell rectangle; the view's
    // visible rectangle bounds what is drawn.
    void drawInteriorWithFrame(LMRect frame, LMRect visible);
    void drawWithFrame(LMRect frame, DynamicTrackHost* host) override;

    // Waveform images laid as strips side by side over the cell, only over
    // its audible part; the vertical zoom level keeps the middle 0.9^level
    // of each strip's height.
    static void drawWaveformImage(const _RKAudioClip* clip, LMRect frame, const LMImage* image, float fraction,
                                  int32_t zoomLevel);
    // The height of one level column of a rectangle h high: logarithmic in
    // the level's magnitude, full height at 1.0.
    static float columnHeight(float height, double level);
    // The name shown in a visible part this wide: empty below the minimum,
    // centre-truncated when it does not fit.
    static LMRef<LMString> labelForWidth(const LMString* name, float visibleWidth);

    // The waveform's vertical zoom, -2 to 11 (0 for a new cell): the up and
    // down arrows of the timeline raise and lower it one level at a time.
    static constexpr int32_t kMinVerticalZoom = -2;
    static constexpr int32_t kMaxVerticalZoom = 11;
    int32_t verticalZoomLevel() const noexcept { return mVerticalZoomLevel; }
    void increaseVerticalZoom();
    void decreaseVerticalZoom();

    // Whether the clip's media can show a waveform, decided on the first
    // call: a protected song ('m4p ') can; a clip without a file cannot;
    // any other file can as soon as its type is known (neither 0 nor
    // '????'), asked again on every call until then. Once yes, always yes.
    bool supportsWaves();
    // The waveform's pieces.
    bool readyForWaves();
    KXWaveCache* getWaveCache();
    void destroyWaveCache();
    LMImage* getWaveformImageHiRes();
    LMImage* getWaveformImageLoRes();
    // Throws away the images, the cache and the snap points and starts
    // again from the ".wvf" file or a new cache; while the monitor plays or
    // the core is busy it tries again after getResetWaveformsDelayTime().
    void resetWaveforms();
    // Seconds before a postponed reset: 30 with waveforms hidden or in the
    // clip viewer, 3 while playing or busy, else 0.5.
    static double getResetWaveformsDelayTime();
    // Whether a notification's object (a number holding a clip record's
    // address) names this cell's clip; 0 names none.
    bool isMyClip(const LMNotification* notification) const;
    // Deletes the clip's ".wvf" and ".snp" files.
    void destroyCachedImageFiles();
    bool hasWaveformImages() const noexcept { return mImageHiRes || mImageLoRes; }

    // The waveform's snap points, media frames of the clip read from the
    // ".snp" file once the high-resolution image exists; none before.
    const std::vector<int32_t>* getWaveSnapLocs();
    void destroySnapLocs() { mWaveSnapLocs.reset(); }
    // Appends the snap points that fall in the audible part, as timeline
    // frames, at the vertical middle of the track's occupied rectangle.
    void addWaveSnapLocs(std::vector<KXSnapLocation>* destination, LMRect occupied);
    static LMColor* waveformColor();
    int32_t crossFadeStep() const noexcept { return mWaveStep; }
    // Whether the monitor plays or the core is busy: waveform work waits.
    static bool playingOrActive();

private:
    void waveformInvalidated(LMNotification* notification);
    void clipFileRefUpdated(LMNotification* notification);
    void audioClipImported(LMNotification* notification);
    void scheduleResetWaveforms();
    bool tryToGetCachedImageHiRes();
    void drawWaveform(LMRect frame, LMRect visible);
    void drawLevels(LMRect frame, LMRect visible);

    LMRef<KXTimelineAudioClipCell> mCell;
    KXWaveCache* mWaveCache = nullptr;
    LMRef<LMImage> mImageHiRes;
    LMRef<LMImage> mImageLoRes;
    bool mTriedCachedFile = false;
    bool mHiResFromFile = false;
    int32_t mWaveStep = 0;
    int32_t mVerticalZoomLevel = 0;
    // -1 not yet known, 0 no, 1 yes.
    int32_t mSupportsWaves = -1;
    std::optional<std::vector<int32_t>> mWaveSnapLocs;
    // Delayed resets hold this weakly: a cell gone by then is not reset.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
