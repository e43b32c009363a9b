#pragma once

namespace mp2enc {

// ISO/IEC 11172-3 Table C.1: the 512 coefficients of the polyphase analysis
// window (C[0] = 0, peak C[256] = 0.035780907).
extern const float kAnalysisWindow[512];

}  // namespace mp2enc
