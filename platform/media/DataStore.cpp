// Sample bytes in data references: files by path (alias records hold the
// path) or in-memory stores.
#include "platform/media/internal/MovieModel.h"
#include "platform/flint/FLAliases.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

// Resolves data references to a file path or a block of memory, and reads, checks, copies and
// appends sample bytes there. DataRefFromHandle builds the DataRef that the other functions work
// on; whether its memory is set decides between the two kinds of store. Reads open the file anew
// on each call, while appends keep one writer open in the media record until the path changes or
// CloseMediaWriter is called. Removing a scratch file when its store is destroyed is done without
// reporting errors, since a destructor has nobody to tell.
ksmodel::ScratchStore::~ScratchStore()
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

OSErr ksmodel::DataRefFromHandle(Handle dataRef, OSType type, DataRef* out)
{
    if (!dataRef || !*dataRef)
        return invalidDataRef;
    const Size size = GetHandleSize(dataRef);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*dataRef);
    DataRef ref;
    ref.type = type;
    ref.refBytes.assign(bytes, bytes + size);
    if (type == rAliasType) {
        // The toolbox's alias records name the path after a header of their
        // own; a bare NUL-terminated path is taken as well.
        std::vector<std::uint8_t> aliasPath(4096);
        if (FLCopyAliasInfo(dataRef, nullptr, aliasPath.data(), static_cast<std::uint32_t>(aliasPath.size())) == noErr)
            ref.path = reinterpret_cast<const char*>(aliasPath.data());
        else
            ref.path.assign(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
        // Guards the file calls further on, which take an empty path to mean that there is no
        // file.
        if (ref.path.empty())
            return invalidDataRef;
    } else if (type == HandleDataHandlerSubType) {
        // The store begins as a copy of the handle's bytes, so later changes to the handle don't
        // show. Copies of this DataRef share the one store and see what is appended to it.
        ref.memory = std::make_shared<std::vector<std::uint8_t>>(bytes, bytes + size);
    } else if (type == kNullDataHandlerSubType) {
        // Names nothing: the samples that use it are missing.
    } else {
        return cantFindHandler;
    }
    *out = std::move(ref);
    return noErr;
}

OSErr ksmodel::ReadData(const DataRef& ref, std::int64_t offset, std::size_t count, std::uint8_t* out)
{
    if (offset < 0)
        return invalidDataRef;
    if (ref.memory) {
        const auto& store = *ref.memory;
        // Subtracting from the size, rather than adding offset and count, keeps a huge count from
        // wrapping round. In a store of 100 bytes, offset 90 with count 10 passes and count 11
        // doesn't.
        if (static_cast<std::uint64_t>(offset) > store.size() || count > store.size() - static_cast<std::size_t>(offset))
            return endOfDataReached;
        std::memcpy(out, store.data() + offset, count);
        return noErr;
    }
    if (ref.type == kNullDataHandlerSubType || ref.path.empty())
        return couldNotResolveDataRef;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(ref.path.c_str(), "rb"), &std::fclose);
    if (!file)
        return couldNotResolveDataRef;
    if (fseeko(file.get(), offset, SEEK_SET) != 0)
        return endOfDataReached;
    // Seeking past the end of a file succeeds, so it is the short read that shows the data ran
    // out. The buffer may then be partly filled.
    if (std::fread(out, 1, count, file.get()) != count)
        return endOfDataReached;
    return noErr;
}

OSErr ksmodel::CheckDataRange(const DataRef& ref, std::int64_t offset, std::uint64_t count)
{
    if (offset < 0)
        return invalidDataRef;
    std::uint64_t size = 0;
    if (ref.memory) {
        size = ref.memory->size();
    } else {
        std::error_code error;
        // A reference that names nothing has an empty path, which fails here and comes back as
        // couldNotResolveDataRef.
        size = std::filesystem::file_size(ref.path, error);
        if (error)
            return couldNotResolveDataRef;
    }
    const auto start = static_cast<std::uint64_t>(offset);
    return start <= size && count <= size - start ? noErr : endOfDataReached;
}

OSErr ksmodel::CopyDataToFile(const DataRef& ref, std::int64_t offset, std::uint64_t count, std::FILE* out)
{
    // Checks the whole range first, so a source that is too short is refused before anything is
    // written.
    if (OSErr status = CheckDataRange(ref, offset, count))
        return status;
    constexpr std::uint64_t kBlock = 1u << 20;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(count, kBlock)));
    for (std::uint64_t done = 0; done < count;) {
        // Goes in blocks of 1 MiB to keep memory small: 2500000 bytes are copied as 1048576,
        // 1048576 and 402848.
        const auto bytes = static_cast<std::size_t>(std::min(count - done, kBlock));
        if (OSErr status = ReadData(ref, offset + static_cast<std::int64_t>(done), bytes, block.data()))
            return status;
        if (std::fwrite(block.data(), 1, bytes, out) != bytes)
            return dskFulErr;
        done += bytes;
    }
    return noErr;
}

bool ksmodel::SameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    if (a.empty() || b.empty())
        return false;
    std::error_code error;
    // Finds two spellings or links that lead to one file. A path that doesn't exist counts as
    // different, unless both strings are equal.
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

OSErr ksmodel::AppendMediaData(MediaRecord* media, const std::uint8_t* bytes, std::size_t count, std::int64_t* offset)
{
    // Data references are numbered from 1, so 0 is refused and the index is lowered by one below.
    if (media->defaultDataRef < 1 || media->defaultDataRef > media->dataRefs.size())
        return badDataRefIndex;
    DataRef& ref = media->dataRefs[media->defaultDataRef - 1];
    if (ref.memory) {
        *offset = static_cast<std::int64_t>(ref.memory->size());
        ref.memory->insert(ref.memory->end(), bytes, bytes + count);
        return noErr;
    }
    // Reopens when the default reference now names another file; replacing the writer closes the
    // old one. After a failed open the writer is empty, so the next call tries again.
    if (!media->writer || media->writerPath != ref.path) {
        media->writer.reset(std::fopen(ref.path.c_str(), "ab"));
        media->writerPath = ref.path;
        if (!media->writer)
            return dataNotOpenForWrite;
    }
    std::FILE* file = media->writer.get();
    // A file opened for appending need not report its end as the position before the first write,
    // and the position read next is the offset handed to the caller.
    if (fseeko(file, 0, SEEK_END) != 0)
        return dataNotOpenForWrite;
    *offset = ftello(file);
    // Flushed each time because ReadData opens the file separately and wouldn't see bytes still
    // waiting in this writer's buffer.
    if (std::fwrite(bytes, 1, count, file) != count || std::fflush(file) != 0)
        return dskFulErr;
    return noErr;
}

void ksmodel::CloseMediaWriter(MediaRecord* media)
{
    media->writer.reset();
    media->writerPath.clear();
}
