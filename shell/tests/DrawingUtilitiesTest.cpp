// The drawing utilities drawn into images and read back pixel by pixel:
// the render-progress bar, the bevel box and the frame in their exact
// colours, the count badges, the three-part widget layout, slicing of very
// wide draws, and the slider, pop-up and frame helpers.
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMSlider.h"
#include "shell/ImprovedView.h"
#include "shell/KXImageUtil.h"
#include "shell/UserInterfaceUtil.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Packs the channels as 0xAARRGGBB with full alpha, the form the pixel reads are compared in.
// Channels must lie in 0 to 1: a larger value would spill into the bits of its neighbour.
uint32_t rgb(float r, float g, float b)
{
    // Rounds to the nearest step instead of cutting off. 0.298 * 255 is 75.99, which has to become
    // 76; a plain cast would give 75 and miss the drawn colour by one.
    auto c = [](float v) { return static_cast<uint32_t>(std::lround(v * 255)); };
    return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

uint32_t grey(float w)
{
    return rgb(w, w, w);
}

// An image drawn by the function, read back with y growing upwards.
class Drawn {
public:
    // The drawing runs at once, inside the constructor and between lockFocus and unlockFocus, so
    // whatever the lambda captures by reference need only live until the constructor returns.
    // Afterwards the object is only read.
    Drawn(int width, int height, const std::function<void()>& draw)
        : mImage(LMImage::imageWithSize(LMMakeSize(static_cast<float>(width), static_cast<float>(height))))
    {
        mImage->lockFocus();
        draw();
        mImage->unlockFocus();
    }
    // pixelAt counts rows from the top, so the row is turned over: in an image 6 pixels high, y =
    // 0 reads row 5 and y = 5 reads row 0.
    uint32_t at(int x, int y) const { return mImage->pixelAt(x, mImage->pixelsHigh() - 1 - y); }

private:
    LMRef<LMImage> mImage;
};

class DrawingUtilities : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the tests find the shared application
    // already there.
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
};

TEST_F(DrawingUtilities, RenderProgressBarHasItsExactColours)
{
    struct Case {
        float fraction;
        int barWidth;
    };
    // The filled width is the fraction of 20 pixels rounded up: 0.52 * 20 = 10.4 fills 11 columns,
    // while 0.5 gives exactly 10. The two ends, 0 and 1, must leave no filled column and no
    // unfilled one.
    for (const Case& c : {Case{0.0f, 0}, Case{0.5f, 10}, Case{0.52f, 11}, Case{1.0f, 20}}) {
        SCOPED_TRACE(c.fraction);
        Drawn bar(20, 6, [&] { UserInterfaceUtil::drawFancyRenderProgressInRect(LMMakeRect(0, 0, 20, 6), c.fraction); });
        for (int x = 0; x < 20; ++x) {
            SCOPED_TRACE(x);
            // Column c.barWidth is the first unfilled one. The unfilled part has the same shading
            // from row to row in roughly half the brightness, and the bottom and top rows, 0 and
            // 5, share one darker edge colour.
            const bool inBar = x < c.barWidth;
            EXPECT_EQ(bar.at(x, 0), inBar ? rgb(0.6f, 0, 0) : rgb(0.298f, 0, 0));
            EXPECT_EQ(bar.at(x, 1), inBar ? rgb(1.0f, 0, 0) : rgb(0.498f, 0, 0));
            EXPECT_EQ(bar.at(x, 2), inBar ? rgb(1.0f, 0.4f, 0.4f) : rgb(0.498f, 0.2f, 0.2f));
            EXPECT_EQ(bar.at(x, 5), inBar ? rgb(0.6f, 0, 0) : rgb(0.298f, 0, 0));
        }
    }
}

TEST_F(DrawingUtilities, BevelBoxRingsAndInterior)
{
    LMRef<LMColor> white = LMColor::whiteColor();
    // A fractional rectangle rounds outwards to (0, 0, 8, 6).
    Drawn box(10, 8, [&] {
        // The edges lie at 0.4 and 7.6 across and at 0.2 and 5.7 up; lower edges go down and upper
        // edges go up, which gives 0 to 8 and 0 to 6. The image is two pixels larger each way, so
        // drawing past the box would land on pixels that exist.
        UserInterfaceUtil::drawBevelBoxInRect(LMMakeRect(0.4f, 0.2f, 7.2f, 5.5f), white.get(), nullptr,
                                              LMCompositeSourceOver, 1.0f);
    });
    // As bytes these are 224, 147 and 102: the outer ring on the left, bottom and right, the outer
    // ring's top row, and the inner ring.
    const uint32_t light = grey(0.8784f), mid = grey(0.5765f), dark = grey(0.4f);
    EXPECT_EQ(box.at(0, 0), light);
    EXPECT_EQ(box.at(0, 3), light);
    EXPECT_EQ(box.at(4, 0), light);
    EXPECT_EQ(box.at(7, 2), light);
    for (int x : {0, 3, 7})
        EXPECT_EQ(box.at(x, 5), mid) << x; // the top row covers both columns' top pixels
    // The inner ring lies one pixel in from the edge of the 8 x 6 box: columns 1 and 6, rows 1 and
    // 4. What remains inside is columns 2 to 5 of rows 2 and 3, where the white fill shows.
    for (auto [x, y] : {std::pair{1, 1}, {1, 4}, {6, 1}, {6, 4}, {3, 1}, {3, 4}, {1, 2}, {6, 3}})
        EXPECT_EQ(box.at(x, y), dark) << x << "," << y;
    for (auto [x, y] : {std::pair{2, 2}, {5, 3}})
        EXPECT_EQ(box.at(x, y), 0xFFFFFFFFu) << x << "," << y;
    // Column 7 is the last one of the box, so column 8 catches a box drawn one pixel too wide.
    EXPECT_EQ(box.at(8, 2), 0u); // outside
}

TEST_F(DrawingUtilities, FrameColoursEachSideThenEachCorner)
{
    // Eight different colours, so that a single pixel tells which of the arguments painted it.
    LMRef<LMColor> left = LMColor::colorWithDeviceRed(1, 0, 0, 1), top = LMColor::colorWithDeviceRed(0, 1, 0, 1),
                   right = LMColor::colorWithDeviceRed(0, 0, 1, 1), bottom = LMColor::colorWithDeviceRed(1, 1, 0, 1),
                   tl = LMColor::colorWithDeviceRed(0, 1, 1, 1), tr = LMColor::colorWithDeviceRed(1, 0, 1, 1),
                   br = LMColor::colorWithDeviceWhite(0.2f, 1), bl = LMColor::colorWithDeviceWhite(0.6f, 1);
    // The 5 x 4 rectangle covers columns 0 to 4 and rows 0 to 3, so its top row is y = 3 and its
    // right column x = 4. Sides are sampled away from the corners, and a corner pixel must show
    // its own colour, not that of a side running through it.
    Drawn frame(6, 5, [&] {
        UserInterfaceUtil::frameRect(LMMakeRect(0, 0, 5, 4), left.get(), top.get(), right.get(), bottom.get(), tl.get(),
                                     tr.get(), br.get(), bl.get(), true);
    });
    EXPECT_EQ(frame.at(0, 1), left->argbWord());
    EXPECT_EQ(frame.at(0, 2), left->argbWord());
    EXPECT_EQ(frame.at(2, 3), top->argbWord());
    EXPECT_EQ(frame.at(4, 2), right->argbWord());
    EXPECT_EQ(frame.at(2, 0), bottom->argbWord());
    EXPECT_EQ(frame.at(0, 3), tl->argbWord());
    EXPECT_EQ(frame.at(4, 3), tr->argbWord());
    EXPECT_EQ(frame.at(4, 0), br->argbWord());
    EXPECT_EQ(frame.at(0, 0), bl->argbWord());
    // Only the outline is painted; the inside stays transparent.
    EXPECT_EQ(frame.at(2, 2), 0u);

    // A missing colour leaves the one set before it in force: the top row
    // takes the left colour and the bottom-left corner the bottom-right one.
    Drawn gaps(6, 5, [&] {
        // The result depends on the painting order, which is the order of the arguments: left
        // comes just before top, and bottom-right just before bottom-left. Reordering the painting
        // would change which colour fills a gap.
        UserInterfaceUtil::frameRect(LMMakeRect(0, 0, 5, 4), left.get(), nullptr, right.get(), bottom.get(), tl.get(),
                                     tr.get(), br.get(), nullptr, false);
    });
    EXPECT_EQ(gaps.at(2, 3), left->argbWord());
    EXPECT_EQ(gaps.at(0, 0), br->argbWord());
}

TEST_F(DrawingUtilities, BadgeImageFollowsTheDigitCount)
{
    // Both sides of each limit are tried: 99 and 100, 999 and 1000, 9999 and 10000. A negative
    // count takes the image for the largest counts, not the smallest.
    const std::pair<int32_t, std::string_view> cases[] = {
        {9, "clip_badge-count1-99"},         {99, "clip_badge-count1-99"},
        {100, "clip_badge-count100-999"},    {999, "clip_badge-count100-999"},
        {1000, "clip_badge-count1000-9999"}, {9999, "clip_badge-count1000-9999"},
        {10000, "clip_badge-count10000"},    {123456, "clip_badge-count10000"},
        {-5, "clip_badge-count10000"},
    };
    for (const auto& [count, name] : cases) {
        SCOPED_TRACE(count);
        EXPECT_EQ(UserInterfaceUtil::badgeImageNameForCount(count), name);
        // A correct name is not enough, since a badge whose image cannot be loaded could not be
        // drawn.
        EXPECT_TRUE(KXImageUtil::imageNamed(name)) << "the bundle holds " << name;
    }
}

TEST_F(DrawingUtilities, BadgeSitsAtTheLowerRightWithItsCountInWhite)
{
    LMRef<LMImage> badge = KXImageUtil::imageNamed("clip_badge-count100-999");
    ASSERT_TRUE(badge);
    const int width = 80, height = 40;
    // A count of zero draws no badge at all, so this image must stay wholly transparent.
    Drawn nothing(width, height, [&] { UserInterfaceUtil::drawNumericBadgeForCount(0, LMMakeRect(0, 0, width, height)); });
    // The rectangle starts at (7, 9), yet the badge is expected 5 pixels from the right and bottom
    // edges of the image: its place follows from the rectangle's width alone, and the origin is
    // not added.
    Drawn drawn(width, height, [&] { UserInterfaceUtil::drawNumericBadgeForCount(123, LMMakeRect(7, 9, width, height)); });
    const int left = width - 5 - static_cast<int>(badge->size().width);
    int covered = 0, whiteish = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            EXPECT_EQ(nothing.at(x, y), 0u);
            const uint32_t p = drawn.at(x, y);
            // The badge's own box, its right edge at 80 - 5 = 75 and its lower edge at 5. Pixels
            // outside it must be untouched; those inside may be clear, because the badge need not
            // fill its box.
            const bool inside = x >= left && x < width - 5 && y >= 5 && y < 5 + static_cast<int>(badge->size().height);
            if (!inside) {
                EXPECT_EQ(p, 0u) << x << "," << y;
            }
            covered += p != 0;
            // Above 200 in all three channels also admits glyph edges blended with the badge. The
            // limits below are low on purpose of tolerance, so the test does not hang on the exact
            // shape of the digits.
            whiteish += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
        }
    EXPECT_GT(covered, 100);
    EXPECT_GT(whiteish, 5) << "the count's white glyphs";
}

TEST_F(DrawingUtilities, ThreePartWidgetGeometry)
{
    LMRef<LMImage> cap = LMImage::imageWithSize(LMMakeSize(10, 20));
    LMRef<LMImage> symbol = LMImage::imageWithSize(LMMakeSize(16, 16));
    LMRef<LMImage> wideSymbol = LMImage::imageWithSize(LMMakeSize(30, 10));
    struct Case {
        const char* name;
        LMRect rect;
        // Borrowed pointers: the LMRef variables above own the images and have to outlive the
        // table.
        LMImage *left, *right, *symbol;
        bool fullHeight;
        UserInterfaceUtil::WidgetParts expected;
    };
    // In the plain case the caps keep their height of 20, centred at (30 - 20) / 2 = 5, and the
    // centre gets 100 - 10 - 10 = 80. The symbol sits at 10 + (80 - 16) / 2 = 42 and (30 - 16) / 2
    // = 7. With only 16 pixels of width the caps take 8 each and no centre is left. A symbol 30
    // wide is narrowed to the 20 of the centre but keeps its height. The rectangle from 0.5 to
    // 99.7 grows to 0 to 100.
    const Case cases[] = {
        {"plain", LMMakeRect(0, 0, 100, 30), cap.get(), cap.get(), symbol.get(), false,
         {LMMakeRect(0, 5, 10, 20), LMMakeRect(10, 5, 80, 20), LMMakeRect(90, 5, 10, 20), LMMakeRect(42, 7, 16, 16)}},
        {"narrower than both caps", LMMakeRect(0, 0, 16, 30), cap.get(), cap.get(), nullptr, false,
         {LMMakeRect(0, 5, 8, 20), LMZeroRect, LMMakeRect(8, 5, 8, 20), LMZeroRect}},
        {"symbol wider than the centre", LMMakeRect(0, 0, 40, 30), cap.get(), cap.get(), wideSymbol.get(), false,
         {LMMakeRect(0, 5, 10, 20), LMMakeRect(10, 5, 20, 20), LMMakeRect(30, 5, 10, 20), LMMakeRect(10, 10, 20, 10)}},
        {"no caps", LMMakeRect(5, 0, 50, 30), nullptr, nullptr, nullptr, false,
         {LMMakeRect(5, 0, 0, 30), LMMakeRect(5, 0, 50, 30), LMMakeRect(55, 0, 0, 30), LMZeroRect}},
        {"rounded outwards", LMMakeRect(0.5f, 0, 99.2f, 30), cap.get(), cap.get(), nullptr, false,
         {LMMakeRect(0, 5, 10, 20), LMMakeRect(10, 5, 80, 20), LMMakeRect(90, 5, 10, 20), LMZeroRect}},
        {"caps stretched to full height", LMMakeRect(0, 0, 100, 30), cap.get(), cap.get(), nullptr, true,
         {LMMakeRect(0, 0, 10, 30), LMMakeRect(10, 0, 80, 30), LMMakeRect(90, 0, 10, 30), LMZeroRect}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = UserInterfaceUtil::scaledWidgetParts(c.rect, c.left, c.right, c.symbol, true, c.fullHeight);
        EXPECT_EQ(parts.left, c.expected.left);
        EXPECT_EQ(parts.center, c.expected.center);
        EXPECT_EQ(parts.right, c.expected.right);
        EXPECT_EQ(parts.symbol, c.expected.symbol);
    }

    // Drawn: red caps, a blue centre tiled across, nothing outside.
    auto solid = [](uint32_t word, float w, float h) {
        std::vector<uint32_t> pixels(static_cast<size_t>(w * h), word);
        return LMImage::imageWithPixels(pixels.data(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                                        static_cast<size_t>(w) * 4);
    };
    LMRef<LMImage> red = solid(0xFFFF0000u, 4, 6), blue = solid(0xFF0000FFu, 2, 6);
    // The parts are 6 high in a rectangle of 10, so they fill rows 2 to 7 and row 1 stays clear.
    // The caps take columns 0 to 3 and 26 to 29, leaving 22 columns for the centre image, which is
    // 2 wide.
    Drawn widget(30, 10, [&] {
        UserInterfaceUtil::drawHorzScaledWidgetInRect(LMMakeRect(0, 0, 30, 10), red.get(), blue.get(), red.get(), nullptr,
                                                      LMCompositeSourceOver, 1.0f, true);
    });
    EXPECT_EQ(widget.at(0, 2), 0xFFFF0000u);
    EXPECT_EQ(widget.at(3, 7), 0xFFFF0000u);
    EXPECT_EQ(widget.at(15, 5), 0xFF0000FFu);
    EXPECT_EQ(widget.at(26, 4), 0xFFFF0000u);
    EXPECT_EQ(widget.at(15, 1), 0u);
}

TEST_F(DrawingUtilities, VeryWideDrawsGoInSlicesOfTenThousand)
{
    auto widths = [](float width, bool tile) {
        std::vector<float> out;
        for (const LMRect& slice : KXImageUtil::slicesForDestination(LMMakeRect(3, 4, width, 10), tile))
            out.push_back(slice.size.width);
        return out;
    };
    EXPECT_EQ(widths(25000, true), (std::vector<float>{10000, 10000, 5000}));
    EXPECT_EQ(widths(20000, true), (std::vector<float>{10000, 10000}));
    EXPECT_EQ(widths(9999, true), (std::vector<float>{9999}));
    // Without tiling the draw stays in one piece, however wide it is.
    EXPECT_EQ(widths(25000, false), (std::vector<float>{25000}));
    const auto slices = KXImageUtil::slicesForDestination(LMMakeRect(3, 4, 25000, 10), true);
    // The second slice starts at 3 + 10000. Slices move along x only; y and height are those of
    // the destination.
    EXPECT_EQ(slices[1], LMMakeRect(10003, 4, 10000, 10));
    EXPECT_EQ(slices[2], LMMakeRect(20003, 4, 5000, 10));

    // Widths no drawing can reach end the slicing instead of running on.
    for (float width : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        SCOPED_TRACE(width);
        // Taking 10000 off 1e30 leaves a float unchanged, as it does infinity and NaN, so a loop
        // that counts the width down would not end. Either no slice or a single one is accepted
        // here.
        EXPECT_LE(KXImageUtil::slicesForDestination(LMMakeRect(0, 0, width, 10), true).size(), 1u);
    }
    // Far from the origin every slice still starts where the last ended.
    const auto far = KXImageUtil::slicesForDestination(LMMakeRect(3e7f, 0, 25000, 10), true);
    // Neighbouring floats near 3e7 are 2 apart, so rounding errors could build up from slice to
    // slice. The count is asserted first because far[2] is read next.
    ASSERT_EQ(far.size(), 3u);
    EXPECT_EQ(LMMaxX(far[2]), LMMaxX(LMMakeRect(3e7f, 0, 25000, 10)));
}

TEST_F(DrawingUtilities, CompositingCentredAndFitting)
{
    LMRef<LMImage> image = LMImage::imageWithSize(LMMakeSize(10, 10));
    // Only the sizes are compared: the rectangle's origin plays no part, and an exact fit counts
    // as fitting.
    EXPECT_TRUE(KXImageUtil::doesImageFitInRect(image.get(), LMMakeRect(50, 50, 10, 10)));
    EXPECT_FALSE(KXImageUtil::doesImageFitInRect(image.get(), LMMakeRect(0, 0, 9.5f, 10)));
    // Drawn into a 40 x 40 image, the opaque 10 x 10 square lands with its
    // corner on the pixel centre when anti-aliasing is reduced.
    std::vector<uint32_t> pixels(100, 0xFF00FF00u);
    // 40 is the length of a row in bytes, 10 pixels of 4 bytes each.
    LMRef<LMImage> green = LMImage::imageWithPixels(pixels.data(), 10, 10, 40);
    // Half the size off the centre gives a corner at (15.3, 15.7); both coordinates move to 15.5.
    Drawn snapped(40, 40, [&] {
        KXImageUtil::compositeImageCenteredOverPoint(green.get(), LMMakePoint(20.3f, 20.7f), LMCompositeSourceOver, 1.0f, true);
    });
    // (15.5, 15.5) to (25.5, 25.5): pixels 16 to 24 are wholly covered, 15 and 25 half.
    EXPECT_EQ(snapped.at(16, 16), 0xFF00FF00u);
    EXPECT_EQ(snapped.at(24, 24), 0xFF00FF00u);
    // 14 and 26 are the first pixels wholly outside the square, just beyond the half-covered ones.
    EXPECT_EQ(snapped.at(14, 20), 0u);
    EXPECT_EQ(snapped.at(26, 20), 0u);
}

TEST_F(DrawingUtilities, SliderSnapsWithinItsPixelDistance)
{
    auto slider = LMMake<LMSlider>(LMMakeRect(0, 0, 100, 20));
    slider->setMinValue(0);
    slider->setMaxValue(2.0);
    // Over 100 pixels the range of 2.0 makes 0.02 a pixel, so 1.93 is 3.5 pixels from the target
    // and snaps within 4, while 1.91 is 4.5 away and stays. 2.07 lies past the maximum: the slider
    // already holds 2.0 before the snap is tried.
    for (auto [value, snaps] : {std::pair{1.93, true}, {1.91, false}, {2.07, false}}) {
        SCOPED_TRACE(value);
        slider->setDoubleValue(value);
        UserInterfaceUtil::snapSliderToValue(slider.get(), 2.0f, 4.0f);
        EXPECT_NEAR(slider->doubleValue(), snaps ? 2.0 : std::min(value, 2.0), 1e-6);
    }
}

TEST_F(DrawingUtilities, PopUpSelectsTheFirstItemWithTheTag)
{
    auto popUp = LMMake<LMPopUpButton>(LMMakeRect(0, 0, 120, 24));
    // B and C share tag 7, so the search has to stop at the first match, index 1.
    for (auto [title, tag] : {std::pair{"A", 1}, {"B", 7}, {"C", 7}}) {
        popUp->addItemWithTitle(title);
        popUp->lastItem()->setTag(tag);
    }
    UserInterfaceUtil::selectItemWithTagInPopUpButton(7, popUp.get());
    EXPECT_EQ(popUp->indexOfSelectedItem(), 1);
    // No item has tag 99, and the selection made before must survive the failed search.
    UserInterfaceUtil::selectItemWithTagInPopUpButton(99, popUp.get());
    EXPECT_EQ(popUp->indexOfSelectedItem(), 1);
}

TEST_F(DrawingUtilities, ImprovedFrameSettersMarkOnlyRealChanges)
{
    auto parent = LMMake<LMView>(LMMakeRect(0, 0, 200, 200));
    auto child = LMMake<LMView>(LMMakeRect(10, 10, 50, 50));
    parent->addSubview(child.get());
    // Both views are displayed first to clear any pending mark, so that a mark seen later can only
    // come from the setters under test.
    child->displayIfNeeded();
    parent->displayIfNeeded();
    improvedSetFrame(child.get(), LMMakeRect(10, 10, 50, 50), true);
    EXPECT_FALSE(child->needsDisplay());
    improvedSetFrameOrigin(child.get(), LMMakePoint(10, 10), true);
    EXPECT_FALSE(child->needsDisplay());
    // The width goes from 50 to 60, a real change, unlike the two calls above that repeat the
    // present frame and origin.
    improvedSetFrameSize(child.get(), LMMakeSize(60, 50), true);
    EXPECT_TRUE(child->needsDisplay());
    // The union is in the parent's coordinates and takes in the new size. A view without subviews
    // gives the zero rectangle.
    EXPECT_EQ(UserInterfaceUtil::unionRectOfSubViewsWithinView(parent.get()), LMMakeRect(10, 10, 60, 50));
    EXPECT_EQ(UserInterfaceUtil::unionRectOfSubViewsWithinView(child.get()), LMZeroRect);
}

} // namespace
