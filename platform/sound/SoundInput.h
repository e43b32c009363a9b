#pragma once
// The default sound input device and its settings: the input source
// ('inpt', 1-based, among the device's inputs). The default input is the
// sound server's default source; with no server there is no input device.
#include "platform/flint/FLTypes.h"

#include <cstdint>

inline constexpr std::int16_t siReadPermission = 0;
inline constexpr std::int16_t siWritePermission = 1;
inline constexpr OSType siInputSource = FourCC("inpt"); // info: std::int16_t

// deviceName: a length-prefixed name, empty for the default input device.
OSErr SPBOpenDevice(ConstStringPtr deviceName, std::int16_t permission, long* refNum);
OSErr SPBCloseDevice(long refNum);
OSErr SPBGetDeviceInfo(long refNum, OSType infoType, void* infoData);
OSErr SPBSetDeviceInfo(long refNum, OSType infoType, void* infoData);
