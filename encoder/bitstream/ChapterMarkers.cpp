/*
 * Turns the caller's marker records into a list sorted by frame, then renders the named ones as a
 * text block or a big-endian binary table. Unnamed markers stay in the list but are left out of
 * both outputs. After set, each marker's byte position and time code word are 0, so they must be
 * filled in before buildChapterTable; buildUserData needs only names, times and the timing
 * settings.
 */
#include "encoder/bitstream/ChapterMarkers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encoder/bitstream/BitWriter.h"
#include "encoder/context/LiveEncoder.h"
#include "platform/flint/FLTextEncoding.h"

namespace M2X {

namespace {

constexpr size_t kTableEntryBytes = 44;
constexpr size_t kRomanNameCapacity = 31;

// The name as UTF-8 with '?' for each byte that is not well-formed.
std::string CleanUTF8(const std::string& name) {
    const std::string whole = FLUTF16ToUTF8(FLUTF8ToUTF16(name));
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
        // The replacement character U+FFFD takes three bytes in UTF-8; one '?' stands for all
        // three, so the other two are skipped.
        if (whole.compare(i, 3, kReplacement) == 0) {
            out.push_back('?');
            i += 2;
        } else {
            out.push_back(whole[i]);
        }
    }
    return out;
}

}  // namespace

void ChapterMarkerList::clear() {
    markers.clear();
    // buildChapterTable sizes its buffer from this count, so it has to match the named entries in
    // the list.
    namedCount = 0;
}

void ChapterMarkerList::set(const ChapterMarkerRecord* records, uint32_t count) {
    clear();
    for (uint32_t i = 0; i < count; ++i) {
        ChapterMarker m;
        m.frame = records[i].frame;
        m.time = records[i].time;
        if (records[i].name) {
            m.named = true;
            m.name = *records[i].name;
            ++namedCount;
        }
        markers.push_back(std::move(m));
    }
    // The sort is stable, so markers on the same frame keep the caller's order.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const ChapterMarker& a, const ChapterMarker& b) { return a.frame < b.frame; });
}

int64_t ChapterMarkerList::markerTime(uint32_t frame) const {
    switch (timingMode) {
    case 1: return int64_t{frame} * 3003;
    case 2: return int64_t{frame} * 3600;
    case 3: {
        // Counts fields: 2.5 per film frame, each 1501.5 ticks long. Frame 3 gives n = 7, so 4 *
        // 1502 + 3 * 1501 = 10511, which is 10510.5 rounded up.
        const uint64_t n = static_cast<uint64_t>(frame * 2.5);
        if (n % 2) return static_cast<int64_t>((n + 1) / 2 * 1502 + (n - 1) / 2 * 1501);
        return static_cast<int64_t>(n / 2 * 3003);
    }
    default:
        // frameRate must be set by now; 24 gives 3750 ticks per frame.
        return int64_t{frame} * static_cast<int64_t>(90000 / frameRate + 0.5);
    }
}

std::vector<uint8_t> ChapterMarkerList::buildUserData(uint32_t* length) const {
    engineLog(2, "Menuforge Markers:\n");
    std::string lines;
    int count = 0;
    for (const ChapterMarker& m : markers) {
        if (!m.named) continue;
        const std::string name = CleanUTF8(m.name);
        const int64_t time = m.time == -1 ? markerTime(m.frame) : m.time;
        char prefix[64];
        // In timing mode 1, "Intro" at frame 30 with time -1 gives "30 90090 5 Intro"; the byte
        // length lets a reader take names that hold spaces.
        std::snprintf(prefix, sizeof prefix, "%u %lld %zu ", m.frame, static_cast<long long>(time), name.size());
        lines += prefix;
        lines += name;
        lines += '\n';
        engineLog(2, "  %d %lld %.255s\n", int(m.frame), static_cast<long long>(time), name.c_str());
        ++count;
    }
    // The text must not hold a start code prefix.
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i] == 0 && lines[i + 1] == 0 && lines[i + 2] == 1) {
            engineLog(1, "Warning: found start code prefix in marker info string; substituting 0x0000FF\n");
            lines[i + 2] = '\xFF';
            i += 2;
        }
    }
    char header[100];
    // The count stands before the lines but is known only after the loop, so this part is built
    // last.
    std::snprintf(header, sizeof header, "MNFRG_MARKER_INFO 1.0\n%d\n", count);
    std::vector<uint8_t> text(header, header + std::strlen(header));
    text.insert(text.end(), lines.begin(), lines.end());
    *length = static_cast<uint32_t>(text.size());
    text.push_back(0);
    return text;
}

std::vector<uint8_t> ChapterMarkerList::buildChapterTable() const {
    std::vector<uint8_t> table(12 + namedCount * kTableEntryBytes, 0);
    std::memcpy(table.data(), "AFRA", 4);
    StoreBE32(table.data() + 4, 0x00010000);
    StoreBE32(table.data() + 8, static_cast<uint32_t>(namedCount * kTableEntryBytes));
    uint8_t* entry = table.data() + 12;
    for (const ChapterMarker& m : markers) {
        if (!m.named) continue;
        // An entry is 8 bytes of position, 4 of time code, a length byte and 31 name bytes: 44 in
        // total.
        StoreBE32(entry, static_cast<uint32_t>(static_cast<uint64_t>(m.bytePosition) >> 32));
        StoreBE32(entry + 4, static_cast<uint32_t>(m.bytePosition));
        StoreBE32(entry + 8, m.timeCodeWord);
        ByteCount written = 0;
        const std::string name = CleanUTF8(m.name);
        FLConvertUTF8ToText(kTextEncodingHalcyonRoman, name.data(), name.size(), entry + 13, kRomanNameCapacity,
                            &written, true);
        entry[12] = static_cast<uint8_t>(std::min<ByteCount>(written, kRomanNameCapacity));
        entry += kTableEntryBytes;
    }
    return table;
}

}  // namespace M2X
