// Whole encodes at the two HDV picture sizes with the settings the HDV
// export uses: moving test pictures from ffmpeg's lavfi sources, decoded by
// ffmpeg (with -err_detect explode) and by mpeg2dec to the same pictures,
// above a quality floor, within the buffer model of the standard, at the
// rate asked for, and the same bytes whether one thread or eight run the
// eight bands. ffmpeg's own MPEG-2 encoder is printed beside ours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "EncodeFixture.h"
#include "EngineHosts.h"
#include "VbvCheck.h"
#include "encoder/MPEG2Encoder.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ToolRunner.h"

namespace {

using EncoderTest::FixedHost;
using EncoderTest::HostGuard;
using EncoderTest::LavfiFrames;
using EncoderTest::StreamClient;
using EncoderTest::TempFolder;

struct HdvCase {
    const char* name;
    int width, height;
    uint32_t streamType, videoFormat, progressive, topFieldFirst;
    uint32_t gopSize, anchorSpacing, closed, leadingB;
    uint32_t bitRate;
    int32_t bigE;
    uint32_t features;
    int frames;
    double floor;  // luminance PSNR of every decoded picture, dB
};

std::vector<uint8_t> Encode(const HdvCase& c, const std::vector<std::vector<uint8_t>>& frames, StreamClient& client) {
    M2V::MPEG2Encoder encoder(&client);
    encoder.setAudioParams({48000, 2, 384000});
    encoder.setStreamType(c.streamType);
    encoder.setAspectRatio(3);
    encoder.setFrameDimensions(c.width, c.height);
    encoder.setVideoFormat(c.videoFormat);
    encoder.setFrameRate(4);
    encoder.setProgressive(c.progressive);
    encoder.setGOP(c.gopSize, c.anchorSpacing, c.closed, c.leadingB);
    encoder.setBitRate(c.bitRate, c.bitRate);
    encoder.setMotionEstimation(2, c.bigE, 1);
    encoder.setFeatures(c.features);
    encoder.setRateControlMode(4);
    encoder.setQScaleMode(2);
    client.progressive = c.progressive;
    client.topFieldFirst = c.topFieldFirst;
    EXPECT_EQ(encoder.encode(static_cast<int64_t>(frames.size()), M2V::kSinglePass, nullptr, nullptr), 0);
    return client.stream;
}

// ffmpeg's MPEG-2 encoder on the same pictures at the same rate, buffer and GOP.
void PrintPeer(const TempFolder& folder, const HdvCase& c, const std::vector<std::vector<uint8_t>>& frames,
               const EncoderTest::StreamLayout& ours) {
    const std::string rate = std::to_string(c.bitRate), buffer = std::to_string(ours.vbvBufferBits);
    std::vector<std::string> args{"-c:v", "mpeg2video", "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize",
                                  buffer, "-g", std::to_string(c.gopSize), "-bf", "2", "-threads", "8"};
    if (!c.progressive) args.insert(args.end(), {"-flags", "+ilme+ildct", "-top", "1"});
    const auto peer = EncoderTest::EncodeWithFfmpeg(folder, frames, c.width, c.height, "30000/1001", args, "mpeg2video");
    if (peer.ok)
        std::printf("  ffmpeg mpeg2video: %zu bytes, mean luma PSNR %.2f dB\n", peer.bytes, EncoderTest::Mean(peer.psnr));
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

class HdvStream : public testing::TestWithParam<HdvCase> {};

TEST_P(HdvStream, DecodesAlikeInBothDecodersWithinTheBufferAndTheRate) {
    const HdvCase& c = GetParam();
    TempFolder folder;
    const auto frames = LavfiFrames(folder, "testsrc2", c.width, c.height, "30000/1001", c.frames);
    ASSERT_EQ(frames.size(), size_t(c.frames));

    // Eight bands on eight threads, then the same eight bands on one.
    StreamClient eight(&frames, c.width), one(&frames, c.width);
    {
        FixedHost host(8, 8);
        HostGuard guard(&host);
        Encode(c, frames, eight);
    }
    {
        FixedHost host(8, 1);
        HostGuard guard(&host);
        Encode(c, frames, one);
    }
    const std::vector<uint8_t>& stream = eight.stream;
    ASSERT_FALSE(stream.empty());
    EXPECT_TRUE(stream == one.stream) << "one thread and eight threads coded different bytes";

    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(folder, stream, c.width, c.height);
    ASSERT_TRUE(ff.ok) << ff.error;
    ASSERT_EQ(ff.luma.size(), frames.size());
    const auto m2d = EncoderTest::DecodeFramesWithMpeg2dec(folder, stream, c.width, c.height);
    ASSERT_TRUE(m2d.ok) << m2d.error;
    ASSERT_EQ(m2d.luma.size(), frames.size());
    double sum = 0, worst = 99;
    size_t differing = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        // Decoders may round their inverse transforms differently (the
        // standard asks only for IEEE 1180 accuracy), so equal pictures are
        // not to be had; they must agree within that rounding.
        EXPECT_LE(MaxDifference(ff.luma[k], m2d.luma[k]), 3);
        EXPECT_LE(MaxDifference(ff.chroma[k], m2d.chroma[k]), 3);
        EXPECT_GE(EncoderTest::LumaPsnr(ff.luma[k], m2d.luma[k]), 50.0);
        differing += Differing(ff.luma[k], m2d.luma[k]);
        const double psnr = EncoderTest::LumaPsnr(ff.luma[k], EncoderTest::LumaOf(frames[k], c.width, c.height));
        EXPECT_GE(psnr, c.floor);
        sum += psnr;
        worst = std::min(worst, psnr);
    }

    const EncoderTest::VbvReport vbv = EncoderTest::CheckVbv(stream);
    EXPECT_TRUE(vbv.ok) << vbv.error;
    EXPECT_TRUE(vbv.constantRate);
    const EncoderTest::StreamLayout layout = EncoderTest::ParseStream(stream);
    ASSERT_TRUE(layout.ok);
    EXPECT_EQ(layout.bitRate, double(c.bitRate));
    // The pictures' bits against the rate over the run: what the buffer
    // holds at the start and at the end is all they may differ by.
    const double seconds = double(frames.size()) / layout.frameRate;
    const double rate = double(stream.size()) * 8 / seconds;
    const double swing = double(layout.vbvBufferBits) / seconds;
    EXPECT_NEAR(rate, double(c.bitRate), 0.05 * c.bitRate + swing);
    std::printf("%s: %zu bytes, %.2f Mbit/s for %.2f Mbit/s, mean luma PSNR %.2f dB (worst %.2f), buffer %.0f..%.0f of %llu bits\n",
                c.name, stream.size(), rate / 1e6, c.bitRate / 1e6, sum / double(frames.size()), worst,
                vbv.lowestFullness, vbv.highestFullness, static_cast<unsigned long long>(layout.vbvBufferBits));
    std::printf("  ffmpeg and mpeg2dec differ in %.3f %% of the luminance samples (inverse-transform rounding)\n",
                100.0 * double(differing) / (double(frames.size()) * c.width * c.height));
    PrintPeer(folder, c, frames, layout);
}

INSTANTIATE_TEST_SUITE_P(
    HdvSizes, HdvStream,
    testing::Values(HdvCase{"1440x1080 interlaced", 1440, 1080, 7, 16, 0, 1, 15, 3, 0, 1, 25000000, 2, 0x102, 30, 34.0},
                    HdvCase{"1280x720 progressive", 1280, 720, 5, 5, 1, 0, 6, 3, 1, 1, 18300000, 0, 0x2, 24, 34.0}),
    [](const testing::TestParamInfo<HdvCase>& info) { return info.index == 0 ? std::string("Hdv1080i") : std::string("Hdv720p"); });

}  // namespace
