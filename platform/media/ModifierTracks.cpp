// Modifier tracks: media input maps, removing track references, and the
// values of tween tracks.
#include "platform/media/KSModifierTracks.h"
#include "platform/media/internal/TweenEvaluation.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using ksmodel::Fail;
using ksmodel::Succeed;

// Copies a media's input map in and out as atom containers, removes single track references, and
// computes the value of a tween track at a movie time. That value passes through three steps:
// ValueAt turns movie time into media time through the edit list, Evaluate interpolates, and Load
// reads the sample covering the time. The evaluator keeps the loaded sample's span and end values,
// so further times inside that span need no new read.
OSErr GetMediaInputMap(Media media, KSAtomContainer* inputMap)
{
    if (!media || !inputMap)
        return Fail(!media ? invalidMedia : paramErr);
    *inputMap = nullptr;
    // No map is a success with a null handle, so callers must test the handle as well as the
    // result.
    if (media->inputMap.empty())
        return Succeed();
    // The caller gets its own copy and must dispose of it; edits to it reach the media only
    // through SetMediaInputMap.
    Handle copy = nullptr;
    if (OSErr status = PtrToHand(media->inputMap.data(), &copy, static_cast<long>(media->inputMap.size())))
        return Fail(status);
    *inputMap = copy;
    return Succeed();
}

OSErr SetMediaInputMap(Media media, KSAtomContainer inputMap)
{
    if (!media)
        return Fail(invalidMedia);
    // A null handle removes the map, whereas a handle whose master pointer is null is an error.
    if (!inputMap) {
        media->inputMap.clear();
        return Succeed();
    }
    if (!*inputMap)
        return Fail(nilHandleErr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*inputMap);
    const auto size = static_cast<std::size_t>(GetHandleSize(inputMap));
    // Checked before the assignment, so a malformed container leaves the old map in place.
    if (!KSIsValidAtomContainer(bytes, size))
        return Fail(paramErr);
    media->inputMap.assign(bytes, bytes + size);
    return Succeed();
}

OSErr DeleteTrackReference(Track track, OSType referenceType, long index)
{
    if (!track)
        return Fail(invalidTrack);
    auto found = track->references.find(referenceType);
    if (found == track->references.end() || index < 1 || index > static_cast<long>(found->second.size()))
        return Fail(badTrackIndex);
    // Indexes are 1-based and later references move down: after deleting 2 of 3, the old third is
    // number 2.
    found->second.erase(found->second.begin() + (index - 1));
    // An empty list must not stay behind: KSIsEffectTrack takes a non-empty reference map to mean
    // that references exist.
    if (found->second.empty())
        track->references.erase(found);
    return Succeed();
}

namespace ksmodel {

// Reads the tween sample that covers the media time.
bool TweenEvaluator::Load(std::int64_t mediaTime)
{
    // Cleared first, so after a failed load Evaluate cannot reuse the previous sample's values.
    mLoaded = false;
    const MediaRecord* media = mTrack->media.get();
    // Finds the first run starting after the time; the one before it is the candidate. This needs
    // runs sorted by firstTime.
    auto run = std::upper_bound(media->runs.begin(), media->runs.end(), mediaTime,
                                [](std::int64_t t, const SampleRun& r) { return t < r.firstTime; });
    if (run == media->runs.begin())
        return false;
    --run;
    // A run at 100 with duration 20 and count 3 covers 100 to 159. Rejecting durations of zero or
    // less also protects the division below.
    if (run->duration <= 0 || mediaTime >= run->firstTime + std::int64_t{run->duration} * run->count)
        return false;
    if (run->dataRefIndex < 1 || run->dataRefIndex > media->dataRefs.size())
        return false;
    // In that run, time 145 gives 45 / 20 = 2, the third sample, which starts at 140.
    const std::int64_t index = (mediaTime - run->firstTime) / run->duration;
    // The sample's size comes from the file: it is checked against the data
    // before anything is allocated for it.
    const DataRef& data = media->dataRefs[run->dataRefIndex - 1];
    const std::int64_t at = run->offset + index * run->sampleSize;
    if (OSErr status = CheckDataRange(data, at, run->sampleSize)) {
        SetError(status);
        return false;
    }
    std::vector<std::uint8_t> bytes(run->sampleSize);
    if (OSErr status = ReadData(data, at, bytes.size(), bytes.data())) {
        SetError(status);
        return false;
    }
    if (!KSIsValidAtomContainer(bytes.data(), bytes.size()))
        return false;
    Handle container = nullptr;
    if (PtrToHand(bytes.data(), &container, static_cast<long>(bytes.size())))
        return false;
    // The size must match exactly; a shorter or longer atom counts as missing.
    auto field = [&](KSAtom entry, KSAtomType type, void* out, long size) {
        long actual = 0;
        const KSAtom atom = KSFindChildByIndex(container, entry, type, 1, nullptr);
        return atom && KSCopyAtomDataToPtr(container, atom, true, size, out, &actual) == noErr && actual == size;
    };
    std::uint8_t kind[4], values[4], offset[4], duration[4];
    const KSAtom entry = KSFindChildByIndex(container, kParentAtomIsContainer, kTweenEntry, 1, nullptr);
    const bool ok = entry && field(entry, kTweenType, kind, 4) && field(entry, kTweenData, values, 4) &&
                    field(entry, kTweenStartOffset, offset, 4) && field(entry, kTweenDuration, duration, 4) &&
                    static_cast<std::int32_t>(KSReadBE32(kind)) == kTweenTypeShort;
    // The fields were copied to local buffers, so the container can go before they are parsed, on
    // success and failure alike.
    DisposeHandle(container);
    if (!ok)
        return false;
    mSampleStart = run->firstTime + index * run->duration;
    mSampleEnd = mSampleStart + run->duration;
    mFrom = static_cast<std::int16_t>(KSReadBE16(values));
    mTo = static_cast<std::int16_t>(KSReadBE16(values + 2));
    mOffset = static_cast<std::int32_t>(KSReadBE32(offset));
    mDuration = static_cast<std::int32_t>(KSReadBE32(duration));
    mLoaded = true;
    return true;
}

bool TweenEvaluator::Evaluate(double mediaTime, double* value)
{
    // Floor, not truncation: -0.5 must become -1, before the first sample at 0, rather than 0.
    const auto whole = static_cast<std::int64_t>(std::floor(mediaTime));
    if (!(mLoaded && whole >= mSampleStart && whole < mSampleEnd) && !Load(whole))
        return false;
    // A tween without a positive duration is complete at once and yields mTo.
    double fraction = 1.0;
    // With start 100, offset 10 and duration 40, time 120 gives (120 - 100 - 10) / 40 = 0.25. The
    // clamp holds mFrom before the offset and mTo after the tween ends.
    if (mDuration > 0)
        fraction = std::clamp((mediaTime - static_cast<double>(mSampleStart) - mOffset) / mDuration, 0.0, 1.0);
    *value = mFrom + (mTo - mFrom) * fraction;
    return true;
}

bool TweenEvaluator::ValueAt(double movieTime, double* value)
{
    if (!mTrack || !mTrack->media || mTrack->media->handlerType != TweenMediaType || !mTrack->movie)
        return false;
    const double toMedia = static_cast<double>(mTrack->media->timeScale) / mTrack->movie->timeScale;
    double start = 0;
    const Edit* lastPlayed = nullptr;
    for (const Edit& edit : mTrack->edits) {
        const double end = start + static_cast<double>(edit.duration);
        // A media time of -1 marks an empty edit, which still advances start below.
        if (edit.mediaTime != -1) {
            if (movieTime >= start && movieTime < end) {
                const double mediaTime =
                    static_cast<double>(edit.mediaTime) + (movieTime - start) * toMedia * edit.rate / kFixed1;
                return Evaluate(mediaTime, value);
            }
            // Gaps do not replace lastPlayed, so a time beyond a trailing gap still finds the edit
            // before it.
            if (end <= movieTime)
                lastPlayed = &edit;
        } else if (movieTime >= start && movieTime < end) {
            // A gap between the samples (a clip without an envelope between
            // clips with one) drives nothing: the sound plays at its own
            // volume there.
            return false;
        }
        start = end;
    }
    if (!lastPlayed)
        return false;
    // Past the samples: the value at the end of the last one played.
    const double span = static_cast<double>(lastPlayed->duration) * toMedia * lastPlayed->rate / kFixed1;
    const double endTime = static_cast<double>(lastPlayed->mediaTime) + span;
    // Steps just below the end, so that an end of 160 floors to 159 and finds the last sample. The
    // max keeps a zero-length edit from stepping before its own start.
    if (!Evaluate(std::max(static_cast<double>(lastPlayed->mediaTime), std::nextafter(endTime, 0.0)), value))
        return false;
    // Gives exactly mTo when the edit reaches the sample's end; an edit cut off inside the sample
    // keeps its interpolated value.
    if (mDuration > 0 && endTime >= static_cast<double>(mSampleEnd))
        *value = mTo;
    return true;
}

} // namespace ksmodel

Boolean KSGetTweenTrackValue(Track tweenTrack, TimeValue movieTime, short* value)
{
    if (!tweenTrack) {
        ksmodel::SetError(invalidTrack);
        return false;
    }
    // Cleared first, so a false result with noErr can mean that the track simply has no value at
    // this time.
    ksmodel::SetError(noErr);
    ksmodel::TweenEvaluator evaluator(tweenTrack);
    double result = 0;
    if (!evaluator.ValueAt(static_cast<double>(movieTime), &result))
        return false;
    // Rounds to nearest; the result lies between two 16-bit values, so it fits a short.
    if (value)
        *value = static_cast<short>(std::lround(result));
    return true;
}
