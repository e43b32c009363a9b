// The sample table (stbl): descriptions, time to sample, sync samples,
// sample to chunk, sample sizes and chunk offsets. The model keeps one run
// of equal samples per chunk, so a run is written as a chunk and a chunk
// is read back as one run or more (split where size, duration, sync or
// description change).
#include "platform/media/movfile/MovieAtoms.h"

#include <algorithm>
#include <limits>
#include <map>

namespace ksmov {

namespace {

// A sample description as the file counts them. The model keeps description and data reference
// apart, while an stsd entry holds both, so each pair in use needs an entry of its own.
struct DescKey {
    std::uint16_t desc;
    std::uint16_t dataRef;
    // Orders by description, then by data reference, so that std::map treats two keys as equal
    // only when both fields match.
    bool operator<(const DescKey& o) const { return desc != o.desc ? desc < o.desc : dataRef < o.dataRef; }
};

} // namespace

// Each table is built from media.runs in the same order, and that ties them together: runs[i] is
// chunk i + 1 in both stsc and the offset table, and samples are counted through the runs in stts,
// ctts, stss and stsz.
void WriteSampleTable(AtomWriter& w, const MediaRecord& media)
{
    // Descriptions, one per description and data reference used together.
    std::map<DescKey, std::uint32_t> stsdIds;
    // The map sorts by key, so this vector keeps the order of first use, which is the order of the
    // stsd entries.
    std::vector<DescKey> stsdOrder;
    for (const auto& run : media.runs) {
        DescKey key{run.descIndex, run.dataRefIndex};
        // emplace does nothing for a pair already seen, so the identifier offered is used only for
        // a new one. Pairs (1,1), (2,1), (1,1) give identifiers 1, 2, 1.
        if (stsdIds.emplace(key, static_cast<std::uint32_t>(stsdOrder.size() + 1)).second)
            stsdOrder.push_back(key);
    }
    // Media without samples still writes its first description, bound to data reference 1.
    if (stsdOrder.empty() && !media.descriptions.empty())
        stsdOrder.push_back({1, 1});

    const std::size_t stbl = w.Begin(FourCC("stbl"));

    const std::size_t stsd = w.Begin(FourCC("stsd"));
    w.FullHeader(0, 0);
    w.U32(static_cast<std::uint32_t>(stsdOrder.size()));
    for (const DescKey& key : stsdOrder) {
        // Works on a copy, so the model's description stays as it is. descIndex counts from 1, and
        // at() throws if it names no description.
        std::vector<std::uint8_t> bytes = media.descriptions.at(key.desc - 1u);
        // Bytes 14 and 15 follow the size, the format and six reserved bytes and hold the data
        // reference index, high byte first. A description must therefore be at least 16 bytes
        // long, which ReadSampleTable enforces.
        bytes[14] = static_cast<std::uint8_t>(key.dataRef >> 8);
        bytes[15] = static_cast<std::uint8_t>(key.dataRef);
        w.Bytes(bytes.data(), bytes.size());
    }
    w.End(stsd);

    // Neighbouring runs of equal duration share one entry: runs of 10 and 5 samples lasting 20,
    // then 3 lasting 40, become (15, 20) and (3, 40).
    std::vector<std::pair<std::uint32_t, std::int32_t>> stts;
    for (const auto& run : media.runs) {
        if (!stts.empty() && stts.back().second == run.duration)
            stts.back().first += run.count;
        else
            stts.emplace_back(run.count, run.duration);
    }
    const std::size_t sttsAt = w.Begin(FourCC("stts"));
    w.FullHeader(0, 0);
    w.U32(static_cast<std::uint32_t>(stts.size()));
    for (const auto& [count, duration] : stts) {
        w.U32(count);
        w.U32(static_cast<std::uint32_t>(duration));
    }
    w.End(sttsAt);

    // Pictures stored out of their showing order: each sample's showing
    // time as an offset from its decoding time (signed, version 1).
    const std::size_t count = static_cast<std::size_t>(media.SampleCount());
    // shownSamples[k] is the stored sample shown in slot k. A list whose length does not match the
    // sample count is ignored and no ctts is written.
    if (!media.shownSamples.empty() && media.shownSamples.size() == count) {
        // start[k] serves twice: it is the decoding time of stored sample k and also the time at
        // which slot k shows.
        std::vector<std::int64_t> start;
        start.reserve(count);
        for (const auto& run : media.runs)
            for (std::uint32_t i = 0; i < run.count; ++i)
                start.push_back(run.firstTime + std::int64_t{run.duration} * i);
        std::vector<std::int64_t> offset(count, 0);
        // With three samples of 10 and shownSamples 0, 2, 1, the starts are 0, 10, 20. Sample 2
        // shows in slot 1 and gets 10 - 20 = -10; sample 1 shows in slot 2 and gets +10. Slots
        // that name no existing sample are passed over.
        for (std::size_t slot = 0; slot < count; ++slot)
            if (media.shownSamples[slot] < count)
                offset[media.shownSamples[slot]] = start[slot] - start[media.shownSamples[slot]];
        std::vector<std::pair<std::uint32_t, std::int32_t>> ctts;
        for (const std::int64_t value : offset) {
            // The field is 32 bits, so an offset outside that range is pinned to its limit instead
            // of wrapping.
            const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
            if (!ctts.empty() && ctts.back().second == clamped)
                ++ctts.back().first;
            else
                ctts.emplace_back(1, clamped);
        }
        const std::size_t at = w.Begin(FourCC("ctts"));
        w.FullHeader(1, 0);
        w.U32(static_cast<std::uint32_t>(ctts.size()));
        for (const auto& [n, value] : ctts) {
            w.U32(n);
            w.U32(static_cast<std::uint32_t>(value));
        }
        w.End(at);
    }

    // A missing stss means that every sample is a sync sample, so it is left out when that is
    // true. An stss with no entries means the opposite: none is.
    const bool allSync = std::all_of(media.runs.begin(), media.runs.end(), [](const auto& r) { return r.sync; });
    if (!allSync) {
        std::vector<std::uint32_t> sync;
        // firstSample counts from 0 and stss from 1: a sync run of 3 starting at sample 4 lists 5,
        // 6 and 7.
        for (const auto& run : media.runs)
            if (run.sync)
                for (std::uint32_t i = 0; i < run.count; ++i)
                    sync.push_back(static_cast<std::uint32_t>(run.firstSample + i + 1));
        const std::size_t at = w.Begin(FourCC("stss"));
        w.FullHeader(0, 0);
        w.U32(static_cast<std::uint32_t>(sync.size()));
        for (std::uint32_t number : sync)
            w.U32(number);
        w.End(at);
    }

    const std::size_t stsc = w.Begin(FourCC("stsc"));
    w.FullHeader(0, 0);
    std::vector<std::uint32_t> stscEntries;
    std::uint32_t lastCount = 0;
    std::uint32_t lastId = 0;
    for (std::size_t i = 0; i < media.runs.size(); ++i) {
        const auto& run = media.runs[i];
        // The first loop entered each run's pair, so this lookup finds an identifier and does not
        // add one.
        const std::uint32_t id = stsdIds[{run.descIndex, run.dataRefIndex}];
        // An entry holds until the next one, so only changes are written. Chunks of 10, 10 and 5
        // samples with description 1 give (1, 10, 1) and (3, 5, 1).
        if (i == 0 || run.count != lastCount || id != lastId) {
            stscEntries.push_back(static_cast<std::uint32_t>(i + 1));
            stscEntries.push_back(run.count);
            stscEntries.push_back(id);
            lastCount = run.count;
            lastId = id;
        }
    }
    w.U32(static_cast<std::uint32_t>(stscEntries.size() / 3));
    for (std::uint32_t value : stscEntries)
        w.U32(value);
    w.End(stsc);

    const std::size_t stsz = w.Begin(FourCC("stsz"));
    w.FullHeader(0, 0);
    // With no runs all_of does not call the lambda, so front() is not touched on an empty vector.
    const bool uniform = std::all_of(media.runs.begin(), media.runs.end(),
                                     [&](const auto& r) { return r.sampleSize == media.runs.front().sampleSize; });
    const std::uint32_t total = static_cast<std::uint32_t>(media.SampleCount());
    if (uniform && !media.runs.empty()) {
        w.U32(media.runs.front().sampleSize);
        w.U32(total);
    } else {
        // A zero in the size field announces a table with one size per sample.
        w.U32(0);
        w.U32(total);
        for (const auto& run : media.runs)
            for (std::uint32_t i = 0; i < run.count; ++i)
                w.U32(run.sampleSize);
    }
    w.End(stsz);

    // The table has one width for all its entries, so a single offset of 0x100000000 or more turns
    // the whole of it into co64.
    const bool wide = std::any_of(media.runs.begin(), media.runs.end(),
                                  [](const auto& r) { return r.offset > 0xFFFFFFFFLL; });
    const std::size_t stco = w.Begin(FourCC(wide ? "co64" : "stco"));
    w.FullHeader(0, 0);
    w.U32(static_cast<std::uint32_t>(media.runs.size()));
    for (const auto& run : media.runs) {
        if (wide)
            w.U64(static_cast<std::uint64_t>(run.offset));
        else
            w.U32(static_cast<std::uint32_t>(run.offset));
    }
    w.End(stco);

    w.End(stbl);
}

namespace {

// Samples whose showing times (decoding time plus the 'ctts' offset) are
// out of their stored order: the media's time line is cut into the showing
// times, slot k lasting until the next picture shows and naming the sample
// it shows; *shownFrom answers the first showing time, which the edits'
// media times count from. Samples showing in their stored order keep
// their durations.
bool KSApplyShowingOffsets(MediaRecord* media, const std::vector<std::pair<std::uint32_t, std::int32_t>>& ctts,
                           std::int64_t* shownFrom)
{
    // Works on runs already numbered, since it needs each run's firstTime. First it finds when
    // each stored sample shows.
    const std::size_t count = static_cast<std::size_t>(media->SampleCount());
    std::vector<std::int64_t> shows;
    shows.reserve(count);
    std::size_t entry = 0;
    std::uint32_t left = ctts.empty() ? 0 : ctts[0].first;
    for (const auto& run : media->runs)
        for (std::uint32_t i = 0; i < run.count; ++i) {
            // Moves on to the next entry with samples left, passing over entries with a count of
            // zero.
            while (left == 0 && entry + 1 < ctts.size())
                left = ctts[++entry].first;
            // Samples beyond the end of the ctts table get no offset.
            const std::int64_t offset = left > 0 ? ctts[entry].second : 0;
            if (left > 0)
                --left;
            shows.push_back(run.firstTime + std::int64_t{run.duration} * i + offset);
        }
    // Without samples there is no order[0] to take the first showing time from.
    if (shows.empty())
        return true;
    // order[k] becomes the stored sample shown in slot k. With durations of 10 and offsets 0, +10,
    // -10 the samples show at 0, 20 and 10, so order is 0, 2, 1.
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    // The stable sort leaves samples with equal showing times in stored order, so ties alone do
    // not count as reordering.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return shows[a] < shows[b]; });
    *shownFrom = std::max<std::int64_t>(0, shows[order[0]]);
    bool inOrder = true;
    for (std::size_t i = 0; i < count && inOrder; ++i)
        inOrder = order[i] == i;
    // Runs and shownSamples stay untouched here; only *shownFrom has been set.
    if (inOrder)
        return true;
    // The last slot keeps its picture's own duration.
    std::vector<std::int32_t> slotDuration(count);
    std::int64_t lastDuration = 0;
    for (const auto& run : media->runs)
        lastDuration = run.duration;
    for (std::size_t slot = 0; slot < count; ++slot) {
        // A slot lasts until the next one shows. A gap too long for a run's 32-bit duration fails
        // the whole table.
        const std::int64_t span = slot + 1 < count ? shows[order[slot + 1]] - shows[order[slot]] : lastDuration;
        if (span < 0 || span > std::numeric_limits<std::int32_t>::max())
            return false;
        slotDuration[slot] = static_cast<std::int32_t>(span);
    }
    // The runs stay in stored order, but the duration at position k is now that of slot k, while
    // shownSamples tells which picture the slot shows. The writer's start list relies on this
    // pairing.
    std::vector<ksmodel::SampleRun> runs;
    std::size_t sample = 0;
    for (const auto& run : media->runs)
        for (std::uint32_t i = 0; i < run.count; ++i, ++sample) {
            // Merging stays within one old run, because only there do the samples share size, sync
            // state and description and lie next to each other. For i > 0 the old run has already
            // pushed a part, so back() exists.
            if (i > 0 && runs.back().duration == slotDuration[sample]) {
                ++runs.back().count;
                continue;
            }
            ksmodel::SampleRun part = run;
            // The part starts i samples into the old run: sample 3 of a run at 1000 with 100-byte
            // samples is at 1300.
            part.offset = run.offset + std::int64_t{run.sampleSize} * i;
            part.count = 1;
            part.duration = slotDuration[sample];
            runs.push_back(part);
        }
    // The parts carry the old run's firstTime and firstSample, so the caller must renumber them.
    media->runs = std::move(runs);
    media->shownSamples = std::move(order);
    return true;
}

} // namespace

// Collects the child tables first, in whatever order they come, then walks the chunks to build
// runs. media->dataRefs must be filled beforehand, since each run's reference is checked against
// it. On false, media may hold part of the result; ReadMedia drops it.
bool ReadSampleTable(const Atom& stbl, MediaRecord* media, std::int64_t* shownFrom)
{
    *shownFrom = 0;
    std::vector<std::pair<std::uint32_t, std::int32_t>> ctts;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> stsdMap; // description, data reference
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stts;
    std::vector<std::uint32_t> stss;
    bool haveStss = false;
    std::vector<std::uint32_t> stsc; // triples
    std::uint32_t constantSize = 0;
    std::uint32_t sampleCount = 0;
    // Points into the atom's own bytes and is used after the loop, so those bytes must stay alive
    // for the whole call.
    const std::uint8_t* sizeTable = nullptr;
    std::vector<std::uint64_t> offsets;

    AtomReader children(stbl.payload, stbl.size);
    Atom atom;
    while (NextAtom(children, &atom)) {
        AtomReader r(atom.payload, atom.size);
        r.Skip(4);
        // The word after version and flags is the entry count in all these tables but stsz, where
        // it is the common sample size. It is read before the type is looked at, so a child too
        // short to hold it fails the table even if its type is not used.
        const std::uint32_t count = r.U32();
        if (r.Failed())
            return false;
        switch (atom.type) {
        case FourCC("stsd"): {
            Atom entry;
            for (std::uint32_t i = 0; i < count; ++i) {
                // An entry is size, format, reserved and the data reference
                // index; read it as one atom to bound it.
                if (r.Remaining() < 16)
                    return false;
                // Taking no bytes gives the current position without moving; the check on the
                // entry's header length needs it.
                const std::uint8_t* start = r.Take(0);
                if (!NextAtom(r, &entry))
                    return false;
                if (entry.payload != start + 8)
                    return false; // a 64-bit size has no place in a description
                // entry.size leaves out the 8-byte header. At least 16 bytes in all are needed for
                // bytes 14 and 15 to exist.
                const std::size_t total = entry.size + 8;
                if (total < 16 || entry.size > 0x7FFFFFF0)
                    return false;
                // Copies from the entry's header on, so that the description keeps its size and
                // format.
                std::vector<std::uint8_t> bytes(entry.payload - 8, entry.payload + entry.size);
                const std::uint16_t dataRef = static_cast<std::uint16_t>((bytes[14] << 8) | bytes[15]);
                // Clearing the index lets entries that differ only in data reference share one
                // description. Two equal entries with references 1 and 2 give one description and
                // the stsdMap pairs (1, 1) and (1, 2), which the writer turns back into two
                // entries.
                bytes[14] = 0;
                bytes[15] = 0;
                auto found = std::find(media->descriptions.begin(), media->descriptions.end(), bytes);
                if (found == media->descriptions.end()) {
                    media->descriptions.push_back(std::move(bytes));
                    found = media->descriptions.end() - 1;
                }
                stsdMap.emplace_back(static_cast<std::uint16_t>(found - media->descriptions.begin() + 1), dataRef);
            }
            break;
        }
        case FourCC("stts"):
            // Dividing what remains, instead of multiplying count, cannot overflow, and it stops a
            // huge count before the loop grows the vector.
            if (count > r.Remaining() / 8)
                return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t n = r.U32();
                const std::uint32_t d = r.U32();
                // A run keeps its duration as a signed 32-bit value, so a larger one would turn
                // negative.
                if (d > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                    return false;
                stts.emplace_back(n, d);
            }
            break;
        case FourCC("ctts"):
            if (count > r.Remaining() / 8)
                return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t n = r.U32();
                // Offsets are taken as signed whatever the version, which was skipped above.
                ctts.emplace_back(n, static_cast<std::int32_t>(r.U32()));
            }
            break;
        case FourCC("stss"):
            if (count > r.Remaining() / 4)
                return false;
            haveStss = true;
            for (std::uint32_t i = 0; i < count; ++i)
                stss.push_back(r.U32());
            // The walk below moves through the list in one direction only, so it must be
            // ascending.
            std::sort(stss.begin(), stss.end());
            break;
        case FourCC("stsc"):
            if (count > r.Remaining() / 12)
                return false;
            for (std::uint32_t i = 0; i < count * 3; ++i)
                stsc.push_back(r.U32());
            break;
        case FourCC("stsz"):
            // Zero means that a size per sample follows; any other value is the size of every
            // sample and no table is read.
            constantSize = count;
            sampleCount = r.U32();
            if (constantSize == 0) {
                if (sampleCount > r.Remaining() / 4)
                    return false;
                sizeTable = r.Take(std::size_t{sampleCount} * 4);
            }
            break;
        case FourCC("stco"):
        case FourCC("co64"): {
            const std::size_t width = atom.type == FourCC("co64") ? 8 : 4;
            if (count > r.Remaining() / width)
                return false;
            for (std::uint32_t i = 0; i < count; ++i)
                offsets.push_back(width == 8 ? r.U64() : r.U32());
            break;
        }
        default:
            break;
        }
        if (r.Failed())
            return false;
    }
    if (children.Failed())
        return false;
    // Media without samples is valid; its descriptions have been kept.
    if (sampleCount == 0)
        return true;
    if (stsc.empty() || offsets.empty() || stts.empty() || stsdMap.empty())
        return false;

    // These cursors only move forward, one for each table, while sample counts through the whole
    // media. sttsLeft is what remains of the current stts entry, which may span several chunks.
    std::size_t sttsIndex = 0;
    std::uint32_t sttsLeft = stts[0].first;
    std::size_t stssIndex = 0;
    std::uint32_t sample = 0; // 0-based
    std::size_t stscIndex = 0;
    for (std::size_t chunk = 0; chunk < offsets.size() && sample < sampleCount; ++chunk) {
        // An entry applies from its first chunk, counted from 1, up to the next entry's. With
        // entries for chunks 1 and 3, the index moves on when chunk is 2.
        while (stscIndex + 1 < stsc.size() / 3 && stsc[(stscIndex + 1) * 3] <= chunk + 1)
            ++stscIndex;
        const std::uint32_t perChunk = stsc[stscIndex * 3 + 1];
        const std::uint32_t descId = stsc[stscIndex * 3 + 2];
        if (descId < 1 || descId > stsdMap.size())
            return false;
        std::uint64_t offset = offsets[chunk];
        // The last chunk may claim more samples than stsz has left, so it is cut short.
        std::uint32_t left = std::min(perChunk, sampleCount - sample);
        while (left > 0) {
            // A loop rather than a single step, because entries may have a count of zero.
            // Durations that run out before the samples do are an error.
            while (sttsLeft == 0) {
                if (++sttsIndex >= stts.size())
                    return false;
                sttsLeft = stts[sttsIndex].first;
            }
            // A block: samples of one size, one duration and one sync state.
            std::uint32_t block = std::min(left, sttsLeft);
            std::uint32_t size = constantSize;
            if (!constantSize) {
                size = KSReadBE32(sizeTable + std::size_t{sample} * 4);
                // With a size table each sample becomes a block of its own.
                block = 1;
            }
            bool sync = true;
            if (haveStss) {
                // Passes numbers already behind the current sample, duplicates included. A sync
                // sample then stands alone, and a block of others ends just before the next one:
                // with sync samples 1 and 13, the block starting at sample 2 holds at most 13 - 2
                // = 11.
                while (stssIndex < stss.size() && stss[stssIndex] < sample + 1)
                    ++stssIndex;
                sync = stssIndex < stss.size() && stss[stssIndex] == sample + 1;
                if (sync)
                    block = 1;
                else if (stssIndex < stss.size())
                    block = std::min<std::uint32_t>(block, stss[stssIndex] - (sample + 1));
            }
            ksmodel::SampleRun run;
            run.offset = static_cast<std::int64_t>(offset);
            run.sampleSize = size;
            run.count = block;
            run.duration = static_cast<std::int32_t>(stts[sttsIndex].second);
            run.descIndex = stsdMap[descId - 1].first;
            run.dataRefIndex = stsdMap[descId - 1].second;
            run.sync = sync;
            // The run's bytes must end inside a 64-bit file position.
            const std::uint64_t bytes = std::uint64_t{size} * block;
            // offset is checked first so that the subtraction after it cannot wrap. References
            // count from 1, so 0 is refused too.
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
                bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - offset ||
                run.dataRefIndex < 1 || run.dataRefIndex > media->dataRefs.size())
                return false;
            media->runs.push_back(run);
            // Blocks of a chunk lie one after another; only the first starts at the chunk's own
            // offset.
            offset += bytes;
            left -= block;
            sttsLeft -= block;
            sample += block;
        }
    }
    // The chunks ended before every sample had a place.
    if (sample != sampleCount)
        return false;
    // The media's duration must fit a TimeValue, as GetMediaDuration answers it.
    std::int64_t time = 0;
    for (const auto& run : media->runs) {
        // Testing after each run also keeps the sum from overflowing: one run adds less than 2^63
        // - 2^32, on top of at most 0x7FFFFFFF.
        time += std::int64_t{run.duration} * run.count;
        if (time > kLargestTime)
            return false;
    }
    // The new runs have no firstTime or firstSample yet, and KSApplyShowingOffsets computes
    // showing times from firstTime.
    ksmodel::RenumberRuns(media);
    if (!ctts.empty()) {
        if (!KSApplyShowingOffsets(media, ctts, shownFrom))
            return false;
        // Reordering replaces the runs and their durations, so they are numbered once more.
        ksmodel::RenumberRuns(media);
    }
    return true;
}

} // namespace ksmov
