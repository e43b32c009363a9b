// The buffered DV file object: buffer rounding, frames straddling buffers,
// read windows forwards and backwards, throughput and hang checks, recorded
// errors, on real files through a back end that fails, holds or times
// requests; and DV copied and captured through the host's asynchronous
// requests, checked with ffmpeg.
#include <gtest/gtest.h>

#include "core/RKException.h"
#include "media/CDVFile.h"
#include "media/RKDVFiles.h"
#include "media/tests/DVFileFaultBackEnd.h"
#include "media/tests/DVFixtures.h"
#include "platform/flint/FLFolders.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLTime.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::ToolOnPath;
using torvel::testsupport::WriteFileBytes;
using dvfiletest::FaultBackEnd;

// An open data fork of a file, closed at the end of the scope.
class Fork {
public:
    // Leaves the data fork open in mRefNum. The checks are the non-fatal kind because GoogleTest's
    // fatal ones return from the function and cannot be used in a constructor; after a failure the
    // test therefore goes on.
    Fork(const std::string& path, std::int8_t permission)
    {
        // The path needs a file before a reference to it can be made, so an absent one is created
        // empty. A file already there keeps its bytes, and that lets a test open the same path for
        // writing and later for reading.
        if (!std::filesystem::exists(path))
            WriteFileBytes(path, std::vector<std::uint8_t>{});
        FLRef ref{};
        EXPECT_EQ(FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr), noErr) << path;
        FLName name{};
        FLGetDataForkName(&name);
        EXPECT_EQ(FLOpenFork(&ref, name.length, name.text, permission, &mRefNum), noErr) << path;
    }
    ~Fork() { Close(); }
    // May be called early, when a test wants the file's bytes from disk while the object is still
    // in scope. Setting mRefNum to 0 turns the destructor's later call into nothing; without it
    // the same number would be closed twice.
    void Close()
    {
        if (mRefNum != 0)
            FLCloseFork(mRefNum);
        mRefNum = 0;
    }
    std::int16_t refNum() const { return mRefNum; }

private:
    // 0 stands for no open fork.
    FLIORefNum mRefNum = 0;
};

// Repeatable bytes: std::mt19937 gives the same sequence for the same seed, so a test can build
// the expected content again instead of keeping it. Different seeds make a frame written in the
// wrong place show up in a comparison.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Runs the call and hands back the RKException it raised, so a test can look at several of its
// fields. When nothing is raised, the test is marked failed and a default exception is returned,
// which lets the caller's checks run on. Exceptions of other types pass through to GoogleTest.
RKException Caught(const std::function<void()>& call)
{
    try {
        call();
    } catch (const RKException& failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure raised";
    return RKException{};
}

// errorMessage may be null, and building a std::string from a null pointer is undefined, so null
// becomes an empty string.
std::string Message(const RKException& failure) { return failure.errorMessage ? failure.errorMessage : ""; }

// Members are destroyed in reverse order, and that order matters: the back end goes first,
// releasing held requests and finishing its queue before its thread is joined, and only then does
// the folder go. Objects local to a test are destroyed before either.
class DVFileTest : public ::testing::Test {
protected:
    TempFolder folder{"dvfile"};
    FaultBackEnd backEnd;
};

// Sizes asked for while writing are rounded up to a multiple of 512: 480000 is 937.5 sectors, so
// the buffer becomes 938 * 512 = 480256, while 576000 is exactly 1125 sectors and stays.
TEST_F(DVFileTest, WriteBuffersAreWholeSectors)
{
    Fork fork(folder / "out.dv", fsRdWrPerm);
    const struct {
        std::uint64_t asked, made;
    } cases[] = {{480000, 480256}, {576000, 576000}, {1, 512}, {512, 512}, {513, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        CDVFile file(fork.refNum(), &backEnd);
        EXPECT_EQ(file.Open(c.asked, 2, kCDVFileWrite), fork.refNum());
        EXPECT_EQ(file.BufferSize(), c.made);
        file.Close();
    }
    // 480000 is not a multiple of 512, so the same size that grew for writing shows that reading
    // does not round.
    CDVFile reader(fork.refNum(), &backEnd);
    reader.Open(480000, 2, kCDVFileRead);
    EXPECT_EQ(reader.BufferSize(), 480000u) << "read buffers keep their size";
}

// Five frames of 120000 bytes go through buffers of 480256. Four frames make 480000 bytes and
// leave 256 free, so nothing is issued; the fifth fills those 256 bytes, which sends the first
// buffer, and puts its other 119744 bytes in the next one.
TEST_F(DVFileTest, FramesStraddleBuffersAndCloseWritesThePartialOne)
{
    const std::string path = folder / "capture.dv";
    Fork fork(path, fsRdWrPerm);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> expected;
    CDVFile file(fork.refNum(), &backEnd);
    file.Open(4 * 120000, 4, kCDVFileWrite);
    for (std::uint32_t i = 0; i < 5; ++i) {
        frames.push_back(Pattern(120000, i + 1));
        expected.insert(expected.end(), frames.back().begin(), frames.back().end());
        ASSERT_TRUE(file.HasRoomFor(120000));
        file.WriteFrame(frames.back().data(), 120000, false);
        backEnd.Drain();
        EXPECT_EQ(backEnd.issued().size(), i < 4 ? 0u : 1u) << "after frame " << i + 1;
    }
    // A frame of nothing waits and writes nothing.
    file.WriteFrame(nullptr, 0, false);
    file.Close();
    // Taken after Close, so the list holds both the full buffer's request and the one Close made
    // for the remainder.
    const auto issued = backEnd.issued();
    ASSERT_EQ(issued.size(), 2u);
    EXPECT_EQ(issued[0].offset, 0);
    EXPECT_EQ(issued[0].count, 480256u);
    EXPECT_EQ(issued[0].positionMode, kCDVFilePositionMode);
    EXPECT_FALSE(issued[0].read);
    EXPECT_EQ(issued[1].offset, 480256);
    // The last request carries exactly the 119744 bytes left over, not a whole sector; rounding it
    // up would make the file longer than the 600000 bytes written.
    EXPECT_EQ(issued[1].count, 600000u - 480256u);
    EXPECT_EQ(file.TotalBytes(), 600000) << "Close keeps the statistics";
    fork.Close();
    EXPECT_EQ(ReadFileBytes(path), expected);
    EXPECT_EQ(backEnd.raised(), 1) << "the first completion raises its thread";
}

// The 1000 bytes asked for become a 1024-byte buffer, so a frame fills a buffer exactly and is
// sent as soon as it is written. That keeps the frames apart: nothing of one fork's frame is still
// buffered when the next fork is bound.
TEST_F(DVFileTest, UnboundWritesAreDiscardedAndForksChangeBetweenFrames)
{
    const std::string first = folder / "one.dv";
    const std::string second = folder / "two.dv";
    Fork a(first, fsRdWrPerm);
    Fork b(second, fsRdWrPerm);
    CDVFile file(&backEnd);
    file.Open(1000, 2, kCDVFileWrite);
    const auto frame = Pattern(1024, 7);
    // Four frames are twice what the two buffers hold, so this also shows that discarded frames do
    // not use up room.
    for (int i = 0; i < 4; ++i)
        file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), frame.size(), false);
    backEnd.Drain();
    EXPECT_TRUE(backEnd.issued().empty()) << "nothing bound: no request, no error";
    // The arguments after the fork are the start offset, the end offset and the repeat count. An
    // end of -1 leaves the window open, and writing accepts a repeat count of 1.
    file.SetFork(a.refNum(), 0, -1, 1);
    file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), frame.size(), false);
    // A repeat count other than 1 is refused while writing, before anything changes.
    EXPECT_EQ(Caught([&] { file.SetFork(b.refNum(), 0, -1, 2); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(file.GetForkRefNum(), a.refNum());
    // Starting at 512 in an empty file leaves a gap before the frame, so the second file is 512 +
    // 1024 = 1536 bytes long. Only the frame's own bytes are compared.
    file.SetFork(b.refNum(), 512, -1, 1);
    file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), frame.size(), false);
    file.Close();
    a.Close();
    b.Close();
    EXPECT_EQ(ReadFileBytes(first), frame);
    const auto other = ReadFileBytes(second);
    ASSERT_EQ(other.size(), 512 + frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), other.begin() + 512));
}

// Runs a table of windows over a 1500-byte file and checks both the requests issued and the bytes
// delivered. An end below the start means reading backwards, -1 means up to the end of the fork,
// and an end equal to the start means one buffer's worth.
TEST_F(DVFileTest, ReadWindowsForwardsBackwardsAndToTheEnd)
{
    const auto content = Pattern(1500, 3);
    ASSERT_TRUE(WriteFileBytes(folder / "source.dv", content));
    struct Request {
        std::int64_t offset;
        std::uint64_t count;
    };
    // Backwards from 1000 in buffers of 300, the offsets are 700, 400 and 100, and the last
    // request is cut to the 100 bytes left at offset 0. To the end of the fork from 1000, the
    // second request gets 1500 - 1256 = 244 bytes and the third starts past the end, so 256 + 244
    // = 500 bytes arrive.
    const struct Case {
        const char* name;
        std::int64_t start, end;
        std::uint64_t bufferSize, bufferCount, want;
        std::vector<Request> requests; // in issue order
        std::uint64_t delivered;
        bool more;
    } cases[] = {
        {"end equal to start: one buffer", 200, 200, 64, 2, 200, {{200, 64}}, 64, false},
        {"100 bytes in 64-byte buffers", 0, 100, 64, 2, 120, {{0, 64}, {64, 36}}, 100, false},
        {"backwards from 1000 to 0", 1000, 0, 300, 4, 1000, {{700, 300}, {400, 300}, {100, 300}, {0, 100}}, 1000, false},
        {"to the end of the fork", 1000, -1, 256, 2, 1000, {{1000, 256}, {1256, 256}, {1512, 256}}, 500, false},
        {"a window longer than asked for", 0, 1000, 128, 3, 200, {{0, 128}, {128, 128}, {256, 128}}, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A back end for each case, so the recorded requests start empty and belong to that case
        // alone.
        FaultBackEnd requests;
        Fork fork(folder / "source.dv", fsRdPerm);
        CDVFile file(&requests);
        file.Open(c.bufferSize, c.bufferCount, kCDVFileRead);
        file.SetFork(fork.refNum(), c.start, c.end, 1);
        std::vector<std::uint8_t> got(c.want);
        // Carries the size asked for into Read and the size delivered out of it.
        std::uint64_t count = c.want;
        EXPECT_EQ(file.Read(got.data(), &count), c.more);
        EXPECT_EQ(count, c.delivered);
        requests.Drain();
        const auto issued = requests.issued();
        // Only the leading requests are compared. More are allowed, since reading ahead may refill
        // a buffer after the bytes wanted have been delivered, as in the last case.
        ASSERT_GE(issued.size(), c.requests.size());
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_TRUE(issued[i].read);
            EXPECT_EQ(issued[i].offset, c.requests[i].offset) << i;
            EXPECT_EQ(issued[i].count, c.requests[i].count) << i;
        }
        // Forwards the bytes come in file order; backwards buffer by buffer.
        std::vector<std::uint8_t> expected;
        // Builds the expected bytes from the listed requests in issue order. Both ends are clamped
        // to the file's 1500 bytes, so a request at 1512 adds nothing.
        for (const Request& r : c.requests) {
            const auto from = content.begin() + std::min<std::int64_t>(r.offset, content.size());
            const auto to = content.begin() + std::min<std::int64_t>(r.offset + r.count, content.size());
            expected.insert(expected.end(), from, to);
        }
        // The buffers read may hold more than was asked for: in the last case the three requests
        // cover 384 bytes, of which 200 are delivered.
        expected.resize(c.delivered);
        got.resize(count);
        EXPECT_EQ(got, expected);
        if (!c.more) {
            EXPECT_EQ(file.GetForkRefNum(), 0) << "a window that ends unbinds the object";
        }
        file.Close();
    }
}

// The window of 256 bytes is read in chunks of 64, each delivered twice, so eight reads use it up.
// IsDataReady answers 0 for not yet, 1 for ready and 2 once the window is over; its second
// argument says whether it may start reads.
TEST_F(DVFileTest, RepeatedChunksAndReadiness)
{
    const auto content = Pattern(256, 9);
    ASSERT_TRUE(WriteFileBytes(folder / "source.dv", content));
    Fork fork(folder / "source.dv", fsRdPerm);
    CDVFile file(&backEnd);
    file.Open(128, 2, kCDVFileRead);
    file.SetFork(fork.refNum(), 0, 256, 2);
    EXPECT_EQ(file.IsDataReady(64, false), 0) << "nothing read yet, nothing started";
    EXPECT_EQ(file.IsDataReady(64, true), 0) << "reads are started";
    backEnd.Drain();
    EXPECT_EQ(file.IsDataReady(64, false), 1);
    // Each chunk comes twice with a repeat count of 2.
    for (int chunk = 0; chunk < 4; ++chunk) {
        std::vector<std::uint8_t> got(64);
        for (int copy = 0; copy < 2; ++copy) {
            std::uint64_t count = 64;
            file.Read(got.data(), &count);
            ASSERT_EQ(count, 64u);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + chunk * 64)) << chunk << " " << copy;
        }
        backEnd.Drain();
    }
    EXPECT_EQ(file.IsDataReady(64, false), 2) << "the window is over";
    // An empty frame is harmless on an object open for writing, so the refusal here comes from the
    // mode and not from the arguments.
    EXPECT_EQ(Caught([&] { file.WriteFrame(nullptr, 0, false); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(Caught([&] { file.FlushBuffer(); }).failureMode, kRKBadArgumentFailure);
}

// A window of 100 bytes in 64-byte buffers takes a read of 64 and one of 36, then begins again at
// offset 100. The 250 bytes cover it two and a half times, so got[249] must equal content[149].
// Read keeps returning true, since a looping window does not end.
TEST_F(DVFileTest, LoopingReadsTheWindowAgain)
{
    const auto content = Pattern(300, 5);
    ASSERT_TRUE(WriteFileBytes(folder / "source.dv", content));
    Fork fork(folder / "source.dv", fsRdPerm);
    CDVFile file(&backEnd);
    file.Open(64, 3, kCDVFileRead);
    file.SetFork(fork.refNum(), 100, 200, 1);
    file.SetLooping(true);
    std::vector<std::uint8_t> got(250);
    std::uint64_t count = got.size();
    EXPECT_TRUE(file.Read(got.data(), &count));
    ASSERT_EQ(count, 250u);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], content[100 + i % 100]) << i;
}

// A frame is as large as a buffer, so one frame is one request, and the back end's clock moves by
// a chosen amount for each. The elapsed time is therefore exact, whatever the real disk does.
TEST_F(DVFileTest, ThroughputIsJudgedOnlyAfterFiveSecondsOfRequests)
{
    Fork fork(folder / "out.dv", fsRdWrPerm);
    const auto frame = Pattern(1024, 1);
    // Drains at the end so that what follows sees the completion of every frame written here, and
    // so that microsPerRequest can be changed while the back end's thread is idle.
    auto write = [&](CDVFile& file, int frames) {
        for (int i = 0; i < frames; ++i)
            file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), frame.size(), false);
        backEnd.Drain();
    };
    // A frame of no bytes runs the check on what has completed.
    auto check = [](CDVFile& file) { file.WriteFrame(nullptr, 0, false); };
    CDVFile file(fork.refNum(), &backEnd);
    file.Open(1024, 2, kCDVFileWrite);
    // 1024 bytes per second: far too slow for 1 MB/s, but not judged
    // before the window holds more than 5 s.
    backEnd.microsPerRequest = 1000000.0;
    file.SetMinimumThroughput(1000000.0);
    // Five requests of one second make exactly 5 s, which is not yet more than 5 s, so the check
    // two lines on raises nothing.
    write(file, 5);
    EXPECT_NEAR(file.GetThroughput(), 1024.0, 1.0);
    check(file);
    // A minimum of -1 switches the check off: the sixth request takes the window to 6 s at 1024
    // bytes per second, and the check that follows still passes. Setting the minimum again makes
    // the same figures fail.
    file.SetMinimumThroughput(-1.0);
    write(file, 1);
    check(file);
    file.SetMinimumThroughput(1000000.0);
    const RKException slow = Caught([&] { check(file); });
    EXPECT_EQ(slow.failureMode, kRKDiskTooSlowFailure);
    EXPECT_EQ(Message(slow), "DISK THROUGHPUT TOO SLOW");
    // The window is not restarted: the same window fails again.
    EXPECT_EQ(Caught([&] { check(file); }).failureMode, kRKDiskTooSlowFailure);
    // A fast enough window passes, and the next completion starts anew.
    file.ResetThroughputStats(false);
    EXPECT_EQ(file.GetThroughput(), 0.0);
    backEnd.microsPerRequest = 2500.0; // 409,600 bytes per second
    file.SetMinimumThroughput(300000.0);
    // 2100 requests of 2500 microseconds make 5.25 s, enough for the window to be judged; 2000
    // would stop at exactly 5 s.
    write(file, 2100);
    check(file);
    EXPECT_NEAR(file.GetThroughput(), 409600.0, 1.0);
    // Resetting the throughput statistics leaves the total alone, so the six slow frames still
    // count.
    EXPECT_EQ(file.TotalBytes(), (6 + 2100) * 1024);
    file.Close();
}

// Follows an error along three paths: recorded by a completion and raised by the next WriteFrame,
// raised by Close when the last write fails, and raised at once when the request is refused.
TEST_F(DVFileTest, RecordedErrorsSurfaceOnceAndCloseAlwaysFrees)
{
    const auto frame = Pattern(600, 2);
    // A full disk has a failure mode of its own, while the plain I/O error gets the general one.
    // The original status is kept in osStatus either way.
    const struct {
        OSErr status;
        RKFailureMode mode;
    } cases[] = {{dskFulErr, kRKNotEnoughDiskFailure}, {ioErr, kRKFileIOFailure}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FaultBackEnd requests;
        // Filled in before any request is issued, because the back end's thread looks it up
        // without taking its lock.
        requests.fail[1] = c.status;
        Fork fork(folder / "out.dv", fsRdWrPerm);
        CDVFile file(fork.refNum(), &requests);
        file.Open(512, 2, kCDVFileWrite);
        // Of the 600 bytes, 512 fill a buffer and become request 1, which fails; the other 88 wait
        // in the second buffer. After the drain the failure is recorded, and the next call raises
        // it.
        file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), frame.size(), false);
        requests.Drain();
        const RKException failure = Caught([&] { file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), 10, false); });
        EXPECT_EQ(failure.osStatus, c.status);
        EXPECT_EQ(failure.failureMode, c.mode);
        EXPECT_EQ(Message(failure), "CDVFile::mLastError not noErr upon call to WriteFrame");
        // Reported once: the object goes on.
        file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), frame.size(), false);
        file.Close();
        EXPECT_EQ(file.Mode(), kCDVFileClosed);
        file.Close(); // closed: nothing happens
    }
    // The last write fails while Close waits for it: Close reports it, and
    // still ends closed with the buffers freed.
    FaultBackEnd requests;
    requests.fail[1] = dskFulErr;
    Fork fork(folder / "last.dv", fsRdWrPerm);
    CDVFile file(fork.refNum(), &requests);
    file.Open(512, 2, kCDVFileWrite);
    // 100 bytes do not fill the 512-byte buffer, so nothing is issued here. Request 1 is the one
    // Close makes, and its failure can surface nowhere else.
    file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), 100, false);
    const RKException atClose = Caught([&] { file.Close(); });
    EXPECT_EQ(atClose.osStatus, dskFulErr);
    EXPECT_EQ(atClose.failureMode, kRKNotEnoughDiskFailure);
    EXPECT_EQ(file.Mode(), kCDVFileClosed);
    EXPECT_EQ(file.BufferCount(), 0u);
    // A write refused when issued leaves its buffer empty and idle.
    FaultBackEnd refusing;
    // A refused request is never queued and has no completion, so the error has to come back
    // through the call that tried to issue it.
    refusing.refuse[1] = ioErr;
    CDVFile refused(fork.refNum(), &refusing);
    refused.Open(512, 1, kCDVFileWrite);
    const RKException issue = Caught([&] { refused.WriteFrame(const_cast<std::uint8_t*>(frame.data()), 512, false); });
    EXPECT_EQ(Message(issue), "COULDN'T ISSUE ASYNC WRITE TO DV FILE");
    EXPECT_EQ(issue.osStatus, ioErr);
    // There is one buffer, so room for 512 bytes means that it is both empty and not waiting for a
    // request.
    EXPECT_TRUE(refused.HasRoomFor(512));
}

// The file has 100 bytes: the first 64-byte read is made to fail and the second gets the last 36
// bytes and the end of the fork. Both have completed before Read looks, and the I/O error must win
// over the end of file.
TEST_F(DVFileTest, EndOfFileNeverHidesAnEarlierReadError)
{
    ASSERT_TRUE(WriteFileBytes(folder / "short.dv", Pattern(100, 4)));
    Fork fork(folder / "short.dv", fsRdPerm);
    // The first read fails, the second reaches the end of the fork; both
    // are held until issued, or StartReading would meet the failure itself.
    backEnd.fail[1] = ioErr;
    backEnd.holdEach = {1, 2};
    CDVFile file(fork.refNum(), &backEnd);
    file.Open(64, 2, kCDVFileRead);
    file.StartReading();
    // Without a number this releases everything, and requests issued later on this back end are
    // not held either.
    backEnd.Release();
    backEnd.Drain();
    std::vector<std::uint8_t> got(200);
    std::uint64_t count = got.size();
    const RKException failure = Caught([&] { file.Read(got.data(), &count); });
    EXPECT_EQ(failure.osStatus, ioErr);
    EXPECT_EQ(failure.failureMode, kRKFileIOFailure);
    EXPECT_EQ(Message(failure), "ERROR READING FROM FILE");
    file.Close();
}

// Covers one buffer above the limit of 100, no buffers, a buffer size of zero and a mode that is
// neither read nor write. A refused Open leaves the object closed, so the valid one afterwards
// succeeds.
TEST_F(DVFileTest, RefusedOpens)
{
    Fork fork(folder / "out.dv", fsRdWrPerm);
    CDVFile file(fork.refNum(), &backEnd);
    const struct {
        std::uint64_t size, count;
        std::uint8_t mode;
    } refused[] = {{512, 101, kCDVFileWrite}, {512, 0, kCDVFileRead}, {0, 2, kCDVFileRead}, {512, 2, kCDVFileClosed}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(Caught([&] { file.Open(c.size, c.count, c.mode); }).failureMode, kRKBadArgumentFailure);
        EXPECT_EQ(file.Mode(), kCDVFileClosed);
    }
    // 100 buffers is the largest count accepted, just below the refused 101.
    file.Open(512, 100, kCDVFileWrite);
    EXPECT_EQ(Caught([&] { file.Open(512, 2, kCDVFileWrite); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(file.BufferCount(), 100u) << "the second Open changed nothing";
    EXPECT_EQ(Message(Caught([&] { file.StartReading(); })), "FILE NOT OPEN FOR READ!");
    file.Close();
}

TEST_F(DVFileTest, HungRequestsKeepTheirBuffersUntilTheyComplete)
{
    const auto frame = Pattern(512, 6);
    Fork fork(folder / "hung.dv", fsRdWrPerm);
    {
        // The object goes before its request completes: the completion still
        // has its slot, buffer and counters (AddressSanitizer watches).
        auto file = std::make_unique<CDVFile>(fork.refNum(), &backEnd);
        backEnd.hold = 1;
        // Ticks now jump by 60, a second, at every look, so the hang check in Close runs out
        // almost at once instead of in real time.
        backEnd.fastTicks = true;
        file->Open(512, 2, kCDVFileWrite);
        file->WriteFrame(const_cast<std::uint8_t*>(frame.data()), 512, false);
        const RKException hung = Caught([&] { file->Close(); });
        EXPECT_EQ(Message(hung), "DV FILE I/O IS HUNG");
        EXPECT_EQ(hung.failureMode, kRKFileIOFailure);
        // The back end stores 1 in ioResult when it queues a request and replaces it only on
        // completion, so 1 here shows that Close gave up rather than saw a result.
        EXPECT_EQ(hung.osStatus, 1) << "the request's result: still in flight";
        EXPECT_EQ(file->Mode(), kCDVFileClosed);
        file.reset();
    }
    backEnd.Release();
    backEnd.Drain();
    // The fork is closed only after the drain, because the late write still uses its reference
    // number.
    fork.Close();
    EXPECT_EQ(ReadFileBytes(folder / "hung.dv"), frame) << "the late write still landed";

    // Waiting for the current buffer gives up after its polls.
    FaultBackEnd held;
    held.hold = 1;
    // Ticks run at their real rate on this back end, so the wait ends by the number of polls; the
    // default of a thousand million would make the test slow.
    held.pollLimit = 100000;
    Fork other(folder / "held.dv", fsRdWrPerm);
    CDVFile file(other.refNum(), &held);
    file.Open(512, 1, kCDVFileWrite);
    // Fills the only buffer and sends it as the held request, so there is no room for even one
    // byte and the next frame has to wait.
    file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), 512, false);
    EXPECT_FALSE(file.HasRoomFor(1));
    const RKException never = Caught([&] { file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), 512, false); });
    EXPECT_EQ(Message(never), "I/O ON DV FILE NEVER COMPLETED after specified maximum time");
    held.Release();
    held.Drain();
    EXPECT_TRUE(file.HasRoomFor(512));
    file.Close();
}

// A request that Close gave up on and that completes once the object has
// been opened again: its result and bytes belong to the earlier session.
TEST_F(DVFileTest, LateCompletionsStayOutOfTheNextSession)
{
    const auto frame = Pattern(512, 9);
    const struct {
        const char* name;
        OSErr lateResult;
    } cases[] = {{"a late failure", ioErr}, {"a late success", noErr}};
    // The late request once fails and once succeeds: the failure must not be raised in the second
    // session, and the success must not add its 512 bytes to the second session's total.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultBackEnd requests;
        requests.hold = 1;
        requests.fastTicks = true;
        if (c.lateResult != noErr)
            requests.fail[1] = c.lateResult;
        Fork fork(folder / "late.dv", fsRdWrPerm);
        CDVFile file(fork.refNum(), &requests);
        file.Open(512, 2, kCDVFileWrite);
        file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), 512, false);
        EXPECT_EQ(Message(Caught([&] { file.Close(); })), "DV FILE I/O IS HUNG");
        requests.fastTicks = false; // the next session's Close waits for real
        file.SetFork(fork.refNum(), 0, -1, 1);
        // Opened while request 1 is still held, so its completion arrives in the middle of the new
        // session.
        file.Open(512, 2, kCDVFileWrite);
        requests.Release();
        requests.Drain();
        EXPECT_EQ(file.TotalBytes(), 0);
        // WriteFrame raises any error recorded so far, as the recorded-errors test shows, so its
        // silence proves that the late failure was not recorded here.
        EXPECT_NO_THROW(file.WriteFrame(const_cast<std::uint8_t*>(frame.data()), 100, false));
        EXPECT_NO_THROW(file.Close());
    }
}

// An error that surfaces while Close writes the last buffer: Close still
// waits for the writes in flight before it reports it, so none lands after
// the owner has closed the fork.
TEST_F(DVFileTest, CloseWaitsForWritesInFlightAfterAFailedFlush)
{
    // 1124 bytes are two full buffers, sent as requests 1 and 2, and 100 bytes left for Close to
    // write.
    const auto bytes = Pattern(1124, 11);
    backEnd.fail[1] = ioErr;
    // The first write fails only once the second is issued: WriteFrame
    // itself would report a failure that came before it issued the second.
    backEnd.holdEach = {1, 2};
    Fork fork(folder / "flush.dv", fsRdWrPerm);
    CDVFile file(fork.refNum(), &backEnd);
    file.Open(512, 3, kCDVFileWrite);
    file.WriteFrame(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), false);
    backEnd.Release(1);
    // Waits for a count, not with Drain: request 2 is still held, so Drain would not return.
    backEnd.WaitCompleted(1);
    // Close blocks the test's own thread, so another one has to release request 2. The delay gives
    // Close time to reach its wait; had it returned without waiting, the count of completed
    // requests would still be 1.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        backEnd.Release();
    });
    const RKException failure = Caught([&] { file.Close(); });
    EXPECT_EQ(failure.osStatus, ioErr);
    // Two completions also show that the remaining 100 bytes were not sent after the error.
    EXPECT_EQ(backEnd.completed(), 2) << "Close returned with a write in flight";
    EXPECT_EQ(file.Mode(), kCDVFileClosed);
    // A std::thread destroyed before it is joined ends the program. Caught takes in the
    // RKException from Close, so this line is reached.
    releaser.join();
}

// A read refused when issued at the end of a window: a second Read issues
// it again and delivers the whole window, in order.
TEST_F(DVFileTest, RefusedLastReadIsIssuedAgain)
{
    const auto content = Pattern(100, 10);
    ASSERT_TRUE(WriteFileBytes(folder / "window.dv", content));
    Fork fork(folder / "window.dv", fsRdPerm);
    // Refusal goes by request number: request 2, for bytes 64 to 99, is refused, and the second
    // attempt is request 3 and goes through.
    backEnd.refuse[2] = ioErr;
    CDVFile file(&backEnd);
    file.Open(64, 2, kCDVFileRead);
    file.SetFork(fork.refNum(), 0, 100, 1);
    std::vector<std::uint8_t> got(120);
    std::uint64_t count = got.size();
    EXPECT_EQ(Message(Caught([&] { file.Read(got.data(), &count); })), "COULDN'T ISSUE ASYNC READ TO DV FILE");
    // count is also an output, so it is set again before the retry. The retry writes from the
    // start of got and must deliver all 100 bytes, including the 64 whose read succeeded the first
    // time.
    count = got.size();
    EXPECT_FALSE(file.Read(got.data(), &count));
    got.resize(count);
    EXPECT_EQ(got, content);
    file.Close();
}

// A null reference, and for disposal also a null pointer to one, is reported as a programmer's
// mistake with the same message from each function.
TEST_F(DVFileTest, PlainFunctionsCheckTheirReference)
{
    RKDVFileRef none = nullptr;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { RKCloseDVFile(none); }, [&] { RKOpenDVFileForRead(none, 512, 2); },
             [&] { RKWriteDVFileFrame(none, "x", 1); }, [&] { RKDisposeDVFileRef(&none); },
             [&] { RKDisposeDVFileRef(nullptr); }}) {
        const RKException failure = Caught(call);
        EXPECT_EQ(Message(failure), "NULL PARAMETER");
        EXPECT_EQ(failure.failureMode, kRKProgrammerFailure);
    }
    RKDVFileRef file = RKNewDVFileRef(0);
    ASSERT_NE(file, nullptr);
    RKDisposeDVFileRef(&file);
    // Disposal clears the caller's variable, so a second disposal would be caught as a null
    // reference.
    EXPECT_EQ(file, nullptr);
}

// Random frame sizes through small buffers on the host's own asynchronous
// requests: the bytes arrive in order, and the copy reads them back.
TEST_F(DVFileTest, SeededWritesAndReadsOnTheHostRequests)
{
    // Setting the variable to the seed printed in a failure's trace runs the test again with that
    // seed; otherwise a random one is taken.
    const char* seedText = std::getenv("TORVEL_SEED");
    const std::uint32_t seed = seedText ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10))
                                        : static_cast<std::uint32_t>(std::random_device{}());
    SCOPED_TRACE("TORVEL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string path = folder / "random.dv";
    std::vector<std::uint8_t> expected;
    {
        Fork fork(path, fsRdWrPerm);
        RKDVFileRef file = RKNewDVFileRef(fork.refNum());
        // Draws 1 to 3000 bytes and 1 to 6 buffers. Frames go up to 4999 bytes, so with a single
        // 512-byte buffer one frame can fill it nine times and leave 391 bytes, which makes
        // WriteFrame wait for its own earlier requests.
        RKOpenDVFileForWrite(file, 1 + random() % 3000, 1 + random() % 6);
        for (int i = 0; i < 400; ++i) {
            const auto frame = Pattern(random() % 5000, random());
            expected.insert(expected.end(), frame.begin(), frame.end());
            RKWriteDVFileFrame(file, frame.data(), frame.size());
        }
        RKCloseDVFile(file);
        RKDisposeDVFileRef(&file);
    }
    ASSERT_EQ(ReadFileBytes(path), expected);
    Fork fork(path, fsRdPerm);
    RKDVFileRef file = RKNewDVFileRef(fork.refNum());
    RKOpenDVFileForRead(file, 512 + random() % 3000, 1 + random() % 6);
    std::vector<std::uint8_t> got;
    bool more = true;
    while (more) {
        std::vector<std::uint8_t> chunk(1 + random() % 7000);
        std::uint64_t count = chunk.size();
        more = RKReadDVFile(file, chunk.data(), &count);
        // The bytes are kept before more is tested, because the read that returns false can still
        // deliver the end of the file.
        chunk.resize(count);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    RKCloseDVFile(file);
    RKDisposeDVFileRef(&file);
    EXPECT_EQ(got, expected);
}

// Windows past 4 GiB on a sparse file.
TEST_F(DVFileTest, WindowsPastFourGigabytes)
{
    const std::string path = folder / "sparse.dv";
    // The value, 4831839208, does not fit in 32 bits. Cut to its low 32 bits it would be
    // 536871912, and both the file size and the bytes read back would show it.
    const std::int64_t far = (std::int64_t{9} << 29) + 1000; // 4.5 GiB and a bit
    const auto bytes = Pattern(3000, 8);
    {
        Fork fork(path, fsRdWrPerm);
        CDVFile writer(&backEnd);
        writer.Open(1024, 2, kCDVFileWrite);
        writer.SetFork(fork.refNum(), far, -1, 1);
        writer.WriteFrame(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), false);
        writer.Close();
    }
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)), far + 3000);
    Fork fork(path, fsRdPerm);
    CDVFile reader(&backEnd);
    reader.Open(1000, 2, kCDVFileRead);
    // From far + 3000 down to far in buffers of 1000, so the reads start at far + 2000, far + 1000
    // and far.
    reader.SetFork(fork.refNum(), far + 3000, far, 1); // backwards
    std::vector<std::uint8_t> got(3000);
    std::uint64_t count = got.size();
    EXPECT_FALSE(reader.Read(got.data(), &count));
    ASSERT_EQ(count, 3000u);
    // Blocks arrive last first, but the bytes within a block keep file order: block 0 of got is
    // bytes 2000 to 2999 of the pattern.
    for (int block = 0; block < 3; ++block)
        EXPECT_TRUE(std::equal(got.begin() + block * 1000, got.begin() + (block + 1) * 1000,
                               bytes.begin() + (2 - block) * 1000))
            << block;
}

// Works in the system disk's real temporary folder, not in the test's own, because that is where
// the probe puts its file.
TEST_F(DVFileTest, DiskProbeMakesAndRemovesOnlyItsOwnFile)
{
    FLRef temporary{};
    ASSERT_EQ(FLFindFolder(kOnSystemDisk, kTemporaryFolderType, true, &temporary), noErr);
    std::uint8_t pathBuffer[4096];
    ASSERT_EQ(FLRefMakePath(&temporary, pathBuffer, sizeof pathBuffer), noErr);
    const std::filesystem::path tempPath(reinterpret_cast<const char*>(pathBuffer));
    // Someone's file under the probe's name is neither used nor removed.
    const std::string theirs = (tempPath / kRKDiskPerformanceFileName).string();
    ASSERT_TRUE(WriteFileBytes(theirs, Pattern(10, 1)));
    // Counts names that begin with the probe's name, so a file made under a variation with
    // something added at the end is found as well.
    auto probeFiles = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tempPath))
            n += entry.path().filename().string().rfind(kRKDiskPerformanceFileName, 0) == 0;
        return n;
    };
    for (std::uint8_t mode : {kCDVFileWrite, kCDVFileRead}) {
        SCOPED_TRACE(int(mode));
        double rate = 0.0;
        // With a step of 4096 and a last argument of 3, the best size is one, two or three steps.
        const std::int64_t best = RKTestDiskPerformance(kOnSystemDisk, 4096, mode, &rate, 3);
        EXPECT_TRUE(best == 4096 || best == 8192 || best == 12288) << best;
        EXPECT_GT(rate, 0.0);
        // The one file left is the one planted above.
        EXPECT_EQ(probeFiles(), 1);
    }
    // A failure still removes the probe's file, and only that.
    FaultBackEnd failing;
    // The second request fails, so the probe is interrupted after its file has been made and has
    // to clean up on the way out.
    failing.fail[2] = dskFulErr;
    const RKException failure =
        Caught([&] { RKTestDiskPerformance(kOnSystemDisk, 4096, kCDVFileWrite, nullptr, 3, &failing); });
    EXPECT_EQ(failure.osStatus, dskFulErr);
    EXPECT_EQ(probeFiles(), 1);
    EXPECT_EQ(ReadFileBytes(theirs), Pattern(10, 1));
    // This folder is not removed with the fixture, so the planted file is deleted by hand.
    std::filesystem::remove(theirs);
}

// DV stream import's shape (one-frame buffers, 2 of each) and capture's
// (4 buffers of 4 frames with a throughput minimum) on ffmpeg's DV: the
// copies are the same bytes and decode.
TEST_F(DVFileTest, DVCopiedAndCapturedThroughTheFileDecodes)
{
    if (!ToolOnPath("ffmpeg") || !ToolOnPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    std::string failed;
    ASSERT_TRUE(MakeDVFixtures(&failed)) << failed;
    for (const char* name : {"525-4x3-48k", "625-16x9-48k"}) {
        SCOPED_TRACE(name);
        const std::string source = DVFixturePath(name);
        const auto original = ReadFileBytes(source);
        // The name tells the frame size: 120000 bytes for those beginning with 525, 144000 for the
        // others.
        const std::uint64_t frameSize = std::string(name).rfind("525", 0) == 0 ? 120000 : 144000;
        ASSERT_EQ(original.size() % frameSize, 0u);
        const std::string imported = folder / (std::string(name) + "-import.dv");
        const std::string captured = folder / (std::string(name) + "-capture.dv");
        {
            Fork in(source, fsRdPerm);
            Fork out(imported, fsRdWrPerm);
            Fork capture(captured, fsRdWrPerm);
            RKDVFileRef reader = RKNewDVFileRef(in.refNum());
            RKDVFileRef writer = RKNewDVFileRef(out.refNum());
            RKOpenDVFileForRead(reader, frameSize, 2);
            RKOpenDVFileForWrite(writer, frameSize, 2);
            CDVFile captor(&CDVFileHostBackEnd());
            captor.SetFork(capture.refNum(), 0, -1, 1);
            captor.Open(4 * frameSize, 4, kCDVFileWrite);
            // 30 frames a second plus 2.5 percent: 3690000 bytes per second for the smaller frames
            // and 4428000 for the larger.
            captor.SetMinimumThroughput(frameSize * 30 * 1.025);
            std::vector<std::uint8_t> frame(frameSize);
            bool more = true;
            int frames = 0;
            while (more) {
                std::uint64_t count = frameSize;
                more = RKReadDVFile(reader, frame.data(), &count);
                // A short or empty read at the end is not a frame, so nothing is written for it;
                // continue goes to the loop's test, which ends the loop once more is false.
                if (count != frameSize)
                    continue;
                RKWriteDVFileFrame(writer, frame.data(), frameSize);
                // Polls for room before writing, so that WriteFrame finds a place for the frame
                // and does not have to wait for a request itself.
                while (!captor.HasRoomFor(frameSize))
                    std::this_thread::yield();
                captor.WriteFrame(frame.data(), frameSize, false);
                ++frames;
            }
            const auto probe = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", source});
            EXPECT_EQ(probe.out, std::to_string(frames) + "\n") << "frames copied, beside ffprobe's count";
            // Closed before the scope ends, while the forks are still open, because Close writes
            // what is left in the buffers. The copies are compared only after the forks are closed
            // too.
            RKCloseDVFile(reader);
            RKCloseDVFile(writer);
            captor.Close();
            RKDisposeDVFileRef(&reader);
            RKDisposeDVFileRef(&writer);
        }
        for (const std::string& copy : {imported, captured}) {
            EXPECT_EQ(ReadFileBytes(copy), original);
            // Decodes the whole copy and throws the pictures away; at this log level ffmpeg prints
            // errors only, so empty output means that it reported none.
            const auto decoded = RunTool({"ffmpeg", "-v", "error", "-i", copy, "-f", "null", "-"});
            EXPECT_EQ(decoded.status, 0) << decoded.err;
            EXPECT_TRUE(decoded.err.empty()) << decoded.err;
        }
    }
}

} // namespace
