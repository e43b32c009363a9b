#include <gtest/gtest.h>

#include <cstdio>

#include "EncodeFixture.h"
#include "encoder/Exceptions.h"
#include "encoder/MPEG2Encoder.h"

namespace {

using EncoderTest::LavfiFrames;
using EncoderTest::StreamClient;
using EncoderTest::TempFolder;

TEST(EncodeRun, SmokeHdv) {
    TempFolder folder;
    const int w = 1440, h = 1080, n = 15;
    const auto frames = LavfiFrames(folder, "testsrc2", w, h, "30000/1001", n);
    ASSERT_EQ(frames.size(), size_t(n));
    StreamClient client(&frames, w);
    {
        M2V::MPEG2Encoder encoder(&client);
        encoder.setStreamType(7);
        encoder.setFrameDimensions(w, h);
        encoder.setFrameRate(4);
        encoder.setVideoFormat(16);
        encoder.setMotionEstimation(2, 2, 1);
        encoder.setAspectRatio(3);
        encoder.setBitRate(25000000, 25000000);
        encoder.setGOP(15, 3, 0, 1);
        encoder.setRateControlMode(4);
        encoder.setQScaleMode(2);
        encoder.setFeatures(0x102);
        ASSERT_EQ(encoder.encode(n, 0, nullptr, nullptr), 0);
    }
    for (auto& [l, t] : client.lines) if (l < 2) std::printf("log %d: %s", l, t.c_str());
    const auto decoded = EncoderTest::DecodeFramesWithFfmpeg(folder, client.stream, w, h);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.luma.size(), size_t(n));
    double worst = 99;
    for (int k = 0; k < n; ++k)
        worst = std::min(worst, EncoderTest::LumaPsnr(decoded.luma[k], EncoderTest::LumaOf(frames[k], w, h)));
    std::printf("hdv: %zu bytes, worst %.2f dB\n", client.stream.size(), worst);
}

TEST(EncodeRun, SmokeCif) {
    TempFolder folder;
    const int w = 352, h = 288, n = 12;
    const auto frames = LavfiFrames(folder, "testsrc2", w, h, "25", n);
    ASSERT_EQ(frames.size(), size_t(n));
    for (int mode : {1, 4}) {
        SCOPED_TRACE(mode);
        StreamClient client(&frames, w);
        {
            M2V::MPEG2Encoder encoder(&client);
            encoder.setFrameDimensions(w, h);
            encoder.setFrameRate(3);
            encoder.setVideoFormat(1);
            encoder.setBitRate(3000000, 3000000);
            encoder.setGOP(6, 3, 0, 0);
            encoder.setRateControlMode(mode);
            ASSERT_EQ(encoder.encode(n, 0, nullptr, nullptr), 0);
        }
        for (auto& [l, t] : client.lines) if (l < 2) std::printf("log %d: %s", l, t.c_str());
        const auto decoded = EncoderTest::DecodeFramesWithFfmpeg(folder, client.stream, w, h);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.luma.size(), size_t(n));
        double worst = 99;
        for (int k = 0; k < n; ++k)
            worst = std::min(worst, EncoderTest::LumaPsnr(decoded.luma[k], EncoderTest::LumaOf(frames[k], w, h)));
        std::printf("mode %d: %zu bytes, worst %.2f dB\n", mode, client.stream.size(), worst);
    }
}

}  // namespace
