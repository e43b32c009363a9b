// The DV frame reader: lost frames from sequence numbers, scene splits with
// the held frame, frames not at normal speed, low resolution, frames of
// the wrong size handed back, and the pre-capture ring.
#include "capture/RKFrameReader.h"
#include "capture/RKFrameRingBuffer.h"
#include "capture/tests/CaptureTestSupport.h"
#include "core/KXFileBridge.h"
#include "core/RKException.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLFiles.h"
#include "platform/tapelink/AVCDevice.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using capturetest::AddScriptedDevice;
using capturetest::CaptureEnvironment;
using capturetest::DVTape;
using capturetest::ScriptedBackend;
using namespace torvel::testsupport;

using capturetest::kPalFrame;

// Frames of a PAL tape held in memory and handed to a reader's receive
// callback directly, as the receive thread would.
class ReaderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        environment.format.formatId = 2;
        tape = ReadFileBytes(DVTape(true, 6.0, 1));
        ASSERT_GE(tape.size(), 150 * kPalFrame);
    }
    Tapelink::DVFrame* Queue(size_t index, int sequence = -1, uint32_t length = kPalFrame)
    {
        auto& bytes = frames.emplace_back(tape.begin() + static_cast<long>(index * kPalFrame),
                                          tape.begin() + static_cast<long>((index + 1) * kPalFrame));
        if (sequence >= 0)
            bytes[480] = static_cast<uint8_t>((bytes[480] & 0xF0) | sequence);
        records.push_back(Tapelink::DVFrame{bytes.data(), length, 0});
        CRKDVFrameReader::RKDVReceiveFrameProc(Tapelink::kDVFrameReceivedSuccessfully, &records.back(), &reader);
        return &records.back();
    }
    int32_t Read(Tapelink::DVFrame** frame = nullptr)
    {
        Tapelink::DVFrame* taken = nullptr;
        uint32_t size = 0;
        uint8_t flag = 0;
        const int32_t result = reader.ReadFrame(&taken, &size, &flag);
        EXPECT_EQ(flag, 1);
        if (frame != nullptr)
            *frame = taken;
        if (taken != nullptr)
            reader.ReleaseFrame(taken);
        return result;
    }
    CaptureEnvironment environment;
    std::vector<uint8_t> tape;
    std::deque<std::vector<uint8_t>> frames;
    std::deque<Tapelink::DVFrame> records;
    CRKDVFrameReader reader;
};

TEST_F(ReaderFixture, LostFramesFollowTheSequenceNumbers)
{
    struct Case {
        std::vector<int> sequence;
        std::vector<int32_t> results;
    };
    const Case cases[] = {
        {{7, 4}, {kRKReadFrame, kRKReadFrameAfterLoss}},       // the first frame never reports a loss
        {{3, 4, 4, 5}, {0, 0, 0, 0}},                          // a repeated frame is no loss
        {{3, 5}, {0, kRKReadFrameAfterLoss}},
        {{3, 15, 5}, {0, 0, 0}},                               // 15 counts as the next number
        {{10, 11, 0, 1}, {0, 0, 0, 0}},                        // numbers wrap after 11
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sequence));
        reader.ResetSceneCounter();
        for (size_t i = 0; i < c.sequence.size(); ++i) {
            Queue(i, c.sequence[i]);
            EXPECT_EQ(Read(), c.results[i]) << "frame " << i;
        }
    }
    EXPECT_EQ(Read(), kRKReadNoFrame);
}

TEST_F(ReaderFixture, SplitsHoldTheFirstFrameOfTheNewClip)
{
    // The clip limit: the 101st frame after a reset starts a clip.
    reader.SetSceneLimits(0, 100);
    for (size_t i = 0; i < 100; ++i) {
        Queue(i);
        ASSERT_EQ(Read(), kRKReadFrame) << i;
    }
    Tapelink::DVFrame* queued = Queue(100);
    Tapelink::DVFrame* frame = queued;
    EXPECT_EQ(Read(&frame), kRKReadNewClip);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(Read(&frame), kRKReadFrame);
    EXPECT_EQ(frame, queued);

    // A recording-date break after the scene minimum starts a clip too.
    reader.SetSceneLimits(30, 0);
    const size_t total = tape.size() / kPalFrame;
    std::vector<size_t> splits;
    for (size_t i = 0; i < total; ++i) {
        Queue(i);
        const int32_t result = Read(&frame);
        if (result == kRKReadNewClip) {
            splits.push_back(i);
            EXPECT_EQ(Read(&frame), kRKReadFrame);
        }
    }
    EXPECT_EQ(splits, std::vector<size_t>{total / 2});
}

TEST_F(ReaderFixture, FramesNotAtNormalSpeedAreShownButNeverSplitOrLose)
{
    reader.SetSceneLimits(0, 1);
    Queue(0, 3);
    EXPECT_EQ(Read(), kRKReadFrame);
    Tapelink::DVFrame* slow = Queue(1, 9);
    slow->data[5606] = 0x40;
    EXPECT_EQ(Read(), kRKReadFrameNotNormalSpeed);
}

TEST_F(ReaderFixture, LowResolutionStaysUntilReadingIsEnabledAgain)
{
    Queue(0);
    CRKDVFrameReader::RKDVReceiveFrameProc(Tapelink::kDVFrameWrongMode, nullptr, &reader);
    EXPECT_EQ(Read(), kRKReadLowResolution);
    EXPECT_EQ(Read(), kRKReadLowResolution);
    // A paused reader refuses frames outright.
    reader.mPaused = 1;
    Tapelink::DVFrame extra{tape.data(), kPalFrame, 0};
    EXPECT_NE(CRKDVFrameReader::RKDVReceiveFrameProc(0, &extra, &reader), 0);
}

// A frame of the wrong size fails the read and goes back to the receiver:
// with all its buffers in use otherwise the capture would starve. Frames
// that came while every buffer was out are counted as lost.
TEST(FrameReader, AWrongSizeFrameIsHandedBackBeforeTheFailure)
{
    CaptureEnvironment environment;
    environment.format.formatId = 2;
    ScriptedBackend* backend = nullptr;
    Tapelink::AVCDevice* device = AddScriptedDevice(*environment.controller, "Deck", &backend);
    backend->framesOnStart = 200;
    backend->frameLength = kPalFrame - 1;
    CRKDVFrameReader reader;
    reader.EnableReading(device, 2);
    const int32_t held = gDVFramesOutstanding; // the receiver's buffers, the rest lost
    EXPECT_GT(reader.FramesLost(), 0u);
    EXPECT_EQ(static_cast<uint64_t>(held) + reader.FramesLost(), 200u);
    for (int i = 0; i < held; ++i) {
        Tapelink::DVFrame* frame = nullptr;
        uint32_t size = 0;
        try {
            reader.ReadFrame(&frame, &size, nullptr);
            FAIL();
        } catch (const RKException& failure) {
            EXPECT_STREQ(failure.errorMessage, "READ BOGUS FRAME, WRONG SIZE");
            EXPECT_EQ(failure.failureMode, 19);
        }
    }
    EXPECT_EQ(gDVFramesOutstanding, 0);
    Tapelink::DVFrame* frame = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(reader.ReadFrame(&frame, &size, nullptr), kRKReadNoFrame);
    reader.DisableReading();
    try {
        reader.ReadFrame(nullptr, &size, nullptr);
        FAIL();
    } catch (const RKException& failure) {
        EXPECT_EQ(failure.failureMode, kRKProgrammerFailure);
    }
}

std::vector<uint8_t> NumberedFrame(uint8_t number, int32_t size)
{
    return std::vector<uint8_t>(static_cast<size_t>(size), number);
}

TEST(FrameRingBuffer, RoundsCapacityWrapsAndWritesOldestFirst)
{
    CaptureEnvironment environment;
    environment.format.formatId = 2;
    const std::pair<int32_t, int32_t> capacities[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {15, 16}};
    for (auto [asked, rounded] : capacities)
        EXPECT_EQ(CRKFrameRingBuffer(2, asked).Capacity(), rounded) << asked;

    TempFolder folder;
    const std::string path = folder.path() + "/clip.dv";
    ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(4 * kPalFrame, 0xEE)));
    FLRef ref{};
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr), 0);
    FLIORefNum fork = 0;
    ASSERT_EQ(FLOpenFork(&ref, 0, nullptr, fsRdWrPerm, &fork), 0);
    ASSERT_EQ(FLSetForkPosition(fork, fsFromStart, 123), 0);

    CRKFrameRingBuffer ring(2, 8);
    for (uint8_t number = 1; number <= 10; ++number)
        ring.Append(NumberedFrame(number, kPalFrame).data(), kPalFrame);
    EXPECT_EQ(ring.FrameCount(), 8);
    EXPECT_EQ(ring.ByteCount(), 8 * static_cast<int32_t>(kPalFrame));
    ring.SetFrozen(true);
    ring.Append(NumberedFrame(11, kPalFrame).data(), kPalFrame); // ignored
    EXPECT_THROW(ring.Append(NumberedFrame(12, 100).data(), 100), RKException);
    ring.WriteToFile(fork, kPalFrame);
    int64_t mark = 0;
    FLGetForkPosition(fork, &mark);
    EXPECT_EQ(mark, 123);
    EXPECT_EQ(ring.FrameCount(), 0);
    EXPECT_FALSE(ring.IsFrozen());
    FLCloseFork(fork);
    const std::vector<uint8_t> written = ReadFileBytes(path);
    ASSERT_EQ(written.size(), 9 * kPalFrame);
    EXPECT_EQ(written[0], 0xEE);
    for (uint8_t slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(written[(slot + 1) * kPalFrame], slot + 3);
        EXPECT_EQ(written[(slot + 2) * kPalFrame - 1], slot + 3);
    }

    // An empty ring writes nothing and keeps the mark; a ring written at
    // offset 0 after wrapping fills the file from its first byte.
    ASSERT_EQ(FLOpenFork(&ref, 0, nullptr, fsRdWrPerm, &fork), 0);
    ring.WriteToFile(fork, 0);
    for (uint8_t number = 1; number <= 9; ++number)
        ring.Append(NumberedFrame(number, kPalFrame).data(), kPalFrame);
    ring.WriteToFile(fork, 0);
    FLCloseFork(fork);
    const std::vector<uint8_t> again = ReadFileBytes(path);
    for (uint8_t slot = 0; slot < 8; ++slot)
        EXPECT_EQ(again[slot * kPalFrame], slot + 2);
    EXPECT_THROW(ring.WriteToFile(-5, 0), RKException);
}

} // namespace
