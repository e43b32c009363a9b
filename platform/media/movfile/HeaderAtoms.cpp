// Movie, track and media headers, handler references and the media
// information headers.
#include "platform/media/movfile/MovieAtoms.h"

#include <algorithm>

namespace ksmov {

namespace {
// Values go out row by row, in the order ReadMatrix takes them back. The cast keeps the bit
// pattern, so negative entries survive: a Fixed of -1.0 is written as 0xFFFF0000.
void WriteMatrix(AtomWriter& w, const MatrixRecord& m)
{
    for (const auto& row : m.matrix)
        for (Fixed value : row)
            w.U32(static_cast<std::uint32_t>(value));
}

// Fills the matrix in WriteMatrix's order and does no checking of its own; callers ask the
// reader's Failed() once they have read the whole header.
void ReadMatrix(AtomReader& r, MatrixRecord* m)
{
    for (auto& row : m->matrix)
        for (Fixed& value : row)
            value = static_cast<Fixed>(r.U32());
}

// Pins a time to what an unsigned 32-bit field holds. Negative values become 0, and 0x100000005
// becomes 0xFFFFFFFF, where a plain cast would wrap it to 5.
std::uint32_t Clamp32(std::int64_t value)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFFFFFFLL));
}

// Times beyond 32 bits need version 1 headers.
bool NeedsVersion1(std::int64_t duration) { return duration > 0xFFFFFFFFLL; }
} // namespace

// Duration alone picks the version. Version 1 widens the two dates and the duration to 64 bits;
// the preview, poster, selection and current times stay 32 bits wide in both versions and are
// clamped.
void WriteMovieHeader(AtomWriter& w, const MovieRecord& movie)
{
    const std::int64_t duration = movie.Duration();
    const bool v1 = NeedsVersion1(duration);
    const std::size_t at = w.Begin(FourCC("mvhd"));
    w.FullHeader(v1 ? 1 : 0, 0);
    if (v1) {
        // The two dates take 16 zero bytes here and 8 in version 0, matching the Skip(16) and
        // Skip(8) in ReadMovieHeader.
        w.U64(0);
        w.U64(0);
        w.U32(static_cast<std::uint32_t>(movie.timeScale));
        w.U64(static_cast<std::uint64_t>(duration));
    } else {
        w.U32(0); // creation and modification times: not kept
        w.U32(0);
        w.U32(static_cast<std::uint32_t>(movie.timeScale));
        w.U32(Clamp32(duration));
    }
    // From here on both versions share one layout.
    w.U32(static_cast<std::uint32_t>(movie.preferredRate));
    w.U16(static_cast<std::uint16_t>(movie.volume));
    // Reserved bytes; the reader skips the same ten to reach the matrix.
    w.Zeros(10);
    WriteMatrix(w, movie.matrix);
    w.U32(Clamp32(movie.previewTime));
    w.U32(Clamp32(movie.previewDuration));
    w.U32(Clamp32(movie.posterTime));
    w.U32(Clamp32(movie.selectionStart));
    w.U32(Clamp32(movie.selectionDuration));
    w.U32(Clamp32(movie.currentTime));
    w.U32(static_cast<std::uint32_t>(movie.nextTrackID));
    w.End(at);
}

// Fills the record as it goes, so a false answer can leave it half set; ReadMovieResource then
// throws the whole movie away. The stored duration is stepped over, since the writer asks the
// movie for it afresh.
bool ReadMovieHeader(const Atom& atom, MovieRecord* movie)
{
    AtomReader r(atom.payload, atom.size);
    const std::uint8_t version = r.U8();
    r.Skip(3);
    if (version == 1) {
        r.Skip(16);
        movie->timeScale = static_cast<TimeScale>(r.U32());
        // Steps past the 64-bit duration so that the rate is read from the right place.
        r.U64();
    } else {
        r.Skip(8);
        movie->timeScale = static_cast<TimeScale>(r.U32());
        r.U32();
    }
    movie->preferredRate = static_cast<Fixed>(r.U32());
    movie->volume = static_cast<short>(r.U16());
    r.Skip(10);
    ReadMatrix(r, &movie->matrix);
    // Times past what a TimeValue holds are clamped, not answered negative.
    for (std::int64_t* time : {&movie->previewTime, &movie->previewDuration, &movie->posterTime,
                               &movie->selectionStart, &movie->selectionDuration, &movie->currentTime})
        *time = std::min<std::int64_t>(r.U32(), kLargestTime);
    movie->nextTrackID = static_cast<long>(r.U32());
    // One check at the end covers the reads above. A zero time scale is refused because ReadTrack
    // rescales media durations into this scale.
    return !r.Failed() && movie->timeScale > 0;
}

// Bit 0 of the flags comes from enabled and bits 1 to 3 from usage; the mask keeps other usage
// bits out. An enabled track with usage 6 gets flags 7.
void WriteTrackHeader(AtomWriter& w, const TrackRecord& track)
{
    const std::int64_t duration = track.Duration();
    const bool v1 = NeedsVersion1(duration);
    const std::size_t at = w.Begin(FourCC("tkhd"));
    // Flags: enabled, then where the track is used (movie, preview, poster).
    w.FullHeader(v1 ? 1 : 0, static_cast<std::uint32_t>((track.enabled ? 1 : 0) | (track.usage & 0xE)));
    if (v1) {
        w.U64(0);
        w.U64(0);
        w.U32(static_cast<std::uint32_t>(track.trackID));
        // Reserved word between the identifier and the duration.
        w.U32(0);
        w.U64(static_cast<std::uint64_t>(duration));
    } else {
        w.U32(0);
        w.U32(0);
        w.U32(static_cast<std::uint32_t>(track.trackID));
        w.U32(0);
        w.U32(Clamp32(duration));
    }
    w.Zeros(8);
    w.U16(static_cast<std::uint16_t>(track.layer));
    w.U16(static_cast<std::uint16_t>(track.alternateGroup));
    w.U16(static_cast<std::uint16_t>(track.volume));
    // Reserved; it brings the matrix to the offset ReadTrackHeader expects.
    w.U16(0);
    WriteMatrix(w, track.matrix);
    // Width and height are 16.16 fixed point, so 320 pixels are written as 0x01400000.
    w.U32(static_cast<std::uint32_t>(track.width));
    w.U32(static_cast<std::uint32_t>(track.height));
    w.End(at);
}

bool ReadTrackHeader(const Atom& atom, TrackRecord* track)
{
    AtomReader r(atom.payload, atom.size);
    const std::uint8_t version = r.U8();
    const std::uint32_t flags = (std::uint32_t{r.U8()} << 16) | r.U16();
    track->enabled = (flags & 1) != 0;
    track->usage = static_cast<long>(flags & 0xE);
    if (version == 1) {
        r.Skip(16);
        track->trackID = static_cast<long>(r.U32());
        // Passes the reserved word and the duration, which is 8 bytes here and 4 in version 0.
        r.Skip(4 + 8);
    } else {
        r.Skip(8);
        track->trackID = static_cast<long>(r.U32());
        r.Skip(4 + 4);
    }
    r.Skip(8);
    track->layer = static_cast<short>(r.U16());
    track->alternateGroup = static_cast<short>(r.U16());
    track->volume = static_cast<short>(r.U16());
    r.Skip(2);
    ReadMatrix(r, &track->matrix);
    track->width = static_cast<Fixed>(r.U32());
    track->height = static_cast<Fixed>(r.U32());
    // Identifiers start at 1. ReadTrack also refuses one that another track of the movie already
    // has.
    return !r.Failed() && track->trackID > 0;
}

void WriteMediaHeader(AtomWriter& w, const MediaRecord& media)
{
    const std::int64_t duration = media.Duration();
    const bool v1 = NeedsVersion1(duration);
    const std::size_t at = w.Begin(FourCC("mdhd"));
    w.FullHeader(v1 ? 1 : 0, 0);
    if (v1) {
        w.U64(0);
        w.U64(0);
        w.U32(static_cast<std::uint32_t>(media.timeScale));
        w.U64(static_cast<std::uint64_t>(duration));
    } else {
        w.U32(0);
        w.U32(0);
        w.U32(static_cast<std::uint32_t>(media.timeScale));
        w.U32(Clamp32(duration));
    }
    w.U16(0); // language code 0
    w.U16(0); // quality
    w.End(at);
}

// Reading stops at the time scale; the duration, language and quality after it are not kept.
bool ReadMediaHeader(const Atom& atom, MediaRecord* media)
{
    AtomReader r(atom.payload, atom.size);
    const std::uint8_t version = r.U8();
    r.Skip(3);
    // Creation and modification times: two of 8 bytes in version 1, two of 4 otherwise.
    r.Skip(version == 1 ? 16 : 8);
    media->timeScale = static_cast<TimeScale>(r.U32());
    return !r.Failed() && media->timeScale > 0;
}

// Written twice per track by WriteMovieResource: in mdia as 'mhlr' with the media's type, and in
// minf as 'dhlr' with rAliasType. ReadMedia tells them apart by place and component type.
void WriteHandler(AtomWriter& w, OSType componentType, OSType subtype)
{
    const std::size_t at = w.Begin(FourCC("hdlr"));
    w.FullHeader(0, 0);
    w.U32(componentType);
    w.U32(subtype);
    w.U32(0); // manufacturer
    w.U32(0); // flags
    w.U32(0); // flags mask
    static constexpr char kName[] = "Torvel";
    // The name is a Pascal string: a length byte, then the characters without the closing zero
    // that sizeof counts, so 7 - 1 = 6.
    w.U8(sizeof kName - 1);
    w.Bytes(reinterpret_cast<const std::uint8_t*>(kName), sizeof kName - 1);
    w.End(at);
}

// The manufacturer, flags and name after the subtype are left unread.
bool ReadHandler(const Atom& atom, OSType* componentType, OSType* subtype)
{
    AtomReader r(atom.payload, atom.size);
    r.Skip(4);
    *componentType = r.U32();
    *subtype = r.U32();
    return !r.Failed();
}

void WriteMediaInformationHeader(AtomWriter& w, OSType handlerType)
{
    if (handlerType == VideoMediaType) {
        const std::size_t at = w.Begin(FourCC("vmhd"));
        // The format asks for flags of 1 in this header, unlike the sound header's 0.
        w.FullHeader(0, 1);
        w.U16(0x40); // graphics mode: dither copy
        w.Zeros(6);  // opcolor
        w.End(at);
    } else if (handlerType == SoundMediaType) {
        const std::size_t at = w.Begin(FourCC("smhd"));
        w.FullHeader(0, 0);
        w.U16(0); // balance
        w.U16(0);
        w.End(at);
    } else {
        const std::size_t at = w.Begin(FourCC("gmhd"));
        // gmhd is a plain container without version or flags, so gmin follows its header directly.
        // gmin has to be ended before gmhd, as it lies inside it.
        const std::size_t gmin = w.Begin(FourCC("gmin"));
        w.FullHeader(0, 0);
        w.U16(0x40);
        // Opcolor: red, green and blue at half strength. Balance and a reserved word follow.
        w.U16(0x8000);
        w.U16(0x8000);
        w.U16(0x8000);
        w.U16(0);
        w.U16(0);
        w.End(gmin);
        w.End(at);
    }
}

} // namespace ksmov
