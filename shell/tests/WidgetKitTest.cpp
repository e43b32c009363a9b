// The widget kit outside windows: themed-button name tables and fill-in
// rules, key choice out of a key window, horizontal buttons' geometry;
// state elements; etched text's start; the image matrix; rollover buttons.
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "shell/EtchedText.h"
#include "shell/GraphicalButton.h"
#include "shell/KXImageUtil.h"
#include "shell/LMImageMatrix.h"
#include "shell/RolloverButton.h"
#include "shell/UIElement.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Kept as strings because the image name keys are built by appending a state to the theme, as in
// kBlue + ".offRollover".
const std::string kBlue(LMAppearanceBlueThemeIdentifier);
const std::string kGraphite(LMAppearanceGraphiteThemeIdentifier);

// Buttons are given the addresses of these selectors and the tests compare those addresses, so
// each must be one object that outlives the buttons.
const LMSelectorName kNormalAction{"normalClicked:"};
const LMSelectorName kSelectedAction{"selectedClicked:"};
const LMSelectorName kOtherAction{"otherClicked:"};

// The theme is a process-wide setting that some tests switch to graphite. TearDown puts blue back
// even after a failed ASSERT, so the tests do not depend on their order.
class WidgetKit : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the shared application exists by the time
    // a view is made.
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
    void TearDown() override { LMSetThemeIdentifier("blue"); }
};

TEST_F(WidgetKit, MissingNamesAreFilledInByTheRules)
{
    struct Case {
        const char* name;
        KXStateImageNames given, expected;
        // Depends on whether a pressed name was given: with one, pressing swaps the contents;
        // without one, the cell is greyed and its background changed.
        uint32_t highlight;
        // True while no disabled name was given; a button with its own disabled artwork is not
        // dimmed as well.
        bool dims;
    };
    // Names run off, its rollover, pressed and background, then the same four for on, then
    // disabled. Missing off variants, a missing on and a missing disabled take the off name.
    // Missing on variants depend on the on name: if it differs from off they take it, giving N
    // throughout in "own on images"; if it equals off they copy the off variants, so R and B
    // reappear in "on same as off". Without an off name nothing is filled in.
    const Case cases[] = {
        {"only off", {"A"}, {"A", "A", "A", "A", "A", "A", "A", "A", "A"}, LMChangeGrayCellMask | LMChangeBackgroundCellMask, true},
        {"off and pressed", {"A", "", "P"}, {"A", "A", "P", "A", "A", "A", "P", "A", "A"}, LMContentsCellMask, true},
        {"own on images", {"A", "R", "P", "B", "N"}, {"A", "R", "P", "B", "N", "N", "N", "N", "A"}, LMContentsCellMask, true},
        {"on same as off", {"A", "R", "", "B", "A", "", "", "", "D"}, {"A", "R", "A", "B", "A", "R", "A", "B", "D"},
         LMChangeGrayCellMask | LMChangeBackgroundCellMask, false},
        {"no off", {}, {}, LMChangeGrayCellMask | LMChangeBackgroundCellMask, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = LMMake<GraphicalButton>(LMMakeRect(0, 0, 40, 20));
        // A copy, because the call below fills in its argument in place. It also sets the button's
        // highlighting and dimming, which are checked after the names.
        KXStateImageNames names = c.given;
        button->handleMissingImageNames(names);
        // Flattens the names into a vector, so that one comparison covers them all and a failure
        // prints both lists.
        const auto as = [](const KXStateImageNames& n) {
            return std::vector<std::string>{n.off, n.offRollover, n.offPressed, n.offBackground, n.on,
                                            n.onRollover, n.onPressed, n.onBackground, n.disabled};
        };
        EXPECT_EQ(as(names), as(c.expected));
        EXPECT_EQ(button->highlightsBy(), c.highlight);
        EXPECT_EQ(button->imageDimsWhenDisabled(), c.dims);
    }
}

TEST_F(WidgetKit, NamesAreKeyedByThemeAndStateAndFallBackToBlue)
{
    auto button = LMMake<GraphicalButton>(LMMakeRect(0, 0, 40, 20));
    KXStateImageNames names;
    names.off = "clip_badge-count1-99";
    button->setImageNamesForTheme(kBlue, names);
    // One given name becomes nine entries, since the fill-in rules run before the names are
    // stored.
    EXPECT_EQ(button->imageNameDict().size(), 9u);
    for (const auto& [key, name] : button->imageNameDict()) {
        EXPECT_EQ(key.rfind(kBlue, 0), 0u) << key;
        EXPECT_EQ(name, "clip_badge-count1-99") << key;
    }
    EXPECT_EQ(button->imageNameDict().count(kBlue + ".offRollover"), 1u);

    LMRef<LMImage> blueOff = KXImageUtil::imageNamed("clip_badge-count1-99");
    // Only blue names are stored so far, so the graphite lookup finds no entry of its own and uses
    // the blue one.
    EXPECT_EQ(button->imageForTheme(kGraphite, ".off"), blueOff) << "graphite falls back to blue";
    // An entry of its own ends the fallback for this theme and state; the blue entry stays as it
    // was.
    button->setImageName("clip_badge-count100-999", kGraphite, ".off");
    EXPECT_EQ(button->imageForTheme(kGraphite, ".off"), KXImageUtil::imageNamed("clip_badge-count100-999"));
    EXPECT_EQ(button->imageForTheme(kBlue, ".off"), blueOff);
    button->setImageName("", kGraphite, ".on");
    EXPECT_EQ(button->imageNameDict().count(kGraphite + ".on"), 0u);
    // A state without an entry in blue has nothing left to fall back to and gives null.
    EXPECT_FALSE(button->imageForTheme(kBlue, ".nothing"));

    // Parts 0, 1 and 2 are left, center and right; a number outside that range, such as 7, is
    // treated as center.
    EXPECT_EQ(HorzGraphicalButton::finalKeyForTheme("T", ".on", 0), "T.on.left");
    EXPECT_EQ(HorzGraphicalButton::finalKeyForTheme("T", ".on", 1), "T.on.center");
    EXPECT_EQ(HorzGraphicalButton::finalKeyForTheme("T", ".on", 2), "T.on.right");
    EXPECT_EQ(HorzGraphicalButton::finalKeyForTheme("T", ".on", 7), "T.on.center");
}

TEST_F(WidgetKit, KeysOutsideAKeyWindowAndWhenDisabled)
{
    auto button = LMMake<GraphicalButton>(LMMakeRect(0, 0, 40, 20));
    button->setButtonType(LMPushOnPushOffButton);
    struct Case {
        bool enabled;
        int32_t state;
        const char *key, *alternate;
    };
    // The button is in no window, so an enabled one uses the background artwork, with the pressed
    // artwork of the same state as alternate. Being disabled outranks the state: both keys are
    // then ".disabled", on or off.
    const Case cases[] = {
        {true, 0, ".offBackground", ".offPressed"},
        {true, 1, ".onBackground", ".onPressed"},
        {false, 0, ".disabled", ".disabled"},
        {false, 1, ".disabled", ".disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.state));
        button->setEnabled(c.enabled);
        button->setState(c.state);
        // Each row after the first changes the state, the enabled flag or both, which marks the
        // button again after the previous pass cleared the mark.
        EXPECT_TRUE(button->needsRebuild());
        std::string key, alternate;
        button->getAppropriateKey(&key, &alternate);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(alternate, c.alternate);
        // The button has no image names at all, yet the rebuild still clears the mark. A
        // horizontal button with missing parts behaves differently and stays marked.
        button->rebuildImages();
        EXPECT_FALSE(button->needsRebuild());
    }
    // No window: no tracking rectangle.
    button->rebuildTrackingRect();
    // A tag of 0 stands for having no tracking rectangle.
    EXPECT_EQ(button->trackingTag(), 0);
}

TEST_F(WidgetKit, GraphiteThemeChoosesGraphiteArtwork)
{
    auto button = LMMake<GraphicalButton>(LMMakeRect(0, 0, 40, 20));
    KXStateImageNames blue, graphite;
    blue.off = "clip_badge-count1-99";
    graphite.off = "clip_badge-count10000";
    button->setImageNamesForTheme(kBlue, blue);
    button->rebuildImages();
    // Compares pointers, so it relies on imageNamed returning the same object whenever it is given
    // the same name.
    EXPECT_EQ(button->image(), KXImageUtil::imageNamed("clip_badge-count1-99").get());
    button->setImageNamesForTheme(kGraphite, graphite);
    LMSetThemeIdentifier("graphite");
    EXPECT_TRUE(UserInterfaceUtil::isGraphiteTheme());
    EXPECT_FALSE(UserInterfaceUtil::isBlueTheme());
    // The theme is consulted during the rebuild, so the same call that chose the blue artwork
    // above now chooses the graphite one.
    button->rebuildImages();
    EXPECT_EQ(button->image(), KXImageUtil::imageNamed("clip_badge-count10000").get());
    // A null identifier is accepted and does not match the current theme.
    EXPECT_FALSE(UserInterfaceUtil::isCurrentThemeEqualTo(nullptr));
}

TEST_F(WidgetKit, HorizontalButtonsComposeToTheirWholeWidth)
{
    LMRef<LMImage> center = KXImageUtil::imageNamed("HorzPushButton-Center-Normal");
    ASSERT_TRUE(center);
    auto push = LMMake<HorzGraphicalPushButton>(LMMakeRect(10, 10, 80, 30));
    // The push button shrinks the frame it is given: the origin moves by 4 and 6, the width loses
    // 4 on each side (80 becomes 72), and the height comes from the center artwork instead of the
    // 30 asked for.
    EXPECT_EQ(push->frame(), LMMakeRect(14, 16, 72, center->size().height));
    // Half of the reduced width, 72 / 2 = 36, measured from the button's own origin and not from
    // its superview's.
    EXPECT_EQ(push->titleCenterPoint(), LMMakePoint(36, center->size().height / 2));
    EXPECT_EQ(push->buttonType(), LMMomentaryChangeButton);
    EXPECT_EQ(push->highlightsBy(), LMContentsCellMask);
    // Two themes, three parts and nine states make 54 entries.
    EXPECT_EQ(push->imageNameDict().size(), 2u * 3u * 9u);

    push->setFrame(LMMakeRect(0, 0, 100.7f, center->size().height));
    push->rebuildImages();
    ASSERT_TRUE(push->image());
    // The fraction of the width is dropped, so 100.7 gives an image 100 wide.
    EXPECT_EQ(push->image()->size(), LMMakeSize(100, center->size().height));
    ASSERT_TRUE(push->alternateImage());
    // The pressed look is blue in the middle, the normal one light grey.
    const uint32_t normal = push->image()->pixelAt(50, static_cast<int32_t>(center->size().height) - 4);
    const uint32_t pressed = push->alternateImage()->pixelAt(50, static_cast<int32_t>(center->size().height) - 4);
    // The low byte is blue and bits 16 to 23 are red. More blue than red shows the pressed look;
    // in the normal look the two may differ by at most 8, which makes it near grey.
    EXPECT_GT(pressed & 0xFF, (pressed >> 16) & 0xFF) << std::hex << pressed;
    EXPECT_NEAR(static_cast<int>(normal & 0xFF), static_cast<int>((normal >> 16) & 0xFF), 8) << std::hex << normal;

    // A horizontal button without all six parts keeps its images and stays marked.
    auto partial = LMMake<HorzGraphicalButton>(LMMakeRect(0, 0, 60, 22));
    KXStateImageNames names;
    names.off = "HorzPushButton-Left-Normal";
    // Part 0 is the left end, so the center and right parts have no names. The full set is three
    // parts for the normal look and three for the pressed one.
    partial->setImageNamesForTheme(kBlue, 0, names);
    partial->rebuildImages();
    EXPECT_FALSE(partial->image());
    EXPECT_TRUE(partial->needsRebuild());
}

TEST_F(WidgetKit, StateElementRules)
{
    auto button = RolloverButton::rolloverButtonWithFrame(LMMakeRect(0, 0, 30, 30));
    auto element = UIElement::elementWithView(button.get());
    // Four images of the same size, told apart only by address, which is what the checks below
    // compare.
    LMRef<LMImage> a = LMImage::imageWithSize(LMMakeSize(4, 4)), b = LMImage::imageWithSize(LMMakeSize(4, 4)),
                   c = LMImage::imageWithSize(LMMakeSize(4, 4)), d = LMImage::imageWithSize(LMMakeSize(4, 4));

    // A state is kept only if it has as many arguments as the element has message names. Being
    // refused, "Early" does not become the current state either.
    element->addState("Early", &kNormalAction, {LMRef<LMObject>(a)});
    EXPECT_FALSE(element->parametersForState("Early")) << "no message names yet: one argument is one too many";

    element->configureRolloverState("Normal", &kNormalAction, a.get(), b.get(), c.get());
    // The order matters: the images passed as a, b and c go to the messages in this sequence.
    EXPECT_EQ(element->effectiveSelectors(),
              (std::vector<std::string>{"setImage:", "setRolloverImage:", "setAlternateImage:"}));
    EXPECT_EQ(element->state(), "Normal") << "the first state becomes current";
    EXPECT_EQ(button->image(), a.get());
    EXPECT_EQ(button->rolloverImage(), b.get());
    EXPECT_EQ(button->alternateImage(), c.get());
    EXPECT_EQ(button->action(), &kNormalAction);

    // Three messages need three images. With the rollover image null the whole state is refused,
    // its action included, and no partial state is stored.
    element->configureRolloverState("Broken", &kOtherAction, a.get(), nullptr, c.get());
    EXPECT_FALSE(element->parametersForState("Broken")) << "a missing image leaves too few arguments";
    EXPECT_EQ(element->actionForState("Broken"), nullptr);

    element->configureRolloverState("Selected", &kSelectedAction, d.get(), d.get(), a.get());
    // Only the first accepted state becomes current by itself; later ones wait for setState.
    EXPECT_EQ(element->state(), "Normal");
    for (const char* ignored : {"", "Normal", "Unknown"}) {
        SCOPED_TRACE(ignored);
        // Plants an action that belongs to neither state. Had setState applied "Normal" again,
        // kNormalAction would have come back.
        button->setAction(&kOtherAction);
        element->setState(ignored);
        EXPECT_EQ(button->action(), &kOtherAction) << "nothing changes, not even the action";
        EXPECT_EQ(button->image(), a.get());
    }
    element->setState("Selected");
    EXPECT_EQ(element->state(), "Selected");
    EXPECT_EQ(button->image(), d.get());
    EXPECT_EQ(button->alternateImage(), a.get());
    EXPECT_EQ(button->action(), &kSelectedAction);

    // Replacing the current state's images shows only after imagesDidChange.
    element->configureRolloverState("Selected", &kSelectedAction, b.get(), b.get(), b.get());
    // The new images are stored for the state but not yet sent to the button, which still shows d.
    EXPECT_EQ(button->image(), d.get());
    button->setAction(&kOtherAction);
    element->imagesDidChange();
    EXPECT_EQ(button->image(), b.get());
    // Only the image messages are sent again, so the planted action survives.
    EXPECT_EQ(button->action(), &kOtherAction) << "imagesDidChange leaves the action";
}

LMRef<LMImage> gridArtwork()
{
    // 60 x 90, one colour per 30 x 30 cell: column c, row r (from the top).
    std::vector<uint32_t> pixels(60 * 90);
    // Column goes into bits 16 to 23 and row into bits 8 to 15. The pixel at x 45, y 70 lies in
    // column 1, row 2 and gets 0xFF010240.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 60; ++x)
            pixels[static_cast<size_t>(y * 60 + x)] = 0xFF000000u | static_cast<uint32_t>((x / 30) << 16 | (y / 30) << 8 | 0x40);
    // 240 is the length of one row in bytes: 60 pixels of 4 bytes each.
    return LMImage::imageWithPixels(pixels.data(), 60, 90, 240);
}

// The same packing as in gridArtwork, but taking cell indices in place of pixel positions; the two
// must change together.
uint32_t cellColour(int column, int row)
{
    return 0xFF000000u | static_cast<uint32_t>(column << 16 | row << 8 | 0x40);
}

TEST_F(WidgetKit, ImageMatrixCutsCellsOnceFromTheTop)
{
    // The size counts cells, columns first: 60 / 2 and 90 / 3 both give cells of 30.
    auto matrix = LMMake<LMImageMatrix>(gridArtwork().get(), LMMakeSize(2, 3));
    EXPECT_EQ(matrix->imageSize(), LMMakeSize(30, 30));
    LMImage* topRight = matrix->imageAtPoint(LMMakePoint(1, 0));
    ASSERT_TRUE(topRight);
    EXPECT_EQ(topRight->size(), LMMakeSize(30, 30));
    EXPECT_EQ(topRight->pixelAt(0, 0), cellColour(1, 0));
    // Checking opposite corners shows that the cut takes in nothing from the neighbouring cells.
    EXPECT_EQ(topRight->pixelAt(29, 29), cellColour(1, 0));
    EXPECT_EQ(matrix->imageAtPoint(LMMakePoint(0, 2))->pixelAt(15, 15), cellColour(0, 2));
    // The second request must return the very same object, which shows that a cell is cut once and
    // then kept.
    EXPECT_EQ(matrix->imageAtPoint(LMMakePoint(1, 0)), topRight);
    // Columns count from 0, so 2 lies just past the last one and gives null.
    EXPECT_FALSE(matrix->imageAtPoint(LMMakePoint(2, 0)));
    EXPECT_FALSE(LMImageMatrix::matrixWithImageNamed("no-such-artwork", LMMakeSize(2, 3)));
}

TEST_F(WidgetKit, TwoByThreeConfigurationFollowsTheTheme)
{
    for (const char* theme : {"blue", "graphite"}) {
        SCOPED_TRACE(theme);
        LMSetThemeIdentifier(theme);
        // Row 0 holds the normal look, row 1 the selected look for blue and row 2 the selected
        // look for graphite.
        const int selectedRow = std::string(theme) == "graphite" ? 2 : 1;
        auto matrix = LMMake<LMImageMatrix>(gridArtwork().get(), LMMakeSize(2, 3));
        auto button = RolloverButton::rolloverButtonWithFrame(LMMakeRect(0, 0, 30, 30));
        auto element = UIElement::elementWithView(button.get());
        element->configureRolloverWith2By3(matrix.get(), &kNormalAction, &kSelectedAction);
        EXPECT_EQ(element->state(), "Normal");
        EXPECT_EQ(button->image()->pixelAt(3, 3), cellColour(0, 0));
        // The grid has no column for rollover, so that image repeats the normal cell; column 1
        // holds the pressed look.
        EXPECT_EQ(button->rolloverImage()->pixelAt(3, 3), cellColour(0, 0));
        EXPECT_EQ(button->alternateImage()->pixelAt(3, 3), cellColour(1, 0));
        element->setState("Selected");
        EXPECT_EQ(button->image()->pixelAt(3, 3), cellColour(0, selectedRow));
        EXPECT_EQ(button->alternateImage()->pixelAt(3, 3), cellColour(1, selectedRow));
        EXPECT_EQ(button->action(), &kSelectedAction);
        // Configuring again from "Selected" goes back to "Normal".
        element->configureRolloverWith2By3(matrix.get(), &kNormalAction, &kSelectedAction);
        // Without this reset the button would keep its selected artwork, since adding states does
        // not by itself change the current one.
        EXPECT_EQ(element->state(), "Normal");
        EXPECT_EQ(button->image()->pixelAt(3, 3), cellColour(0, 0));
    }
}

TEST_F(WidgetKit, RolloverButtonSwapsOnlyWithARolloverImage)
{
    auto button = RolloverButton::rolloverButtonWithFrame(LMMakeRect(0, 0, 30.8f, 20.5f));
    LMRef<LMImage> normal = LMImage::imageWithSize(LMMakeSize(4, 4)), over = LMImage::imageWithSize(LMMakeSize(4, 4)),
                   replacement = LMImage::imageWithSize(LMMakeSize(4, 4));
    button->setImage(normal.get());
    button->establishTrackingRect(true);
    EXPECT_EQ(button->trackingTag(), 0) << "no rollover image, no tracking";
    // The event is not needed, so null will do. Without a rollover image, entering leaves the
    // normal image in place.
    button->mouseEntered(nullptr);
    EXPECT_EQ(button->image(), normal.get());

    button->setRolloverImage(over.get());
    button->mouseEntered(nullptr);
    EXPECT_EQ(button->image(), over.get());
    // While the rollover image shows, the normal one is remembered here so that leaving can
    // restore it.
    EXPECT_EQ(button->originalImage(), normal.get());
    button->setImage(replacement.get());
    EXPECT_EQ(button->image(), replacement.get()) << "a new normal image shows at once";
    button->mouseExited(nullptr);
    // Leaving restores the replacement, not the image seen before entering, so setImage during a
    // rollover must update the remembered image too.
    EXPECT_EQ(button->image(), replacement.get());
}

TEST_F(WidgetKit, EtchedTextStartsWhereItsAlignmentPutsIt)
{
    auto field = LMMake<EtchedText>(LMMakeRect(0, 0, 100, 17));
    EXPECT_TRUE(field->hasEtching());
    field->setStringValue("4.2 GB");
    const float width = field->font()->widthOfString("4.2 GB");
    // With a width of zero the expected positions below would no longer depend on the text.
    ASSERT_GT(width, 0);
    // For a text 40 wide in the field of 100, right alignment starts at 60 and centered at 30. The
    // other alignments, justified and natural included, start at 0.
    const std::pair<LMTextAlignment, float> cases[] = {{LMRightTextAlignment, 100 - width},
                                                       {LMCenterTextAlignment, (100 - width) / 2},
                                                       {LMLeftTextAlignment, 0},
                                                       {LMJustifiedTextAlignment, 0},
                                                       {LMNaturalTextAlignment, 0}};
    for (const auto& [alignment, x] : cases) {
        SCOPED_TRACE(static_cast<int>(alignment));
        field->setAlignment(alignment);
        EXPECT_FLOAT_EQ(field->etchedTextStartX(), x);
    }
    EXPECT_FALSE(field->hasBoldFont());
    field->setHasBoldFont(true);
    EXPECT_TRUE(field->hasBoldFont());
    // Holds the bold font to show that asking for bold a second time leaves an equal font, with
    // nothing applied twice.
    const LMRef<LMFont> bold = field->font();
    field->setHasBoldFont(true);
    EXPECT_TRUE(field->font()->isEqual(bold.get()));
    field->setHasBoldFont(false);
    EXPECT_FALSE(field->hasBoldFont());
}

} // namespace
