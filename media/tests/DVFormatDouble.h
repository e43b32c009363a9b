#pragma once
// Installs a video format for the DV layer's tests: the format-bridge
// entry points the layer asks, answered for a DV format, and the project's
// format identifier.
#include <cstdint>

// 1 DV-NTSC, 2 DV-PAL, 5 and 6 their 16:9 forms.
void InstallDVFormat(std::uint8_t formatId);
