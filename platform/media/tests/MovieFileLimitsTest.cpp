// Movie files that claim more than they hold or times past what a TimeValue
// carries: each is built here atom by atom, read, walked and flattened,
// and must end in a movie or a status, never a crash, a huge allocation or
// a negative time. With TORVEL_MEDIA_CORPUS_OUT set, each fixture is also
// written there, for the movie-file fuzzer's corpus.
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/media/movfile/AtomIO.h"
#include "platform/flint/FLMemory.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileBytes;

struct Edit {
    // In units of the movie's time scale, which the builder sets to 600 a second.
    std::uint64_t duration;
    // Where in the media the edit starts; -1 marks an empty edit, which is why the type is signed.
    std::int64_t mediaTime;
};

// One video track over samples of raw bytes that live in this file's mdat.
struct MovieSpec {
    // The defaults describe a sound file: four samples of 8 bytes take 32 of the 64 data bytes and
    // last 4 * 100 = 400 units. Each test case overrides just the fields it needs.
    std::uint32_t sampleSize = 8;
    std::uint32_t sampleCount = 4;
    std::uint32_t sampleDuration = 100;
    bool perSampleSizes = false; // a size table instead of one constant size
    int editListVersion = -1;    // -1: no edit list
    std::vector<Edit> edits;
    std::uint32_t posterTime = 0;
};

// The bytes count up from 0, so the value of a byte tells its offset in the data.
constexpr std::uint32_t kDataBytes = 64;

void WriteMatrix(ksmov::AtomWriter& w)
{
    // The matrix entries are 16.16 fixed point except the last column, which is 2.30, so
    // 0x40000000 is 1.0 there.
    const std::uint32_t identity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (std::uint32_t v : identity)
        w.U32(v);
}

// ftyp, an mdat of kDataBytes and the movie resource, as a file would hold them.
std::vector<std::uint8_t> BuildMovieFile(const MovieSpec& spec)
{
    // Begin returns a mark that the matching End takes, so atoms are closed innermost first. Sizes
    // and counts inside the tables come from the spec unchecked, while the atoms themselves stay
    // well formed.
    ksmov::AtomWriter w;
    const std::size_t ftyp = w.Begin(FourCC("ftyp"));
    w.U32(FourCC("qt  "));
    w.U32(0);
    w.U32(FourCC("qt  "));
    w.End(ftyp);
    const std::size_t mdat = w.Begin(FourCC("mdat"));
    // Chunk offsets count from the start of the file. Writing the data before the movie resource
    // means that the offset is already known when stco needs it.
    const std::uint32_t dataStart = static_cast<std::uint32_t>(w.Size());
    for (std::uint32_t i = 0; i < kDataBytes; ++i)
        w.U8(static_cast<std::uint8_t>(i));
    w.End(mdat);

    const std::size_t moov = w.Begin(FourCC("moov"));
    const std::size_t mvhd = w.Begin(FourCC("mvhd"));
    w.FullHeader(0, 0);
    w.U32(0);
    w.U32(0);
    w.U32(600); // time scale
    w.U32(0);   // duration: the reader takes the tracks'
    w.U32(0x10000);
    w.U16(0x100);
    w.Zeros(10);
    WriteMatrix(w);
    // The spec's poster time goes into the poster field and the current-time field, so one case
    // exercises both.
    for (std::uint32_t time : {0u, 0u, spec.posterTime, 0u, 0u, spec.posterTime})
        w.U32(time); // preview, poster, selection, current
    w.U32(2);        // next track
    w.End(mvhd);

    const std::size_t trak = w.Begin(FourCC("trak"));
    const std::size_t tkhd = w.Begin(FourCC("tkhd"));
    // The four flag bits mark the track as enabled and as used in the movie, its preview and its
    // poster.
    w.FullHeader(0, 0xF);
    w.U32(0);
    w.U32(0);
    w.U32(1); // track ID
    w.U32(0);
    w.U32(0);
    w.Zeros(8);
    w.Zeros(8); // layer, group, volume, reserved
    WriteMatrix(w);
    w.U32(16u << 16);
    w.U32(16u << 16);
    w.End(tkhd);
    // Without an edit list the track simply plays its media from the start.
    if (spec.editListVersion >= 0) {
        const std::size_t edts = w.Begin(FourCC("edts"));
        const std::size_t elst = w.Begin(FourCC("elst"));
        w.FullHeader(static_cast<std::uint8_t>(spec.editListVersion), 0);
        w.U32(static_cast<std::uint32_t>(spec.edits.size()));
        for (const Edit& e : spec.edits) {
            // Version 1 has 64-bit fields. Version 0 keeps the low 32 bits, so a media time of -1
            // is written as 0xFFFFFFFF and still reads as an empty edit.
            if (spec.editListVersion == 1) {
                w.U64(e.duration);
                w.U64(static_cast<std::uint64_t>(e.mediaTime));
            } else {
                w.U32(static_cast<std::uint32_t>(e.duration));
                w.U32(static_cast<std::uint32_t>(e.mediaTime));
            }
            w.U32(0x10000);
        }
        w.End(elst);
        w.End(edts);
    }
    const std::size_t mdia = w.Begin(FourCC("mdia"));
    const std::size_t mdhd = w.Begin(FourCC("mdhd"));
    w.FullHeader(0, 0);
    w.U32(0);
    w.U32(0);
    // The same scale as the movie's, so media and track times correspond one to one.
    w.U32(600);
    w.U32(0);
    w.U32(0);
    w.End(mdhd);
    const std::size_t hdlr = w.Begin(FourCC("hdlr"));
    w.FullHeader(0, 0);
    w.U32(FourCC("mhlr"));
    w.U32(FourCC("vide"));
    // Three 32-bit fields left at zero and the length byte of an empty name.
    w.Zeros(13);
    w.End(hdlr);
    const std::size_t minf = w.Begin(FourCC("minf"));
    const std::size_t dinf = w.Begin(FourCC("dinf"));
    const std::size_t dref = w.Begin(FourCC("dref"));
    w.FullHeader(0, 0);
    w.U32(1);
    const std::size_t alis = w.Begin(FourCC("alis"));
    w.FullHeader(0, 1); // the data is in this file
    w.End(alis);
    w.End(dref);
    w.End(dinf);
    const std::size_t stbl = w.Begin(FourCC("stbl"));
    const std::size_t stsd = w.Begin(FourCC("stsd"));
    w.FullHeader(0, 0);
    w.U32(1);
    const std::size_t entry = w.Begin(FourCC("raw "));
    w.Zeros(6);
    w.U16(1); // data reference
    // The rest of a video sample description: with the 8-byte atom header, the 6 reserved bytes
    // and the 2-byte reference it comes to the standard 86 bytes.
    w.Zeros(70);
    w.End(entry);
    w.End(stsd);
    const std::size_t stts = w.Begin(FourCC("stts"));
    w.FullHeader(0, 0);
    w.U32(1);
    // One run covers all the samples, so even a count of 0xFFFFFFFF adds nothing to the file's
    // size.
    w.U32(spec.sampleCount);
    w.U32(spec.sampleDuration);
    w.End(stts);
    const std::size_t stsc = w.Begin(FourCC("stsc"));
    w.FullHeader(0, 0);
    w.U32(1);
    w.U32(1);
    w.U32(spec.sampleCount); // one chunk of every sample
    w.U32(1);
    w.End(stsc);
    const std::size_t stsz = w.Begin(FourCC("stsz"));
    w.FullHeader(0, 0);
    // A constant size of 0 tells the reader that a table with one size per sample follows.
    w.U32(spec.perSampleSizes ? 0 : spec.sampleSize);
    w.U32(spec.sampleCount);
    // This writes four bytes per sample, so perSampleSizes should go with small counts; the case
    // that uses it has three.
    if (spec.perSampleSizes)
        for (std::uint32_t i = 0; i < spec.sampleCount; ++i)
            w.U32(spec.sampleSize);
    w.End(stsz);
    const std::size_t stco = w.Begin(FourCC("stco"));
    w.FullHeader(0, 0);
    w.U32(1);
    w.U32(dataStart);
    w.End(stco);
    w.End(stbl);
    w.End(minf);
    w.End(mdia);
    w.End(trak);
    w.End(moov);
    return w.Data();
}

// Disposes its handle at the end of the scope, also when an ASSERT leaves the test early.
struct OwnedHandle {
    Handle h;
    explicit OwnedHandle(Handle handle) : h(handle) {}
    ~OwnedHandle() { DisposeHandle(h); }
};

// Writes the fixture under its name, and into the fuzzer's corpus when asked.
std::string WriteFixture(const TempFolder& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    // The corpus copy is an extra, so its result is not checked, while the test's own file below
    // must be written.
    if (const char* corpus = std::getenv("TORVEL_MEDIA_CORPUS_OUT"))
        WriteFileBytes((fs::path(corpus) / ("hostile-" + name + ".mov")).string(), bytes);
    const std::string path = folder / (name + ".mov");
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

// Clears the result before opening, so a test can see that a refused file left no movie behind.
OSErr OpenMovie(const std::string& path, Movie* movie)
{
    OwnedHandle ref(KSNewPathDataRef(path.c_str()));
    *movie = nullptr;
    return NewMovieFromDataRef(movie, 0, nullptr, ref.h, rAliasType);
}

// Shows that the builder's default file is valid. Refusals in the tests below can then be put down
// to the numbers that each case changes.
TEST(MovieFileLimits, TheFixtureItselfReadsFlattensAndMapsTimes)
{
    TempFolder folder("torvel-movie-limits");
    const std::string path = WriteFixture(folder, "plain", BuildMovieFile({}));
    Movie movie = nullptr;
    ASSERT_EQ(noErr, OpenMovie(path, &movie));
    Track track = GetMovieIndTrack(movie, 1);
    EXPECT_EQ(400, GetMovieDuration(movie));
    // There is no edit list and the scales are equal, so the time comes back unchanged.
    EXPECT_EQ(150, TrackTimeToMediaTime(150, track));
    // A time before the track starts maps to no media time.
    for (TimeValue before : {-1, -5, -600})
        EXPECT_EQ(-1, TrackTimeToMediaTime(before, track)) << before;
    OwnedHandle sample(NewHandle(0));
    long size = 0;
    // Time 250 falls in the third sample, which covers 200 to 299. Its data starts at 2 * 8 = 16,
    // and the byte there is 16 as well.
    ASSERT_EQ(noErr, GetMediaSample(GetTrackMedia(track), sample.h, 0, &size, 250, nullptr, nullptr, nullptr,
                                    nullptr, 1, nullptr, nullptr));
    ASSERT_EQ(8, size);
    EXPECT_EQ(16, (*sample.h)[0]) << "the third sample's first byte";
    const std::string flatPath = folder / "plain-flat.mov";
    OwnedHandle flatRef(KSNewPathDataRef(flatPath.c_str()));
    // A null result means failure, with the reason in GetMoviesError. On success the caller has a
    // second movie to dispose.
    Movie flat = FlattenMovieData(movie, 0, flatRef.h, rAliasType, 0, 0, 0);
    ASSERT_NE(nullptr, flat) << GetMoviesError();
    DisposeMovie(flat);
    DisposeMovie(movie);
}

// Sample tables whose sizes reach far past the data: refused when read, or
// refused by flattening and sample reads before anything is allocated.
TEST(MovieFileLimits, SampleSizesPastTheDataAreRefusedBeforeAnyAllocation)
{
    // Each size is set against 64 bytes of data: 0x10000000 claims 256 MiB in one sample. The last
    // case multiplies two values of 0xFFFFFFFF, past the largest signed 64-bit number, and its
    // zero duration keeps time overflow out of the test.
    struct Case {
        const char* name;
        MovieSpec spec;
        // True when the tables may be opened and the refusal has to come later, from reading a
        // sample and from flattening.
        bool readable;
    } cases[] = {
        {"stsz-256mib", {.sampleSize = 0x10000000u, .sampleCount = 1}, true},
        {"stsz-4gib-each", {.sampleSize = 0xFFFFFFFFu, .sampleCount = 2}, true},
        {"stsz-table-4gib", {.sampleSize = 0xFFFFFFFFu, .sampleCount = 3, .perSampleSizes = true}, true},
        {"stsz-past-64-bits", {.sampleSize = 0xFFFFFFFFu, .sampleCount = 0xFFFFFFFFu, .sampleDuration = 0}, false},
    };
    TempFolder folder("torvel-movie-limits");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFixture(folder, c.name, BuildMovieFile(c.spec));
        Movie movie = nullptr;
        const OSErr opened = OpenMovie(path, &movie);
        if (!c.readable) {
            EXPECT_EQ(badPublicMovieAtom, opened);
            EXPECT_EQ(nullptr, movie);
            continue;
        }
        ASSERT_EQ(noErr, opened);
        OwnedHandle sample(NewHandle(0));
        long size = 0;
        // The handle starts empty, so the size check that follows shows whether memory was claimed
        // before the range was checked.
        EXPECT_EQ(endOfDataReached, GetMediaSample(GetTrackMedia(GetMovieIndTrack(movie, 1)), sample.h, 0, &size, 0,
                                                   nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr));
        EXPECT_EQ(0, GetHandleSize(sample.h)) << "the handle did not grow to the claimed size";
        const std::string flatPath = folder / (std::string(c.name) + "-flat.mov");
        OwnedHandle flatRef(KSNewPathDataRef(flatPath.c_str()));
        EXPECT_EQ(nullptr, FlattenMovieData(movie, 0, flatRef.h, rAliasType, 0, 0, 0));
        EXPECT_EQ(endOfDataReached, GetMoviesError());
        // A refused flatten must not leave a partial file either.
        EXPECT_FALSE(fs::exists(flatPath));
        DisposeMovie(movie);
    }
}

// Edit, media and movie times that a TimeValue cannot carry: refused when
// the file is read, or clamped, never answered negative.
TEST(MovieFileLimits, TimesPastWhatATimeValueHoldsAreRefusedOrClamped)
{
    // The largest signed 64-bit value: two such edits overflow a signed sum, so adding first and
    // checking afterwards would be too late.
    constexpr std::uint64_t kHuge = 0x7FFFFFFFFFFFFFFFull;
    // The limit is 0x7FFFFFFF. In elst-v0-two-halves each edit fits but the sum, 0xFFFFFFFE, does
    // not; stts-huge gets there by 65536 samples of the longest duration, and stts-just-fits sits
    // exactly on the limit and must open.
    struct Case {
        const char* name;
        MovieSpec spec;
        bool readable;
    } cases[] = {
        {"elst-v1-sum-overflow", {.editListVersion = 1, .edits = {{kHuge, -1}, {kHuge, -1}}}, false},
        {"elst-v1-past-32-bits", {.editListVersion = 1, .edits = {{0x100000000ull, 0}}}, false},
        {"elst-v0-4g", {.editListVersion = 0, .edits = {{0xFFFFFFFFull, 0}}}, false},
        {"elst-v0-two-halves", {.editListVersion = 0, .edits = {{0x7FFFFFFFull, -1}, {0x7FFFFFFFull, -1}}}, false},
        {"stts-huge", {.sampleCount = 0x10000, .sampleDuration = 0x7FFFFFFF}, false},
        {"stts-just-fits", {.sampleCount = 1, .sampleDuration = 0x7FFFFFFF}, true},
        {"mvhd-poster-4g", {.posterTime = 0xFFFFFFFFu}, true},
    };
    TempFolder folder("torvel-movie-limits");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFixture(folder, c.name, BuildMovieFile(c.spec));
        Movie movie = nullptr;
        const OSErr opened = OpenMovie(path, &movie);
        if (!c.readable) {
            EXPECT_EQ(badPublicMovieAtom, opened);
            continue;
        }
        ASSERT_EQ(noErr, opened);
        Track track = GetMovieIndTrack(movie, 1);
        // A value past the limit that was merely cut to 32 bits could show up as negative; the
        // poster time 0xFFFFFFFF would become -1. These checks accept any clamped result but not
        // that one.
        EXPECT_GE(GetMovieDuration(movie), 0);
        EXPECT_GE(GetTrackDuration(track), 0);
        EXPECT_GE(GetMediaDuration(GetTrackMedia(track)), 0);
        EXPECT_GE(GetMoviePosterTime(movie), 0);
        EXPECT_GE(GetMovieTime(movie, nullptr), 0);
        DisposeMovie(movie);
    }
}

} // namespace
