// Self-contained copies: the movie resource first, then every sample.
#include "platform/media/KSMovieStorage.h"
#include "platform/media/movfile/MovieAtoms.h"
#include "platform/flint/FLMemory.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

namespace {

// Bytes of a source data reference that the copy holds once.
struct KSFlatPiece {
    // Points into the source movie's own data references, so that movie's tracks must stay
    // unchanged until the pieces have been copied.
    const ksmodel::DataRef* source;
    // Position in the source data, not in the new file; the new position is kept only in the
    // copied run.
    std::int64_t offset;
    std::uint64_t bytes;
};

// A copy of the movie whose samples all live in one data reference (the
// new file), laid out one media after another from dataStart. Runs that
// name the same bytes of the same data (a raw DV file's sound track has
// its picture track's frames as samples) share one copy of them; pieces
// gets what is to be copied, in the file's order.
std::unique_ptr<MovieRecord> KSPlanFlatCopy(const MovieRecord& movie, const std::string& path, std::int64_t dataStart,
                                            std::vector<KSFlatPiece>* pieces)
{
    // FlattenMovieData calls this once per pass with the same vector, and pieces from an earlier
    // pass must not be copied twice.
    pieces->clear();
    // Maps a source range to its place in the new file. Path and memory pointer together identify
    // the source. Only identical ranges are shared; ranges that merely overlap are copied
    // separately.
    std::map<std::tuple<std::string, const void*, std::int64_t, std::uint64_t>, std::int64_t> placed;
    auto copy = std::make_unique<MovieRecord>();
    copy->timeScale = movie.timeScale;
    copy->nextTrackID = movie.nextTrackID;
    copy->currentTime = movie.currentTime;
    copy->selectionStart = movie.selectionStart;
    copy->selectionDuration = movie.selectionDuration;
    copy->posterTime = movie.posterTime;
    copy->volume = movie.volume;
    copy->preferredRate = movie.preferredRate;
    copy->matrix = movie.matrix;
    copy->userData = movie.userData;
    std::int64_t offset = dataStart;
    for (const auto& track : movie.tracks) {
        // Tracks without media are left out of the copy.
        if (!track->media)
            continue;
        auto t = std::make_unique<TrackRecord>();
        // The back pointers to movie and track stay valid after the moves below, because moving a
        // unique_ptr does not move the object it owns.
        t->movie = copy.get();
        t->trackID = track->trackID;
        t->enabled = track->enabled;
        t->usage = track->usage;
        t->edits = track->edits;
        t->volume = track->volume;
        t->layer = track->layer;
        t->alternateGroup = track->alternateGroup;
        t->width = track->width;
        t->height = track->height;
        t->matrix = track->matrix;
        t->userData = track->userData;
        t->references = track->references;
        t->preloadTime = track->preloadTime;
        t->preloadDuration = track->preloadDuration;
        t->preloadFlags = track->preloadFlags;
        t->defaultHints = track->defaultHints;
        auto m = std::make_unique<MediaRecord>();
        m->track = t.get();
        m->handlerType = track->media->handlerType;
        m->timeScale = track->media->timeScale;
        m->descriptions = track->media->descriptions;
        // The new file is the only data reference, so every run below gets index 1.
        ksmodel::DataRef self;
        self.path = path;
        m->dataRefs.push_back(self);
        m->runs = track->media->runs;
        m->shownSamples = track->media->shownSamples;
        m->inputMap = track->media->inputMap;
        for (auto& run : m->runs) {
            // Indexes are 1-based and not checked here; FlattenMovieData has already refused the
            // movie if one is out of range.
            const ksmodel::DataRef& source = track->media->dataRefs[run.dataRefIndex - 1u];
            // Widened before multiplying, since 100000 samples of 100000 bytes exceed 32 bits.
            const std::uint64_t bytes = std::uint64_t{run.sampleSize} * run.count;
            const auto key = std::make_tuple(source.path, static_cast<const void*>(source.memory.get()), run.offset, bytes);
            // Adds nothing when the range is already placed and returns its earlier position. From
            // a dataStart of 1000, runs of 300 and 200 bytes go to 1000 and 1300; a third run
            // naming the first range again gets 1000 and adds no piece.
            const auto [at, added] = placed.emplace(key, offset);
            if (added) {
                pieces->push_back({&source, run.offset, bytes});
                offset += static_cast<std::int64_t>(bytes);
            }
            run.offset = at->second;
            run.dataRefIndex = 1;
        }
        t->media = std::move(m);
        copy->tracks.push_back(std::move(t));
    }
    return copy;
}

} // namespace

// Checks all sample ranges, settles the layout, then writes ftyp, moov and mdat in one forward
// pass and opens the result. Returns null with the error set on failure. The unnamed arguments
// have no effect.
Movie FlattenMovieData(Movie movie, long, Handle dataRef, OSType dataRefType, OSType, ScriptCode, long)
{
    if (!movie) {
        ksmodel::SetError(invalidMovie);
        return nullptr;
    }
    ksmodel::DataRef target;
    if (OSErr status = ksmodel::DataRefFromHandle(dataRef, dataRefType, &target); status || target.type != rAliasType) {
        ksmodel::SetError(status ? status : featureUnsupported);
        return nullptr;
    }
    std::error_code error;
    // Made absolute because the path is stored in the copy's data references and passed to
    // WriteMovieResource.
    const std::string path = std::filesystem::absolute(target.path, error).string();
    // Media writers are closed before the ranges are checked and the data is read.
    for (auto& track : movie->tracks)
        if (track->media)
            ksmodel::CloseMediaWriter(track->media.get());
    // Sample tables come from files: every run must lie inside its data
    // before the copy is laid out, so hostile sizes neither overflow the
    // layout nor make the file.
    std::int64_t dataBytes = 0;
    for (const auto& track : movie->tracks) {
        if (!track->media)
            continue;
        const MediaRecord& media = *track->media;
        for (const auto& run : media.runs) {
            const std::uint64_t bytes = std::uint64_t{run.sampleSize} * run.count;
            // The index is tested first, as it is then used to pick the data reference.
            OSErr status = run.dataRefIndex < 1 || run.dataRefIndex > media.dataRefs.size()
                               ? badDataRefIndex
                               : ksmodel::CheckDataRange(media.dataRefs[run.dataRefIndex - 1u], run.offset, bytes);
            // The size is compared before the cast to a signed type. Holding the sum to half of
            // INT64_MAX leaves room for the headers that are added to each offset. Shared ranges
            // are counted each time here, so the sum is never less than what is written.
            if (!status && (bytes > static_cast<std::uint64_t>(INT64_MAX) ||
                            __builtin_add_overflow(dataBytes, static_cast<std::int64_t>(bytes), &dataBytes) ||
                            dataBytes > INT64_MAX / 2))
                status = endOfDataReached;
            if (status) {
                ksmodel::SetError(status);
                return nullptr;
            }
        }
    }

    ksmov::AtomWriter head;
    {
        const std::size_t ftyp = head.Begin(FourCC("ftyp"));
        head.U32(FourCC("qt  "));
        head.U32(0x20050300);
        head.U32(FourCC("qt  "));
        head.End(ftyp);
    }
    // The resource's size depends on the offsets only through the choice of
    // 32- or 64-bit chunk offsets, so two passes settle it.
    std::int64_t resourceSize = 0;
    std::unique_ptr<MovieRecord> plan;
    std::vector<std::uint8_t> moov;
    std::vector<KSFlatPiece> pieces;
    for (int pass = 0; pass < 3; ++pass) {
        // Samples start after ftyp, moov and the 16-byte mdat header. With a 20-byte ftyp and a
        // 5000-byte moov that is 5036. The first pass assumes an empty moov, so its offsets are
        // too low and serve only to measure.
        plan = KSPlanFlatCopy(*movie, path, static_cast<std::int64_t>(head.Size()) + resourceSize + 16, &pieces);
        moov = ksmov::WriteMovieResource(*plan, path);
        // An unchanged size means the offsets in this moov were computed with its real length, so
        // plan, moov and pieces agree.
        if (static_cast<std::int64_t>(moov.size()) == resourceSize)
            break;
        resourceSize = static_cast<std::int64_t>(moov.size());
    }
    // Opened only after validation and layout, so a refused movie leaves an existing file alone.
    // The deleter closes the file on each way out.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        ksmodel::SetError(FLErrnoToOSErr(errno));
        return nullptr;
    }
    // The file is closed before it is removed, so no partial copy stays behind. The error_code
    // form of remove does not throw and cannot replace the status being reported.
    auto fail = [&](OSErr status) -> Movie {
        file.reset();
        std::filesystem::remove(path, error);
        ksmodel::ReportProgress(movie, movieProgressClose, progressOpFlatten, 1.0);
        ksmodel::SetError(status);
        return nullptr;
    };
    // Counted again from the pieces, because shared ranges are written once.
    dataBytes = 0;
    for (const KSFlatPiece& piece : pieces)
        dataBytes += static_cast<std::int64_t>(piece.bytes);
    ksmov::AtomWriter mdat;
    // A size field of 1 announces a 64-bit size after the type. This form is used for small files
    // too, so the header is 16 bytes whatever the data size, as the layout assumed. 1000 bytes of
    // samples give a size of 1016.
    mdat.U32(1);
    mdat.U32(FourCC("mdat"));
    mdat.U64(static_cast<std::uint64_t>(dataBytes + 16));
    if (std::fwrite(head.Data().data(), 1, head.Size(), file.get()) != head.Size() ||
        std::fwrite(moov.data(), 1, moov.size(), file.get()) != moov.size() ||
        std::fwrite(mdat.Data().data(), 1, mdat.Size(), file.get()) != mdat.Size())
        return fail(dskFulErr);
    // A nonzero result from the progress report stops the copy, here and after each piece.
    if (OSErr status = ksmodel::ReportProgress(movie, movieProgressOpen, progressOpFlatten, 0.0))
        return fail(status);
    std::int64_t copied = 0;
    // The pieces are in the order their offsets were given out, so writing them one after another
    // puts each where its runs expect it, without seeking.
    for (const KSFlatPiece& piece : pieces) {
        // Checked above; copied in bounded blocks.
        if (OSErr status = ksmodel::CopyDataToFile(*piece.source, piece.offset, piece.bytes, file.get()))
            return fail(status);
        copied += static_cast<std::int64_t>(piece.bytes);
        // The test for zero avoids dividing by zero when all the pieces are empty.
        if (OSErr status = ksmodel::ReportProgress(movie, movieProgressUpdatePercent, progressOpFlatten,
                                                   dataBytes ? static_cast<double>(copied) / dataBytes : 1.0))
            return fail(status);
    }
    // Flushing brings out write errors still held in the buffer while the file can still be
    // removed.
    if (std::fflush(file.get()) != 0)
        return fail(dskFulErr);
    // Closed before the finished file is opened again as a movie below.
    file.reset();
    ksmodel::ReportProgress(movie, movieProgressClose, progressOpFlatten, 1.0);
    Movie result = nullptr;
    Handle ref = KSNewPathDataRef(path.c_str());
    OSErr status = NewMovieFromDataRef(&result, 0, nullptr, ref, rAliasType);
    DisposeHandle(ref);
    // Set after the reference is disposed of, so the error left for the caller is the result of
    // opening the new movie.
    ksmodel::SetError(status);
    return result;
}
