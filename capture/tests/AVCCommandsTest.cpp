// AV/C tape commands: the frames on the wire against libavc1394's
// constants, the eight-send retry of PLAY and WIND, replies read back, and
// the mapping of transport states to deck states.
#include "capture/RKAVCCommands.h"
#include "capture/RKVideoDeck.h"
#include "capture/tests/CaptureTestSupport.h"

#include <libavc1394/avc1394.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using capturetest::CaptureEnvironment;
using capturetest::DVTape;

// The four bytes of a libavc1394 command quadlet.
std::vector<uint8_t> Quadlet(uint32_t q)
{
    // The highest byte goes first, as on the wire: PLAY forward, 0x0020C375, becomes 00 20 C3 75.
    return {static_cast<uint8_t>(q >> 24), static_cast<uint8_t>(q >> 16), static_cast<uint8_t>(q >> 8),
            static_cast<uint8_t>(q)};
}

// Command type, subunit address, opcode and operand occupy separate bits of the quadlet, so a
// frame is built by ORing them together.
constexpr uint32_t kTape = AVC1394_SUBUNIT_TYPE_VCR | AVC1394_SUBUNIT_ID_0;

// Gives each test its own simulated camcorder, plugged in and opened. Commands go in through
// device and are observed through camcorder's log, which is also where rejections, silence and
// write protection are switched on. The fixture does not delete device, a plain pointer that
// plugInto() returned.
class AVCCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        camcorder = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0));
        // A fatal failure here ends SetUp, and googletest then skips the test body, so no test
        // runs with a null device.
        ASSERT_NE(camcorder, nullptr);
        device = camcorder->plugInto(*environment.controller);
        ASSERT_EQ(device->openDevice(), 0);
    }
    std::vector<uint8_t> Sent()
    {
        // Works on a local copy of the log. An empty log gives an empty frame, so a command that
        // sent nothing fails the comparison instead of calling back() on an empty vector.
        auto log = camcorder->commandLog();
        return log.empty() ? std::vector<uint8_t>{} : log.back();
    }
    CaptureEnvironment environment;
    std::shared_ptr<Tapelink::SimulatedDVCamcorder> camcorder;
    Tapelink::AVCDevice* device = nullptr;
};

TEST_F(AVCCommands, FramesMatchTheAVCConstants)
{
    uint8_t code = 0;
    uint8_t bytes[16] = {};
    uint32_t word = 0;
    const uint8_t seek[4] = {0, 1, 0, 0}; // 00:00:01:00
    struct Case {
        const char* name;
        // Held as a closure so that nothing is sent while the table is built. The closures refer
        // to this test's local variables and must run before it returns.
        std::function<void()> send;
        std::vector<uint8_t> frame;
    };
    auto q = [](uint32_t ctype, uint32_t command, uint32_t operand) {
        return Quadlet(ctype | kTape | command | operand);
    };
    // Takes head by value and extends that copy, for commands whose operands run past the first
    // quadlet.
    auto with = [](std::vector<uint8_t> head, std::vector<uint8_t> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Each row pairs a call with the exact bytes it must send. Status queries fill the operands
    // the device is to answer with 0x7F or 0xFF. Byte order differs between commands: the READ MIC
    // address 0x1234 goes out high byte first, as 12 34, while the seek to one second goes out low
    // byte first, as 58 02 00 for 0x000258, or 600.
    const Case cases[] = {
        {"eject", [&] { RKAVCEjectMedium(device, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_LOAD_MEDIUM, AVC1394_VCR_OPERAND_LOAD_MEDIUM_EJECT)},
        {"open tray", [&] { RKAVCOpenTray(device, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_LOAD_MEDIUM, AVC1394_VCR_OPERAND_LOAD_MEDIUM_OPEN_TRAY)},
        {"close tray", [&] { RKAVCCloseTray(device, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_LOAD_MEDIUM, AVC1394_VCR_OPERAND_LOAD_MEDIUM_CLOSE_TRAY)},
        {"record", [&] { RKAVCRecord(device, nullptr, 0x75, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_RECORD, AVC1394_VCR_OPERAND_RECORD_RECORD)},
        {"record pause", [&] { RKAVCRecord(device, nullptr, 0x7D, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_RECORD, AVC1394_VCR_OPERAND_RECORD_PAUSE)},
        {"play", [&] { RKAVCPlay(device, 0x75, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_PLAY, AVC1394_VCR_OPERAND_PLAY_FORWARD)},
        {"stop", [&] { RKAVCWind(device, nullptr, 0x60, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_WIND, AVC1394_VCR_OPERAND_WIND_STOP)},
        {"rewind", [&] { RKAVCWind(device, nullptr, 0x65, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_WIND, AVC1394_VCR_OPERAND_WIND_REWIND)},
        {"fast forward", [&] { RKAVCWind(device, nullptr, 0x75, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_WIND, AVC1394_VCR_OPERAND_WIND_FAST_FORWARD)},
        {"high-speed rewind", [&] { RKAVCWind(device, nullptr, 0x45, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_WIND, AVC1394_VCR_OPERAND_WIND_HIGH_SPEED_REWIND)},
        {"transport state", [&] { RKAVCGetTransportState(device, nullptr, &word, &code); },
         q(AVC1394_CTYPE_STATUS, AVC1394_VCR_COMMAND_TRANSPORT_STATE, AVC1394_VCR_OPERAND_TRANSPORT_STATE)},
        {"medium info", [&] { RKAVCGetMediumInfo(device, nullptr, nullptr, nullptr, &code); },
         with(q(AVC1394_CTYPE_STATUS, AVC1394_VCR_COMMAND_MEDIUM_INFO, 0x7F), {0x7F})},
        {"time code", [&] { RKAVCGetTimeCode(device, bytes, &code); },
         with(q(AVC1394_CTYPE_STATUS, AVC1394_VCR_COMMAND_TIME_CODE, AVC1394_VCR_OPERAND_TIME_CODE_STATUS),
              {0xFF, 0xFF, 0xFF, 0xFF})},
        {"seek", [&] { RKAVCSeekTimeCode(device, seek, &code); },
         with(q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_ABSOLUTE_TRACK_NUMBER, 0x20), {0x58, 0x02, 0x00, 0xFF})},
        {"recording speed", [&] { RKAVCGetRecordingSpeed(device, bytes, &code); },
         q(AVC1394_CTYPE_STATUS, AVC1394_VCR_COMMAND_RECORDING_SPEED, 0x7F)},
        {"set recording speed", [&] { RKAVCSetRecordingSpeed(device, 0x6F, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_RECORDING_SPEED, 0x6F)},
        {"output signal mode", [&] { RKAVCGetOutputSignalMode(device, &word, &code); },
         q(AVC1394_CTYPE_STATUS, AVC1394_VCR_COMMAND_OUTPUT_SIGNAL_MODE, 0xFF)},
        {"input signal mode", [&] { RKAVCGetInputSignalMode(device, &word, &code); },
         q(AVC1394_CTYPE_STATUS, AVC1394_VCR_COMMAND_INPUT_SIGNAL_MODE, 0xFF)},
        {"open MIC read", [&] { RKAVCOpenMIC(device, true, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_OPEN_MIC, 0x01)},
        {"open MIC write", [&] { RKAVCOpenMIC(device, false, &code); },
         q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_OPEN_MIC, 0x03)},
        {"read MIC", [&] { RKAVCReadMIC(device, 4, 0x1234, bytes, &code); },
         with(q(AVC1394_CTYPE_CONTROL, AVC1394_VCR_COMMAND_READ_MIC, 0x04), {0x12, 0x34, 0xFF, 0xFF})},
        {"0x50 status", [&] { RKAVCGetOpcode50Status(device, bytes, &code); },
         with(q(AVC1394_CTYPE_STATUS, AVC1394_VCR_COMMAND_SEARCH_MODE, 0xFF), {0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the log would still hold the frames of earlier rows, and the count of one
        // below would fail from the second row on.
        camcorder->clearCommandLog();
        c.send();
        EXPECT_EQ(Sent(), c.frame);
        // Covers PLAY and WIND too: they must not send again once the device has taken the
        // command.
        EXPECT_EQ(camcorder->commandLog().size(), 1u);
    }
}

TEST_F(AVCCommands, PlayAndWindRetryEightTimesThenTimeOut)
{
    uint8_t code = 0;
    // All eight sends are rejected, so the call gives up with the time-out status, while code
    // still holds the last answer, 0x0A for rejected.
    camcorder->rejectNextCommands(8);
    EXPECT_EQ(RKAVCPlay(device, 0x75, &code), kRKAVCTimeoutStatus);
    EXPECT_EQ(code, 0x0A);
    EXPECT_EQ(camcorder->commandLog().size(), 8u);

    camcorder->clearCommandLog();
    // Seven rejections leave the eighth and last send to be accepted (0x09), so the call succeeds
    // with the same eight frames in the log.
    camcorder->rejectNextCommands(7);
    EXPECT_EQ(RKAVCWind(device, nullptr, 0x60, &code), 0);
    EXPECT_EQ(code, 0x09);
    EXPECT_EQ(camcorder->commandLog().size(), 8u);

    // Not implemented is an answer: sent once.
    camcorder->clearCommandLog();
    camcorder->setNotImplemented(true);
    EXPECT_EQ(RKAVCPlay(device, 0x75, &code), 0);
    EXPECT_EQ(code, 0x08);
    EXPECT_EQ(camcorder->commandLog().size(), 1u);

    // Other commands go once, whatever the answer.
    camcorder->setNotImplemented(false);
    camcorder->clearCommandLog();
    camcorder->rejectNextCommands(8);
    // The return value is 0 although the device refused: it tells only that an answer came. A
    // caller has to look at code to learn what the answer was.
    EXPECT_EQ(RKAVCRecord(device, nullptr, 0x75, &code), 0);
    EXPECT_EQ(code, 0x0A);
    EXPECT_EQ(camcorder->commandLog().size(), 1u);

    // A silent device: the framework's own time-out status each send.
    camcorder->rejectNextCommands(0);
    // RECORD used one of the eight rejections asked for above, so the count is put back to zero
    // first. Otherwise the leftover seven could answer in place of the silence under test.
    camcorder->setSilent(true);
    EXPECT_EQ(RKAVCWind(device, nullptr, 0x75, &code), kRKAVCTimeoutStatus);
    uint32_t word = 0;
    // A command that is sent once hands back the framework's status, where WIND above reports the
    // retry's own.
    EXPECT_EQ(RKAVCGetTransportState(device, nullptr, &word, &code), Tapelink::kIOReturnTimeout);
}

TEST_F(AVCCommands, RepliesAreReadBack)
{
    uint8_t code = 0;
    uint32_t word = 0;
    // Starts the transport so that the state read next is a known one.
    ASSERT_EQ(RKAVCPlay(device, 0x75, &code), 0);
    ASSERT_EQ(RKAVCGetTransportState(device, nullptr, &word, &code), 0);
    EXPECT_EQ(code, 0x0C);
    // The word is made of the reply's third and fourth bytes: 0xC3 for the play mode and 0x75 for
    // forward.
    EXPECT_EQ(word, 0xC375u);
    EXPECT_EQ(RKDeckStateFromTransportState(word), kRKDeckStatePlaying);

    // recordable starts at 9, which is neither answer, so the 1 expected below must have been
    // written by the call.
    uint8_t cassette = 0, recordable = 9;
    Tapelink::AVCDeviceCommandInterface interface(device);
    // The device and the command interface are two ways to reach the same deck; here the device is
    // null and the interface carries the command.
    ASSERT_EQ(RKAVCGetMediumInfo(nullptr, &interface, &cassette, &recordable, &code), 0);
    EXPECT_EQ(cassette, 0x31);
    EXPECT_EQ(recordable, 1);
    camcorder->setWriteProtected(true);
    // The cassette output may be null when only the recordable flag is wanted.
    ASSERT_EQ(RKAVCGetMediumInfo(device, nullptr, nullptr, &recordable, &code), 0);
    EXPECT_EQ(recordable, 0);

    // Frame 27 tells BCD from binary: it must read 0x27, where a plain binary count would give
    // 0x1B.
    camcorder->cue(27);
    uint8_t timeCode[4] = {};
    ASSERT_EQ(RKAVCGetTimeCode(device, timeCode, &code), 0);
    EXPECT_EQ(code, 0x0C);
    EXPECT_EQ(timeCode[0], 0x27); // BCD frames, then seconds, minutes, hours
    EXPECT_EQ(timeCode[1], 0x00);
    EXPECT_EQ(timeCode[2], 0x00);
    EXPECT_EQ(timeCode[3], 0x00);

    // A READ MIC asking for more than a response holds copies what there is.
    uint8_t mic[32];
    // The fill marks bytes the call leaves alone. A 16-byte response has its data from byte 6 on,
    // so at most ten bytes arrive, in mic[0] to mic[9].
    std::fill(std::begin(mic), std::end(mic), 0xEE);
    RKAVCReadMIC(device, 30, 0, mic, &code);
    EXPECT_EQ(mic[10], 0xEE);
}

// Replies of the wrong length from a device: a short one reads as zeros
// (0xFF for an unknown time code), and one that claims more bytes than the
// response buffer holds never makes a command read past it.
TEST(AVCReplies, ShortAndOversizedRepliesStayWithinTheResponse)
{
    CaptureEnvironment environment;
    capturetest::ScriptedBackend* backend = nullptr;
    Tapelink::AVCDevice* device = capturetest::AddScriptedDevice(*environment.controller, "Deck", &backend);
    ASSERT_EQ(device->openDevice(), 0);
    uint32_t claimed = 0;
    // claimed is captured by reference, so setting it below changes the length reported by the
    // replies that follow.
    backend->respond = [&](const std::vector<uint8_t>&, uint8_t* response, uint32_t* length) {
        response[0] = 0x0C;
        // Each byte after the first carries its own index, so a value tells where it was read:
        // 0xA6 is byte 6. The whole buffer is filled whatever length is claimed, so a command that
        // ignores the length picks up nonzero bytes and fails.
        for (uint32_t i = 1; i < *length; ++i)
            response[i] = static_cast<uint8_t>(0xA0 + i);
        *length = claimed;
        return Tapelink::IOReturn(0);
    };
    uint8_t code = 0;
    uint8_t mic[64];
    uint8_t timeCode[4] = {};
    uint32_t word = 1;

    // Bytes 0 to 2 count as received. The transport word keeps 0xA2 as its high byte and gets zero
    // as its low one; the time code, in bytes 4 to 7, is missing altogether.
    claimed = 3;
    EXPECT_EQ(RKAVCGetTransportState(device, nullptr, &word, &code), 0);
    EXPECT_EQ(code, 0x0C);
    EXPECT_EQ(word, 0xA200u); // byte 3 missing
    EXPECT_EQ(RKAVCGetTimeCode(device, timeCode, &code), 0);
    EXPECT_EQ(timeCode[0], 0xFF);
    EXPECT_EQ(timeCode[3], 0xFF);

    // The claim is four times what the response holds. Asking for 60 bytes, which mic has room
    // for, checks that the copy is limited by the response and not by the claim or the request.
    claimed = 64;
    std::fill(std::begin(mic), std::end(mic), 0xEE);
    EXPECT_EQ(RKAVCReadMIC(device, 60, 0, mic, &code), 0);
    EXPECT_EQ(mic[0], 0xA6);
    EXPECT_EQ(mic[9], 0xAF);  // the last byte of the 16-byte response
    EXPECT_EQ(mic[10], 0xEE); // nothing from past its end
    EXPECT_EQ(RKAVCGetTimeCode(device, timeCode, &code), 0);
    EXPECT_EQ(timeCode[3], 0xA7);
}

TEST(DeckStates, TransportStatesMapToDeckStates)
{
    // Both bytes of the word count: 0x75 gives 11 under 0xC2, 3 under 0xC3 and 7 under 0xC4. Under
    // 0xC3 the rows also mark the edges of the operand groups: 0x30 gives 4, 0x31 and 0x37 give 0,
    // 0x38 and 0x3F give 9. Words without a state of their own give 0, among them 0xD07F, the
    // opcode and operand of the transport query itself.
    const std::pair<uint32_t, int32_t> table[] = {
        {0xC275, 11}, {0xC27D, 12}, {0xC160, 13}, {0xC131, 14}, {0xC132, 15}, {0xC330, 4},  {0xC338, 9},
        {0xC33F, 9},  {0xC340, 5},  {0xC348, 10}, {0xC34F, 10}, {0xC365, 10}, {0xC36D, 8},  {0xC37D, 8},
        {0xC375, 3},  {0xC445, 6},  {0xC465, 6},  {0xC460, 2},  {0xC475, 7},  {0xC360, 0},  {0xC17D, 0},
        {0xC331, 0},  {0xC337, 0},  {0xC341, 0},  {0xC347, 0},  {0xD07F, 0},  {0x0000, 0},
    };
    for (auto [word, state] : table) {
        // The trace prints the word in decimal, so a failure at 0xC375 is reported as 50037.
        SCOPED_TRACE(word);
        EXPECT_EQ(RKDeckStateFromTransportState(word), state);
    }
}

} // namespace
