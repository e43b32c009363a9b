/*
 * Checks the packed FFT against a directly summed transform for several lengths and strides, and
 * then the arguments it must refuse. Samples are packed as a caller would do it, transformed in
 * place and compared line by line with twice the direct result.
 */
#include "platform/fft/Mathrail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using mathrail::DSPSplitComplex;

std::vector<std::complex<double>> DirectTransform(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum;
        for (size_t i = 0; i < n; ++i) {
            sum += double(x[i]) * std::polar(1.0, -2.0 * M_PI * double(k * i) / double(n));
        }
        out[k] = sum;
    }
    return out;
}

struct Case {
    uint32_t log2n;
    int32_t stride;
};

TEST(MathrailFFT, PackedLayoutAndDoubledScaleMatchDirectTransform) {
    // log2n 1 is the smallest length, where entry 0 holds the whole result. The lengths below 10
    // use a set-up made for a larger one.
    const Case cases[] = {{1, 1}, {3, 1}, {10, 1}, {10, 2}, {5, 3}};
    // A fixed seed gives the same samples on each run with the same library.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "log2n " << c.log2n << " stride " << c.stride);
        const size_t n = size_t{1} << c.log2n;
        std::vector<float> x(n);
        for (float& v : x) v = value(random);

        // The filler -7 marks entries that the stride steps over, so a stray write shows up.
        std::vector<float> re(n / 2 * c.stride, -7.0f), im(n / 2 * c.stride, -7.0f);
        for (size_t j = 0; j < n / 2; ++j) {
            re[j * c.stride] = x[2 * j];
            im[j * c.stride] = x[2 * j + 1];
        }
        mathrail::FFTSetup setup = mathrail::create_fftsetup(10, mathrail::kFFTRadix2);
        ASSERT_NE(setup, nullptr);
        DSPSplitComplex split{re.data(), im.data()};
        ASSERT_EQ(mathrail::fft_zrip(setup, &split, c.stride, c.log2n, mathrail::kFFTDirection_Forward), 0);
        mathrail::destroy_fftsetup(setup);

        const auto expected = DirectTransform(x);
        // Allows a thousandth of n * 1000, the largest possible sum of n samples; for n = 1024
        // that is 1024.
        const double tolerance = 1e-3 * double(n) * 1000.0;
        EXPECT_NEAR(re[0], 2.0 * expected[0].real(), tolerance);
        EXPECT_NEAR(im[0], 2.0 * expected[n / 2].real(), tolerance);
        for (size_t j = 1; j < n / 2; ++j) {
            EXPECT_NEAR(re[j * c.stride], 2.0 * expected[j].real(), tolerance) << "line " << j;
            EXPECT_NEAR(im[j * c.stride], 2.0 * expected[j].imag(), tolerance) << "line " << j;
        }
        // Entries between strided ones are not touched.
        if (c.stride > 1) {
            EXPECT_EQ(re[1], -7.0f);
        }
    }
}

// Each refused call has one wrong argument, so each check is tested by itself.
TEST(MathrailFFT, RefusesWhatItCannotServe) {
    EXPECT_EQ(mathrail::create_fftsetup(0, mathrail::kFFTRadix2), nullptr);
    EXPECT_EQ(mathrail::create_fftsetup(mathrail::kMaxLog2Length + 1, mathrail::kFFTRadix2), nullptr);
    EXPECT_EQ(mathrail::create_fftsetup(10, 5), nullptr);

    mathrail::FFTSetup setup = mathrail::create_fftsetup(4, mathrail::kFFTRadix2);
    ASSERT_NE(setup, nullptr);
    std::vector<float> re(16), im(16);
    DSPSplitComplex split{re.data(), im.data()};
    // Length 2^5 is more than this set-up, made for 2^4, can hold.
    EXPECT_EQ(mathrail::fft_zrip(setup, &split, 1, 5, mathrail::kFFTDirection_Forward), -1);
    EXPECT_EQ(mathrail::fft_zrip(setup, &split, 0, 4, mathrail::kFFTDirection_Forward), -1);
    EXPECT_EQ(mathrail::fft_zrip(setup, &split, 1, 4, -1), -1);
    EXPECT_EQ(mathrail::fft_zrip(nullptr, &split, 1, 4, mathrail::kFFTDirection_Forward), -1);
    mathrail::destroy_fftsetup(setup);
    mathrail::destroy_fftsetup(nullptr);
}

}  // namespace
