/*
 * Tests the still picture encoder at three levels: its bit writer alone, its headers against bits
 * packed separately here, and whole pictures run through a fake client. The client draws a frame,
 * hands out a pointer to it, logs the callbacks in one string and keeps the last output block, so
 * a test encodes first and then inspects the client. Finished streams go to ffmpeg and mpeg2dec,
 * and the decoded luma is compared with the luma the client recorded while drawing. Other tests
 * narrow the budget, the buffer or the frame, or cancel from a callback, to pin down which output
 * and return value follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DecoderCheck.h"
#include "encoder/Exceptions.h"
#include "encoder/still/StillPictureEncoder.h"
#include "encoder/tables/VlcTables.h"

namespace {

// A client that serves one generated 2vuy frame and keeps what it is given.
class StillClient : public M2V::MPEG2EncoderClient {
public:
    // The 32 spare bytes cover the up to 15 that pixels() skips for alignment plus misalign, which
    // may therefore be at most 17. rowBytes must be at least 2 * width, or the drawing loop runs
    // from one row into the next.
    StillClient(int width, int height, uint32_t rowBytes, size_t misalign = 0)
        : width_(width), height_(height), rowBytes_(rowBytes), misalign_(misalign),
          storage_(static_cast<size_t>(rowBytes) * height + 32), luma_(static_cast<size_t>(width) * height) {
        uint8_t* frame = pixels();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Smooth shading, a checker of soft edges and fine ripples:
                // enough detail to need bits, still well inside the budget.
                const double shade = 110 + 50 * std::sin(x / 37.0) * std::cos(y / 29.0);
                // Integer division makes tiles of 96 x 72 pixels, and the parity of the tile sum
                // picks lighter or darker.
                const double checker = ((x / 96 + y / 72) % 2) ? 25 : -25;
                const double ripple = 6 * std::sin(x * 0.9 + y * 0.4);
                const int v = static_cast<int>(std::lround(shade + checker + ripple));
                // The sum stays between 110 - 50 - 25 - 6 = 29 and 110 + 50 + 25 + 6 = 191, so the
                // clamp to video range only matters if the amplitudes above are raised.
                const uint8_t yv = static_cast<uint8_t>(std::clamp(v, 16, 235));
                luma_[static_cast<size_t>(y) * width + x] = yv;
                // Two bytes per pixel, chroma first: p[1] is luma, while p[0] holds Cb at even x
                // and Cr at odd x, so each pair of pixels shares one chroma sample of each kind.
                uint8_t* p = frame + static_cast<size_t>(y) * rowBytes + 2 * x;
                p[1] = yv;
                p[0] = static_cast<uint8_t>((x & 1) ? 128 + 40 * std::cos(y / 41.0)
                                                    : 128 + 40 * std::sin(x / 53.0));
            }
    }

    // Overwrites the picture bytes of each row but leaves luma_ as the constructor drew it, so
    // after this call luma() no longer describes the frame and must not be used for a PSNR.
    void fillNoise(uint32_t seed) {
        uint8_t* frame = pixels();
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < 2 * width_; ++x) {
                // The product wraps modulo 2^32. The top byte is used because the low bits of such
                // a generator repeat after short periods.
                seed = seed * 1664525u + 1013904223u;
                frame[static_cast<size_t>(y) * rowBytes_ + x] = static_cast<uint8_t>(seed >> 24);
            }
    }

    // Rounds the start of the storage up to 16 bytes, then adds the wanted misalignment. An
    // address ending in 5 moves by 11; one ending in 0 gives 16 & 15 = 0 and stays.
    uint8_t* pixels() {
        auto address = reinterpret_cast<uintptr_t>(storage_.data());
        return storage_.data() + ((16 - (address & 15)) & 15) + misalign_;
    }

    int prepareFrame(uint32_t frame) override {
        calls += "prepare" + std::to_string(frame) + " ";
        return 0;
    }
    // The descriptor points straight into storage_, so the client has to outlive the encoder's use
    // of the frame.
    int getFrame(uint32_t frame, M2V::FrameDescriptor* d) override {
        calls += "get" + std::to_string(frame) + " ";
        d->pixels = pixels();
        d->rowBytes = rowBytes_;
        return 0;
    }
    int releaseFrame(uint32_t frame) override {
        calls += "release" + std::to_string(frame) + " ";
        return 0;
    }
    // Copies the block, because the tests read it after the encoder has returned. A second call
    // would replace the bytes, not append to them, but would show up in calls.
    int writeOutput(const M2V::OutputBlock* block) override {
        calls += "write ";
        output.assign(block->data, block->data + block->byteCount);
        bitRate = block->bitRate;
        return 0;
    }

    const std::vector<uint8_t>& luma() const { return luma_; }

    std::string calls;
    std::vector<uint8_t> output;
    // Starts at a value the encoder is not expected to report, so that the later check for 0
    // proves the field was really filled in.
    uint32_t bitRate = 99;

private:
    int width_, height_;
    uint32_t rowBytes_;
    size_t misalign_;
    std::vector<uint8_t> storage_;
    std::vector<uint8_t> luma_;
};

// Fields other than the size keep the defaults of EncoderSettings.
M2V::EncoderSettings Settings(uint32_t width, uint32_t height) {
    M2V::EncoderSettings s;
    s.width = width;
    s.height = height;
    return s;
}

// An independent MSB-first packer for the expected header bits.
class Bits {
public:
    // Takes the low width bits of value, highest first, and drops the rest: put(5, 3) appends 101.
    // Headers rely on this when a size is split between two fields.
    Bits& put(uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) ? '1' : '0');
        return *this;
    }
    // Pads with zero bits to the next byte before the 32-bit code, since MPEG start codes are byte
    // aligned. 0x1B3 comes out as 00 00 01 B3.
    Bits& startCode(uint32_t code) {
        while (bits_.size() % 8) bits_.push_back('0');
        return put(code, 32);
    }
    // Rounds up to whole bytes and leaves the unused low bits of the last one zero, so the three
    // bits 101 become 0xA0.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return out;
    }

private:
    std::string bits_;
};

// Builds the headers in stream order: sequence header, sequence extension, display extension,
// group of pictures, picture header, picture coding extension. The three colour values are ignored
// when colour is false.
std::vector<uint8_t> ExpectedHeaders(const M2V::EncoderSettings& s, uint32_t frameRateCode,
                                     bool colour, uint32_t primaries, uint32_t transfer, uint32_t matrix) {
    Bits b;
    b.startCode(0x1B3).put(s.width, 12).put(s.height, 12).put(s.aspectRatio, 4);
    // The bit rate is in units of 400 bit/s, rounded up: 25000000 gives 62500, and 401 gives 2.
    b.put(frameRateCode, 4).put((s.maxBitRate + 399) / 400, 18).put(1, 1).put(112, 10);
    b.put(0, 1).put(1, 1);
    // The matrix travels in zigzag order, so scan position k is first mapped to its raster index.
    for (int k = 0; k < 64; ++k)
        b.put(M2V::kDefaultIntraMatrix[M2V::RasterOfElement(M2V::ScanElement(M2V::kZigzagScanOffsets, k))], 8);
    b.put(0, 1);
    // Sizes have 14 bits: the low 12 went into the sequence header, and the top two go here. For
    // 1440 x 1080 both upper parts are 0.
    b.startCode(0x1B5).put(1, 4).put(0x48, 8).put(1, 1).put(1, 2).put(s.width >> 12, 2);
    b.put(s.height >> 12, 2).put(0, 12).put(1, 1).put(0, 8).put(0, 1).put(0, 2).put(0, 5);
    b.startCode(0x1B5).put(2, 4).put(s.videoFormat, 3).put(colour, 1);
    if (colour) b.put(primaries, 8).put(transfer, 8).put(matrix, 8);
    b.put(s.width, 14).put(1, 1).put(s.height, 14);
    const M2V::TimeCode& t = s.startTimeCode;
    b.startCode(0x1B8).put(t.dropFrame, 1).put(t.hours, 5).put(t.minutes, 6).put(1, 1);
    b.put(t.seconds, 6).put(t.pictures, 6).put(1, 1).put(0, 1);
    b.startCode(0x100).put(0, 10).put(1, 3).put(0xFFFF, 16).put(0, 1);
    b.startCode(0x1B5).put(8, 4).put(0xFFFF, 16).put(2, 2).put(3, 2);
    // The fourth flag, the quantiser scale type, is 0, which makes the scale twice its code. The
    // check of the first slice in the budget test depends on that: scale 2 is code 1.
    for (int flag : {0, 1, 0, 0, 1, 0, 0, 1, 1, 0}) b.put(flag, 1);
    return b.bytes();
}

TEST(StillBitWriter, WordsAreStoredWhenFullAndBigEndian) {
    std::vector<uint8_t> buffer(16, 0xEE);
    M2V::StillBitWriterBE w(buffer.data(), buffer.size(), true);
    w.put(0x7FFFFFFF, 31);
    EXPECT_EQ(w.writePos, w.base);  // 31 bits: nothing stored yet
    w.put(1, 1);
    EXPECT_EQ(w.writePos, w.base + 4);
    EXPECT_EQ(w.freeBits, 32);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[3], 0xFF);
    w.put(0x01020304, 32);  // a whole word into an empty one is stored at once
    EXPECT_EQ(w.writePos, w.base + 8);
    EXPECT_EQ(buffer[4], 0x01);
    EXPECT_EQ(buffer[7], 0x04);
    EXPECT_EQ(w.byteLength(), 8u);
    // The 0xEE fill acts as a marker: a flush that stored an empty word would overwrite it.
    w.flush();  // ends on a word boundary: nothing more is stored
    EXPECT_EQ(buffer[8], 0xEE);
    EXPECT_EQ(w.byteLength(), 8u);

    w.put(0x5, 3);
    EXPECT_EQ(w.byteLength(), 9u);  // a started byte counts
    w.align();
    EXPECT_EQ(w.freeBits, 24);
    // Only 24 bits are free, so the code is split: 00 00 01 completes the word that began with A0,
    // and B3 stays in the accumulator until the flush puts it at byte 12.
    w.put(0x000001B3, 32);
    const int before = w.freeBits;
    w.align();  // right after a start code: already aligned
    EXPECT_EQ(w.freeBits, before);
    w.flush();
    EXPECT_EQ(buffer[8], 0xA0);
    EXPECT_EQ(buffer[9], 0x00);
    EXPECT_EQ(buffer[11], 0x01);
    EXPECT_EQ(buffer[12], 0xB3);
}

TEST(StillBitWriter, RefusesToWritePastItsEnd) {
    std::vector<uint8_t> buffer(9, 0xEE);  // capacity cut to 8
    M2V::StillBitWriterBE w(buffer.data(), buffer.size(), true);
    // Two words fill the capacity and the third does not fit. It must raise the overflow state and
    // leave byte 8 untouched.
    for (int i = 0; i < 3; ++i) w.put(0, 32);
    EXPECT_TRUE(w.overflowed());
    EXPECT_EQ(buffer[8], 0xEE);
}

TEST(StillHeaders, ParametersFromTheSettings) {
    struct Case {
        uint32_t format, rateIndex, maxRate;
        uint32_t frameRateCode, bitRateValue, colour, primaries;
    };
    // The bit rates sit on the rounding edges: 1 and 400 both give 1, 401 gives 2. Formats 2 and 1
    // force frame rate codes 4 and 3 whatever the index, while formats 0 and 5 pass the index
    // through and carry no colour description.
    for (const Case& c : {Case{2, 1, 1, 4, 1, 1, 6}, Case{1, 8, 400, 3, 1, 1, 5},
                          Case{0, 7, 401, 7, 2, 0, 2}, Case{5, 0, 9000000, 0, 22500, 0, 2}}) {
        SCOPED_TRACE(c.format);
        M2V::EncoderSettings s;
        s.videoFormat = c.format;
        s.frameRateIndex = c.rateIndex;
        s.maxBitRate = c.maxRate;
        M2V::StillSequenceParams seq;
        M2V::StillDisplayParams disp;
        M2V::PackStillSequenceParams(seq, s);
        M2V::PackStillDisplayParams(disp, s);
        EXPECT_EQ(seq.frameRateCode, c.frameRateCode);
        EXPECT_EQ(seq.bitRateValue, c.bitRateValue);
        EXPECT_EQ(disp.colourDescription, c.colour);
        EXPECT_EQ(disp.colourPrimaries, c.primaries);
    }
}

TEST(StillHeaders, HeaderBytesFieldByField) {
    struct Case {
        const char* name;
        M2V::EncoderSettings settings;
        uint32_t frameRateCode;
        bool colour;
        uint32_t primaries, transfer, matrix;
    };
    M2V::EncoderSettings hd = Settings(1440, 1080);
    hd.videoFormat = 1;
    hd.aspectRatio = 3;
    hd.startTimeCode = {1, 1, 2, 3, 4};
    hd.maxBitRate = 25000000;
    M2V::EncoderSettings ntsc = Settings(720, 480);
    ntsc.videoFormat = 2;
    ntsc.frameRateIndex = 1;
    M2V::EncoderSettings component = Settings(720, 480);
    component.videoFormat = 0;
    component.frameRateIndex = 3;
    const Case cases[] = {{"default", Settings(720, 480), 0, false, 0, 0, 0},
                          {"1440x1080 PAL", hd, 3, true, 5, 5, 6},
                          {"NTSC", ntsc, 4, true, 6, 6, 6},
                          {"component", component, 3, false, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        M2V::StillPictureState state;
        M2V::PrepareStillParams(state, c.settings);
        std::vector<uint8_t> buffer(1024);
        M2V::StillBitWriterBE w(buffer.data(), buffer.size(), true);
        M2V::WriteStillSequenceHeader(state.sequence, w);
        M2V::WriteStillSequenceExtension(state.sequence, w);
        M2V::WriteStillDisplayExtension(state.display, w);
        M2V::WriteStillGOPHeader(state.timeCode, w);
        M2V::WriteStillPictureHeader(w);
        M2V::WriteStillPictureCodingExtension(w);
        // The last bits may still be in the accumulator, so the flush has to come before the
        // buffer is cut to length and compared.
        w.flush();
        buffer.resize(w.byteLength());
        EXPECT_EQ(buffer, ExpectedHeaders(c.settings, c.frameRateCode, c.colour, c.primaries,
                                          c.transfer, c.matrix));
    }
}

struct DecodeCase {
    int width, height;
    uint32_t rowBytes;
    size_t misalign;
};

class StillPictureDecodes : public testing::TestWithParam<DecodeCase> {};

TEST_P(StillPictureDecodes, InBothDecodersAbove38dB) {
    const DecodeCase c = GetParam();
    StillClient client(c.width, c.height, c.rowBytes, c.misalign);
    const int result = M2V::EncodeStillPicture(client, Settings(c.width, c.height));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(client.calls, "prepare0 get0 release0 write ");
    EXPECT_EQ(client.bitRate, 0u);
    ASSERT_LE(client.output.size(), M2V::kStillPictureBudget);
    // Guards the subtraction below, which would wrap around for an output shorter than the end
    // code.
    ASSERT_GE(client.output.size(), 4u);
    // Ends with the sequence end code.
    EXPECT_EQ(0, std::memcmp(client.output.data() + client.output.size() - 4, "\x00\x00\x01\xB7", 4));

    EncoderTest::TempFolder folder;
    const EncoderTest::DecodedLuma ff = EncoderTest::DecodeWithFfmpeg(folder, client.output, c.width, c.height);
    ASSERT_TRUE(ff.ok) << ff.error;
    EXPECT_GT(EncoderTest::LumaPsnr(ff.luma, client.luma()), 38.0);

    const EncoderTest::DecodedLuma m2d =
        EncoderTest::DecodeWithMpeg2dec(folder, client.output, c.width, c.height);
    ASSERT_TRUE(m2d.ok) << m2d.error;
    EXPECT_GT(EncoderTest::LumaPsnr(m2d.luma, client.luma()), 38.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StillPictureDecodes,
                         testing::Values(DecodeCase{1440, 1080, 2880, 0},  // height not a multiple of 16
                                         DecodeCase{720, 480, 1440, 0},    // coded in place
                                         DecodeCase{720, 480, 1448, 8},    // misaligned: copied
                                         DecodeCase{200, 120, 400, 0}),   // width not a multiple of 16
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, so stride and offset are spelt out:
                             // 720x480_stride1448_offset8 differs from the other 720x480 case.
                             const DecodeCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_stride" +
                                    std::to_string(c.rowBytes) + "_offset" + std::to_string(c.misalign);
                         });

TEST(StillPicture, CoarserScalesUntilTheBudgetIsMet) {
    StillClient fine(720, 480, 1440);
    ASSERT_EQ(M2V::EncodeStillPicture(fine, Settings(720, 480)), 0);
    StillClient tight(720, 480, 1440);
    // Half of what the same picture took under the default budget, so the scale that run settled
    // on cannot fit and the encoder has to go coarser.
    const uint32_t budget = static_cast<uint32_t>(fine.output.size() / 2);
    ASSERT_EQ(M2V::EncodeStillPicture(tight, Settings(720, 480), budget), 0);
    EXPECT_LE(tight.output.size(), budget);
    // The first slice carries the scale that was finally used.
    const uint8_t slice[4] = {0, 0, 1, 1};
    // Looks for the start code of slice 1. The byte after it begins with the five bits of the
    // scale code, hence the shift by 3.
    const auto at = std::search(tight.output.begin(), tight.output.end(), slice, slice + 4);
    ASSERT_NE(at, tight.output.end());
    EXPECT_GT(at[4] >> 3, 1);  // quantiser_scale_code above that of scale 2
}

TEST(StillPicture, NoFittingScaleHandsOverTheHeadersAlone) {
    StillClient client(720, 480, 1440);
    client.fillNoise(7);
    // The failure shows in the return value 1, yet the client still receives a block: the headers,
    // with neither slices nor an end code.
    EXPECT_EQ(M2V::EncodeStillPicture(client, Settings(720, 480), 2000), 1);
    const std::vector<uint8_t> headers = ExpectedHeaders(Settings(720, 480), 0, false, 0, 0, 0);
    EXPECT_EQ(client.output, headers);
}

TEST(StillPicture, PartialSequenceHasNoEndCode) {
    StillClient client(64, 48, 128);
    M2V::EncoderSettings s = Settings(64, 48);
    s.partialSequence = 1;
    ASSERT_EQ(M2V::EncodeStillPicture(client, s), 0);
    ASSERT_GE(client.output.size(), 4u);
    EXPECT_NE(0, std::memcmp(client.output.data() + client.output.size() - 4, "\x00\x00\x01\xB7", 4));
}

TEST(StillPicture, ADetailedPictureNeverOverrunsASmallBuffer) {
    // The output buffer is width x height x 2 bytes: noise at scale 2 needs
    // more than that, so early attempts must stop at the buffer's end.
    StillClient client(32, 32, 64);
    client.fillNoise(3);
    // The result is still 0, because a coarser attempt fits. Only decodability is checked
    // afterwards, as the noise has made luma() stale.
    EXPECT_EQ(M2V::EncodeStillPicture(client, Settings(32, 32)), 0);
    EXPECT_LE(client.output.size(), 32u * 32u * 2u);
    EncoderTest::TempFolder folder;
    const EncoderTest::DecodedLuma ff = EncoderTest::DecodeWithFfmpeg(folder, client.output, 32, 32);
    EXPECT_TRUE(ff.ok) << ff.error;
}

TEST(StillPicture, RowsShorterThanThePictureAreNotReadPastTheFrame) {
    // 64 pixels wide but rows of 32 bytes: the frame holds 32 x 32 bytes only.
    StillClient client(16, 32, 32);
    // A 64 x 32 picture would need 64 * 2 * 32 = 4096 bytes, four times what the frame holds. The
    // encoder must still succeed and produce output.
    EXPECT_EQ(M2V::EncodeStillPicture(client, Settings(64, 32)), 0);
    EXPECT_FALSE(client.output.empty());
}

TEST(StillPicture, SizesTheHeadersCannotCarryAreRefused) {
    StillClient client(16, 16, 32);
    EXPECT_THROW(M2V::EncodeStillPicture(client, Settings(0, 16)), M2V::Exception);
    // The refusal comes before the first callback, so the client has no frame to release.
    EXPECT_EQ(client.calls, "");
}

}  // namespace

namespace {

class CancellingClient : public M2V::MPEG2EncoderClient {
public:
    int prepareFrame(uint32_t) override { return 0; }
    // Cancels at the second step, after prepareFrame has already succeeded.
    int getFrame(uint32_t, M2V::FrameDescriptor*) override { throw M2V::UserCanceledException(); }
    int releaseFrame(uint32_t) override { return 0; }
    int writeOutput(const M2V::OutputBlock*) override {
        ++outputs;
        return 0;
    }
    int outputs = 0;
};

TEST(StillPicture, ACancelFromTheClientPassesThroughWithNoOutput) {
    CancellingClient client;
    M2V::EncoderSettings s;
    // The exception must arrive with its own type; turning it into a return code would fail here.
    EXPECT_THROW(M2V::EncodeStillPicture(client, s), M2V::UserCanceledException);
    EXPECT_EQ(client.outputs, 0);
}

}  // namespace
