#include <gtest/gtest.h>

#include <cstdio>

#include "EncodeFixture.h"
#include "encoder/Exceptions.h"
#include "encoder/MPEG2Encoder.h"

namespace {

using EncoderTest::LavfiFrames;
using EncoderTest::StreamClient;
using EncoderTest::TempFolder;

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
