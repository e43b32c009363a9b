// The AV/C device layer and the simulated DV camcorder: receiver buffers,
// the backend setting, the tape model's transport and its frames.
#include "platform/tapelink/AVCDevice.h"
#include "platform/tapelink/SimulatedDVCamcorder.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace torvel::testsupport;
using namespace Tapelink;

// CountFrame gets one of these through its refCon and fills it in; the tests read it afterwards.
// The counts are atomic because a running stream may call from a thread other than the test's.
// `kept` is a plain vector, so the test with a running stream sets `keep` to false and leaves it
// untouched.
struct Received {
    std::atomic<int> frames{0};
    std::atomic<int> lowResolution{0};
    std::vector<DVFrame*> kept;
    bool keep = true;
};

// Takes the receiver's frames. The return value decides who holds the buffer: success keeps it
// lent until `releaseFrame`, an error gives it back at once.
IOReturn CountFrame(uint32_t message, DVFrame* frame, void* refCon)
{
    auto* received = static_cast<Received*>(refCon);
    if (message == kDVFrameWrongMode)
        ++received->lowResolution;
    if (message != kDVFrameReceivedSuccessfully || frame == nullptr)
        return kIOReturnSuccess;
    // Counted before `keep` is looked at, so frames that are handed straight back count as well.
    ++received->frames;
    if (!received->keep)
        return kIOReturnError; // handed straight back
    received->kept.push_back(frame);
    return kIOReturnSuccess;
}

TEST(DVReceiver, LendsItsBuffersUntilTheyComeBack)
{
    Received received;
    DVReceiver receiver(&CountFrame, &received, nullptr, nullptr, 15);
    std::vector<uint8_t> frame(120000, 7);
    // Sixteen frames go to fifteen buffers and none comes back in between: the first fifteen are
    // lent out, the sixteenth finds no buffer and is dropped.
    for (int i = 0; i < 16; ++i)
        receiver.deliverFrame(frame.data(), 120000);
    EXPECT_EQ(received.frames, 15);
    EXPECT_EQ(receiver.framesDropped(), 1u);
    EXPECT_EQ(receiver.framesOut(), 15u);
    EXPECT_EQ(received.kept[0]->length, 120000u);
    // The last byte shows that the frame arrived over its full length.
    EXPECT_EQ(received.kept[0]->data[119999], 7);
    EXPECT_EQ(receiver.releaseFrame(received.kept[0]), kIOReturnSuccess);
    EXPECT_EQ(receiver.releaseFrame(received.kept[0]), kIOReturnBadArgument); // already back
    // Real data and a plausible length do not make a frame one of the receiver's own; neither this
    // refusal nor the one before lowers the count of frames out.
    DVFrame stranger{frame.data(), 120000, 3};
    EXPECT_EQ(receiver.releaseFrame(&stranger), kIOReturnBadArgument);
    EXPECT_EQ(receiver.framesOut(), 14u);
    // With 14 of 15 buffers out one is free, so this frame is delivered; the callback's error
    // returns it, and the count is 14 again.
    received.keep = false;
    receiver.deliverFrame(frame.data(), 120000);
    EXPECT_EQ(receiver.framesOut(), 14u);
}

TEST(AVCBus, TheBackendComesFromTheSetting)
{
    EXPECT_EQ(AVCBusBackendFromSetting("simulated"), AVCBusBackend::kSimulated);
    EXPECT_EQ(AVCBusBackendFromSetting("raw1394"), AVCBusBackend::kRaw1394);
    EXPECT_EQ(AVCBusBackendFromSetting(""), AVCBusBackend::kAutomatic);
    // Names are matched by exact case; another spelling falls back to the automatic choice.
    EXPECT_EQ(AVCBusBackendFromSetting("Simulated"), AVCBusBackend::kAutomatic);
    AVCDeviceController automatic(AVCBusBackend::kAutomatic);
    // What automatic means depends on the machine running the test, so the expected value is
    // worked out the same way here.
    EXPECT_EQ(automatic.backend(), Raw1394AdapterPresent() ? AVCBusBackend::kRaw1394 : AVCBusBackend::kSimulated);
}

// Gives each test a camcorder with a ten-frame tape, plugged in and opened. Members are destroyed
// in reverse order, so the camcorder reference goes before the controller, and the folder with the
// tape goes last.
class SimulatedDV : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ten 625/50 frames whose first byte is their number.
        std::vector<uint8_t> tape(10 * 144000, 0);
        for (int i = 0; i < 10; ++i) {
            // The number in byte 0 identifies a frame later; the top bit of byte 3 marks the
            // 625/50 system, which the camcorder must report as PAL.
            tape[static_cast<size_t>(i) * 144000] = static_cast<uint8_t>(i);
            tape[static_cast<size_t>(i) * 144000 + 3] = 0x80;
        }
        path = folder.path() + "/tape.dv";
        ASSERT_TRUE(WriteFileBytes(path, tape));
        SimulatedDVCamcorder::Options options;
        options.speed = 8;
        camcorder = SimulatedDVCamcorder::make(path, options);
        // A fatal failure in SetUp keeps the test body from running, so no test meets a null
        // camcorder or device.
        ASSERT_NE(camcorder, nullptr);
        device = camcorder->plugInto(controller);
        ASSERT_EQ(device->openDevice(), kIOReturnSuccess);
    }
    // Sends one AV/C command and returns the first reply byte, the response code: 0x09 accepted,
    // 0x0A rejected, 0x08 not implemented, 0x0C the answer to a status query.
    uint8_t Send(std::vector<uint8_t> command, std::vector<uint8_t>* reply = nullptr)
    {
        uint8_t response[16] = {};
        // Goes in as the room in `response` and comes back as the length of the reply, which is
        // all that `reply` receives.
        uint32_t length = sizeof response;
        EXPECT_EQ(device->AVCCommand(command.data(), static_cast<uint32_t>(command.size()), response, &length), 0);
        if (reply != nullptr)
            reply->assign(response, response + length);
        return response[0];
    }
    TempFolder folder;
    std::string path;
    AVCDeviceController controller{AVCBusBackend::kSimulated};
    std::shared_ptr<SimulatedDVCamcorder> camcorder;
    AVCDevice* device = nullptr;
};

TEST_F(SimulatedDV, PlaysItsTapeFrameByFrameAndStopsAtTheEnd)
{
    EXPECT_TRUE(camcorder->isPal());
    EXPECT_EQ(camcorder->frameCount(), 10);
    EXPECT_EQ(device->dvMode(), 0x80);
    Received received;
    received.keep = false;
    std::vector<uint8_t> firstBytes;
    AVCDeviceStream* stream =
        device->CreateDVReceiverForDevicePlug(0, &CountFrame, &received, nullptr, nullptr, nullptr, 133, 6, 0x80, 15);
    ASSERT_NE(stream, nullptr);
    // The stream runs before play is sent, so the first frame of the tape has a receiver.
    ASSERT_EQ(device->StartAVCDeviceStream(stream), kIOReturnSuccess);
    EXPECT_EQ(Send({0x00, 0x20, 0xC3, 0x75}), 0x09);
    EXPECT_TRUE(camcorder->waitUntilStopped(5000));
    std::vector<uint8_t> state;
    EXPECT_EQ(Send({0x01, 0x20, 0xD0, 0x7F}, &state), 0x0C);
    // Bytes 2 and 3 of the status reply name the transport state with the same pair that commands
    // a stop, 0xC4 0x60.
    EXPECT_EQ(state[2], 0xC4);
    EXPECT_EQ(state[3], 0x60);
    device->DestroyAVCDeviceStream(stream);
    EXPECT_EQ(received.frames, 10);
    // At the end the head stays on the last frame, number 9 of 0 to 9, not one past it.
    EXPECT_EQ(camcorder->position(), 9);

    // Rewinding sends nothing and stops at the start.
    EXPECT_EQ(Send({0x00, 0x20, 0xC4, 0x65}), 0x09);
    EXPECT_TRUE(camcorder->waitUntilStopped(5000));
    EXPECT_EQ(camcorder->position(), 0);
    // An unknown command is not implemented; a write-protected tape refuses
    // to record.
    EXPECT_EQ(Send({0x00, 0x20, 0x99, 0x00}), 0x08);
    camcorder->setWriteProtected(true);
    // The same record command is accepted in the recording test, so the refusal comes from the
    // write protection alone.
    EXPECT_EQ(Send({0x00, 0x20, 0xC2, 0x75}), 0x0A);
    camcorder->unplug();
    EXPECT_FALSE(device->isAttached());
    uint8_t response[16];
    uint32_t length = 16;
    const uint8_t command[4] = {0x01, 0x20, 0xD0, 0x7F};
    // The device pointer can still be used after the unplugging, but commands fail with a status.
    // `Send` expects success, hence the direct call.
    EXPECT_EQ(device->AVCCommand(command, 4, response, &length), kIOReturnNoDevice);
}

// A DV stream into the camcorder: frames shown in stop and record pause are
// not recorded; in record each goes onto the tape at the head, the tape
// growing past its end; a frame of the other system is refused. The cable
// coming out tells an active command interface; a bus reset reaches the
// controller's handler.
struct Supply {
    // Starting at 100 keeps supplied frames apart from the tape's own, numbered 0 to 9.
    std::atomic<int> next{100};
    uint32_t bytes = 144000;
};

bool SupplyNumbered(uint8_t* buffer, uint32_t length, void* refCon)
{
    auto* supply = static_cast<Supply*>(refCon);
    std::fill(buffer, buffer + length, 0);
    // Only the low eight bits fit, so 255 is followed by 0. A number is used up by each frame
    // supplied, recorded or not.
    buffer[0] = static_cast<uint8_t>(supply->next++);
    buffer[3] = 0x80;
    return true;
}

IOReturn CountMessage(AVCDeviceCommandInterface*, uint32_t type, void*, void* refCon)
{
    if (type == kIOMessageServiceIsTerminated)
        ++*static_cast<std::atomic<int>*>(refCon);
    return 0;
}

TEST_F(SimulatedDV, RecordsItsInputOntoTheTapeOnlyInRecord)
{
    Supply supply;
    DVTransmitter transmitter(true, &SupplyNumbered, &supply);
    // With the head on frame 8, frames 0 to 7 must survive, and the first recorded frame replaces
    // frame 8.
    camcorder->cue(8);
    ASSERT_EQ(device->StartDVTransmit(&transmitter), kIOReturnSuccess);
    EXPECT_EQ(device->StartDVTransmit(&transmitter), kIOReturnNotPermitted) << "one stream at a time";
    // Polls for up to 500 times 10 ms, about five seconds, then reports whether the count was
    // reached.
    const auto waitFor = [&](uint64_t supplied) {
        for (int i = 0; i < 500 && transmitter.framesSupplied() < supplied; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return transmitter.framesSupplied() >= supplied;
    };
    ASSERT_TRUE(waitFor(3)) << "stopped, the input is shown";
    EXPECT_EQ(Send({0x00, 0x20, 0xC2, 0x7D}), 0x09);
    // The target is worked out once, before the wait: three frames more than now, so that frames
    // really pass during record pause.
    ASSERT_TRUE(waitFor(transmitter.framesSupplied() + 3));
    EXPECT_EQ(camcorder->framesRecorded(), 0u);
    EXPECT_EQ(Send({0x00, 0x20, 0xC2, 0x75}), 0x09);
    for (int i = 0; i < 500 && camcorder->framesRecorded() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Send({0x00, 0x20, 0xC4, 0x60}), 0x09);
    EXPECT_EQ(device->StopDVTransmit(&transmitter), kIOReturnSuccess);
    // Read after both the transport and the stream have stopped, so that the count fits the file
    // read below.
    const uint64_t recorded = camcorder->framesRecorded();
    ASSERT_GE(recorded, 5u);
    // At least five frames from position 8 reach 13, past the old end at 10, so the tape must have
    // grown.
    EXPECT_EQ(camcorder->frameCount(), static_cast<int64_t>(8 + recorded));
    const std::vector<uint8_t> tape = ReadFileBytes(path);
    ASSERT_EQ(tape.size(), (8 + recorded) * 144000);
    // Neighbours are compared with each other, not with 100, since frames shown in stop and pause
    // have already used an unknown count of numbers. The cast makes 255 + 1 equal 0, as in the
    // supplier.
    for (uint64_t i = 0; i + 1 < recorded; ++i) // consecutive frames of the stream
        EXPECT_EQ(tape[(8 + i + 1) * 144000], static_cast<uint8_t>(tape[(8 + i) * 144000] + 1)) << i;
    EXPECT_EQ(tape[7 * 144000], 7) << "frames before the head stay";

    // 525/60 frames into a 625/50 tape are not recorded.
    DVTransmitter other(false, &SupplyNumbered, &supply);
    ASSERT_EQ(device->StartDVTransmit(&other), kIOReturnSuccess);
    // The record command itself is accepted; the refusal of the frames shows only in the unchanged
    // count.
    EXPECT_EQ(Send({0x00, 0x20, 0xC2, 0x75}), 0x09);
    // Nothing signals a frame that was not recorded, so the test allows a fixed time, about nine
    // frames at 525/60.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device->StopDVTransmit(&other);
    EXPECT_EQ(camcorder->framesRecorded(), recorded);

    std::atomic<int> resets{0};
    controller.setBusResetHandler([&] { ++resets; });
    camcorder->simulateBusReset();
    // Checked without a wait: the handler must have run by the time `simulateBusReset` returns.
    // The termination message below is held to the same rule for `unplug`.
    EXPECT_EQ(resets, 1);
    std::atomic<int> terminated{0};
    AVCDeviceCommandInterface interface(device);
    // The interface has to be active before the cable comes out, or there is nobody to tell.
    ASSERT_EQ(interface.activateWithMessageCallback(&CountMessage, &terminated), kIOReturnSuccess);
    camcorder->unplug();
    EXPECT_EQ(terminated, 1);
    AVCDeviceCommandInterface late(device);
    // Once unplugged, the device accepts neither a new command interface nor a new stream.
    EXPECT_EQ(late.activateWithMessageCallback(&CountMessage, &terminated), kIOReturnNoDevice);
    EXPECT_EQ(device->StartDVTransmit(&transmitter), kIOReturnNoDevice);
}

} // namespace
