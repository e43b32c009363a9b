// What every captor shares: the pre-capture file number and ring, the
// scene callbacks, the run loop that always stops, and the wrappers' checks.
#include "capture/RKVideoCaptor.h"
#include "capture/tests/CaptureTestSupport.h"
#include "core/RKException.h"

#include <gtest/gtest.h>

namespace {

using capturetest::CaptureEnvironment;

// Exercises the base captor's own code through a fake that replaces the capture operations with
// counters, switches and a plain file number. Tests set the fake's public fields, call a base
// method or an RKCaptor wrapper, then read the fields back. The session callback takes its answer
// from a file-level variable, so a test must set that before it asks for a new file.
class FakeCaptor : public CRKVideoCaptor {
public:
    FakeCaptor() : CRKVideoCaptor(nullptr) {}
    void InvalidatePreview(RgnHandle) override {}
    bool IsWritingTo(int16_t refNum) override { return refNum == current; }
    void StartCapture(uint8_t, int32_t, RKCaptureUserFunc, RKCaptureFrameFunc, void*) override
    {
        ++starts;
        if (failStart)
            RKThrowFailure(kRKCameraOperationFailed, 0, "start");
    }
    void StopCapture() override
    {
        ++stops;
        // The base version still runs, so counting adds to the real stop and does not replace it.
        CRKVideoCaptor::StopCapture();
    }
    int32_t CaptureIdle(uint8_t*) override
    {
        // An int is not an RKException, so it tests how RunCapture converts foreign exceptions. It
        // comes before the countdown and so works even when idlesLeft is used up.
        if (failIdle)
            throw 42;
        // From 3, the calls return 1, 1, then 0. Nothing refills the count, so later calls return
        // 0 at once.
        return --idlesLeft > 0 ? 1 : 0;
    }
    void SwitchOutputFile(int16_t refNum) override { current = refNum; }
    CRKFrameRingBuffer* Ring() { return mPrecaptureFrames.get(); }
    int16_t current = 0;
    int starts = 0, stops = 0, idlesLeft = 3;
    bool failStart = false, failIdle = false;
};

int16_t gNextFile = -1;
int16_t NewFile(RKVideoCaptureSession*, int32_t) { return gNextFile; }

TEST(VideoCaptor, PrecaptureFileNumberAndRing)
{
    CaptureEnvironment environment;
    FakeCaptor captor;
    const std::vector<uint8_t> frame(120000, 1);
    captor.AppendPrecaptureFrame(frame.data(), 120000); // no ring: nothing
    captor.SetPrecaptureFrames(15);
    ASSERT_NE(captor.Ring(), nullptr);
    EXPECT_EQ(captor.Ring()->Capacity(), 16);
    captor.AppendPrecaptureFrame(frame.data(), 120000);
    captor.AppendPrecaptureFrame(frame.data(), 120000);
    EXPECT_EQ(captor.PrecaptureFrameCount(0), 2); // no file yet: number 0 is the ring's
    captor.Configure(0, 0, nullptr, nullptr, -1); // no file was ever given: the ring stays
    EXPECT_EQ(captor.Ring()->FrameCount(), 2);
    captor.Configure(7, 0, nullptr, nullptr, -1);
    captor.Configure(9, 0, nullptr, nullptr, -1); // a second number keeps the first
    captor.Configure(-1, 0, nullptr, nullptr, -1);
    EXPECT_EQ(captor.PrecaptureFrameCount(7), 2);
    // Two frames of 120000 bytes each; the refused number 9 and the later -1 took nothing away.
    EXPECT_EQ(captor.PrecaptureByteCount(7), 240000);
    EXPECT_EQ(captor.PrecaptureFrameCount(9), 0);
    // Freezing keeps the stored frames readable but drops new ones, so the append below leaves the
    // count at 2.
    captor.FreezePrecapture();
    captor.AppendPrecaptureFrame(frame.data(), 120000);
    EXPECT_EQ(captor.PrecaptureFrameCount(7), 2);
    captor.SetPrecaptureFrames(0);
    EXPECT_EQ(captor.Ring(), nullptr);
    // With the ring gone, freezing must do nothing and the count must read 0, even for file 7.
    captor.FreezePrecapture();
    EXPECT_EQ(captor.PrecaptureFrameCount(7), 0);
}

TEST(VideoCaptor, NewFilesComeFromTheSessionUnlessItHasNone)
{
    FakeCaptor captor;
    captor.SetSceneCallbacks(&NewFile, 30, 108000);
    captor.current = 5;
    // A negative answer means no new file, so output stays on 5.
    gNextFile = -1;
    captor.RequestNewFile(nullptr);
    EXPECT_EQ(captor.current, 5);
    gNextFile = 6;
    captor.RequestNewFile(nullptr);
    EXPECT_EQ(captor.current, 6);
}

TEST(VideoCaptor, RunCaptureStopsWhateverHappens)
{
    FakeCaptor captor;
    captor.RunCapture(1, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(captor.stops, 1);
    // Even a start that throws is followed by StopCapture, which raises the count to 2.
    captor.failStart = true;
    EXPECT_THROW(captor.RunCapture(1, 0, nullptr, nullptr, nullptr), RKException);
    EXPECT_EQ(captor.stops, 2);
    captor.failStart = false;
    captor.failIdle = true;
    try {
        captor.RunCapture(1, 0, nullptr, nullptr, nullptr);
        FAIL();
    } catch (const RKException& failure) {
        EXPECT_STREQ(failure.errorMessage, "Unknown error happened");
        EXPECT_EQ(failure.failureMode, kRKBadArgumentFailure);
    }
    EXPECT_EQ(captor.stops, 3);
}

TEST(VideoCaptor, WrappersRefuseANullCaptor)
{
    EXPECT_THROW(RKCaptorIsWritingTo(nullptr, 1), RKException);
    EXPECT_THROW(RKCaptorGetBytesWritten(nullptr), RKException);
    EXPECT_THROW(RKCaptorStopCapture(nullptr), RKException);
    EXPECT_THROW(RKCaptorIdle(nullptr, nullptr), RKException);
    FakeCaptor captor;
    EXPECT_EQ(RKCaptorGetBytesWritten(&captor), 0u);
    captor.current = 4;
    EXPECT_TRUE(RKCaptorIsWritingTo(&captor, 4));
}

} // namespace
