// The output stages and the movie output without a decoder: what each
// stage reports and when, Stop draining the queue, frames after Stop, and
// a picture released only once both of its stages are done.
#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/display/ogl_display.h"
#include "strandel/output/MP2Dec_AudioPlayback.h"
#include "strandel/output/MP2Dec_Output.h"
#include "strandel/output/MP2Dec_TweencodeEnc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Reports {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<EOutputCallBackReason, int>> seen; // reason, buffer
    bool holdWrites = false;

    static void CallBack(OutputCallBackStruct_* record, EOutputCallBackReason reason)
    {
        auto* r = static_cast<Reports*>(record->client);
        std::unique_lock guard(r->lock);
        r->changed.wait(guard, [&] { return reason != eOutputWriteSample || !r->holdWrites; });
        r->seen.emplace_back(reason, record->frame->index);
        r->changed.notify_all();
    }
    int count(EOutputCallBackReason reason)
    {
        std::lock_guard guard(lock);
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](auto& s) { return s.first == reason; }));
    }
};

// The audio stage writes (reason 5) only for the output types that make a
// movie, always reports done (reason 2), finishes every queued frame before
// Stop returns, and reports a frame that comes after Stop at once.
TEST(AudioPlaybackTest, WritesForMoviesAndDrainsOnStop)
{
    struct Case {
        EOutputType type;
        bool writes;
    } const cases[] = {{eOutputMovie, true}, {eOutputDisplayAndMovie, true}, {eOutputDisplay, false},
                       {static_cast<EOutputType>(3), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Reports reports;
        MP2Dec_OutputFrame frames[3] = {{0, eFrameAudio}, {1, eFrameAudio}, {2, eFrameAudio}};
        MP2Dec_AudioPlayback stage(c.type, Reports::CallBack, &reports);
        EXPECT_EQ(0, stage.Stop()); // before Start: at once
        MP2Dec_AudioPlayback running(c.type, Reports::CallBack, &reports);
        reports.holdWrites = true;
        ASSERT_EQ(0, running.Start());
        for (auto& frame : frames)
            running.ProcessOutputFrame(&frame);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard guard(reports.lock);
            reports.holdWrites = false;
            reports.changed.notify_all();
        });
        running.Stop();
        release.join();
        EXPECT_EQ(reports.count(eOutputAudioDone), 3);
        EXPECT_EQ(reports.count(eOutputWriteSample), c.writes ? 3 : 0);
        EXPECT_EQ(running.framesDone(), 3);
        EXPECT_EQ(running.state(), MP2Dec_OutputStage::kStopped);
        MP2Dec_OutputFrame late(4, eFrameAudio);
        running.ProcessOutputFrame(&late);
        EXPECT_EQ(reports.count(eOutputAudioDone), 4);
        EXPECT_EQ(reports.count(eOutputWriteSample), c.writes ? 3 : 0);
    }
}

// An encoder whose output type makes no movie opens no compressor and
// passes frames straight on.
TEST(TweencodeEncTest, DisplayOnlyPassesFramesThrough)
{
    Reports reports;
    std::vector<uint8_t> picture(1280 * 2 * 720, 0x80);
    void* buffers[5] = {picture.data(), picture.data(), picture.data(), picture.data(), picture.data()};
    MP2Dec_TweencodeEnc encoder(eOutputDisplay, Reports::CallBack, &reports);
    encoder.SetTargetImageInfo(buffers, 1280, 720, 2560, 5, 4, 900900, 3, true, false, 5, 1, 1, 1, 0, 0);
    ASSERT_EQ(0, encoder.Start());
    EXPECT_EQ(encoder.getIDHFromCompressor(), nullptr);
    MP2Dec_OutputFrame frame(2, eFrameVideo);
    encoder.ProcessOutputFrame(&frame);
    encoder.Stop();
    EXPECT_EQ(reports.count(eOutputVideoDone), 1);
    EXPECT_EQ(reports.count(eOutputWriteSample), 0);
}

struct Front {
    std::mutex lock;
    std::vector<int> released;
    static void CallBack(OutputCallBackStruct_* record, EOutputCallBackReason reason)
    {
        auto* f = static_cast<Front*>(record->client);
        std::lock_guard guard(f->lock);
        if (reason == eOutputAllStagesDone)
            f->released.push_back(record->frame->index);
    }
};

struct Held {
    std::mutex lock;
    std::condition_variable changed;
    bool hold = true;
    int drawn = 0;
    static void Draw(void*, int, int, int, int, void* client)
    {
        auto* h = static_cast<Held*>(client);
        std::unique_lock guard(h->lock);
        ++h->drawn;
        h->changed.notify_all();
        h->changed.wait(guard, [&] { return !h->hold; });
    }
    static void Init(int, int, int, int, int, void**, int, void*) {}
    static int End(int, void*) { return 0; }
};

// A picture goes back to the decoder only when the display and the encoder
// are both done with it, whichever is last; the encoder's sample reaches
// the will-write call-back with the picture's tags.
TEST(MovieOutputTest, PictureReleasedWhenBothStagesAreDone)
{
    Front front;
    Held held;
    setOGLCallbacks(Held::Init, Held::Draw, Held::End, nullptr, &held);
    std::vector<uint8_t> picture(64 * 2 * 16, 0x80);
    void* buffers[5] = {picture.data(), picture.data(), picture.data(), picture.data(), picture.data()};
    struct Written {
        std::atomic<int> video{0};
        std::atomic<int64_t> timeStamp{-1};
        static unsigned char Ask(MP2Dec_Output*, unsigned char*, int size, _WillWriteCallbackInfo* info, void* refcon)
        {
            auto* w = static_cast<Written*>(refcon);
            if (info->frameType == eFrameVideo && size > 0) {
                w->timeStamp = info->timeStamp;
                ++w->video;
            }
            return 0;
        }
    } written;
    {
        MP2Dec_Output output(eOutputMovie, eOutputDisplayAndMovie, 0, nullptr, nullptr, Front::CallBack, &front);
        output.setWillWriteKSDataCallback(Written::Ask, &written);
        EXPECT_EQ(0, output.SetTargetImageInfoAndOpenKS(buffers, 64, 16, 128, 5, 3, 1080000, 1, true, false, 5, 1,
                                                        1, 1, 0, 0));
        ASSERT_EQ(0, output.Start());
        MP2Dec_OutputFrame frame(3, eFrameVideo);
        frame.timeStamp = 123456;
        output.ProcessOutputFrame(&frame);
        {
            std::unique_lock guard(held.lock);
            ASSERT_TRUE(held.changed.wait_for(guard, std::chrono::seconds(30), [&] { return held.drawn == 1; }));
        }
        // The encoder finishes while the display still holds the picture.
        for (int i = 0; i < 60000 && written.video == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(written.video.load(), 1);
        EXPECT_EQ(written.timeStamp.load(), 123456);
        {
            std::lock_guard guard(front.lock);
            EXPECT_TRUE(front.released.empty());
        }
        {
            std::lock_guard guard(held.lock);
            held.hold = false;
        }
        held.changed.notify_all();
        output.Stop();
        std::lock_guard guard(front.lock);
        EXPECT_EQ(front.released, std::vector<int>{3});
    }
    setOGLCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace
