#pragma once
// The records behind component and instance handles, shared by the files
// that give components their behaviour (clocks, compressors, importers).
#include "platform/media/KSComponents.h"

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
};
