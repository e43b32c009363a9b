#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/coding/CodingTransfers.h"
#include "encoder/still/StillBitWriterBE.h"

namespace {

struct alignas(16) Stream {
    uint8_t bytes[8192 + M2V::kStreamBufferSlack];
};

TEST(Transfers, GatherAndScatterWholeVectors) {
    alignas(16) uint8_t picture[4 * 48];
    for (int i = 0; i < 4 * 48; ++i) picture[i] = static_cast<uint8_t>(i);
    alignas(16) uint8_t local[64] = {};
    M2V::GatherRegion(picture + 16, 2, 2, 3, local);  // rows 48 bytes apart
    EXPECT_EQ(local[0], 16);
    EXPECT_EQ(local[31], 47);
    EXPECT_EQ(local[32], 64);
    EXPECT_EQ(local[63], 95);
    alignas(16) uint8_t out[4 * 48];
    std::memset(out, 0xEE, sizeof out);
    M2V::ScatterRegion(local, 2, 2, 3, out);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[32], 0xEE);  // the gap between rows stays
    EXPECT_EQ(out[48], 64);
    M2V::GatherRegion(picture, 3, 0, 3, out);  // no rows: nothing
    M2V::ScatterRegion(local, 0, 2, 3, out);   // no vectors: nothing
    EXPECT_EQ(out[0], 16);
}

// Writes n whole words with known contents through a writer.
void PutWords(M2V::CodingBitWriterBE& w, int words, uint32_t first) {
    for (int i = 0; i < words; ++i) M2V::PutBits(first + static_cast<uint32_t>(i), 32, w);
}

TEST(OutputWindow, AlignedStartWritesOnlyItsOwnBytes) {
    Stream s;
    std::memset(s.bytes, 0xEE, sizeof s.bytes);
    M2V::OutputWindow window;
    M2V::CodingBitWriterBE w;
    M2V::OpenOutputWindow(window, w, {s.bytes + 32, 32, 0});
    EXPECT_EQ(M2V::BitPosition(w), 0);
    PutWords(w, 3, 0x01020304);
    M2V::CodingStreamEnd end;
    M2V::CloseOutputWindow(w, end);
    EXPECT_EQ(end.bytes, 12u);
    EXPECT_EQ(end.freeBits, 32);
    EXPECT_EQ(s.bytes[31], 0xEE);
    EXPECT_EQ(s.bytes[32], 0x01);
    EXPECT_EQ(s.bytes[43], 0x06);
    EXPECT_EQ(s.bytes[44], 0xEE);  // nothing past the job's bytes
}

TEST(OutputWindow, UnalignedStartRewritesTheLineUnchanged) {
    Stream s;
    for (int i = 0; i < 64; ++i) s.bytes[i] = static_cast<uint8_t>(0x80 + i);
    M2V::OutputWindow window;
    M2V::CodingBitWriterBE w;
    // The previous job left 12 bytes in this line and 5 bits in its partial word.
    M2V::OpenOutputWindow(window, w, {s.bytes + 12, 27, 0xA8000000});
    EXPECT_EQ(M2V::BitPosition(w), 5);  // the inherited partial word
    M2V::PutBits(0x7FFFFFF, 27, w);               // completes the inherited word
    M2V::CodingStreamEnd end;
    M2V::CloseOutputWindow(w, end);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(s.bytes[i], 0x80 + i) << i;
    EXPECT_EQ(s.bytes[12], 0xAF);
    EXPECT_EQ(s.bytes[15], 0xFF);
    EXPECT_EQ(end.bytes, 4u);
    EXPECT_EQ(end.freeBits, 32);
}

TEST(OutputWindow, DrainThreshold) {
    struct Case {
        int words;
        int drained;
        int kept;
    };
    for (const Case c : {Case{112, 0, 448}, Case{113, 448, 4}}) {
        SCOPED_TRACE(c.words);
        Stream s;
        M2V::OutputWindow window;
        M2V::CodingBitWriterBE w;
        M2V::OpenOutputWindow(window, w, {s.bytes, 32, 0});
        PutWords(w, c.words, 0);
        const int32_t before = M2V::BitPosition(w);
        M2V::DrainOutputWindow(w);
        EXPECT_EQ(w.flushed, c.drained);
        EXPECT_EQ(w.writePos - w.base, c.kept);
        EXPECT_EQ(M2V::BitPosition(w), before);
    }
}

TEST(OutputWindow, PutBitsFillingTheWordStoresIt) {
    Stream s;
    M2V::OutputWindow window;
    M2V::CodingBitWriterBE w;
    M2V::OpenOutputWindow(window, w, {s.bytes, 20, 0xFFF00000});
    M2V::PutBits(0x5A5, 20, w);
    EXPECT_EQ(w.freeBits, 32);
    EXPECT_EQ(w.accumulator, 0u);
    EXPECT_EQ(w.writePos - w.base, 4);
}

// One macroblock of escape-coded coefficients is longer than the room the
// drain between macroblocks leaves; the window must still give exactly the
// bytes a plain writer gives.
TEST(OutputWindow, EscapeHeavyMacroblockNeitherOverflowsNorChangesTheBytes) {
    Stream s;
    std::vector<uint8_t> reference(8192);
    M2V::StillBitWriterBE plain(reference.data(), reference.size(), true);
    M2V::OutputWindow window;
    M2V::CodingBitWriterBE w;
    M2V::OpenOutputWindow(window, w, {s.bytes + 4, 32, 0});
    for (int macroblock = 0; macroblock < 3; ++macroblock) {
        for (int i = 0; i < 6 * 64; ++i) {  // 24-bit escapes, 1152 bytes per macroblock
            const uint32_t code = 0x40000u | static_cast<uint32_t>((i * 37 + macroblock) & 0x3FFFF);
            M2V::PutBits(code, 24, w);
            plain.put(code, 24);
        }
        M2V::DrainOutputWindow(w);
    }
    M2V::CodingStreamEnd end;
    M2V::CloseOutputWindow(w, end);
    plain.flush();
    ASSERT_EQ(end.bytes, 3u * 1152u);
    EXPECT_EQ(0, std::memcmp(s.bytes + 4, reference.data(), end.bytes));
}

}  // namespace
