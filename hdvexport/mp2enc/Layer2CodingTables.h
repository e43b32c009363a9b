#pragma once

// Constant tables of the Layer II frame coder (ISO/IEC 11172-3 Annex B and C).

#include <cstdint>

namespace mp2enc {

// Scale factors 2 * 2^(-j/3), j = 0..62 (Table B.1); entry 63 stands for
// subbands that are not coded.
extern const float kScaleFactors[64];

// A and B columns of Table C.5 by quantiser class.
extern const float kQuantA[17];
extern const float kQuantB[17];

// 0 dB for no allocation, then the SNR column of Table C.5.
extern const float kSnrTable[18];

// Scale-factor bits by scfsi.
extern const int32_t kScaleFactorBits[4];

// Transmission patterns of Table C.4 by the classes of the two differences.
extern const uint16_t kTransmissionPatterns[5][5];

}  // namespace mp2enc
