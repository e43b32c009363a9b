// Showing pictures: the built-in display on a hidden OpenGL surface (read
// back and compared with the picture's own colours), the client's
// call-backs step by step, and the paced display stage.
#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/display/MP2Dec_VideoDisplay.h"
#include "strandel/display/ogl_display.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr GLenum kBGRA = 0x80E1;
constexpr GLenum kUnsignedInt8888Rev = 0x8367;

struct Colour {
    uint8_t y, cb, cr;
};

// What a video-range Y'CbCr sample is in RGB (BT.709 at 720 lines and more).
std::array<double, 3> referenceRGB(Colour c, bool hd)
{
    const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const double y = (c.y - 16) / 219.0, cb = (c.cb - 128) / 224.0, cr = (c.cr - 128) / 224.0;
    const double r = y + 2 * (1 - kr) * cr;
    const double g = y - 2 * (1 - kb) * kb / kg * cb - 2 * (1 - kr) * kr / kg * cr;
    const double b = y + 2 * (1 - kb) * cb;
    auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0) * 255; };
    return {clamp(r), clamp(g), clamp(b)};
}

// A packed 4:2:2 picture: eight bars of colour across, a luma ramp down,
// rows `rowBytes` apart.
std::vector<uint8_t> testPicture(int width, int height, int rowBytes, std::vector<Colour>* pairs)
{
    static const Colour bars[8] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                                   {63, 193, 204}, {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};
    std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes) * height, 0);
    pairs->assign(static_cast<size_t>(width / 2) * height, {});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2) {
            Colour c = bars[x * 8 / width];
            c.y = static_cast<uint8_t>(std::clamp(c.y + (y * 40 / height) - 20, 16, 235));
            uint8_t* p = bytes.data() + static_cast<size_t>(y) * rowBytes + x * 2;
            p[0] = c.cb;
            p[1] = c.y;
            p[2] = c.cr;
            p[3] = c.y;
            (*pairs)[static_cast<size_t>(y) * (width / 2) + x / 2] = c;
        }
    return bytes;
}

// The built-in display draws the picture's first row at the top, in its
// colours (within rounding), for SD and HD, and rows wider than the picture.
TEST(OGLDisplayTest, BuiltInDisplayShowsThePictureInItsColours)
{
    struct Case {
        int width, height, rowBytes;
    } const cases[] = {{720, 480, 720 * 2}, {1280, 720, 1280 * 2 + 128}, {64, 48, 64 * 2 + 64}};
    setOGLCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rows of " << c.rowBytes);
        std::vector<Colour> pairs;
        std::vector<uint8_t> picture = testPicture(c.width, c.height, c.rowBytes, &pairs);
        std::vector<uint8_t> other(picture.size(), 0x80);
        void* buffers[2] = {other.data(), picture.data()};
        init_display(0, 50, c.width, c.height, c.rowBytes, buffers, 2);
        draw_frame(picture.data(), c.width, c.height, c.rowBytes, 1);
        std::vector<uint32_t> shown(static_cast<size_t>(c.width) * c.height);
        glReadPixels(0, 0, c.width, c.height, kBGRA, kUnsignedInt8888Rev, shown.data());
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        int worst = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const auto want = referenceRGB(pairs[static_cast<size_t>(y) * (c.width / 2) + x / 2], c.height >= 720);
                const uint32_t got = shown[static_cast<size_t>(c.height - 1 - y) * c.width + x];
                const int channels[3] = {int(got >> 16 & 0xFF), int(got >> 8 & 0xFF), int(got & 0xFF)};
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, static_cast<int>(std::abs(channels[k] - want[static_cast<size_t>(k)])));
            }
        EXPECT_LE(worst, 3);
        ogl_display_release_thread();
        EXPECT_EQ(end_display(2), 0);
    }
}

struct Calls {
    std::mutex lock;
    int init = 0, initGL = 0, draw = 0, end = 0;
    int lastIndex = -1;
    void* lastPixels = nullptr;
    std::vector<std::chrono::steady_clock::time_point> drawTimes;
};

void callsInit(int, int, int, int, int, void**, int, void* client) { ++static_cast<Calls*>(client)->init; }
void callsInitGL(int, int, int, void**, int, void* client) { ++static_cast<Calls*>(client)->initGL; }
void callsDraw(void* pixels, int, int, int, int index, void* client)
{
    auto* calls = static_cast<Calls*>(client);
    std::lock_guard guard(calls->lock);
    ++calls->draw;
    calls->lastIndex = index;
    calls->lastPixels = pixels;
    calls->drawTimes.push_back(std::chrono::steady_clock::now());
}
int callsEnd(int count, void* client)
{
    ++static_cast<Calls*>(client)->end;
    return 40 + count;
}

// Each step goes to the client's call-back when it has one, else the
// built-in display does it.
TEST(OGLDisplayTest, CallBacksTakeTheirSteps)
{
    std::vector<uint8_t> picture(64 * 2 * 16, 0x80);
    void* buffers[2] = {picture.data(), picture.data()};
    Calls calls;
    setOGLCallbacks(callsInit, callsDraw, callsEnd, callsInitGL, &calls);
    init_display(0, 50, 64, 16, 128, buffers, 2);
    draw_frame(picture.data(), 64, 16, 128, 1);
    EXPECT_EQ(end_display(2), 42);
    EXPECT_EQ(calls.init, 1);
    EXPECT_EQ(calls.initGL, 0); // the client's init_display stands for the whole set-up
    EXPECT_EQ(calls.draw, 1);
    EXPECT_EQ(calls.lastIndex, 1);
    EXPECT_EQ(calls.end, 1);

    // Only the drawing is the client's: the surface is the built-in one.
    Calls drawOnly;
    setOGLCallbacks(nullptr, callsDraw, nullptr, nullptr, &drawOnly);
    init_display(0, 50, 64, 16, 128, buffers, 2);
    draw_frame(picture.data(), 64, 16, 128, 0);
    EXPECT_EQ(drawOnly.draw, 1);
    EXPECT_EQ(drawOnly.lastPixels, picture.data());
    EXPECT_EQ(end_display(2), 0);
    setOGLCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(VideoDisplayTest, BacklogShortensThePeriod)
{
    struct {
        unsigned long long backlog;
        int factor;
    } const cases[] = {{0, 100}, {247000, 100}, {247001, 90}, {2470000, 90}, {2470001, 85}, {~0ull, 85}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backlog);
        EXPECT_EQ(MP2Dec_VideoDisplay::PacingFactor(c.backlog), c.factor);
    }
}

struct Released {
    std::atomic<int> count{0};
    static void CallBack(OutputCallBackStruct_* record, EOutputCallBackReason reason)
    {
        if (reason == eOutputVideoDone)
            ++static_cast<Released*>(record->client)->count;
    }
};

// Paced, the display shows one picture a frame period (less a tenth with a
// large backlog); unpaced, or for an output that does not display, as fast
// as they come.
TEST(VideoDisplayTest, PacedPicturesComeOnePerFramePeriod)
{
    std::vector<uint8_t> picture(64 * 2 * 16, 0x80);
    void* buffers[5] = {picture.data(), picture.data(), picture.data(), picture.data(), picture.data()};
    struct Case {
        EOutputType type;
        int pacing;
        unsigned long long backlog;
        double shortest; // seconds for the nine periods between ten pictures
    } const cases[] = {
        {eOutputDisplay, 1, 0, 9 * 0.040 * 0.95},
        {eOutputDisplayAndMovie, 1, 247001, 9 * 0.036 * 0.95},
        {eOutputDisplay, 0, 0, 0},
        {eOutputMovie, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " pacing " << c.pacing << " backlog " << c.backlog);
        Calls calls;
        setOGLCallbacks(callsInit, callsDraw, callsEnd, nullptr, &calls);
        Released released;
        MP2Dec_OutputFrame frames[5] = {{0, eFrameVideo}, {1, eFrameVideo}, {2, eFrameVideo}, {3, eFrameVideo},
                                        {4, eFrameVideo}};
        const auto started = std::chrono::steady_clock::now();
        {
            MP2Dec_VideoDisplay display(c.type, Released::CallBack, &released);
            display.SetTargetImageInfo(buffers, 64, 16, 128, 5);
            display.setMaxRateFlag(c.pacing);
            display.setFrameDuration(1080000); // 25 frames a second: 40 ms
            display.setBacklogSource([&] { return c.backlog; });
            ASSERT_EQ(0, display.Start());
            for (int n = 0; n < 10; ++n)
                display.ProcessOutputFrame(&frames[n % 5]);
            display.Stop();
            EXPECT_EQ(display.framesDisplayed(), 10);
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(released.count.load(), 10);
        const bool shows = c.type != eOutputMovie;
        EXPECT_EQ(calls.draw, shows ? 10 : 0);
        EXPECT_EQ(calls.init, shows ? 1 : 0);
        if (c.shortest > 0) {
            ASSERT_EQ(calls.drawTimes.size(), 10u);
            EXPECT_GE(std::chrono::duration<double>(calls.drawTimes.back() - calls.drawTimes.front()).count(),
                      c.shortest);
        } else {
            EXPECT_LT(elapsed, 9 * 0.040); // nothing waits for a period
        }
        setOGLCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

} // namespace
