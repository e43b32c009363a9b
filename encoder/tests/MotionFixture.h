#pragma once
// Pictures in the strip layout for the motion tests: a smooth texture with
// some detail, copies of it moved by whole or half samples (frames or each
// field on its own), and the quarter-resolution planes of the decimation job.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "encoder/intake/PictureIntake.h"
#include "encoder/motion/MotionRecords.h"

namespace EncoderTest {

class StripPicture {
public:
    StripPicture(int width, int height)
        : width_(width), height_(height), luma_(static_cast<size_t>(width) * height),
          chroma_(luma_.size() / 2, 128) {}

    int width() const { return width_; }
    int height() const { return height_; }
    const uint8_t* luma() const { return luma_.data(); }
    const uint8_t* chroma() const { return chroma_.data(); }
    uint8_t* luma() { return luma_.data(); }
    uint8_t* chroma() { return chroma_.data(); }

    size_t offset(int x, int y) const { return static_cast<size_t>(x >> 4) * 16 * height_ + 16 * y + (x & 15); }
    uint8_t& at(int x, int y) { return luma_[offset(x, y)]; }
    uint8_t at(int x, int y) const { return luma_[offset(x, y)]; }
    // Clamped to the picture.
    int sample(int x, int y) const {
        return at(std::clamp(x, 0, width_ - 1), std::clamp(y, 0, height_ - 1));
    }

    void fill(const std::function<int(int, int)>& value) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) at(x, y) = static_cast<uint8_t>(std::clamp(value(x, y), 0, 255));
    }
    void fillChroma(int value) { std::fill(chroma_.begin(), chroma_.end(), static_cast<uint8_t>(value)); }

private:
    int width_, height_;
    std::vector<uint8_t> luma_, chroma_;
};

// Natural-looking content: value noise at scales of 64 down to 4 samples
// with falling amplitude, so coarse and fine searches both have something
// to descend and no two places look alike; detail scales the two finest.
inline int DetailedTexture(int x, int y, double detail) {
    auto lattice = [](int i, int j, int octave) {
        uint32_t h = static_cast<uint32_t>(i) * 73856093u ^ static_cast<uint32_t>(j) * 19349663u ^
                     static_cast<uint32_t>(octave) * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return static_cast<double>(h & 1023) / 1023.0 - 0.5;
    };
    static constexpr int kScales[5] = {64, 32, 16, 8, 4};
    static constexpr double kAmplitudes[5] = {150, 80, 45, 22, 10};
    double v = 128;
    for (int o = 0; o < 5; ++o) {
        const int s = kScales[o];
        // Offsets keep negative coordinates (outside the picture) smooth too.
        const int X = x + 4096, Y = y + 4096;
        const int i = X / s, j = Y / s;
        const double fx = (X % s) / double(s), fy = (Y % s) / double(s);
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const double top = lattice(i, j, o) * (1 - sx) + lattice(i + 1, j, o) * sx;
        const double bottom = lattice(i, j + 1, o) * (1 - sx) + lattice(i + 1, j + 1, o) * sx;
        v += kAmplitudes[o] * (o >= 3 ? detail : 1.0) * (top * (1 - sy) + bottom * sy);
    }
    return static_cast<int>(std::lround(v));
}

inline int Texture(int x, int y) { return DetailedTexture(x, y, 1.0); }

// The texture seen through a vector of (hx, hy) half samples: the sample at
// (x + hx / 2, y + hy / 2) with the standard's rounded-up means.
inline int Moved(const std::function<int(int, int)>& f, int x, int y, int hx, int hy) {
    const int xi = x + (hx >> 1), yi = y + (hy >> 1), fx = hx & 1, fy = hy & 1;
    const int a = f(xi, yi), b = f(xi + fx, yi), c = f(xi, yi + fy), d = f(xi + fx, yi + fy);
    if (fx && fy) return (a + b + c + d + 2) >> 2;
    if (fx) return (a + b + 1) >> 1;
    if (fy) return (a + c + 1) >> 1;
    return a;
}

// Quarter-resolution frame and field planes of a picture, as the decimation job makes them.
struct CoarsePlanes {
    std::vector<uint8_t> frame, field;
    explicit CoarsePlanes(const StripPicture& p) {
        const size_t size = static_cast<size_t>(M2V::DecimatedStride(p.width())) * (p.height() / 4);
        frame.resize(size);
        field.resize(size);
        M2V::DecimationArgs args{p.luma(), frame.data(), field.data(), p.height(), p.width(), 0, p.height() / 16};
        M2V::DecimateLuma(args);
    }
};

}  // namespace EncoderTest

namespace EncoderTest {

// Everything a picture's motion jobs read and write, for one band covering
// the picture (or the band set in args).
class MotionScene {
public:
    MotionScene(int width, int height)
        : current(width, height), past(width, height), future(width, height), C(width / 16), R(height / 16),
          macroblocks(static_cast<size_t>(C) * R), pRecords(macroblocks), bRecords(macroblocks),
          coarseP(static_cast<size_t>(M2V::CoarseVectorPitch(C)) * R), coarseB{coarseP, coarseP},
          coarseFieldP(macroblocks), coarseFieldB{coarseFieldP, coarseFieldP}, fieldP(macroblocks),
          fieldB{fieldP, fieldP}, activity(macroblocks), decisions(macroblocks), blocks(384 * macroblocks),
          predictions(384 * macroblocks) {
        M2V::FillSearchParams(params);
        for (M2V::ActivityRecord& a : activity) a = {2000, 5000, 3000, 0, {}};
    }

    // The coarse planes; call after the pictures are filled.
    void decimate() {
        cur_ = std::make_unique<CoarsePlanes>(current);
        past_ = std::make_unique<CoarsePlanes>(past);
        future_ = std::make_unique<CoarsePlanes>(future);
    }

    M2V::MotionJobArgs args(uint32_t quantiser = 8) {
        M2V::MotionJobArgs a;
        a.mbRows = static_cast<uint32_t>(R);
        a.mbPerRow = static_cast<uint32_t>(C);
        a.firstRow = 0;
        a.rowCount = static_cast<uint32_t>(R);
        a.width = static_cast<uint32_t>(16 * C);
        a.height = static_cast<uint32_t>(16 * R);
        a.quantiserScale = quantiser;
        a.currentLuma = current.luma();
        a.currentChroma = current.chroma();
        a.pastLuma = past.luma();
        a.pastChroma = past.chroma();
        a.futureLuma = future.luma();
        a.futureChroma = future.chroma();
        if (cur_) {
            const uint8_t* frames[5] = {cur_->frame.data(), past_->frame.data(), cur_->frame.data(),
                                        past_->frame.data(), future_->frame.data()};
            const uint8_t* fields[5] = {cur_->field.data(), past_->field.data(), cur_->field.data(),
                                        past_->field.data(), future_->field.data()};
            std::copy(frames, frames + 5, a.coarseFrame);
            std::copy(fields, fields + 5, a.coarseField);
        }
        a.motionParams = &params;
        a.record = &record;
        a.decisions = decisions.data();
        a.blocks = blocks.data();
        a.predictions = predictions.data();
        a.coarseFieldP = coarseFieldP.data();
        a.fieldResultP = fieldP.data();
        a.coarseFieldB[0] = coarseFieldB[0].data();
        a.coarseFieldB[1] = coarseFieldB[1].data();
        a.fieldResultB[0] = fieldB[0].data();
        a.fieldResultB[1] = fieldB[1].data();
        a.coarseVectorsP = coarseP.data();
        a.coarseVectorsB[0] = coarseB[0].data();
        a.coarseVectorsB[1] = coarseB[1].data();
        a.pRecords = pRecords.data();
        a.bRecords = bRecords.data();
        a.activity = activity.data();
        return a;
    }

    const M2V::PMotionRecord& p(int m, int r) const { return pRecords[static_cast<size_t>(r) * C + m]; }
    const M2V::BMotionRecord& b(int m, int r) const { return bRecords[static_cast<size_t>(r) * C + m]; }

    StripPicture current, past, future;
    int C, R;
    size_t macroblocks;
    std::vector<M2V::PMotionRecord> pRecords;
    std::vector<M2V::BMotionRecord> bRecords;
    std::vector<M2V::CoarseVector> coarseP, coarseB[2];
    std::vector<M2V::CoarseFieldVectors> coarseFieldP, coarseFieldB[2];
    std::vector<M2V::FieldSearchResult> fieldP, fieldB[2];
    std::vector<M2V::ActivityRecord> activity;
    std::vector<M2V::MacroblockDecision> decisions;
    std::vector<int16_t> blocks;
    std::vector<uint8_t> predictions;
    M2V::SearchParamTable params{};
    M2V::MotionJobRecord record{};

private:
    std::unique_ptr<CoarsePlanes> cur_, past_, future_;
};

}  // namespace EncoderTest
