// Data references (dinf/dref). A reference to the movie file itself is an
// alias entry flagged self-contained; one to another file is an alias
// record carrying the file's name and absolute path, with the levels from
// the movie's folder up to the folder both share and down to the file, so
// that readers that resolve relative to the movie find a file that was
// moved or copied together with it.
#include "platform/media/movfile/MovieAtoms.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

namespace ksmov {

namespace {

void WritePascalField(AtomWriter& w, const std::string& text, std::size_t capacity)
{
    const std::size_t length = std::min(text.size(), capacity);
    w.U8(static_cast<std::uint8_t>(length));
    w.Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), length);
    w.Zeros(capacity - length);
}

// The levels from the movie's folder up to the folder it shares with the
// file, and down from there to the file, each counted from 1: a file in the
// movie's own folder is one up and one down.
std::pair<std::uint16_t, std::uint16_t> RelativeLevels(const std::string& path, const std::string& selfPath)
{
    if (selfPath.empty())
        return {1, 1};
    std::error_code error;
    const std::filesystem::path from = std::filesystem::absolute(selfPath, error).lexically_normal().parent_path();
    const std::filesystem::path to = std::filesystem::absolute(path, error).lexically_normal().parent_path();
    if (error)
        return {1, 1};
    auto f = from.begin();
    auto t = to.begin();
    while (f != from.end() && t != to.end() && *f == *t) {
        ++f;
        ++t;
    }
    const auto up = std::distance(f, from.end()) + 1;
    const auto down = std::distance(t, to.end()) + 1;
    if (up > 0xFFFF || down > 0xFFFF)
        return {1, 1};
    return {static_cast<std::uint16_t>(up), static_cast<std::uint16_t>(down)};
}

void WriteAliasRecord(AtomWriter& w, const std::string& path, const std::string& selfPath)
{
    const auto [up, down] = RelativeLevels(path, selfPath);
    const std::string name = std::filesystem::path(path).filename().string();
    AtomWriter record;
    record.U32(0); // application
    record.U16(0); // record size, patched below
    record.U16(2); // version
    record.U16(0); // kind: file
    WritePascalField(record, "", 27); // volume name
    record.U32(0);                    // volume date
    record.U16(0);                    // file system
    record.U16(0);                    // drive type
    record.U32(0);                    // parent folder
    WritePascalField(record, name, 63);
    record.U32(0); // file number
    record.U32(0); // file date
    record.U32(0); // type
    record.U32(0); // creator
    record.U16(up);   // levels up from the alias to the common folder
    record.U16(down); // levels down to the target
    record.U32(0); // volume attributes
    record.U16(0); // volume file system
    record.Zeros(10);
    record.U16(2); // extra record: absolute path
    record.U16(static_cast<std::uint16_t>(std::min<std::size_t>(path.size(), 0xFFFE)));
    record.Bytes(reinterpret_cast<const std::uint8_t*>(path.data()), std::min<std::size_t>(path.size(), 0xFFFE));
    if (path.size() & 1)
        record.U8(0);
    record.U16(0xFFFF); // end of the extra records
    record.U16(0);
    std::vector<std::uint8_t> bytes = record.Data();
    bytes[4] = static_cast<std::uint8_t>(bytes.size() >> 8);
    bytes[5] = static_cast<std::uint8_t>(bytes.size());
    w.Bytes(bytes.data(), bytes.size());
}

// Where a file named by its absolute path lies from the movie's folder when
// both moved together: up levels - 1 from the movie's folder, then down the
// last levels of the file's path. Empty when the levels cannot be followed.
std::string RelativeLocation(const std::string& absolute, const std::string& selfPath, std::uint16_t up,
                             std::uint16_t down)
{
    if (absolute.empty() || selfPath.empty() || up < 1 || down < 1)
        return {};
    std::vector<std::filesystem::path> parts;
    for (const auto& part : std::filesystem::path(absolute).relative_path())
        parts.push_back(part);
    if (parts.size() < down)
        return {};
    std::filesystem::path result = std::filesystem::path(selfPath).parent_path();
    for (std::uint16_t i = 1; i < up; ++i) {
        if (!result.has_relative_path())
            return {};
        result = result.parent_path();
    }
    for (auto part = parts.end() - down; part != parts.end(); ++part) {
        // Only names: a record never leads anywhere but down.
        if (part->empty() || *part == "." || *part == "..")
            return {};
        result /= *part;
    }
    return result.string();
}

// The path an alias record names: its absolute path when that file exists,
// else the file at the record's levels from the movie being read, else its
// name in the movie's folder.
bool ReadAliasRecord(AtomReader& r, const ReadContext& context, std::string* path)
{
    r.Skip(10);
    r.Skip(28);
    r.Skip(12);
    const std::uint8_t nameLength = r.U8();
    const std::uint8_t* nameBytes = r.Take(63);
    r.Skip(16);
    const std::uint16_t up = r.U16();
    const std::uint16_t down = r.U16();
    r.Skip(16);
    if (r.Failed())
        return false;
    const std::string name(reinterpret_cast<const char*>(nameBytes), std::min<std::size_t>(nameLength, 63));
    std::string absolute;
    while (r.Remaining() >= 4) {
        const std::int16_t type = static_cast<std::int16_t>(r.U16());
        std::size_t length = r.U16();
        if (type == -1)
            break;
        const std::uint8_t* bytes = r.Take(length + (length & 1));
        if (!bytes)
            return false;
        if (type == 2)
            absolute.assign(reinterpret_cast<const char*>(bytes), length);
    }
    std::error_code error;
    if (!absolute.empty() && std::filesystem::exists(absolute, error)) {
        *path = absolute;
        return true;
    }
    if (const std::string moved = RelativeLocation(absolute, context.selfPath, up, down);
        !moved.empty() && std::filesystem::exists(moved, error)) {
        *path = moved;
        return true;
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return !absolute.empty() && (*path = absolute, true);
    *path = (std::filesystem::path(context.selfPath).parent_path() / name).string();
    return true;
}

} // namespace

void WriteDataReferences(AtomWriter& w, const MediaRecord& media, const std::string& selfPath)
{
    const std::size_t dinf = w.Begin(FourCC("dinf"));
    const std::size_t dref = w.Begin(FourCC("dref"));
    w.FullHeader(0, 0);
    w.U32(static_cast<std::uint32_t>(media.dataRefs.size()));
    for (const auto& ref : media.dataRefs) {
        if (ref.type == kNullDataHandlerSubType) {
            // A reference cut loose from its file stays one, naming nothing.
            const std::size_t entry = w.Begin(kNullDataHandlerSubType);
            w.FullHeader(0, 0);
            w.End(entry);
            continue;
        }
        const std::size_t entry = w.Begin(rAliasType);
        // "This file" is a question of identity: the movie may have been
        // opened through a relative path or a link.
        if (!ref.OwnStore() && ksmodel::SameFile(ref.path, selfPath)) {
            w.FullHeader(0, 1); // the data is in this file
        } else {
            w.FullHeader(0, 0);
            WriteAliasRecord(w, ref.path, selfPath);
        }
        w.End(entry);
    }
    w.End(dref);
    w.End(dinf);
}

bool ReadDataReferences(const Atom& dinf, MediaRecord* media, const ReadContext& context)
{
    AtomReader children(dinf.payload, dinf.size);
    Atom dref;
    while (NextAtom(children, &dref)) {
        if (dref.type != FourCC("dref"))
            continue;
        AtomReader r(dref.payload, dref.size);
        r.Skip(4);
        const std::uint32_t count = r.U32();
        Atom entry;
        for (std::uint32_t i = 0; i < count && NextAtom(r, &entry); ++i) {
            AtomReader e(entry.payload, entry.size);
            const std::uint32_t flags = e.U32() & 0xFFFFFF;
            ksmodel::DataRef ref;
            ref.type = rAliasType;
            if (flags & 1) {
                ref.path = context.selfPath;
            } else if (entry.type == rAliasType) {
                if (!ReadAliasRecord(e, context, &ref.path))
                    return false;
            } else {
                // A kind of reference this reader does not resolve (or one
                // naming nothing): keep the entry so indices stay right;
                // reading its samples fails.
                ref.path = "";
                if (entry.type == kNullDataHandlerSubType)
                    ref.type = kNullDataHandlerSubType;
            }
            media->dataRefs.push_back(std::move(ref));
        }
        if (r.Failed() || media->dataRefs.size() != count)
            return false;
    }
    return !children.Failed();
}

} // namespace ksmov
