// What open component instances keep for the caller: properties by class
// and ID, an exporter's settings container, a compressor's own settings.
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/internal/ComponentModel.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cstring>

namespace {

// A new handle holding a copy of the bytes; NULL when memory runs out.
Handle KSCopyOfBytes(const void* bytes, std::size_t size)
{
    // A size of 0 still asks for a handle, so callers can take NULL to mean that memory ran out.
    Handle copy = NewHandle(static_cast<Size>(size));
    if (copy && size)
        std::memcpy(*copy, bytes, size);
    return copy;
}

} // namespace

OSErr SetComponentProperty(ComponentInstance instance, ComponentPropertyClass propClass, ComponentPropertyID propID,
                           std::uint32_t size, const void* value)
{
    // A size of 0 may come with a NULL value: the property is then kept as present but empty, and
    // a later get finds it with 0 bytes.
    if (!instance || (size && !value))
        return paramErr;
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    // Keeps its own copy of the bytes; a second set under the same class and ID replaces the old
    // value and its length.
    instance->properties[{propClass, propID}] = std::vector<std::uint8_t>(bytes, bytes + size);
    return noErr;
}

OSErr GetComponentProperty(ComponentInstance instance, ComponentPropertyClass propClass, ComponentPropertyID propID,
                           std::uint32_t bufferSize, void* value, std::uint32_t* actualSize)
{
    if (!instance || (bufferSize && !value))
        return paramErr;
    const auto found = instance->properties.find({propClass, propID});
    if (found == instance->properties.end())
        return kComponentPropertyNotFound;
    // Copies what fits and reports that number, not the stored size: 8 stored bytes read into a
    // buffer of 4 give 4 and noErr.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(bufferSize, found->second.size()));
    if (count)
        std::memcpy(value, found->second.data(), count);
    if (actualSize)
        *actualSize = count;
    return noErr;
}

OSErr ImageCodecGetSettings(ComponentInstance compressor, Handle settings)
{
    if (!compressor || !settings || compressor->component->description.componentType != compressorComponentType)
        return paramErr;
    // No settings are written: the caller's handle comes back with length 0, and MemError tells
    // whether the resize worked.
    SetHandleSize(settings, 0);
    return MemError();
}

OSErr MovieExportSetSettingsFromAtomContainer(ComponentInstance exporter, KSAtomContainer settings)
{
    if (!exporter || !settings || exporter->component->description.componentType != MovieExportType)
        return paramErr;
    const Size size = GetHandleSize(settings);
    if (!KSIsValidAtomContainer(reinterpret_cast<const std::uint8_t*>(*settings), static_cast<std::size_t>(size)))
        return paramErr;
    // The copy is made before the old settings go, so a bad container or a lack of memory leaves
    // the exporter with what it had.
    Handle copy = KSCopyOfBytes(*settings, static_cast<std::size_t>(size));
    if (!copy)
        return memFullErr;
    if (exporter->settings)
        DisposeHandle(exporter->settings);
    exporter->settings = copy;
    return noErr;
}

OSErr MovieExportGetSettingsAsAtomContainer(ComponentInstance exporter, KSAtomContainer* settings)
{
    if (!settings)
        return paramErr;
    *settings = nullptr;
    if (!exporter || exporter->component->description.componentType != MovieExportType)
        return paramErr;
    // An exporter that was given no settings answers with a new empty container, otherwise with a
    // copy; either way the caller owns the result and the exporter keeps its own.
    if (!exporter->settings)
        return KSNewAtomContainer(settings);
    *settings = KSCopyOfBytes(*exporter->settings, static_cast<std::size_t>(GetHandleSize(exporter->settings)));
    return *settings ? noErr : memFullErr;
}
