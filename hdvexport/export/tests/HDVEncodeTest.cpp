// The HDV encode from a movie to a transport-stream file: the settings of
// each project format, the access units a GOP index describes, whole encodes
// of synthetic movies read back by ffprobe, ffmpeg, tstools and our buffer
// checker, and the ways an encode can end other than well.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "encoder/Exceptions.h"
#include "encoder/context/EncoderContext.h"
#include "encoder/muxing/MuxingClient.h"
#include "hdvexport/export/HDVEncodeDriver.h"
#include "hdvexport/mux/tests/TStdChecker.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"
#include "strandel/output/MP2Dec_Output.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/Mpeg2TsParser.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ProbeReport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// ---- Fixtures --------------------------------------------------------------

// A movie of frames at 100 units each (time scale rate x 100), 32-bit raw
// pictures of a small size, each with a bar that moves across a gradient.
Movie PatternMovie(int32_t timeScale, int frames, int width = 160, int height = 90) {
    Movie movie = NewMovie(0);
    // Movie and media share the time scale, so with 100 units a sample 2500 gives 25 frames a
    // second and 2997 gives 29.97.
    SetMovieTimeScale(movie, timeScale);
    Track track = NewMovieTrack(movie, KSIntToFixed(width), KSIntToFixed(height), 0);
    Media media = NewTrackMedia(track, VideoMediaType, timeScale, nullptr, 0);
    Handle desc = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*desc);
    d->idSize = sizeof(ImageDescription);
    d->cType = kRawCodecType;
    d->width = static_cast<int16_t>(width);
    d->height = static_cast<int16_t>(height);
    d->depth = 32;
    // Rows lie without padding: 160 x 90 pixels of 4 bytes are 57,600 bytes. The one handle is
    // filled again for each frame.
    const auto bytes = static_cast<unsigned long>(width * height * 4);
    Handle sample = NewHandleClear(static_cast<Size>(bytes));
    for (int f = 0; f < frames; ++f) {
        auto* p = reinterpret_cast<uint8_t*>(*sample);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* q = p + (y * width + x) * 4;  // A R G B in memory order of 'raw '
                // x - 3f goes negative, and so does its remainder, hence the added width and the
                // second remainder. At f = 10, x = 20 gives -10, then 150, outside the bar; x = 30
                // to 41 give 0 to 11, inside it. The bar moves 3 pixels a frame and wraps round.
                const bool bar = ((x - 3 * f) % width + width) % width < 12;
                q[0] = 255;
                q[1] = bar ? 240 : static_cast<uint8_t>(x * 255 / width);
                q[2] = bar ? 240 : static_cast<uint8_t>(y * 255 / height);
                // The blue ramp shifts with f as well, so the background changes between frames
                // and the encoder has motion to code outside the bar too.
                q[3] = bar ? 32 : static_cast<uint8_t>((x + y + 2 * f) & 255);
            }
        EXPECT_EQ(noErr, AddMediaSample(media, sample, 0, bytes, 100, reinterpret_cast<SampleDescriptionHandle>(desc),
                                        1, 0, nullptr));
    }
    DisposeHandle(sample);
    DisposeHandle(desc);
    // 0x10000 is 1.0 in 16.16 fixed point, so the media plays at its own speed. With no frames the
    // media's duration is 0, which gives the empty movie that the endings test needs.
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000);
    return movie;
}

// The mixdown: an AIFF file of a 1 kHz tone that begins 0.1 s in, 48,000 Hz,
// 16-bit stereo.
Movie ToneMovie(const TempFolder& folder, double seconds, int channels = 2) {
    // The name depends on the channel count, so a mono mixdown does not overwrite a stereo one in
    // the same folder. The whole-encode test opens the stereo file again by this name to measure
    // its level and the start of the tone.
    const std::string path = folder / (channels == 2 ? "HDVExportAudio.aiff" : "Mono.aiff");
    // The delay puts 100 ms of silence in front and gives the tone an edge from which sync can be
    // measured. The length given by -t includes that silence, so 1 s of sound holds 0.9 s of tone.
    const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=1000:sample_rate=48000", "-af", "adelay=delays=100:all=1", "-ac",
                               std::to_string(channels), "-t",
                               std::to_string(seconds),
                               "-c:a", "pcm_s16be", path});
    EXPECT_EQ(made.status, 0) << made.err;
    Handle ref = KSNewPathDataRef(path.c_str());
    Movie movie = nullptr;
    // The check does not stop the function, so a file that cannot be opened gives a null movie.
    // The two parameterized tests assert on it before they encode.
    EXPECT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
    DisposeHandle(ref);
    return movie;
}

// Disposes the movie when the scope ends. A reader or client that uses the movie must be declared
// after its owner, so that it is destroyed first: the reader's destructor still calls into the
// movie.
struct MovieOwner {
    Movie movie = nullptr;
    ~MovieOwner() {
        if (movie) DisposeMovie(movie);
    }
};

// ---- The movie reader -----------------------------------------------------------

// The mixdown read in the client's requests of 1152 sample frames gives the
// file's samples exactly, in either byte order and across the chunks the
// sound is cut into, then silence past its end; a mixdown not at 48 kHz is
// an error.
TEST(MovieReader, SoundReadsBackSampleExactAcrossChunksInEitherByteOrder) {
    TempFolder folder("torvel-hdvencode");
    // The reader refuses to be built without an enabled video track, so a movie of one frame
    // stands in even though only sound is read here.
    MovieOwner video{PatternMovie(2500, 1)};
    struct Case {
        const char* name;
        const char* codec;
    };
    for (const Case& c : {Case{"big.aiff", "pcm_s16be"}, Case{"little.aiff", "pcm_s16le"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name, pcm = folder / "expected.pcm";
        // 4.5 s, past two chunk boundaries, of two different sounds.
        const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "aevalsrc=0.5*sin(2*PI*1000*t)|0.4*sin(2*PI*(300+200*t)*t):s=48000:d=4.5", "-c:a",
                                   c.codec, path});
        ASSERT_EQ(made.status, 0) << made.err;
        const auto decoded = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "s16le", pcm});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const std::vector<uint8_t> expected = torvel::testsupport::ReadFileBytes(pcm);
        // 4.5 s at 48,000 Hz and 4 bytes a sample frame: 864,000 bytes. A shorter file would leave
        // fewer chunk boundaries to cross.
        ASSERT_EQ(expected.size(), 48000u * 9 / 2 * 4);
        std::vector<int16_t> native(expected.size() / 2);
        std::memcpy(native.data(), expected.data(), expected.size());  // s16le on a little-endian host

        Handle ref = KSNewPathDataRef(path.c_str());
        MovieOwner sound;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&sound.movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        KestrelMovieReader reader(video.movie, sound.movie, 160, 90);
        const int32_t count = 1152;
        std::vector<int16_t> buffer(2 * count);
        size_t wrong = 0, firstWrong = 0;
        // The sound has 216,000 sample frames, or 187.5 requests. The added count lets the loop
        // run to the request at 216,576: the one at 215,424 is half sound and half silence, and
        // the last lies wholly past the end.
        for (size_t first = 0; first < native.size() / 2 + count; first += count) {
            // The buffer is filled with a value that is neither silence nor left over from the
            // last request, so a sample that readAudio() did not write shows as wrong.
            std::fill(buffer.begin(), buffer.end(), int16_t{0x5555});
            ASSERT_EQ(reader.readAudio(static_cast<int32_t>(first), &count, buffer.data(), count * 4), count * 4);
            for (size_t i = 0; i < buffer.size(); ++i) {
                // Positions here count single 16-bit values, two to a sample frame: request 1152
                // begins at value 2304.
                const size_t at = 2 * first + i;
                const int16_t want = at < native.size() ? native[at] : 0;
                // Each mismatch is counted, but only the first one sets the position, halved to
                // give a sample frame. A shift or a swapped byte order makes nearly the whole
                // buffer wrong, and the first place says more than the last.
                if (buffer[i] != want && wrong++ == 0) firstWrong = at / 2;
            }
        }
        EXPECT_EQ(wrong, 0u) << "first wrong sample frame " << firstWrong;
    }
    {  // A mixdown at another rate would play at the wrong speed, out of sync.
        const std::string path = folder / "other-rate.aiff";
        // Only the rate is off: the file is 16-bit big-endian stereo as the reader wants it, so
        // the error below can come from no other property of the format.
        const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=44100", "-ac", "2", "-t", "0.2", "-c:a",
                                   "pcm_s16be", path});
        ASSERT_EQ(made.status, 0) << made.err;
        Handle ref = KSNewPathDataRef(path.c_str());
        MovieOwner sound;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&sound.movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        KestrelMovieReader reader(video.movie, sound.movie, 160, 90);
        const int32_t count = 1152;
        std::vector<int16_t> buffer(2 * count);
        // ThrowMediaError() writes its file and line to standard error before it throws; the
        // capture keeps that expected text out of the test's output.
        testing::internal::CaptureStderr();
        int32_t thrown = 0;
        try {
            reader.readAudio(0, &count, buffer.data(), count * 4);
        } catch (int32_t error) {
            thrown = error;
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(thrown, invalidSampleDescription);
    }
}

// The frames handed to the encoder are the movie's colours in 4:2:2 video
// range with the HD matrix, as ffmpeg converts the same pixels: a wrong
// matrix, range or chroma order shows in the flat bars.
TEST(MovieReader, FramesCarryTheMoviesColoursAsAPeerConvertsThem) {
    TempFolder folder("torvel-hdvencode");
    const int width = 1280, height = 720;
    // White has no chroma and shows the luma range alone. The six saturated bars put 16 and 235
    // into different channels, so an exchange of channels or of Cb and Cr changes their colours,
    // and the last bar has three different levels.
    const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {90, 160, 40}};
    std::vector<uint8_t> argb(size_t{width} * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* q = argb.data() + (static_cast<size_t>(y) * width + x) * 4;
            const uint8_t* bar = bars[x * 8 / width];
            // Each bar is 1280 / 8 = 160 pixels wide: x = 159 still gives bar 0, x = 160 gives bar
            // 1.
            q[0] = 255;
            q[1] = bar[0];
            q[2] = bar[1];
            q[3] = bar[2];
        }
    MovieOwner movie{NewMovie(0)};
    // One sample of 100 units at 2500 units a second, so frame 0 is the whole movie.
    SetMovieTimeScale(movie.movie, 2500);
    Track track = NewMovieTrack(movie.movie, KSIntToFixed(width), KSIntToFixed(height), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0);
    Handle desc = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*desc);
    d->idSize = sizeof(ImageDescription);
    d->cType = kRawCodecType;
    d->width = width;
    d->height = height;
    d->depth = 32;
    Handle sample = NewHandleClear(static_cast<Size>(argb.size()));
    std::memcpy(*sample, argb.data(), argb.size());
    ASSERT_EQ(noErr, AddMediaSample(media, sample, 0, argb.size(), 100, reinterpret_cast<SampleDescriptionHandle>(desc),
                                    1, 0, nullptr));
    DisposeHandle(sample);
    DisposeHandle(desc);
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000);

    // Reader and buffer take the movie's own size, so no scaling mixes neighbouring bars.
    KestrelMovieReader reader(movie.movie, nullptr, width, height);
    KSFrameBuffer2vuy frame(width, height);
    reader.readFrame(0, &frame);

    const std::string in = folder / "bars.argb", out = folder / "bars.uyvy";
    torvel::testsupport::WriteFileBytes(in, argb);
    // The peer gets the same full-range RGB pixels and is told the matrix and output range
    // outright instead of being left to its defaults. Its uyvy422 has the frame buffer's byte
    // order, so the two can be compared byte by byte.
    const auto converted = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "argb",
                                    "-s", "1280x720", "-i", in, "-vf",
                                    "scale=in_range=pc:out_range=tv:out_color_matrix=bt709,format=uyvy422", "-f",
                                    "rawvideo", out});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::vector<uint8_t> peer = torvel::testsupport::ReadFileBytes(out);
    ASSERT_EQ(peer.size(), static_cast<size_t>(frame.byteSize));
    int worst = 0;
    for (int bar = 0; bar < 8; ++bar) {
        // For bar 3 this is 480 + 80 = 560, the bar's middle, 80 pixels from either edge, where
        // the chroma shared by two pixels cannot mix two colours. An even x makes the byte offset
        // x * 2 fall on a Cb.
        const int y = height / 2, x = bar * width / 8 + width / 16;  // an even pixel inside the bar
        for (int i = 0; i < 4; ++i) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 2 + i;
            worst = std::max(worst, std::abs(int(frame.pixels[at]) - int(peer[at])));
        }
        SCOPED_TRACE(bar);
        const size_t at = (static_cast<size_t>(y) * width + x) * 2;
        // One step is allowed because two separate conversions may round differently; a wrong
        // matrix or range moves the saturated bars much further.
        EXPECT_LE(std::abs(int(frame.pixels[at]) - int(peer[at])), 1) << "Cb";
        EXPECT_LE(std::abs(int(frame.pixels[at + 1]) - int(peer[at + 1])), 1) << "Y";
        EXPECT_LE(std::abs(int(frame.pixels[at + 2]) - int(peer[at + 2])), 1) << "Cr";
    }
    std::printf("  largest difference from ffmpeg inside the bars: %d\n", worst);
}

// A moving pattern in the intermediate codec (full-range 4:2:2 JPEG frames
// tagged 'twnc', as ffmpeg makes them) reaches the encoder's frames as the
// codec's own Y'CbCr in video range, with no RGB step between: luma and
// chroma match ffmpeg's decode of the same frames to within rounding, at
// both HDV sizes (BT.709). Through 8-bit RGB luma stayed below 50 dB.
TEST(MovieReader, IntermediateCodecFramesReachTheEncoderWithoutAnRgbStep) {
    TempFolder folder("torvel-hdvencode");
    for (const auto& [width, height] : {std::pair{1440, 1080}, std::pair{1280, 720}}) {
        SCOPED_TRACE(height);
        const int frames = 4;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string source = folder / ("pattern" + size + ".mov"), planes = folder / ("pattern" + size + ".uyvy");
        // At 25 frames a second a track time scale of 2500 makes each frame 100 units long, the
        // spacing that the reader counts in.
        const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=25", "-frames:v", std::to_string(frames), "-vf",
                                   "scale=out_color_matrix=bt709:out_range=full", "-c:v", "mjpeg", "-pix_fmt",
                                   "yuvj422p", "-q:v", "3", "-tag:v", "twnc", "-strict", "unofficial",
                                   "-video_track_timescale", "2500", source});
        ASSERT_EQ(made.status, 0) << made.err;
        // The decoder is named because the file carries the tag 'twnc' instead of a usual JPEG
        // one. Only the range is converted here, from full to video; the pictures stay Y'CbCr.
        const auto decoded = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-c:v", "mjpeg", "-i", source, "-vf",
                                      "scale=in_range=pc:out_range=tv,format=uyvy422", "-f", "rawvideo", planes});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const std::vector<uint8_t> peer = torvel::testsupport::ReadFileBytes(planes);
        const int64_t frameBytes = int64_t{width} * height * 2;
        ASSERT_EQ(peer.size(), static_cast<size_t>(frameBytes * frames));

        Handle ref = KSNewPathDataRef(source.c_str());
        MovieOwner movie;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie.movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        // The reader asks for frame n at time n x 100, which is the n-th picture only when the
        // movie itself counts 2500 units a second. This has to be set before the first frame is
        // read.
        SetMovieTimeScale(movie.movie, 2500);
        KestrelMovieReader reader(movie.movie, nullptr, width, height);
        KSFrameBuffer2vuy frame(width, height);
        // Squared error of Y', Cb and Cr over all frames.
        double error[3] = {}, count[3] = {};
        for (int f = 0; f < frames; ++f) {
            reader.readFrame(f, &frame);
            const uint8_t* theirs = peer.data() + f * frameBytes;
            for (int64_t i = 0; i < frameBytes; ++i) {
                // Odd bytes are luma, and even ones alternate between the two chroma parts: bytes
                // 0, 1, 2, 3 go to components 1, 0, 2, 0, which are Cb, Y', Cr, Y'.
                const int component = i % 2 ? 0 : i % 4 == 0 ? 1 : 2;
                const double d = double(frame.pixels[i]) - theirs[i];
                error[component] += d * d;
                count[component] += 1;
            }
        }
        double psnr[3];
        // Identical data has no error to divide by and is entered as 99 dB. Each component is
        // divided by its own count, since luma has twice as many bytes as either chroma part.
        for (int c = 0; c < 3; ++c)
            psnr[c] = error[c] == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count[c] / error[c]);
        std::printf("  %s: against ffmpeg's decode Y' %.2f dB, Cb %.2f dB, Cr %.2f dB\n", size.c_str(), psnr[0],
                    psnr[1], psnr[2]);
        // 55 dB corresponds to a mean squared error of about 0.2, so on average fewer than one
        // byte in four may be off by a single step.
        EXPECT_GE(psnr[0], 55.0);
        EXPECT_GE(psnr[1], 55.0);
        EXPECT_GE(psnr[2], 55.0);
    }
}

// ---- Settings ---------------------------------------------------------------

TEST(HDVSettings, EachFormatTakesItsRow) {
    struct Row {
        int32_t id, width, height, streamType, videoFormat, progressive, gop, closed, rate, bigE, topFirst,
            rateIndex;
        uint32_t features;
    };
    // The rows are written out in full instead of being worked out from one another, so that a
    // change to either size branch, or to the later override for ids 9 and 10, shows against a
    // fixed number.
    const Row rows[] = {
        {4, 1280, 720, 6, 5, 1, 6, 1, 18300000, 0, 0, 4, 2},
        {9, 1280, 720, 6, 5, 1, 12, 1, 18300000, 0, 0, 3, 2},
        {7, 1440, 1080, 8, 16, 0, 15, 0, 25000000, 2, 1, 4, 0x102},
        {10, 1440, 1080, 8, 16, 0, 12, 0, 25000000, 2, 1, 3, 0x102},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        // A new structure for each row: the fill leaves some fields alone, and values from the row
        // before would hide that.
        HDVEncodeSettings s;
        FillHDVEncodeSettings(r.id, &s);
        EXPECT_EQ(s.width, r.width);
        EXPECT_EQ(s.height, r.height);
        EXPECT_EQ(s.streamType, r.streamType);
        EXPECT_EQ(s.aspectRatio, 3);
        EXPECT_EQ(s.videoFormat, r.videoFormat);
        EXPECT_EQ(s.progressive, r.progressive);
        EXPECT_EQ(s.gopSize, r.gop);
        EXPECT_EQ(s.anchorSpacing, 3);
        EXPECT_EQ(s.closedGOP, r.closed);
        EXPECT_EQ(s.bbiPattern, 1);
        EXPECT_EQ(s.averageBitRate, r.rate);
        EXPECT_EQ(s.maximumBitRate, r.rate);
        EXPECT_EQ(s.meOptionE, 2);
        EXPECT_EQ(s.meOptionCapitalE, r.bigE);
        EXPECT_EQ(s.meFlags, 1u);
        EXPECT_EQ(s.features, r.features);
        EXPECT_EQ(s.rateControlMode, 4);
        EXPECT_EQ(s.qscaleMode, 2);
        EXPECT_EQ(s.topFieldFirst, r.topFirst);
        EXPECT_EQ(s.frameRateIndex, r.rateIndex);
        // The fill does not assign these two; they must keep the structure's defaults.
        EXPECT_EQ(s.partialSequence, 0);
        EXPECT_EQ(s.bitRateAccuracy, 0.0);
    }
    HDVEncodeSettings other;
    // Id 2 is none of the four formats, so the fill returns early. The size and stream type stay
    // zero while the three values set first are there.
    FillHDVEncodeSettings(2, &other);
    EXPECT_EQ(other.width, 0);
    EXPECT_EQ(other.streamType, 0);
    EXPECT_EQ(other.meOptionE, 2);
    EXPECT_EQ(other.meOptionCapitalE, 2);
    EXPECT_EQ(other.frameRateIndex, 4);
}

// ---- The multiplexing client ----------------------------------------------

uint32_t BigEndian(uint32_t v) {
    // Stores the most significant byte first whatever the host's order, as index words lie in
    // memory. On a little-endian host 0x12345678 comes back as 0x78563412, whose bytes in memory
    // are 12 34 56 78.
    uint32_t out;
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    std::memcpy(&out, b, 4);
    return out;
}

TEST(MuxingClient, CutsAGopIntoOneUnitPerPicture) {
    std::vector<uint32_t> words;
    // The GOP word has the picture count, 12, in its top five bits and the 140 bytes before the
    // group header from bit 1 up.
    words.push_back(BigEndian(12u << 27 | 140u << 1 | 1));
    const uint32_t types[12] = {1, 3, 3, 2, 3, 3, 2, 3, 3, 2, 3, 3};
    // A picture word has the picture's size from bit 12 up and its coding type from bit 3 up,
    // where 1, 2 and 3 are I, P and B. The sizes run from 1000 to 1011, so two pictures taken in
    // the wrong order would show.
    for (uint32_t i = 0; i < 12; ++i) words.push_back(BigEndian((1000 + i) << 12 | types[i] << 3 | 3 << 1));
    const M2V::GopAccessUnits units = M2V::CutGopIntoAccessUnits(&words[0], &words[1]);
    ASSERT_EQ(units.sizes.size(), 12u);
    // The first unit also takes what stands before its picture: the 140 bytes from the GOP word
    // and 8 for the group header, which that word does not count. Its header size is these 148
    // bytes plus the 4 that the other units have.
    EXPECT_EQ(units.sizes[0], 148 + 1000);
    EXPECT_EQ(units.headerSizes[0], 152);
    int64_t total = 0;
    for (uint32_t i = 0; i < 12; ++i) {
        if (i > 0) {
            EXPECT_EQ(units.sizes[i], int32_t(1000 + i));
            EXPECT_EQ(units.headerSizes[i], 4);
        }
        EXPECT_EQ(units.types[i], types[i]);
        total += units.sizes[i];
    }
    EXPECT_EQ(units.types[12], 1);
    EXPECT_EQ(units.totalBytes, total);
}

// Plays the caller behind a multiplexing client: picture and output calls answer 0, and log lines
// are kept as finished text with their levels in a parallel list. Because it formats what it gets,
// text passed on wrongly as a format would come out changed. Its own limit is 2,047 characters, so
// a cut at 255 cannot come from here.
struct RecordingClient : M2V::MPEG2EncoderClient {
    int prepareFrame(uint32_t) override { return 0; }
    int getFrame(uint32_t, M2V::FrameDescriptor*) override { return 0; }
    int releaseFrame(uint32_t) override { return 0; }
    int writeOutput(const M2V::OutputBlock*) override { return 0; }
    void log(int level, const char* format, ...) override {
        va_list a;
        va_start(a, format);
        char text[2048];
        std::vsnprintf(text, sizeof text, format, a);
        va_end(a);
        lines.push_back(text);
        levels.push_back(level);
    }
    std::vector<std::string> lines;
    std::vector<int> levels;
};

TEST(MuxingClient, TimesAudioFramesAndCutsLongLogLines) {
    auto context = M2X::createGlob();
    // Frame-rate code 4 is 30000/1001 frames a second in MPEG-2; the video frame period expected
    // below follows from it.
    context->frameRateCode = 4;
    struct Case {
        uint32_t sampleRate, streamType;
        int32_t duration, mode;
    };
    // The durations are 1152 samples in units of 1/1,323,000,000 s (30,000 x 44,100), in which
    // both rates come out whole: 1152 / 48,000 s is 31,752,000 units and 1152 / 44,100 s is
    // 34,560,000.
    for (const Case& c : {Case{48000, 3, 31752000, 1}, Case{44100, 6, 34560000, 3}, Case{48000, 8, 31752000, 4}}) {
        SCOPED_TRACE(c.sampleRate);
        RecordingClient caller;
        M2V::EncoderSettings settings;
        settings.streamType = c.streamType;
        settings.audioSampleRate = c.sampleRate;
        settings.audioChannels = 2;
        settings.audioBitRate = 384000;
        M2V::MuxingClient client(&caller, settings, *context);
        EXPECT_EQ(client.audioFrameDuration(), c.duration);
        EXPECT_EQ(client.muxMode(), c.mode);
        // 1001/30000 s in ticks of 27 MHz: 27,000,000 x 1001 / 30,000 = 900,900.
        EXPECT_EQ(client.videoFramePeriod(), 900900);
        // With the 7 the formatted line has 401 characters; 255 of them are expected to arrive, so
        // the number at the end is lost with the rest.
        const std::string longText(400, 'x');
        client.log(1, "%s%d", longText.c_str(), 7);
        ASSERT_EQ(caller.lines.size(), 1u);
        EXPECT_EQ(caller.lines[0], std::string(255, 'x'));
        EXPECT_EQ(caller.levels[0], 1);
        client.log(0, "%s", "100%d");  // passed on as text, never as a format
        EXPECT_EQ(caller.lines.back(), "100%d");
    }
    // Destroyed last, after the loop: each client was built on the context and ended with its own
    // turn.
    M2X::destroyGlob(context);
}

// Index words that do not describe the GOP they follow end the encode with
// an error before anything is multiplexed or read past the GOP's bytes.
TEST(MuxingClient, RefusesAGopIndexThatDoesNotMatchItsGop) {
    auto context = M2X::createGlob();
    context->frameRateCode = 4;
    M2V::EncoderSettings settings;
    settings.streamType = 8;
    settings.audioSampleRate = 48000;
    settings.audioChannels = 2;
    settings.audioBitRate = 384000;
    struct Case {
        const char* name;
        uint32_t blockBytes, pictures, before, pictureBytes;
        bool withBlock;
    };
    // With nothing before the group header the index describes 8 + 2 x 100 = 208 bytes, so a block
    // of 200 is short and one of 400 too long. With 8 bytes before it the index describes 216, and
    // a block of 208 lacks just the group header.
    const Case cases[] = {
        {"no GOP before its index", 0, 2, 0, 100, false},
        {"fewer bytes than the index says", 200, 2, 0, 100, true},
        {"more bytes than the index says", 400, 2, 0, 100, true},
        {"the group header left out", 208, 2, 8, 100, true},
        {"no pictures", 64, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient caller;
        M2V::MuxingClient client(&caller, settings, *context);
        std::vector<uint8_t> block(c.blockBytes, 0xFF);
        if (c.withBlock) {
            M2V::OutputBlock out;
            out.byteCount = c.blockBytes;
            out.data = block.data();
            // Handing over the block must not throw, so it stands outside the check: the mismatch
            // can be seen only when the index arrives. The first case leaves this call out.
            client.writeOutput(&out);
        }
        std::vector<uint32_t> words{BigEndian(c.pictures << 27 | c.before << 1)};
        // At least one picture word is made even for a GOP of no pictures, because the address of
        // words[1] is taken below and that element has to exist.
        for (uint32_t i = 0; i < std::max(c.pictures, 1u); ++i) words.push_back(BigEndian(c.pictureBytes << 12 | 1 << 3));
        EXPECT_THROW(client.receiveGopIndex(&words[0], &words[1]), M2V::Exception);
    }
    M2X::destroyGlob(context);
}

// ---- Whole encodes ------------------------------------------------------------

struct FormatCase {
    const char* name;
    int32_t id;
    // Frames per second x 100, as PatternMovie() takes it, so that each frame lasts 100 units.
    int32_t timeScale;
    int frames;
    int videoPid, audioPid, pcrPid;
    const char* rate;
};

// The vbv_buffer_size of the first sequence header in the stream, in bytes.
int64_t VbvBufferBytes(const std::vector<uint8_t>& ts) {
    // Looks for the start code 00 00 01 B3 in the raw transport bytes, so the first header has to
    // lie unbroken inside one packet.
    for (size_t i = 0; i + 12 < ts.size(); ++i) {
        if (ts[i] != 0 || ts[i + 1] != 0 || ts[i + 2] != 1 || ts[i + 3] != 0xB3) continue;
        // The ten bits straddle two bytes: the low five of byte 10 and the top five of byte 11.
        // They count units of 16,384 bits, so a value of 112 gives 112 x 2,048 = 229,376 bytes.
        const int64_t value = (ts[i + 10] & 0x1F) << 5 | ts[i + 11] >> 3;
        return value * 16384 / 8;
    }
    // No sequence header found; the caller asserts that the size is above 0.
    return 0;
}

// What the HDV decoder library's parser finds in the file: its access units.
struct ParsedCounts {
    bool started = false;
    int video = 0;
    int audio = 0;
};
ParsedCounts ParseWithDecoderLibrary(const std::string& path) {
    ParsedCounts counts;
    Mpeg2TsParser parser(false, path.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (parser.start() != 0) return counts;
    counts.started = true;
    // Sound is drained on a second thread while this one takes the pictures. The two loops write
    // different fields, so they need no lock, and the thread is joined before the parser and the
    // counts go out of scope.
    std::thread audio([&] {
        while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(nullptr, Mpeg2TsParser::AUDIO_STREAM)})
            ++counts.audio;
    });
    while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(nullptr, Mpeg2TsParser::VIDEO_STREAM)})
        ++counts.video;
    audio.join();
    return counts;
}

// Luminance PSNR of a decoded picture against the frame the reader made.
double LumaPsnr(const uint8_t* decoded, const uint8_t* packed, int64_t pixels) {
    double sum = 0;
    for (int64_t i = 0; i < pixels; ++i) {
        // The decoded picture is planar and begins with its luma, one byte a pixel, while the
        // packed one has luma in its odd bytes: pixel 3 is byte 3 there and byte 7 here.
        const double d = double(decoded[i]) - packed[2 * i + 1];
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * pixels / sum);
}

// Zero crossings a second and RMS level of each channel of a file's sound,
// away from its ends, and where the tone begins from the first sample on.
struct ToneMeasure {
    double crossingsPerSecond[2] = {};
    double rms[2] = {};
    // Stays -1 when no sample is louder than the threshold.
    double onsetSeconds = -1;
};
// Each file is decoded to the same 48,000 Hz 16-bit stereo, so the coded stream and the mixdown it
// came from can be measured alike and compared with each other.
ToneMeasure MeasureTone(const TempFolder& folder, const std::string& path, double seconds) {
    ToneMeasure m;
    const std::string pcm = folder / "measured.pcm";
    const auto decoded = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a", "-f", "s16le",
                                  "-ac", "2", "-ar", "48000", pcm});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    const std::vector<uint8_t> bytes = torvel::testsupport::ReadFileBytes(pcm);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // The index runs over both channels, hence i / 2 for the sample frame. A level of 1000 out of
    // 32,767 passes over faint coding noise ahead of the tone but is reached early in its first
    // cycle.
    for (size_t i = 0; i < samples.size() && m.onsetSeconds < 0; ++i)
        if (std::abs(samples[i]) > 1000) m.onsetSeconds = double(i / 2) / 48000;
    // Leaves out the first 7,200 sample frames (0.15 s), which hold the silence and the start of
    // the tone, and the last 0.05 s. A sound of 0.48 s keeps 0.15 to 0.43 s, about 13,440 sample
    // frames.
    const size_t from = 2 * 7200, to = std::min(samples.size(), 2 * size_t(48000 * (seconds - 0.05)));
    // Under 4,800 sample frames, 0.1 s, the crossings would be too few to give a rate. Returning
    // here also avoids a span of zero or less below.
    if (to < from + 2 * 4800) {
        ADD_FAILURE() << "too little sound in " << path;
        return m;
    }
    const double span = double(to - from) / 2 / 48000;
    for (int channel = 0; channel < 2; ++channel) {
        int crossings = 0;
        double energy = 0;
        // Starts one sample frame late, so that samples[i - 2], the same channel's previous value,
        // lies inside the measured part.
        for (size_t i = from + channel + 2; i < to; i += 2) {
            crossings += (samples[i - 2] < 0) != (samples[i] < 0);
            energy += double(samples[i]) * samples[i];
        }
        m.crossingsPerSecond[channel] = crossings / span;
        m.rms[channel] = std::sqrt(energy / (double(to - from) / 2));
    }
    return m;
}

class HDVEncode : public testing::TestWithParam<FormatCase> {};

TEST_P(HDVEncode, StreamFileReadsBackEverywhere) {
    const FormatCase& c = GetParam();
    TempFolder folder("torvel-hdvencode");
    MovieOwner video{PatternMovie(c.timeScale, c.frames)};
    // 18 frames at 2997 units a second last 1800 / 2997 = 0.6006 s, and 12 frames at 2500 last
    // 0.48 s.
    const double seconds = c.frames * 100.0 / c.timeScale;
    MovieOwner sound{ToneMovie(folder, seconds)};
    ASSERT_NE(sound.movie, nullptr);
    const std::string out = folder / "HDVExport.mpv";
    int calls = 0;
    // Counts its calls through the reference pointer and answers 0, so it does not stop the
    // encode.
    auto progress = [](double, void* reference) {
        ++*static_cast<int*>(reference);
        return 0;
    };
    ASSERT_EQ(EncodeMovieToHDVStreamForFormat(c.id, video.movie, sound.movie, out.c_str(), progress, &calls), 0);
    // The reader calls the procedure once for each frame it renders, so equal numbers mean that
    // the encoder fetched no picture twice and left none out.
    EXPECT_EQ(calls, c.frames);
    const std::vector<uint8_t> stream = torvel::testsupport::ReadFileBytes(out);
    ASSERT_FALSE(stream.empty());
    // A transport stream consists of packets of 188 bytes; a remainder would mean a packet cut
    // short.
    ASSERT_EQ(stream.size() % 188, 0u);

    // ffprobe: the layout's PIDs and stream types, the frame size and rate.
    const auto probe = RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=id,codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels,field_order",
                                "-of", "compact", out});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_TRUE(probe.err.empty()) << probe.err;
    bool sawVideo = false, sawAudio = false;
    for (const std::string& line : torvel::testsupport::Lines(probe.out)) {
        auto f = torvel::testsupport::ProbeFields(line);
        if (f["codec_name"] == "mpeg2video") {
            sawVideo = true;
            EXPECT_EQ(std::stoi(f["id"], nullptr, 16), c.videoPid);
            EXPECT_EQ(f["width"], c.id == 4 || c.id == 9 ? "1280" : "1440");
            EXPECT_EQ(f["height"], c.id == 4 || c.id == 9 ? "720" : "1080");
            EXPECT_EQ(f["r_frame_rate"], c.rate);
            EXPECT_EQ(f["nb_read_frames"], std::to_string(c.frames));
            // 1080i is coded top field first, as the camcorders record it.
            EXPECT_EQ(f["field_order"], c.id == 4 || c.id == 9 ? "progressive" : "tt");
        } else if (f["codec_name"] == "mp2") {
            sawAudio = true;
            EXPECT_EQ(std::stoi(f["id"], nullptr, 16), c.audioPid);
            EXPECT_EQ(f["sample_rate"], "48000");
            EXPECT_EQ(f["channels"], "2");
        }
    }
    EXPECT_TRUE(sawVideo && sawAudio) << probe.out;

    // ffmpeg decodes both to the end; the sound lasts as long as the
    // pictures, within one Layer II frame.
    const auto decode = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-map", "0:v", "-f", "null", "-",
                                 "-map", "0:a", "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0) << decode.err;
    const auto durations = RunTool({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,duration_time,pts_time",
                                    "-of", "compact", out});
    // Durations are added up over the packets, but the first times are minima: packets come in
    // coding order, where the first one need not be the first shown. 1e9 is later than any time
    // expected here.
    double videoSeconds = 0, audioSeconds = 0, firstShown = 1e9, firstHeard = 1e9;
    for (const std::string& line : torvel::testsupport::Lines(durations.out)) {
        auto f = torvel::testsupport::ProbeFields(line);
        if (f["codec_type"] != "video" && f["codec_type"] != "audio") continue;
        const bool isVideo = f["codec_type"] == "video";
        (isVideo ? videoSeconds : audioSeconds) += std::atof(f["duration_time"].c_str());
        double& first = isVideo ? firstShown : firstHeard;
        first = std::min(first, std::atof(f["pts_time"].c_str()));
    }
    std::printf("  %s: %zu bytes, video %.3f s, audio %.3f s\n", c.name, stream.size(), videoSeconds, audioSeconds);
    EXPECT_NEAR(videoSeconds, seconds, 1e-3);
    // Sound comes in whole frames of 1152 samples, 24 ms each, and so cannot in general end
    // exactly with the pictures.
    EXPECT_NEAR(audioSeconds, videoSeconds, 1152.0 / 48000 + 1e-6);

    const auto info = RunTool({"tsinfo", "-m", "100000", out});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("is PMT"), std::string::npos) << info.out;
    const auto report = RunTool({"tsreport", out});
    EXPECT_EQ(report.status, 0) << report.out << report.err;

    // Our buffer checker: both streams inside the decoder model, the video
    // buffer the size its sequence header gives.
    const int64_t vbvBytes = VbvBufferBytes(stream);
    ASSERT_GT(vbvBytes, 0);
    // Each stream is given by its PID, a rate and a buffer size. Rate and size for the sound, 2
    // Mbit/s and 3,584 bytes, are those of the transport decoder model for MPEG audio; the video's
    // buffer is the one the stream itself declares.
    const torvel::mux::testing::TStdReport t = torvel::mux::testing::checkTStd(
        stream.data(), stream.size(), c.pcrPid, {{c.videoPid, 1.2 * 60000000, vbvBytes}, {c.audioPid, 2000000, 3584}});
    for (const auto& p : t.problems) ADD_FAILURE() << p;
    ASSERT_EQ(t.streams.size(), 2u);
    EXPECT_EQ(t.streams[0].accessUnits, c.frames);

    // The HDV decoder library reads it back: every picture, and the sound
    // to within one Layer II frame of the pictures.
    const ParsedCounts parsed = ParseWithDecoderLibrary(out);
    ASSERT_TRUE(parsed.started);
    EXPECT_EQ(parsed.video, c.frames);
    // Two independent readers must find the same number of sound frames; the length alone would
    // allow a difference of one.
    EXPECT_EQ(parsed.audio, t.streams[1].accessUnits);
    EXPECT_NEAR(parsed.audio * 1152.0 / 48000, seconds, 1152.0 / 48000 + 1e-6);

    // Picture quality against the frames the reader hands the encoder.
    const int width = c.id == 4 || c.id == 9 ? 1280 : 1440, height = c.id == 4 || c.id == 9 ? 720 : 1080;
    const std::string planes = folder / "decoded.yuv";
    const auto raw = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-map", "0:v", "-f", "rawvideo",
                              "-pix_fmt", "yuv420p", planes});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::vector<uint8_t> decoded = torvel::testsupport::ReadFileBytes(planes);
    const int64_t pixels = int64_t{width} * height;
    // In 4:2:0 each chroma plane has a quarter of the luma's samples, so a picture takes 3/2 bytes
    // a pixel: 2,332,800 bytes at 1440 x 1080.
    ASSERT_EQ(decoded.size(), static_cast<size_t>(pixels * 3 / 2 * c.frames));
    // Renders the movie again to get the encoder's input back. The encode's own reader is gone by
    // now, which matters because the movie draws into one world at a time.
    KestrelMovieReader reader(video.movie, nullptr, width, height);
    KSFrameBuffer2vuy frame(width, height);
    double worst = 99, sum = 0;
    for (int f = 0; f < c.frames; ++f) {
        reader.readFrame(f, &frame);
        // ffmpeg gives the pictures in display order, so picture f belongs to frame f. A dropped
        // or exchanged picture would show as a low value from there on.
        const double psnr = LumaPsnr(decoded.data() + f * pixels * 3 / 2, frame.pixels.get(), pixels);
        worst = std::min(worst, psnr);
        sum += psnr;
    }
    std::printf("  %s: luma PSNR mean %.2f dB, worst %.2f dB\n", c.name, sum / c.frames, worst);
    // The limit is on the worst picture, since one damaged picture could hide in the mean.
    EXPECT_GE(worst, 45.0);

    // The sound is the mixdown's tone at its level: about 2,000 zero
    // crossings a second in each channel (samples read in the wrong byte
    // order would be noise).
    const ToneMeasure heard = MeasureTone(folder, out, seconds), source = MeasureTone(folder, folder / "HDVExportAudio.aiff", seconds);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(heard.crossingsPerSecond[channel], 2000, 40);
        EXPECT_NEAR(heard.rms[channel], source.rms[channel], source.rms[channel] * 0.05);
    }
    // In sync: the tone that begins 0.1 s into the mixdown is heard 0.1 s
    // after the first picture is shown, as ffmpeg reads the stream (the
    // Layer II filter banks' 481 samples, 10 ms, are in the time stamps).
    const double toneAt = firstHeard - firstShown + heard.onsetSeconds;
    std::printf("  %s: sound from %.4f s after the first picture, tone heard at %.4f s\n", c.name,
                firstHeard - firstShown, toneAt);
    EXPECT_NEAR(source.onsetSeconds, 0.1, 0.001);
    EXPECT_NEAR(toneAt, 0.1, 0.001);
}

// The frame counts are whole GOPs of each format: 18 = 3 x 6, 24 = 2 x 12, then one GOP of 15 and
// one of 12. The time scales 2997 and 2500 go with the frame rates that ffprobe has to report.
INSTANTIATE_TEST_SUITE_P(
    Formats, HDVEncode,
    testing::Values(FormatCase{"720p29_97", 4, 2997, 18, 0x1000, 0x1002, 0x0FFF, "30000/1001"},
                    FormatCase{"720p25", 9, 2500, 24, 0x1000, 0x1002, 0x0FFF, "25/1"},
                    FormatCase{"1080i29_97", 7, 2997, 15, 0x0810, 0x0814, 0x0134, "30000/1001"},
                    FormatCase{"1080i25", 10, 2500, 12, 0x0810, 0x0814, 0x0134, "25/1"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---- The round trip through the HDV decoder ------------------------------------

// What the decoder hands its movie output, per clip: pictures, Layer II
// frames of sound, and the recording time its first picture carries.
struct DecodedClips {
    // Guards the maps while the decoder is calling back. The test reads them without it, once the
    // decoder has been destroyed.
    std::mutex lock;
    std::map<int, int> pictures, soundFrames;
    std::map<int, std::array<int32_t, 4>> recordTime;
    static unsigned char WillWrite(MP2Dec_Output*, unsigned char*, int, _WillWriteCallbackInfo* info, void* refcon) {
        auto* d = static_cast<DecodedClips*>(refcon);
        std::lock_guard guard(d->lock);
        if (info->frameType == eFrameVideo) {
            ++d->pictures[info->clip];
            // try_emplace leaves an existing entry alone, so the clip keeps its first picture's
            // time although later pictures come through here too.
            d->recordTime.try_emplace(info->clip, std::array<int32_t, 4>{info->recordTime[0], info->recordTime[1],
                                                                        info->recordTime[2], info->recordTime[3]});
        } else {
            ++d->soundFrames[info->clip];
        }
        return 0;  // counted, not written
    }
};

// The first presentation time of each kind, as ffprobe reads the stream.
std::pair<double, double> FirstShownAndHeard(const std::string& path) {
    const auto packets =
        RunTool({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts_time", "-of", "compact", path});
    // A kind without packets stays at 1e9, which makes the difference of the two far too large for
    // the comparison in the round trip.
    double shown = 1e9, heard = 1e9;
    for (const std::string& line : torvel::testsupport::Lines(packets.out)) {
        auto f = torvel::testsupport::ProbeFields(line);
        if (f["codec_type"] == "video") shown = std::min(shown, std::atof(f["pts_time"].c_str()));
        if (f["codec_type"] == "audio") heard = std::min(heard, std::atof(f["pts_time"].c_str()));
    }
    return {shown, heard};
}

// Gives the video packs from the n-th I picture's on another recording
// hour (10:00:00 before, 11:00:00 from there, 15 December 2026): the scene
// break a camcorder's pause leaves. Answers the packs changed.
int SetRecordingHours(std::vector<uint8_t>& ts, int breakAtIPack) {
    int iPacks = 0, changed = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint8_t* p = ts.data() + at;
        // The PID is 13 bits: the low five of byte 1 and all of byte 2. Bit 0x40 marks a packet in
        // which a new unit starts; other packets have no header to find.
        if (((p[1] & 0x1F) << 8 | p[2]) != 0x0811 || !(p[1] & 0x40)) continue;
        // Bit 0x20 announces an adaptation field, which has to be stepped over: its length byte is
        // p[4], so the payload starts at 5 + p[4], and at 4 without one.
        const size_t start = (p[3] & 0x20) ? 5 + p[4] : 4;
        // The unit's header takes 6 bytes and the pack has to lie whole in this packet, or the
        // writes below could run into the next one. Stream id 0xBF is private stream 2, which has
        // no further header fields.
        if (start + 6 + 59 > 188 || p[start + 3] != 0xBF) continue;
        uint8_t* pack = p + start + 6;
        if (pack[0] != 0x44) continue;
        if (pack[6] == 1) ++iPacks;
        const int hour = iPacks > breakAtIPack ? 11 : 10;
        // Day, month and year in binary-coded decimal, two digits to a byte.
        const uint8_t date[4] = {0xC0 | 0x15, 0x12, 0x26};
        std::copy(date, date + 3, pack + 36);
        // Hour 11 in binary-coded decimal is 0x11; with the two top bits set it is written as
        // 0xD1.
        pack[39] = 0xC0, pack[40] = 0x80, pack[41] = 0x80, pack[42] = static_cast<uint8_t>(0xC0 | hour / 10 << 4 | hour % 10);
        // Adds one only for packs after the break. The others are rewritten too but not counted,
        // so the caller can tell from 0 that there was no break.
        changed += iPacks > breakAtIPack;
    }
    return changed;
}

struct RoundTripCase {
    const char* name;
    int32_t id;
    int32_t timeScale;
    int frames;
    bool packs;  // the layout carries video packs
};

class HDVRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// An export read back by our own decoder: every picture and every frame of
// sound, no damage, the sound where ffmpeg hears it (within 1 ms), and,
// where the layout carries video packs, a new clip at the recording time
// the packs change to.
TEST_P(HDVRoundTrip, TheDecoderReadsTheExportWhole) {
    const RoundTripCase& c = GetParam();
    TempFolder folder("torvel-hdv-roundtrip");
    MovieOwner video{PatternMovie(c.timeScale, c.frames)};
    MovieOwner sound{ToneMovie(folder, c.frames * 100.0 / c.timeScale)};
    ASSERT_NE(sound.movie, nullptr);
    const std::string out = folder / "HDVExport.mpv";
    ASSERT_EQ(EncodeMovieToHDVStreamForFormat(c.id, video.movie, sound.movie, out.c_str(), nullptr, nullptr), 0);
    std::vector<uint8_t> stream = torvel::testsupport::ReadFileBytes(out);
    if (c.packs) {
        ASSERT_GT(SetRecordingHours(stream, 1), 0);
        ASSERT_TRUE(torvel::testsupport::WriteFileBytes(out, stream));
    }
    const ParsedCounts parsed = ParseWithDecoderLibrary(out);
    ASSERT_EQ(parsed.video, c.frames);

    DecodedClips clips;
    int started = -100, trackStart = -100;
    {
        // The decoder lives only in this block. The start of the sound track is asked for while it
        // still exists, and the counts are read after it is gone, when no callback can change
        // them.
        const std::string movie = folder / "decoded.mov";
        MP2Dec_AudioVideoDecoder decoder(eInputFile, eOutputMovie, eOutputMovie, 0, out.c_str(), movie.c_str(), nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
        decoder.GetMP2Output()->setWillWriteKSDataCallback(DecodedClips::WillWrite, &clips);
        started = decoder.Start();
        trackStart = decoder.getAudioTrackStart(0);
    }
    EXPECT_EQ(started, kMP2DecStarted);
    int pictures = 0, soundFrames = 0;
    // Added up over the clips: the scene break may divide the pictures and sound differently, but
    // none may be lost at the seam.
    for (const auto& [clip, n] : clips.pictures) pictures += n;
    for (const auto& [clip, n] : clips.soundFrames) soundFrames += n;
    EXPECT_EQ(pictures, c.frames);
    EXPECT_EQ(soundFrames, parsed.audio);
    ASSERT_EQ(clips.pictures.size(), c.packs ? 2u : 1u);
    if (c.packs) {
        // The hours written into the packs come back, one for each clip, which shows that the
        // split fell where the hour changes.
        EXPECT_EQ(clips.recordTime[0], (std::array<int32_t, 4>{10, 0, 0, 0}));
        EXPECT_EQ(clips.recordTime[1], (std::array<int32_t, 4>{11, 0, 0, 0}));
    }
    const auto [shown, heard] = FirstShownAndHeard(out);
    // The decoder gives the start in ticks of 90 kHz: 900 ticks are 0.01 s.
    std::printf("  %s: sound starts %.4f s after the first picture (ffmpeg: %.4f s)\n", c.name, trackStart / 90000.0,
                heard - shown);
    EXPECT_NEAR(trackStart / 90000.0, heard - shown, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Formats, HDVRoundTrip,
                         testing::Values(RoundTripCase{"720p29_97", 4, 2997, 18, false},
                                         RoundTripCase{"1080i25", 10, 2500, 24, true}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// ---- Other endings ----------------------------------------------------------------

TEST(HDVEncodeEndings, NothingToEncodeUnwritableFullDiskCancelAndNoVideo) {
    TempFolder folder("torvel-hdvencode");
    MovieOwner sound{ToneMovie(folder, 1.0)};

    {  // A movie of no frames: -1 after one warning.
        // Even with no frames the movie has an enabled video track, so the reader accepts it and
        // the -1 comes from the encoder, for a frame count of 0.
        MovieOwner empty{PatternMovie(2997, 0)};
        testing::internal::CaptureStderr();
        EXPECT_EQ(EncodeMovieToHDVStreamForFormat(4, empty.movie, sound.movie, (folder / "empty.mpv").c_str(),
                                                  nullptr, nullptr),
                  -1);
        const std::string err = testing::internal::GetCapturedStderr();
        // The whole text is compared, so a second warning or another message would fail as well.
        EXPECT_EQ(err, "Warning: encoding requested with numSamples = 0\n");
    }
    MovieOwner video{PatternMovie(2997, 8)};
    {  // A folder that does not exist.
        testing::internal::CaptureStderr();
        const int32_t r = EncodeMovieToHDVStreamForFormat(4, video.movie, sound.movie,
                                                          (folder / "missing/HDVExport.mpv").c_str(), nullptr, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        // The number itself is left open: it must be neither done (0) nor cancelled (1), and the
        // text has to name the reason. The cases below follow the same pattern.
        EXPECT_NE(r, 0);
        EXPECT_NE(r, 1);
        EXPECT_NE(err.find("for writing"), std::string::npos) << err;
    }
    {  // A full disk: every write fails with ENOSPC.
        testing::internal::CaptureStderr();
        // This device can be opened but takes no bytes, so the failure comes from writeOutput()
        // or, for bytes still in the buffer, from close().
        const int32_t r = EncodeMovieToHDVStreamForFormat(4, video.movie, sound.movie, "/dev/full", nullptr, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(r, 0);
        EXPECT_NE(r, 1);
        EXPECT_NE(err.find("No space left"), std::string::npos) << err;
    }
    // The movie has 8 frames, so 8 stops at the very last one, when all the pictures but that one
    // have been handed over.
    for (const int at : {1, 3, 8}) {  // Cancel at the first, a middle and the last frame.
        SCOPED_TRACE(at);
        struct Stop {
            int at, frames;
        } stop{at, 0};
        auto stopAt = [](double, void* reference) {
            auto* s = static_cast<Stop*>(reference);
            // Counts first and then compares, so at = 1 stops on the first call. Any call after
            // the stop would raise the count further.
            return ++s->frames == s->at ? 1 : 0;
        };
        EXPECT_EQ(EncodeMovieToHDVStreamForFormat(4, video.movie, sound.movie, (folder / "cancel.mpv").c_str(),
                                                  stopAt, &stop),
                  1);
        // No more frames were fetched after the answer 1: the exception has to end the encode at
        // once.
        EXPECT_EQ(stop.frames, at);
    }
    {  // A movie of one frame cannot be multiplexed: an error, never a bare
       // picture in a file that should hold a transport stream.
        MovieOwner one{PatternMovie(2997, 1)};
        testing::internal::CaptureStderr();
        const int32_t r =
            EncodeMovieToHDVStreamForFormat(4, one.movie, sound.movie, (folder / "one.mpv").c_str(), nullptr, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(r, 0);
        EXPECT_NE(r, 1);
        EXPECT_NE(err.find("at least two pictures"), std::string::npos) << err;
    }
    {  // A mixdown that is not 16-bit stereo: an error, never noise.
        MovieOwner mono{ToneMovie(folder, 1.0, 1)};
        testing::internal::CaptureStderr();
        // The number thrown in readAudio() passes through the encoder and reaches the caller
        // unchanged, unlike an M2V::Exception, which becomes kHDVEncodeFailed.
        EXPECT_EQ(EncodeMovieToHDVStreamForFormat(4, video.movie, mono.movie, (folder / "mono.mpv").c_str(), nullptr,
                                                  nullptr),
                  invalidSampleDescription);
        testing::internal::GetCapturedStderr();
    }
    {  // A movie without video: an error, not an ended process.
        testing::internal::CaptureStderr();
        // The mixdown serves as the video movie too: it opens like any movie but has sound only.
        const int32_t r = EncodeMovieToHDVStreamForFormat(4, sound.movie, sound.movie,
                                                          (folder / "novideo.mpv").c_str(), nullptr, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(r, 0);
        EXPECT_NE(r, 1);
        EXPECT_NE(err.find("no enabled video track"), std::string::npos) << err;
    }
}

TEST(HDVEncodeEndings, ARateTheLayoutCannotCarryFailsAfterOneWarning) {
    TempFolder folder("torvel-hdvencode");
    MovieOwner video{PatternMovie(2997, 18)};
    MovieOwner sound{ToneMovie(folder, 1.0)};
    HDVEncodeSettings s;
    s.movie = video.movie;
    s.audioMovie = sound.movie;
    const std::string out = folder / "toofast.mpv";
    s.outputPath = out.c_str();
    FillHDVEncodeSettings(4, &s);
    // Has to follow the fill, which would set 18.3 Mbit/s again.
    s.averageBitRate = s.maximumBitRate = 25000000;  // the 720p layout runs at a fixed 19.76 Mbit/s
    TestClient client(s);
    s.frameCount = client.frameCount();
    testing::internal::CaptureStderr();
    std::string message;
    try {
        // Called directly because the entry function makes its own settings and would turn the
        // exception into a number, while the message is what is checked here.
        RunHDVEncode(client, s);
    } catch (const M2V::Exception& e) {
        message = e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("cannot carry"), std::string::npos) << message;
    size_t warnings = 0;
    // Each search starts one character past the last hit, so the loop counts the occurrences and
    // ends when none is left.
    for (size_t at = err.find("underflow"); at != std::string::npos; at = err.find("underflow", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << err;
}

}  // namespace

namespace {

// The plain transport stream and the MPEG-1 system stream go through the
// same client: both read back with every picture and their sound.
TEST(MuxingClientStreams, PlainTransportAndSystemStreamsReadBack) {
    struct Case {
        const char* name;
        uint8_t streamType;
        const char* format;
    };
    TempFolder folder("torvel-hdvencode");
    MovieOwner video{PatternMovie(2997, 18)};
    MovieOwner sound{ToneMovie(folder, 1.0)};
    for (const Case& c : {Case{"transport.ts", 3, "mpegts"}, Case{"system.mpg", 1, "mpeg"}}) {
        SCOPED_TRACE(c.name);
        const std::string out = folder / c.name;
        HDVEncodeSettings s;
        s.movie = video.movie;
        s.audioMovie = sound.movie;
        s.outputPath = out.c_str();
        // The 720p settings are only the base: GOP, frame rate and the other values stay, while
        // stream type, size and bit rate are replaced after the fill.
        FillHDVEncodeSettings(4, &s);
        s.streamType = c.streamType;
        // The reader scales the 160 x 90 pattern to this size, since the client passes width and
        // height on to it.
        s.width = 352;
        s.height = 240;
        s.averageBitRate = s.maximumBitRate = 1800000;
        {
            // In a block of its own, so that the client and its file are gone before other
            // programs open the stream.
            TestClient client(s);
            s.frameCount = client.frameCount();
            ASSERT_EQ(RunHDVEncode(client, s), 0);
            // RunHDVEncode() leaves the file open and bytes may still be buffered. close() throws
            // when they cannot be written, where the destructor would say nothing.
            client.close();
        }
        const auto probe = RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                    "format=format_name:stream=codec_type,nb_read_frames", "-of", "compact", out});
        ASSERT_EQ(probe.status, 0) << probe.err;
        EXPECT_TRUE(probe.err.empty()) << probe.err;
        EXPECT_NE(probe.out.find("codec_type=video|nb_read_frames=18"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("codec_type=audio"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find(std::string("format_name=") + c.format), std::string::npos) << probe.out;
        const auto decode = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
        // The status alone is not enough: ffmpeg can report damaged data and still end with 0, so
        // its error output has to be empty as well.
        EXPECT_EQ(decode.status, 0) << decode.err;
        EXPECT_TRUE(decode.err.empty()) << decode.err;
    }
}

}  // namespace
