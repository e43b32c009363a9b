/*
 * Checks that queued requests on a fork run in issue order away from the calling thread, and that
 * the sync forms have their result when they return. Completions run on the other thread and count
 * themselves in gCompletions under gMutex; the test thread sleeps in WaitForCompletions until the
 * count is high enough. The count is not reset between the steps of a test, so each wait names the
 * total so far.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/flint/FLAsyncIO.h"
#include "platform/flint/tests/FlintTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

namespace {

using flint_test::RefFor;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;

// A request with what its completion saw, the way callers embed the
// parameter block in a record of their own.
struct Request {
    FLForkIOParam pb{};
    std::thread::id completedOn;
    OSErr seenResult = 1;
    char buffer[16] = {};
};

std::mutex gMutex;
std::condition_variable gDone;
int gCompletions = 0;

void Completed(FLForkIOParam* pb)
{
    // Steps back from the block to the Request around it, so this completion fits just blocks
    // embedded in a Request.
    auto* request = reinterpret_cast<Request*>(reinterpret_cast<char*>(pb) - offsetof(Request, pb));
    // Both fields are written before the lock is taken; the waiter takes the same mutex
    // afterwards, so it sees them.
    request->completedOn = std::this_thread::get_id();
    request->seenResult = pb->ioResult;
    std::lock_guard lock(gMutex);
    ++gCompletions;
    gDone.notify_all();
}

// For blocks that stand alone, where Completed would write outside them.
void Counted(FLForkIOParam*)
{
    std::lock_guard lock(gMutex);
    ++gCompletions;
    gDone.notify_all();
}

bool WaitForCompletions(int count)
{
    std::unique_lock lock(gMutex);
    // The predicate is checked before sleeping too, so an early completion is not missed. After
    // ten seconds the wait gives up with false.
    return gDone.wait_for(lock, std::chrono::seconds(10), [&] { return gCompletions >= count; });
}

TEST(FlintAsyncIO, RequestsCompleteInOrderOnTheIOThread)
{
    gCompletions = 0;
    TempFolder folder;
    WriteFileText(folder / "tape.dv", "");
    const FLRef ref = RefFor(folder / "tape.dv");
    FLIORefNum fork = 0;
    ASSERT_EQ(FLOpenFork(&ref, 0, nullptr, fsRdWrPerm, &fork), noErr);

    // Two writes, then reads issued before the writes are done: the reads
    // see the written bytes because requests run in issue order.
    static Request requests[5];
    const char* chunks[] = {"01234567", "89abcdef"};
    for (int i = 0; i < 2; ++i) {
        Request& r = requests[i];
        // The array is static, so it still exists if the test stops early with requests queued,
        // and each one is cleared here before use.
        r = Request{};
        std::memcpy(r.buffer, chunks[i], 8);
        r.pb = FLForkIOParam{Completed, 0, fork, fsFromStart | noCacheMask, 8 * i, r.buffer, 8, 0};
        ASSERT_EQ(PBWriteForkAsync(&r.pb), noErr);
    }
    // Eight bytes from offset 4 lie across both writes. From offset 12 just 4 of 8 are left, so
    // eofErr comes with "cdef"; offset -1 is refused with posErr and no bytes.
    const struct {
        std::int64_t offset;
        ByteCount request;
        OSErr status;
        const char* bytes;
    } reads[] = {{4, 8, noErr, "456789ab"}, {12, 8, eofErr, "cdef"}, {-1, 4, posErr, ""}};
    for (int i = 0; i < 3; ++i) {
        Request& r = requests[2 + i];
        r = Request{};
        r.pb = FLForkIOParam{Completed, 0, fork, fsFromStart, reads[i].offset, r.buffer, reads[i].request, 0};
        ASSERT_EQ(PBReadForkAsync(&r.pb), noErr);
    }
    ASSERT_TRUE(WaitForCompletions(5));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(requests[i].completedOn, std::this_thread::get_id());
        EXPECT_EQ(requests[i].seenResult, FLGetIOResult(&requests[i].pb));
    }
    EXPECT_EQ(FLGetIOResult(&requests[0].pb), noErr);
    EXPECT_EQ(requests[1].pb.actualCount, 8u);
    EXPECT_EQ(requests[1].pb.positionOffset, 16) << "the block tells the new mark";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(reads[i].bytes);
        const Request& r = requests[2 + i];
        EXPECT_EQ(FLGetIOResult(&r.pb), reads[i].status);
        EXPECT_EQ(std::string(r.buffer, r.pb.actualCount), reads[i].bytes);
    }

    FLForkIOParam close{};
    close.forkRefNum = fork;
    close.ioCompletion = Counted;
    ASSERT_EQ(PBCloseForkAsync(&close), noErr);
    ASSERT_TRUE(WaitForCompletions(6));
    EXPECT_EQ(FLGetIOResult(&close), noErr);

    // A closed fork is refused at once, with no completion.
    FLForkIOParam refused{};
    refused.ioCompletion = Counted;
    refused.forkRefNum = fork;
    char byte = 0;
    refused.buffer = &byte;
    refused.requestCount = 1;
    EXPECT_EQ(PBReadForkAsync(&refused), rfNumErr);
    EXPECT_EQ(FLGetIOResult(&refused), rfNumErr);
    // Leaves time for a wrong completion to arrive; the count must stay at 5 requests plus 1
    // close.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(gMutex);
    EXPECT_EQ(gCompletions, 6);
}

TEST(FlintAsyncIO, SyncFormsRunOnTheCaller)
{
    TempFolder folder;
    WriteFileText(folder / "a", "abc");
    const FLRef ref = RefFor(folder / "a");
    FLForkIOParam pb{};
    ASSERT_EQ(FLOpenFork(&ref, 0, nullptr, fsRdPerm, &pb.forkRefNum), noErr);
    char buffer[8] = {};
    pb.positionMode = fsFromStart;
    pb.buffer = buffer;
    pb.requestCount = 8;
    // Three of the eight bytes asked for exist, so the short count comes with eofErr.
    EXPECT_EQ(PBReadForkSync(&pb), eofErr);
    EXPECT_EQ(pb.actualCount, 3u);
    EXPECT_EQ(PBCloseForkSync(&pb), noErr);
}

} // namespace
