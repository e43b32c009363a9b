// The transition filters: every one starts on the outgoing picture and ends
// on the incoming one, their inputs and kinds, and the images they take.
#include "platform/prismcore/PFFilter.h"

#include "platform/flint/FLCPUFeatures.h"
#include "platform/loom/foundation/LMNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// A one-colour picture that owns its pixels. image() only borrows them, so the Picture must
// outlive the image, and the vector must not be resized meanwhile.
struct Picture {
    int w, h;
    std::vector<std::uint32_t> pixels;
    Picture(int width, int height, std::uint32_t colour) : w(width), h(height), pixels(width * height, colour) {}
    LMRef<PFImage> image() { return PFImage::imageWithBytesNoCopy(pixels.data(), w * 4, w, h, PFFormat::ARGB8); }
};

// Runs the filter from opaque black to opaque white and returns the result as packed rows, top row
// first. Other inputs keep what the caller set. The two pictures end with this call, after render
// has copied the result out, so a filter used here needs new input images before it is asked for
// another output.
std::vector<std::uint32_t> Transition(PFFilter* filter, float time, int w = 64, int h = 48)
{
    Picture a(w, h, 0xFF000000u), b(w, h, 0xFFFFFFFFu);
    filter->setValue(a.image(), "inputImage");
    filter->setValue(b.image(), "inputTargetImage");
    filter->setValue(LMNumber::numberWithFloat(time), "inputTime");
    LMRef<LMObject> out = filter->valueForKey("outputImage");
    auto* image = dynamic_cast<PFImage*>(out.get());
    EXPECT_NE(nullptr, image);
    // Starts as transparent black, which is neither picture's colour, so pixels that render does
    // not reach fail the exact comparisons in the tests.
    std::vector<std::uint32_t> result(w * h, 0);
    LMRef<PFBitmapContext> context = PFBitmapContext::contextWithBitmap(result.data(), w * 4, PFRect{0, 0, float(w), float(h)}, PFFormat::ARGB8);
    context->render(image);
    return result;
}

// Uses each filter with its other inputs at their defaults. The ends are compared exactly at every
// pixel, so a soft edge must lie wholly outside the picture at times 0 and 1. Halfway, one changed
// pixel is enough, since the shapes differ.
TEST(PFFilterTest, EveryTransitionRunsFromTheOutgoingToTheIncomingPicture)
{
    for (const std::string& name : PFFilter::filterNames()) {
        SCOPED_TRACE(name);
        LMRef<PFFilter> filter = PFFilter::filterWithName(name);
        ASSERT_TRUE(filter);
        for (const auto p : Transition(filter.get(), 0))
            ASSERT_EQ(0xFF000000u, p);
        for (const auto p : Transition(filter.get(), 1))
            ASSERT_EQ(0xFFFFFFFFu, p);
        int between = 0;
        for (const auto p : Transition(filter.get(), 0.5f))
            between += p != 0xFF000000u;
        EXPECT_GT(between, 0) << "halfway, something has changed";
    }
    EXPECT_FALSE(PFFilter::filterWithName("PFNoSuchTransition"));
}

TEST(PFFilterTest, DissolveMixesEveryPixelByTheTime)
{
    LMRef<PFFilter> dissolve = PFFilter::filterWithName("PFDissolveTransition");
    // A quarter of the way from 0 to 255 is 63.75, which rounds to 64 (0x40); alpha is 255 in both
    // pictures and stays so.
    EXPECT_EQ(0xFF404040u, Transition(dissolve.get(), 0.25f)[0]);
    EXPECT_EQ(std::vector<std::string>({"inputImage", "inputTargetImage", "inputTime"}), dissolve->inputKeys());
    LMRef<PFFilter> swipe = PFFilter::filterWithName("PFSwipeTransition");
    EXPECT_EQ(PFAttributeTypeDistance, swipe->attributeType("inputWidth"));
    EXPECT_EQ(PFAttributeTypeAngle, swipe->attributeType("inputAngle"));
    EXPECT_EQ("", swipe->attributeType("inputExtent"));
    LMRef<PFFilter> iris = PFFilter::filterWithName("PFIrisTransition");
    EXPECT_EQ(PFAttributeTypeRectangle, iris->attributeType("inputExtent"));
}

TEST(PFFilterTest, SwipeSweepsInTheDirectionOfItsAngle)
{
    LMRef<PFFilter> swipe = PFFilter::filterWithName("PFSwipeTransition");
    swipe->setValue(LMNumber::numberWithFloat(0), "inputAngle");
    swipe->setValue(LMNumber::numberWithFloat(4), "inputWidth");
    const auto right = Transition(swipe.get(), 0.5f);
    EXPECT_EQ(0xFFFFFFFFu, right[0]) << "angle 0: the left side changes first";
    EXPECT_EQ(0xFF000000u, right[63]);
    // The filter is reused, so the width of 4 set above still holds; only the angle and the images
    // change. Index 47 * 64 is the left end of the last of 48 rows, while index 0 is the top left.
    swipe->setValue(LMNumber::numberWithFloat(3.14159265f / 2), "inputAngle");
    const auto up = Transition(swipe.get(), 0.5f);
    EXPECT_EQ(0xFFFFFFFFu, up[47 * 64]) << "angle pi/2: the bottom changes first (y points up)";
    EXPECT_EQ(0xFF000000u, up[0]);
}

TEST(PFFilterTest, IrisOpensAroundItsCentre)
{
    LMRef<PFFilter> iris = PFFilter::filterWithName("PFIrisTransition");
    // Filter coordinates count up from the bottom, result rows down from the top: y 38 in a height
    // of 48 is row 10, the first pixel checked below. The other is the far corner, 53 columns and
    // 37 rows away.
    iris->setValue(PFVector::vectorWithX(10, 38), "inputCenter"); // near the top left (y up)
    iris->setValue(PFVector::vectorWithX(0, 0, 64, 48), "inputExtent");
    iris->setValue(LMNumber::numberWithFloat(1), "inputFeather");
    const auto out = Transition(iris.get(), 0.2f);
    EXPECT_EQ(0xFFFFFFFFu, out[10 * 64 + 10]);
    EXPECT_EQ(0xFF000000u, out[47 * 64 + 63]);
}

TEST(PFFilterTest, MaskImagesAreReadAndScaled)
{
    // The inner block closes the stream, so the whole file is written before it is read back.
    const std::string file = testing::TempDir() + "/mask.pgm";
    {
        std::ofstream pgm(file);
        pgm << "P2\n2 1\n255\n0 255\n";
    }
    LMRef<PFImage> mask = PFImage::imageWithContentsOfFile(file);
    ASSERT_TRUE(mask);
    EXPECT_EQ(2, mask->width());
    EXPECT_EQ(0xFF000000u, mask->pixelAt(0, 0));
    // Stretches the 2 by 1 mask to the 64 by 48 of the pictures. Only the middle columns are
    // blends: column 0 maps to -0.48, where both neighbours clamp to the black pixel, and column
    // 63 to 1.48, where both are the white one. At time 0.3 the two ends therefore fall on
    // opposite sides.
    LMRef<PFImage> wide = mask->imageByApplyingScale(32, 48);
    ASSERT_EQ(64, wide->width());
    EXPECT_EQ(48, wide->height());
    LMRef<PFFilter> filter = PFFilter::filterWithName("PFMaskTransition");
    filter->setValue(wide, "inputMaskImage");
    const auto out = Transition(filter.get(), 0.3f);
    EXPECT_EQ(0xFFFFFFFFu, out[0]) << "dark parts of the mask change first";
    EXPECT_EQ(0xFF000000u, out[63]);
    EXPECT_FALSE(PFImage::imageWithContentsOfFile(testing::TempDir() + "/missing.png"));
    std::remove(file.c_str());
}

} // namespace

namespace {

// Every pair of channel values (outgoing across, incoming down) in all four
// channels, each channel shifted so the four differ.
std::vector<std::uint32_t> ChannelPairs(bool incoming)
{
    std::vector<std::uint32_t> pixels(256 * 256);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint32_t v = incoming ? y : x;
            // The mask wraps each shifted value, so every channel still runs through all 256
            // values and no pair is lost. For v = 200 the channels are alpha 200, red 29, green
            // 114 and blue 237.
            pixels[y * 256 + x] = v << 24 | ((v + 85) & 0xFF) << 16 | ((v + 170) & 0xFF) << 8 | ((v + 37) & 0xFF);
        }
    return pixels;
}

} // namespace

TEST(PFFilterTest, MixRoundsEveryChannelPairToTheNearestWithAndWithoutVectorCode)
{
    const std::uint32_t savedCap = FLGetCPUFeatureCap();
    std::vector<std::uint32_t> from = ChannelPairs(false), to = ChannelPairs(true);
    LMRef<PFFilter> dissolve = PFFilter::filterWithName("PFDissolveTransition");
    for (const std::uint32_t cap : {0u, static_cast<std::uint32_t>(kFLCPUFeatureAll)}) {
        FLSetCPUFeatureCap(cap);
        for (const float t : {0.0f, 0.01f, 0.25f, 1.0f / 3, 0.5f, 0.77f, 0.99f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "cap " << cap << ", time " << t);
            dissolve->setValue(PFImage::imageWithBytesNoCopy(from.data(), 256 * 4, 256, 256, PFFormat::ARGB8),
                               "inputImage");
            dissolve->setValue(PFImage::imageWithBytesNoCopy(to.data(), 256 * 4, 256, 256, PFFormat::ARGB8),
                               "inputTargetImage");
            dissolve->setValue(LMNumber::numberWithFloat(t), "inputTime");
            const LMRef<LMObject> out = dissolve->valueForKey("outputImage");
            const auto* image = dynamic_cast<const PFImage*>(out.get());
            ASSERT_TRUE(image);
            // Reports at most four wrong pixels for each time; once five are counted, the row is
            // finished and the remaining rows are skipped.
            int wrong = 0;
            for (int y = 0; y < 256 && wrong < 5; ++y)
                for (int x = 0; x < 256; ++x) {
                    const std::uint32_t a = from[y * 256 + x], b = to[y * 256 + x];
                    std::uint32_t expected = 0;
                    for (int shift = 0; shift < 32; shift += 8) {
                        const float ca = static_cast<float>((a >> shift) & 0xFF);
                        const float cb = static_cast<float>((b >> shift) & 0xFF);
                        // The reference result, worked out channel by channel and the same for
                        // both caps. Halves round up here: 0 to 255 at time 0.5 gives 127.5 and so
                        // 128, and 255 to 0 gives 128 as well.
                        expected |= static_cast<std::uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
                    }
                    if (image->pixelAt(x, y) != expected && ++wrong < 5)
                        ADD_FAILURE() << std::hex << a << " to " << b << ": " << image->pixelAt(x, y) << " not "
                                      << expected;
                }
        }
    }
    FLSetCPUFeatureCap(savedCap);
}

TEST(PFFilterTest, ASmallerIncomingPictureRepeatsItsEdge)
{
    Picture from(5, 3, 0xFF000000u), to(2, 1, 0xFF102030u);
    to.pixels[1] = 0xFFFFFFFFu;
    LMRef<PFFilter> dissolve = PFFilter::filterWithName("PFDissolveTransition");
    dissolve->setValue(from.image(), "inputImage");
    dissolve->setValue(to.image(), "inputTargetImage");
    // At time 1 nothing of the outgoing picture is left, so each output pixel shows which incoming
    // pixel it was taken from.
    dissolve->setValue(LMNumber::numberWithFloat(1), "inputTime");
    const LMRef<LMObject> out = dissolve->valueForKey("outputImage");
    const auto* image = dynamic_cast<const PFImage*>(out.get());
    ASSERT_TRUE(image);
    ASSERT_EQ(5, image->width());
    // The output keeps the outgoing picture's 5 by 3 size. Columns 1 to 4 all read incoming column
    // 1, and every row reads its only row, so pixel (4, 2) comes from (1, 0).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(x == 0 ? 0xFF102030u : 0xFFFFFFFFu, image->pixelAt(x, y)) << x << "," << y;
}
