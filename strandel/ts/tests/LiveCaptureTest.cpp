#include "platform/tapelink/SimulatedCamcorder.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/Mpeg2TsParser.h"
#include "strandel/ts/TransportStreamPacketManager.h"
#include "strandel/ts/tests/TsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using tstest::ParsedStream;
using tstest::UnitRecord;

struct Collected {
    std::vector<uint32_t> video, audio;
    std::vector<int32_t> videoClips;
};

void drainParser(Mpeg2TsParser& parser, Collected* out)
{
    std::thread audio([&] {
        while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(nullptr, Mpeg2TsParser::AUDIO_STREAM)})
            out->audio.push_back(tstest::checksum(unit->data, static_cast<size_t>(unit->numDataBytes)));
    });
    double progress = 0;
    while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(&progress, Mpeg2TsParser::VIDEO_STREAM)}) {
        out->video.push_back(tstest::checksum(unit->data, static_cast<size_t>(unit->numDataBytes)));
        out->videoClips.push_back(unit->clipNumber);
    }
    audio.join();
}

// A capture stopped mid-stream drops the video PES still open (it may be
// cut short); the file hands its last one on.
void expectSameAsFile(const Collected& live, const ParsedStream& file)
{
    ASSERT_EQ(live.video.size() + 1, file.video.size());
    ASSERT_EQ(live.audio.size(), file.audio.size());
    for (size_t i = 0; i < live.video.size(); ++i) {
        EXPECT_EQ(live.video[i], file.video[i].checksum) << i;
        EXPECT_EQ(live.videoClips[i], file.video[i].clipNumber) << i;
    }
    for (size_t i = 0; i < file.audio.size(); ++i)
        EXPECT_EQ(live.audio[i], file.audio[i].checksum) << i;
}

// A camcorder plays the tape over the simulated bus at the stream's own
// rate; what the parser hands out equals what it hands out for the same
// stream read from a file.
TEST(LiveCaptureTest, CamcorderStreamParsesLikeTheFile)
{
    std::string tape = tstest::fixtureVariant("720p", "tshv", "--registration TSHV --aux --rate-code 4");
    ParsedStream file;
    ASSERT_TRUE(tstest::parseFile(tape, &file));
    tstest::TempFolder cache;
    Mpeg2TsParser::setNumDclOverrun(0);
    Mpeg2TsParser parser(true, nullptr, nullptr, cache.path().c_str(), "HDVCache_", "m2t");
    ASSERT_EQ(parser.start(), 0);
    ASSERT_TRUE(Tapelink::SimulatedCamcorder::isListening(63));
    Collected live;
    std::thread consumer([&] { drainParser(parser, &live); });
    Tapelink::SimulatedCamcorder camcorder(63);
    ASSERT_TRUE(camcorder.playFile(tape, 1.0));
    camcorder.waitUntilPlayed();
    EXPECT_TRUE(camcorder.waitUntilReceived(10000));
    EXPECT_EQ(parser.stopInput(), 0);
    consumer.join();
    EXPECT_EQ(parser.getMode(), MpegSystemsDecoderObject::HDV_SONY);
    EXPECT_EQ(Mpeg2TsParser::getNumDclOverrun(), 0);
    EXPECT_EQ(parser.getInputStatus(), 0);
    expectSameAsFile(live, file);
    EXPECT_EQ(parser.getNumTspBytesInTspManager(), 0);
}

// With nobody taking access units, the parser stops at its byte bound and
// the packet manager keeps at most about 10000 packets in memory, spilling
// the rest into the Cache folder; once the consumer comes back everything
// arrives in order and the cache files are gone.
TEST(LiveCaptureTest, StalledConsumerSpillsToCache)
{
    std::string tape = tstest::fixtureStream("1080i");
    ParsedStream file;
    ASSERT_TRUE(tstest::parseFile(tape, &file));
    tstest::TempFolder cache;
    Mpeg2TsParser parser(true, nullptr, nullptr, cache.path().c_str(), "HDVCache_", "m2t");
    ASSERT_EQ(parser.start(), 0);
    Tapelink::SimulatedCamcorder camcorder(63);
    ASSERT_TRUE(camcorder.playFile(tape, 0));
    camcorder.waitUntilPlayed();
    EXPECT_TRUE(camcorder.waitUntilReceived(10000));
    TransportStreamPacketManager* manager = parser.getTspManager();
    // The chunk still being filled is not examined; all others are.
    for (int i = 0; i < 60000 && manager->numTspReceived.load() - manager->numTspExamined.load() > 1000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> files = cache.list();
    ASSERT_FALSE(files.empty());
    for (const std::string& name : files) {
        EXPECT_EQ(name.size(), std::string("HDVCache_00000000.m2t").size()) << name;
        EXPECT_EQ(name.rfind("HDVCache_", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".m2t") << name;
    }
    EXPECT_LE(manager->numTspInOutputQueueMemory.load(), 10000 + 656);
    EXPECT_LE(parser.getElementaryStreamBytes(), parser.getMaxElementaryStreamBytes() + (1 << 20));

    Collected live;
    std::thread consumer([&] { drainParser(parser, &live); });
    EXPECT_EQ(parser.stopInput(), 0);
    consumer.join();
    expectSameAsFile(live, file);
    EXPECT_TRUE(cache.list().empty());
    EXPECT_EQ(parser.getInputStatus(), 0);
}

} // namespace
