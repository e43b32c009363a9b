// The displays and renderers of the private 1280 x 800, 24-bit X server the
// test runs on, and what every query answers with no X server at all.
#include "platform/gl/HGDisplays.h"

#include "testsupport/PrivateXServer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::DisplayNameHeld;
using torvel::testsupport::DisplayNamed;
using torvel::testsupport::PrivateXServer;

std::vector<HGDisplayID> ActiveDisplays()
{
    std::array<HGDisplayID, 32> ids{};
    std::uint32_t count = 0;
    if (HGGetActiveDisplayList(32, ids.data(), &count) != kHGErrorSuccess)
        return {};
    return {ids.begin(), ids.begin() + count};
}

TEST(HGDisplaysTest, TheServersScreenIsOneDisplay)
{
    std::uint32_t count = 99;
    ASSERT_EQ(kHGErrorSuccess, HGGetActiveDisplayList(0, nullptr, &count));
    ASSERT_EQ(1u, count);
    std::array<HGDisplayID, 4> ids{};
    ASSERT_EQ(kHGErrorSuccess, HGGetActiveDisplayList(4, ids.data(), &count));
    ASSERT_EQ(1u, count);
    const HGDisplayID display = ids[0];

    const HGDisplayBounds bounds = HGDisplayGetBounds(display);
    EXPECT_EQ(0, bounds.originX);
    EXPECT_EQ(0, bounds.originY);
    EXPECT_EQ(1280, bounds.width);
    EXPECT_EQ(800, bounds.height);

    HGDisplayMode mode;
    ASSERT_TRUE(HGDisplayCurrentMode(display, &mode));
    ASSERT_TRUE(mode.hasBitsPerPixel);
    EXPECT_EQ(32, mode.bitsPerPixel) << "24-bit colour is kept in 32-bit pixels";
    EXPECT_FALSE(mode.hasRefreshRate) << "Xvfb's mode carries no timing";

    EXPECT_EQ(1u, HGDisplayIDToOpenGLDisplayMask(display));
    const auto devices = HGGetScreenDevices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_TRUE(devices[0].isScreen && devices[0].isActive);
    EXPECT_EQ(0, devices[0].top);
    EXPECT_EQ(0, devices[0].left);
    EXPECT_EQ(800, devices[0].bottom);
    EXPECT_EQ(1280, devices[0].right);

    // No display answers for an ID that is not active.
    EXPECT_EQ(0u, HGDisplayIDToOpenGLDisplayMask(display + 1));
    EXPECT_FALSE(HGDisplayCurrentMode(display + 1, &mode));
    EXPECT_EQ(0, HGDisplayGetBounds(display + 1).width);
}

TEST(HGDisplaysTest, TheSoftwareRendererIsNotAccelerated)
{
    EXPECT_EQ(nullptr, HGRendererInfo::query(0));
    EXPECT_EQ(nullptr, HGRendererInfo::query(2)) << "no second display";
    auto info = HGRendererInfo::query(1);
    if (!info)
        GTEST_SKIP() << "the X server offers no OpenGL";
    for (std::int32_t i = 0; i < info->rendererCount(); ++i) {
        std::int32_t accelerated = -1;
        ASSERT_TRUE(info->describe(i, HGRendererProperty::accelerated, &accelerated));
        EXPECT_EQ(0, accelerated) << "Xvfb draws with a software renderer";
        std::int32_t memory = -1;
        ASSERT_TRUE(info->describe(i, HGRendererProperty::videoMemory, &memory));
        EXPECT_GE(memory, 0) << "memory past 2 GiB is capped, never negative";
    }
    std::int32_t value = 0;
    EXPECT_FALSE(info->describe(info->rendererCount(), HGRendererProperty::rendererID, &value));
    EXPECT_FALSE(info->describe(-1, HGRendererProperty::rendererID, &value));
}

TEST(HGDisplaysTest, WithoutAnXServerEveryQueryFails)
{
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", ":none", 1);
    std::uint32_t count = 7;
    EXPECT_EQ(kHGErrorFailure, HGGetActiveDisplayList(0, nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(kHGErrorIllegalArgument, HGGetActiveDisplayList(0, nullptr, nullptr));
    HGDisplayMode mode;
    EXPECT_FALSE(HGDisplayCurrentMode(1, &mode));
    EXPECT_TRUE(HGGetScreenDevices().empty());
    EXPECT_EQ(nullptr, HGRendererInfo::query(1));
    ::setenv("DISPLAY", saved.c_str(), 1);
}

// Two X screens are two displays, each with its own mask, bounds and depth,
// whether the server lists its outputs through RandR or not at all.
TEST(HGDisplaysTest, EachXScreenIsADisplay)
{
    struct Case {
        const char* what;
        std::vector<std::string> options;
    };
    const std::vector<std::string> screens{"-screen", "0", "1280x800x24", "-screen", "1", "1024x768x16"};
    std::vector<std::string> withoutRandR = screens;
    withoutRandR.insert(withoutRandR.end(), {"-extension", "RANDR"});
    const Case cases[] = {{"RandR", screens}, {"no RandR", withoutRandR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateXServer server(c.options);
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        DisplayNamed named(server.name());
        const std::vector<HGDisplayID> ids = ActiveDisplays();
        ASSERT_EQ(2u, ids.size());
        EXPECT_NE(ids[0], ids[1]);
        const struct {
            double width, height;
            long bitsPerPixel;
        } expected[] = {{1280, 800, 32}, {1024, 768, 16}};
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(1u << i, HGDisplayIDToOpenGLDisplayMask(ids[i]));
            const HGDisplayBounds bounds = HGDisplayGetBounds(ids[i]);
            EXPECT_EQ(expected[i].width, bounds.width);
            EXPECT_EQ(expected[i].height, bounds.height);
            HGDisplayMode mode;
            ASSERT_TRUE(HGDisplayCurrentMode(ids[i], &mode));
            EXPECT_EQ(expected[i].bitsPerPixel, mode.bitsPerPixel);
        }
        EXPECT_EQ(2u, HGGetScreenDevices().size());
        if (HGRendererInfo::query(1)) {
            EXPECT_NE(nullptr, HGRendererInfo::query(2)) << "the second screen has its own renderer";
        }
    }
}

// The server the process is connected to goes away: the queries fail as
// with no server, the process goes on, and another server answers again.
TEST(HGDisplaysTest, AServerThatGoesAwayFailsTheQueries)
{
    // Once the server is gone its display number is held, so that a server
    // started elsewhere meanwhile cannot answer in its place; when one took
    // the number in between, the server is started again.
    bool checked = false;
    for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
        PrivateXServer server({"-screen", "0", "800x600x24"});
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        DisplayNamed named(server.name());
        ASSERT_EQ(1u, ActiveDisplays().size());
        ASSERT_TRUE(server.stop()) << "the server's socket or lock file stayed";
        DisplayNameHeld gone(server.name());
        if (!gone.held())
            continue;
        checked = true;
        std::uint32_t count = 7;
        EXPECT_EQ(kHGErrorFailure, HGGetActiveDisplayList(0, nullptr, &count));
        EXPECT_EQ(0u, count);
        EXPECT_TRUE(HGGetScreenDevices().empty());
        EXPECT_EQ(nullptr, HGRendererInfo::query(1));
    }
    ASSERT_TRUE(checked) << "another server took the display number each time";
    EXPECT_EQ(1u, ActiveDisplays().size()) << "the test's own server still answers";
}

} // namespace
