// The picture engine in parts: the kernel plans of each picture type and
// setting, the row split, the joining of the workers' bands, a GOP coded
// again from its checkpoint, and set-up failures that must end in an
// exception with nothing left allocated.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "EncodeFixture.h"
#include "EngineFixture.h"
#include "EngineHosts.h"
#include "encoder/Exceptions.h"
#include "encoder/MPEG2Encoder.h"
#include "encoder/bitstream/BitWriter.h"
#include "encoder/engine/CodingJobs.h"
#include "encoder/engine/KernelPlan.h"
#include "encoder/engine/PictureAttempts.h"
#include "encoder/engine/PictureJobs.h"
#include "encoder/run/EncoderImpl.h"

namespace {

using namespace M2V;
using EncoderTest::FailingHost;
using EncoderTest::FixedHost;
using EncoderTest::HostGuard;

class KernelPlans : public EncoderTest::EngineTest {
protected:
    // Sets the search inputs on a new engine and on the fixture's context, then asks for the
    // kernel lists. gopPlanIndex, rateCtlMode and vbrMode are not set here, so the caller must set
    // them first.
    M2X::KernelPlanLists plan(int type, int32_t me, uint32_t field, uint32_t smoothing, uint32_t rd) {
        M2X::Engine engine(ctx());
        engine.meMode = me;
        engine.fieldSearch = field;
        ctx().pictureCodingType = static_cast<uint32_t>(type);
        ctx().meFlag = smoothing;
        ctx().feature2 = rd;
        return M2X::kernelPlanLists(engine);
    }
    using Ids = std::vector<uint32_t>;
};

TEST_F(KernelPlans, FollowThePictureTypeAndTheSearchSettings) {
    struct Case {
        const char* name;
        int type;
        int32_t me;
        uint32_t field, smoothing, rd, planIndex, rateMode, vbr;
        Ids pre, main;
    };
    const Case cases[] = {
        {"P, hierarchical, -E1, smoothing, RD", 2, 2, 1, 1, 1, 3, 4, 0, {0, 15, 15},
         {11, 12, 22, 23, 26, 29, 20, 4, 5, 6}},
        {"P, six-step, -E2", 2, 1, 2, 0, 0, 3, 4, 0, {0}, {18, 19, 20, 4, 5, 6}},
        {"P, hierarchical, -E0", 2, 2, 0, 0, 0, 3, 4, 0, {0, 15, 15}, {11, 12, 20, 4, 5, 6}},
        // B pictures search fields only with -E2; the first B after an I
        // picture makes the reference levels, later ones reuse them.
        {"B after I, hierarchical, -E1", 3, 2, 1, 0, 0, 1, 4, 0, {0, 15, 15, 15}, {13, 14, 17, 7, 8}},
        {"later B, hierarchical, -E2, RD", 3, 2, 2, 0, 1, 2, 4, 0, {0, 15}, {13, 14, 24, 25, 30, 10, 7, 8}},
        {"B, six-step, -E2, smoothing", 3, 1, 2, 1, 0, 2, 4, 0, {0}, {16, 21, 27, 17, 7, 8}},
        {"I, RD", 1, 2, 2, 0, 1, 0, 4, 0, {0}, {28, 1, 2, 3}},
        {"I, RD, mode 5 with VBR", 1, 2, 2, 0, 1, 0, 5, 1, {0}, {28, 1}},
        {"P, mode 5 with VBR", 2, 2, 0, 0, 0, 3, 5, 1, {0, 15, 15}, {11, 12, 20, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context outlives each row of the table, so these are set for every case and nothing
        // carries over from the row before.
        ctx().gopPlanIndex = c.planIndex;
        ctx().rateCtlMode = c.rateMode;
        ctx().vbrMode = c.vbr;
        const M2X::KernelPlanLists lists = plan(c.type, c.me, c.field, c.smoothing, c.rd);
        EXPECT_EQ(Ids(lists.preStage.begin(), lists.preStage.end()), c.pre);
        EXPECT_EQ(Ids(lists.mainStage.begin(), lists.mainStage.end()), c.main);
    }
}

TEST_F(KernelPlans, RowsAreSplitEvenlyAndTheLastWorkerTakesTheRest) {
    M2X::Engine engine(ctx());
    engine.workerCount = 8;
    struct Case {
        uint32_t rows;
        std::vector<uint32_t> counts;
    };
    // The share is rows / 8 rounded down, and the last worker adds the remainder: 45 rows give
    // seven workers 5 each and leave 45 - 35 = 10. With 3 rows the share is 0 and the last worker
    // codes them all.
    const Case cases[] = {{68, {8, 8, 8, 8, 8, 8, 8, 12}}, {45, {5, 5, 5, 5, 5, 5, 5, 10}}, {3, {0, 0, 0, 0, 0, 0, 0, 3}},
                          {8, {1, 1, 1, 1, 1, 1, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        ctx().mbHeight2 = c.rows;
        M2X::partitionRows(engine);
        uint32_t next = 0;
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(engine.jobs[k].rowCount, c.counts[size_t(k)]);
            // The first row of an empty band is left unchecked; bands with rows must follow each
            // other without gap or overlap.
            if (engine.jobs[k].rowCount) {
                EXPECT_EQ(engine.jobs[k].firstRow, next);
            }
            next += engine.jobs[k].rowCount;
        }
        EXPECT_EQ(next, c.rows);
    }
}

// A bit string kept as bits, to compare the joined stream with.
struct Bits {
    std::vector<int> bits;
    // Appends the low n bits, highest first: put(5, 3) adds 1, 0, 1.
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    }
    void align() {
        while (bits.size() % 8) bits.push_back(0);
    }
};

// Reads a writer's bits without changing it, so the test can go on writing afterwards. Whole bytes
// come from the buffer, and the bits not yet stored come from the top of bitWord. With 2 bytes
// stored, bit 19 is in byte 2, so the word is shifted right by 24 and bit 3 of that byte, counted
// from the top, is taken.
std::vector<int> BitsOf(const M2X::BitWriter& w) {
    std::vector<int> out;
    const uint64_t n = w.bitPosition();
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t byte = i / 8;
        const size_t stored = static_cast<size_t>(w.outPtr - w.outStart);
        const uint32_t value = byte < stored ? w.outStart[byte] : (w.bitWord >> (24 - 8 * (byte - stored))) & 0xFF;
        out.push_back((value >> (7 - i % 8)) & 1);
    }
    return out;
}

TEST(AppendWorkerBits, JoinsBandsBitExactlyAtByteBoundaries) {
    // A new seed each run; the trace prints it with a failure, so that the same rounds can be
    // repeated.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 300; ++round) {
        // Large enough for the longest round: 199 writes of 32 bits are 796 bytes before the band,
        // and 149 writes are 596 bytes in it.
        std::vector<uint8_t> out(4096), band(1024 + 16);
        M2X::BitWriter main;
        main.reset(out.data(), out.size());
        Bits expected;
        // Zero is possible here and for the band's length, so joining to an empty writer and
        // joining an empty band are covered as well.
        const int before = static_cast<int>(random() % 200);
        for (int i = 0; i < before; ++i) {
            const int n = 1 + static_cast<int>(random() % 32);
            const uint32_t v = static_cast<uint32_t>(random());
            main.putBits(v, n);
            // The writer gets the value unmasked, so bits above n must not reach the stream. A
            // full 32 bits is a case apart because shifting a 32-bit one by 32 is undefined.
            expected.put(n < 32 ? v & ((1u << n) - 1) : v, n);
        }
        // The band: a stream of its own from an empty writer, as a worker codes it.
        M2X::BitWriter worker;
        worker.reset(band.data(), band.size());
        const int length = static_cast<int>(random() % 150);
        // The band was coded from bit 0 of its own writer, so the join must first fill the main
        // stream with zeros to a whole byte: after 13 bits, three zeros.
        expected.align();
        for (int i = 0; i < length; ++i) {
            const int n = 1 + static_cast<int>(random() % 32);
            const uint32_t v = static_cast<uint32_t>(random());
            worker.putBits(v, n);
            expected.put(n < 32 ? v & ((1u << n) - 1) : v, n);
        }
        // Counts only the bytes already stored; the band's last bits are still in bitWord and are
        // passed along with bitsLeft.
        const uint32_t bytes = static_cast<uint32_t>(worker.outPtr - worker.outStart);
        M2X::appendWorkerBits(main, bytes, worker.bitsLeft, worker.bitWord, band.data());
        ASSERT_EQ(BitsOf(main), expected.bits) << "round " << round;
        // The joined writer goes on like any other.
        main.putBits(0x5, 3);
        // Shows that the join left the main writer's pending bits and position usable, not just
        // its stored bytes.
        expected.put(0x5, 3);
        ASSERT_EQ(BitsOf(main), expected.bits) << "round " << round;
    }
}

class EngineRun : public testing::Test {
protected:
    void SetUp() override {
        frames = EncoderTest::LavfiFrames(folder, "testsrc2", 352, 288, "25", 12);
        ASSERT_EQ(frames.size(), 12u);
    }
    EncoderTest::TempFolder folder;
    std::vector<std::vector<uint8_t>> frames;
};

// A GOP coded again from the checkpoint taken before it, with nothing
// changed, comes out byte for byte as before: the checkpoint holds
// everything the coder reads.
TEST_F(EngineRun, AGopCodedAgainFromItsCheckpointGivesTheSameBytes) {
    FixedHost host(1, 1);
    // Declared after the host so that it is destroyed first and the engine never keeps a pointer
    // to a dead host.
    HostGuard guard(&host);
    EncoderTest::StreamClient client(&frames, 352);
    MPEG2EncoderImpl impl(&client);
    impl.settings.width = 352;
    impl.settings.height = 288;
    impl.settings.frameRateIndex = 3;
    impl.settings.avgBitRate = impl.settings.maxBitRate = 2000000;
    impl.settings.gopSize = 6;
    impl.settings.anchorSpacing = 3;
    impl.setUp(12, 0, nullptr, 0);
    M2X::EncoderContext& c = *impl.glob;
    // Runs the GOP loop by hand: 12 frames at a GOP size of 6 make two rounds, the second starting
    // from the state the first left.
    for (int gop = 0; gop < 2; ++gop) {
        SCOPED_TRACE(gop);
        M2X::GopParams params;
        impl.nextGopParams(&params);
        // Every GOP starts at the head of the buffer, so outStart to outPtr spans this GOP alone.
        c.out.outStart = c.out.outPtr = c.outBuffer.get();
        impl.gopPlan.build(params, c.codedFrames);
        M2X::CoderCheckpoint checkpoint;
        M2X::saveCoderState(*impl.engine, checkpoint);
        // These two counts are kept beside the checkpoint and put back after the restore, so that
        // both codings start from the same values.
        const int32_t older = c.anchorBitsOlder, newer = c.anchorBitsNewer;
        const int64_t first = impl.encodeGopPictures();
        // A copy, because the second coding writes to the same buffer.
        const std::vector<uint8_t> bytes(c.out.outStart, c.out.outPtr);
        M2X::restoreCoderState(*impl.engine, checkpoint);
        c.anchorBitsOlder = older;
        c.anchorBitsNewer = newer;
        const int64_t second = impl.encodeGopPictures();
        EXPECT_EQ(first, second);
        EXPECT_TRUE(std::vector<uint8_t>(c.out.outStart, c.out.outPtr) == bytes);
        // Padding comes after the comparison, and the total grows once per GOP although it was
        // coded twice.
        c.out.padToWord();
        c.totalBytes += c.out.outPtr - c.out.outStart;
    }
    impl.tearDown();
}

// The bands do not follow the processors: a machine with one, two, three,
// five, seven or eight codes the same bytes, at a constant rate and at a
// variable one.
TEST_F(EngineRun, EveryProcessorCountCodesTheSameBytes) {
    for (int mode : {4, 1}) {
        SCOPED_TRACE(mode);
        std::vector<std::vector<uint8_t>> streams;
        for (uint32_t processors : {1u, 2u, 3u, 5u, 7u, 8u}) {
            FixedHost host(processors, int(processors));
            HostGuard guard(&host);
            EncoderTest::StreamClient client(&frames, 352);
            MPEG2Encoder encoder(&client);
            encoder.setFrameDimensions(352, 288);
            encoder.setFrameRate(3);
            encoder.setBitRate(1500000, 1500000);
            encoder.setGOP(6, 3, 0, 0);
            encoder.setRateControlMode(mode);
            ASSERT_EQ(encoder.encode(12, kSinglePass, nullptr, nullptr), 0);
            // Empty streams would compare equal and prove nothing.
            ASSERT_FALSE(client.stream.empty());
            streams.push_back(client.stream);
        }
        // The one-processor stream is the reference. The printed number is an index into the list
        // above: row 3 is the machine with five processors.
        for (size_t i = 1; i < streams.size(); ++i)
            EXPECT_TRUE(streams[0] == streams[i]) << "one processor and the machine of row " << i;
    }
}

// Set-up failures end in M2V::Exception, free everything the engine had
// allocated, and leave the encoder able to encode.
TEST_F(EngineRun, SetUpFailuresThrowAndFreeWhatWasMade) {
    // Shared by the counting run and the failing runs, so that both make their allocations under
    // the same settings.
    auto encodeWith = [](MPEG2Encoder& encoder) {
        encoder.setFrameDimensions(352, 288);
        encoder.setFrameRate(3);
        encoder.setBitRate(2000000);
        encoder.setGOP(6, 3, 0, 0);
        return encoder.encode(6, kSinglePass, nullptr, nullptr);
    };
    // A run without failures counts the host's allocations, which tells the loop below where the
    // middle and last ones are.
    int allocations = 0;
    {
        FailingHost host(4, 4);
        HostGuard guard(&host);
        EncoderTest::StreamClient client(&frames, 352);
        MPEG2Encoder encoder(&client);
        ASSERT_EQ(encodeWith(encoder), 0);
        allocations = host.allocations;
        EXPECT_TRUE(host.live.empty());
    }
    ASSERT_GT(allocations, 30);
    // Indices start at 0, so with 40 allocations the failing ones would be 0, 1, 20 and 39. The -2
    // stands for a failed thread start instead.
    for (int failure : {0, 1, allocations / 2, allocations - 1, -2}) {
        SCOPED_TRACE(failure);
        FailingHost host(4, 4);
        if (failure == -2) host.failThreads = true;
        else host.failAllocation = failure;
        HostGuard guard(&host);
        EncoderTest::StreamClient client(&frames, 352);
        MPEG2Encoder encoder(&client);
        EXPECT_THROW(encodeWith(encoder), M2V::Exception);
        EXPECT_TRUE(host.live.empty()) << host.live.size() << " blocks left";
        EXPECT_TRUE(client.blocks.empty());
        // The host's counter runs on through the second encode, and -1 matches none of its values.
        host.failAllocation = -1;
        host.failThreads = false;
        // Called directly, without the lambda, so the encoder must have kept its settings through
        // the failure.
        EXPECT_EQ(encoder.encode(6, kSinglePass, nullptr, nullptr), 0);
        EXPECT_EQ(client.blocks.size(), 1u);
        EXPECT_TRUE(host.live.empty());
    }
}

}  // namespace
