#pragma once
// The framework's own components: its clocks ('clok': 'soun' the sound
// clock, 'micr' the microsecond clock) and its image compressors ('imco'
// by codec type). Found by description and opened as instances.
#include "platform/media/KSTypes.h"

struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    std::uint32_t componentFlags;
    std::uint32_t componentFlagsMask;
};

struct ComponentRecord;
using Component = ComponentRecord*;
struct ComponentInstanceRecord;
using ComponentInstance = ComponentInstanceRecord*;
using ComponentResult = std::int32_t;

inline constexpr OSType clockComponentType = FourCC("clok");
inline constexpr OSType systemMicrosecondClock = FourCC("micr");
inline constexpr OSType kSoundClockSubType = FourCC("soun");
inline constexpr OSType compressorComponentType = FourCC("imco");

// The next component after previous (NULL: the first) that matches the
// description; a zero field matches anything.
Component FindNextComponent(Component previous, const ComponentDescription* looking);
ComponentInstance OpenComponent(Component component);
ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType);
OSErr CloseComponent(ComponentInstance instance);
OSErr GetComponentInfo(Component component, ComponentDescription* description);
// The subtype of an open instance (for a compressor, its codec type).
OSType GetComponentInstanceSubType(ComponentInstance instance);

// The time of a clock instance.
struct TimeRecord {
    std::int64_t value;
    TimeScale scale;
    TimeBase base;
};
ComponentResult ClockGetTime(ComponentInstance clock, TimeRecord* out);
