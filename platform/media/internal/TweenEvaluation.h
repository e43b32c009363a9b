#pragma once
// Reading a tween track's value at a movie time, keeping the sample last
// read so that evaluating it frame after frame stays cheap.
#include "platform/media/internal/MovieModel.h"

namespace ksmodel {

class TweenEvaluator {
public:
    explicit TweenEvaluator(const TrackRecord* track) : mTrack(track) {}
    // false before the track's first sample and for tracks that are not
    // short-integer tweens (see KSGetTweenTrackValue).
    bool ValueAt(double movieTime, double* value);

private:
    bool Evaluate(double mediaTime, double* value);
    bool Load(std::int64_t mediaTime);

    const TrackRecord* mTrack;
    bool mLoaded = false;
    std::int64_t mSampleStart = 0;
    std::int64_t mSampleEnd = 0;
    double mFrom = 0;
    double mTo = 0;
    double mOffset = 0;
    double mDuration = 0;
};

} // namespace ksmodel
