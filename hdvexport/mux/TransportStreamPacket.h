#pragma once
// One 188-byte transport packet: header, adaptation field (PCR, flags,
// stuffing) and payload. Section and null packets hold their whole bytes;
// PES-carrying packets keep only header and adaptation field and point at
// the PES bytes they carry, which copyTo reads in place.

#include "hdvexport/mux/MpegSystemsObject.h"

#include <array>
#include <cstdint>

namespace torvel::mux {

class TransportStreamPacket : public MpegSystemsObject {
public:
    static constexpr int32_t Size = 188;
    enum Kind : int32_t {
        KindPat = 0, KindPmt = 1, KindVideo = 2, KindAudio = 3, KindPcr = 4,
        KindSit = 5, KindNull = 6, KindAudioPack = 7, KindVideoPack = 8,
    };

    TransportStreamPacket() = default;

    // Chooses the adaptation_field_control from kind and payloadLength,
    // writes header and adaptation field, places the payload; returns the
    // payload bytes taken from source.
    int32_t serialize();
    void copyTo(uint8_t* out) const;
    // Renews only the continuity_counter of the stored packet bytes.
    void setStoredContinuity(uint8_t counter);

    int32_t kind = 0;
    int32_t payloadLength = 0;
    int32_t headerLength = 0;
    int32_t payloadBytes = 0;
    int32_t elementaryBytes = 0;
    const uint8_t* payloadStart = nullptr;
    std::array<uint8_t, Size> buffer{};
    uint8_t transport_error_indicator = 0;
    uint8_t payload_unit_start_indicator = 0;
    uint8_t transport_priority = 0;
    int32_t PID = 0;
    uint8_t transport_scrambling_control = 0;
    uint8_t adaptation_field_control = 0;
    uint8_t continuity_counter = 0;
    int32_t adaptationFieldLength = 0;
    uint8_t discontinuityIndicator = 0;
    uint8_t randomAccessIndicator = 0;
    uint8_t esPriorityIndicator = 0;
    uint8_t pcrFlag = 0;
    uint8_t opcrFlag = 0;
    uint8_t splicingPointFlag = 0;
    uint8_t privateDataFlag = 0;
    uint8_t extensionFlag = 0;
    uint64_t pcrBase = 0;
    uint32_t pcrExtension = 0;
    const uint8_t* source = nullptr;
};

}  // namespace torvel::mux
