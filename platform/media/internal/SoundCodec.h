#pragma once
// Decoders of compressed sound: each sample of such a media is one packet
// of the codec (or, for DV sound, one DV frame), decoded in order into
// sample frames. Implemented over libavcodec in ffmpeg/, and by the
// decompressors an application registers (KSSoundMix.h).
#include "platform/media/KSSoundMix.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kscodec {

class SoundDecoder {
public:
    virtual ~SoundDecoder() = default;
    // Decodes one packet, appending its frames to out as interleaved
    // floats (1.0 full scale) of Channels() channels.
    virtual OSErr Decode(const std::uint8_t* data, std::size_t size, std::vector<float>* out) = 0;
    virtual int Channels() const = 0;
    // The rate of the decoded frames (0: the media's time scale).
    virtual int SampleRate() const { return 0; }
    // Forgets what came before (before decoding from another place).
    virtual void Flush() {}
    // Packets to decode before the wanted one after a jump, so that it
    // sounds as it does in order (bit reservoirs, overlapping transforms).
    virtual int Preroll() const { return 0; }
};

// The decoder for a sound description's coding; noCodecErr for one that
// neither the application nor libavcodec decodes.
OSErr MakeSoundDecoder(const std::vector<std::uint8_t>& description, std::unique_ptr<SoundDecoder>* decoder);

// The registered decompressor of the format, or NULL.
KSSoundDecompressProc FindSoundDecompressor(OSType format);

} // namespace kscodec
