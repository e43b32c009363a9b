/*
 * Drives a packet manager through its two inputs, receive callbacks and a file, and checks that
 * packets come out in order with none lost unless a test damages the cache. Numbered packets are
 * fed in, a polling wait lets the manager finish examining the closed chunks, and only then are
 * the cache folder and counters inspected. Input is then stopped, unless it has ended by itself,
 * and the remaining chunks are drained or thrown away. Expected file names and lost ranges depend
 * on feeds of 500 packets, each landing in a chunk of its own.
 */
#include "strandel/ts/TransportStreamPacketManager.h"
#include "strandel/ts/tests/TsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

using Manager = TransportStreamPacketManager;
namespace fs = std::filesystem;

// Packets numbered in their payload, so that order and loss show.
class PacketSource {
public:
    // The pointers lead into storage_, which the next call refills, so they hold only until then.
    // The packets lie back to back, so the first pointer also serves as the start of one block of
    // count * 188 bytes. Numbering runs on from call to call.
    std::vector<uint8_t*> next(size_t count)
    {
        storage_.assign(count * 188, 0xFF);
        std::vector<uint8_t*> pointers;
        for (size_t i = 0; i < count; ++i) {
            uint8_t* p = storage_.data() + i * 188;
            // Sync byte, then PID 0x1FFF (the null packet of MPEG transport streams) and a control
            // byte saying payload only, with continuity counter 0. The number follows as the first
            // four payload bytes.
            p[0] = 0x47;
            p[1] = 0x1F;
            p[2] = 0xFF;
            p[3] = 0x10;
            uint32_t n = serial_++;
            // Highest byte first, as serialOf reads it back: 10500 is 0x2904 and is stored as 00
            // 00 29 04.
            p[4] = static_cast<uint8_t>(n >> 24);
            p[5] = static_cast<uint8_t>(n >> 16);
            p[6] = static_cast<uint8_t>(n >> 8);
            p[7] = static_cast<uint8_t>(n);
            pointers.push_back(p);
        }
        return pointers;
    }
    void feed(Manager& manager, size_t count)
    {
        auto pointers = next(count);
        manager.processMpegReceiveCallback(count, pointers.data());
    }

private:
    std::vector<uint8_t> storage_;
    uint32_t serial_ = 0;
};

uint32_t serialOf(const uint8_t* p) { return uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7]; }

// Polls for 60000 rounds of at least a millisecond, so a stuck manager fails the test instead of
// hanging it. Callers leave out the last chunk fed, which is still open and not examined: 24 feeds
// of 500 give 11500, not 12000.
bool waitForExamined(Manager& manager, int32_t packets)
{
    for (int i = 0; i < 60000 && manager.numTspExamined.load() < packets; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Equality, not "at least": examining more packets than expected fails as well.
    return manager.numTspExamined.load() == packets;
}

// Takes every chunk until the manager has no more, checking the numbering.
struct Drained {
    std::vector<uint32_t> serials;
    std::vector<int32_t> chunkSizes;
};
// Input must have been stopped, or end by itself, before this is called, since the loop runs for
// as long as more chunks are promised.
Drained drain(Manager& manager)
{
    Drained d;
    while (manager.moreTspChunksToCome() == 1) {
        std::unique_ptr<TransportStreamPacketChunk> chunk(manager.getTspChunk());
        // A promised chunk may still come back null, so the manager is asked again instead of the
        // drain ending here.
        if (!chunk)
            continue;
        d.chunkSizes.push_back(chunk->numPackets);
        for (int32_t i = 0; i < chunk->numPackets; ++i)
            d.serials.push_back(serialOf(chunk->dataBytes.get() + i * 188));
    }
    return d;
}

// The range is half open: from 0 to 12000 means serials 0 through 12999 - 1000, that is 11999.
// Comparing sizes first catches packets lost or doubled at the end.
bool consecutive(const std::vector<uint32_t>& serials, uint32_t from, uint32_t to)
{
    if (serials.size() != to - from)
        return false;
    for (size_t i = 0; i < serials.size(); ++i)
        if (serials[i] != from + i)
            return false;
    return true;
}

// Feeding `lead` packets into the first chunk, then 24 callbacks of 500
// packets (each opening a chunk of its own), puts lead + 500 × (j − 1)
// packets in memory when chunk j is examined: 10000 spills nothing yet,
// 10001 spills that chunk.
struct SpillCase {
    int lead;
    const char* prefix;
    const char* extension;
    std::vector<std::string> files;
};

TEST(PacketManagerTest, SpillsFromPacket10001WithExactNames)
{
    // The number in a name is the chunk's, counted from 0 for the one holding the lead. With lead
    // 0, chunk 21 meets exactly 10000 packets and stays in memory, so 22 is the first file; with
    // lead 1 it meets 10001 and is spilled. The manager puts its own dot before the extension,
    // hence two dots when ".m2t" is passed.
    const std::vector<SpillCase> cases = {
        {0, nullptr, nullptr,
         {"HDVCaptureCache_00000022.m2t", "HDVCaptureCache_00000023.m2t"}},
        {1, "HDVCache_", ".m2t", {"HDVCache_00000021..m2t", "HDVCache_00000022..m2t", "HDVCache_00000023..m2t"}},
    };
    for (const SpillCase& c : cases) {
        SCOPED_TRACE(c.lead);
        tstest::TempFolder cache;
        Manager manager(nullptr, nullptr, cache.path().c_str(), c.prefix, c.extension, nullptr);
        ASSERT_EQ(manager.start(), 0);
        PacketSource source;
        source.feed(manager, 0); // changes nothing
        EXPECT_EQ(manager.numTspReceived.load(), 0);
        if (c.lead > 0)
            source.feed(manager, static_cast<size_t>(c.lead));
        for (int i = 0; i < 24; ++i)
            source.feed(manager, 500);
        ASSERT_TRUE(waitForExamined(manager, c.lead + 500 * 23));
        EXPECT_EQ(cache.list(), c.files);
        // The limit is compared before the chunk itself is added, so memory may exceed it by one
        // chunk: with lead 0, chunks 1 to 21 stay, 10500 packets.
        EXPECT_LE(manager.numTspInOutputQueueMemory.load(), 10000 + 500);
        EXPECT_EQ(manager.cleanUp(), -1); // running: nothing is thrown away
        EXPECT_EQ(manager.stopInput(), 0);
        Drained d = drain(manager);
        EXPECT_TRUE(consecutive(d.serials, 0, static_cast<uint32_t>(c.lead + 500 * 24)));
        // The first chunk had no room for 500: it goes out empty (or with the lead).
        ASSERT_FALSE(d.chunkSizes.empty());
        EXPECT_EQ(d.chunkSizes.front(), c.lead);
        EXPECT_TRUE(cache.list().empty()); // read back, then removed
        EXPECT_EQ(manager.numTspRead.load(), manager.numTspReceived.load());
    }
}

TEST(PacketManagerTest, SpilledChunksPointIntoTheOutputFile)
{
    tstest::TempFolder dir;
    std::string output = dir.path() + "/copy.m2t";
    {
        Manager manager(nullptr, output.c_str(), dir.path().c_str(), nullptr, nullptr, nullptr);
        ASSERT_EQ(manager.start(), 0);
        PacketSource source;
        for (int i = 0; i < 24; ++i)
            source.feed(manager, 500);
        ASSERT_TRUE(waitForExamined(manager, 500 * 23));
        // Cache and output share this folder, so a cache file would show up in the list. Spilled
        // chunks need none, as their bytes can be read back from the copy.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"copy.m2t"});
        manager.stopInput();
        Drained d = drain(manager);
        EXPECT_TRUE(consecutive(d.serials, 0, 500 * 24));
    }
    // 2256000 bytes: the copy holds the whole stream, including the chunks that never left memory.
    EXPECT_EQ(fs::file_size(output), 500u * 24 * 188);
    // The copy of the stream is private to its owner, as the cache files are.
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PacketManagerTest, FileInputEndsOnLastWholePacket)
{
    tstest::TempFolder dir;
    PacketSource source;
    auto packets = source.next(1000);
    std::string path = dir.path() + "/in.ts";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(packets[0]), 1000 * 188);
        out.write(reinterpret_cast<const char*>(packets[0]), 100);
    }
    Manager manager(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // The size counts raw bytes, 188100 here, although the 100 bytes after the last whole packet
    // never reach a chunk.
    EXPECT_EQ(manager.inputFileSize, 1000 * 188 + 100);
    EXPECT_EQ(manager.getState(), Manager::INITIALIZED);
    ASSERT_EQ(manager.start(), 0);
    Drained d = drain(manager);
    EXPECT_EQ(d.chunkSizes, (std::vector<int32_t>{400, 400, 200}));
    EXPECT_TRUE(consecutive(d.serials, 0, 1000));
    EXPECT_EQ(manager.getState(), Manager::INPUT_STOPPED);

    std::string empty = dir.path() + "/empty.ts";
    std::ofstream(empty).close();
    Manager emptyManager(empty.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(emptyManager.start(), 0);
    EXPECT_EQ(emptyManager.getTspChunk(), nullptr);
    EXPECT_EQ(emptyManager.getState(), Manager::INPUT_STOPPED);

    Manager missing((dir.path() + "/missing.ts").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // The constructor reports a file it cannot open only through the state; start() then refuses.
    EXPECT_EQ(missing.getState(), Manager::UNINITIALIZED);
    EXPECT_EQ(missing.start(), -1);
    EXPECT_EQ(missing.moreTspChunksToCome(), 0);
}

TEST(PacketManagerTest, CleanUpThrowsAwayUnreadChunksAndTheirFiles)
{
    tstest::TempFolder cache;
    Manager manager(nullptr, nullptr, cache.path().c_str(), nullptr, nullptr, nullptr);
    ASSERT_EQ(manager.start(), 0);
    PacketSource source;
    for (int i = 0; i < 24; ++i)
        source.feed(manager, 500);
    ASSERT_TRUE(waitForExamined(manager, 500 * 23));
    EXPECT_FALSE(cache.list().empty());
    manager.stopInput();
    EXPECT_EQ(manager.cleanUp(), 0);
    EXPECT_TRUE(cache.list().empty());
    EXPECT_EQ(manager.getState(), Manager::UNINITIALIZED);
    // Packets thrown away count as read, so the read count still matches the 12000 received.
    EXPECT_EQ(manager.numTspRead.load(), 500 * 24);
    EXPECT_EQ(manager.numTspInOutputQueueMemory.load(), 0);
    EXPECT_EQ(manager.start(), -1);
    EXPECT_EQ(manager.moreTspChunksToCome(), 0);
}

// A cache file that cannot be made (no folder; a file of that name already
// there) stops the capture and reports it; what was received still arrives,
// and the process goes on.
TEST(PacketManagerTest, CacheFailureStopsCaptureAndKeepsReceivedPackets)
{
    for (bool existingFile : {false, true}) {
        SCOPED_TRACE(existingFile);
        tstest::TempFolder dir;
        std::string cache = existingFile ? dir.path() : dir.path() + "/gone";
        // Chunk 22 is the first to spill when feeding starts without a lead, so this is the name
        // the manager will try to create.
        std::string blocker = dir.path() + "/HDVCaptureCache_00000022.m2t";
        if (existingFile)
            std::ofstream(blocker) << "keep";
        Manager manager(nullptr, nullptr, cache.c_str(), nullptr, nullptr, nullptr);
        ASSERT_EQ(manager.start(), 0);
        PacketSource source;
        // Chunk 22 fails to spill once chunk 23 exists; the feeding is done by then.
        for (int i = 0; i < 23; ++i)
            source.feed(manager, 500);
        for (int i = 0; i < 60000 && manager.getStatus() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(manager.getStatus(), -1);
        EXPECT_EQ(manager.getState(), Manager::INPUT_STOPPED);
        source.feed(manager, 500); // the receiver is gone: nothing more is taken
        Drained d = drain(manager);
        // The chunk that failed to spill and the one still open both arrive, 11500 packets in all.
        // Serials 11500 to 11999, fed after the stop, must not appear.
        EXPECT_TRUE(consecutive(d.serials, 0, 500 * 23));
        if (existingFile) {
            std::ifstream in(blocker);
            std::string text;
            in >> text;
            EXPECT_EQ(text, "keep");
        }
    }
}

TEST(PacketManagerTest, UnreadableCacheFileLosesOnlyItsChunk)
{
    tstest::TempFolder cache;
    Manager manager(nullptr, nullptr, cache.path().c_str(), nullptr, nullptr, nullptr);
    ASSERT_EQ(manager.start(), 0);
    PacketSource source;
    for (int i = 0; i < 25; ++i)
        source.feed(manager, 500);
    ASSERT_TRUE(waitForExamined(manager, 500 * 24));
    ASSERT_EQ(cache.list().size(), 3u); // chunks 22, 23, 24
    fs::remove(cache.path() + "/HDVCaptureCache_00000022.m2t");
    // 93900 bytes hold 499 whole packets and 88 bytes of the last one, so only that packet is
    // lost.
    fs::resize_file(cache.path() + "/HDVCaptureCache_00000023.m2t", 500 * 188 - 100);
    manager.stopInput();
    Drained d = drain(manager);
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < 500 * 25; ++n) {
        // Chunk j carries serials 500 × (j − 1) to 500 × j − 1. The removed chunk 22 takes 10500
        // to 10999 with it, and the shortened chunk 23 loses just 11499.
        bool lost = (n >= 500 * 21 && n < 500 * 22) || n == 500 * 23 - 1;
        if (!lost)
            expected.push_back(n);
    }
    EXPECT_EQ(d.serials, expected);
    EXPECT_TRUE(cache.list().empty());
    // Lost packets are counted as read too; otherwise the two totals would stay 501 apart.
    EXPECT_EQ(manager.numTspRead.load(), manager.numTspReceived.load());
}

TEST(PacketManagerTest, WithoutCacheFolderUsesPrivateFolder)
{
    tstest::TempFolder tmp;
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the text getenv returned. The pointer itself is
    // later used only to tell an unset variable from an empty one.
    std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    {
        Manager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(manager.start(), 0);
        PacketSource source;
        for (int i = 0; i < 24; ++i)
            source.feed(manager, 500);
        ASSERT_TRUE(waitForExamined(manager, 500 * 23));
        std::string folder = manager.cacheDirectoryPath();
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(tmp.path()));
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((folder + "/HDVCaptureCache_00000022.m2t").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        manager.stopInput();
        drain(manager);
    }
    EXPECT_TRUE(tmp.list().empty()); // the private folder goes with the manager
    if (saved)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace
