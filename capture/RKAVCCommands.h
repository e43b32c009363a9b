#pragma once
// AV/C commands for the tape recorder/player subunit of a camcorder or
// deck: each builds one frame, sends it through Tapelink, and hands back the
// framework's status and the response code of the last response. Functions
// that take both a device and a command interface use the device when it
// is not null. PLAY and WIND are sent up to eight times until accepted.
#include <cstdint>

namespace Tapelink {
class AVCDevice;
class AVCDeviceCommandInterface;
}

inline constexpr int32_t kRKAVCTimeoutStatus = static_cast<int32_t>(0xE00002D6);
inline constexpr int32_t kRKAVCBusResetStatus = static_cast<int32_t>(0xE0008014);
inline constexpr uint32_t kRKAVCResponseBytes = 16;

int32_t RKAVCEjectMedium(Tapelink::AVCDevice* device, uint8_t* responseCode);
int32_t RKAVCOpenTray(Tapelink::AVCDevice* device, uint8_t* responseCode);
int32_t RKAVCCloseTray(Tapelink::AVCDevice* device, uint8_t* responseCode);
// Operand 0x75 record, 0x7D record pause.
int32_t RKAVCRecord(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface, uint8_t operand,
                    uint8_t* responseCode);
int32_t RKAVCPlay(Tapelink::AVCDevice* device, uint8_t operand, uint8_t* responseCode);
// Operand 0x60 stop, 0x65 rewind, 0x75 fast forward, 0x45 high-speed rewind.
int32_t RKAVCWind(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface, uint8_t operand,
                  uint8_t* responseCode);
// The transport word: the state's opcode in bits 8-15, its operand in 0-7.
int32_t RKAVCGetTransportState(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface,
                               uint32_t* transportState, uint8_t* responseCode);
int32_t RKAVCSetRecordingSpeed(Tapelink::AVCDevice* device, uint8_t speed, uint8_t* responseCode);
int32_t RKAVCGetRecordingSpeed(Tapelink::AVCDevice* device, uint8_t* speed, uint8_t* responseCode);
// Either out-parameter may be null.
int32_t RKAVCGetMediumInfo(Tapelink::AVCDevice* device, Tapelink::AVCDeviceCommandInterface* interface,
                           uint8_t* cassetteType, uint8_t* recordable, uint8_t* responseCode);
// Frames, seconds, minutes, hours, each BCD (0xFF unknown).
int32_t RKAVCGetTimeCode(Tapelink::AVCDevice* device, uint8_t timeCode[4], uint8_t* responseCode);
// Frames, seconds, minutes, hours in plain binary.
int32_t RKAVCSeekTimeCode(Tapelink::AVCDevice* device, const uint8_t timeCode[4], uint8_t* responseCode);
int32_t RKAVCGetOpcode50Status(Tapelink::AVCDevice* device, uint8_t* flag, uint8_t* responseCode);
int32_t RKAVCOpenMIC(Tapelink::AVCDevice* device, bool readOnly, uint8_t* responseCode);
int32_t RKAVCCloseMIC(Tapelink::AVCDevice* device, uint8_t* responseCode);
// Copies at most `count` bytes, and no more than the response holds.
int32_t RKAVCReadMIC(Tapelink::AVCDevice* device, uint8_t count, uint16_t address, uint8_t* bytes,
                     uint8_t* responseCode);
int32_t RKAVCGetOutputSignalMode(Tapelink::AVCDevice* device, uint32_t* mode, uint8_t* responseCode);
int32_t RKAVCGetInputSignalMode(Tapelink::AVCDevice* device, uint32_t* mode, uint8_t* responseCode);
int32_t RKAVCSetOutputSignalMode(Tapelink::AVCDevice* device, uint8_t mode, uint8_t* responseCode);
int32_t RKAVCSetInputSignalMode(Tapelink::AVCDevice* device, uint8_t mode, uint8_t* responseCode);

int32_t RKDeckStateFromTransportState(uint32_t transportState);
