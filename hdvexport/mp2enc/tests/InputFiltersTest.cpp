/*
 * Checks the filter designs against closed-form values, then runs the DC blocker and the low-pass
 * on constant input. A design call yields a gain and feedback coefficients; the caller stores the
 * gain's reciprocal as the filter's scale before running it. State stays in the filter between
 * blocks, one entry per channel.
 */
#include "hdvexport/mp2enc/InputFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace mp2enc {
namespace {

TEST(InputFilterDesign, FirstOrderMatchesTheClosedForm) {
    struct Case {
        int32_t rate, corner;
    };
    const Case cases[] = {{48000, 10}, {44100, 16002}, {32000, 1000}, {8000, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, corner " << c.corner);
        const double t = std::tan(M_PI * c.corner / c.rate);
        // For 8000 Hz and corner 3000, t is 2.4142: feedback is -0.4142, the high-pass gain 3.4142
        // and the low-pass gain 1.4142. Feedback turns negative once the corner passes a quarter
        // of the rate.
        const double feedback = (1.0 - t) / (1.0 + t);
        float gain = 0.0f, coefficient = 0.0f;
        ASSERT_TRUE(DesignHighPass(1, c.rate, c.corner, &gain, &coefficient));
        EXPECT_NEAR(coefficient, feedback, 1e-6);
        EXPECT_NEAR(gain, 1.0 + t, 1e-5 * (1.0 + t));
        ASSERT_TRUE(DesignLowPass(1, c.rate, c.corner, &gain, &coefficient));
        EXPECT_NEAR(coefficient, feedback, 1e-6);
        EXPECT_NEAR(gain, (1.0 + t) / t, 1e-5 * (1.0 + t) / t);
    }
}

TEST(InputFilterDesign, RefusesCornersOutsideTheBand) {
    float gain, feedback[9];
    EXPECT_FALSE(DesignLowPass(1, 48000, 0, &gain, feedback));
    // 24000 is exactly half the rate, where the band ends.
    EXPECT_FALSE(DesignLowPass(1, 48000, 24000, &gain, feedback));
    EXPECT_FALSE(DesignHighPass(0, 48000, 10, &gain, feedback));
    EXPECT_FALSE(DesignHighPass(9, 48000, 10, &gain, feedback));
    // Higher orders: the pole polynomial of a second-order Butterworth.
    ASSERT_TRUE(DesignLowPass(2, 48000, 12000, &gain, feedback));
    EXPECT_NEAR(feedback[0], 0.0, 1e-6);
    // Here t is 1, so the normalised denominator is 1 + 0.171573 z^-2; feedback holds its terms
    // with the sign flipped.
    EXPECT_NEAR(feedback[1], -0.171573, 1e-5);
}

TEST(InputFilters, DCBlockerRemovesAConstantAndKeepsStatePerChannel) {
    FirstOrderFilter filter;
    float gain;
    ASSERT_TRUE(DesignHighPass(1, 48000, 10, &gain, &filter.feedback));
    filter.scale = 1.0f / gain;
    std::vector<float> in(1152, 0.5f), out(1152);
    float last = 0.0f;
    for (int block = 0; block < 60; ++block) {
        RunDCFilter(filter, 1, in.data(), out.data(), 1152);
        if (block == 0) {
            EXPECT_NEAR(out[0], 0.5f * 32767.0f / gain, 1.0f);
        }
        last = out.back();
    }
    // Only state carried across blocks gets this low: a single block of 1152 samples would still
    // leave about 3600.
    EXPECT_LT(std::fabs(last), 1.0f);
    EXPECT_EQ(filter.state[0], 0.0f);

    // The low-pass keeps a constant at unit gain.
    FirstOrderFilter lowpass;
    ASSERT_TRUE(DesignLowPass(1, 48000, 8000, &gain, &lowpass.feedback));
    lowpass.scale = 1.0f / gain;
    for (int block = 0; block < 4; ++block) RunLowpassFilter(lowpass, 0, 32767.0f, in.data(), out.data(), 1152);
    EXPECT_NEAR(out.back(), 0.5f * 32767.0f, 0.5f);
}

}  // namespace
}  // namespace mp2enc
