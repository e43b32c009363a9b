#pragma once
// Scalar types and handles of the media framework. The record names match
// the forward declarations that other layers make (Movie is MovieRecord*,
// Track TrackRecord*, Media MediaRecord*, DataHandler DataHandlerRecord*).
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLTypes.h"
#include "platform/flint/FourCharCode.h"

#include <cstdint>

using TimeValue = std::int32_t;
using TimeValue64 = std::int64_t;
using TimeScale = std::int32_t;
using Fixed = std::int32_t;         // 16.16
using UnsignedFixed = std::uint32_t; // 16.16
using CodecType = OSType;
using CodecQ = std::uint32_t;
using CodecComponent = std::int32_t;
using ScriptCode = std::int16_t;

inline constexpr Fixed kFixed1 = 0x00010000;
inline constexpr Fixed KSIntToFixed(int value) { return static_cast<Fixed>(value * 65536); }
inline constexpr int KSFixedToInt(Fixed value) { return value >> 16; }

struct MovieRecord;
using Movie = MovieRecord*;
struct TrackRecord;
using Track = TrackRecord*;
struct MediaRecord;
using Media = MediaRecord*;
struct UserDataRecord;
using UserData = UserDataRecord*;
struct DataHandlerRecord;
using DataHandler = DataHandlerRecord*;
struct TimeBaseRecord;
using TimeBase = TimeBaseRecord*;

// A transformation of the plane: 3 x 3, the first two columns 16.16 and the
// last 2.30, applied to row vectors (x, y, 1).
struct MatrixRecord {
    Fixed matrix[3][3];
};
void SetIdentityMatrix(MatrixRecord* matrix);

// Codec qualities and accuracies.
inline constexpr CodecQ codecMinQuality = 0x000;
inline constexpr CodecQ codecLowQuality = 0x100;
inline constexpr CodecQ codecNormalQuality = 0x200;
inline constexpr CodecQ codecHighQuality = 0x300;
inline constexpr CodecQ codecMaxQuality = 0x3FF;
inline constexpr CodecQ codecLosslessQuality = 0x400;

inline constexpr CodecComponent anyCodec = 0;
inline constexpr CodecComponent bestSpeedCodec = -1;
inline constexpr CodecComponent bestFidelityCodec = -2;

// Media handler types and track characteristics.
inline constexpr OSType VideoMediaType = FourCC("vide");
inline constexpr OSType SoundMediaType = FourCC("soun");
inline constexpr OSType TextMediaType = FourCC("text");
inline constexpr OSType TweenMediaType = FourCC("twen");
inline constexpr OSType VisualMediaCharacteristic = FourCC("eyes");
inline constexpr OSType AudioMediaCharacteristic = FourCC("ears");
inline constexpr OSType kCharacteristicCanSendVideo = FourCC("vsnd");

// Data reference types: a file named by an alias record (a handle holding
// the path, as the toolbox makes them) or bytes kept in memory.
inline constexpr OSType rAliasType = FourCC("alis");
inline constexpr OSType HandleDataHandlerSubType = FourCC("hndl");
// A data reference that names nothing (its samples are missing).
inline constexpr OSType kNullDataHandlerSubType = FourCC("null");
