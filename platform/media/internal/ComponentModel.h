#pragma once
// The records behind component and instance handles, shared by the files
// that give components their behaviour (clocks, compressors, importers,
// exporters).
#include "platform/media/KSComponents.h"

#include <cstdint>
#include <vector>

struct ComponentRecord {
    ComponentDescription description;
};

struct ComponentInstanceRecord {
    Component component = nullptr;
    // Movie importers: the bytes of sound gathered into one chunk (0: the
    // importer's own choice).
    long chunkSize = 0;
    // Graphics importers: the image data they were given (owned).
    Handle imageData = nullptr;
    // Movie exporters: their settings (an atom container, owned; NULL
    // until set or asked for) and the sound description they were given.
    Handle exportSettings = nullptr;
    std::vector<std::uint8_t> exportSoundDescription;
};
