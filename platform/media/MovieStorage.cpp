// Movie files on disk: creating storage, writing and rewriting the movie
// resource, reading movies back, and writing self-contained copies.
#include "platform/media/KSMovieStorage.h"
#include "platform/media/internal/ForeignMovieImport.h"
#include "platform/media/internal/TurnedStillImport.h"
#include "platform/media/movfile/MovieAtoms.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <tuple>
#include <cstring>
#include <filesystem>
#include <unistd.h>

// Creates movie files, appends or replaces their movie resource, and reads movies back from disk
// or memory. CreateMovieStorage leaves an open mdat at the end of the file; OpenMovieStorage
// records where an existing moov lies. Both hand out a DataHandlerRecord whose offsets steer the
// later writes: adding or updating a movie first moves samples held in memory into the file, then
// closes the open mdat, then writes the moov. mdatStart and moovStart are never both set. Reading
// goes through NewMovieFromDataRef, which parses the moov itself or turns to the still and foreign
// importers.
struct DataHandlerRecord {
    std::string path;
    bool writable = false;
    // Set only by CreateMovieStorage, and back to -1 once the atom's length has been filled in.
    std::int64_t mdatStart = -1; // the extended-size mdat header we wrote
    // Start of the movie resource in the file, with moovEnd just past its last byte; -1 means none
    // is known.
    std::int64_t moovStart = -1;
    std::int64_t moovEnd = -1;
};

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The result is null when the open fails, and unique_ptr then skips fclose.
FilePtr KSOpenFile(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode), &std::fclose); }

// Unlike KSPathOf in the importer, this resolves the reference first and then answers
// featureUnsupported for types other than aliases.
OSErr KSPathFromDataRef(Handle dataRef, OSType type, std::string* path)
{
    ksmodel::DataRef ref;
    if (OSErr status = ksmodel::DataRefFromHandle(dataRef, type, &ref))
        return status;
    if (ref.type != rAliasType)
        return featureUnsupported;
    *path = ref.path;
    return noErr;
}

void KSWriteFileType(ksmov::AtomWriter& w)
{
    const std::size_t ftyp = w.Begin(FourCC("ftyp"));
    w.U32(FourCC("qt  "));
    w.U32(0x20050300);
    w.U32(FourCC("qt  "));
    w.End(ftyp);
}

// A short write counts as failure. Output is buffered, so a full disk may show only at fflush,
// which is why callers check that too.
bool KSWriteAll(std::FILE* file, const std::uint8_t* bytes, std::size_t count)
{
    return std::fwrite(bytes, 1, count, file) == count;
}

// Moves samples held in memory into the storage file, so that the movie
// resource can refer to them there. They go into the open mdat when it is
// the file's last atom, else into an mdat of their own, so that every byte
// of the file stays inside an atom.
OSErr KSMoveMemorySamplesToFile(MovieRecord* movie, DataHandlerRecord* handler)
{
    const std::string& path = handler->path;
    bool any = false;
    for (auto& track : movie->tracks) {
        if (!track->media)
            continue;
        ksmodel::CloseMediaWriter(track->media.get());
        // Data reference indices count from 1, so index 1 is dataRefs[0].
        for (const auto& run : track->media->runs)
            any = any || track->media->dataRefs[run.dataRefIndex - 1u].OwnStore();
    }
    // Without samples in memory the file isn't touched, which avoids adding an empty mdat.
    if (!any)
        return noErr;
    FilePtr file = KSOpenFile(path, "r+b");
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
        return dataNotOpenForWrite;
    // Samples can extend the mdat from CreateMovieStorage only while no moov follows it.
    const bool openMdatIsLast = handler->mdatStart >= 0 && handler->moovStart < 0;
    std::int64_t ownMdat = -1;
    if (!openMdatIsLast) {
        ownMdat = ftello(file.get());
        std::uint8_t header[16];
        // A 32-bit size of 1 announces the 64-bit length in the next eight bytes. That length is 0
        // for now and is filled in once the samples are written.
        KSWriteBE32(header, 1);
        KSWriteBE32(header + 4, FourCC("mdat"));
        std::memset(header + 8, 0, 8);
        if (!KSWriteAll(file.get(), header, sizeof header))
            return dskFulErr;
    }
    for (auto& track : movie->tracks) {
        MediaRecord* media = track->media.get();
        if (!media)
            continue;
        // Index of the storage file in this media's list, looked up or added at the first run that
        // needs it. 0 means not yet known, as real indices start at 1.
        std::uint16_t selfIndex = 0;
        // Maps a source (reference index, offset, byte count) to its new offset in the file. It is
        // kept per media because the indices mean nothing outside one media's list.
        std::map<std::tuple<std::uint16_t, std::int64_t, std::uint64_t>, std::int64_t> written;
        for (auto& run : media->runs) {
            const auto& ref = media->dataRefs[run.dataRefIndex - 1u];
            if (!ref.OwnStore())
                continue;
            if (!selfIndex) {
                // The storage may already be a data reference of the media,
                // spelled another way (relative, through a link).
                auto found = std::find_if(media->dataRefs.begin(), media->dataRefs.end(), [&](const auto& r) {
                    return r.type == rAliasType && !r.OwnStore() && ksmodel::SameFile(r.path, path);
                });
                if (found == media->dataRefs.end()) {
                    ksmodel::DataRef self;
                    self.path = path;
                    media->dataRefs.push_back(self);
                    found = media->dataRefs.end() - 1;
                }
                // Turned back into a 1-based index. An index stays valid when the vector grows,
                // which an iterator or reference would not.
                selfIndex = static_cast<std::uint16_t>(found - media->dataRefs.begin() + 1);
            }
            // A sample told again (the same bytes at several times) is
            // copied once; its other tellings point at that copy.
            const std::uint64_t bytes = std::uint64_t{run.sampleSize} * run.count;
            // Built before run is changed, since both the index and the offset are overwritten
            // below.
            const auto source = std::make_tuple(run.dataRefIndex, run.offset, bytes);
            if (const auto copied = written.find(source); copied != written.end()) {
                run.offset = copied->second;
                run.dataRefIndex = selfIndex;
                continue;
            }
            const std::int64_t offset = ftello(file.get());
            // The source is looked up by index again because the push_back above may have moved
            // the vector's elements and left ref dangling.
            if (OSErr status = ksmodel::CopyDataToFile(media->dataRefs[run.dataRefIndex - 1u], run.offset, bytes,
                                                       file.get()))
                return status;
            // Recorded only after the copy succeeded, so a later run can't be pointed at bytes
            // that were not written.
            written.emplace(source, offset);
            run.offset = offset;
            run.dataRefIndex = selfIndex;
        }
        // Memory stores no run uses any more are dropped from the list, and
        // the indices of the runs follow.
        std::vector<std::uint16_t> remap(media->dataRefs.size() + 1, 0);
        std::vector<ksmodel::DataRef> kept;
        for (std::size_t i = 0; i < media->dataRefs.size(); ++i) {
            const bool used = std::any_of(media->runs.begin(), media->runs.end(),
                                          [&](const auto& r) { return r.dataRefIndex == i + 1; });
            // References to files stay even when no run uses them; only unused memory stores go.
            if (media->dataRefs[i].OwnStore() && !used)
                continue;
            kept.push_back(media->dataRefs[i]);
            // With a memory store at 1 and the file at 2, dropping the store leaves kept = {file}
            // and remap[2] = 1. Slot 0 is unused, as indices start at 1.
            remap[i + 1] = static_cast<std::uint16_t>(kept.size());
        }
        for (auto& run : media->runs)
            run.dataRefIndex = remap[run.dataRefIndex];
        // A media whose list would end up empty gets the storage file, so that default reference 1
        // below has an entry to name.
        if (kept.empty()) {
            ksmodel::DataRef self;
            self.path = path;
            kept.push_back(self);
        }
        media->dataRefs = std::move(kept);
        media->DataRefsChanged();
        media->defaultDataRef = 1;
    }
    if (ownMdat >= 0) {
        const std::int64_t end = ftello(file.get());
        std::uint8_t size[8];
        // The length counts the atom's 16-byte header: an mdat begun at 1000 with 4000 bytes of
        // samples ends at 5016 and gets 4016.
        const auto length = static_cast<std::uint64_t>(end - ownMdat);
        KSWriteBE32(size, static_cast<std::uint32_t>(length >> 32));
        KSWriteBE32(size + 4, static_cast<std::uint32_t>(length));
        // The length sits 8 bytes into the atom, after the 32-bit size and the type.
        if (fseeko(file.get(), ownMdat + 8, SEEK_SET) != 0 || !KSWriteAll(file.get(), size, 8))
            return ioErr;
    }
    return std::fflush(file.get()) == 0 ? noErr : dskFulErr;
}

// Appends the resource and records its place in the handler, so that UpdateMovieInStorage can
// later find and replace it.
OSErr KSWriteMovieResourceAtEnd(MovieRecord* movie, DataHandlerRecord* handler)
{
    // This has to come first: the samples must land in the mdat before it is closed, and the
    // resource must be written with their final file offsets.
    if (OSErr status = KSMoveMemorySamplesToFile(movie, handler))
        return status;
    FilePtr file = KSOpenFile(handler->path, "r+b");
    if (!file)
        return dataNotOpenForWrite;
    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return ioErr;
    const std::int64_t end = ftello(file.get());
    if (handler->mdatStart >= 0 && handler->moovStart < 0) {
        // Close the mdat that samples were appended to.
        std::uint8_t size[8];
        // Everything from the mdat's header to the end of the file belongs to it, including
        // samples appended since. With mdatStart at 20 and the end at 4036, the length is 4016.
        const auto length = static_cast<std::uint64_t>(end - handler->mdatStart);
        KSWriteBE32(size, static_cast<std::uint32_t>(length >> 32));
        KSWriteBE32(size + 4, static_cast<std::uint32_t>(length));
        if (fseeko(file.get(), handler->mdatStart + 8, SEEK_SET) != 0 || !KSWriteAll(file.get(), size, 8))
            return ioErr;
        // Marks the atom as closed, so later samples get an mdat of their own.
        handler->mdatStart = -1;
    }
    const std::vector<std::uint8_t> moov = ksmov::WriteMovieResource(*movie, handler->path);
    // Seeks again because filling in the mdat length moved the file position back into the file.
    if (fseeko(file.get(), end, SEEK_SET) != 0 || !KSWriteAll(file.get(), moov.data(), moov.size()))
        return dskFulErr;
    if (std::fflush(file.get()) != 0)
        return dskFulErr;
    // Set only after the flush succeeded, so the handler doesn't name a resource that failed to
    // reach the file.
    handler->moovStart = end;
    handler->moovEnd = end + static_cast<std::int64_t>(moov.size());
    return noErr;
}

// Finds the top-level moov atom of a file; noMovieFound when there is none.
OSErr KSReadMoovAtom(std::FILE* file, std::vector<std::uint8_t>* moov, bool* looksLikeMovieFile)
{
    *looksLikeMovieFile = false;
    std::int64_t position = 0;
    bool first = true;
    for (;;) {
        std::uint8_t header[16];
        // Only eight bytes are required, since a short atom at the end of the file may have no
        // more; the longer header is read on demand.
        if (fseeko(file, position, SEEK_SET) != 0 || std::fread(header, 1, 8, file) != 8)
            return first ? noMovieFound : (*looksLikeMovieFile ? noMovieFound : noMovieFound);
        std::uint64_t size = KSReadBE32(header);
        const OSType type = KSReadBE32(header + 4);
        std::uint64_t headerSize = 8;
        if (size == 1) {
            if (std::fread(header + 8, 1, 8, file) != 8)
                return badPublicMovieAtom;
            size = KSReadBE64(header + 8);
            headerSize = 16;
        } else if (size == 0) {
            fseeko(file, 0, SEEK_END);
            size = static_cast<std::uint64_t>(ftello(file) - position);
        }
        // The first atom's type decides whether this is a movie file at all. Anything else ends
        // the search at once, and NewMovieFromDataRef then tries the other importers.
        if (first) {
            static constexpr OSType kTopLevel[] = {FourCC("ftyp"), FourCC("moov"), FourCC("mdat"), FourCC("wide"),
                                                   FourCC("free"), FourCC("skip"), FourCC("pnot")};
            *looksLikeMovieFile = std::find(std::begin(kTopLevel), std::end(kTopLevel), type) != std::end(kTopLevel);
            if (!*looksLikeMovieFile)
                return noMovieFound;
            first = false;
        }
        // A size smaller than its own header is malformed, and a size of 0 here would keep the
        // loop at the same position for ever.
        if (size < headerSize)
            return badPublicMovieAtom;
        if (type == FourCC("moov")) {
            // A movie resource bigger than this is not one we could hold.
            constexpr std::uint64_t kLargestResource = 256u << 20;
            if (size > kLargestResource)
                return badPublicMovieAtom;
            moov->resize(static_cast<std::size_t>(size));
            // The header already read is put in front, so the buffer holds a complete atom that
            // KSNewMovieFromMemory can walk from its start.
            std::memcpy(moov->data(), header, static_cast<std::size_t>(headerSize));
            const std::size_t rest = static_cast<std::size_t>(size - headerSize);
            if (std::fread(moov->data() + headerSize, 1, rest, file) != rest)
                return badPublicMovieAtom;
            return noErr;
        }
        // Keeps the signed position from overflowing on a huge 64-bit size.
        if (size > static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(position))
            return badPublicMovieAtom;
        position += static_cast<std::int64_t>(size);
    }
}

// Whether a movie resource announces movie fragments (an mvex atom): its
// sample tables hold none of the samples, which lie in the fragments after
// it, so the file is read through the foreign importer instead.
bool KSMoovHasFragments(const std::vector<std::uint8_t>& moov)
{
    // Skips the moov's own header, which is 16 bytes with a 64-bit size and 8 otherwise, to reach
    // its first child.
    std::size_t position = moov.size() >= 16 && KSReadBE32(moov.data()) == 1 ? 16 : 8;
    while (position + 8 <= moov.size()) {
        std::uint64_t size = KSReadBE32(moov.data() + position);
        const OSType type = KSReadBE32(moov.data() + position + 4);
        if (type == FourCC("mvex"))
            return true;
        if (size == 1 && position + 16 <= moov.size())
            size = KSReadBE64(moov.data() + position + 8);
        else if (size == 0)
            size = moov.size() - position;
        // A malformed child ends the scan with false, so the resource goes to the ordinary reader.
        // The lower bound also keeps the loop moving.
        if (size < 8 || size > moov.size() - position)
            return false;
        position += static_cast<std::size_t>(size);
    }
    return false;
}

// Where the file's movie resource lies (the last top-level moov), so that
// an update replaces it rather than adding a second one.
void KSFindMovieResource(const std::string& path, std::int64_t* start, std::int64_t* end)
{
    *start = *end = -1;
    FilePtr file = KSOpenFile(path, "rb");
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
        return;
    const std::int64_t length = ftello(file.get());
    std::int64_t position = 0;
    while (position + 8 <= length) {
        std::uint8_t header[16];
        if (fseeko(file.get(), position, SEEK_SET) != 0 || std::fread(header, 1, 8, file.get()) != 8)
            return;
        std::uint64_t size = KSReadBE32(header);
        if (size == 1) {
            if (std::fread(header + 8, 1, 8, file.get()) != 8)
                return;
            size = KSReadBE64(header + 8);
        } else if (size == 0) {
            size = static_cast<std::uint64_t>(length - position);
        }
        // An atom that is too small or runs past the end of the file stops the walk; a moov found
        // before it is still reported.
        if (size < 8 || size > static_cast<std::uint64_t>(length - position))
            return;
        // The walk goes on after a match, so a later moov overrides an earlier one.
        if (KSReadBE32(header + 4) == FourCC("moov")) {
            *start = position;
            *end = position + static_cast<std::int64_t>(size);
        }
        position += static_cast<std::int64_t>(size);
    }
}

} // namespace

// The data is the path with its terminating zero: "a.mov" takes 6 bytes. The caller must dispose
// of the handle; it is null when allocation fails.
Handle KSNewPathDataRef(const char* path)
{
    const std::size_t length = std::strlen(path) + 1;
    Handle handle = NewHandle(static_cast<Size>(length));
    if (handle)
        std::memcpy(*handle, path, length);
    return handle;
}

// An existing file at the path is emptied. Both results are optional, and the handler handed out
// must later go to CloseMovieStorage.
OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType, ScriptCode, long, DataHandler* outDataHandler,
                         Movie* newMovie)
{
    std::string path;
    if (OSErr status = KSPathFromDataRef(dataRef, dataRefType, &path))
        return ksmodel::Fail(status);
    FilePtr file = KSOpenFile(path, "wb");
    if (!file)
        return ksmodel::Fail(FLErrnoToOSErr(errno));
    ksmov::AtomWriter w;
    KSWriteFileType(w);
    // The mdat's offset is remembered so that its length can be filled in when the resource is
    // written.
    const std::size_t mdatStart = w.Size();
    w.U32(1);
    w.U32(FourCC("mdat"));
    // A length of 16 is just the header, so the file is well formed while no samples have been
    // added.
    w.U64(16);
    if (!KSWriteAll(file.get(), w.Data().data(), w.Size()) || std::fflush(file.get()) != 0)
        return ksmodel::Fail(dskFulErr);
    auto handler = std::make_unique<DataHandlerRecord>();
    handler->path = path;
    handler->writable = true;
    handler->mdatStart = static_cast<std::int64_t>(mdatStart);
    if (newMovie) {
        *newMovie = NewMovie(newMovieActive);
        (*newMovie)->defaultDataPath = path;
    }
    // When the caller wants no handler, the record is freed on return and only the file remains.
    if (outDataHandler)
        *outDataHandler = handler.release();
    return ksmodel::Succeed();
}

OSErr OpenMovieStorage(Handle dataRef, OSType dataRefType, long, DataHandler* outDataHandler)
{
    std::string path;
    if (OSErr status = KSPathFromDataRef(dataRef, dataRefType, &path))
        return ksmodel::Fail(status);
    // Checks both permissions now, so a read-only file fails at opening and not at the first
    // write.
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        return ksmodel::Fail(FLErrnoToOSErr(errno));
    auto handler = std::make_unique<DataHandlerRecord>();
    handler->path = path;
    handler->writable = true;
    // Leaves both offsets at -1 if the file has no moov. mdatStart stays -1 too, so samples moved
    // from memory go into a new mdat.
    KSFindMovieResource(path, &handler->moovStart, &handler->moovEnd);
    if (outDataHandler)
        *outDataHandler = handler.release();
    return ksmodel::Succeed();
}

// Only frees the record and writes nothing: the movie has to be added or updated before this call.
// The handler is invalid afterwards.
OSErr CloseMovieStorage(DataHandler dataHandler)
{
    if (!dataHandler)
        return ksmodel::Fail(paramErr);
    std::unique_ptr<DataHandlerRecord> owned(dataHandler);
    return ksmodel::Succeed();
}

// Appends the movie's resource to the file. A resource that is already there is replaced through
// UpdateMovieInStorage instead.
OSErr AddMovieToStorage(Movie movie, DataHandler dataHandler)
{
    if (!movie)
        return ksmodel::Fail(invalidMovie);
    if (!dataHandler)
        return ksmodel::Fail(paramErr);
    return ksmodel::Fail(KSWriteMovieResourceAtEnd(movie, dataHandler));
}

OSErr UpdateMovieInStorage(Movie movie, DataHandler dataHandler)
{
    if (!movie)
        return ksmodel::Fail(invalidMovie);
    if (!dataHandler)
        return ksmodel::Fail(paramErr);
    // Without a known resource there is nothing to replace, and the call does the same as
    // AddMovieToStorage.
    if (dataHandler->moovStart >= 0) {
        std::error_code error;
        // The size is taken from the disk, because samples may have been appended since moovEnd
        // was recorded.
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(dataHandler->path, error));
        if (error)
            return ksmodel::Fail(fnfErr);
        // The resource is the last thing in the file, so it can be cut off: a moov from 5000 to
        // 5800 in a file of 5800 bytes leaves 5000.
        if (size == dataHandler->moovEnd) {
            if (::truncate(dataHandler->path.c_str(), dataHandler->moovStart) != 0)
                return ksmodel::Fail(ioErr);
        } else {
            // Samples were appended after the old resource: the old
            // resource's header becomes that of an mdat reaching to the end,
            // so the samples sit inside an atom and the old bytes are filler.
            // The header takes the 64-bit form, so that a capture growing
            // past 4 GiB keeps every sample; a resource is always longer
            // than its 16 bytes.
            const auto length = static_cast<std::uint64_t>(size - dataHandler->moovStart);
            // The new header is 16 bytes, so a shorter resource would let it overwrite the samples
            // that follow.
            if (dataHandler->moovEnd - dataHandler->moovStart < 16)
                return ksmodel::Fail(badPublicMovieAtom);
            FilePtr file = KSOpenFile(dataHandler->path, "r+b");
            std::uint8_t header[16];
            KSWriteBE32(header, 1);
            KSWriteBE32(header + 4, FourCC("mdat"));
            KSWriteBE32(header + 8, static_cast<std::uint32_t>(length >> 32));
            KSWriteBE32(header + 12, static_cast<std::uint32_t>(length));
            if (!file || fseeko(file.get(), dataHandler->moovStart, SEEK_SET) != 0 ||
                !KSWriteAll(file.get(), header, sizeof header) || std::fflush(file.get()) != 0)
                return ksmodel::Fail(ioErr);
        }
        // The old resource is gone, so its offset is cleared before the new one is written and
        // recorded.
        dataHandler->moovStart = -1;
    }
    return ksmodel::Fail(KSWriteMovieResourceAtEnd(movie, dataHandler));
}

// The caller keeps the bytes and owns the new movie. A null buffer is allowed only with size 0,
// which ends in noMovieFound.
OSErr KSNewMovieFromMemory(const std::uint8_t* bytes, std::size_t size, const char* selfPath, Movie* movie)
{
    if (!movie || (!bytes && size))
        return ksmodel::Fail(paramErr);
    ksmov::AtomReader reader(bytes, size);
    ksmov::Atom atom;
    ksmov::ReadContext context;
    context.selfPath = selfPath ? selfPath : "";
    // Atoms before the moov are passed over, and the first moov decides the result, even when
    // reading it fails.
    while (ksmov::NextAtom(reader, &atom)) {
        if (atom.type != FourCC("moov"))
            continue;
        std::unique_ptr<MovieRecord> result;
        if (OSErr status = ksmov::ReadMovieResource(atom, context, &result))
            return ksmodel::Fail(status);
        *movie = result.release();
        return ksmodel::Succeed();
    }
    // Tells damaged data, where the reader stopped on an error, from well-formed data that holds
    // no moov.
    return ksmodel::Fail(reader.Failed() ? badPublicMovieAtom : noMovieFound);
}

// Leaves *movie null when the reference, the file or an importer fails. The movie handed back
// belongs to the caller, and the id is always 0.
OSErr NewMovieFromDataRef(Movie* movie, short flags, short* id, Handle dataRef, OSType dataRefType)
{
    if (!movie)
        return ksmodel::Fail(paramErr);
    *movie = nullptr;
    if (id)
        *id = 0;
    std::string path;
    if (OSErr status = KSPathFromDataRef(dataRef, dataRefType, &path))
        return ksmodel::Fail(status);
    FilePtr file = KSOpenFile(path, "rb");
    if (!file)
        return ksmodel::Fail(errno == ENOENT ? fnfErr : FLErrnoToOSErr(errno));
    std::vector<std::uint8_t> moov;
    bool movieFile = false;
    OSErr status = KSReadMoovAtom(file.get(), &moov, &movieFile);
    // Treating a fragmented file as not a movie file sends it to the foreign importer below.
    if (movieFile && !status && KSMoovHasFragments(moov))
        movieFile = false;
    if (!movieFile) {
        // The importers are given the path and not this stream, so the file is closed first.
        file.reset();
        std::unique_ptr<MovieRecord> imported;
        // A picture stored turned (an orientation tag) opens upright.
        status = KSImportTurnedStill(path, &imported);
        // Only noMovieFound passes the file on; any other error from the still importer is final.
        if (status == noMovieFound)
            status = KSImportForeignMovie(path, &imported);
        if (status)
            return ksmodel::Fail(status);
        *movie = imported.release();
    } else {
        // A file that starts like a movie but has no usable moov fails here and isn't offered to
        // the other importers.
        if (status)
            return ksmodel::Fail(status);
        std::error_code error;
        // The movie is given an absolute path to its own file, so a later change of working
        // directory doesn't break it. If that can't be formed, the path as given is used.
        const std::string absolute = std::filesystem::absolute(path, error).string();
        status = KSNewMovieFromMemory(moov.data(), moov.size(), error ? path.c_str() : absolute.c_str(), movie);
        if (status)
            return ksmodel::Fail(status);
    }
    (*movie)->active = (flags & newMovieActive) != 0;
    return ksmodel::Succeed();
}
