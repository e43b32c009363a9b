// Duration fields, their delegate, the slider that tells of the mouse and
// the image-and-text cell.
#include "ShellGuiSupport.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/views/LMTableView.h"
#include "shell/ImageAndTextCell.h"
#include "shell/KXDurationFields.h"
#include "shell/MouseEventSlider.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

class DurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = LMMake<LMWindow>(LMMakeRect(100, 100, 400, 200), LMTitledWindowMask);
        // The tests type through this window, so it must have the keyboard first. A fatal failure
        // in SetUp keeps the test body from running, while TearDown still does.
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    }
    void TearDown() override
    {
        // The tests' delegates live on their stacks and are gone by now: a
        // field still editing ends its editing as the window goes, and must
        // not call them.
        for (const LMRef<KXDurationTextField>& f : fields)
            f->setDelegate(nullptr);
        // Only now, with the delegates taken off, may the window go and end an editing that is
        // still open.
        window->orderOut(nullptr);
        LMLateReleasePool drain;
    }
    // A field as the panes set it up: ":" as the decimal separator, two
    // digits of frames, the range.
    LMRef<KXDurationTextField> field(float minimum = 0, float maximum = 10)
    {
        auto f = LMMake<KXDurationTextField>(LMMakeRect(20, 150, 120, 24));
        auto formatter = LMMake<LMNumberFormatter>();
        // The formatter works on seconds and frames written as a decimal: 2.15 with two places and
        // this separator reads "2:15", two seconds and 15 frames.
        formatter->setDecimalSeparator(":");
        formatter->setFormat("0.00");
        formatter->setMinimum(LMNumber::numberWithDouble(minimum).get());
        formatter->setMaximum(LMNumber::numberWithDouble(maximum).get());
        f->setFormatter(formatter.get());
        window->contentView()->addSubview(f.get());
        // TearDown reaches the fields through this list, so a field made in another way would keep
        // its delegate.
        fields.push_back(f);
        return f;
    }
    ShellGui::Services services;
    ShellGui::AlertRobot robot;
    LMRef<LMWindow> window;
    std::vector<LMRef<KXDurationTextField>> fields;
};

TEST_F(DurationTest, SecondsShowAsSecondsAndFramesAtTheFormatsRoundedRate)
{
    // 29.97 is rounded to 30 and 25 stays, but 15 is counted as 30 and not as 15.
    struct Case {
        double rate;
        int32_t framesPerSecond;
    } rates[] = {{29.97, 30}, {30, 30}, {25, 25}, {15, 30}};
    for (const auto& r : rates) {
        services.frameRate = r.rate;
        EXPECT_EQ(KXDurationFramesPerSecond(), r.framesPerSecond) << r.rate;
    }
    // The frames are the fraction of a second times the rounded rate: 2.6 s at 25 gives 0.6 * 25 =
    // 15. At 29.97, 2.99 s gives 0.99 * 30 = 29.7, which rounds to a full 30 and carries into the
    // seconds as "3:00" with 0 frames.
    struct Shown {
        double rate;
        float seconds;
        const char* text;
        int32_t frames;
    } shown[] = {
        {29.97, 2.5f, "2:15", 15}, {29.97, 2.99f, "3:00", 0}, {25, 2.6f, "2:15", 15}, {25, 2.98f, "3:00", 0},
        {29.97, 0, "0:00", 0},     {25, 10, "10:00", 0},
    };
    auto f = field();
    for (const auto& s : shown) {
        SCOPED_TRACE(s.text);
        // The same field serves all the rows, so the rate has to be looked up anew and not kept
        // from when the field was made.
        services.frameRate = s.rate;
        f->setFloatValue(s.seconds);
        EXPECT_EQ(f->displayedString()->utf8(), s.text);
        EXPECT_EQ(f->actualFrames(), s.frames);
        // Rounding affects the text alone: the field that shows "3:00" still holds 2.99 seconds.
        EXPECT_FLOAT_EQ(f->floatValue(), s.seconds);
    }
    // Typed back.
    services.frameRate = 29.97;
    // Here the number is seconds and frames, not seconds: 2.15 means 2 s and 15 frames, 2 + 15 /
    // 30 = 2.5 s. superFloatValue still gives the 2.15 that the formatter works on.
    f->setFloatValueAsSecondsAndFrames(2.15f);
    EXPECT_FLOAT_EQ(f->floatValue(), 2.5f);
    EXPECT_EQ(f->actualFrames(), 15);
    EXPECT_FLOAT_EQ(f->superFloatValue(), 2.15f);
}

TEST_F(DurationTest, FramesAtTheRateAreRefusedWithAnAlert)
{
    services.frameRate = 25; // a 25-frame HDV format counts 25 too
    auto f = field();
    f->setFloatValue(2.6f);
    robot.expect(0);
    // At 25 frames a second the frames run from 0 to 24, so 2.25 names a frame that doesn't exist.
    // It is refused before anything is stored, and the alert's message gives the rate.
    f->setFloatValueAsSecondsAndFrames(2.25f);
    ASSERT_EQ(robot.answered().size(), 1u);
    EXPECT_EQ(robot.answered()[0].texts.at(0), ShellGui::text("InvalidValue"));
    EXPECT_NE(robot.answered()[0].texts.at(1).find("25"), std::string::npos);
    EXPECT_FLOAT_EQ(f->floatValue(), 2.6f) << "the stored seconds stay";
    EXPECT_EQ(f->displayedString()->utf8(), "2:15");
    // 24 frames at 25 are fine.
    f->setFloatValueAsSecondsAndFrames(2.24f);
    // 2 + 24 / 25 = 2.96, the highest frame of that second.
    EXPECT_FLOAT_EQ(f->floatValue(), 2.96f);
}

TEST_F(DurationTest, TheDelegateFiltersTypingAndMovesItsSlider)
{
    services.frameRate = 29.97;
    auto f = field();
    auto scaled = LMMake<LMSlider>(LMMakeRect(160, 150, 200, 24));
    // The arguments are the minimum, the maximum, the slider to move and the default value, which
    // the end of this test sees restored in an empty field.
    KXDurationFormatterDelegate delegate(0, 10, scaled.get(), 10);
    EXPECT_TRUE(delegate.auxSliderIsScaled());
    f->setDelegate(&delegate);
    window->makeFirstResponder(f.get());

    LMTestInput::type(window.get(), "2:00");
    // A scaled slider shows the place within the range: (2 - 0) / 10 = 0.2. Reversed, it is 1 -
    // 0.2 = 0.8.
    EXPECT_FLOAT_EQ(scaled->floatValue(), 0.2f);
    EXPECT_FLOAT_EQ(delegate.lastValidValue(), 2.0f);
    delegate.setAuxSliderIsReversed(true);
    // The last 0 is deleted and typed again, so the text ends as "2:00" once more and the edit
    // moves the slider under the new direction.
    LMTestInput::key(window.get(), LMDeleteCharacter);
    LMTestInput::type(window.get(), "0");
    EXPECT_FLOAT_EQ(scaled->floatValue(), 0.8f);

    // A letter: a beep and the last valid value again (2:00).
    const uint64_t beeps = LMBeepCount();
    LMTestInput::type(window.get(), "x");
    EXPECT_GT(LMBeepCount(), beeps);
    EXPECT_EQ(f->displayedString()->utf8(), "2:00");

    // The last valid text comes back as it was typed: it already is seconds
    // and frames, so it is not converted from seconds again.
    delegate.setAuxSliderIsReversed(false);
    // "0:29" shows the difference well: taken as 0.29 seconds it would become 0.29 * 30 = 8.7
    // frames and come back as "0:09".
    for (const char* typed : {"2:15", "0:29", "9:05"}) {
        SCOPED_TRACE(typed);
        // Command-A selects the old text, so the typing replaces it instead of adding to it.
        LMTestInput::key(window.get(), u'a', LMCommandKeyMask);
        LMTestInput::type(window.get(), typed);
        LMTestInput::type(window.get(), "x");
        EXPECT_EQ(f->displayedString()->utf8(), typed);
        // The slider follows the value in seconds: "2:15" is 2.5 s and stands at 0.25, not at
        // 0.215.
        EXPECT_NEAR(scaled->floatValue(), delegate.lastValidValue() / 10, 1e-5);
    }

    // Separators only read as 0.
    LMTestInput::key(window.get(), u'a', LMCommandKeyMask);
    LMTestInput::type(window.get(), "::");
    EXPECT_FLOAT_EQ(delegate.lastValidValue(), 0.0f);

    // A slider with another range takes the value itself.
    auto raw = LMMake<LMSlider>(LMMakeRect(160, 100, 200, 24));
    raw->setMaxValue(100);
    KXDurationFormatterDelegate plain(0, 10, raw.get(), 5);
    EXPECT_FALSE(plain.auxSliderIsScaled());
    plain.setAuxSliderValue(2.0f);
    EXPECT_FLOAT_EQ(raw->floatValue(), 2.0f);

    // Into an empty field, a letter restores the default.
    auto empty = field();
    // This delegate has no slider and has seen no valid value yet, so its default of 10 seconds is
    // all it can fall back to.
    KXDurationFormatterDelegate fresh(0, 10, nullptr, 10);
    empty->setDelegate(&fresh);
    window->makeFirstResponder(empty.get());
    LMTestInput::type(window.get(), "q");
    EXPECT_EQ(empty->displayedString()->utf8(), "10:00");
}

TEST_F(DurationTest, RefusedValuesExplainTheRangeAndFallBackToItsEdge)
{
    services.frameRate = 29.97;
    auto f = field(0.5f, 10);
    auto slider = LMMake<LMSlider>(LMMakeRect(160, 150, 200, 24));
    // The default of 4 differs from both edges, so a refused value that fell back to the default
    // would show up in the checks below.
    KXDurationFormatterDelegate delegate(0.5f, 10, slider.get(), 4);
    f->setDelegate(&delegate);
    window->makeFirstResponder(f.get());
    struct Case {
        const char* typed;
        const char* error;
        // What the field holds afterwards: 10 for 12 seconds, and 0.5 for "0:05", which is 5 / 30,
        // about 0.17 s.
        float value;
    } cases[] = {{"12:00", "Maximum exceeded", 10}, {"0:05", "Fell short of minimum", 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        robot.clear();
        robot.expect(0);
        LMTestInput::key(window.get(), u'a', LMCommandKeyMask);
        LMTestInput::type(window.get(), c.typed);
        // Return ends the editing, and the range is judged then; the half-typed numbers before it
        // raise no alert.
        LMTestInput::key(window.get(), LMCarriageReturnCharacter);
        ASSERT_EQ(robot.answered().size(), 1u);
        const std::string& message = robot.answered()[0].texts.at(1);
        EXPECT_NE(message.find(c.error), std::string::npos);
        EXPECT_NE(message.find("0:15"), std::string::npos) << "the minimum, 0.5 s at 30 frames";
        EXPECT_NE(message.find("10:00"), std::string::npos);
        EXPECT_FLOAT_EQ(f->floatValue(), c.value);
        // The range starts at 0.5 and is 9.5 wide, so the maximum puts the slider at 1 and the
        // minimum at 0.
        EXPECT_FLOAT_EQ(slider->floatValue(), (c.value - 0.5f) / 9.5f);
    }
}

class Listener : public MouseEventSliderDelegate {
public:
    // The mouse calls and the slider's action go into one list, so their order can be checked.
    std::vector<std::string> heard;
    void mouseDownInSlider(MouseEventSlider*) override { heard.push_back("down"); }
    void mouseUpInSlider(MouseEventSlider*) override { heard.push_back("up"); }
};

TEST_F(DurationTest, TheSliderTellsOfTheMouseAroundItsTracking)
{
    auto slider = LMMake<MouseEventSlider>(LMMakeRect(20, 40, 300, 24));
    Listener listener;
    slider->setDelegate(&listener);
    slider->setActionHandler([&](LMObject*) { listener.heard.push_back("action"); });
    slider->setContinuous(true);
    window->contentView()->addSubview(slider.get());
    LMTestInput::spin(0.05);
    // The press stays in the slider's tracking until the button is released, so the drag and the
    // release are scheduled before it. Placed after the press, they would come too late to end it.
    LMTestInput::later(0.05, [&] { LMTestInput::drag(slider.get(), LMMakePoint(150, 12)); });
    LMTestInput::later(0.1, [&] { LMTestInput::release(slider.get(), LMMakePoint(150, 12)); });
    LMTestInput::press(slider.get(), LMMakePoint(8, 12));
    // Guards the front and back below, which must not be called on an empty list.
    ASSERT_GE(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard.front(), "down");
    EXPECT_EQ(listener.heard.back(), "up");
    // How many actions the drag sends is left open. Since the list begins with "down" and ends
    // with "up", one found anywhere lies between the two.
    EXPECT_NE(std::find(listener.heard.begin(), listener.heard.end(), "action"), listener.heard.end());
}

TEST_F(DurationTest, TheImageColumnComesBeforeTheText)
{
    auto cell = LMMake<ImageAndTextCell>();
    cell->setStringValue("Song");
    EXPECT_FLOAT_EQ(cell->cellSize().width, LMMake<LMTextFieldCell>("Song")->cellSize().width + 3)
        << "three points are kept without an image";
    EXPECT_EQ(cell->imageFrameForCellFrame(LMMakeRect(0, 0, 100, 17)), LMZeroRect);
    auto image = LMMake<LMImage>(LMMakeSize(16, 12));
    cell->setImage(image.get());
    // The image stands 3 points in from the left, 10 + 3 = 13, and in the middle of the height: 17
    // - 12 leaves 5 points, half of which rounded up is 3, so 20 + 3 = 23.
    EXPECT_EQ(cell->imageFrameForCellFrame(LMMakeRect(10, 20, 100, 17)), LMMakeRect(13, 23, 16, 12));
    // 16 points of image and the 3 kept in front of it make 19.
    EXPECT_FLOAT_EQ(cell->cellSize().width, LMMake<LMTextFieldCell>("Song")->cellSize().width + 19);
    LMRef<LMCell> copy = cell->copy();
    EXPECT_EQ(copy->image(), image.get()) << "a copy shares the image";
    // Counted after the copy was made, so the copy's own reference is included. Setting the same
    // image again must keep retains and releases in balance.
    const uint32_t references = image->retainCount();
    cell->setImage(image.get());
    EXPECT_EQ(image->retainCount(), references);
}

} // namespace
