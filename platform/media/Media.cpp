// Media: their handler, time scale, data references, sample descriptions
// and sample table (kept as runs of equal samples, one run per chunk).
#include "platform/media/internal/MovieModel.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cstring>

using ksmodel::Fail;
using ksmodel::SetError;
using ksmodel::Succeed;

// Runs follow one another from time 0, so the end of the last run is the whole length: firstTime
// 300 with 10 samples of 20 gives 500. This holds only while firstTime is current, see
// RenumberRuns.
std::int64_t MediaRecord::Duration() const
{
    if (runs.empty())
        return 0;
    const auto& last = runs.back();
    return last.firstTime + std::int64_t{last.duration} * last.count;
}

std::int64_t MediaRecord::SampleCount() const
{
    if (runs.empty())
        return 0;
    return runs.back().firstSample + runs.back().count;
}

namespace {

// Mixes path, buffer address and type, but not refBytes. Buffers count by identity, not content.
// Equal hashes prove nothing, so FindDataRef still compares the references themselves.
std::size_t KSDataRefHash(const ksmodel::DataRef& ref)
{
    const std::size_t path = std::hash<std::string>{}(ref.path);
    const std::size_t memory = std::hash<const void*>{}(ref.memory.get());
    return path ^ (memory + 0x9e3779b97f4a7c15ULL + (path << 6) + (path >> 2)) ^ ref.type;
}

} // namespace

// Answers the 0-based position of an equal reference, or dataRefs.size() when there is none. The
// index is built lazily: each call first takes in the references appended since the last one.
std::size_t MediaRecord::FindDataRef(const ksmodel::DataRef& ref)
{
    // A list that has shrunk leaves positions in the index that no longer exist, so it is rebuilt
    // from the start.
    if (mDataRefsIndexed > dataRefs.size())
        DataRefsChanged();
    for (; mDataRefsIndexed < dataRefs.size(); ++mDataRefsIndexed)
        mDataRefIndex.emplace(KSDataRefHash(dataRefs[mDataRefsIndexed]), mDataRefsIndexed);
    std::size_t first = dataRefs.size();
    const auto [from, to] = mDataRefIndex.equal_range(KSDataRefHash(ref));
    // equal_range promises no useful order among duplicates, so the lowest position is kept, as a
    // scan from the front would find.
    for (auto each = from; each != to; ++each)
        if (each->second < first && dataRefs[each->second] == ref)
            first = each->second;
    return first;
}

// Must be called when a reference is replaced in place: the list keeps its length then, and
// FindDataRef cannot notice the change by itself.
void MediaRecord::DataRefsChanged() noexcept
{
    mDataRefIndex.clear();
    mDataRefsIndexed = 0;
}

// Rebuilds the running totals that the binary searches rely on. Runs of 3 samples of 10 and 2
// samples of 20 get firstTime 0 and 30, and firstSample 0 and 3. Call it after changing a duration
// or count, or the order of runs.
void ksmodel::RenumberRuns(MediaRecord* media)
{
    std::int64_t time = 0;
    std::int64_t sample = 0;
    for (auto& run : media->runs) {
        run.firstTime = time;
        run.firstSample = sample;
        time += std::int64_t{run.duration} * run.count;
        sample += run.count;
    }
}

// The first data reference is the one given, else the movie's default file, else a new empty
// memory buffer. The track owns the result, so the pointer returned is good only while the track
// keeps this media.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale scale, Handle dataRef, OSType dataRefType)
{
    if (!track) {
        SetError(invalidTrack);
        return nullptr;
    }
    if (scale <= 0) {
        SetError(paramErr);
        return nullptr;
    }
    auto media = std::make_unique<MediaRecord>();
    media->track = track;
    media->handlerType = mediaType;
    media->timeScale = scale;
    ksmodel::DataRef ref;
    if (dataRef) {
        if (OSErr status = ksmodel::DataRefFromHandle(dataRef, dataRefType, &ref)) {
            SetError(status);
            return nullptr;
        }
    } else if (!track->movie->defaultDataPath.empty()) {
        ref.type = rAliasType;
        ref.path = track->movie->defaultDataPath;
    } else {
        ref.type = HandleDataHandlerSubType;
        ref.memory = std::make_shared<std::vector<std::uint8_t>>();
    }
    media->dataRefs.push_back(std::move(ref));
    // Assigned only once nothing can be refused, so a failed call leaves the track's earlier media
    // in place. On success that earlier media is destroyed and pointers to it dangle.
    track->media = std::move(media);
    SetError(noErr);
    return track->media.get();
}

void DisposeTrackMedia(Media media)
{
    if (!media) {
        SetError(invalidMedia);
        return;
    }
    // Fetched first because the reset below destroys the media. The edits go too, since they refer
    // to times in it.
    Track track = media->track;
    track->edits.clear();
    track->media.reset();
    SetError(noErr);
}

Track GetMediaTrack(Media media)
{
    if (!media) {
        SetError(invalidMedia);
        return nullptr;
    }
    SetError(noErr);
    return media->track;
}

TimeScale GetMediaTimeScale(Media media)
{
    if (!media) {
        SetError(invalidMedia);
        return 0;
    }
    SetError(noErr);
    return media->timeScale;
}

// Converts the sample durations and the edits' media times so that they mean the same moments in
// the new scale: a duration of 20 at 600 becomes 800 at 24000.
void SetMediaTimeScale(Media media, TimeScale scale)
{
    if (!media) {
        SetError(invalidMedia);
        return;
    }
    if (scale <= 0) {
        SetError(paramErr);
        return;
    }
    const TimeScale old = media->timeScale;
    for (auto& run : media->runs)
        run.duration = static_cast<std::int32_t>(ksmodel::Rescale(run.duration, old, scale));
    // A media time of -1 is a marker and not a time, so it must not be scaled.
    for (auto& edit : media->track->edits)
        if (edit.mediaTime != -1)
            edit.mediaTime = ksmodel::Rescale(edit.mediaTime, old, scale);
    media->timeScale = scale;
    // Start times are summed again from the converted durations rather than converted themselves,
    // so that rounding cannot open gaps or overlaps between runs.
    ksmodel::RenumberRuns(media);
    SetError(noErr);
}

TimeValue GetMediaDuration(Media media)
{
    if (!media) {
        SetError(invalidMedia);
        return 0;
    }
    SetError(noErr);
    return static_cast<TimeValue>(media->Duration());
}

void GetMediaHandlerDescription(Media media, OSType* mediaType, unsigned char* creatorName, OSType* creatorManufacturer)
{
    if (!media) {
        SetError(invalidMedia);
        return;
    }
    if (mediaType)
        *mediaType = media->handlerType;
    // A zero first byte is an empty name, whether it is read as a Pascal or a C string.
    if (creatorName)
        creatorName[0] = 0;
    if (creatorManufacturer)
        *creatorManufacturer = FourCC("vndr"); // the platform maker
    SetError(noErr);
}

OSErr BeginMediaEdits(Media media)
{
    if (!media)
        return Fail(invalidMedia);
    media->editing = true;
    return Succeed();
}

OSErr EndMediaEdits(Media media)
{
    if (!media)
        return Fail(invalidMedia);
    // Ends the editing state and closes the media's writer. The runs already added stay as they
    // are.
    media->editing = false;
    ksmodel::CloseMediaWriter(media);
    return Succeed();
}

namespace {

// The index (1-based) of a description with these bytes, added when new.
// The data reference index inside a description is the file's business:
// the model keeps it per run, so it is ignored when comparing.
OSErr KSInternDescription(MediaRecord* media, SampleDescriptionHandle description, std::uint16_t* index)
{
    if (!description || !*description)
        return invalidSampleDescription;
    const Size handleSize = GetHandleSize(reinterpret_cast<Handle>(description));
    const std::int32_t declared = (*description)->descSize;
    // The declared size must reach 16 because bytes 14 and 15 are written below, and must not pass
    // the end of the handle because that many bytes are copied.
    if (handleSize < static_cast<Size>(sizeof(SampleDescription)) || declared < 16 || declared > handleSize)
        return invalidSampleDescription;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*description);
    // Only the declared bytes count; anything after them in the handle is dropped and does not
    // make a description different.
    std::vector<std::uint8_t> copy(bytes, bytes + declared);
    // These two bytes are the data reference index. With them cleared, descriptions that differ
    // only there share one entry.
    copy[14] = 0;
    copy[15] = 0;
    for (std::size_t i = 0; i < media->descriptions.size(); ++i) {
        if (media->descriptions[i] == copy) {
            *index = static_cast<std::uint16_t>(i + 1);
            return noErr;
        }
    }
    // Indexes are 1-based and 16 bits wide, so 65535 entries use up the range.
    if (media->descriptions.size() >= 0xFFFF)
        return invalidSampleDescIndex;
    media->descriptions.push_back(std::move(copy));
    *index = static_cast<std::uint16_t>(media->descriptions.size());
    return noErr;
}

// Adds one run of equal samples at the end of the media; the bytes must already be at offset. Size
// is the total for the run: 4000 bytes in 4 samples makes a sampleSize of 1000.
OSErr KSAppendRun(MediaRecord* media, std::int64_t offset, unsigned long size, TimeValue durationPerSample,
                  SampleDescriptionHandle description, long numberOfSamples, short sampleFlags, TimeValue* sampleTime)
{
    // The count is tested first, which keeps the remainder from dividing by zero. A total that
    // does not split evenly is refused, as a run has a single sample size. A duration of zero is
    // allowed.
    if (numberOfSamples < 1 || durationPerSample < 0 || size % static_cast<unsigned long>(numberOfSamples) != 0)
        return paramErr;
    std::uint16_t descIndex = 0;
    if (OSErr status = KSInternDescription(media, description, &descIndex))
        return status;
    ksmodel::SampleRun run;
    run.offset = offset;
    run.sampleSize = static_cast<std::uint32_t>(size / static_cast<unsigned long>(numberOfSamples));
    run.count = static_cast<std::uint32_t>(numberOfSamples);
    run.duration = durationPerSample;
    run.descIndex = descIndex;
    // The default reference is fixed into the run here, so changing the default later affects only
    // runs added after that.
    run.dataRefIndex = media->defaultDataRef;
    run.sync = (sampleFlags & mediaSampleNotSync) == 0;
    // Both totals must be read before the run is pushed: they are then the end of the previous
    // run, which is where this one starts.
    run.firstTime = media->Duration();
    run.firstSample = media->SampleCount();
    if (sampleTime)
        *sampleTime = static_cast<TimeValue>(run.firstTime);
    media->runs.push_back(run);
    // Samples added after pictures stored out of order show in their own slots.
    if (!media->shownSamples.empty())
        for (std::uint32_t i = 0; i < run.count; ++i)
            media->shownSamples.push_back(static_cast<std::uint32_t>(run.firstSample + i));
    return noErr;
}

} // namespace

// Copies the caller's bytes into the media's data through AppendMediaData, then records where they
// landed as a run. The samples must lie in the handle from inOffset on.
OSErr AddMediaSample(Media media, Handle dataIn, long inOffset, unsigned long size, TimeValue durationPerSample,
                     SampleDescriptionHandle description, long numberOfSamples, short sampleFlags,
                     TimeValue* sampleTime)
{
    if (!media)
        return Fail(invalidMedia);
    if (!dataIn || !*dataIn || inOffset < 0)
        return Fail(paramErr);
    const Size available = GetHandleSize(dataIn);
    // The offset is compared before it is subtracted, so the difference cannot go negative. A
    // handle of 100 bytes with offset 40 leaves at most 60.
    if (static_cast<unsigned long>(available) < static_cast<unsigned long>(inOffset) ||
        size > static_cast<unsigned long>(available - inOffset))
        return Fail(paramErr);
    std::int64_t offset = 0;
    // Check the description before writing, so a refused sample leaves no bytes behind.
    std::uint16_t probe = 0;
    // This already adds a new description. KSAppendRun looks it up again and finds the same entry,
    // so nothing is stored twice.
    if (OSErr status = KSInternDescription(media, description, &probe))
        return Fail(status);
    if (OSErr status = ksmodel::AppendMediaData(media, reinterpret_cast<const std::uint8_t*>(*dataIn) + inOffset,
                                                size, &offset))
        return Fail(status);
    if (OSErr status = KSAppendRun(media, offset, size, durationPerSample, description, numberOfSamples,
                                   sampleFlags, sampleTime))
        return Fail(status);
    return Succeed();
}

// Records samples whose bytes are already in the default data reference; nothing is copied. The
// range is not compared with the data here but when a sample is read, so a bad reference shows up
// only then.
OSErr AddMediaSampleReference(Media media, long dataOffset, unsigned long size, TimeValue durationPerSample,
                              SampleDescriptionHandle description, long numberOfSamples, short sampleFlags,
                              TimeValue* sampleTime)
{
    if (!media)
        return Fail(invalidMedia);
    if (dataOffset < 0)
        return Fail(paramErr);
    if (OSErr status = KSAppendRun(media, dataOffset, size, durationPerSample, description, numberOfSamples,
                                   sampleFlags, sampleTime))
        return Fail(status);
    return Succeed();
}

// Reads the sample at a media time, and up to maxNumberOfSamples from there, but never past the
// end of its run, so one size, duration and description fit them all. Each output may be NULL;
// without dataOut only the facts about the samples are given.
OSErr GetMediaSample(Media media, Handle dataOut, long maxSizeToGrow, long* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample, SampleDescriptionHandle description,
                     long* sampleDescriptionIndex, long maxNumberOfSamples, long* numberOfSamples,
                     short* sampleFlags)
{
    if (!media)
        return Fail(invalidMedia);
    if (time < 0 || time >= media->Duration())
        return Fail(invalidTime);
    // Finds the first run that starts after the time; the run before it is the one that covers it.
    auto run = std::upper_bound(media->runs.begin(), media->runs.end(), std::int64_t{time},
                                [](std::int64_t t, const ksmodel::SampleRun& r) { return t < r.firstTime; });
    if (run == media->runs.begin())
        return Fail(invalidTime);
    --run;
    // Zero-length samples cannot be found by time; skip to one that lasts.
    while (run != media->runs.end() && run->duration == 0)
        ++run;
    if (run == media->runs.end())
        return Fail(invalidTime);
    // Rounds down to the sample in progress. In a run starting at 100 with samples of 20, time 150
    // gives index 2, and the sample time reported below is 140, not 150.
    const std::int64_t index = run->duration ? (time - run->firstTime) / run->duration : 0;
    std::int64_t count = 1;
    // With 10 samples in the run and index 7, a request for 5 gets 3.
    if (maxNumberOfSamples > 1)
        count = std::min<std::int64_t>(maxNumberOfSamples, run->count - index);
    const std::int64_t bytes = count * run->sampleSize;
    if (dataOut) {
        // A limit of zero or less means no limit.
        if (maxSizeToGrow > 0 && bytes > maxSizeToGrow)
            return Fail(maxSizeToGrowTooSmall);
        // The stored index is 1-based, and is checked before it is used to reach into the list.
        if (run->dataRefIndex < 1 || run->dataRefIndex > media->dataRefs.size())
            return Fail(badDataRefIndex);
        // A size from a sample table is checked against the data before
        // the handle grows to it.
        if (OSErr status = ksmodel::CheckDataRange(media->dataRefs[run->dataRefIndex - 1],
                                                   run->offset + index * run->sampleSize,
                                                   static_cast<std::uint64_t>(bytes)))
            return Fail(status);
        SetHandleSize(dataOut, static_cast<Size>(bytes));
        if (MemError() != noErr)
            return Fail(memFullErr);
        // The handle is dereferenced only now because resizing may have moved its block.
        if (OSErr status = ksmodel::ReadData(media->dataRefs[run->dataRefIndex - 1],
                                             run->offset + index * run->sampleSize, static_cast<std::size_t>(bytes),
                                             reinterpret_cast<std::uint8_t*>(*dataOut)))
            return Fail(status);
    }
    if (size)
        *size = static_cast<long>(bytes);
    if (sampleTime)
        *sampleTime = static_cast<TimeValue>(run->firstTime + index * run->duration);
    if (durationPerSample)
        *durationPerSample = run->duration;
    if (sampleDescriptionIndex)
        *sampleDescriptionIndex = run->descIndex;
    if (numberOfSamples)
        *numberOfSamples = static_cast<long>(count);
    if (sampleFlags)
        *sampleFlags = run->sync ? 0 : mediaSampleNotSync;
    if (description)
        GetMediaSampleDescription(media, run->descIndex, description);
    return Succeed();
}

long GetMediaSampleCount(Media media)
{
    if (!media) {
        SetError(invalidMedia);
        return 0;
    }
    SetError(noErr);
    return static_cast<long>(media->SampleCount());
}

long GetMediaSampleDescriptionCount(Media media)
{
    if (!media) {
        SetError(invalidMedia);
        return 0;
    }
    SetError(noErr);
    return static_cast<long>(media->descriptions.size());
}

// Resizes the caller's handle to the stored description and copies it in. Index is 1-based. In
// descriptions added through KSInternDescription the data reference index reads zero, since the
// model keeps it per run.
void GetMediaSampleDescription(Media media, long index, SampleDescriptionHandle description)
{
    if (!media) {
        SetError(invalidMedia);
        return;
    }
    if (index < 1 || index > static_cast<long>(media->descriptions.size()) || !description) {
        SetError(invalidSampleDescIndex);
        return;
    }
    const auto& bytes = media->descriptions[static_cast<std::size_t>(index - 1)];
    auto handle = reinterpret_cast<Handle>(description);
    SetHandleSize(handle, static_cast<Size>(bytes.size()));
    if (MemError() != noErr) {
        SetError(memFullErr);
        return;
    }
    std::memcpy(*handle, bytes.data(), bytes.size());
    SetError(noErr);
}

OSErr GetMediaDataRefCount(Media media, short* count)
{
    if (!media)
        return Fail(invalidMedia);
    if (count)
        *count = static_cast<short>(media->dataRefs.size());
    return Succeed();
}

// Makes a new handle for the reference, which the caller then owns and disposes. Index is 1-based;
// any output may be NULL.
OSErr GetMediaDataRef(Media media, short index, Handle* dataRef, OSType* dataRefType, long* attributes)
{
    if (!media)
        return Fail(invalidMedia);
    if (index < 1 || index > static_cast<short>(media->dataRefs.size()))
        return Fail(badDataRefIndex);
    const auto& ref = media->dataRefs[static_cast<std::size_t>(index - 1)];
    if (dataRef) {
        std::vector<std::uint8_t> bytes = ref.refBytes;
        // The original reference bytes are preferred. A file reference without them is given as
        // its path with a closing zero; other types without them give an empty handle.
        if (bytes.empty() && ref.type == rAliasType) {
            bytes.assign(ref.path.begin(), ref.path.end());
            bytes.push_back(0);
        }
        *dataRef = NewHandle(static_cast<Size>(bytes.size()));
        if (!*dataRef)
            return Fail(memFullErr);
        if (!bytes.empty())
            std::memcpy(**dataRef, bytes.data(), bytes.size());
    }
    if (dataRefType)
        *dataRefType = ref.type;
    if (attributes)
        *attributes = 0;
    return Succeed();
}

// Compares only the first reference of each media; further ones are not looked at.
bool MediaDataIsShared(Media a, Media b)
{
    if (!a || !b || a->dataRefs.empty() || b->dataRefs.empty())
        return false;
    return a->dataRefs.front() == b->dataRefs.front();
}

// Points an existing entry at other data. Runs keep their index and offsets, so samples that used
// the entry are now read from the new data at the same places.
OSErr SetMediaDataRef(Media media, short index, Handle dataRef, OSType dataRefType)
{
    if (!media)
        return Fail(invalidMedia);
    if (index < 1 || index > static_cast<short>(media->dataRefs.size()))
        return Fail(badDataRefIndex);
    ksmodel::DataRef ref;
    // Converted into a local first, so a reference that is refused leaves the old entry untouched.
    if (OSErr status = ksmodel::DataRefFromHandle(dataRef, dataRefType, &ref))
        return Fail(status);
    media->dataRefs[static_cast<std::size_t>(index - 1)] = std::move(ref);
    // The list length is unchanged, so the lookup index has to be told.
    media->DataRefsChanged();
    ksmodel::CloseMediaWriter(media);
    return Succeed();
}

// Answers the 1-based index of the reference, adding it only when no equal one is present. The
// default reference for new samples does not change; SetMediaDefaultDataRefIndex does that.
OSErr AddMediaDataRef(Media media, short* index, Handle dataRef, OSType dataRefType)
{
    if (!media)
        return Fail(invalidMedia);
    ksmodel::DataRef ref;
    if (OSErr status = ksmodel::DataRefFromHandle(dataRef, dataRefType, &ref))
        return Fail(status);
    // FindDataRef counts from 0 and answers the list's size when nothing matches, hence the test
    // and the added 1.
    if (const std::size_t found = media->FindDataRef(ref); found < media->dataRefs.size()) {
        if (index)
            *index = static_cast<short>(found + 1);
        return Succeed();
    }
    media->dataRefs.push_back(std::move(ref));
    if (index)
        *index = static_cast<short>(media->dataRefs.size());
    return Succeed();
}

OSErr SetMediaDefaultDataRefIndex(Media media, short index)
{
    if (!media)
        return Fail(invalidMedia);
    if (index < 1 || index > static_cast<short>(media->dataRefs.size()))
        return Fail(badDataRefIndex);
    media->defaultDataRef = static_cast<std::uint16_t>(index);
    return Succeed();
}

// Answers the 0-based number of the sample that covers a time, or -1 outside the media. With
// firstTime 100, firstSample 5 and samples of 20, time 150 gives 7. Zero-length runs are skipped,
// as in GetMediaSample.
std::int64_t ksmodel::SampleNumberAt(const MediaRecord& media, std::int64_t time)
{
    if (time < 0 || time >= media.Duration())
        return -1;
    auto run = std::upper_bound(media.runs.begin(), media.runs.end(), time,
                                [](std::int64_t t, const ksmodel::SampleRun& r) { return t < r.firstTime; });
    if (run == media.runs.begin())
        return -1;
    --run;
    while (run != media.runs.end() && run->duration == 0)
        ++run;
    if (run == media.runs.end())
        return -1;
    const std::int64_t index = std::min<std::int64_t>((time - run->firstTime) / run->duration, run->count - 1);
    return run->firstSample + std::max<std::int64_t>(0, index);
}

// Answers the run that holds a 0-based sample number, or null when out of range. The pointer leads
// into media.runs, so adding or removing runs can invalidate it.
const ksmodel::SampleRun* ksmodel::RunOfSample(const MediaRecord& media, std::int64_t number)
{
    if (number < 0 || number >= media.SampleCount())
        return nullptr;
    auto run = std::upper_bound(media.runs.begin(), media.runs.end(), number,
                                [](std::int64_t n, const ksmodel::SampleRun& r) { return n < r.firstSample; });
    return run == media.runs.begin() ? nullptr : &*(run - 1);
}

// Maps a slot to the sample shown in it when pictures are stored out of order. Without a table, or
// outside it, the slot number is the answer, so the result is not proof that such a sample exists.
std::int64_t ksmodel::SampleShownIn(const MediaRecord& media, std::int64_t slot)
{
    if (media.shownSamples.empty() || slot < 0 || static_cast<std::uint64_t>(slot) >= media.shownSamples.size())
        return slot;
    return media.shownSamples[static_cast<std::size_t>(slot)];
}

// Walks back from the run that holds the sample to the nearest sync run. The sync flag covers a
// whole run: with samples 0 to 2 sync and 3 to 10 not, number 7 gives 2 and number 1 gives 1.
// Without any match the answer is 0.
std::int64_t ksmodel::SyncSampleAtOrBefore(const MediaRecord& media, std::int64_t number)
{
    const ksmodel::SampleRun* run = RunOfSample(media, number);
    if (!run)
        return 0;
    // Starts one past the sample's own run because the loop steps back before it looks, so that
    // run is tested first.
    for (auto it = media.runs.begin() + (run - media.runs.data()) + 1; it != media.runs.begin();) {
        --it;
        // The minimum matters in the sample's own run, where the last sample may come after the
        // one asked for.
        if (it->sync && it->count)
            return std::min(number, it->firstSample + it->count - 1);
    }
    return 0;
}

// Reads one sample by its 0-based number. Failures are returned directly, without going through
// Fail as the Media calls above do.
OSErr ksmodel::ReadSample(const MediaRecord& media, std::int64_t number, std::vector<std::uint8_t>* bytes)
{
    const ksmodel::SampleRun* run = RunOfSample(media, number);
    if (!run)
        return invalidSampleNum;
    if (run->dataRefIndex < 1 || run->dataRefIndex > media.dataRefs.size())
        return badDataRefIndex;
    const ksmodel::DataRef& ref = media.dataRefs[run->dataRefIndex - 1u];
    // Samples lie back to back within a run: offset 1000, size 400 and firstSample 5 put sample 7
    // at 1800.
    const std::int64_t offset = run->offset + (number - run->firstSample) * std::int64_t{run->sampleSize};
    // Checked before the buffer grows, so a wrong size in the table cannot cause a huge
    // allocation, and the caller's bytes stay as they were.
    if (OSErr status = CheckDataRange(ref, offset, run->sampleSize))
        return status;
    bytes->resize(run->sampleSize);
    return ReadData(ref, offset, run->sampleSize, bytes->data());
}
