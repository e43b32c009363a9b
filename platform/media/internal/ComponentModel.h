#pragma once
// The records behind component and instance handles, shared by the files
// that give components their behaviour (clocks, compressors, importers,
// exporters).
#include "platform/media/KSComponents.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

struct ComponentRecord {
    ComponentDescription description;
    // Registered components: their entry point, the global flag and the
    // instances open now.
    ComponentRoutine entry = nullptr;
    std::int16_t global = 0;
    std::atomic<int> openInstances{0};
};

struct ComponentInstanceRecord {
    Component component = nullptr;
    // Movie importers: the bytes of sound gathered into one chunk (0: the
    // importer's own choice).
    long chunkSize = 0;
    // Graphics importers: the image data they were given (owned).
    Handle imageData = nullptr;
    // Properties by class and ID, and the settings container (owned).
    std::map<std::pair<OSType, OSType>, std::vector<std::uint8_t>> properties;
    Handle settings = nullptr;
    // Movie exporters: the sound description they were given.
    std::vector<std::uint8_t> exportSoundDescription;
    // Registered components: the storage the open request attached.
    Handle storage = nullptr;
};
