// The framework's components: a fixed list of its clocks, compressors and
// importers, all carrying the platform maker's code, and the components the
// application registers with entry points of their own.
#include "platform/media/KSComponents.h"
#include "platform/media/KSCompressionSequences.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieImport.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSTweencode.h"
#include "platform/media/internal/ComponentModel.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>

namespace {

// The list never changes, so finding components needs no lock. Movie
// exporters ('spit') are named by the file type they write; the sound file
// exporter carries the sound maker's code, as the framework's own does.
std::array<ComponentRecord, 25>& KSComponentList()
{
    // Built on the first call and kept for the whole run, so the address of a record can serve as
    // its Component. The order matters: a search with open fields takes the first entry that fits.
    static std::array<ComponentRecord, 25> list{{
        {{clockComponentType, kSoundClockSubType, kPlatformManufacturer, 0, 0}},
        {{clockComponentType, systemMicrosecondClock, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kDVCNTSCCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kDVCPALCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kRawCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kPhotoJPEGCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kTweencodeCodecType, kTweencodeCodecManufacturer, 0, 0}},
        {{MovieImportType, FourCC("AIFF"), kPlatformManufacturer, movieImportSubTypeIsFileExtension, 0}},
        {{MovieImportType, FourCC("WAVE"), kPlatformManufacturer, movieImportSubTypeIsFileExtension, 0}},
        {{MovieImportType, FourCC("MPG3"), kPlatformManufacturer, movieImportSubTypeIsFileExtension, 0}},
        {{MovieImportType, FourCC("M4A "), kPlatformManufacturer, movieImportSubTypeIsFileExtension, 0}},
        {{MovieImportType, FourCC("dvc!"), kPlatformManufacturer, movieImportSubTypeIsFileExtension, 0}},
        {{MovieImportType, FourCC("mpg4"), kPlatformManufacturer, movieImportSubTypeIsFileExtension, 0}},
        {{MovieImportType, FourCC("VfW "), kPlatformManufacturer, movieImportSubTypeIsFileExtension, 0}},
        {{GraphicsImporterComponentType, FourCC("TIFF"), kPlatformManufacturer, 0, 0}},
        {{GraphicsImporterComponentType, FourCC("JPEG"), kPlatformManufacturer, 0, 0}},
        {{GraphicsImporterComponentType, FourCC("PNGf"), kPlatformManufacturer, 0, 0}},
        {{GraphicsImporterComponentType, FourCC("BMPf"), kPlatformManufacturer, 0, 0}},
        {{GraphicsImporterComponentType, FourCC("GIFf"), kPlatformManufacturer, 0, 0}},
        {{MovieExportType, FourCC("MooV"), kPlatformManufacturer, 0, 0}},
        {{MovieExportType, FourCC("dvc!"), kPlatformManufacturer, 0, 0}},
        {{MovieExportType, FourCC("mpg4"), kPlatformManufacturer, 0, 0}},
        {{MovieExportType, FourCC("3gpp"), kPlatformManufacturer, 0, 0}},
        {{MovieExportType, FourCC("AIFF"), kSoundManufacturer, 0, 0}},
    }};
    return list;
}

// A zero type, subtype or manufacturer in want accepts whatever the component has. Flags are
// compared just in the bits that want's mask selects, so a mask of 0 leaves them out of the match.
bool KSMatches(const ComponentDescription& have, const ComponentDescription& want)
{
    return (!want.componentType || want.componentType == have.componentType) &&
           (!want.componentSubType || want.componentSubType == have.componentSubType) &&
           (!want.componentManufacturer || want.componentManufacturer == have.componentManufacturer) &&
           (have.componentFlags & want.componentFlagsMask) == (want.componentFlags & want.componentFlagsMask);
}

// Registered components; a list keeps every record where it is while
// others come and go.
struct KSRegistered {
    // Guards the list's links while components are added, removed or searched. It isn't held while
    // an entry routine runs, so such a routine can itself find or register components.
    std::mutex lock;
    std::list<ComponentRecord> components;
};
KSRegistered& KSRegisteredComponents()
{
    static KSRegistered registered;
    return registered;
}

// The one place where requests from CallComponent and DelegateComponentCall reach an entry
// routine; opening and closing call the routine directly.
ComponentResult KSSend(ComponentInstance instance, ComponentParameters* params)
{
    if (!instance)
        return badComponentInstanceResult;
    ComponentRoutine entry = instance->component->entry;
    // A component without an entry routine can be opened and closed, but requests sent to it end
    // here.
    if (!entry)
        return badComponentSelectorResult;
    return entry(params, instance->storage);
}

// Packs a selector and its arguments into the block that entry routines read. Slots that get no
// argument stay zero.
ComponentParameters KSRequest(std::int16_t what, std::initializer_list<std::intptr_t> arguments)
{
    ComponentParameters params{};
    params.what = what;
    std::size_t n = 0;
    // Arguments beyond the slots of the block are dropped without an error, so a caller has to
    // keep within that number.
    for (std::intptr_t argument : arguments)
        if (n < std::size(params.params))
            params.params[n++] = argument;
    // The size counts bytes, not arguments: two arguments on a 64-bit platform give 16.
    params.paramSize = static_cast<std::uint8_t>(n * sizeof(std::intptr_t));
    return params;
}

} // namespace

// To walk through the matches, a caller passes NULL first and then the component it got last; NULL
// as the result ends the walk. With looking NULL, the descriptions aren't compared.
Component FindNextComponent(Component previous, const ComponentDescription* looking)
{
    // The framework's own first, then the registered ones in the order they came.
    auto& list = KSComponentList();
    // False until the walk has passed previous. The record that equals previous is itself skipped,
    // so the search goes on with the one behind it, if need be across the border between the two
    // lists.
    bool seen = previous == nullptr;
    for (ComponentRecord& c : list) {
        if (!seen) {
            seen = &c == previous;
            continue;
        }
        if (!looking || KSMatches(c.description, *looking))
            return &c;
    }
    KSRegistered& registered = KSRegisteredComponents();
    // Held until the return, so that no registered component comes or goes while the list is
    // walked.
    std::lock_guard<std::mutex> hold(registered.lock);
    for (ComponentRecord& c : registered.components) {
        if (!seen) {
            seen = &c == previous;
            continue;
        }
        if (!looking || KSMatches(c.description, *looking))
            return &c;
    }
    // Also reached when previous is in neither list, for example because it was unregistered
    // during the walk: seen then stays false and nothing matches.
    return nullptr;
}

Component RegisterComponent(const ComponentDescription* description, ComponentRoutine entry, std::int16_t global)
{
    // An entry routine is required here, since without one the component could answer no request.
    if (!description || !entry)
        return nullptr;
    KSRegistered& registered = KSRegisteredComponents();
    std::lock_guard<std::mutex> hold(registered.lock);
    // The record is built in place inside the list, and its address is what the caller gets as the
    // Component. A container that moves its elements would break those pointers.
    ComponentRecord& record = registered.components.emplace_back();
    record.description = *description;
    record.entry = entry;
    // Keeps the global bit alone; ComponentIsGlobal tests the result against 0.
    record.global = global & registerComponentGlobal;
    return &record;
}

OSErr UnregisterComponent(Component component)
{
    KSRegistered& registered = KSRegisteredComponents();
    std::lock_guard<std::mutex> hold(registered.lock);
    // Compares addresses and doesn't read through component, so a pointer to a record that is
    // already gone, or to one of the framework's own, gives invalidComponentID.
    auto it = std::find_if(registered.components.begin(), registered.components.end(),
                           [&](const ComponentRecord& c) { return &c == component; });
    if (it == registered.components.end())
        return invalidComponentID;
    // Open instances point to this record, and CloseComponent still needs its entry routine and
    // count, so it has to stay until they are closed.
    if (it->openInstances.load() > 0)
        return paramErr;
    registered.components.erase(it);
    return noErr;
}

bool ComponentIsGlobal(Component component) { return component && component->global != 0; }

// Creates the instance record, lets the entry routine set itself up, and hands the record over
// once that has worked. On failure the caller's instance is NULL.
OSErr OpenAComponent(Component component, ComponentInstance* instance)
{
    if (!instance)
        return paramErr;
    *instance = nullptr;
    if (!component)
        return badComponentSelector;
    auto opened = std::make_unique<ComponentInstanceRecord>();
    opened->component = component;
    if (component->entry) {
        // The argument is the new instance, so the routine can already attach its storage with
        // SetComponentInstanceStorage while it opens.
        ComponentParameters open = KSRequest(kComponentOpenSelect, {reinterpret_cast<std::intptr_t>(opened.get())});
        // Storage is NULL in this call because the instance has none yet.
        const ComponentResult status = component->entry(&open, nullptr);
        if (status != noErr) {
            // A failed open is followed by a close request, carrying whatever storage the routine
            // had attached by then, so it can release a half-finished set-up. The result of that
            // close is ignored and the open's error is returned.
            ComponentParameters close = KSRequest(kComponentCloseSelect, {reinterpret_cast<std::intptr_t>(opened.get())});
            component->entry(&close, opened->storage);
            return static_cast<OSErr>(status);
        }
    }
    // Counted after the open succeeded, so a failed attempt doesn't keep the component from being
    // unregistered.
    ++component->openInstances;
    *instance = opened.release(); // closed with CloseComponent
    return noErr;
}

// Drops the error code: a caller that needs the reason for a NULL result uses OpenAComponent.
ComponentInstance OpenComponent(Component component)
{
    ComponentInstance instance = nullptr;
    OpenAComponent(component, &instance);
    return instance;
}

// Takes the first match, the framework's own before registered ones. A subtype of 0 leaves the
// choice to the list: for MovieExportType that is the 'MooV' exporter. Without a match,
// OpenComponent gets NULL and returns NULL.
ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType)
{
    const ComponentDescription want{componentType, componentSubType, 0, 0, 0};
    return OpenComponent(FindNextComponent(nullptr, &want));
}

OSErr CloseComponent(ComponentInstance instance)
{
    if (!instance)
        return paramErr;
    // Takes over the record, which is freed on return whatever the close routine answers. Until
    // then instance stays usable for the calls below.
    std::unique_ptr<ComponentInstanceRecord> owned(instance);
    if (owned->imageData)
        DisposeHandle(owned->imageData);
    if (owned->settings)
        DisposeHandle(owned->settings);
    Component component = instance->component;
    ComponentResult status = noErr;
    if (component->entry) {
        ComponentParameters close = KSRequest(kComponentCloseSelect, {reinterpret_cast<std::intptr_t>(instance)});
        // The storage handle isn't disposed here as imageData and settings are, so the component's
        // routine has to release what it attached.
        status = component->entry(&close, instance->storage);
    }
    // Comes after the close request, so UnregisterComponent still refuses while the routine is
    // running. An error from the routine is passed on, but the instance is closed all the same.
    --component->openInstances;
    return static_cast<OSErr>(status);
}

Component GetComponentFromInstance(ComponentInstance instance) { return instance ? instance->component : nullptr; }

void SetComponentInstanceStorage(ComponentInstance instance, Handle storage)
{
    if (instance)
        instance->storage = storage;
}

Handle GetComponentInstanceStorage(ComponentInstance instance) { return instance ? instance->storage : nullptr; }

ComponentResult CallComponent(ComponentInstance instance, std::int16_t what, std::initializer_list<std::intptr_t> arguments)
{
    // The block lives on this stack frame, so an entry routine must not keep a pointer to it after
    // it returns.
    ComponentParameters params = KSRequest(what, arguments);
    return KSSend(instance, &params);
}

ComponentResult DelegateComponentCall(ComponentParameters* original, ComponentInstance instance)
{
    if (!original)
        return paramErr;
    // The target gets the caller's block unchanged, selector and arguments included, but together
    // with its own storage instead of the caller's.
    return KSSend(instance, original);
}

ComponentResult ComponentFunctionImplemented(ComponentInstance instance, std::int16_t what)
{
    // The selector asked about travels as the argument. An instance without an entry routine
    // answers badComponentSelectorResult, so a caller shouldn't take a nonzero result for a yes.
    return CallComponent(instance, kComponentCanDoSelect, {what});
}

ComponentResult GetComponentVersion(ComponentInstance instance)
{
    return CallComponent(instance, kComponentVersionSelect);
}

OSErr GetComponentInfo(Component component, ComponentDescription* description)
{
    if (!component || !description)
        return paramErr;
    *description = component->description;
    return noErr;
}

OSType GetComponentInstanceSubType(ComponentInstance instance)
{
    // The 0 for a NULL instance can't be told from a subtype that is itself 0.
    return instance ? instance->component->description.componentSubType : 0;
}

namespace {

// Whether a compressor of this codec takes the property and the value.
OSErr KSCheckCompressorProperty(OSType codec, OSType propertyClass, OSType propertyID, std::size_t size,
                                const void* value)
{
    if (codec == kTweencodeCodecType && propertyClass == kKSPropertyClass_Tweencode &&
        propertyID == kKSTweencodePropertyID_Preset) {
        // The preset has to come as exactly one OSType; a longer value is refused, not cut.
        if (size != sizeof(OSType) || !value)
            return paramErr;
        OSType preset;
        // Copied out instead of read through a cast, as value need not be aligned for an OSType.
        std::memcpy(&preset, value, sizeof preset);
        return preset == kKSTweencodePreset720p || preset == kKSTweencodePreset1080i ? noErr : paramErr;
    }
    return kKSPropertyNotSupportedErr;
}

} // namespace

OSErr KSSetComponentProperty(ComponentInstance instance, OSType propertyClass, OSType propertyID, std::size_t size,
                             const void* value)
{
    if (!instance)
        return paramErr;
    const ComponentDescription& d = instance->component->description;
    if (d.componentType != compressorComponentType)
        return kKSPropertyNotSupportedErr;
    // Checked before storing, so a refused value leaves an earlier one in place.
    if (OSErr status = KSCheckCompressorProperty(d.componentSubType, propertyClass, propertyID, size, value))
        return status;
    if (size > UINT32_MAX)
        return paramErr;
    // Lands in the same map that GetComponentProperty and KSGetComponentProperty read, so either
    // getter finds it.
    return SetComponentProperty(instance, propertyClass, propertyID, static_cast<std::uint32_t>(size), value);
}

OSErr KSGetComponentProperty(ComponentInstance instance, OSType propertyClass, OSType propertyID, std::size_t size,
                             void* value, std::size_t* actualSize)
{
    if (!instance)
        return paramErr;
    auto it = instance->properties.find({propertyClass, propertyID});
    if (it == instance->properties.end())
        return kKSPropertyNotSupportedErr;
    // Reports the full stored size even when value is NULL or the buffer is short, unlike
    // GetComponentProperty. With 4 bytes stored and a size of 2, 2 are copied and 4 reported; a
    // caller can ask for the size first and fetch the bytes after.
    if (actualSize)
        *actualSize = it->second.size();
    if (value)
        std::memcpy(value, it->second.data(), std::min(size, it->second.size()));
    return noErr;
}

ComponentResult ClockGetTime(ComponentInstance clock, TimeRecord* out)
{
    if (!clock || !out || clock->component->description.componentType != clockComponentType)
        return paramErr;
    // Both clocks count the monotonic clock in microseconds: it never
    // jumps, so a time base driven by it runs steadily. The sound clock
    // answers the same until the sound output has a clock of its own.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    out->value = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // The scale gives the units per second, so a value of 2500000 stands for 2.5 seconds. It has
    // to agree with the microseconds cast above.
    out->scale = 1000000;
    out->base = nullptr;
    return noErr;
}
