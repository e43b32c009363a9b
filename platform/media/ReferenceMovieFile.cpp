// Reference movie files written from a copy of the movie, so that writing
// never repoints the movie's own media at the file.
#include "platform/media/KSMovieStorage.h"
#include "platform/media/internal/MovieModel.h"
#include "platform/flint/FLMemory.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The bytes of a file being replaced that the movie still uses are read
// into memory first; cache files hold small samples, so more than this is
// refused.
constexpr std::uintmax_t kKSMaxReplacedFileBytes = 256u << 20;

// Saves a movie by working on a deep copy, so the caller's records keep their data references.
// KSWriteReferenceMovieFile clones the movie, has KSDetachFromFile pull into memory whatever
// samples the copy reads from the target file, stores the copy in a temporary file beside the
// target and renames that over it. The order matters: the old file's bytes must be in memory
// before the rename replaces them.
std::unique_ptr<MovieRecord> KSCloneMovie(const MovieRecord& movie)
{
    auto copy = std::make_unique<MovieRecord>();
    copy->timeScale = movie.timeScale;
    copy->nextTrackID = movie.nextTrackID;
    copy->currentTime = movie.currentTime;
    copy->selectionStart = movie.selectionStart;
    copy->selectionDuration = movie.selectionDuration;
    copy->posterTime = movie.posterTime;
    copy->previewTime = movie.previewTime;
    copy->previewDuration = movie.previewDuration;
    copy->playHints = movie.playHints;
    copy->volume = movie.volume;
    copy->preferredRate = movie.preferredRate;
    copy->matrix = movie.matrix;
    copy->userData = movie.userData;
    copy->defaultDataPath = movie.defaultDataPath;
    std::copy(std::begin(movie.box), std::end(movie.box), copy->box);
    copy->boxSet = movie.boxSet;
    for (const auto& track : movie.tracks) {
        auto t = std::make_unique<TrackRecord>();
        // The back pointers, here and in the media below, must name the new records; copied from
        // the source they would lead from the copy back into the caller's movie.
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
        if (const MediaRecord* media = track->media.get()) {
            auto m = std::make_unique<MediaRecord>();
            m->track = t.get();
            m->handlerType = media->handlerType;
            m->timeScale = media->timeScale;
            m->descriptions = media->descriptions;
            m->dataRefs = media->dataRefs;
            // Runs name their data reference by a 1-based index, so they stay right only because
            // dataRefs is copied whole and in the same order.
            m->runs = media->runs;
            m->shownSamples = media->shownSamples;
            m->defaultDataRef = media->defaultDataRef;
            m->inputMap = media->inputMap;
            t->media = std::move(m);
        }
        copy->tracks.push_back(std::move(t));
    }
    return copy;
}

// Samples the copy takes from the file about to be replaced come along as
// bytes in memory (at the same offsets).
OSErr KSDetachFromFile(MovieRecord* movie, const std::string& path)
{
    // One buffer is shared by every matching reference of every track. It is read at the first
    // match, so a movie that takes nothing from the target never opens it.
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    for (auto& track : movie->tracks) {
        if (!track->media)
            continue;
        for (ksmodel::DataRef& ref : track->media->dataRefs) {
            if (ref.OwnStore() || ref.type != rAliasType || !ksmodel::SameFile(ref.path, path))
                continue;
            if (!bytes) {
                std::error_code error;
                const std::uintmax_t size = std::filesystem::file_size(path, error);
                // Exactly 256 MiB is still accepted; one byte more gives memFullErr. The test
                // comes before the allocation.
                if (error || size > kKSMaxReplacedFileBytes)
                    return error ? fnfErr : memFullErr;
                bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(size));
                std::ifstream in(path, std::ios::binary);
                if (!in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size)))
                    return ioErr;
            }
            // The file is loaded from its first byte, so run offsets need no change: a sample at
            // offset 4096 is found at index 4096 of the buffer.
            ref.type = HandleDataHandlerSubType;
            ref.path.clear();
            ref.memory = bytes;
        }
        track->media->DataRefsChanged();
    }
    return noErr;
}

} // namespace

OSErr KSWriteReferenceMovieFile(Movie movie, const char* path)
{
    if (!movie)
        return ksmodel::Fail(invalidMovie);
    if (!path || !*path)
        return ksmodel::Fail(paramErr);
    // Done before cloning, so the copy is taken from media whose writers are already closed.
    for (auto& track : movie->tracks)
        if (track->media)
            ksmodel::CloseMediaWriter(track->media.get());
    std::unique_ptr<MovieRecord> copy = KSCloneMovie(*movie);
    if (OSErr status = KSDetachFromFile(copy.get(), path))
        return ksmodel::Fail(status);
    const std::filesystem::path target(path);
    // The temporary file shares the target's directory because rename cannot cross file systems.
    // For /a/b.mov the template is /a/.b.mov.XXXXXX, and mkstemp replaces the X's in this string.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        return ksmodel::Fail(FLErrnoToOSErr(errno));
    ::close(descriptor);
    Handle dataRef = KSNewPathDataRef(temporary.c_str());
    DataHandler handler = nullptr;
    OSErr status = dataRef ? CreateMovieStorage(dataRef, rAliasType, 0, 0, createMovieFileDeleteCurFile, &handler,
                                                nullptr)
                           : memFullErr;
    if (dataRef)
        DisposeHandle(dataRef);
    if (status == noErr)
        status = AddMovieToStorage(copy.get(), handler);
    if (handler) {
        // The storage is closed even after a failed write, and before the rename. A close error
        // counts only if nothing failed earlier, so the first cause is the one returned.
        const OSErr closed = CloseMovieStorage(handler);
        if (status == noErr)
            status = closed;
    }
    // Until this rename the target keeps its old content, so a failure in any step above leaves
    // the previous file in place.
    if (status == noErr && std::rename(temporary.c_str(), path) != 0)
        status = FLErrnoToOSErr(errno);
    // Also reached when the rename itself fails, so no temporary file is left behind on that path.
    if (status != noErr)
        ::unlink(temporary.c_str());
    return ksmodel::Fail(status);
}
