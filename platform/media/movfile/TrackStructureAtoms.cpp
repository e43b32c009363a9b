// A track's edit list (edts/elst) and its references to other tracks (tref).
#include "platform/media/movfile/MovieAtoms.h"

namespace ksmov {

// Turns a track record's edits, track references and preload settings into atoms and back. Each
// writer adds nothing when its part of the record is empty or zero; otherwise Begin's result is
// handed to End, inner atom before outer. The readers take an atom that has already been found,
// fill the record in place and return false on short data or, for edits, on times and rates out of
// range. A failed read can leave the record partly changed.
void WriteEditList(AtomWriter& w, const TrackRecord& track)
{
    if (track.edits.empty())
        return;
    bool wide = false;
    // One oversized entry moves the whole list to 64-bit times. Media time has the lower limit
    // because the narrow form is read back signed: 0x80000000 would return as -2147483648.
    for (const auto& edit : track.edits)
        wide = wide || edit.duration > 0xFFFFFFFFLL || edit.mediaTime > 0x7FFFFFFFLL;
    const std::size_t edts = w.Begin(FourCC("edts"));
    const std::size_t elst = w.Begin(FourCC("elst"));
    w.FullHeader(wide ? 1 : 0, 0);
    w.U32(static_cast<std::uint32_t>(track.edits.size()));
    for (const auto& edit : track.edits) {
        if (wide) {
            w.U64(static_cast<std::uint64_t>(edit.duration));
            w.U64(static_cast<std::uint64_t>(edit.mediaTime));
        } else {
            w.U32(static_cast<std::uint32_t>(edit.duration));
            w.U32(static_cast<std::uint32_t>(edit.mediaTime));
        }
        w.U32(static_cast<std::uint32_t>(edit.rate));
    }
    w.End(elst);
    w.End(edts);
}

// Uses the first elst and ignores later ones. With no elst, the record's edits stay as they were.
bool ReadEditList(const Atom& edts, TrackRecord* track)
{
    AtomReader children(edts.payload, edts.size);
    Atom atom;
    while (NextAtom(children, &atom)) {
        if (atom.type != FourCC("elst"))
            continue;
        AtomReader r(atom.payload, atom.size);
        const std::uint8_t version = r.U8();
        r.Skip(3);
        const std::uint32_t count = r.U32();
        const std::size_t entrySize = version == 1 ? 20 : 12;
        // An entry is 8+8+4 or 4+4+4 bytes. Dividing the remaining bytes avoids overflow in count
        // * entrySize and refuses a huge count before the loop starts.
        if (r.Failed() || count > r.Remaining() / entrySize)
            return false;
        track->edits.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            ksmodel::Edit edit;
            if (version == 1) {
                edit.duration = static_cast<std::int64_t>(r.U64());
                edit.mediaTime = static_cast<std::int64_t>(r.U64());
            } else {
                edit.duration = r.U32();
                // The sign matters: 0xFFFFFFFF must become -1, the one negative media time
                // accepted below.
                edit.mediaTime = static_cast<std::int32_t>(r.U32());
            }
            edit.rate = static_cast<Fixed>(r.U32());
            // Times the framework cannot answer as a TimeValue are refused
            // here, not wrapped later into negative durations.
            if (edit.duration < 0 || edit.duration > kLargestTime || edit.mediaTime < -1 ||
                edit.mediaTime > kLargestTime || edit.rate <= 0)
                return false;
            track->edits.push_back(edit);
        }
        return !r.Failed();
    }
    return !children.Failed();
}

void WriteTrackReferences(AtomWriter& w, const TrackRecord& track)
{
    if (track.references.empty())
        return;
    const std::size_t tref = w.Begin(FourCC("tref"));
    for (const auto& [type, ids] : track.references) {
        const std::size_t at = w.Begin(type);
        for (long id : ids)
            w.U32(static_cast<std::uint32_t>(id));
        w.End(at);
    }
    w.End(tref);
}

bool ReadTrackReferences(const Atom& tref, TrackRecord* track)
{
    AtomReader children(tref.payload, tref.size);
    Atom atom;
    while (NextAtom(children, &atom)) {
        AtomReader r(atom.payload, atom.size);
        // Ids are appended, so two atoms of one type merge into one list; an atom with no ids
        // still leaves an empty entry.
        auto& ids = track->references[atom.type];
        while (r.Remaining() >= 4)
            ids.push_back(static_cast<long>(r.U32()));
    }
    return !children.Failed();
}

void WriteLoadSettings(AtomWriter& w, const TrackRecord& track)
{
    if (!track.preloadTime && !track.preloadDuration && !track.preloadFlags && !track.defaultHints)
        return;
    const std::size_t at = w.Begin(FourCC("load"));
    w.U32(static_cast<std::uint32_t>(track.preloadTime));
    w.U32(static_cast<std::uint32_t>(track.preloadDuration));
    w.U32(static_cast<std::uint32_t>(track.preloadFlags));
    w.U32(static_cast<std::uint32_t>(track.defaultHints));
    w.End(at);
}

bool ReadLoadSettings(const Atom& load, TrackRecord* track)
{
    AtomReader r(load.payload, load.size);
    // Four 32-bit fields are needed; bytes after them are ignored.
    if (r.Remaining() < 16)
        return false;
    track->preloadTime = static_cast<std::int32_t>(r.U32());
    track->preloadDuration = static_cast<std::int32_t>(r.U32());
    track->preloadFlags = static_cast<std::int32_t>(r.U32());
    track->defaultHints = static_cast<std::int32_t>(r.U32());
    return !r.Failed();
}

} // namespace ksmov
