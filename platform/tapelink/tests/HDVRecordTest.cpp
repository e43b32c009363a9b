// Recording onto the simulated HDV camcorder through the MPEG-2 transmit
// stream: in record every packet pulled goes onto the tape at the head, in
// record pause none; a tape that runs out or an input that stalls is
// reported to the stream's owner as a stalled device, never taken as sent.
#include "platform/tapelink/AVCDevice.h"
#include "platform/tapelink/SimulatedHDVCamcorder.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// The owner's side: packets numbered in their payload, a few answers of no
// packet between them, and the messages it was sent.
struct Feed {
    uint32_t total = 0;
    // Doubles as the number written into the next packet.
    uint32_t handed = 0;
    // Counts all calls, those answered without a packet included.
    uint32_t pulls = 0;
    // One buffer serves all packets: `Pull` lends a pointer to it, and the next packet overwrites
    // the contents.
    uint8_t packet[188] = {};
    // The message counts are atomic because the test polls them while the stream is running.
    std::atomic<int> stalledMessages{0};
    std::atomic<int> otherMessages{0};
};

// The transmitter's source of packets. A return of -1 means no packet this time; it is given both
// for the gaps and once `total` packets have gone out.
Tapelink::IOReturn Pull(uint8_t** packet, bool* discontinuity, void* refCon)
{
    auto* feed = static_cast<Feed*>(refCon);
    *discontinuity = false;
    // The pull is counted first, so each seventh one comes back empty: 3000 packets take 3499
    // pulls, 499 rounds of seven and six more.
    if (++feed->pulls % 7 == 0 || feed->handed == feed->total)
        return -1;
    std::memset(feed->packet, 0xFF, sizeof feed->packet);
    feed->packet[0] = 0x47;
    feed->packet[1] = 0x01;
    // Payload only, with continuity count 0 in each packet, so the order can be judged only by the
    // number in the payload.
    feed->packet[3] = 0x10;
    // Stored in the host's byte order in bytes 4 to 7; the test reads it back from the tape with
    // the same kind of copy.
    std::memcpy(feed->packet + 4, &feed->handed, sizeof feed->handed);
    ++feed->handed;
    *packet = feed->packet;
    return 0;
}

void Message(uint32_t message, uint32_t, uint32_t, void* refCon)
{
    auto* feed = static_cast<Feed*>(refCon);
    if (message == Tapelink::kMpeg2XmitMsgDeviceStalled)
        ++feed->stalledMessages;
    else
        ++feed->otherMessages;
}

// True only if the command got through and the camcorder accepted it (0x09); a refusal and a bus
// error look alike here.
bool SendCommand(Tapelink::AVCDevice* device, uint8_t opcode, uint8_t operand)
{
    uint8_t command[4] = {0x00, 0x20, opcode, operand};
    uint8_t response[8] = {};
    uint32_t length = sizeof response;
    return device->AVCCommand(command, 4, response, &length) == Tapelink::kIOReturnSuccess && response[0] == 0x09;
}

template <class Done>
bool WaitFor(Done done, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so one that already holds succeeds at once,
    // whatever the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HDVRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        tape = folder / "tape.m2t";
        // One black picture, 0.04 s at 25 per second, makes a valid HDV-sized tape that is shorter
        // than the 3000 packets recorded over it.
        const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=black:size=1440x1080:rate=25:duration=0.04", "-frames:v", "1", "-c:v",
                                   "mpeg2video", "-f", "mpegts", tape});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // A camcorder of the tape, plugged in and open.
    Tapelink::AVCDevice* Plug(const Tapelink::SimulatedHDVCamcorder::Options& options)
    {
        camcorder = Tapelink::SimulatedHDVCamcorder::make(tape, options);
        // Null stands for a tape that could not be loaded as well as for a device that did not
        // open; callers check for it before use.
        if (!camcorder)
            return nullptr;
        Tapelink::AVCDevice* device = camcorder->plugInto(controller);
        return device->openDevice() == Tapelink::kIOReturnSuccess ? device : nullptr;
    }
    // The feed is the refCon of both callbacks, so it has to outlive the stream; the tests destroy
    // the stream while their feed is still in scope.
    Tapelink::AVCDeviceStream* Transmit(Tapelink::AVCDevice* device, Feed& feed)
    {
        return device->CreateMPEGTransmitterForDevicePlug(0, Pull, &feed, Message, &feed, nullptr, 2500, 3, 3, 2048);
    }

    TempFolder folder{"torvel-hdvrecord"};
    std::string tape;
    Tapelink::AVCDeviceController controller{Tapelink::AVCBusBackend::kSimulated};
    std::shared_ptr<Tapelink::SimulatedHDVCamcorder> camcorder;
};

TEST_F(HDVRecord, RecordPutsEveryPulledPacketOnTheTapeAtTheHeadAndPauseNone)
{
    Tapelink::SimulatedHDVCamcorder::Options options;
    options.speed = 0; // as fast as the camcorder takes them
    Tapelink::AVCDevice* device = Plug(options);
    ASSERT_NE(device, nullptr);
    // The stream is refused for a DV device's receiver and made for this one.
    EXPECT_EQ(device->CreateDVReceiverForDevicePlug(0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 1),
              nullptr);

    // Record pause: shown, not recorded.
    ASSERT_TRUE(SendCommand(device, 0xC2, 0x7D));
    EXPECT_EQ(camcorder->transportOpcode(), 0xC2);
    EXPECT_EQ(camcorder->transportOperand(), 0x7D);
    Feed paused;
    paused.total = 500;
    Tapelink::AVCDeviceStream* stream = Transmit(device, paused);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(device->StartAVCDeviceStream(stream), Tapelink::kIOReturnSuccess);
    EXPECT_TRUE(camcorder->isTakingInput());
    // In record pause the packets are still pulled and sent, all 500 of them, although none may
    // reach the tape.
    EXPECT_TRUE(WaitFor([&] { return stream->pMPEGTransmitter->packetsSent() == 500; }));
    device->DestroyAVCDeviceStream(stream);
    EXPECT_EQ(camcorder->packetsRecorded(), 0u);
    EXPECT_FALSE(camcorder->isTakingInput());

    // Record: every packet, in order, from the head (the tape's start).
    ASSERT_TRUE(SendCommand(device, 0xC2, 0x75));
    Feed recorded;
    // The pause has not moved the head, so these packets start at byte 0 of the tape.
    recorded.total = 3000;
    stream = Transmit(device, recorded);
    ASSERT_EQ(device->StartAVCDeviceStream(stream), Tapelink::kIOReturnSuccess);
    EXPECT_TRUE(WaitFor([&] { return camcorder->packetsRecorded() == 3000; }));
    device->DestroyAVCDeviceStream(stream);
    ASSERT_TRUE(SendCommand(device, 0xC4, 0x60));
    // The position is in bytes here: 3000 packets of 188 make 564000.
    EXPECT_EQ(camcorder->position(), 3000u * 188);
    const std::vector<uint8_t> bytes = ReadFileBytes(tape);
    ASSERT_EQ(bytes.size(), 3000u * 188) << "the recording is longer than the old tape";
    // Assertions rather than expectations, so that one lost packet ends the loop instead of
    // failing for all that follow.
    for (uint32_t i = 0; i < 3000; ++i) {
        uint32_t number = 0;
        std::memcpy(&number, bytes.data() + i * 188 + 4, sizeof number);
        ASSERT_EQ(bytes[i * 188], 0x47);
        ASSERT_EQ(number, i) << "packet " << i;
    }
    // Neither the empty answers between packets nor a feed that has run dry may pass for a stalled
    // device.
    EXPECT_EQ(recorded.stalledMessages.load(), 0);
    EXPECT_EQ(recorded.otherMessages.load(), 0);
}

TEST_F(HDVRecord, AFullTapeOrAStalledInputIsReportedAsAStalledDevice)
{
    struct Case {
        const char* name;
        // For the full tape 40 * 188 = 7520 bytes, room for exactly 40 packets.
        uint64_t tapeBytes;
        bool stall;
        uint64_t kept; // packets on the tape
    };
    for (const Case& c : {Case{"full tape", 40 * 188, false, 40}, Case{"stalled input", 0, true, 0}}) {
        SCOPED_TRACE(c.name);
        // Runs a second time on top of the fixture's own call, so that each case starts from a
        // fresh tape and not from what the case before recorded.
        SetUp();
        Tapelink::SimulatedHDVCamcorder::Options options;
        options.speed = 0;
        options.tapeBytes = c.tapeBytes;
        // A controller for each case, so that no device of the case before is still plugged into
        // it.
        Tapelink::AVCDeviceController own{Tapelink::AVCBusBackend::kSimulated};
        camcorder = Tapelink::SimulatedHDVCamcorder::make(tape, options);
        ASSERT_TRUE(camcorder);
        Tapelink::AVCDevice* device = camcorder->plugInto(own);
        ASSERT_EQ(device->openDevice(), Tapelink::kIOReturnSuccess);
        // Set before record and before the stream starts, so that not a single packet gets in and
        // the expected count is 0.
        camcorder->setInputStalled(c.stall);
        ASSERT_TRUE(SendCommand(device, 0xC2, 0x75));
        Feed feed;
        // Far more than the 40 packets that fit, so the tape runs out before the feed does.
        feed.total = 1000;
        Tapelink::AVCDeviceStream* stream = Transmit(device, feed);
        ASSERT_EQ(device->StartAVCDeviceStream(stream), Tapelink::kIOReturnSuccess);
        EXPECT_TRUE(WaitFor([&] { return feed.stalledMessages.load() > 0; }));
        EXPECT_TRUE(stream->pMPEGTransmitter->deviceStalled());
        // Compared with itself after 50 ms and not with the packets on the tape, since the
        // transmitter may have pulled ahead of what was recorded.
        const uint32_t handed = feed.handed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(feed.handed, handed) << "nothing is pulled once the device has stalled";
        device->DestroyAVCDeviceStream(stream);
        // Exactly one message: the stall is not repeated, and destroying the stream adds none.
        EXPECT_EQ(feed.stalledMessages.load(), 1);
        EXPECT_EQ(camcorder->packetsRecorded(), c.kept);
        if (c.tapeBytes != 0) {
            EXPECT_EQ(camcorder->transportOpcode(), 0xC4) << "the transport stops at the tape's end";
        }
        // The camcorder is a member but its controller is local to the loop, so the reference is
        // dropped here, before that controller is destroyed.
        camcorder.reset();
    }
}

} // namespace
