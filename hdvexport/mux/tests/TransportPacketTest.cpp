/*
 * Pins the exact bytes that transport packets, the PAT, PMT and SIT sections and the CRC function
 * produce. The tests fill in public fields, call serialize() and compare the result with literal
 * bytes, so serialize() has to come before the buffer is read. Section tests share two helpers:
 * one compares a run of bytes from an offset, the other checks the CRC and the filling behind it.
 * The last test joins both halves by sending a section through a packet.
 */
#include "hdvexport/mux/MpegCrc32.h"
#include "hdvexport/mux/ProgramAssociationSection.h"
#include "hdvexport/mux/ProgramMapSection.h"
#include "hdvexport/mux/SelectionInformationTable.h"
#include "hdvexport/mux/TransportStreamPacket.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace torvel::mux {
namespace {

// Copies the packet as last serialized; fields changed since then need another serialize() first.
std::array<uint8_t, 188> bytesOf(const TransportStreamPacket& p) {
    std::array<uint8_t, 188> out{};
    p.copyTo(out.data());
    return out;
}

// An adaptation field of 183 - taken bytes fills the packet: 4 header bytes, 1 length byte, the
// field and the payload make 188. One payload byte therefore needs a field of 182. At 183 the
// field is the length byte alone, with length 0 and no flags byte, and at 184 there is no field,
// which the table marks as -1. In those cases the random access flag has no place to go.
TEST(TransportStreamPacket, PesDataPacketsStuffShortPayloadsThroughTheAdaptationField) {
    std::vector<uint8_t> pes(300);
    for (size_t i = 0; i < pes.size(); ++i) pes[i] = static_cast<uint8_t>(i);
    const struct {
        int32_t offered, taken, control, adaptationLength;
    } cases[] = {{300, 184, 1, -1}, {184, 184, 1, -1}, {183, 183, 3, 0}, {182, 182, 3, 1}, {1, 1, 3, 182},
                 {0, 0, 3, 183}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        TransportStreamPacket p;
        p.kind = TransportStreamPacket::KindVideo;
        p.PID = 0x1000;
        p.payload_unit_start_indicator = 1;
        p.randomAccessIndicator = 1;
        p.continuity_counter = 9;
        p.source = pes.data();
        p.payloadLength = c.offered;
        EXPECT_EQ(p.serialize(), c.taken);
        const auto b = bytesOf(p);
        EXPECT_EQ(b[0], 0x47);
        // 0x40 for the unit start plus 0x10, the high bits of PID 0x1000.
        EXPECT_EQ(b[1], 0x50);
        EXPECT_EQ(b[2], 0x00);
        EXPECT_EQ(b[3], c.control << 4 | 9);
        if (c.adaptationLength >= 0) {
            EXPECT_EQ(b[4], c.adaptationLength);
            if (c.adaptationLength > 0) { EXPECT_EQ(b[5], 0x40); } // random_access_indicator travels
            for (int i = 6; i < 188 - c.taken; ++i) ASSERT_EQ(b[i], 0xFF) << i;
        }
        for (int i = 0; i < c.taken; ++i) ASSERT_EQ(b[188 - c.taken + i], pes[i]) << i;
    }
}

TEST(TransportStreamPacket, PcrPacketLayout) {
    TransportStreamPacket p;
    p.kind = TransportStreamPacket::KindPcr;
    p.PID = 0x0134;
    p.randomAccessIndicator = 1;
    p.pcrFlag = 1;
    p.pcrBase = 1;
    p.pcrExtension = 0;
    EXPECT_EQ(p.serialize(), 0);
    auto b = bytesOf(p);
    // 0xB7 is 183, so the adaptation field takes the whole packet and control 2 announces no
    // payload. 0x50 joins the random access flag 0x40 and the PCR flag 0x10. In 0xFE the top bit
    // is the lowest bit of base 1, the next six are reserved ones and the last is the high bit of
    // the extension.
    const uint8_t head[12] = {0x47, 0x01, 0x34, 0x20, 0xB7, 0x50, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x00};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(b[i], head[i]) << i;
    for (int i = 12; i < 188; ++i) ASSERT_EQ(b[i], 0xFF) << i;

    // The largest base and extension check the bit packing at its limits: 299 is 0x12B, so its
    // ninth bit sets the end of the fifth byte and 0x2B follows.
    p.pcrBase = (uint64_t{1} << 33) - 1;
    p.pcrExtension = 299;
    p.serialize();
    b = bytesOf(p);
    const uint8_t pcr[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2B};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b[6 + i], pcr[i]) << i;
}

TEST(TransportStreamPacket, NullPacketIsAllZeroPayload) {
    TransportStreamPacket p;
    p.kind = TransportStreamPacket::KindNull;
    p.PID = 0x1FFF;
    p.continuity_counter = 15;
    p.serialize();
    const auto b = bytesOf(p);
    EXPECT_EQ(b[0], 0x47);
    EXPECT_EQ(b[1], 0x1F);
    EXPECT_EQ(b[2], 0xFF);
    EXPECT_EQ(b[3], 0x1F);
    for (int i = 4; i < 188; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(MpegCrc32, SectionFollowedByItsCrcSumsToZero) {
    const uint8_t data[] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE0, 0x6E};
    const uint32_t crc = ComputeMpegCRC32(data, sizeof data);
    uint8_t withCrc[sizeof data + 4];
    std::copy(std::begin(data), std::end(data), withCrc);
    // The CRC goes in with its most significant byte first; in another order the sum over data and
    // CRC would not come to zero.
    withCrc[12] = static_cast<uint8_t>(crc >> 24);
    withCrc[13] = static_cast<uint8_t>(crc >> 16);
    withCrc[14] = static_cast<uint8_t>(crc >> 8);
    withCrc[15] = static_cast<uint8_t>(crc);
    EXPECT_EQ(ComputeMpegCRC32(withCrc, sizeof withCrc), 0u);
    // The check value of this CRC variant over "123456789".
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ComputeMpegCRC32(check, sizeof check), 0x0376E6E7u);
}

void expectBytes(const uint8_t* got, std::initializer_list<int> want, int from = 0) {
    int i = from;
    for (int w : want) {
        EXPECT_EQ(got[i], w) << "byte " << i;
        ++i;
    }
}

// sectionBytes counts the whole section with its 4 CRC bytes, which is the section length field
// plus 3. The rest up to 183 must be 0xFF; one more byte of the 184-byte payload is left for the
// pointer field.
void expectSectionClosed(const uint8_t* b, int sectionBytes) {
    EXPECT_EQ(ComputeMpegCRC32(b, static_cast<uint32_t>(sectionBytes)), 0u);
    for (int i = sectionBytes; i < 183; ++i) ASSERT_EQ(b[i], 0xFF) << i;
}

TEST(ProgramAssociationSection, ModeOneAndModeFourLayouts) {
    ProgramAssociationSection pat;
    pat.mode = 1;
    pat.programCount = 1;
    pat.programNumber = 1;
    pat.programMapPid = 0x6E;
    pat.serialize();
    EXPECT_EQ(pat.size, 183);
    // Length 0x0D is 5 bytes of header after the length field, 4 for the program and 4 of CRC, so
    // the section ends at 3 + 13 = 16. Mode 4 below adds a 4-byte entry for program 0 with the
    // network PID, hence 0x11 and 20.
    expectBytes(pat.buffer.data(), {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE0, 0x6E});
    expectSectionClosed(pat.buffer.data(), 16);

    ProgramAssociationSection sony;
    sony.mode = 4;
    sony.programCount = 1;
    sony.programNumber = 100;
    sony.programMapPid = 0x81;
    sony.networkPid = 0x1F;
    sony.serialize();
    expectBytes(sony.buffer.data(),
                {0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x1F, 0x00, 0x64, 0xE0, 0x81});
    expectSectionClosed(sony.buffer.data(), 20);
}

// streamCount has to match the two lists, which run in parallel. Audio (0x03) is listed before
// video (0x02) here, yet the tests expect the video entry first in the section.
ProgramMapSection pmtFor(int32_t mode, uint8_t frameRateCode) {
    ProgramMapSection pmt;
    pmt.mode = mode;
    const bool sony = mode == 4;
    pmt.programNumber = sony ? 100 : 1;
    pmt.pcrPid = sony ? 0x134 : 0xFFF;
    pmt.streamCount = sony ? 4 : 2;
    pmt.streamTypes = {0x03, 0x02};
    pmt.elementaryPids = {sony ? 0x814 : 0x1002, sony ? 0x810 : 0x1000};
    if (sony) {
        pmt.streamTypes.insert(pmt.streamTypes.end(), {0xA0, 0xA1});
        pmt.elementaryPids.insert(pmt.elementaryPids.end(), {0x815, 0x811});
    }
    pmt.maximumBitrate = 49400;
    pmt.frameRateCode = frameRateCode;
    pmt.profileAndLevel = 0x46;
    pmt.chromaFormat = 1;
    pmt.serialize();
    return pmt;
}

TEST(ProgramMapSection, ModeFourCarriesTheTshvRegistrationAndFourStreams) {
    for (uint8_t code : {uint8_t{4}, uint8_t{3}}) {
        SCOPED_TRACE(code);
        const auto pmt = pmtFor(4, code);
        const uint8_t* b = pmt.buffer.data();
        // 9 fixed bytes, 13 of program descriptors, 4 streams of 5 bytes and 4 of CRC make 46. The
        // stream loop therefore starts at byte 12 + 13 = 25.
        EXPECT_EQ(pmt.sectionLength, 46);
        expectBytes(b, {0x02, 0xB0, 46, 0x00, 0x64, 0xC1, 0x00, 0x00, 0xE1, 0x34, 0xF0, 13});
        expectBytes(b, {0x05, 0x0B, 'T', 'S', 'H', 'V', 0xFF, 0x10, code == 3 ? 0x80 : 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                    12);
        expectBytes(b, {0x02, 0xE8, 0x10, 0xF0, 0x00, 0x03, 0xE8, 0x14, 0xF0, 0x00, 0xA0, 0xE8, 0x15, 0xF0, 0x00,
                        0xA1, 0xE8, 0x11, 0xF0, 0x00},
                    25);
        expectSectionClosed(b, 49);
    }
}

TEST(ProgramMapSection, ModeThreeDescriptors) {
    for (uint8_t code : {uint8_t{3}, uint8_t{4}}) {
        SCOPED_TRACE(code);
        const auto pmt = pmtFor(3, code);
        const uint8_t* b = pmt.buffer.data();
        EXPECT_EQ(pmt.sectionLength, 23 + 13 + (3 + 5 + 5) + (3 + 5));
        // The bytes after 0x0E, 3 hold the maximum bitrate behind two reserved one bits: 0xC0F8 is
        // 49400.
        expectBytes(b, {0x05, 10, 'M', 'T', 'R', 'M', 0x09, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0E, 3, 0xC0, 0xC0, 0xF8,
                        0x88, 4, 0x0F, 0xFF, 0xFC, 0xFC},
                    12);
        // The frame rate code sits three bits up: 3 << 3 | 2 is 0x1A and 4 << 3 | 2 is 0x22.
        expectBytes(b, {0x02, 0xF0, 0x00, 0xF0, 8, 0x02, 3, code == 3 ? 0x1A : 0x22, 0x46, 0x5F, 0x52, 1, 0x00,
                        0x03, 0xF0, 0x02, 0xF0, 3, 0x52, 1, 0x10},
                    35);
        expectSectionClosed(b, pmt.sectionLength + 3);
    }
}

TEST(ProgramMapSection, ModeOneWithoutSequenceInformationHasNoVideoDescriptor) {
    const auto pmt = pmtFor(1, 0);
    const uint8_t* b = pmt.buffer.data();
    EXPECT_EQ(pmt.sectionLength, 5 + 13 + 10);
    expectBytes(b, {0xF0, 5, 0x0E, 3, 0xC0, 0xC0, 0xF8, 0x02, 0xF0, 0x00, 0xF0, 0x00, 0x03, 0xF0, 0x02, 0xF0, 0x00},
                10);
    expectSectionClosed(b, 31);
}

TEST(SelectionInformationTable, PeakRateByMode) {
    for (int32_t mode : {3, 4}) {
        SCOPED_TRACE(mode);
        SelectionInformationTable sit;
        sit.mode = mode;
        sit.serviceId = mode == 4 ? 100 : 1;
        sit.serialize();
        // The rate takes 22 bits behind two reserved ones: 82500 is 0x14244 and becomes C1 42 44,
        // while 49275 is 0xC07B and becomes C0 C0 7B.
        const uint32_t peak = mode == 4 ? 82500 : 49275;
        expectBytes(sit.buffer.data(),
                    {0x7F, 0xB0, 0x19, 0xFF, 0xFF, 0xC1, 0x00, 0x00, 0xF0, 0x0A, 0x63, 8,
                     static_cast<int>(0xC0 | (peak >> 16)), static_cast<int>((peak >> 8) & 0xFF),
                     static_cast<int>(peak & 0xFF), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, mode == 4 ? 100 : 1, 0x80,
                     0x00});
        expectSectionClosed(sit.buffer.data(), 28);
    }
}

TEST(TransportStreamPacket, SectionPacketIsPointerFieldAndSection) {
    ProgramAssociationSection pat;
    pat.mode = 3;
    pat.programCount = 1;
    pat.programNumber = 1;
    pat.programMapPid = 0x6E;
    pat.networkPid = 0x1F;
    pat.serialize();
    TransportStreamPacket p;
    p.kind = TransportStreamPacket::KindPat;
    p.payload_unit_start_indicator = 1;
    p.source = pat.buffer.data();
    p.payloadLength = pat.size;
    EXPECT_EQ(p.serialize(), 183);
    // Changes the continuity counter in the bytes already serialized, so it has to follow
    // serialize(). The packet then shows 0x15, payload only: for a section, the pointer field and
    // 183 bytes fill the 184, where 183 bytes of PES data need an adaptation field.
    p.setStoredContinuity(5);
    const auto b = bytesOf(p);
    expectBytes(b.data(), {0x47, 0x40, 0x00, 0x15, 0x00, 0x00, 0xB0});
    for (int i = 0; i < 183; ++i) ASSERT_EQ(b[5 + i], pat.buffer[i]) << i;
}

}  // namespace
}  // namespace torvel::mux
