/*
 * Checks what a client gets from the base class when it overrides just the required slots, how a
 * changed row size is accepted or refused, and which values a new settings object starts with.
 * MinimalClient supplies the required slots and leaves the rest to the base; LoggingClient adds a
 * log override that records messages. The row size test passes one inUse variable through
 * successive calls, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "encoder/EncoderSettings.h"
#include "encoder/Exceptions.h"
#include "encoder/MPEG2EncoderClient.h"

namespace {

// Implements only the four required slots.
class MinimalClient : public M2V::MPEG2EncoderClient {
public:
    int prepareFrame(uint32_t) override { return 0; }
    int getFrame(uint32_t, M2V::FrameDescriptor*) override { return 0; }
    int releaseFrame(uint32_t) override { return 0; }
    int writeOutput(const M2V::OutputBlock*) override { return 0; }
};

class LoggingClient : public MinimalClient {
public:
    // Formats into a fixed buffer, so a message is cut to 255 characters, and stores it as a
    // string because text ends with the call.
    void log(int level, const char* format, ...) override {
        char text[256];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        lines.push_back({level, text});
    }
    std::vector<std::pair<int, std::string>> lines;
};

TEST(EncoderClient, BaseSlotsGiveSilenceNothingAndZeroedMemory) {
    MinimalClient client;
    EXPECT_EQ(client.reportProgress(3, 10), 0);

    int16_t samples[8];
    M2V::AudioRequest request{0, 4, samples, sizeof samples, 1234};
    EXPECT_EQ(client.getAudioSamples(&request), 0);
    EXPECT_EQ(request.bytesDelivered, 0u);

    const uint32_t words[2] = {1, 2};
    // These three slots return nothing to check; the test requires that they can be called without
    // an override.
    client.writeIndexInfo(8, words);
    client.receiveGopIndex(&words[0], &words[1]);
    client.writeMarkerInfo(8, words);

    void* block = client.allocate(100);
    ASSERT_NE(block, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], 0) << i;
    client.release(block);
    client.release(nullptr);
    client.release(client.allocate(0));  // null or unique, either may be released
}

// Capture must begin before the first log call. Equal output for levels 0 and 2 shows that the
// base adds no level prefix and filters neither.
TEST(EncoderClient, BaseLogWritesTheSameTextAtEveryLevel) {
    MinimalClient client;
    testing::internal::CaptureStderr();
    client.log(0, "note %d\n", 7);
    client.log(2, "note %d\n", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "note 7\nnote 7\n");
}

TEST(EncoderClient, RowBytesMustStayAMultipleOf16) {
    LoggingClient client;
    uint32_t inUse = 0;
    M2V::FrameDescriptor frame;
    frame.rowBytes = 2880;
    // inUse is both input and output: 0 differs from 2880 (180 x 16), so the new value is stored
    // and noted once.
    M2V::CheckClientRowBytes(client, inUse, frame, 4);
    EXPECT_EQ(inUse, 2880u);
    ASSERT_EQ(client.lines.size(), 1u);
    EXPECT_EQ(client.lines[0].first, 0);
    EXPECT_EQ(client.lines[0].second, "Setting rowBytes to 2880 (frame 4)\n");

    M2V::CheckClientRowBytes(client, inUse, frame, 5);  // unchanged: no note
    EXPECT_EQ(client.lines.size(), 1u);

    // 2882 leaves a remainder of 2. The check must throw before it stores the value, so inUse
    // still holds 2880 afterwards.
    frame.rowBytes = 2882;
    try {
        M2V::CheckClientRowBytes(client, inUse, frame, 6);
        FAIL() << "no exception";
    } catch (const M2V::Exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported rowBytes value (must be multiple of 16)");
    }
    EXPECT_EQ(inUse, 2880u);
}

// HeadersTest builds on these defaults: its expected 720 x 480, bit rate code 12500 and settings
// summary change with them.
TEST(EncoderSettings, DefaultsOfANewEncoder) {
    const M2V::EncoderSettings s;
    EXPECT_EQ(s.videoFormat, 5u);
    EXPECT_EQ(s.width, 720u);
    EXPECT_EQ(s.height, 480u);
    EXPECT_EQ(s.aspectRatio, 2u);
    EXPECT_EQ(s.streamType, 2u);
    EXPECT_EQ(s.avgBitRate, 5000000u);
    EXPECT_EQ(s.maxBitRate, 9000000u);
    EXPECT_EQ(s.gopSize, 15u);
    EXPECT_EQ(s.anchorSpacing, 3u);
    EXPECT_EQ(s.closedGop, 1u);
    EXPECT_EQ(s.meSearchE, 2);
    EXPECT_EQ(s.meSearchBigE, 2);
    EXPECT_EQ(s.rateCtlMode, 1);
    EXPECT_EQ(s.audioSampleRate, 48000u);
    EXPECT_DOUBLE_EQ(s.qualityFactor, 1.0);
    EXPECT_EQ(s.vbvStartDelay, -1);
    EXPECT_EQ(s.vbvEndDelay, -1);
}

}  // namespace
