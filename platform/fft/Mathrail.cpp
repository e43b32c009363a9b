/*
 * Computes real forward transforms with FFTW behind an interface of split, packed arrays. A set-up
 * owns two work buffers and a plan per length; fft_zrip copies the caller's samples into one
 * buffer, executes the plan and writes the doubled result back over the input. Planning goes
 * through one mutex shared by all set-ups, while the buffers have no lock, so one set-up must not
 * serve two threads at once.
 */
#include "platform/fft/Mathrail.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace mathrail {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& PlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// Memory from FFTW's allocator must go back through fftwf_free. Copying is forbidden because two
// owners would free it twice.
struct FFTWFloatBuffer {
    float* data = nullptr;
    explicit FFTWFloatBuffer(size_t count) : data(fftwf_alloc_real(count)) {}
    ~FFTWFloatBuffer() { fftwf_free(data); }
    FFTWFloatBuffer(const FFTWFloatBuffer&) = delete;
    FFTWFloatBuffer& operator=(const FFTWFloatBuffer&) = delete;
};

struct FFTWComplexBuffer {
    fftwf_complex* data = nullptr;
    explicit FFTWComplexBuffer(size_t count) : data(fftwf_alloc_complex(count)) {}
    ~FFTWComplexBuffer() { fftwf_free(data); }
    FFTWComplexBuffer(const FFTWComplexBuffer&) = delete;
    FFTWComplexBuffer& operator=(const FFTWComplexBuffer&) = delete;
};

struct FFTSetupRecord {
    uint32_t maxLog2n = 0;
    FFTWFloatBuffer timeDomain;
    FFTWComplexBuffer spectrum;
    // One plan per length up to the set-up's, made when first asked for.
    fftwf_plan plans[kMaxLog2Length + 1] = {};

    // A real transform of N samples has N / 2 + 1 distinct lines: log2n 4 needs 16 floats and 9
    // complex values. log2n must be at least 1 for the second shift.
    explicit FFTSetupRecord(uint32_t log2n)
        : maxLog2n(log2n), timeDomain(size_t{1} << log2n), spectrum((size_t{1} << (log2n - 1)) + 1) {}

    // Plans refer to the buffers, which are freed only after this body has run.
    ~FFTSetupRecord() {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        for (fftwf_plan& plan : plans) {
            if (plan) fftwf_destroy_plan(plan);
        }
    }

    // Needs log2n no larger than maxLog2n, as shorter plans use the front of the same buffers. A
    // failed plan stays null and is tried again next time.
    fftwf_plan PlanFor(uint32_t log2n) {
        if (!plans[log2n]) {
            std::lock_guard<std::mutex> lock(PlannerMutex());
            plans[log2n] = fftwf_plan_dft_r2c_1d(1 << log2n, timeDomain.data, spectrum.data, FFTW_ESTIMATE);
        }
        return plans[log2n];
    }
};

FFTSetup create_fftsetup(uint32_t log2n, FFTRadix radix) {
    if (log2n == 0 || log2n > kMaxLog2Length || radix != kFFTRadix2) return nullptr;
    auto* setup = new (std::nothrow) FFTSetupRecord(log2n);
    if (!setup) return nullptr;
    // Making the largest plan now brings a failure out here instead of at the first transform.
    if (!setup->timeDomain.data || !setup->spectrum.data || !setup->PlanFor(log2n)) {
        delete setup;
        return nullptr;
    }
    return setup;
}

void destroy_fftsetup(FFTSetup setup) { delete setup; }

int fft_zrip(FFTSetup setup, const DSPSplitComplex* data, int32_t stride, uint32_t log2n,
             FFTDirection direction) {
    if (!setup || !data || !data->realp || !data->imagp || stride < 1 || log2n == 0 ||
        log2n > setup->maxLog2n || direction != kFFTDirection_Forward) {
        return -1;
    }
    fftwf_plan plan = setup->PlanFor(log2n);
    if (!plan) return -1;

    const size_t half = size_t{1} << (log2n - 1);
    float* in = setup->timeDomain.data;
    const ptrdiff_t step = stride;
    // All input is copied out before any result is written, which makes working in place possible.
    for (size_t j = 0; j < half; ++j) {
        in[2 * j] = data->realp[static_cast<ptrdiff_t>(j) * step];
        in[2 * j + 1] = data->imagp[static_cast<ptrdiff_t>(j) * step];
    }
    fftwf_execute(plan);

    const fftwf_complex* out = setup->spectrum.data;
    data->realp[0] = 2.0f * out[0][0];
    data->imagp[0] = 2.0f * out[half][0];
    for (size_t j = 1; j < half; ++j) {
        data->realp[static_cast<ptrdiff_t>(j) * step] = 2.0f * out[j][0];
        data->imagp[static_cast<ptrdiff_t>(j) * step] = 2.0f * out[j][1];
    }
    return 0;
}

}  // namespace mathrail
