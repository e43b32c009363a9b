// The framework's components: a fixed list of its clocks, compressors and
// importers, all carrying the platform maker's code.
#include "platform/media/KSComponents.h"
#include "platform/media/KSCompressionSequences.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSTweencode.h"
#include "platform/media/internal/ComponentModel.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// The list never changes, so finding components needs no lock.
std::array<ComponentRecord, 8>& KSComponentList()
{
    static std::array<ComponentRecord, 8> list{{
        {{clockComponentType, kSoundClockSubType, kPlatformManufacturer, 0, 0}},
        {{clockComponentType, systemMicrosecondClock, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kDVCNTSCCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kDVCPALCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kRawCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kTweencodeCodecType, kTweencodeCodecManufacturer, 0, 0}},
        {{MovieImportType, FourCC("AIFF"), kPlatformManufacturer, movieImportSubTypeIsFileExtension, 0}},
        {{GraphicsImporterComponentType, FourCC("TIFF"), kPlatformManufacturer, 0, 0}},
    }};
    return list;
}

bool KSMatches(const ComponentDescription& have, const ComponentDescription& want)
{
    return (!want.componentType || want.componentType == have.componentType) &&
           (!want.componentSubType || want.componentSubType == have.componentSubType) &&
           (!want.componentManufacturer || want.componentManufacturer == have.componentManufacturer) &&
           (have.componentFlags & want.componentFlagsMask) == (want.componentFlags & want.componentFlagsMask);
}

} // namespace

Component FindNextComponent(Component previous, const ComponentDescription* looking)
{
    auto& list = KSComponentList();
    auto it = list.begin();
    if (previous) {
        it = std::find_if(list.begin(), list.end(), [&](const ComponentRecord& c) { return &c == previous; });
        if (it == list.end())
            return nullptr;
        ++it;
    }
    for (; it != list.end(); ++it)
        if (!looking || KSMatches(it->description, *looking))
            return &*it;
    return nullptr;
}

ComponentInstance OpenComponent(Component component)
{
    if (!component)
        return nullptr;
    auto* instance = new ComponentInstanceRecord; // closed with CloseComponent
    instance->component = component;
    return instance;
}

OSErr OpenAComponent(Component component, ComponentInstance* instance)
{
    if (!instance)
        return paramErr;
    *instance = OpenComponent(component);
    return *instance ? noErr : badComponentSelector;
}

ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType)
{
    const ComponentDescription want{componentType, componentSubType, 0, 0, 0};
    return OpenComponent(FindNextComponent(nullptr, &want));
}

OSErr CloseComponent(ComponentInstance instance)
{
    if (!instance)
        return paramErr;
    std::unique_ptr<ComponentInstanceRecord> owned(instance);
    if (owned->imageData)
        DisposeHandle(owned->imageData);
    return noErr;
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
    return instance ? instance->component->description.componentSubType : 0;
}

namespace {

// Whether a compressor of this codec takes the property and the value.
OSErr KSCheckCompressorProperty(OSType codec, OSType propertyClass, OSType propertyID, std::size_t size,
                                const void* value)
{
    if (codec == kTweencodeCodecType && propertyClass == kKSPropertyClass_Tweencode &&
        propertyID == kKSTweencodePropertyID_Preset) {
        if (size != sizeof(OSType) || !value)
            return paramErr;
        OSType preset;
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
    if (OSErr status = KSCheckCompressorProperty(d.componentSubType, propertyClass, propertyID, size, value))
        return status;
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    instance->properties[{propertyClass, propertyID}].assign(bytes, bytes + size);
    return noErr;
}

OSErr KSGetComponentProperty(ComponentInstance instance, OSType propertyClass, OSType propertyID, std::size_t size,
                             void* value, std::size_t* actualSize)
{
    if (!instance)
        return paramErr;
    auto it = instance->properties.find({propertyClass, propertyID});
    if (it == instance->properties.end())
        return kKSPropertyNotSupportedErr;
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
    out->scale = 1000000;
    out->base = nullptr;
    return noErr;
}
