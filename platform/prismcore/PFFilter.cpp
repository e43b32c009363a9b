// The filters by name, their inputs, and the transitions they compute.
#include "platform/prismcore/PFFilter.h"

#include "platform/flint/FLCPUFeatures.h"
#include "platform/loom/foundation/LMNumber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

PFFilter::PFFilter(std::string name, std::vector<Input> inputs) : mName(std::move(name)), mInputs(std::move(inputs))
{
    setDefaults();
}

void PFFilter::setDefaults()
{
    mValues.clear();
    for (const Input& input : mInputs)
        if (input.defaultValue)
            mValues[input.key] = input.defaultValue;
}

void PFFilter::setValue(LMRef<LMObject> value, std::string_view key) { mValues[std::string(key)] = std::move(value); }

LMRef<LMObject> PFFilter::valueForKey(std::string_view key)
{
    if (key == "outputImage")
        return outputImage();
    const auto it = mValues.find(key);
    return it != mValues.end() ? it->second : LMRef<LMObject>();
}

std::vector<std::string> PFFilter::inputKeys() const
{
    std::vector<std::string> keys;
    for (const Input& input : mInputs)
        keys.push_back(input.key);
    return keys;
}

std::string PFFilter::attributeType(std::string_view key) const
{
    for (const Input& input : mInputs)
        if (input.key == key)
            return input.type;
    return {};
}

float PFFilter::number(std::string_view key) const
{
    const auto it = mValues.find(key);
    const auto* n = it != mValues.end() ? dynamic_cast<const LMNumber*>(it->second.get()) : nullptr;
    return n ? n->floatValue() : 0.0f;
}

const PFImage* PFFilter::image(std::string_view key) const
{
    const auto it = mValues.find(key);
    return it != mValues.end() ? dynamic_cast<const PFImage*>(it->second.get()) : nullptr;
}

const PFVector* PFFilter::vector(std::string_view key) const
{
    const auto it = mValues.find(key);
    return it != mValues.end() ? dynamic_cast<const PFVector*>(it->second.get()) : nullptr;
}

namespace {

LMRef<LMObject> Number(float value) { return LMNumber::numberWithFloat(value); }

// One colour channel of the mix a + (b - a) k rounded to the nearest, halves
// up, as lround does: the sum is never negative for k in 0..1, so its whole
// part and whether the rest reaches a half give the same byte. A weight that
// is not a number gives 0, as lround's failure value did.
inline __attribute__((always_inline)) std::uint32_t MixChannel(std::uint32_t a, std::uint32_t b, float k, int shift)
{
    const float ca = static_cast<float>((a >> shift) & 0xFF), cb = static_cast<float>((b >> shift) & 0xFF);
    const float sum = ca + (cb - ca) * k;
    const std::int32_t whole = static_cast<std::int32_t>(sum);
    const std::int32_t rounded = whole + (sum - static_cast<float>(whole) >= 0.5f ? 1 : 0);
    return (static_cast<std::uint32_t>(rounded) & 0xFF) << shift;
}

// A row of the mix: contiguous loops without aliasing, which the compiler
// turns into vector code.
inline __attribute__((always_inline)) void MixRowBody(const std::uint8_t* __restrict from,
                                                      const std::uint8_t* __restrict to, const float* __restrict k,
                                                      std::uint32_t* __restrict out, int width)
{
    for (int x = 0; x < width; ++x) {
        std::uint32_t a, b;
        std::memcpy(&a, from + static_cast<std::ptrdiff_t>(x) * 4, 4);
        std::memcpy(&b, to + static_cast<std::ptrdiff_t>(x) * 4, 4);
        out[x] = MixChannel(a, b, k[x], 0) | MixChannel(a, b, k[x], 8) | MixChannel(a, b, k[x], 16) |
                 MixChannel(a, b, k[x], 24);
    }
}

void MixRowPlain(const std::uint8_t* from, const std::uint8_t* to, const float* k, std::uint32_t* out, int width)
{
    MixRowBody(from, to, k, out, width);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop eight pixels at a time.
__attribute__((target("avx2"))) void MixRowAvx2(const std::uint8_t* from, const std::uint8_t* to, const float* k,
                                                std::uint32_t* out, int width)
{
    MixRowBody(from, to, k, out, width);
}
#endif

using MixRowFn = void (*)(const std::uint8_t*, const std::uint8_t*, const float*, std::uint32_t*, int);

MixRowFn PickMixRow()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (FLGetCPUFeatures() & kFLCPUFeatureAVX2)
        return MixRowAvx2;
#endif
    return MixRowPlain;
}

// Fills k with weight(x + 0.5, up) for each pixel of a row, held to 0..1.
template <class Weight>
inline __attribute__((always_inline)) void FillWeights(float up, int width, float* __restrict k, Weight weight)
{
    for (int x = 0; x < width; ++x)
        k[x] = std::clamp(weight(static_cast<float>(x) + 0.5f, up), 0.0f, 1.0f);
}

// Every transition mixes the two pictures by a weight of the incoming one
// per pixel; y counts up from the bottom, as the framework's axis points.
// Each filter gives the weights of a row at once, then the row is mixed.
class PFTransition : public PFFilter {
public:
    using PFFilter::PFFilter;

protected:
    float time() const { return std::clamp(number("inputTime"), 0.0f, 1.0f); }
    virtual void prepare(int width, int height) = 0;
    // The weights of the pixels of the row at height up (a pixel centre).
    virtual void weights(float up, int width, float* k) const = 0;

    LMRef<PFImage> outputImage() override
    {
        const PFImage* from = image("inputImage");
        const PFImage* to = image("inputTargetImage");
        if (!from || !to)
            return {};
        const int w = from->width(), h = from->height();
        prepare(w, h);
        auto out = LMMake<PFImage>(w, h);
        const MixRowFn mixRow = PickMixRow();
        std::vector<float> k(static_cast<std::size_t>(w));
        // An incoming picture smaller than the outgoing one repeats its edge
        // pixels, row by row through this copy.
        const bool toCovers = to->width() >= w && to->height() >= h;
        std::vector<std::uint32_t> toRow(toCovers ? 0 : static_cast<std::size_t>(w));
        for (int y = 0; y < h; ++y) {
            weights(static_cast<float>(h - 1 - y) + 0.5f, w, k.data());
            const std::uint8_t* incoming = nullptr;
            if (toCovers) {
                incoming = to->rowAddress(y);
            } else {
                for (int x = 0; x < w; ++x)
                    toRow[static_cast<std::size_t>(x)] = to->pixelAt(x, y);
                incoming = reinterpret_cast<const std::uint8_t*>(toRow.data());
            }
            mixRow(from->rowAddress(y), incoming, k.data(), out->mutableRow(y), w);
        }
        return out;
    }
};

std::vector<PFFilter::Input> TwoImages(std::vector<PFFilter::Input> more)
{
    std::vector<PFFilter::Input> inputs{{"inputImage", PFAttributeTypeImage, {}},
                                        {"inputTargetImage", PFAttributeTypeImage, {}},
                                        {"inputTime", PFAttributeTypeTime, Number(0)}};
    inputs.insert(inputs.end(), more.begin(), more.end());
    return inputs;
}

class Dissolve final : public PFTransition {
public:
    Dissolve() : PFTransition("PFDissolveTransition", TwoImages({})) {}

private:
    float mTime = 0;
    void prepare(int, int) override { mTime = time(); }
    void weights(float, int width, float* k) const override { std::fill(k, k + width, mTime); }
};

// A line at the angle sweeps from the frame's far side to its near one.
class Swipe : public PFTransition {
public:
    Swipe(std::string name, std::vector<Input> more) : PFTransition(std::move(name), TwoImages(std::move(more))) {}

protected:
    float mCos = 1, mSin = 0, mEdge = 0, mWidth = 1, mLow = 0;
    void prepare(int w, int h) override
    {
        const float angle = number("inputAngle");
        mCos = std::cos(angle);
        mSin = std::sin(angle);
        mWidth = std::max(1.0f, number("inputWidth"));
        const float corners[] = {0, static_cast<float>(w) * mCos, static_cast<float>(h) * mSin,
                                 static_cast<float>(w) * mCos + static_cast<float>(h) * mSin};
        mLow = *std::min_element(std::begin(corners), std::end(corners));
        const float high = *std::max_element(std::begin(corners), std::end(corners));
        mEdge = mLow - mWidth + time() * (high - mLow + 2 * mWidth);
    }
    // How far the edge has passed the point, in widths.
    float passed(float x, float y, float ahead) const { return (mEdge + ahead - (x * mCos + y * mSin)) / mWidth; }
    void weights(float up, int width, float* k) const override
    {
        FillWeights(up, width, k, [this](float x, float y) { return passed(x, y, 0); });
    }
};

class BarsSwipe final : public Swipe {
public:
    BarsSwipe()
        : Swipe("PFBarsSwipeTransition", {{"inputAngle", PFAttributeTypeAngle, Number(0)},
                                           {"inputWidth", PFAttributeTypeDistance, Number(30)},
                                           {"inputBarOffset", PFAttributeTypeScalar, Number(10)}})
    {
    }

private:
    float mOffset = 0;
    void prepare(int w, int h) override
    {
        Swipe::prepare(w, h);
        mOffset = number("inputBarOffset");
        // The bars run ahead of the edge by their offset at most; the sweep
        // covers that too.
        mEdge -= mOffset * (1 - time());
    }
    void weights(float up, int width, float* k) const override
    {
        FillWeights(up, width, k, [this](float x, float y) { return weight(x, y); });
    }
    float weight(float x, float y) const
    {
        const float across = -x * mSin + y * mCos;
        const bool ahead = static_cast<long>(std::floor(across / mWidth)) % 2 != 0;
        return std::clamp((mEdge + (ahead ? mOffset : 0) - (x * mCos + y * mSin)) / 2.0f + 0.5f, 0.0f, 1.0f);
    }
};

class Iris final : public PFTransition {
public:
    Iris()
        : PFTransition("PFIrisTransition", TwoImages({{"inputCenter", PFAttributeTypePosition, {}}, // the picture's centre
                                                      {"inputExtent", PFAttributeTypeRectangle, {}}, // the whole picture
                                                      {"inputFeather", PFAttributeTypeDistance, Number(20)}}))
    {
    }

private:
    float mX = 0, mY = 0, mRadius = 0, mFeather = 1;
    void prepare(int w, int h) override
    {
        const PFVector* center = vector("inputCenter");
        const PFVector* extent = vector("inputExtent");
        mX = center ? center->X() : static_cast<float>(w) / 2;
        mY = center ? center->Y() : static_cast<float>(h) / 2;
        const float ex = extent ? extent->X() : 0, ey = extent ? extent->Y() : 0;
        const float ew = extent ? extent->Z() : static_cast<float>(w), eh = extent ? extent->W() : static_cast<float>(h);
        float farthest = 0;
        for (float cx : {ex, ex + ew})
            for (float cy : {ey, ey + eh})
                farthest = std::max(farthest, std::hypot(cx - mX, cy - mY));
        mFeather = std::max(1.0f, number("inputFeather"));
        mRadius = time() * (farthest + mFeather);
    }
    void weights(float up, int width, float* k) const override
    {
        FillWeights(up, width, k,
                    [this](float x, float y) { return (mRadius - std::hypot(x - mX, y - mY)) / mFeather; });
    }
};

class Mask final : public PFTransition {
public:
    Mask() : PFTransition("PFMaskTransition", TwoImages({{"inputMaskImage", PFAttributeTypeImage, {}}})) {}

private:
    const PFImage* mMask = nullptr;
    int mHeight = 0;
    float mTime = 0;
    void prepare(int, int h) override
    {
        mMask = image("inputMaskImage");
        mHeight = h;
        mTime = time();
    }
    void weights(float up, int width, float* k) const override
    {
        FillWeights(up, width, k, [this](float x, float y) { return weight(x, y); });
    }
    float weight(float x, float y) const
    {
        if (!mMask)
            return mTime;
        const std::uint32_t p = mMask->pixelAt(static_cast<int>(x), mHeight - 1 - static_cast<int>(y));
        const float brightness =
            (0.299f * ((p >> 16) & 0xFF) + 0.587f * ((p >> 8) & 0xFF) + 0.114f * (p & 0xFF)) / 255.0f;
        // A soft band a tenth wide passes from the darkest parts to the brightest.
        return (mTime * 1.1f - brightness) / 0.1f;
    }
};

using Maker = std::function<LMRef<PFFilter>()>;
const std::map<std::string, Maker, std::less<>>& Registry()
{
    static const std::map<std::string, Maker, std::less<>> filters{
        {"PFDissolveTransition", [] { return LMRef<PFFilter>(LMMake<Dissolve>()); }},
        {"PFSwipeTransition",
         [] {
             return LMRef<PFFilter>(LMMake<Swipe>("PFSwipeTransition",
                                                  std::vector<PFFilter::Input>{
                                                      {"inputAngle", PFAttributeTypeAngle, Number(0)},
                                                      {"inputWidth", PFAttributeTypeDistance, Number(40)}}));
         }},
        {"PFBarsSwipeTransition", [] { return LMRef<PFFilter>(LMMake<BarsSwipe>()); }},
        {"PFIrisTransition", [] { return LMRef<PFFilter>(LMMake<Iris>()); }},
        {"PFMaskTransition", [] { return LMRef<PFFilter>(LMMake<Mask>()); }},
    };
    return filters;
}

} // namespace

LMRef<PFFilter> PFFilter::filterWithName(std::string_view name)
{
    const auto it = Registry().find(name);
    return it != Registry().end() ? it->second() : LMRef<PFFilter>();
}

std::vector<std::string> PFFilter::filterNames()
{
    std::vector<std::string> names;
    for (const auto& entry : Registry())
        names.push_back(entry.first);
    return names;
}
