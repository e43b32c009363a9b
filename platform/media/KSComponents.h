#pragma once
// Components: the framework's own (its clocks, 'clok': 'soun' the sound
// clock, 'micr' the microsecond clock, and its image compressors, 'imco' by
// codec type) and those the application registers with an entry point of its
// own. Found by description and opened as instances; requests to a
// registered component go through its entry point by selector.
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

// The next component after previous (NULL: the first) that matches the
// description; a zero field matches anything.
Component FindNextComponent(Component previous, const ComponentDescription* looking);
ComponentInstance OpenComponent(Component component);
ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType);
OSErr CloseComponent(ComponentInstance instance);
OSErr GetComponentInfo(Component component, ComponentDescription* description);
// The subtype of an open instance (for a compressor, its codec type).
OSType GetComponentInstanceSubType(ComponentInstance instance);

// A request to a component: the selector and its arguments in the order the
// call names them (each widened to a pointer-sized integer).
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
inline constexpr ComponentResult badComponentInstance = static_cast<ComponentResult>(0x80008001u);
inline constexpr ComponentResult badComponentSelector = static_cast<ComponentResult>(0x80008002u);

// Registration flags: global components are visible to every application;
// a component registered without it belongs to this application alone.
inline constexpr std::int16_t registerComponentGlobal = 1;

// Registers a component served by entry; it is found like the framework's
// own from then on. NULL for a missing description or entry point.
Component RegisterComponent(const ComponentDescription* description, ComponentRoutine entry, std::int16_t global);
// Takes a registered component out again; refused (paramErr) while an
// instance of it is open.
OSErr UnregisterComponent(Component component);
// Whether the component is registered with the global flag.
bool ComponentIsGlobal(Component component);

// Opening a registered component sends the open request with the new
// instance; when it fails the close request follows and the instance is
// gone: OpenAComponent answers the status, OpenComponent NULL.
OSErr OpenAComponent(Component component, ComponentInstance* instance);
// The component an instance was opened from.
Component GetComponentFromInstance(ComponentInstance instance);
void SetComponentInstanceStorage(ComponentInstance instance, Handle storage);
Handle GetComponentInstanceStorage(ComponentInstance instance);
// Sends a request to an instance of a registered component;
// badComponentInstance for a NULL instance, badComponentSelector for a
// component without an entry point.
ComponentResult CallComponent(ComponentInstance instance, std::int16_t what,
                              std::initializer_list<std::intptr_t> arguments = {});
// Hands a request received by one component to another instance as it
// stands.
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
