#pragma once
// The stream headers of ISO/IEC 13818-2 (and 11172-2 for the MPEG-1 stream
// types) written through the context's output writer. Each writer pads to a
// byte boundary, writes its start code and then its fields with the widths of
// the standard. With an index block, the writers also note header positions
// and picture flags in it.

#include <cstddef>
#include <cstdint>

#include "encoder/context/EncoderContext.h"

namespace M2X {

class RCBase;

// The text that opens the encoder's settings user data.
extern const char kEncoderIdentification[];
// Bytes of the settings user data block after its start code.
constexpr size_t kEncoderUserDataBytes = 148;

void writeSequenceHeader(EncoderContext& ctx);
void writeSequenceExtension(EncoderContext& ctx);
void writeSequenceDisplayExtension(EncoderContext& ctx);
// timeCode is the 25-bit time_code of the running time code.
void writeGopHeader(EncoderContext& ctx, uint32_t closedGop, uint32_t timeCode);
// Asks the rate control for the picture's vbv_delay right after the start code.
void writePictureHeader(EncoderContext& ctx, RCBase* rateControl);
void writePictureCodingExtension(EncoderContext& ctx);
void writeSequenceEnd(EncoderContext& ctx);
void writeUserData(EncoderContext& ctx, const uint8_t* bytes, size_t length);
// hasMarkers: the encoder holds chapter markers.
void writeEncoderUserData(EncoderContext& ctx, bool hasMarkers);
// The settings summary of the user data, as formatted.
size_t FormatEncoderSettingsSummary(const EncoderContext& ctx, bool hasMarkers, char* out, size_t capacity);

}  // namespace M2X
