#pragma once
// Constant tables of the MPEG-2 video header parser (ISO/IEC 13818-2).

#include <cstdint>

// The zig-zag scan: raster position of the n-th coefficient in scan order.
extern const uint8_t kMP2DecZigZagScan[64];
// The default intra quantiser matrix, in raster order.
extern const uint8_t kMP2DecDefaultIntraQuantizerMatrix[64];
