#pragma once
// The framework's own components: its clocks ('clok': 'soun' the sound
// clock, 'micr' the microsecond clock), its image compressors ('imco' by
// codec type), its movie importer for sound files ('eat ' 'AIFF') and its
// graphics importer for TIFF pictures ('grip' 'TIFF'). All carry the
// platform maker's code. Found by description and opened as instances.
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
inline constexpr OSType MovieImportType = FourCC("eat ");
inline constexpr OSType GraphicsImporterComponentType = FourCC("grip");
inline constexpr OSType kPlatformManufacturer = FourCC("vndr");
// Component flags.
inline constexpr std::uint32_t movieImportSubTypeIsFileExtension = 1u << 3;
inline constexpr std::uint32_t cmpIsMissing = 1u << 29;
inline constexpr OSErr badComponentSelector = -32766;

// The next component after previous (NULL: the first) that matches the
// description: a zero type, subtype or maker matches anything, and the
// component's flags must equal the wanted ones under the wanted mask.
Component FindNextComponent(Component previous, const ComponentDescription* looking);
ComponentInstance OpenComponent(Component component);
// The same with a status: badComponentSelector when it cannot be opened.
OSErr OpenAComponent(Component component, ComponentInstance* instance);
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
