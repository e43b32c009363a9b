#pragma once
// The framework's own components: its clocks ('clok': 'soun' the sound
// clock, 'micr' the microsecond clock), its image compressors ('imco' by
// codec type), its movie importer for sound files ('eat ' 'AIFF') and its
// graphics importer for TIFF pictures ('grip' 'TIFF'). All carry the
// platform maker's code. Found by description and opened as instances.
#include "platform/media/KSTypes.h"

#include <cstdint>
#include <initializer_list>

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

// Properties of an open instance, by class and ID: the bytes are kept with
// the instance, and a component reads those it knows when it works.
using ComponentPropertyClass = OSType;
using ComponentPropertyID = OSType;
OSErr SetComponentProperty(ComponentInstance instance, ComponentPropertyClass propClass, ComponentPropertyID propID,
                           std::uint32_t size, const void* value);
// Copies at most bufferSize bytes; kComponentPropertyNotFound when unset.
inline constexpr OSErr kComponentPropertyNotFound = -2147;
OSErr GetComponentProperty(ComponentInstance instance, ComponentPropertyClass propClass, ComponentPropertyID propID,
                           std::uint32_t bufferSize, void* value, std::uint32_t* actualSize);
// A compressor's own settings (opaque bytes of the codec), copied into the
// handle, which is resized; empty when the codec keeps none.
OSErr ImageCodecGetSettings(ComponentInstance compressor, Handle settings);
// Components the application registers: requests go through their entry
// point by selector. A request carries the selector and its arguments in
// the order the call names them, each widened to a pointer-sized integer.
struct ComponentParameters {
    std::uint8_t flags;
    std::uint8_t paramSize; // bytes of params in use
    std::int16_t what;      // the selector
    std::intptr_t params[8];
};
// A registered component's entry point: the request and the instance's
// storage (NULL until the open request attaches one).
using ComponentRoutine = ComponentResult (*)(ComponentParameters* params, Handle storage);

// Selectors every component answers.
inline constexpr std::int16_t kComponentOpenSelect = -1;     // params[0]: the new instance
inline constexpr std::int16_t kComponentCloseSelect = -2;    // params[0]: the instance
inline constexpr std::int16_t kComponentCanDoSelect = -3;    // params[0]: a selector; 1 when handled
inline constexpr std::int16_t kComponentVersionSelect = -4;
inline constexpr std::int16_t kComponentRegisterSelect = -5;

inline constexpr OSErr invalidComponentID = -3000;
// The statuses of requests as components answer them (32 bits).
inline constexpr ComponentResult badComponentInstanceResult = static_cast<ComponentResult>(0x80008001u);
inline constexpr ComponentResult badComponentSelectorResult = static_cast<ComponentResult>(0x80008002u);

// Registration flags: global components are visible to every application;
// a component registered without it belongs to this application alone.
inline constexpr std::int16_t registerComponentGlobal = 1;

// Registers a component served by entry; it is found like the framework's
// own from then on. NULL for a missing description or entry point.
Component RegisterComponent(const ComponentDescription* description, ComponentRoutine entry, std::int16_t global);
// Takes a registered component out again; refused (paramErr) while an
// instance of it is open.
OSErr UnregisterComponent(Component component);
bool ComponentIsGlobal(Component component);
// Opening a registered component sends the open request with the new
// instance; when it fails the close request follows and the instance is
// gone (OpenAComponent answers the status, OpenComponent NULL). Closing
// sends the close request and answers its status.
Component GetComponentFromInstance(ComponentInstance instance);
void SetComponentInstanceStorage(ComponentInstance instance, Handle storage);
Handle GetComponentInstanceStorage(ComponentInstance instance);
// Sends a request to an instance of a registered component;
// badComponentInstanceResult for a NULL instance, badComponentSelectorResult
// for a component without an entry point.
ComponentResult CallComponent(ComponentInstance instance, std::int16_t what,
                              std::initializer_list<std::intptr_t> arguments = {});
// Hands a request received by one component to another instance as it stands.
ComponentResult DelegateComponentCall(ComponentParameters* original, ComponentInstance instance);
// The can-do and version requests.
ComponentResult ComponentFunctionImplemented(ComponentInstance instance, std::int16_t what);
ComponentResult GetComponentVersion(ComponentInstance instance);

// The time of a clock instance.
struct TimeRecord {
    std::int64_t value;
    TimeScale scale;
    TimeBase base;
};
ComponentResult ClockGetTime(ComponentInstance clock, TimeRecord* out);
