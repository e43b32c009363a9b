#include "effects/KXFrameworkEffects.h"

#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "effects/RKApplyPlugin.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "platform/media/KSErrors.h"

#include <vector>

namespace {

// Movie time runs at 100 units a frame.
constexpr TimeValue kUnitsPerFrame = 100;

Movie CellMovieOf(LMObject* cell)
{
    if (!cell)
        return nullptr;
    LMRef<LMObject> movie = RKTimeline().cellMovie(cell);
    auto* clipMovie = dynamic_cast<KXKSMovie*>(movie.get());
    return clipMovie ? clipMovie->KSMovie() : nullptr;
}

// Puts back a clip's speed and direction, and has its cell make its movie
// again from them, when the preview is done with the pane's values.
class SpeedRestorer {
public:
    SpeedRestorer(_RKClip* clip, LMObject* cell)
        : mClip(clip), mCell(cell), mSpeed(clip->clipSpeed), mReverse(clip->reverseDirection)
    {
    }
    ~SpeedRestorer()
    {
        mClip->clipSpeed = mSpeed;
        mClip->reverseDirection = mReverse;
        try {
            if (mCell)
                RKTimeline().setCellMovie(mCell, nullptr);
        } catch (...) {
            // The cell keeps the preview's movie until its next rebuild.
        }
    }
    SpeedRestorer(const SpeedRestorer&) = delete;
    SpeedRestorer& operator=(const SpeedRestorer&) = delete;

private:
    _RKClip* mClip;
    LMObject* mCell;
    float mSpeed;
    std::uint8_t mReverse;
};

} // namespace

OSErr KXGetFirstVideoTrack(Movie movie, Track* track)
{
    Track found = movie ? GetMovieIndTrackType(movie, 1, kCharacteristicCanSendVideo,
                                               movieTrackCharacteristic | movieTrackEnabledOnly)
                        : nullptr;
    if (track)
        *track = found;
    return found ? noErr : invalidTrack;
}

void KXApplyEffectToSelectedClips(const std::function<Handle()>& askForDescription)
{
    if (!RKIsProjectOpen())
        return;
    std::vector<_RKClip*> clips;
    for (auto* clip = RKGetProject()->timelineClips; clip; clip = static_cast<_RKClip*>(clip->next))
        if (clip->selected)
            clips.push_back(clip);
    if (clips.empty() || !askForDescription)
        return;
    Handle description = askForDescription();
    if (!description)
        return;
    for (_RKClip* clip : clips) {
        RKSetClipEffectDescription(clip, description);
        if (clip->clipCell)
            RKTimeline().setCellMovie(clip->clipCell, nullptr);
    }
    RKMediaLayer().updateMainMovie();
}

Movie KXNewEffectPreviewMovieForClip(_RKClip* clip, const _PluginRec* plugin, KXSpeedPreviewSettings speed)
{
    if (!clip)
        return nullptr;
    LMRef<LMObject> cell = RKTimeline().cellForRKClip(clip);
    if (!RKIsSpeedPlugin(plugin))
        return KXKSUtils::NewMovieCopyRange(CellMovieOf(cell.get()), static_cast<TimeValue>(clip->inPoint) * kUnitsPerFrame,
                                            static_cast<TimeValue>(clip->outPoint) * kUnitsPerFrame);
    const SpeedRestorer restore(clip, cell.get());
    clip->clipSpeed = -speed.slider;
    clip->reverseDirection = speed.reverse ? 1 : 0;
    if (cell)
        RKTimeline().setCellMovie(cell.get(), nullptr);
    Movie movie = CellMovieOf(cell.get());
    if (speed.slider != 0.0f || speed.reverse)
        return KXKSUtils::NewMovieCopy(movie);
    return KXKSUtils::NewMovieCopyRange(movie, static_cast<TimeValue>(clip->inPoint) * kUnitsPerFrame,
                                        static_cast<TimeValue>(clip->outPoint) * kUnitsPerFrame);
}
