#pragma once
// The records behind the framework's opaque handles. Only platform/media
// includes this header.
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovies.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ksmodel {

// A scratch file that holds a movie's own copied samples on disk (a copy
// too large for memory); removed when the last reference to it goes.
struct ScratchStore {
    std::string path;
    explicit ScratchStore(std::string file) : path(std::move(file)) {}
    ~ScratchStore();
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;
};

// Where a media's sample bytes live: a file by path, or bytes in memory
// (shared, so that a copied selection refers to the same bytes), or a
// scratch file of the movie's own, read by its path like any file but, like
// memory, the movie's own store: written into a movie file, never referred
// to.
struct DataRef {
    OSType type = rAliasType;
    std::string path;                                    // rAliasType
    std::shared_ptr<std::vector<std::uint8_t>> memory;   // HandleDataHandlerSubType
    std::shared_ptr<const ScratchStore> scratch;         // rAliasType, path is its file
    std::vector<std::uint8_t> refBytes;                  // the handle as given, for GetMediaDataRef
    // Bytes that belong to the movie, not to a file of the user's.
    bool OwnStore() const { return memory != nullptr || scratch != nullptr; }
    bool operator==(const DataRef& other) const
    {
        return type == other.type && path == other.path && memory == other.memory;
    }
};

// A chunk: count samples of sampleSize bytes each, stored one after the
// other from offset in one data reference, each lasting duration media units.
struct SampleRun {
    std::int64_t offset = 0;
    std::uint32_t sampleSize = 0;
    std::uint32_t count = 0;
    std::int32_t duration = 0;
    std::uint16_t descIndex = 1;    // 1-based
    std::uint16_t dataRefIndex = 1; // 1-based
    bool sync = true;
    std::int64_t firstTime = 0;     // media time of the first sample
    std::int64_t firstSample = 0;   // 0-based number of the first sample
};

struct Edit {
    std::int64_t duration = 0;   // movie time scale
    std::int64_t mediaTime = -1; // -1: empty
    Fixed rate = kFixed1;
};

// What MoviesTask keeps of a track between frames: its picture decoder.
struct TrackDecodeState;

struct UserDataItem {
    OSType type = 0;
    std::vector<std::uint8_t> data;
};

} // namespace ksmodel

struct UserDataRecord {
    std::vector<ksmodel::UserDataItem> items;
};

struct MediaRecord {
    TrackRecord* track = nullptr;
    OSType handlerType = 0;
    TimeScale timeScale = 600;
    std::vector<std::vector<std::uint8_t>> descriptions; // big-endian bytes as stored
    std::vector<ksmodel::DataRef> dataRefs;
    std::vector<ksmodel::SampleRun> runs;
    std::uint16_t defaultDataRef = 1;
    // Pictures stored out of their showing order (a coding whose frames
    // refer to later ones): the sample number shown in each slot of the
    // media's time line, slot i lasting sample i's duration. Empty when the
    // samples show in the order they are stored.
    std::vector<std::uint32_t> shownSamples;
    // The input map (an atom container's bytes) through which modifier
    // tracks drive this media's track; empty when it has none.
    std::vector<std::uint8_t> inputMap;
    bool editing = false;
    // Writer kept open between BeginMediaEdits and EndMediaEdits.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> writer{nullptr, &std::fclose};
    std::string writerPath;

    std::int64_t Duration() const;
    std::int64_t SampleCount() const;

    // The first data reference equal to ref: its 0-based index, or
    // dataRefs.size() when there is none. Found through an index of the
    // references, brought up to date with those appended since its last
    // use; whoever replaces one in place or assigns the whole list calls
    // DataRefsChanged.
    std::size_t FindDataRef(const ksmodel::DataRef& ref);
    void DataRefsChanged() noexcept;

private:
    std::unordered_multimap<std::size_t, std::size_t> mDataRefIndex; // hash → index
    std::size_t mDataRefsIndexed = 0;
};

struct TrackRecord {
    MovieRecord* movie = nullptr;
    long trackID = 0;
    std::unique_ptr<MediaRecord> media;
    bool enabled = true;
    // Where the track takes part: trackUsageInMovie, InPreview, InPoster.
    long usage = 0xE;
    std::vector<ksmodel::Edit> edits;
    short volume = 0;
    short layer = 0;
    short alternateGroup = 0;
    Fixed width = 0;
    Fixed height = 0;
    MatrixRecord matrix{};
    UserDataRecord userData;
    std::map<OSType, std::vector<long>> references; // referenced track IDs
    // Load settings ('load'): preload time, duration and flags, and the
    // default play hints of the track's media.
    std::int32_t preloadTime = 0;
    std::int32_t preloadDuration = 0;
    std::int32_t preloadFlags = 0;
    std::int32_t defaultHints = 0;
    // The decoder that drew the track last (kept between frames).
    std::shared_ptr<ksmodel::TrackDecodeState> decodeState;

    std::int64_t Duration() const;
};

struct MovieRecord {
    TimeScale timeScale = 600;
    std::vector<std::unique_ptr<TrackRecord>> tracks;
    long nextTrackID = 1;
    std::int64_t currentTime = 0;
    bool active = false;
    std::int64_t selectionStart = 0;
    std::int64_t selectionDuration = 0;
    std::int64_t posterTime = 0;
    std::int64_t previewTime = 0;
    std::int64_t previewDuration = 0;
    long playHints = 0;
    short volume = 0x100;
    Fixed preferredRate = kFixed1;
    MatrixRecord matrix{};
    UserDataRecord userData;
    MovieProgressUPP progress = nullptr;
    long progressRefcon = 0;
    // The storage the movie was made in or read from; new media without a
    // data reference of their own write their samples into it.
    std::string defaultDataPath;
    // The box the movie is drawn into, and its drawing target.
    std::int16_t box[4] = {0, 0, 0, 0}; // top, left, bottom, right
    bool boxSet = false;
    void* world = nullptr;                 // the graphics world drawn into
    std::shared_ptr<void> clipRegion;      // the display clip region, or none

    std::int64_t Duration() const;
};

namespace ksmodel {

void SetError(OSErr status);
// Records the status and answers it.
inline OSErr Fail(OSErr status)
{
    SetError(status);
    return status;
}
inline OSErr Succeed()
{
    SetError(noErr);
    return noErr;
}

// Rescales value from one time scale to another, rounding to nearest.
std::int64_t Rescale(std::int64_t value, std::int64_t from, std::int64_t to);

// Calls the movie's progress procedure; userCanceledErr when it asks to stop.
OSErr ReportProgress(MovieRecord* movie, short message, short operation, double fraction);

// Reads count bytes of a data reference at offset into out.
OSErr ReadData(const DataRef& ref, std::int64_t offset, std::size_t count, std::uint8_t* out);
// noErr when count bytes from offset lie inside the data reference (checked
// before anything is allocated for them): endOfDataReached when they do
// not, couldNotResolveDataRef for a file that cannot be found.
OSErr CheckDataRange(const DataRef& ref, std::int64_t offset, std::uint64_t count);
// Appends count bytes of the data reference at offset to the file, checked
// first and then copied in bounded blocks, whatever a hostile sample table
// claims; dskFulErr when the file takes fewer.
OSErr CopyDataToFile(const DataRef& ref, std::int64_t offset, std::uint64_t count, std::FILE* out);
// Whether two paths name one file (the same device and inode), however they
// are spelled; paths of files that do not exist compare as text.
bool SameFile(const std::string& a, const std::string& b);
// The data reference made from a handle of the given type (a path for
// alias records, the handle's bytes copied into a new store for 'hndl').
OSErr DataRefFromHandle(Handle dataRef, OSType type, DataRef* out);

// Appends bytes to the media's current data reference; answers the offset.
OSErr AppendMediaData(MediaRecord* media, const std::uint8_t* bytes, std::size_t count, std::int64_t* offset);
void CloseMediaWriter(MediaRecord* media);

void RenumberRuns(MediaRecord* media);

// Samples by number (0-based, in the order of the sample table).
// The sample playing at a media time; -1 outside the media.
std::int64_t SampleNumberAt(const MediaRecord& media, std::int64_t time);
// The run holding the sample; NULL for a number outside the media.
const SampleRun* RunOfSample(const MediaRecord& media, std::int64_t number);
// The sample shown in a slot of the media's time line (the slot's own
// number unless the pictures are stored out of their showing order).
std::int64_t SampleShownIn(const MediaRecord& media, std::int64_t slot);
// The last sync sample at or before the number (0 when there is none).
std::int64_t SyncSampleAtOrBefore(const MediaRecord& media, std::int64_t number);
// The sample's bytes, checked against its data first.
OSErr ReadSample(const MediaRecord& media, std::int64_t number, std::vector<std::uint8_t>* bytes);

// KSMixMovieSound from a start time between the movie's time units (an
// export mixes in blocks whose starts seldom fall on whole units).
OSErr MixMovieSound(MovieRecord* movie, double startTime, long frameCount, double sampleRate, short channels,
                    float* out);

} // namespace ksmodel
