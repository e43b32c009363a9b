// The transition filters: every one starts on the outgoing picture and ends
// on the incoming one, their inputs and kinds, and the images they take.
#include "platform/prismcore/PFFilter.h"

#include "platform/loom/LMNumber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

struct Picture {
    int w, h;
    std::vector<std::uint32_t> pixels;
    Picture(int width, int height, std::uint32_t colour) : w(width), h(height), pixels(width * height, colour) {}
    LMRef<PFImage> image() { return PFImage::imageWithBytesNoCopy(pixels.data(), w * 4, w, h, PFFormat::ARGB8); }
};

std::vector<std::uint32_t> Transition(PFFilter* filter, float time, int w = 64, int h = 48)
{
    Picture a(w, h, 0xFF000000u), b(w, h, 0xFFFFFFFFu);
    filter->setValue(a.image(), "inputImage");
    filter->setValue(b.image(), "inputTargetImage");
    filter->setValue(LMNumber::numberWithFloat(time), "inputTime");
    LMRef<LMObject> out = filter->valueForKey("outputImage");
    auto* image = dynamic_cast<PFImage*>(out.get());
    EXPECT_NE(nullptr, image);
    std::vector<std::uint32_t> result(w * h, 0);
    LMRef<PFBitmapContext> context = PFBitmapContext::contextWithBitmap(result.data(), w * 4, PFRect{0, 0, float(w), float(h)}, PFFormat::ARGB8);
    context->render(image);
    return result;
}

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
    swipe->setValue(LMNumber::numberWithFloat(3.14159265f / 2), "inputAngle");
    const auto up = Transition(swipe.get(), 0.5f);
    EXPECT_EQ(0xFFFFFFFFu, up[47 * 64]) << "angle pi/2: the bottom changes first (y points up)";
    EXPECT_EQ(0xFF000000u, up[0]);
}

TEST(PFFilterTest, IrisOpensAroundItsCentre)
{
    LMRef<PFFilter> iris = PFFilter::filterWithName("PFIrisTransition");
    iris->setValue(PFVector::vectorWithX(10, 38), "inputCenter"); // near the top left (y up)
    iris->setValue(PFVector::vectorWithX(0, 0, 64, 48), "inputExtent");
    iris->setValue(LMNumber::numberWithFloat(1), "inputFeather");
    const auto out = Transition(iris.get(), 0.2f);
    EXPECT_EQ(0xFFFFFFFFu, out[10 * 64 + 10]);
    EXPECT_EQ(0xFF000000u, out[47 * 64 + 63]);
}

TEST(PFFilterTest, MaskImagesAreReadAndScaled)
{
    const std::string file = testing::TempDir() + "/mask.pgm";
    {
        std::ofstream pgm(file);
        pgm << "P2\n2 1\n255\n0 255\n";
    }
    LMRef<PFImage> mask = PFImage::imageWithContentsOfFile(file);
    ASSERT_TRUE(mask);
    EXPECT_EQ(2, mask->width());
    EXPECT_EQ(0xFF000000u, mask->pixelAt(0, 0));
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
