// The OpenGL capability test on the private X server the test runs on, whose
// one display draws in software.
#include "effects/RKOpenGLCapability.h"

#include "platform/loom/foundation/LMUserDefaults.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using torvel::testsupport::TempFolder;

TEST(OpenGLCapabilityTest, ASoftwareDisplayQualifiesOnlyWhenForced)
{
    TempFolder config("torvel-gl-prefs");
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    defaults.setBool(false, "forceEnableOpenGLFeatures");

    // What the pan-and-zoom renderer asks for.
    std::uint32_t video = 0;
    std::uint32_t texture = 16u << 20;
    EXPECT_EQ(0, RKCanUseOpenGLEffects(&video, &texture));
    EXPECT_EQ(0u, video) << "the arguments stay as they were";
    EXPECT_EQ(16u << 20, texture);

    // A display with no memory has at least none.
    video = 0;
    texture = 0;
    EXPECT_EQ(1, RKCanUseOpenGLEffects(&video, &texture));
    EXPECT_EQ(0u, video);
    EXPECT_EQ(0u, texture);
    EXPECT_EQ(1, RKCanUseOpenGLEffects(nullptr, nullptr));

    defaults.setBool(true, "forceEnableOpenGLFeatures");
    video = 64u << 20;
    texture = 16u << 20;
    EXPECT_EQ(1, RKCanUseOpenGLEffects(&video, &texture));
    EXPECT_EQ(0u, video) << "forced: yes, with no memory to spare";
    EXPECT_EQ(0u, texture);
    defaults.setBool(false, "forceEnableOpenGLFeatures");
    ::unsetenv("XDG_CONFIG_HOME");
}

// Plug-ins ask from their render threads while the main thread asks too:
// every answer is the one a lone caller gets.
TEST(OpenGLCapabilityTest, RenderThreadsAskTogether)
{
    std::atomic<int> wrong{0};
    auto ask = [&wrong] {
        for (int i = 0; i < 20; ++i) {
            std::uint32_t video = 0;
            std::uint32_t texture = 0;
            if (RKCanUseOpenGLEffects(&video, &texture) != 1 || video != 0 || texture != 0)
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(ask);
    ask();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}

} // namespace
