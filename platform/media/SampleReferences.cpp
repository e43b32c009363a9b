// Samples added by reference in bulk, contiguous records joined into chunks.
#include "platform/media/KSSampleReferences.h"
#include "platform/media/internal/MovieModel.h"

#include <algorithm>
#include <limits>
#include <vector>

// Edits a media's list of sample runs in two ways. AddMediaSampleReferences64 checks all the
// records, then merges neighbours that are contiguous and alike and passes each group to
// AddMediaSampleReference as one call. SplitMediaSamples rebuilds the list so that no entry lasts
// longer than a limit, repeating a long sample's bytes in several shorter entries.
OSErr AddMediaSampleReferences64(Media media, SampleDescriptionHandle description, long numberOfSampleReferences,
                                 SampleReference64Ptr sampleRefs, TimeValue* sampleTime)
{
    if (!media)
        return ksmodel::Fail(invalidMedia);
    if (numberOfSampleReferences < 0 || (numberOfSampleReferences > 0 && !sampleRefs))
        return ksmodel::Fail(paramErr);
    // All records are checked before any is added, so a bad one leaves the media untouched.
    // Refusing counts below 1 also keeps the divisions below from dividing by zero. A record of
    // 100 bytes in 3 samples is refused, as 100 % 3 is 1.
    for (long i = 0; i < numberOfSampleReferences; ++i) {
        const SampleReference64Record& r = sampleRefs[i];
        if (r.dataOffset < 0 || r.numberOfSamples < 1 || r.durationPerSample < 0 ||
            r.dataSize % r.numberOfSamples != 0)
            return ksmodel::Fail(paramErr);
    }
    const std::size_t runsBefore = media->runs.size();
    bool first = true;
    for (long i = 0; i < numberOfSampleReferences;) {
        const SampleReference64Record& start = sampleRefs[i];
        const std::uint32_t sampleSize = start.dataSize / start.numberOfSamples;
        std::uint64_t bytes = start.dataSize;
        std::uint64_t samples = start.numberOfSamples;
        long next = i + 1;
        for (; next < numberOfSampleReferences; ++next) {
            const SampleReference64Record& r = sampleRefs[next];
            // With a group that starts at offset 1000 and holds 400 bytes in 2 samples, the next
            // record joins if it starts at 1400, has 200 bytes per sample and matches in duration
            // and flags.
            const bool continues = r.dataOffset == start.dataOffset + static_cast<std::int64_t>(bytes) &&
                                   r.dataSize / r.numberOfSamples == sampleSize &&
                                   r.durationPerSample == start.durationPerSample && r.sampleFlags == start.sampleFlags;
            // The totals are 64-bit, so the sums cannot wrap before they are compared. A record
            // that would push either past 32 bits starts the next group instead.
            if (!continues || samples + r.numberOfSamples > std::numeric_limits<std::uint32_t>::max() ||
                bytes + r.dataSize > std::numeric_limits<std::uint32_t>::max())
                break;
            bytes += r.dataSize;
            samples += r.numberOfSamples;
        }
        TimeValue time = 0;
        const OSErr status = AddMediaSampleReference(media, static_cast<long>(start.dataOffset),
                                                     static_cast<unsigned long>(bytes), start.durationPerSample,
                                                     description, static_cast<long>(samples), start.sampleFlags, &time);
        if (status) {
            // Runs appended for earlier groups are dropped, so a failure midway does not leave
            // part of the list behind.
            media->runs.resize(runsBefore);
            if (!media->shownSamples.empty())
                media->shownSamples.resize(static_cast<std::size_t>(media->SampleCount()));
            return ksmodel::Fail(status);
        }
        // Only the first group's time is reported; with no records sampleTime is left unwritten.
        if (first && sampleTime)
            *sampleTime = time;
        first = false;
        i = next;
    }
    return ksmodel::Succeed();
}

OSErr SplitMediaSamples(Media media, TimeValue longest)
{
    if (!media)
        return ksmodel::Fail(invalidMedia);
    if (longest < 1)
        return ksmodel::Fail(paramErr);
    // Pictures stored out of their showing order cannot be told twice: the
    // decoder would take the repeated frame as a new one.
    if (!media->shownSamples.empty() &&
        std::any_of(media->runs.begin(), media->runs.end(), [&](const auto& run) { return run.duration > longest; }))
        return ksmodel::Fail(featureUnsupported);
    std::vector<ksmodel::SampleRun> split;
    split.reserve(media->runs.size());
    for (const auto& run : media->runs) {
        if (run.duration <= longest) {
            split.push_back(run);
            continue;
        }
        // Two samples of 200 bytes at offset 1000, each lasting 250, with a limit of 100 become
        // 100, 100, 50 at offset 1000 and the same at 1200. The total stays 500, but there are now
        // six samples, so earlier sample numbers no longer apply.
        for (std::uint32_t i = 0; i < run.count; ++i) {
            ksmodel::SampleRun one = run;
            one.offset = run.offset + std::int64_t{run.sampleSize} * i;
            one.count = 1;
            for (std::int32_t left = run.duration; left > 0; left -= longest) {
                one.duration = std::min<std::int32_t>(left, longest);
                split.push_back(one);
            }
        }
    }
    media->runs = std::move(split);
    // Split entries still carry the first time and number of the run they came from, so the list
    // must be renumbered.
    ksmodel::RenumberRuns(media);
    return ksmodel::Succeed();
}
