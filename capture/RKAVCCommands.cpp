/*
 * Builds AV/C command frames for a tape deck, sends them and decodes the replies. Each request
 * goes through one send routine, which clears the reply, bounds its length and hands out the
 * reply's first byte as the response code. The returned status tells only whether the exchange
 * worked; whether the deck took the command is in the response code, so callers need both. Play
 * and wind are repeated until answered definitely, the others are sent once. The transport state
 * query packs two reply bytes into one word, which the last function maps to a deck state.
 */
#include "capture/RKAVCCommands.h"

#include "capture/RKVideoDeck.h"
#include "platform/tapelink/AVCDevice.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint8_t kControl = 0x00;
constexpr uint8_t kStatus = 0x01;
constexpr uint8_t kTapeSubunit = 0x20;
constexpr int kTransportSends = 8;

struct AVCResponse {
    uint8_t bytes[kRKAVCResponseBytes] = {};
    uint32_t length = kRKAVCResponseBytes;
};

int32_t SendAVC(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface,
                std::initializer_list<uint8_t> frame, AVCResponse* response, uint8_t* responseCode)
{
    uint8_t command[kRKAVCResponseBytes] = {};
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(frame.size(), sizeof command));
    std::copy_n(frame.begin(), length, command);
    // The length goes in as the buffer's capacity and comes back as the reply's size. It is set
    // again for each send because the transport loop reuses one response, whose length the
    // previous send has changed.
    response->length = kRKAVCResponseBytes;
    std::memset(response->bytes, 0, sizeof response->bytes);
    // The device is preferred when both routes are given; with neither, nothing is sent and this
    // status is returned.
    int32_t status = Tapelink::kIOReturnNoDevice;
    if (device != nullptr)
        status = device->AVCCommand(command, length, response->bytes, &response->length);
    else if (interface != nullptr)
        status = interface->AVCCommand(command, length, response->bytes, &response->length);
    // A reply never counts for more than the buffer holds, whatever length
    // the device claims.
    if (status != 0)
        response->length = 0;
    response->length = std::min(response->length, kRKAVCResponseBytes);
    // A failed or empty exchange gives code 0, so a code from an earlier send cannot linger.
    if (responseCode != nullptr)
        *responseCode = response->length > 0 ? response->bytes[0] : 0;
    return status;
}

// A response byte, or 0 when the response is shorter.
uint8_t ResponseByte(const AVCResponse& response, uint32_t index)
{
    return index < response.length ? response.bytes[index] : 0;
}

// PLAY and WIND: sent again at once until accepted (or not implemented, a
// definite answer), eight sends in all; then the time-out status.
int32_t SendTransport(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface, uint8_t opcode,
                      uint8_t operand, uint8_t* responseCode)
{
    AVCResponse response;
    uint8_t code = 0;
    for (int send = 0; send < kTransportSends; ++send) {
        const int32_t status = SendAVC(device, interface, {kControl, kTapeSubunit, opcode, operand}, &response, &code);
        if (responseCode != nullptr)
            *responseCode = code;
        // Status 0 is returned for "not implemented" (0x08) as well as for "accepted" (0x09); only
        // the response code tells them apart.
        if (status == 0 && (code == 0x08 || code == 0x09))
            return 0;
    }
    // The status of the last send is not passed on, so even a null device ends here after eight
    // tries. The response code is the one from the eighth send.
    return kRKAVCTimeoutStatus;
}

int32_t SendOnce(Tapelink::AVCDevice* device, std::initializer_list<uint8_t> frame, uint8_t* responseCode)
{
    AVCResponse response;
    return SendAVC(device, nullptr, frame, &response, responseCode);
}

int32_t SignalMode(Tapelink::AVCDevice* device, uint8_t opcode, uint32_t* mode, uint8_t* responseCode)
{
    AVCResponse response;
    const int32_t status = SendAVC(device, nullptr, {kStatus, kTapeSubunit, opcode, 0xFF}, &response, responseCode);
    // Reply byte 2 becomes the high byte and byte 3 the low one: 0x78 and 0x05 give 0x7805. After
    // a failed send both count as 0, so the mode is overwritten with 0.
    if (mode != nullptr)
        *mode = (static_cast<uint32_t>(ResponseByte(response, 2)) << 8) | ResponseByte(response, 3);
    return status;
}

} // namespace

int32_t RKAVCEjectMedium(Tapelink::AVCDevice* device, uint8_t* responseCode)
{
    return SendOnce(device, {kControl, kTapeSubunit, 0xC1, 0x60}, responseCode);
}

int32_t RKAVCOpenTray(Tapelink::AVCDevice* device, uint8_t* responseCode)
{
    return SendOnce(device, {kControl, kTapeSubunit, 0xC1, 0x31}, responseCode);
}

int32_t RKAVCCloseTray(Tapelink::AVCDevice* device, uint8_t* responseCode)
{
    return SendOnce(device, {kControl, kTapeSubunit, 0xC1, 0x32}, responseCode);
}

int32_t RKAVCRecord(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface, uint8_t operand,
                    uint8_t* responseCode)
{
    AVCResponse response;
    return SendAVC(device, interface, {kControl, kTapeSubunit, 0xC2, operand}, &response, responseCode);
}

int32_t RKAVCPlay(Tapelink::AVCDevice* device, uint8_t operand, uint8_t* responseCode)
{
    return SendTransport(device, nullptr, 0xC3, operand, responseCode);
}

int32_t RKAVCWind(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface, uint8_t operand,
                  uint8_t* responseCode)
{
    return SendTransport(device, interface, 0xC4, operand, responseCode);
}

int32_t RKAVCGetTransportState(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface,
                               uint32_t* transportState, uint8_t* responseCode)
{
    AVCResponse response;
    // The deck answers with its current transport opcode and operand in bytes 2 and 3. A playing
    // deck's 0xC3 and 0x75 are packed as 0xC375, the form RKDeckStateFromTransportState takes.
    const int32_t status = SendAVC(device, interface, {kStatus, kTapeSubunit, 0xD0, 0x7F}, &response, responseCode);
    if (transportState != nullptr)
        *transportState = (static_cast<uint32_t>(ResponseByte(response, 2)) << 8) | ResponseByte(response, 3);
    return status;
}

int32_t RKAVCSetRecordingSpeed(Tapelink::AVCDevice* device, uint8_t speed, uint8_t* responseCode)
{
    return SendOnce(device, {kControl, kTapeSubunit, 0xDB, speed}, responseCode);
}

int32_t RKAVCGetRecordingSpeed(Tapelink::AVCDevice* device, uint8_t* speed, uint8_t* responseCode)
{
    AVCResponse response;
    const int32_t status = SendAVC(device, nullptr, {kStatus, kTapeSubunit, 0xDB, 0x7F}, &response, responseCode);
    if (speed != nullptr)
        *speed = ResponseByte(response, 3);
    return status;
}

int32_t RKAVCGetMediumInfo(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface,
                           uint8_t* cassetteType, uint8_t* recordable, uint8_t* responseCode)
{
    AVCResponse response;
    const int32_t status =
        SendAVC(device, interface, {kStatus, kTapeSubunit, 0xDA, 0x7F, 0x7F}, &response, responseCode);
    if (cassetteType != nullptr)
        *cassetteType = ResponseByte(response, 3);
    // Only 0x31 clears the flag. Any other value sets it, also the 0 that stands for a missing
    // byte, so the flag means something only when the status is 0.
    if (recordable != nullptr)
        *recordable = ResponseByte(response, 4) == 0x31 ? 0 : 1;
    return status;
}

int32_t RKAVCGetTimeCode(Tapelink::AVCDevice* device, uint8_t timeCode[4], uint8_t* responseCode)
{
    AVCResponse response;
    const int32_t status = SendAVC(device, nullptr, {kStatus, kTapeSubunit, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF},
                                   &response, responseCode);
    if (timeCode != nullptr) {
        // Bytes the reply lacks become 0xFF instead of 0, because 0 could be a real reading.
        for (uint32_t i = 0; i < 4; ++i)
            timeCode[i] = 4 + i < response.length ? response.bytes[4 + i] : 0xFF;
    }
    return status;
}

// The time code is in plain binary numbers, from index 0: frames, seconds, minutes, hours. It must
// not be null.
int32_t RKAVCSeekTimeCode(Tapelink::AVCDevice* device, const uint8_t timeCode[4], uint8_t* responseCode)
{
    // The absolute track number: 20 tracks a frame, counted at 30 frames a
    // second whatever the tape's standard.
    const uint32_t frames = static_cast<uint32_t>(timeCode[3]) * 108000u + timeCode[2] * 1800u + timeCode[1] * 30u +
                            timeCode[0];
    // One minute, {0, 0, 1, 0}, is 1800 frames or track 36000 (0x8CA0), sent low byte first as A0
    // 8C 00. Three bytes carry tracks up to 16777215, about 7 h 46 min at this count.
    const uint32_t track = frames * 20u;
    return SendOnce(device,
                    {kControl, kTapeSubunit, 0x52, 0x20, static_cast<uint8_t>(track), static_cast<uint8_t>(track >> 8),
                     static_cast<uint8_t>(track >> 16), 0xFF},
                    responseCode);
}

int32_t RKAVCGetOpcode50Status(Tapelink::AVCDevice* device, uint8_t* flag, uint8_t* responseCode)
{
    AVCResponse response;
    const int32_t status = SendAVC(device, nullptr, {kStatus, kTapeSubunit, 0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                   &response, responseCode);
    // Only 0x20 in byte 3 gives 0; a short or failed reply gives 1.
    if (flag != nullptr)
        *flag = ResponseByte(response, 3) != 0x20 ? 1 : 0;
    return status;
}

int32_t RKAVCOpenMIC(Tapelink::AVCDevice* device, bool readOnly, uint8_t* responseCode)
{
    return SendOnce(device, {kControl, kTapeSubunit, 0x60, static_cast<uint8_t>(readOnly ? 1 : 3)}, responseCode);
}

int32_t RKAVCCloseMIC(Tapelink::AVCDevice* device, uint8_t* responseCode)
{
    return SendOnce(device, {kControl, kTapeSubunit, 0x60, 0x00}, responseCode);
}

int32_t RKAVCReadMIC(Tapelink::AVCDevice* device, uint8_t count, uint16_t address, uint8_t* bytes,
                     uint8_t* responseCode)
{
    AVCResponse response;
    // The address goes out high byte first, unlike the track number of a seek: 0x0123 is sent as
    // 01 23.
    const int32_t status = SendAVC(device, nullptr,
                                   {kControl, kTapeSubunit, 0x61, count, static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address), 0xFF, 0xFF},
                                   &response, responseCode);
    // The copy never reads past what the response holds.
    const uint32_t held = response.length > 6 ? response.length - 6 : 0;
    // Data starts at reply byte 6. A 10-byte reply to a request for 8 copies 4 bytes and leaves
    // the rest of the caller's buffer as it was; the number copied is not reported.
    if (bytes != nullptr)
        std::memcpy(bytes, response.bytes + 6, std::min<uint32_t>(count, held));
    return status;
}

int32_t RKAVCGetOutputSignalMode(Tapelink::AVCDevice* device, uint32_t* mode, uint8_t* responseCode)
{
    return SignalMode(device, 0x78, mode, responseCode);
}

int32_t RKAVCGetInputSignalMode(Tapelink::AVCDevice* device, uint32_t* mode, uint8_t* responseCode)
{
    return SignalMode(device, 0x79, mode, responseCode);
}

int32_t RKAVCSetOutputSignalMode(Tapelink::AVCDevice* device, uint8_t mode, uint8_t* responseCode)
{
    // Takes the operand byte alone, whereas the matching query returns a 16-bit word with the
    // operand in its low byte.
    return SendOnce(device, {kControl, kTapeSubunit, 0x78, mode}, responseCode);
}

int32_t RKAVCSetInputSignalMode(Tapelink::AVCDevice* device, uint8_t mode, uint8_t* responseCode)
{
    return SendOnce(device, {kControl, kTapeSubunit, 0x79, mode}, responseCode);
}

int32_t RKDeckStateFromTransportState(uint32_t transportState)
{
    // 0xC460 splits into opcode 0xC4 and operand 0x60, which is stopped. The 0 left by a failed
    // query matches no opcode and gives 0, the answer for any unlisted pair.
    const uint8_t opcode = static_cast<uint8_t>(transportState >> 8);
    const uint8_t operand = static_cast<uint8_t>(transportState);
    switch (opcode) {
    case 0xC2:
        return operand == 0x75 ? kRKDeckStateRecording : operand == 0x7D ? kRKDeckStateRecordPaused : 0;
    case 0xC1:
        return operand == 0x60 ? kRKDeckStateEjected
             : operand == 0x31 ? kRKDeckStateTrayOpen
             : operand == 0x32 ? kRKDeckStateTrayClosed
                               : 0;
    case 0xC3:
        if (operand == 0x30)
            return kRKDeckStateStepForward;
        if (operand >= 0x38 && operand <= 0x3F)
            return kRKDeckStateForwardShuttle;
        if (operand == 0x40)
            return kRKDeckStateStepBack;
        // An operand has meaning only together with its opcode: 0x65 is reverse play here but
        // rewinding under 0xC4, and 0x75 is playing here but fast forward there.
        if ((operand >= 0x48 && operand <= 0x4F) || operand == 0x65)
            return kRKDeckStateReverse;
        // Two operands share the paused state, so the result does not tell which one the deck
        // reported.
        if (operand == 0x6D || operand == 0x7D)
            return kRKDeckStatePlayPaused;
        if (operand == 0x75)
            return kRKDeckStatePlaying;
        return 0;
    case 0xC4:
        if (operand == 0x45 || operand == 0x65)
            return kRKDeckStateRewinding;
        if (operand == 0x60)
            return kRKDeckStateStopped;
        if (operand == 0x75)
            return kRKDeckStateFastForwarding;
        return 0;
    default:
        return 0;
    }
}
