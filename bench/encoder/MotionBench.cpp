// Motion search speed per macroblock, with the vector kernels this machine
// offers against the scalar kernels, on the same PAL-sized pictures: the
// hierarchical search of a P picture (coarse level and refinement, frame and
// field vectors), the six-step searches of P and B pictures, and the
// motion-search kernels alone. The scalar side runs in a child process that
// caps the processor features before any kernel table is filled, so both
// sides run the very same search code. Numbers are for reading only.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "encoder/intake/PictureIntake.h"
#include "encoder/kernels/KernelTables.h"
#include "encoder/motion/HierarchicalSearch.h"
#include "encoder/motion/MotionJobs.h"
#include "encoder/motion/SixStepSearch.h"
#include "encoder/tables/EncoderTables.h"
#include "platform/flint/FLCPUFeatures.h"

namespace {

// Times motion-search jobs and single kernels on three synthetic pictures cut from one texture at
// different shifts; 720x576 gives 45 by 36, or 1620, macroblocks. Workload owns the pictures,
// parameters and result arrays, and its args() hands the jobs raw pointers into them. Measure
// builds a Workload and writes nine times in the order of kNames. main runs it first in a forked
// child with the processor features capped, gets those times through a pipe, and measures again in
// the parent once the child has ended, so the two do not compete for the processor.
constexpr int kWidth = 720, kHeight = 576, C = kWidth / 16, R = kHeight / 16, N = C * R;
constexpr int kTimings = 7;

// Smooth content with detail: value noise at four scales.
int Content(int x, int y) {
    // Hashes a grid point and its scale to a value from -0.5 to 0.5. The same point gives the same
    // value each time, so neighbouring cells agree at their corners and shifted pictures show the
    // same texture.
    auto lattice = [](int i, int j, int o) {
        uint32_t h = static_cast<uint32_t>(i) * 73856093u ^ static_cast<uint32_t>(j) * 19349663u ^ static_cast<uint32_t>(o) * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return static_cast<double>((h ^ (h >> 15)) & 1023) / 1023.0 - 0.5;
    };
    double v = 128;
    const int scales[4] = {64, 16, 8, 4};
    const double amplitudes[4] = {150, 60, 30, 15};
    for (int o = 0; o < 4; ++o) {
        // 4096 is a multiple of all four scales, so it leaves the position within a cell unchanged
        // while keeping small negative coordinates positive, where / and % would otherwise round
        // towards zero.
        const int s = scales[o], X = x + 4096, Y = y + 4096;
        const double fx = (X % s) / double(s), fy = (Y % s) / double(s);
        // Blends along x on the cell's upper and lower edges, then between them by fy. At scale
        // 16, x = 20 lies a quarter into its cell, so fx is 0.25.
        const double top = lattice(X / s, Y / s, o) * (1 - fx) + lattice(X / s + 1, Y / s, o) * fx;
        const double bottom = lattice(X / s, Y / s + 1, o) * (1 - fx) + lattice(X / s + 1, Y / s + 1, o) * fx;
        v += amplitudes[o] * (top * (1 - fy) + bottom * fy);
    }
    // The amplitudes add up to 255 and are scaled by at most 0.5 either way, so v can reach 255.5,
    // which rounds to 256 and needs the clamp.
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

struct Plane {
    std::vector<uint8_t> luma = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight);
    // Sized from luma, which must therefore be declared first. fill leaves it at 128, neutral
    // grey, so chroma carries no motion.
    std::vector<uint8_t> chroma = std::vector<uint8_t>(luma.size() / 2, 128);
    std::vector<uint8_t> coarseFrame, coarseField;
    void fill(int dx, int dy) {
        // Luma is stored in strips 16 pixels wide and the full height tall, 9216 bytes each. Pixel
        // x = 20, y = 2 is in strip 1 at 9216 + 32 + 4 = 9252.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                luma[static_cast<size_t>(x / 16) * 16 * kHeight + 16 * y + x % 16] = static_cast<uint8_t>(Content(x + dx, y + dy));
        const size_t size = static_cast<size_t>(M2V::DecimatedStride(kWidth)) * (kHeight / 4);
        coarseFrame.assign(size, 0);
        coarseField.assign(size, 0);
        // Runs last because it reads the finished luma and writes through raw pointers into the
        // two buffers sized just above.
        M2V::DecimateLuma({luma.data(), coarseFrame.data(), coarseField.data(), kHeight, kWidth, 0, R});
    }
};

struct Workload {
    Plane past, current, future;
    M2V::SearchParamTable params{};
    M2V::MotionJobRecord record{};
    std::vector<M2V::PMotionRecord> p = std::vector<M2V::PMotionRecord>(N);
    std::vector<M2V::BMotionRecord> b = std::vector<M2V::BMotionRecord>(N);
    std::vector<M2V::CoarseVector> coarse[2];
    std::vector<M2V::CoarseFieldVectors> coarseField[2];
    std::vector<M2V::FieldSearchResult> fieldResult[2];

    Workload() {
        // A current pixel at (x, y) has its match in the past picture at (x + 5, y + 3) and in the
        // future picture at (x - 6, y - 2), so both directions have true motion to find.
        past.fill(0, 0);
        current.fill(5, 3);
        future.fill(11, 5);
        M2V::FillSearchParams(params);
        for (int i = 0; i < 2; ++i) {
            coarse[i].resize(static_cast<size_t>(M2V::CoarseVectorPitch(C)) * R);
            coarseField[i].resize(N);
            fieldResult[i].resize(N);
        }
    }

    // The pointers stay valid only while this Workload lives and its vectors are not resized. The
    // P fields and the first B direction share the same arrays, so the jobs must run one at a
    // time.
    M2V::MotionJobArgs args() {
        M2V::MotionJobArgs a;
        a.mbRows = R;
        a.mbPerRow = C;
        a.rowCount = R;
        a.width = kWidth;
        a.height = kHeight;
        a.quantiserScale = 8;
        a.fieldP = a.bothParitiesP = a.fieldB = a.bothParitiesB = 1;
        a.currentLuma = current.luma.data();
        a.currentChroma = current.chroma.data();
        a.pastLuma = past.luma.data();
        a.pastChroma = past.chroma.data();
        a.futureLuma = future.luma.data();
        a.futureChroma = future.chroma.data();
        const uint8_t* frames[5] = {current.coarseFrame.data(), past.coarseFrame.data(), current.coarseFrame.data(),
                                    past.coarseFrame.data(), future.coarseFrame.data()};
        const uint8_t* fields[5] = {current.coarseField.data(), past.coarseField.data(), current.coarseField.data(),
                                    past.coarseField.data(), future.coarseField.data()};
        std::copy(frames, frames + 5, a.coarseFrame);
        std::copy(fields, fields + 5, a.coarseField);
        a.motionParams = &params;
        a.record = &record;
        a.coarseVectorsP = coarse[0].data();
        a.coarseFieldP = coarseField[0].data();
        a.fieldResultP = fieldResult[0].data();
        for (int i = 0; i < 2; ++i) {
            a.coarseVectorsB[i] = coarse[i].data();
            a.coarseFieldB[i] = coarseField[i].data();
            a.fieldResultB[i] = fieldResult[i].data();
        }
        a.pRecords = p.data();
        a.bRecords = b.data();
        return a;
    }
};

// Nanoseconds per macroblock of the fastest of several runs.
template <typename Body>
double PerMacroblock(Body&& body) {
    double best = 1e300;
    for (int run = 0; run < kTimings; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        // One call of body covers the whole picture: 1.62 ms over 1620 macroblocks is 1000 ns.
        best = std::min(best, elapsed.count() / N);
    }
    return best;
}

template <typename Body>
double PerCall(Body&& body) {
    constexpr int kCalls = 20000;
    double best = 1e300;
    for (int run = 0; run < kTimings; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) body(i);
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / kCalls);
    }
    return best;
}

volatile uint32_t gSink;

// Sizes the names, the result arrays and the pipe message alike. A new measure needs a name at the
// same index that Measure writes.
constexpr int kMeasures = 9;
const char* const kNames[kMeasures] = {
    "hierarchical P, frame (per MB)", "hierarchical P, fields (per MB)", "six-step P, frame (per MB)",
    "six-step P, fields (per MB)",     "six-step B, frame (per MB)",      "sad_strip_16, 8 lines (per call)",
    "sad_hpel_16, both halves",        "sad_4x4x4 (per call)",            "sad_4x4 (per call)",
};

// Runs every measure with whatever kernel table this process fills.
void Measure(double out[kMeasures]) {
    Workload w;
    M2V::MotionJobArgs a = w.args();
    // The two levels are timed as one search, the coarse one first because the refinement starts
    // from its vectors.
    out[0] = PerMacroblock([&] {
        M2V::RunMotionJob(M2V::VEO_HME_L2_P_PIC, a);
        M2V::RunMotionJob(M2V::VEO_HME_L0_P_PIC, a);
    });
    out[1] = PerMacroblock([&] {
        M2V::RunMotionJob(M2V::VEO_HME_L2_P_FIELD, a);
        M2V::RunMotionJob(M2V::VEO_HME_L0_P_FIELD, a);
    });
    out[2] = PerMacroblock([&] { M2V::RunMotionJob(M2V::VEO_6STEP_ME_P_FRAME, a); });
    out[3] = PerMacroblock([&] {
        // Set again before each run, so the flag does not depend on what an earlier job left in
        // the records. The loop is part of the measured time.
        for (M2V::PMotionRecord& r : w.p) r.fieldSearch = 1;
        M2V::RunMotionJob(M2V::VEO_6STEP_ME_P_FIELD, a);
    });
    out[4] = PerMacroblock([&] { M2V::RunMotionJob(M2V::VEO_6STEP_ME_B, a); });

    const M2V::MotionKernels& k = M2V::ActiveKernels().motion;
    static const uint8_t kSubset[8] = {0, 2, 4, 6, 9, 11, 13, 15};
    const ptrdiff_t strip = 16 * kHeight;
    out[5] = PerCall([&](int i) {
        const int x = 32 + (i * 7) % 600, y = (i * 13) % 500;
        gSink = k.sadStrip16(w.current.luma.data(), 16, w.past.luma.data() + (x >> 4) * strip + 16 * y, 16, x & 15, strip,
                             kSubset, 8);
    });
    alignas(16) uint8_t window[32 * 18];
    // Interpolating 16x16 pixels at both halves needs 17 columns and 17 lines, which the 32 by 18
    // window holds.
    for (int i = 0; i < 32 * 18; ++i) window[i] = static_cast<uint8_t>(i * 37);
    out[6] = PerCall([&](int i) { gSink = k.sadHalfPel16(w.current.luma.data() + (i & 255), 16, window, 32, 1, 1, 16); });
    const ptrdiff_t stride = M2V::DecimatedStride(kWidth);
    out[7] = PerCall([&](int i) {
        uint32_t sads[4];
        // The current block moves in steps of four pixels while the past one takes offsets from 0
        // to 159, so its alignment varies.
        k.sad4x4x4(w.current.coarseFrame.data() + (i % 40) * 4, stride, w.past.coarseFrame.data() + (i % 160), stride, sads);
        gSink = sads[0] + sads[3];
    });
    out[8] = PerCall([&](int i) {
        gSink = k.sad4x4(w.current.coarseFrame.data() + (i % 40) * 4, stride, w.past.coarseFrame.data() + (i % 160), stride);
    });
}

}  // namespace

int main() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return 1;
    // Forking comes before either process touches a kernel table; a table filled earlier would be
    // inherited by the child, and the cap would come too late.
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        // Before any kernel table is filled: the scalar forms everywhere.
        FLSetCPUFeatureCap(0);
        double scalar[kMeasures];
        Measure(scalar);
        // Nine doubles are 72 bytes, small enough for a pipe to take in one piece, so the parent
        // can fetch them with a single read.
        const ssize_t written = write(pipeEnds[1], scalar, sizeof scalar);
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(written == static_cast<ssize_t>(sizeof scalar) ? 0 : 1);
    }
    // With its own write end closed, the parent's read returns 0 if the child dies without
    // writing; otherwise it would wait for ever.
    close(pipeEnds[1]);
    double scalar[kMeasures] = {}, vector[kMeasures] = {};
    const ssize_t got = read(pipeEnds[0], scalar, sizeof scalar);
    int status = 0;
    waitpid(child, &status, 0);
    // A short read, a non-zero exit or death by a signal ends the program before a ratio is
    // printed from incomplete times.
    if (got != static_cast<ssize_t>(sizeof scalar) || status != 0) return 1;
    Measure(vector);
    std::printf("motion search, %dx%d (%d macroblocks), cpu flags 0x%x; same searches, scalar against vector kernels\n",
                kWidth, kHeight, N, M2V::DetectCpuFlags());
    for (int i = 0; i < kMeasures; ++i)
        std::printf("%-34s scalar %9.1f ns  vector %9.1f ns  ratio %5.2fx\n", kNames[i], scalar[i], vector[i],
                    scalar[i] / vector[i]);
    return 0;
}
