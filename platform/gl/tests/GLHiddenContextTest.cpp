// The hidden context on Mesa without a display: made, current per thread,
// drawn into and read back.
#include "platform/gl/GLHiddenContext.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr GLenum kBGRA = 0x80E1;
constexpr GLenum kUnsignedInt8888Rev = 0x8367;

// Clears the whole surface in one colour and a single corner pixel in another, which shows both
// the channel order and that rows are read from the bottom.
TEST(GLHiddenContext, DrawsAndReadsBackWithoutADisplay) {
    std::string reason;
    auto context = GLHiddenContext::create(64, 32, &reason);
    ASSERT_TRUE(context) << reason;
    EXPECT_EQ(context->width(), 64);
    EXPECT_EQ(context->height(), 32);
    ASSERT_TRUE(context->makeCurrent());
    EXPECT_TRUE(context->isCurrent());
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // Mesa names the profile in its version string.
    EXPECT_NE(version.find("Compatibility"), std::string::npos) << version;

    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClearColor(0.0f, 0.0f, 1.0f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    std::vector<std::uint32_t> pixels(64 * 32);
    glReadPixels(0, 0, 64, 32, kBGRA, kUnsignedInt8888Rev, pixels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Alpha 0.5 is stored as 0x80, and blue fills the lowest byte.
    EXPECT_EQ(pixels[0], 0x800000FFu); // the bottom-left pixel: the second clear
    // Index 2047, the top-right pixel, lies outside the scissor box and keeps the opaque red.
    EXPECT_EQ(pixels[63 + 31 * 64], 0xFFFF0000u);
}

TEST(GLHiddenContext, CurrentBelongsToTheThread) {
    auto first = GLHiddenContext::create(8, 8);
    auto second = GLHiddenContext::create(8, 8);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->makeCurrent());
    // Both flags start at the value that fails, so the checks after the join pass only if the
    // thread set them.
    bool otherHadOne = true;
    bool otherMadeItsOwn = false;
    std::thread([&] {
        otherHadOne = GLHiddenContext::anyCurrent();
        otherMadeItsOwn = second->makeCurrent() && second->isCurrent();
        // Released before the thread ends, so second is current nowhere when the main thread
        // destroys it.
        GLHiddenContext::clearCurrent();
    }).join();
    EXPECT_FALSE(otherHadOne);
    EXPECT_TRUE(otherMadeItsOwn);
    EXPECT_TRUE(first->isCurrent());
    // Going away releases it from this thread.
    first.reset();
    EXPECT_FALSE(GLHiddenContext::anyCurrent());
}

TEST(GLHiddenContext, RefusesSizesWithoutASurface) {
    // The first three sizes fall to the check for at least one pixel; 1 << 20, or 1048576, passes
    // it and has to be refused by a later step, such as the driver's width limit.
    for (auto [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, -1}, std::pair{1 << 20, 16}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        std::string reason;
        EXPECT_FALSE(GLHiddenContext::create(width, height, &reason));
        EXPECT_FALSE(reason.empty());
    }
}

} // namespace
