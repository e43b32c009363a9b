/*
 * Lays out one 188-byte transport packet from the fields set by its owner. serialize first splits
 * the packet between adaptation field and payload according to kind, then writes the header and
 * returns how many bytes of source it used, so that the caller can advance. PES payload is not
 * copied but only pointed to, so source must stay valid until copyTo joins the two parts. Sections
 * and null payloads are built inside buffer.
 */
#include "hdvexport/mux/TransportStreamPacket.h"

#include <algorithm>
#include <cstring>

namespace torvel::mux {

namespace {

bool carriesPes(int32_t kind) {
    return kind == TransportStreamPacket::KindVideo || kind == TransportStreamPacket::KindAudio ||
           kind == TransportStreamPacket::KindAudioPack || kind == TransportStreamPacket::KindVideoPack;
}

bool carriesSection(int32_t kind) {
    return kind == TransportStreamPacket::KindPat || kind == TransportStreamPacket::KindPmt ||
           kind == TransportStreamPacket::KindSit;
}

}  // namespace

int32_t TransportStreamPacket::serialize() {
    transport_error_indicator = 0;
    transport_priority = 0;
    transport_scrambling_control = 0;
    discontinuityIndicator = 0;
    esPriorityIndicator = 0;
    opcrFlag = 0;
    splicingPointFlag = 0;
    privateDataFlag = 0;
    extensionFlag = 0;

    const int32_t l = std::max(payloadLength, 0);
    if (carriesPes(kind)) {
        // Short payloads are pushed to the packet's end by a longer adaptation field: 100 bytes
        // leave a field length of 83 and a header of 88. At 183 bytes the length byte alone, with
        // value 0, fills the gap. A packet that also carries a PCR must have at most 176 payload
        // bytes, to leave room for the flags and six PCR bytes.
        if (l >= 184) {
            adaptation_field_control = 1;
            payloadBytes = 184;
            adaptationFieldLength = 0;
        } else {
            adaptation_field_control = 3;
            payloadBytes = l;
            adaptationFieldLength = 183 - l;
        }
    } else if (carriesSection(kind)) {
        // A section longer than one packet is cut to what fits; the sections
        // written here are far shorter.
        const int32_t withPointer = std::min(l + 1, 184);
        adaptation_field_control = withPointer == 184 ? 1 : 3;
        payloadBytes = withPointer;
        adaptationFieldLength = withPointer == 184 ? 0 : 183 - withPointer;
    } else if (kind == KindPcr) {
        // A PCR packet has no payload; its adaptation field fills everything after the length
        // byte.
        adaptation_field_control = 2;
        payloadBytes = 0;
        adaptationFieldLength = 183;
    } else {
        adaptation_field_control = 1;
        payloadBytes = 184;
        adaptationFieldLength = 0;
    }

    uint8_t* b = buffer.data();
    b[0] = 0x47;
    b[1] = static_cast<uint8_t>(transport_error_indicator << 7 | payload_unit_start_indicator << 6 |
                                transport_priority << 5 | ((PID >> 8) & 0x1F));
    b[2] = static_cast<uint8_t>(PID);
    b[3] = static_cast<uint8_t>(transport_scrambling_control << 6 | adaptation_field_control << 4 |
                                (continuity_counter & 15));
    headerLength = 4;
    if (adaptation_field_control & 2) {
        b[4] = static_cast<uint8_t>(adaptationFieldLength);
        headerLength = 5;
        if (adaptationFieldLength > 0) {
            b[5] = static_cast<uint8_t>(discontinuityIndicator << 7 | randomAccessIndicator << 6 |
                                        esPriorityIndicator << 5 | pcrFlag << 4 | opcrFlag << 3 |
                                        splicingPointFlag << 2 | privateDataFlag << 1 | extensionFlag);
            int32_t at = 6;
            if (pcrFlag) {
                // The base is cut to 33 bits, whose lowest bit shares a byte with six reserved
                // bits and the extension's top bit. Base 1 with extension 299 ends in 0xFF, 0x2B.
                const uint64_t base = pcrBase & ((uint64_t{1} << 33) - 1);
                b[6] = static_cast<uint8_t>(base >> 25);
                b[7] = static_cast<uint8_t>(base >> 17);
                b[8] = static_cast<uint8_t>(base >> 9);
                b[9] = static_cast<uint8_t>(base >> 1);
                b[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E | ((pcrExtension >> 8) & 1));
                b[11] = static_cast<uint8_t>(pcrExtension);
                at = 12;
            }
            headerLength = Size - payloadBytes;
            std::memset(b + at, 0xFF, static_cast<size_t>(headerLength - at));
        }
    }
    if (!(adaptation_field_control & 1)) {
        payloadStart = nullptr;
        return 0;
    }
    if (carriesSection(kind)) {
        payloadStart = b + headerLength;
        b[headerLength] = 0;  // pointer_field
        const int32_t n = Size - headerLength - 1;
        // The section is copied because the pointer_field has to stand directly before it.
        std::memcpy(b + headerLength + 1, source, static_cast<size_t>(n));
        return n;
    }
    if (kind == KindNull) {
        payloadStart = b + headerLength;
        std::memset(b + headerLength, 0, static_cast<size_t>(Size - headerLength));
        return 0;
    }
    payloadStart = source;
    return Size - headerLength;
}

void TransportStreamPacket::copyTo(uint8_t* out) const {
    // serialize leaves at least 4 here, so 0 means that buffer is taken as a complete packet.
    if (headerLength == 0) {
        std::memcpy(out, buffer.data(), Size);
        return;
    }
    std::memcpy(out, buffer.data(), static_cast<size_t>(headerLength));
    if (payloadStart) std::memcpy(out + headerLength, payloadStart, static_cast<size_t>(payloadBytes));
}

void TransportStreamPacket::setStoredContinuity(uint8_t counter) {
    // Changes only the counter's four bits in the written header; the scrambling and adaptation
    // bits stay, as does the continuity_counter field.
    buffer[3] = static_cast<uint8_t>((buffer[3] & 0xF0) | (counter & 15));
}

}  // namespace torvel::mux
