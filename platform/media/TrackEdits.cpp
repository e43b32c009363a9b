// Edit lists: inserting media, copying, deleting and scaling segments of
// tracks and movies.
#include "platform/media/internal/MovieModel.h"

#include <algorithm>

using ksmodel::Edit;
using ksmodel::Fail;
using ksmodel::Succeed;

namespace {

// Splits the edit list so that an edit boundary lies at time t (movie
// units); answers the index of the first edit at or after t. A time past
// the end extends the track with an empty edit.
std::size_t KSSplitEditsAt(TrackRecord* track, std::int64_t t)
{
    auto& edits = track->edits;
    std::int64_t start = 0;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (t == start)
            return i;
        if (t < start + edits[i].duration) {
            Edit first = edits[i];
            Edit second = edits[i];
            first.duration = t - start;
            second.duration = edits[i].duration - first.duration;
            if (second.mediaTime != -1 && track->media) {
                const std::int64_t mediaUnits =
                    ksmodel::Rescale(first.duration, track->movie->timeScale, track->media->timeScale);
                second.mediaTime += mediaUnits * first.rate / kFixed1;
            }
            edits[i] = first;
            edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
            return i + 1;
        }
        start += edits[i].duration;
    }
    if (t > start)
        edits.push_back(Edit{t - start, -1, kFixed1});
    return edits.size();
}

// Joins neighbouring edits that continue each other and drops empty ones.
void KSCoalesceEdits(TrackRecord* track)
{
    std::vector<Edit> merged;
    for (const Edit& edit : track->edits) {
        if (edit.duration <= 0)
            continue;
        if (!merged.empty()) {
            Edit& last = merged.back();
            const bool bothEmpty = last.mediaTime == -1 && edit.mediaTime == -1;
            bool continues = false;
            if (!bothEmpty && last.mediaTime != -1 && edit.mediaTime != -1 && last.rate == edit.rate && track->media) {
                const std::int64_t lastEnd =
                    last.mediaTime + ksmodel::Rescale(last.duration, track->movie->timeScale, track->media->timeScale) *
                                         last.rate / kFixed1;
                continues = lastEnd == edit.mediaTime;
            }
            if (bothEmpty || continues) {
                last.duration += edit.duration;
                continue;
            }
        }
        merged.push_back(edit);
    }
    // Trailing empty edits add nothing to what plays, but for an envelope:
    // its gap at the end keeps the sound there at its own volume instead of
    // holding the envelope's last value.
    const bool envelope = track->media && track->media->handlerType == TweenMediaType;
    while (!envelope && !merged.empty() && merged.back().mediaTime == -1)
        merged.pop_back();
    track->edits = std::move(merged);
}

// Copies the source media's samples covering [mediaStart, mediaEnd) into
// the destination media as references to the same bytes; answers the
// destination media time that corresponds to mediaStart. Only the data
// references and descriptions of the copied runs are looked up in the
// destination, the references through its index: a clip copied into a
// movie of thousands of files costs the same as into an empty one.
OSErr KSReferenceSamples(MediaRecord* source, MediaRecord* destination, std::int64_t mediaStart,
                         std::int64_t mediaEnd, std::int64_t* destinationTime)
{
    // 0: not looked up yet.
    std::vector<std::uint16_t> refMap(source->dataRefs.size() + 1, 0);
    auto destinationRef = [&](std::uint16_t index) -> std::uint16_t {
        if (index == 0 || index >= refMap.size())
            return 0;
        if (refMap[index] == 0) {
            const ksmodel::DataRef& ref = source->dataRefs[index - 1u];
            std::size_t found = destination->FindDataRef(ref);
            if (found == destination->dataRefs.size())
                destination->dataRefs.push_back(ref);
            refMap[index] = static_cast<std::uint16_t>(found + 1);
        }
        return refMap[index];
    };
    std::vector<std::uint16_t> descMap(source->descriptions.size() + 1, 0);
    auto destinationDescription = [&](std::uint16_t index) -> std::uint16_t {
        if (index == 0 || index >= descMap.size())
            return 0;
        if (descMap[index] == 0) {
            const auto& description = source->descriptions[index - 1u];
            auto found = std::find(destination->descriptions.begin(), destination->descriptions.end(), description);
            if (found == destination->descriptions.end()) {
                destination->descriptions.push_back(description);
                found = destination->descriptions.end() - 1;
            }
            descMap[index] = static_cast<std::uint16_t>(found - destination->descriptions.begin() + 1);
        }
        return descMap[index];
    };
    const std::int64_t base = destination->Duration();
    const std::int64_t baseSample = destination->SampleCount();
    // Pictures stored out of their showing order refer to each other across
    // any cut: the whole media is copied, and the edit plays its part.
    const bool reordered = !source->shownSamples.empty();
    const std::int64_t wantedStart = mediaStart;
    if (reordered) {
        mediaStart = 0;
        mediaEnd = source->Duration();
    }
    bool first = true;
    for (const auto& run : source->runs) {
        const std::int64_t runEnd = run.firstTime + std::int64_t{run.duration} * run.count;
        if (runEnd <= mediaStart || run.firstTime >= mediaEnd || run.duration == 0)
            continue;
        const std::int64_t from = std::max<std::int64_t>(0, (mediaStart - run.firstTime) / run.duration);
        const std::int64_t to = std::min<std::int64_t>(run.count, (mediaEnd - run.firstTime + run.duration - 1) / run.duration);
        if (to <= from)
            continue;
        ksmodel::SampleRun copy = run;
        copy.offset = run.offset + from * run.sampleSize;
        copy.count = static_cast<std::uint32_t>(to - from);
        copy.duration = static_cast<std::int32_t>(ksmodel::Rescale(run.duration, source->timeScale, destination->timeScale));
        copy.dataRefIndex = destinationRef(run.dataRefIndex);
        copy.descIndex = destinationDescription(run.descIndex);
        if (copy.dataRefIndex == 0 || copy.descIndex == 0)
            return invalidSampleTable;
        if (first) {
            // Where mediaStart falls inside the first copied sample.
            const std::int64_t into = mediaStart - (run.firstTime + from * run.duration);
            *destinationTime = base + ksmodel::Rescale(into, source->timeScale, destination->timeScale);
            first = false;
        }
        // Only the new run needs its numbers: the runs before it keep theirs.
        copy.firstTime = destination->Duration();
        copy.firstSample = destination->SampleCount();
        destination->runs.push_back(copy);
    }
    if (first)
        *destinationTime = base;
    else if (reordered)
        *destinationTime = base + ksmodel::Rescale(wantedStart, source->timeScale, destination->timeScale);
    if (reordered || !destination->shownSamples.empty()) {
        std::vector<std::uint32_t>& shown = destination->shownSamples;
        for (auto i = static_cast<std::int64_t>(shown.size()); i < baseSample; ++i)
            shown.push_back(static_cast<std::uint32_t>(i));
        if (reordered)
            for (const std::uint32_t sample : source->shownSamples)
                shown.push_back(static_cast<std::uint32_t>(baseSample + sample));
        for (auto i = static_cast<std::int64_t>(shown.size()); i < destination->SampleCount(); ++i)
            shown.push_back(static_cast<std::uint32_t>(i));
    }
    return noErr;
}

} // namespace

OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate)
{
    if (!track || !track->media)
        return Fail(invalidTrack);
    if (mediaRate <= 0 || mediaDuration < 0 || mediaTime < -1)
        return Fail(paramErr);
    if (mediaTime != -1 && mediaTime + std::int64_t{mediaDuration} > track->media->Duration())
        return Fail(invalidDuration);
    const std::int64_t at = trackStart == -1 ? track->Duration() : trackStart;
    if (at < 0)
        return Fail(invalidTime);
    std::int64_t duration = ksmodel::Rescale(mediaDuration, track->media->timeScale, track->movie->timeScale);
    duration = duration * kFixed1 / mediaRate;
    if (duration == 0)
        return Succeed();
    const std::size_t index = KSSplitEditsAt(track, at);
    track->edits.insert(track->edits.begin() + static_cast<std::ptrdiff_t>(index), Edit{duration, mediaTime, mediaRate});
    KSCoalesceEdits(track);
    return Succeed();
}

OSErr InsertEmptyTrackSegment(Track track, TimeValue start, TimeValue duration)
{
    if (!track)
        return Fail(invalidTrack);
    if (start < 0 || duration < 0)
        return Fail(invalidTime);
    if (start >= track->Duration() || duration == 0)
        return Succeed(); // nothing follows that would move
    const std::size_t index = KSSplitEditsAt(track, start);
    track->edits.insert(track->edits.begin() + static_cast<std::ptrdiff_t>(index), Edit{duration, -1, kFixed1});
    KSCoalesceEdits(track);
    return Succeed();
}

OSErr DeleteTrackSegment(Track track, TimeValue start, TimeValue duration)
{
    if (!track)
        return Fail(invalidTrack);
    if (start < 0 || duration < 0)
        return Fail(invalidTime);
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{start} + duration, track->Duration());
    if (start >= end)
        return Succeed();
    const std::size_t first = KSSplitEditsAt(track, start);
    const std::size_t last = KSSplitEditsAt(track, end);
    track->edits.erase(track->edits.begin() + static_cast<std::ptrdiff_t>(first),
                       track->edits.begin() + static_cast<std::ptrdiff_t>(last));
    KSCoalesceEdits(track);
    return Succeed();
}

OSErr ScaleTrackSegment(Track track, TimeValue start, TimeValue oldDuration, TimeValue newDuration)
{
    if (!track)
        return Fail(invalidTrack);
    if (start < 0 || oldDuration <= 0 || newDuration <= 0)
        return Fail(invalidDuration);
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{start} + oldDuration, track->Duration());
    if (start >= end)
        return Succeed();
    const std::size_t first = KSSplitEditsAt(track, start);
    const std::size_t last = KSSplitEditsAt(track, end);
    // Scale edit boundaries, so the segment lasts exactly newDuration.
    std::int64_t oldPos = 0;
    std::int64_t newPos = 0;
    for (std::size_t i = first; i < last; ++i) {
        Edit& edit = track->edits[i];
        oldPos += edit.duration;
        const std::int64_t scaledEnd = ksmodel::Rescale(oldPos, oldDuration, newDuration);
        const std::int64_t scaled = scaledEnd - newPos;
        newPos = scaledEnd;
        if (edit.mediaTime != -1 && scaled > 0)
            edit.rate = static_cast<Fixed>(std::int64_t{edit.rate} * edit.duration / scaled);
        edit.duration = scaled;
    }
    KSCoalesceEdits(track);
    return Succeed();
}

OSErr InsertTrackSegment(Track source, Track destination, TimeValue sourceIn, TimeValue sourceDuration,
                         TimeValue destinationIn)
{
    if (!source || !destination || !source->media || !destination->media)
        return Fail(invalidTrack);
    if (source->media->handlerType != destination->media->handlerType)
        return Fail(mediaTypesDontMatch);
    if (sourceIn < 0 || sourceDuration < 0 || destinationIn < 0)
        return Fail(invalidTime);
    const std::int64_t srcEnd = std::min<std::int64_t>(std::int64_t{sourceIn} + sourceDuration, source->Duration());
    if (sourceIn >= srcEnd)
        return Succeed();
    // Take the source edits of the segment from a copy, so source and
    // destination may be the same track.
    TrackRecord scratch;
    scratch.movie = source->movie;
    scratch.edits = source->edits;
    scratch.media = nullptr;
    std::vector<Edit> pieces;
    {
        // Split with the source media's scale in mind.
        TrackRecord& s = scratch;
        s.media.reset();
        auto split = [&](std::int64_t t) {
            std::int64_t start = 0;
            for (std::size_t i = 0; i < s.edits.size(); ++i) {
                if (t == start)
                    return i;
                if (t < start + s.edits[i].duration) {
                    Edit a = s.edits[i], b = s.edits[i];
                    a.duration = t - start;
                    b.duration -= a.duration;
                    if (b.mediaTime != -1)
                        b.mediaTime += ksmodel::Rescale(a.duration, source->movie->timeScale, source->media->timeScale) *
                                       a.rate / kFixed1;
                    s.edits[i] = a;
                    s.edits.insert(s.edits.begin() + static_cast<std::ptrdiff_t>(i) + 1, b);
                    return i + 1;
                }
                start += s.edits[i].duration;
            }
            return s.edits.size();
        };
        const std::size_t first = split(sourceIn);
        const std::size_t last = split(srcEnd);
        pieces.assign(s.edits.begin() + static_cast<std::ptrdiff_t>(first),
                      s.edits.begin() + static_cast<std::ptrdiff_t>(last));
    }
    const TimeScale srcMovieScale = source->movie->timeScale;
    const TimeScale dstMovieScale = destination->movie->timeScale;
    const std::size_t total = pieces.size();
    for (std::size_t i = 0; i < total; ++i) {
        Edit& piece = pieces[i];
        piece.duration = ksmodel::Rescale(piece.duration, srcMovieScale, dstMovieScale);
        if (piece.mediaTime != -1 && source->media.get() != destination->media.get()) {
            const std::int64_t mediaSpan =
                ksmodel::Rescale(piece.duration, dstMovieScale, source->media->timeScale) * piece.rate / kFixed1;
            std::int64_t newTime = 0;
            if (OSErr status = KSReferenceSamples(source->media.get(), destination->media.get(), piece.mediaTime,
                                                  piece.mediaTime + mediaSpan, &newTime))
                return Fail(status);
            piece.mediaTime = newTime;
        }
        if (OSErr status = ksmodel::ReportProgress(destination->movie, movieProgressUpdatePercent,
                                                   progressOpInsertTrackSegment,
                                                   static_cast<double>(i + 1) / static_cast<double>(total)))
            return Fail(status);
    }
    const std::size_t at = KSSplitEditsAt(destination, destinationIn);
    destination->edits.insert(destination->edits.begin() + static_cast<std::ptrdiff_t>(at), pieces.begin(), pieces.end());
    KSCoalesceEdits(destination);
    return Succeed();
}

namespace {

// A track made for an insert takes over its source track's references to
// the tracks that came along (a tween that drives a sound's volume, the
// chapter list of a video), and with them the input map that names the
// modifiers by reference index. Without them a copy of a movie plays its
// sound at the tracks' own volume, its envelopes and fades lost. A track the
// destination already had takes them over too while it has no links of its
// own: a clip with an envelope inserted after one without keeps its
// envelope. The map is carried only when every reference came along, so its
// indices stay true.
void KSCarryTrackLinks(MovieRecord* source, const std::vector<std::pair<TrackRecord*, TrackRecord*>>& placed,
                       const std::vector<std::pair<TrackRecord*, TrackRecord*>>& made)
{
    auto targetOf = [&](long sourceID) -> TrackRecord* {
        for (const auto& [from, to] : placed)
            if (from->movie == source && from->trackID == sourceID)
                return to;
        return nullptr;
    };
    auto wasMade = [&](const TrackRecord* track) {
        return std::any_of(made.begin(), made.end(), [track](const auto& pair) { return pair.second == track; });
    };
    auto unlinked = [](const TrackRecord* track) {
        for (const auto& [type, ids] : track->references)
            if (!ids.empty())
                return false;
        return !track->media || track->media->inputMap.empty();
    };
    std::vector<std::pair<TrackRecord*, TrackRecord*>> linking;
    for (const auto& [from, to] : placed)
        if (!from->references.empty() && (wasMade(to) || unlinked(to)))
            linking.emplace_back(from, to);
    for (const auto& [from, to] : linking) {
        bool whole = true;
        for (const auto& [type, ids] : from->references)
            for (long id : ids) {
                TrackRecord* referenced = targetOf(id);
                if (!referenced || AddTrackReference(to, referenced, type, nullptr) != noErr)
                    whole = false;
            }
        if (whole && from->media && to->media && to->media->inputMap.empty())
            to->media->inputMap = from->media->inputMap;
    }
}

} // namespace

OSErr InsertMovieSegment(Movie source, Movie destination, TimeValue sourceIn, TimeValue sourceDuration,
                         TimeValue destinationIn)
{
    if (!source || !destination)
        return Fail(invalidMovie);
    if (sourceIn < 0 || sourceDuration < 0 || destinationIn < 0)
        return Fail(invalidTime);
    if (sourceDuration == 0)
        return Succeed();
    const std::int64_t insertedLength = ksmodel::Rescale(
        std::min<std::int64_t>(std::int64_t{sourceIn} + sourceDuration, source->Duration()) - sourceIn,
        source->timeScale, destination->timeScale);
    std::vector<TrackRecord*> used;
    std::vector<TrackRecord*> sourceTracks;
    for (auto& t : source->tracks)
        sourceTracks.push_back(t.get());
    // Where each source track went, and which destination tracks this
    // insert made.
    std::vector<std::pair<TrackRecord*, TrackRecord*>> placed;
    std::vector<std::pair<TrackRecord*, TrackRecord*>> made;
    for (TrackRecord* track : sourceTracks) {
        if (!track->media)
            continue;
        // A source track goes into the first destination track it is
        // compatible with: same media type, volume, layer and size. Callers
        // keep a destination track out of an insert by giving it settings
        // no source track has (a volume no source track uses, say).
        TrackRecord* target = nullptr;
        for (auto& candidate : destination->tracks) {
            if (candidate->media && candidate->media->handlerType == track->media->handlerType &&
                candidate->volume == track->volume && candidate->layer == track->layer &&
                candidate->width == track->width && candidate->height == track->height &&
                std::find(used.begin(), used.end(), candidate.get()) == used.end()) {
                target = candidate.get();
                break;
            }
        }
        if (!target) {
            Track added = nullptr;
            if (OSErr status = AddEmptyTrackToMovie(track, destination, nullptr, 0, &added))
                return Fail(status);
            target = added;
            made.emplace_back(track, target);
        }
        used.push_back(target);
        placed.emplace_back(track, target);
        const std::int64_t before = target->Duration();
        if (OSErr status = InsertTrackSegment(track, target, sourceIn, sourceDuration, destinationIn))
            return Fail(status);
        // A source track shorter than the segment still moves what follows
        // by the whole segment, so every track stays in step.
        const std::int64_t grown = target->Duration() - before;
        if (grown < insertedLength && destinationIn + grown < before)
            InsertEmptyTrackSegment(target, static_cast<TimeValue>(destinationIn + grown),
                                    static_cast<TimeValue>(insertedLength - grown));
    }
    for (auto& track : destination->tracks) {
        if (std::find(used.begin(), used.end(), track.get()) != used.end())
            continue;
        const std::int64_t length = track->Duration();
        if (track->media && track->media->handlerType == TweenMediaType && !track->edits.empty() &&
            destinationIn >= length) {
            // An envelope holds its last value past its end: one that ends
            // before the inserted segment gets a gap up to the segment's
            // end, so the sound inserted there plays at its own volume.
            track->edits.push_back(Edit{destinationIn + insertedLength - length, -1, kFixed1});
            KSCoalesceEdits(track.get());
            continue;
        }
        InsertEmptyTrackSegment(track.get(), destinationIn, static_cast<TimeValue>(insertedLength));
    }
    KSCarryTrackLinks(source, placed, made);
    return Succeed();
}

OSErr InsertEmptyMovieSegment(Movie movie, TimeValue start, TimeValue duration)
{
    if (!movie)
        return Fail(invalidMovie);
    for (auto& track : movie->tracks)
        if (OSErr status = InsertEmptyTrackSegment(track.get(), start, duration))
            return status;
    return Succeed();
}

OSErr DeleteMovieSegment(Movie movie, TimeValue start, TimeValue duration)
{
    if (!movie)
        return Fail(invalidMovie);
    for (auto& track : movie->tracks)
        if (OSErr status = DeleteTrackSegment(track.get(), start, duration))
            return status;
    return Succeed();
}

OSErr ScaleMovieSegment(Movie movie, TimeValue start, TimeValue oldDuration, TimeValue newDuration)
{
    if (!movie)
        return Fail(invalidMovie);
    for (auto& track : movie->tracks)
        if (OSErr status = ScaleTrackSegment(track.get(), start, oldDuration, newDuration))
            return status;
    return Succeed();
}

Movie CopyMovieSelection(Movie movie)
{
    if (!movie) {
        ksmodel::SetError(invalidMovie);
        return nullptr;
    }
    Movie copy = NewMovie(0);
    copy->timeScale = movie->timeScale;
    copy->userData = movie->userData;
    copy->matrix = movie->matrix;
    if (OSErr status = InsertMovieSegment(movie, copy, static_cast<TimeValue>(movie->selectionStart),
                                          static_cast<TimeValue>(movie->selectionDuration), 0)) {
        DisposeMovie(copy);
        ksmodel::SetError(status);
        return nullptr;
    }
    ksmodel::SetError(noErr);
    return copy;
}
