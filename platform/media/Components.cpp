// The framework's components: a fixed list of its clocks, compressors and
// importers, all carrying the platform maker's code.
#include "platform/media/KSComponents.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/internal/ComponentModel.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <memory>

namespace {

// The list never changes, so finding components needs no lock.
std::array<ComponentRecord, 7>& KSComponentList()
{
    static std::array<ComponentRecord, 7> list{{
        {{clockComponentType, kSoundClockSubType, kPlatformManufacturer, 0, 0}},
        {{clockComponentType, systemMicrosecondClock, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kDVCNTSCCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kDVCPALCodecType, kPlatformManufacturer, 0, 0}},
        {{compressorComponentType, kRawCodecType, kPlatformManufacturer, 0, 0}},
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
