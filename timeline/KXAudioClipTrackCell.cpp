/*
 * Draws an audio clip's cell as a waveform or as its name, and offers the waveform's snap points
 * to the timeline. The waveform comes from the best source at hand: a high-resolution image from a
 * file or the wave cache, then a low-resolution image with a progress bar, then columns computed
 * from the cache's levels. Notifications that carry the clip's address lead to resets, which drop
 * images and cache and start again, but wait while the application is busy or playing. The wave
 * cache is made on demand and handed back to the wave controller.
 */
#include "timeline/KXAudioClipTrackCell.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXTimelineSnapping.h"
#include "timeline/KXTimelineView.h"

#include "audio/KXWaveCache.h"
#include "audio/KXWaveController.h"
#include "media/KXKSMovie.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/runloop/LMPerform.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKClipFileRef.h"
#include "platform/flint/FourCharCode.h"
#include "core/RKCoreState.h"
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/KXDebugFactory.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXImageUtil.h"
#include "shell/KXPreferences.h"
#include "shell/LMStringTruncator.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

KXAudioClipTrackCell::KXAudioClipTrackCell(KXTimelineAudioClipCell* cell) : mCell(cell)
{
    // The class's debug log context, registered when the class is first used.
    static const uint32_t context = [] {
        const uint32_t registered = KXDebugFactory::registerContext(LMString::string("audio clip cell").get());
        KXDebugLog("initialize", nullptr, registered);
        return registered;
    }();
    (void)context;
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &KXAudioClipTrackCell::clipFileRefUpdated, RKClipFileRefUpdatedNotification);
    center.addObserver(this, &KXAudioClipTrackCell::waveformInvalidated, RKWaveformInvalidatedNotification);
    center.addObserver(this, &KXAudioClipTrackCell::audioClipImported, "AudioClipImported");
}

KXAudioClipTrackCell::~KXAudioClipTrackCell()
{
    // Dropping mAlive makes delayed resets still waiting in the run loop find the cell gone. The
    // observers are removed before the members they use are destroyed.
    mAlive.reset();
    LMNotificationCenter::defaultCenter().removeObserver(this);
    destroyWaveCache();
}

_RKAudioClip* KXAudioClipTrackCell::audioClipOf(const DynamicTrackCell* cell)
{
    // The cast gives null for a null cell as well as for a cell of another kind, so callers can
    // pass any cell.
    auto* audio = dynamic_cast<const KXAudioClipTrackCell*>(cell);
    return audio ? audio->audioClip() : nullptr;
}

LMRef<LMString> KXAudioClipTrackCell::toolTipString() const
{
    _RKAudioClip* clip = audioClip();
    return clip && clip->name ? LMRef<LMString>(clip->name) : nullptr;
}

// The frame stands for the trimmed range, and the result is the part between in and out point.
// With frames 0 to 200 trimmed, in 50, out 150 and a frame at x = 10 that is 400 wide, the result
// starts at 110 and is 200 wide. Inconsistent points give the zero rectangle. The result is not
// clamped to the frame if the points lie outside the trimmed range.
LMRect KXAudioClipTrackCell::croppedCellRect(const _RKAudioClip* clip, LMRect f)
{
    if (!clip || f.size.width == 0.0f || f.size.height == 0.0f)
        return LMZeroRect;
    const auto length = static_cast<float>(clip->trimmedEndFrame - clip->trimmedStartFrame);
    if (!(length > 0.0f) || clip->trimmedStartFrame < 0 || clip->trimmedEndFrame <= 0 || clip->inPoint < 0 ||
        clip->outPoint <= 0 || clip->outPoint <= clip->inPoint)
        return LMZeroRect;
    const float left = f.size.width * static_cast<float>(clip->inPoint - clip->trimmedStartFrame) / length;
    const float right = f.size.width * static_cast<float>(clip->outPoint - clip->trimmedStartFrame) / length;
    const float width = right - left;
    if (!(width > 0.0f))
        return LMZeroRect;
    return LMMakeRect(f.origin.x + left, f.origin.y, width, f.size.height);
}

float KXAudioClipTrackCell::columnHeight(float height, double level)
{
    // The logarithm lifts quiet passages: level 0 gives 0 and level 1 the full height, but 0.1
    // already gives about 0.28 of it, so 11 of 40 instead of 4. The sign is ignored and larger
    // levels stop at the full height.
    const double magnitude = std::fabs(level);
    return height * static_cast<float>(std::min(1.0, std::log10(1.0 + 9.0 * magnitude)));
}

LMRef<LMString> KXAudioClipTrackCell::labelForWidth(const LMString* name, float visibleWidth)
{
    // A missing name or too narrow a cell gives an empty string, which the caller does not draw.
    // With 100 visible, if that reaches the minimum, a name up to 82 wide is kept whole and a
    // wider one is shortened to fit 90.
    if (!name || visibleWidth < kLabelMinWidth)
        return LMString::string();
    LMStringAttributes attributes;
    attributes.font = LMFont::fontWithName("SystemSans", 11.0f);
    if (LMStringSize(name->utf8(), attributes).width <= visibleWidth - 18.0f)
        return LMRef<LMString>(const_cast<LMString*>(name));
    return LMStringTruncator::centerTruncateString(name, visibleWidth - 10.0f);
}

LMColor* KXAudioClipTrackCell::waveformColor()
{
    // Made once and shared by the cells; the static keeps it alive, so callers get a borrowed
    // pointer.
    static LMRef<LMColor> colour = LMColor::colorWithCalibratedRed(69.0f / 255.0f, 38.0f / 255.0f, 97.0f / 255.0f, 1.0f);
    return colour.get();
}

// Waveforms.

bool KXAudioClipTrackCell::supportsWaves()
{
    // The answer is kept in mSupportsWaves: -1 for never asked, 0 for not yet, 1 for yes. A file
    // whose type is still 0 gives 0, and the first call after the type is known turns that into 1.
    // This method never takes a 1 back. Without a clip the last answer stands.
    const _RKAudioClip* clip = audioClip();
    if (!clip)
        return mSupportsWaves == 1;
    const _RKClipFileRef* file = clip->clipFile;
    constexpr OSType kProtectedSong = FourCC("m4p ");
    if (mSupportsWaves == -1)
        mSupportsWaves = file && file->fileType == kProtectedSong ? 1 : 0;
    // A file whose type is not known yet (an import under way) is asked
    // again until it is.
    if (mSupportsWaves == 0 && file && file->fileType != kProtectedSong && file->fileType != 0 &&
        file->fileType != kUnknownType)
        mSupportsWaves = 1;
    return mSupportsWaves == 1;
}

bool KXAudioClipTrackCell::readyForWaves()
{
    // The cast is also null when the cell has no movie, so a cell without one is not ready.
    return mCell && supportsWaves() && dynamic_cast<KXKSMovie*>(mCell->movie()) != nullptr;
}

// Creates the cache on the first call that finds the cell ready and returns the same one
// afterwards. Until then the result is null and the next call tries again, so callers must expect
// null.
KXWaveCache* KXAudioClipTrackCell::getWaveCache()
{
    if (!mWaveCache && readyForWaves())
        mWaveCache = KXWaveController::instance()->createWaveCache(dynamic_cast<KXKSMovie*>(mCell->movie()),
                                                                   waveformColor(), mCell->view(), audioClip());
    return mWaveCache;
}

void KXAudioClipTrackCell::destroyWaveCache()
{
    if (!mWaveCache)
        return;
    // The member is cleared before the controller is called, so anything that reaches this cell
    // during the destruction sees no cache, and a second call does nothing.
    KXWaveCache* cache = mWaveCache;
    mWaveCache = nullptr;
    KXWaveController::instance()->destroyWaveCache(cache);
}

void KXAudioClipTrackCell::resetWaveforms()
{
    // The delayed call comes back here and checks again, so a reset keeps being put off until
    // nothing plays and the application is idle.
    if (playingOrActive()) {
        scheduleResetWaveforms();
        return;
    }
    mImageHiRes = nullptr;
    mImageLoRes = nullptr;
    destroyWaveCache();
    destroySnapLocs();
    // Lets getWaveformImageHiRes try the file again later if the cell has no clip at this moment.
    mTriedCachedFile = false;
    mHiResFromFile = false;
    // The file is tried first because a stored image spares the work of reading the audio; a cache
    // is made only if there is none.
    if (!tryToGetCachedImageHiRes() && readyForWaves())
        getWaveCache();
}

bool KXAudioClipTrackCell::tryToGetCachedImageHiRes()
{
    if (!audioClip())
        return false;
    // Set before the read, so that a missing or unreadable file is not opened again by
    // getWaveformImageHiRes on each drawing.
    mTriedCachedFile = true;
    mImageHiRes = KXWaveCache::readWaveformImageFile(KXWaveCache::getWaveformCachedFileName(audioClip()).get());
    mHiResFromFile = mImageHiRes != nullptr;
    if (!mImageHiRes)
        return false;
    // The finished image makes the levels unnecessary.
    mImageLoRes = nullptr;
    destroyWaveCache();
    return true;
}

// Gives seconds: 30 while waveforms are switched off or the timeline is in a mode other than 0,
// otherwise 3 during playback or other work and 0.5 when idle.
double KXAudioClipTrackCell::getResetWaveformsDelayTime()
{
    KXTimelineView* timeline = KXTimelineView::instance();
    if (!KXPreferences::shouldShowWaveforms() || (timeline && timeline->mode() != 0))
        return 30.0;
    return playingOrActive() ? 3.0 : 0.5;
}

void KXAudioClipTrackCell::scheduleResetWaveforms()
{
    // The weak pointer is tested before the cell is touched, since the cell may be destroyed
    // before the delay ends. Calls are not merged: each one brings its own reset.
    std::weak_ptr<bool> alive = mAlive;
    LMPerformAfterDelay(
        [this, alive] {
            if (alive.lock())
                resetWaveforms();
        },
        getResetWaveformsDelayTime());
}

// The notification's object is a number that holds the clip's address. Address 0 is refused, or a
// cell without a clip would take it for its own.
bool KXAudioClipTrackCell::isMyClip(const LMNotification* notification) const
{
    auto* number = notification ? LMCast<LMNumber>(notification->object()) : nullptr;
    if (!number)
        return false;
    const uint64_t address = number->unsignedIntegerValue();
    return address != 0 && address == reinterpret_cast<uintptr_t>(audioClip());
}

void KXAudioClipTrackCell::clipFileRefUpdated(LMNotification* notification)
{
    if (isMyClip(notification))
        scheduleResetWaveforms();
}

// Removes the stored files at once, so that the next reset cannot read the outdated image back. No
// reset is scheduled here.
void KXAudioClipTrackCell::waveformInvalidated(LMNotification* notification)
{
    if (!isMyClip(notification))
        return;
    // The images in memory and the cache stay until the next reset.
    destroyCachedImageFiles();
    if (mCell)
        mCell->setMovie(nullptr);
    destroySnapLocs();
}

void KXAudioClipTrackCell::audioClipImported(LMNotification* notification)
{
    if (!isMyClip(notification))
        return;
    // If something is playing, this call merely schedules the reset; the low-resolution image is
    // therefore fetched below only when the reset has really run.
    resetWaveforms();
    if (!playingOrActive())
        if (KXWaveCache* cache = getWaveCache())
            mImageLoRes = cache->getImageLoRes();
}

void KXAudioClipTrackCell::destroyCachedImageFiles()
{
    _RKAudioClip* clip = audioClip();
    if (!clip)
        return;
    for (const LMRef<LMString>& path :
         {KXWaveCache::getWaveformCachedFileName(clip), KXWaveCache::getSnapCacheFileName(clip)}) {
        if (!path)
            continue;
        std::error_code error;
        const std::filesystem::path file(path->utf8());
        // The status is that of the path itself, so a symbolic link is removed and its target left
        // alone, and a directory is not touched. Errors go into the code instead of being thrown,
        // so a missing file does no harm.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)) ||
            std::filesystem::is_symlink(std::filesystem::symlink_status(file, error)))
            std::filesystem::remove(file, error);
    }
}

const std::vector<int32_t>* KXAudioClipTrackCell::getWaveSnapLocs()
{
    // The points are read once, and not before a high-resolution image exists; until then the
    // result is null and the next call tries again. The returned pointer refers to the member and
    // ends with destroySnapLocs.
    if (!mWaveSnapLocs && getWaveformImageHiRes()) {
        // An unreadable file counts as none: the list stays empty.
        std::optional<std::vector<int32_t>> read =
            audioClip() ? KXWaveCache::readSnapLocsFile(KXWaveCache::getSnapCacheFileName(audioClip()).get())
                        : std::nullopt;
        mWaveSnapLocs = read ? std::move(*read) : std::vector<int32_t>{};
    }
    return mWaveSnapLocs ? &*mWaveSnapLocs : nullptr;
}

void KXAudioClipTrackCell::addWaveSnapLocs(std::vector<KXSnapLocation>* destination, LMRect occupied)
{
    _RKAudioClip* clip = audioClip();
    const std::vector<int32_t>* points = clip && destination ? getWaveSnapLocs() : nullptr;
    if (!points || points->empty())
        return;
    // Points count from the clip's start, and both ends of the used range are included. With start
    // 1000, in 50 and out 150, points 50 to 150 become frames 1050 to 1150, and point 20 is
    // dropped. The sums are made in 64 bits so that they cannot overflow the 32-bit parts.
    const int64_t start = clip->startFrame;
    const int64_t lo = start + clip->inPoint;
    const int64_t hi = lo + (clip->outPoint - clip->inPoint);
    const float middle = occupied.origin.y + occupied.size.height * 0.5f;
    for (const int32_t point : *points) {
        const int64_t frame = start + point;
        if (lo <= frame && frame <= hi)
            destination->push_back({static_cast<int32_t>(frame), middle, middle});
    }
}

bool KXAudioClipTrackCell::playingOrActive()
{
    return RKIsAppBusy() || KXMainWindowNeighbours().monitorIsPlaying();
}

LMImage* KXAudioClipTrackCell::getWaveformImageHiRes()
{
    // A finished image from the cache replaces whatever the cell holds. mHiResFromFile is not set
    // for it, which lets drawWaveform fade it in.
    if (mWaveCache && mWaveCache->getFinishedReadingHiRes() && mWaveCache->getImageHiRes())
        mImageHiRes = mWaveCache->getImageHiRes();
    if (!mImageHiRes && !mTriedCachedFile && audioClip()) {
        // A waveform kept from an earlier session; an unreadable file counts
        // as none and the cache draws the waveform again.
        mTriedCachedFile = true;
        mImageHiRes = KXWaveCache::readWaveformImageFile(KXWaveCache::getWaveformCachedFileName(audioClip()).get());
        mHiResFromFile = mImageHiRes != nullptr;
    }
    return mImageHiRes.get();
}

LMImage* KXAudioClipTrackCell::getWaveformImageLoRes()
{
    // A null answer is not remembered, so each drawing asks again until the cache has an image to
    // give.
    if (!mImageLoRes)
        if (KXWaveCache* cache = getWaveCache())
            mImageLoRes = cache->getImageLoRes();
    return mImageLoRes.get();
}

// Drawing.

void KXAudioClipTrackCell::drawWithFrame(LMRect frame, DynamicTrackHost* host)
{
    // Without a host the whole frame counts as visible.
    drawInteriorWithFrame(frame, host ? host->visibleRect() : frame);
}

void KXAudioClipTrackCell::drawInteriorWithFrame(LMRect c, LMRect visible)
{
    _RKAudioClip* clip = audioClip();
    if (!clip)
        return;
    const LMRect cropped = croppedCellRect(c);
    // The label is fitted to the part that is both in use and on screen, so the name stays
    // readable when the cell is partly scrolled away.
    const LMRect t = LMIntersectionRect(visible, cropped);
    if (KXPreferences::shouldShowWaveforms() && readyForWaves()) {
        drawWaveform(c, visible);
    } else {
        LMRef<LMString> label = labelForWidth(clip->name, t.size.width);
        if (label && !label->utf8().empty()) {
            LMStringAttributes attributes;
            attributes.font = LMFont::fontWithName("SystemSans", 11.0f);
            attributes.foregroundColor = clip->selected ? LMColor::whiteColor() : LMColor::blackColor();
            const LMSize size = LMStringSize(label->utf8(), attributes);
            float centre = LMMidX(t);
            // A name that fits with room to spare in a partly visible cell gets its place from
            // both rectangles; a shortened one simply sits in the middle of the visible part.
            if (!(t == c) && size.width <= t.size.width - 18.0f)
                centre = DynamicMatrixGeometry::centerXForRectOfSize(size, t, c);
            LMStringDrawAtPoint(label->utf8(),
                                LMMakePoint(centre - size.width / 2.0f, LMMidY(c) - size.height / 2.0f),
                                attributes);
        }
    }
    if (RKIsAudioClipLocked(clip) && (!KXPreferences::shouldShowLockedAudioPinsOnlyWhenSelected() || clip->selected))
        if (LMRef<LMImage> pin = KXImageUtil::imageNamed("PushPin")) {
            const float span = static_cast<float>(clip->trimmedEndFrame - clip->trimmedStartFrame);
            // Also guards the division. With a span of 200 frames and a cell 400 wide, a pin at
            // frame 50 is drawn 100 from the left edge.
            if (span > 0.0f) {
                const float x = c.origin.x + c.size.width * static_cast<float>(clip->pushPins[0].pinFrameInAudio) / span;
                pin->drawAtPoint(LMMakePoint(x, c.origin.y), LMZeroRect, LMCompositeSourceOver, 1.0f);
            }
        }
}

void KXAudioClipTrackCell::drawWaveform(LMRect c, LMRect visible)
{
    _RKAudioClip* clip = audioClip();
    if (LMImage* hi = getWaveformImageHiRes()) {
        // An unselected clip is slightly faded and a selected one is drawn in full, except during
        // volume editing, when it steps back to 0.4.
        float opacity = 0.8f;
        if (clip->selected)
            opacity = KXPreferences::shouldEditVolumeLevels() ? 0.4f : 1.0f;
        // A waveform kept from an earlier session, or one that arrives while
        // the monitor plays, shows at once.
        if (mWaveStep == 0 && (mHiResFromFile || playingOrActive()))
            mWaveStep = kCrossFadeSteps + 1;
        bool fading = false;
        // mWaveStep counts the drawings of the fade; a value of kCrossFadeSteps or more means that
        // the high-resolution image stands alone.
        if (mWaveStep >= kCrossFadeSteps) {
            drawWaveformImage(clip, c, hi, opacity, mVerticalZoomLevel);
        } else if (LMImage* lo = mWaveCache ? getWaveformImageLoRes() : nullptr) {
            // Halfway through, both images have half their weight: the old one goes from
            // kLoResOpacity to 0 while the new one goes from 0 to its opacity.
            const float t = static_cast<float>(mWaveStep) / static_cast<float>(kCrossFadeSteps);
            drawWaveformImage(clip, c, lo, (1.0f - t) * kLoResOpacity, mVerticalZoomLevel);
            drawWaveformImage(clip, c, hi, t * opacity, mVerticalZoomLevel);
            ++mWaveStep;
            fading = true;
            // Each drawing makes one step, so the fade goes on only if another drawing follows.
            // The reference keeps the view alive until the delayed call has run.
            if (KXTimelineView* view = KXTimelineView::instance()) {
                LMRef<KXTimelineView> keep(view);
                LMPerformAfterDelay([keep] { keep->setNeedsDisplay(true); }, kCrossFadeInterval);
            }
        } else {
            mWaveStep = kCrossFadeSteps + 1;
            drawWaveformImage(clip, c, hi, opacity, mVerticalZoomLevel);
        }
        // The image stays with the cell; a finished cache has nothing more
        // to give once the fade is over and nothing plays.
        if (mWaveCache && mWaveCache->getDone() && !fading && !playingOrActive())
            destroyWaveCache();
        return;
    }
    if (LMImage* lo = getWaveformImageLoRes()) {
        drawWaveformImage(clip, c, lo, kLoResOpacity, mVerticalZoomLevel);
        const LMRect p = croppedCellRect(c);
        const LMRect bar = LMMakeRect(p.origin.x + 1.0f, p.origin.y + 1.0f, p.size.width - 2.0f, 2.0f);
        if (bar.size.width > 0.0f) {
            LMColor::blackColor()->setFill();
            LMRectFill(bar);
            // The black bar is the full length and the red one the share already read: at 40
            // percent, a bar 100 wide is red for its first 40.
            const double filled = mWaveCache ? mWaveCache->getPercentFilled() : 0.0;
            LMColor::colorWithCalibratedRed(1.0f, 0.0f, 0.0f, 1.0f)->setFill();
            LMRectFill(LMMakeRect(bar.origin.x, bar.origin.y, bar.size.width * static_cast<float>(filled / 100.0),
                                  bar.size.height));
        }
        return;
    }
    drawLevels(c, visible);
}

// Last resort before any image exists: one column per unit of width, centred vertically. The clip
// must not be null, which drawInteriorWithFrame has checked. Without a cache the levels are 0 and
// the columns have no height.
void KXAudioClipTrackCell::drawLevels(LMRect c, LMRect visible)
{
    KXWaveCache* cache = getWaveCache();
    KXTimelineView* view = KXTimelineView::instance();
    const float ppf = view ? view->pixelsPerFrame() : 0.0f;
    // The cropped rectangle can reach beyond the cell, so it is cut back to it first.
    const LMRect w = KXWaveCache::getCellWaveRect(LMIntersectionRect(c, croppedCellRect(c)));
    const LMRect r = LMIntersectionRect(visible, w);
    if (LMIsEmptyRect(r))
        return;
    waveformColor()->setFill();
    const double samplesPerFrame = cache ? cache->getSamplesPerFrame() : 0.0;
    // Columns count from the cell's left edge, frame 0 of the media lying
    // at the trimmed start.
    const auto first = static_cast<int32_t>(std::trunc(r.origin.x) - std::trunc(c.origin.x));
    const auto count = static_cast<int32_t>(std::trunc(r.size.width));
    const double startFrame = audioClip()->trimmedStartFrame;
    float x = r.origin.x;
    for (int32_t p = first; p < first + count; ++p, x += 1.0f) {
        double level = 0.0;
        if (cache && ppf > 0.0f) {
            // With 2 pixels per frame and a trimmed start of 100, column 50 stands for frame 125;
            // at 1600 samples per frame that is sample 200000. Since columns do not count from the
            // visible edge, scrolling leaves the waveform's shape unchanged.
            const double frame = startFrame + static_cast<double>(static_cast<float>(p) * (1.0f / ppf));
            const auto sample = static_cast<int32_t>(frame * samplesPerFrame);
            level = std::clamp(cache->getWaveValueForSampleAvg(sample, 0), -1.0, 1.0);
        }
        const float b = columnHeight(r.size.height, level);
        LMRectFill(LMMakeRect(x, r.origin.y + r.size.height * 0.5f - b * 0.5f, 1.0f, b));
    }
}

void KXAudioClipTrackCell::increaseVerticalZoom()
{
    // The level is a step count, not a factor; drawWaveformImage turns it into a power of 0.9.
    if (mVerticalZoomLevel < kMaxVerticalZoom)
        ++mVerticalZoomLevel;
}

void KXAudioClipTrackCell::decreaseVerticalZoom()
{
    if (mVerticalZoomLevel > kMinVerticalZoom)
        --mVerticalZoomLevel;
}

// The image holds the waveform as strips stacked in y, and strip k covers the k-th equal part of
// the cell. With 3 strips 500 wide and a cell 300 wide, each strip fills 100.
void KXAudioClipTrackCell::drawWaveformImage(const _RKAudioClip* clip, LMRect c, const LMImage* image, float fraction,
                                             int32_t zoomLevel)
{
    if (!image || c.size.width <= 0.0f)
        return;
    const float iw = image->size().width;
    const float ih = image->size().height;
    const auto n = static_cast<int32_t>(std::trunc(ih / kStripHeight));
    // An image lower than one strip draws nothing, and the divisions below never see 0.
    if (n <= 0)
        return;
    // Computed from the whole number of strips, so that they share the image's height without a
    // remainder.
    const float sh = ih / static_cast<float>(n);
    const float dw = c.size.width / static_cast<float>(n);
    const LMRect p = croppedCellRect(clip, c);
    const bool leftCropped = p.origin.x != c.origin.x;
    const bool rightCropped = LMMaxX(p) != LMMaxX(c);
    const float total = iw * static_cast<float>(n);
    // d1 and d2 are the crop edges in the view, s1 and s2 the same edges measured along the strips
    // laid end to end. In the example above, cropping the left half gives d1 at 150 from the
    // cell's edge and s1 = 750 of 1500.
    float d1 = 0, s1 = 0, d2 = 0, s2 = 0;
    if (leftCropped) {
        const float t1 = (p.origin.x - c.origin.x) / c.size.width;
        d1 = c.origin.x + c.size.width * t1;
        s1 = total * t1;
    }
    if (rightCropped) {
        const float t2 = (LMMaxX(c) - LMMaxX(p)) / c.size.width;
        d2 = LMMaxX(c) - c.size.width * t2;
        s2 = total - total * t2;
    }
    // Less than 1 for positive levels: level 2 takes 0.81 of a strip's height and stretches it
    // over the cell, so the waveform grows by about 1.23.
    const float z = std::pow(0.9f, static_cast<float>(zoomLevel));
    for (int32_t k = n - 1; k >= 0; --k) {
        float dx = c.origin.x + static_cast<float>(k) * dw;
        float w = dw, sx = 0, swd = iw;
        const float sy = static_cast<float>(k) * sh;
        if (rightCropped) {
            // The strip that holds the right edge is shortened in source and view by the same
            // share. With a quarter cropped, strip 2 keeps 125 of 500 in the image and 25 of 100
            // in the view; strips beyond the edge are skipped.
            if (dx < d2 && d2 < dx + dw) {
                swd = s2 - static_cast<float>(k) * iw;
                w = d2 - dx;
            } else if (d2 <= dx) {
                continue;
            }
        }
        if (leftCropped) {
            // Comes after the right crop and uses the width already shortened, so a strip that
            // holds both edges is cut correctly on both sides. With s1 = 750, strip 1 starts at
            // 250 in the image and fills the 50 from d1 on.
            if (dx < d1 && d1 < dx + w) {
                sx = s1 - static_cast<float>(k) * iw;
                swd -= sx;
                w = (dx + w) - d1;
                dx = d1;
            } else if (dx + w <= d1) {
                continue;
            }
        }
        // Leaves out slivers that the crop arithmetic has reduced to nothing or rounded below 0.
        if (!(w > 0.0f && sx >= 0.0f && swd > 0.0f))
            continue;
        const float shz = sh * z;
        // The slice is taken from the middle of the strip: with sh 100 and shz 81 it begins 9.5
        // into it, so zooming grows evenly from the centre line.
        image->drawInRect(LMMakeRect(dx, c.origin.y, w, c.size.height),
                          LMMakeRect(sx, sy + (sh - shz) * 0.5f, swd, shz), LMCompositeSourceOver, fraction);
    }
}
