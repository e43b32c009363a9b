// The bit writer, the index user data, the stream headers and the chapter
// markers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/Exceptions.h"
#include "encoder/bitstream/BitWriter.h"
#include "encoder/bitstream/ChapterMarkers.h"
#include "encoder/bitstream/Headers.h"
#include "encoder/bitstream/IndexBlock.h"
#include "encoder/context/GopPlan.h"
#include "encoder/context/SettingsCopy.h"
#include "encoder/ratectl/CBRatectl.h"
#include "encoder/tests/EngineFixture.h"

namespace {

using EncoderTest::EngineTest;

// Reads fields back most significant bit first.
class BitReader {
public:
    // Borrows the bytes without copying them, so the buffer must outlive the reader, and bits
    // changed in place are seen by the next get.
    BitReader(const uint8_t* data, size_t bytes) : p(data), size(bytes) {}
    // Builds the value one bit at a time, so bytes 0x01 0xB3 read as 16 bits give 0x01B3. n may be
    // 0 to 32; beyond that the first bits would be shifted out of v. Running past the buffer
    // throws, which makes a truncated header fail the test instead of comparing stray memory.
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= size) throw std::out_of_range("read past the end");
            v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return v;
    }
    // Moves on without a bounds check; a skip beyond the end is caught by the next get that reads
    // a bit.
    void skip(int n) { bit += n; }
    size_t position() const { return bit; }

private:
    const uint8_t* p;
    size_t size;
    size_t bit = 0;
};

// Takes one buffer through the writer's states: partial word, word completed by a later field,
// word filled by one field, byte alignment and full buffer. outPtr moves in steps of four because
// bits wait in a pending word until it is complete or flushed.
TEST(BitWriter, PacksBigEndianWordsAndChecksItsBounds) {
    uint8_t buffer[14] = {};
    M2X::BitWriter w;
    w.reset(buffer, sizeof buffer);
    EXPECT_EQ(w.outEnd - w.outStart, 12);  // capacity rounded down to whole words

    w.putBits(0x7FFFFFFF, 31);  // 31 bits: nothing stored yet
    EXPECT_EQ(w.outPtr, buffer);
    EXPECT_EQ(w.bitsLeft, 1);
    w.putBits(1, 1);
    EXPECT_EQ(w.outPtr, buffer + 4);
    EXPECT_EQ(w.bitsLeft, 32);
    w.putBits(0xDEADBEEF, 32);  // into an empty word: stored at once
    EXPECT_EQ(w.outPtr, buffer + 8);
    EXPECT_EQ(w.bitsLeft, 32);
    EXPECT_EQ(M2X::LoadBE32(buffer + 4), 0xDEADBEEFu);

    // 0xFF5 ends in binary 101 and alignToByte adds five zero bits, giving byte 0xA0. The position
    // goes from 64 + 3 = 67 to 72.
    w.putBits(0xFF5, 3);  // only the low 3 bits count
    EXPECT_EQ(w.bitPosition(), 67u);
    w.alignToByte();
    EXPECT_EQ(w.bitPosition(), 72u);
    EXPECT_EQ(w.byteCount(), 9u);
    w.putBits(0xABCDEF, 24);  // fills the word exactly
    EXPECT_EQ(w.outPtr, buffer + 12);
    EXPECT_EQ(M2X::LoadBE32(buffer + 8), 0xA0ABCDEFu);
    w.flush();  // nothing pending
    try {
        // outPtr has reached outEnd at byte 12, so the writer must throw instead of storing a
        // fourth word.
        w.putBits(0, 32);
        FAIL() << "wrote past the end";
    } catch (const M2V::Exception& e) {
        EXPECT_STREQ(e.what(), "Output buffer overflow");
    }
    EXPECT_EQ(buffer[12], 0);

    // A straddling field: the high bits end the word, the low ones start the next.
    uint8_t two[8] = {};
    w.reset(two, 8);
    // 28 zero bits leave 4 free, so 0xAB splits: A completes the first word and B begins the
    // second, which flush stores as byte 0xB0. That is 36 bits, counted as 5 bytes.
    w.putBits(0, 28);
    w.putBits(0xAB, 8);
    w.flush();
    EXPECT_EQ(M2X::LoadBE32(two), 0x0000000Au);
    EXPECT_EQ(two[4], 0xB0);
    EXPECT_EQ(w.byteCount(), 5u);
    w.padToWord();
    EXPECT_EQ(w.bitPosition(), 64u);
}

// The 164 bytes are a 4-byte start code, two groups of one GOP word and 15 picture words (2 x 64
// bytes), and a 32-byte trailer.
TEST(IndexBlock, TwoGopsOfFifteenMake164BytesWithTheTrailer) {
    M2X::IndexBlock index(30, 30 / 15 + 0 + 1, false);
    EXPECT_EQ(index.capacity(), size_t(33) * 4 + 36);
    uint32_t gopBytes[2] = {40000, 50000};
    for (int gop = 0; gop < 2; ++gop) {
        index.startGop(15);
        uint32_t header = 100;
        for (uint32_t i = 0; i < 15; ++i) {
            index.addPicture(i == 3 ? 3 : 2, i == 0, i);
            index.notePictureHeader(header, i, i == 0 ? 1 : 3);
            index.notePictureExtension(3, i == 3);
            header += 2000;
            // The end is passed in bits, 5 short of the next header, so the size must round up:
            // picture 0 starts at byte 100 and ends at bit 16795, which counts as byte 2100 and
            // gives 2000 bytes. The last picture is left open for completeGop.
            if (i < 14) index.completePicture(uint64_t(header) * 8 - 5);
        }
        // Closes the last picture from the GOP's total: its header is at 100 + 14 x 2000 = 28100,
        // so its size is 11900 bytes in the first GOP and 21900 in the second.
        index.completeGop(gopBytes[gop]);
        index.addStreamBytes(gopBytes[gop]);
        // The GOP word holds the picture count in its top 5 bits, the field count in the next 7
        // and then 2 bits with the position of the picture that was added with a true flag: 0
        // here, 2 in the next test.
        const uint32_t word = index.gopWord();
        EXPECT_EQ(word >> 27, 15u);
        EXPECT_EQ((word >> 20) & 0x7F, 31u);  // 14 x 2 + 3 fields
        EXPECT_EQ((word >> 18) & 3, 0u);
        EXPECT_EQ(M2X::ReadIndexWord(index.gopWordAddress()), word);
        // A picture word holds the byte size in its top 20 bits, then the field count (2 bits),
        // temporal reference (5), coding type (2), structure (2) and a flag, set here for the
        // 3-field picture.
        const uint32_t first = M2X::ReadIndexWord(index.pictureWordsAddress());
        EXPECT_EQ(first >> 12, 2000u);
        EXPECT_EQ((first >> 10) & 3, 2u);
        EXPECT_EQ((first >> 3) & 3, 1u);
        EXPECT_EQ((first >> 1) & 3, 3u);
        const uint32_t fourth = M2X::ReadIndexWord(index.pictureWordsAddress() + 3);
        EXPECT_EQ((fourth >> 10) & 3, 3u);
        EXPECT_EQ(fourth & 1, 1u);
        EXPECT_EQ((fourth >> 5) & 0x1F, 3u);
        const uint32_t last = M2X::ReadIndexWord(index.pictureWordsAddress() + 14);
        EXPECT_EQ(last >> 12, gopBytes[gop] - (100 + 14 * 2000));
    }
    index.appendTrailer();
    ASSERT_EQ(index.length(), 164u);
    const uint8_t* d = index.data();
    EXPECT_EQ(M2X::LoadBE32(d), 0x000001B2u);
    const uint8_t* t = d + 132;
    // The trailer's total counts the index block itself. 90164 is 0x16034, stored as the halves
    // 0x0001 and 0x6034, each below 0xFFFF.
    const uint64_t total = 90000 + 164;
    EXPECT_EQ(M2X::LoadBE32(t + 8), 0xFFFF0000u | uint32_t(total >> 16));
    EXPECT_EQ(M2X::LoadBE32(t + 12), 0xFFFF0000u | uint32_t(total & 0xFFFF));
    EXPECT_EQ(M2X::LoadBE32(t + 20), 0xFFFF00A4u);
    EXPECT_EQ(M2X::LoadBE32(t + 24), 0xFFFF0002u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 28), 4), "INDX");
    // User data must not contain the bytes 00 00 01. The 0xFFFF upper halves prevent that: the
    // total's high half stored as a plain 0x00000001 would contain them.
    for (size_t i = 0; i + 2 < 32; ++i)
        EXPECT_FALSE(t[i] == 0 && t[i + 1] == 0 && t[i + 2] == 1) << "start code prefix at " << i;
}

// With the last argument true the block holds one GOP and no start code: the GOP word sits at
// data(), and the length is 4 + 12 x 4 = 52 bytes.
TEST(IndexBlock, PerGopBlocksRestartGrowAndRewind) {
    M2X::IndexBlock index(1, 0, true);  // 40 bytes: a GOP of 12 must grow it
    index.startGop(12);
    for (uint32_t i = 0; i < 12; ++i) index.addPicture(2, i == 2, i);
    EXPECT_EQ(index.length(), 52u);
    EXPECT_EQ((index.gopWord() >> 18) & 3, 2u);
    EXPECT_EQ((index.gopWord() >> 20) & 0x7F, 24u);
    EXPECT_GE(index.capacity(), 52u);
    // After a rewind the same GOP can be entered again: startGop leaves a lone GOP word, and the
    // twelve old picture words no longer count.
    index.rewindGop();
    index.startGop(12);
    EXPECT_EQ(index.length(), 4u);
    index.startGop(4);  // per GOP: back to the start
    EXPECT_EQ(index.gopWordAddress(), reinterpret_cast<const uint32_t*>(index.data()));
    index.noteSequenceHeader(76);
    // The position field is 15 bits wide, so 76 + 32768 + 6 = 32850 wraps to 82. The 76 noted for
    // the sequence header gives the two-bit code 2, and the true flag lands in bit 0.
    index.noteGopHeader(76 + 32768 + 6, true);
    EXPECT_EQ((index.gopWord() >> 16) & 3, 2u);
    EXPECT_EQ((index.gopWord() >> 1) & 0x7FFF, 82u);
    EXPECT_EQ(index.gopWord() & 1, 1u);
}

// Gives each header test a context filled from the default settings with two changes, plus an
// output buffer, so expected values such as 720 x 480 follow the defaults of EncoderSettings.
class HeadersTest : public EngineTest {
protected:
    void SetUp() override {
        M2V::EncoderSettings s;
        s.frameRateIndex = 4;
        s.videoFormat = 2;
        M2X::copySettings(ctx(), s);
        M2X::allocOutputBuffer(ctx(), 4096);
    }
    // Starts at the beginning of the output buffer on each call. The writer must be flushed first,
    // since a partial word is not in the buffer yet.
    BitReader Reader() const { return BitReader(ctx().outBuffer.get(), ctx().outBufferSize); }
    M2X::EncoderContext& ctx() const { return *context; }
};

// The fixed fields add up to 96 bits, or 12 bytes, and each loaded matrix adds 64 bytes. The GOP
// word's two-bit code is one plus the number of matrices.
TEST_F(HeadersTest, SequenceHeaderLengthFollowsTheMatrices) {
    M2X::IndexBlock index(15, 1, true);
    ctx().indexBlock = &index;
    struct Case {
        uint32_t intra, nonIntra;
        size_t bytes;
        uint32_t code;
    };
    for (const Case c : {Case{0, 0, 12, 1}, Case{0, 1, 76, 2}, Case{1, 1, 140, 3}}) {
        SCOPED_TRACE(c.bytes);
        index.startGop(1);
        ctx().out.rewind();
        ctx().loadIntraMatrix = c.intra;
        ctx().loadNonIntraMatrix = c.nonIntra;
        M2X::writeSequenceHeader(ctx());
        ctx().out.flush();
        EXPECT_EQ(ctx().out.byteCount(), c.bytes);
        EXPECT_EQ((index.gopWord() >> 16) & 3, c.code);
        BitReader r = Reader();
        EXPECT_EQ(r.get(32), 0x1B3u);
        EXPECT_EQ(r.get(12), 720u);
        EXPECT_EQ(r.get(12), 480u);
        EXPECT_EQ(r.get(4), 2u);
        EXPECT_EQ(r.get(4), 4u);
        // bit_rate is in units of 400 bits per second: 5000000 / 400 = 12500.
        EXPECT_EQ(r.get(18), 12500u);
        EXPECT_EQ(r.get(1), 1u);
        EXPECT_EQ(r.get(10), 112u);
        EXPECT_EQ(r.get(1), 0u);
        EXPECT_EQ(r.get(1), c.intra);
        if (c.intra) {
            EXPECT_EQ(r.get(8), 8u);   // intra matrix, zigzag order
            EXPECT_EQ(r.get(8), 16u);
            r.skip(62 * 8);
        }
        EXPECT_EQ(r.get(1), c.nonIntra);
        if (c.nonIntra) {
            const uint32_t zigzagStart[4] = {16, 17, 17, 18};  // (0,0) (0,1) (1,0) (2,0)
            for (uint32_t v : zigzagStart) EXPECT_EQ(r.get(8), v);
            // 4 entries checked, 59 skipped and 1 checked make the 64 of a matrix; a wrong count
            // here would shift every later read.
            r.skip(59 * 8);
            EXPECT_EQ(r.get(8), 33u);
        }
    }
    // index is a local while the context belongs to the fixture, so the pointer must be dropped
    // before index is destroyed.
    ctx().indexBlock = nullptr;
}

// Uses values too wide for the sequence header's own fields. That header keeps 18 bits of the bit
// rate, so (1 << 18) + 5 puts 1 in the extension; it keeps 10 bits of the VBV size, so 1024 + 3
// does the same.
TEST_F(HeadersTest, ExtensionsAndTheGopHeader) {
    ctx().level = 4;
    ctx().horizontalSize = 1920;
    ctx().bitRateValue = (1u << 18) + 5;
    ctx().vbvBufferSize = 1024 + 3;
    M2X::writeSequenceExtension(ctx());
    M2X::writeSequenceDisplayExtension(ctx());
    M2X::writeGopHeader(ctx(), 1, 0x1ABCDEF);
    ctx().out.flush();
    BitReader r = Reader();
    EXPECT_EQ(r.get(32), 0x1B5u);
    EXPECT_EQ(r.get(4), 1u);
    EXPECT_EQ(r.get(8), 0x44u);
    EXPECT_EQ(r.get(1), 0u);  // interlaced
    EXPECT_EQ(r.get(2), 1u);
    EXPECT_EQ(r.get(2), 0u);
    EXPECT_EQ(r.get(2), 0u);
    EXPECT_EQ(r.get(12), 1u);   // bit_rate_extension
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(8), 1u);    // vbv_buffer_size_extension
    EXPECT_EQ(r.get(8), 0u);
    // 80 bits is a whole number of bytes, so the next start code follows without padding.
    EXPECT_EQ(r.position(), 80u);
    EXPECT_EQ(r.get(32), 0x1B5u);
    EXPECT_EQ(r.get(4), 2u);
    EXPECT_EQ(r.get(3), 2u);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(8), 6u);
    EXPECT_EQ(r.get(8), 6u);
    EXPECT_EQ(r.get(8), 6u);
    // Still 720 although horizontalSize is 1920: the display width is not taken from that field.
    EXPECT_EQ(r.get(14), 720u);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(14), 480u);
    // The display extension ends at bit 173, so 3 padding bits lead to the next start code at 176.
    // The expression needs an unaligned position; at an aligned one it would skip a whole byte.
    r.skip(8 - r.position() % 8);
    EXPECT_EQ(r.get(32), 0x1B8u);
    EXPECT_EQ(r.get(25), 0x1ABCDEFu);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(1), 0u);
}

// MPEG-1 has one f_code per direction in the picture header, so 5 and 3 appear there. MPEG-2 fills
// those header fields with 7 and carries all four codes in the coding extension.
TEST_F(HeadersTest, FCodesGoWhereEachStandardWantsThem) {
    M2X::CBRatectl rc(ctx());
    M2X::RCInitParams p;
    p.historyLength = 10, p.bitRate = 5e6f, p.vbvBufferSizeValue = 112, p.frameRate = 29.97f, p.maxBitRate = 9e6f;
    rc.init(p);
    ctx().fCode[0][0] = 5, ctx().fCode[0][1] = 4, ctx().fCode[1][0] = 3, ctx().fCode[1][1] = 2;
    ctx().temporalReference = 5;
    ctx().framePredFrameDct = 1;
    ctx().alternateScan = 1;
    for (uint32_t mpeg1 : {0u, 1u}) {
        for (uint32_t type : {2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "MPEG-1 " << mpeg1 << " type " << type);
            ctx().isMPEG1 = mpeg1;
            ctx().pictureCodingType = type;
            ctx().out.rewind();
            rc.markPictureStart();
            M2X::writePictureHeader(ctx(), &rc);
            if (!mpeg1) M2X::writePictureCodingExtension(ctx());
            ctx().out.flush();
            BitReader r = Reader();
            EXPECT_EQ(r.get(32), 0x100u);
            EXPECT_EQ(r.get(10), 5u);
            EXPECT_EQ(r.get(3), type);
            EXPECT_EQ(r.get(16), 0xFFFFu);  // not a constant-rate mode
            EXPECT_EQ(r.get(1), 0u);
            EXPECT_EQ(r.get(3), mpeg1 ? 5u : 7u);
            if (type == 3) {
                EXPECT_EQ(r.get(1), 0u);
                EXPECT_EQ(r.get(3), mpeg1 ? 3u : 7u);
            }
            EXPECT_EQ(r.get(1), 0u);
            if (mpeg1) continue;
            // The header ends at bit 66 for a P picture (type 2) and at 70 for a B picture (type
            // 3); both pad to 72.
            r.skip(8 - r.position() % 8);
            EXPECT_EQ(r.get(32), 0x1B5u);
            EXPECT_EQ(r.get(4), 8u);
            for (uint32_t f : {5u, 4u, 3u, 2u}) EXPECT_EQ(r.get(4), f);
            EXPECT_EQ(r.get(2), 0u);
            EXPECT_EQ(r.get(2), 3u);
            r.skip(5);
            EXPECT_EQ(r.get(1), 1u);  // alternate_scan
            // alternate_scan is at bit 133: 72 for the padded header, then 32 + 4 + 16 + 2 + 2 +
            // 5. 133 % 8 is 5, which is mask 4 in its byte, so the flag can be changed in the
            // buffer without writing the extension again.
            ASSERT_NE(ctx().alternateScanByte, nullptr);
            EXPECT_EQ(*ctx().alternateScanByte & 4, 4);
            *ctx().alternateScanByte &= ~4;  // the coder may clear it after coding
            BitReader again = Reader();
            again.skip(r.position() - 1);
            EXPECT_EQ(again.get(1), 0u);
        }
    }
    // A field picture never says top field first.
    ctx().pictureStructure = 1;
    ctx().topFieldFirst = 1;
    ctx().out.rewind();
    M2X::writePictureCodingExtension(ctx());
    ctx().out.flush();
    BitReader r = Reader();
    // Passes the start code, identifier, four f_codes and DC precision to reach the picture
    // structure; top_field_first comes right after it.
    r.skip(32 + 4 + 16 + 2);
    EXPECT_EQ(r.get(2), 1u);
    EXPECT_EQ(r.get(1), 0u);
}

// The bool argument decides whether "I" appears in the summary. The user data is the
// identification, a space, the summary and a newline, filled up to kEncoderUserDataBytes with
// 0xFF, which cannot form a start code prefix.
TEST_F(HeadersTest, EncoderUserDataIs148BytesWithTheSettingsSummary) {
    ctx().totalFrames = 300;
    ctx().meFlag = 1;
    ctx().features = 0x20000;
    char summary[100];
    M2X::FormatEncoderSettingsSummary(ctx(), true, summary, sizeof summary);
    EXPECT_STREQ(summary, "[5000000 300 R9000000 w1 e2s E2 s0x20000 I V0x0]");
    M2X::FormatEncoderSettingsSummary(ctx(), false, summary, sizeof summary);
    EXPECT_STREQ(summary, "[5000000 300 R9000000 w1 e2s E2 s0x20000 V0x0]");

    M2X::writeEncoderUserData(ctx(), true);
    ctx().out.flush();
    EXPECT_EQ(ctx().out.byteCount(), 4u + M2X::kEncoderUserDataBytes);
    const uint8_t* d = ctx().outBuffer.get();
    EXPECT_EQ(M2X::LoadBE32(d), 0x1B2u);
    const std::string text(reinterpret_cast<const char*>(d + 4), M2X::kEncoderUserDataBytes);
    const std::string expected =
        std::string(M2X::kEncoderIdentification) + " [5000000 300 R9000000 w1 e2s E2 s0x20000 I V0x0]\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    for (size_t i = expected.size(); i < text.size(); ++i) EXPECT_EQ(uint8_t(text[i]), 0xFF) << i;

    M2X::writeSequenceEnd(ctx());
    ctx().out.flush();
    EXPECT_EQ(M2X::LoadBE32(d + 4 + M2X::kEncoderUserDataBytes), 0x1B7u);
}

class ChapterMarkersTest : public EngineTest {};

// set sorts the markers by frame and keeps the unnamed one, but namedCount leaves it out, as does
// the text built below.
TEST_F(ChapterMarkersTest, MarkersSortByFrameAndTimesFollowTheMode) {
    M2X::ChapterMarkerList list;
    M2X::ChapterMarkerRecord records[3];
    records[0].frame = 300, records[0].name = "Ending";
    records[1].frame = 0, records[1].name = "Start";
    records[2].frame = 150;
    list.set(records, 3);
    ASSERT_EQ(list.markers.size(), 3u);
    EXPECT_EQ(list.markers[0].frame, 0u);
    EXPECT_EQ(list.markers[1].frame, 150u);
    EXPECT_EQ(list.markers[2].frame, 300u);
    EXPECT_EQ(list.namedCount, 2u);

    struct Time {
        int mode;
        uint32_t frame;
        int64_t ticks;
    };
    list.frameRate = 24;
    // Times are 90 kHz ticks. Mode 1 uses 3003 per frame (29.97 fps) and mode 2 uses 3600 (25
    // fps). Mode 3 follows 2:3 pulldown with fields of 1501.5 ticks: frame 3 starts after 2 + 3 +
    // 2 = 7 fields, 10510.5 rounded up to 10511, and frame 4 after 10 fields, 15015. Mode 0
    // divides by frameRate: 48 / 24 s = 180000.
    for (const Time t : {Time{1, 300, 900900}, Time{2, 25, 90000}, Time{3, 1, 3003}, Time{3, 3, 10511},
                         Time{3, 4, 15015}, Time{0, 48, 180000}}) {
        list.timingMode = t.mode;
        EXPECT_EQ(list.markerTime(t.frame), t.ticks) << "mode " << t.mode << " frame " << t.frame;
    }

    list.timingMode = 1;
    uint32_t length = 0;
    const std::vector<uint8_t> text = list.buildUserData(&length);
    // After the named count, each line gives frame, ticks, name length and name. The returned
    // vector also ends in a zero byte that length does not count.
    const std::string expected = "MNFRG_MARKER_INFO 1.0\n2\n0 0 5 Start\n300 900900 6 Ending\n";
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(std::string(text.begin(), text.begin() + length), expected);
    EXPECT_EQ(text.back(), 0);
    EXPECT_EQ(client.textsAt(2), (std::vector<std::string>{"Menuforge Markers:\n", "  0 0 Start\n",
                                                           "  300 900900 Ending\n"}));
}

TEST_F(ChapterMarkersTest, NamesAreEscapedAndTheTableIsBigEndian) {
    M2X::ChapterMarkerRecord records[3];
    // The explicit length keeps the embedded zero bytes in the name. A time set in the record wins
    // over the computed one: frame 10 in mode 2 would otherwise be at 36000.
    records[0].frame = 10, records[0].time = 12345, records[0].name = std::string("a\0\0\x01z", 5);
    records[1].frame = 20, records[1].name = "Caf\xC3\xA9 \xFF end with a name longer than thirty-one";
    records[2].frame = 30;  // unnamed: no line, no entry
    M2X::ChapterMarkerList list;
    list.timingMode = 2;
    list.set(records, 3);
    list.markers[0].bytePosition = 0x123456789A;
    list.markers[0].timeCodeWord = 0x01020304;
    uint32_t length = 0;
    const std::vector<uint8_t> text = list.buildUserData(&length);
    const std::string s(text.begin(), text.begin() + length);
    EXPECT_NE(s.find(std::string("10 12345 5 a\0\0\xFFz\n", 17)), std::string::npos);
    EXPECT_NE(s.find("20 72000 "), std::string::npos);
    EXPECT_NE(s.find("Caf\xC3\xA9 ? end"), std::string::npos);  // the broken byte became '?'
    EXPECT_EQ(client.textsAt(1), std::vector<std::string>{
                                     "Warning: found start code prefix in marker info string; substituting 0x0000FF\n"});

    const std::vector<uint8_t> table = list.buildChapterTable();
    // A 12-byte header, whose last word is the payload size 2 x 44 = 88, precedes the entries. An
    // entry is an 8-byte position, a 4-byte time code, a length byte and 31 characters.
    ASSERT_EQ(table.size(), 12u + 2 * 44);
    EXPECT_EQ(std::string(table.begin(), table.begin() + 4), "AFRA");
    EXPECT_EQ(M2X::LoadBE32(&table[4]), 0x00010000u);
    EXPECT_EQ(M2X::LoadBE32(&table[8]), 88u);
    EXPECT_EQ(M2X::LoadBE32(&table[12]), 0x12u);
    EXPECT_EQ(M2X::LoadBE32(&table[16]), 0x3456789Au);
    EXPECT_EQ(M2X::LoadBE32(&table[20]), 0x01020304u);
    const uint8_t* second = &table[12 + 44];
    EXPECT_EQ(second[12], 31);  // cut to 31 characters
    EXPECT_EQ(std::string(second + 13, second + 17), "Caf\x8E");  // Roman e-acute
    // The cut comes after conversion: the accented letter takes one byte here but two in UTF-8,
    // where the 31st byte would be the space before this 't'.
    EXPECT_EQ(second[43], 't');  // the 31st character

    M2X::ChapterMarkerList none;
    none.set(&records[2], 1);
    EXPECT_EQ(none.buildChapterTable().size(), 12u);
}

// Each anchor is coded before the B pictures shown ahead of it. From frame 30 the next anchor
// after 42 would be 45, outside the GOP, so the last P moves to 44 and leaves one trailing B.
TEST(GopPlan, CodedOrderWithAndWithoutLeadingBPictures) {
    M2X::GopPlan plan;
    plan.build({15, 3, 1, 0}, 30);
    const char* expected = "I30 P33 B31 B32 P36 B34 B35 P39 B37 B38 P42 B40 B41 P44 B43";
    std::string order;
    for (uint32_t i = 0; i < plan.count; ++i)
        order += (i ? " " : "") + std::string(1, " IPB"[plan.entries[i].type]) +
                 std::to_string(plan.entries[i].displayFrame);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(plan.pCount, 5u);
    EXPECT_EQ(plan.bCount, 9u);
    EXPECT_EQ(plan.trailingB, 1u);
    plan.build({15, 3, 0, 1}, 0);
    EXPECT_EQ(plan.entries[0].displayFrame, 2u);
    EXPECT_EQ(plan.entries[1].type, 3);
    EXPECT_EQ(plan.entries[1].displayFrame, 0u);
    EXPECT_EQ(plan.entries[3].type, 2);
    EXPECT_EQ(plan.entries[3].displayFrame, 5u);
    // Seven frames end exactly on an anchor, I0 P3 B1 B2 P6 B4 B5, so the last P keeps its full
    // two B pictures.
    plan.build({7, 3, 1, 0}, 0);
    EXPECT_EQ(plan.count, 7u);
    EXPECT_EQ(plan.entries[4].displayFrame, 6u);
    EXPECT_EQ(plan.trailingB, 2u);
}

}  // namespace
