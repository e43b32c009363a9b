// Standard controls with real widgets: alerts and their button codes, key
// equivalents of buttons and menus with validation, sliders that track,
// formatted text fields, pop-ups, tables, tab views, the pasteboard and a
// drop, and a screenshot of one window holding them all.
#include "GuiTestSupport.h"

#include "platform/loom/views/LMAlert.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMBox.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColorWell.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/views/LMImageView.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMProgressIndicator.h"
#include "platform/loom/views/LMSavePanel.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMTableView.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/internal/PasteboardPrivate.h"
#include "platform/loom/views/internal/WidgetBridge.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using guitest::later;

// Gives each test a real window of 640 by 480 that is already the key window, because keys, focus
// and key equivalents depend on it. Tests add their controls to its content view, and the window
// is ordered out after each test.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::useTemporaryConfiguration();
        window = LMMake<LMWindow>(LMMakeRect(80, 80, 640, 480), LMTitledWindowMask | LMResizableWindowMask);
        ASSERT_TRUE(guitest::showAndWaitForKey(window.get()));
    }
    void TearDown() override
    {
        window->orderOut(nullptr);
        LMLateReleasePool drain;
    }
    LMRef<LMWindow> window;
};

// A modal run blocks the test, so the click has to be scheduled before it starts. The button is
// looked up when the time comes and not now, since it may not be laid out yet; if none is found,
// nothing is clicked.
void clickButtonLater(int ms, const std::function<LMButton*()>& find)
{
    later(ms, [find] {
        if (LMButton* button = find())
            guitest::clickWidget(guitest::widgetOf(button), guitest::widgetOf(button)->rect().center());
    });
}

// Answers three alerts in turn by pressing a different button of each: index 2 presses "Don't
// Save" and expects the first button's code plus 2. Then it answers two more alerts by key alone.
TEST_F(ControlTest, AlertButtonsAnswerInTheOrderTheyWereAdded)
{
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        auto alert = LMMake<LMAlert>();
        alert->setMessageText("Save the changes?");
        alert->setInformativeText("They are lost otherwise.");
        alert->addButtonWithTitle("Save");
        alert->addButtonWithTitle("Cancel");
        alert->addButtonWithTitle("Don't Save");
        LMAlert* raw = alert.get();
        // The callback captures a plain pointer; the reference in this frame keeps the alert alive
        // until runModal has returned. The index is captured by value.
        clickButtonLater(30, [raw, index] { return raw->buttons()[static_cast<size_t>(index)].get(); });
        EXPECT_EQ(alert->runModal(), LMAlertFirstButtonReturn + index);
        EXPECT_FALSE(alert->window()->isVisible());
    }
    // Return presses the first button, Escape the one titled Cancel.
    struct Case {
        int key;
        int32_t answer;
    } keys[] = {{Qt::Key_Return, LMAlertFirstButtonReturn}, {Qt::Key_Escape, LMAlertSecondButtonReturn}};
    for (const auto& c : keys) {
        auto alert = LMMake<LMAlert>();
        alert->setMessageText("Keys");
        alert->addButtonWithTitle("OK");
        alert->addButtonWithTitle("Cancel");
        LMAlert* raw = alert.get();
        // The key goes to the alert's window and not to a button, so what is tested is the alert's
        // own choice of the button that answers it.
        later(30, [raw, c] {
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
            QApplication::sendEvent(guitest::widgetOf(raw->window()), &press);
        });
        EXPECT_EQ(alert->runModal(), c.answer);
    }
}

// A click that reaches an alert's button after the alert was answered (a
// second click queued on a busy machine) answers nothing: not the alert
// that runs next, and not an alert already freed.
TEST_F(ControlTest, AClickAfterTheAnswerAnswersNothing)
{
    auto first = LMMake<LMAlert>();
    first->addButtonWithTitle("OK");
    LMAlert* answered = first.get();
    clickButtonLater(30, [answered] { return answered->buttons()[0].get(); });
    EXPECT_EQ(first->runModal(), LMAlertFirstButtonReturn);
    // This reference keeps the button alive after its alert is freed in the second round, which
    // makes a late click on it possible.
    LMRef<LMButton> stale = first->buttons()[0];
    // The first round leaves the answered alert alive, the second frees it before the next alert
    // runs.
    for (bool freed : {false, true}) {
        SCOPED_TRACE(freed);
        if (freed)
            first = nullptr;
        auto next = LMMake<LMAlert>();
        next->addButtonWithTitle("Again");
        // The late click comes from a first button and the real one goes to the second, so an
        // answer of LMAlertFirstButtonReturn would show that the late click was taken.
        next->addButtonWithTitle("Cancel");
        LMAlert* raw = next.get();
        // Comes at 30 ms, well before the real click at 300 ms, so the late action arrives while
        // the new alert is already running.
        later(30, [stale] { stale->sendAction(); });
        clickButtonLater(300, [raw] { return raw->buttons()[1].get(); });
        EXPECT_EQ(next->runModal(), LMAlertSecondButtonReturn);
    }
}

TEST_F(ControlTest, AlertPanelsMapTheirButtonsAndSheetsEndWithTheirCode)
{
    // The pressed number is a position among the buttons that exist, not a role. In the last case
    // there is no alternate button, so position 1 is "Later" and the answer is that of the other
    // button.
    struct Case {
        const char* alternate;
        const char* other;
        int pressed;
        int32_t answer;
    } cases[] = {
        {"Don't", "Later", 0, LMAlertDefaultReturn},
        {"Don't", "Later", 1, LMAlertAlternateReturn},
        {"Don't", "Later", 2, LMAlertOtherReturn},
        {nullptr, "Later", 1, LMAlertOtherReturn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pressed);
        later(40, [c] {
            // LMRunAlertPanel gives no access to its alert, so the panel is found as the
            // application's modal window once it runs.
            LMWindow* modal = LMApplication::sharedApplication().modalWindow();
            ASSERT_NE(modal, nullptr);
            // The buttons are the last subviews, in the order they were added.
            std::vector<LMButton*> buttons;
            for (const auto& view : modal->contentView()->subviews())
                if (auto* button = dynamic_cast<LMButton*>(view.get()))
                    buttons.push_back(button);
            ASSERT_GT(buttons.size(), static_cast<size_t>(c.pressed));
            QWidget* widget = guitest::widgetOf(buttons[static_cast<size_t>(c.pressed)]);
            guitest::clickWidget(widget, widget->rect().center());
        });
        // The default title is null in each case, yet the panel still has a default button: it is
        // the one at position 0.
        EXPECT_EQ(LMRunAlertPanel(LMString::string("Title").get(), LMString::string("100% sure").get(), nullptr,
                                  c.alternate ? LMString::string(c.alternate).get() : nullptr,
                                  LMString::string(c.other).get()),
                  c.answer);
    }
    auto alert = LMMake<LMAlert>();
    alert->setMessageText("As a sheet");
    alert->addButtonWithTitle("One");
    alert->addButtonWithTitle("Two");
    int32_t ended = 0;
    // Unlike runModal this returns at once and the code comes through the callback. So the click
    // below needs no timer, and ended is set by the time the click returns.
    alert->beginSheetModalForWindow(window.get(), [&](int32_t code) { ended = code; });
    EXPECT_EQ(window->attachedSheet(), alert->window());
    QWidget* second = guitest::widgetOf(alert->buttons()[1].get());
    guitest::clickWidget(second, second->rect().center());
    EXPECT_EQ(ended, LMAlertSecondButtonReturn);
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_FALSE(alert->window()->isVisible());
}

extern const LMSelectorName TestCommandAction;
// Actions are compared by address, not by name. The menu item and the responder have to use this
// one object; a second selector with the same text would not match.
const LMSelectorName TestCommandAction{"testCommand:"};

// A view that answers one action and counts how often it is performed. Other actions go to the
// base class, and allow is what it says when a menu item asks to be validated.
class CommandResponder : public LMView {
public:
    using LMView::LMView;
    int performed = 0;
    bool allow = true;
    bool acceptsFirstResponder() const override { return true; }
    ActionHandler handlerForAction(LMSelector action) override
    {
        if (action == &TestCommandAction)
            return [this](LMObject*) { ++performed; };
        return LMView::handlerForAction(action);
    }
    bool validateMenuItem(LMMenuItem*) override { return allow; }
};

// The menu item has no target of its own: its action is looked up from the first responder. The
// button's key equivalent, Return, is tested in the same window.
TEST_F(ControlTest, KeyEquivalentsReachButtonsAndMenuItemsThroughTheResponderChain)
{
    auto responder = LMMake<CommandResponder>(LMMakeRect(10, 10, 50, 50));
    window->contentView()->addSubview(responder.get());
    // Makes the view the start of the search for a handler; without this, Control and K would not
    // find its testCommand handler.
    window->makeFirstResponder(responder.get());
    auto button = LMMake<LMButton>(LMMakeRect(100, 10, 90, 30));
    button->setTitle("Go");
    button->setKeyEquivalent("\r");
    int pressed = 0;
    button->setActionHandler([&](LMObject*) { ++pressed; });
    window->contentView()->addSubview(button.get());

    // Builds a main menu with one submenu, as the key equivalent has to be found in a nested menu.
    // The tag lets the item be found again without its title.
    auto mainMenu = LMMake<LMMenu>("Main");
    auto edit = LMMake<LMMenu>("Edit");
    LMMenuItem* holder = mainMenu->addItemWithTitle("Edit", nullptr, "");
    holder->setSubmenu(edit.get());
    LMMenuItem* command = edit->addItemWithTitle("Command", &TestCommandAction, "k");
    command->setTag(301);
    LMApplication::sharedApplication().setMainMenu(mainMenu.get());
    window->setShowsMainMenu(true);
    EXPECT_EQ(edit->itemWithTag(301), command);

    guitest::key(window.get(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_EQ(pressed, 1);
    // The item's key "k" is pressed as Control and K. The text sent with it is the control
    // character of that letter: K is 0x4b, less 0x40 is 0x0b.
    guitest::key(window.get(), Qt::Key_K, Qt::ControlModifier, QStringLiteral("\x0b"));
    EXPECT_EQ(responder->performed, 1);
    edit->update();
    EXPECT_TRUE(command->isEnabled());
    // No update comes between this change and the key, so the count staying at 1 shows that
    // validation is asked at the moment of the key press and not read from the item's last state.
    responder->allow = false;
    guitest::key(window.get(), Qt::Key_K, Qt::ControlModifier, QStringLiteral("\x0b"));
    EXPECT_EQ(responder->performed, 1) << "validation refused the item";
    edit->update();
    EXPECT_FALSE(command->isEnabled());
    // Without anyone answering the action the item is disabled.
    window->makeFirstResponder(window.get());
    edit->update();
    EXPECT_FALSE(command->isEnabled());
    // The main menu belongs to the application and not to this window, so it is taken off again
    // before the next test.
    window->setShowsMainMenu(false);
    LMApplication::sharedApplication().setMainMenu(nullptr);
}

// A slider that hears the mouse go down and, once its own tracking is done,
// up again.
class TellingSlider : public LMSlider {
public:
    using LMSlider::LMSlider;
    std::vector<std::string> heard;
    // The base class tracks the mouse inside this call and returns after the button came up. So
    // "up" is recorded after whatever actions the tracking sent.
    void mouseDown(LMEvent* event) override
    {
        heard.push_back("down");
        LMSlider::mouseDown(event);
        heard.push_back("up");
    }
};

// Drags the handle from the left end to the middle and checks the order of events, the value
// reached, the limits and the tick marks.
TEST_F(ControlTest, SlidersTrackInsideMouseDownAndSendTheirActions)
{
    auto slider = LMMake<TellingSlider>(LMMakeRect(20, 200, 300, 24));
    slider->setMinValue(0);
    slider->setMaxValue(10);
    slider->setContinuous(true);
    std::vector<double> values;
    // Adds to the same list as the mouse events, which is how the order of the actions and the
    // mouse up can be compared.
    slider->setActionHandler([&](LMObject* sender) {
        values.push_back(static_cast<LMSlider*>(sender)->doubleValue());
        slider->heard.push_back("action");
    });
    window->contentView()->addSubview(slider.get());
    guitest::spin(20);
    QWidget* widget = guitest::widgetOf(slider.get());
    // Press on the handle at the left end, drag to the middle, let go.
    QPoint start(8, widget->height() / 2);
    QPoint middle(widget->width() / 2, widget->height() / 2);
    // The move and the release are scheduled before the press, because the press does not return
    // until tracking ends. Scheduled after it, they would never arrive and the test would hang.
    later(30, [widget, middle] {
        QMouseEvent move(QEvent::MouseMove, middle, widget->mapToGlobal(middle), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    });
    later(60, [widget, middle] { QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, middle); });
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, start);
    // At the least there is one "down", one action and one "up".
    ASSERT_GE(slider->heard.size(), 3u);
    EXPECT_EQ(slider->heard.front(), "down");
    EXPECT_EQ(slider->heard.back(), "up") << "the mouse up is heard after the slider's own tracking";
    ASSERT_FALSE(values.empty());
    // Half the width over a range of 0 to 10 is about 5; the tolerance allows for the handle not
    // being gripped at its exact middle.
    EXPECT_NEAR(slider->doubleValue(), 5.0, 0.6);
    // A value set beyond the range is held to the maximum, here 10.
    slider->setDoubleValue(42);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 10.0);
    // Eleven marks from 0 to 10 have ten gaps of 1 between them, so the mark nearest to 3.4 is 3.
    slider->setNumberOfTickMarks(11);
    EXPECT_DOUBLE_EQ(slider->closestTickMarkValueToValue(3.4), 3.0);
}

// Records what a field tells its delegate: the full text after a change, read from the field
// editor in the notification, and the error for text the formatter refuses.
class FieldWatcher : public LMTextFieldDelegate {
public:
    std::vector<std::string> errors;
    std::vector<std::string> edited;
    bool sawEditor = false;
    void controlTextDidChange(LMNotification* n) override
    {
        auto* editor = n->userInfo() ? n->userInfo()->objectForKeyOfClass<LMFieldEditor>(LMFieldEditorKey) : nullptr;
        // Set anew by each notification, so it tells about the latest change only.
        sawEditor = editor != nullptr;
        if (editor)
            edited.push_back(editor->string()->utf8());
    }
    bool controlDidFailToFormatString(LMControl*, LMString*, LMString* error) override
    {
        errors.push_back(error ? error->utf8() : "");
        // False leaves the text refused. The next test's delegate answers true instead, after
        // putting in a value of its own.
        return false;
    }
};

// A field with the default font (points, not pixels): the font it reports
// measures text as the field itself draws it, so text drawn by hand beside
// or in place of the field's own is the same size; a set size is kept.
TEST_F(ControlTest, AFieldsFontMeasuresAsTheFieldDraws)
{
    auto field = LMMake<LMTextField>(LMMakeRect(20, 300, 120, 24));
    // Takes the metrics from the widget's font, which is what the field draws with, and compares
    // widths of a real text. Equal point sizes alone would not show that the pixels agree.
    const QFontMetricsF drawn(LMWidgetOfView(field.get())->font());
    const std::string text = "42.0 GB free";
    EXPECT_NEAR(field->font()->widthOfString(text), drawn.horizontalAdvance(QString::fromStdString(text)), 1.0);
    EXPECT_FLOAT_EQ(field->fontSize(), field->font()->pointSize());
    field->setFont(LMFont::systemFontOfSize(11).get());
    EXPECT_FLOAT_EQ(field->fontSize(), 11.0f);
    EXPECT_FLOAT_EQ(field->font()->pointSize(), 11.0f);
}

// Types four texts into one field: three that the formatter refuses, each for a different reason,
// and then one that it takes.
TEST_F(ControlTest, FormattedFieldsRefuseTextWithTheFormattersThreeErrors)
{
    auto field = LMMake<LMTextField>(LMMakeRect(20, 300, 120, 24));
    auto formatter = LMMake<LMNumberFormatter>();
    // The colon only replaces the decimal point: 3.07 is shown as 3:07, and the digits after the
    // colon are hundredths. So 5:15 typed below is read as 5.15.
    formatter->setDecimalSeparator(":");
    formatter->setMinimum(LMNumber::numberWithDouble(0).get());
    formatter->setMaximum(LMNumber::numberWithDouble(10).get());
    formatter->setFormat("0.00");
    field->setFormatter(formatter.get());
    field->setDoubleValue(3.07);
    EXPECT_EQ(field->displayedString()->utf8(), "3:07");
    FieldWatcher watcher;
    field->setDelegate(&watcher);
    window->contentView()->addSubview(field.get());
    window->makeFirstResponder(field.get());
    // With limits of 0 and 10, "4x" is no number, -1 lies below the minimum and 12:00 is read as
    // 12, above the maximum.
    struct Case {
        const char* typed;
        const char* error;
    } cases[] = {{"4x", "Invalid number"}, {"-1", "Fell short of minimum"}, {"12:00", "Maximum exceeded"}, {"5:15", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        watcher.errors.clear();
        QWidget* edit = guitest::widgetOf(field.get());
        // Selects the whole text first, so the typed text replaces what the case before left in
        // the field.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        EXPECT_TRUE(watcher.sawEditor);
        // The delegate hears of each change; the last one holds the complete typed text.
        EXPECT_EQ(watcher.edited.back(), c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        if (*c.error) {
            // Exactly one error: the text is judged when Return ends the editing and not at each
            // key.
            ASSERT_EQ(watcher.errors.size(), 1u);
            EXPECT_EQ(watcher.errors[0], c.error);
        } else {
            EXPECT_TRUE(watcher.errors.empty());
            EXPECT_DOUBLE_EQ(field->doubleValue(), 5.15);
        }
    }
    // The watcher goes with this frame; the window's teardown must not reach it.
    field->setDelegate(nullptr);
}

// A delegate that takes refused text by putting a value of its own in the
// field: that value stands, and Return sends the action with it.
TEST_F(ControlTest, AValueTheDelegatePutsInForRefusedTextStands)
{
    // Returning true tells the field that the delegate dealt with the text, so the field goes on
    // as after accepted text.
    class PutsHundred : public LMTextFieldDelegate {
    public:
        bool controlDidFailToFormatString(LMControl* control, LMString*, LMString*) override
        {
            control->setObjectValue(LMNumber::numberWithInt(100).get());
            return true;
        }
    } delegate;
    auto field = LMMake<LMTextField>(LMMakeRect(20, 300, 120, 24));
    auto formatter = LMMake<LMNumberFormatter>();
    formatter->setFormat("0");
    field->setFormatter(formatter.get());
    field->setDelegate(&delegate);
    // Starts at -1, a value the field can't hold here, so that an action that was not sent would
    // show.
    double sent = -1;
    field->setActionHandler([&](LMObject*) { sent = field->doubleValue(); });
    window->contentView()->addSubview(field.get());
    window->makeFirstResponder(field.get());
    QWidget* edit = guitest::widgetOf(field.get());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // Not a number, so Return has the formatter refuse it. The delegate then sets 100, and the
    // action that follows reads 100 from the field.
    QTest::keyClicks(edit, QStringLiteral("loud"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(field->doubleValue(), 100.0);
    EXPECT_EQ(field->displayedString()->utf8(), "100");
    EXPECT_DOUBLE_EQ(sent, 100.0);
    field->setDelegate(nullptr);
}

// A time typed into a field is taken however its editing ends: Return,
// Tab, or a click on another view of the window each send the action once
// with the typed value; leaving a field whose text was not changed sends
// nothing, and refused text sends nothing.
TEST_F(ControlTest, EndingEditingByTabOrAClickElsewhereSendsTheAction)
{
    auto field = LMMake<LMTextField>(LMMakeRect(20, 300, 120, 24));
    // A second field gives Tab and the click somewhere to move the focus to.
    auto other = LMMake<LMTextField>(LMMakeRect(20, 200, 120, 24));
    auto formatter = LMMake<LMNumberFormatter>();
    formatter->setDecimalSeparator(":");
    formatter->setMinimum(LMNumber::numberWithDouble(0).get());
    formatter->setMaximum(LMNumber::numberWithDouble(60).get());
    formatter->setFormat("0.00");
    field->setFormatter(formatter.get());
    field->setDoubleValue(4.0);
    // A list and not a single value, so that an action sent twice, or sent when it should not be,
    // shows up in the comparison.
    std::vector<double> sent;
    field->setActionHandler([&](LMObject*) { sent.push_back(field->doubleValue()); });
    window->contentView()->addSubview(field.get());
    window->contentView()->addSubview(other.get());
    QWidget* edit = guitest::widgetOf(field.get());
    QWidget* otherEdit = guitest::widgetOf(other.get());
    enum class End { Return, Tab, Click, TabUnchanged, TabRefused };
    // As the colon is the decimal point, 0:20 is read as 0.2 and 2:12 as 2.12. With a maximum of
    // 60, 99:00 is refused, so nothing is expected for it.
    struct Case {
        End end;
        const char* typed;
        std::vector<double> expected;
    } cases[] = {
        {End::Return, "1:00", {1.0}},
        {End::Tab, "0:20", {0.2}},
        {End::Click, "2:12", {2.12}},
        {End::TabUnchanged, "", {}},
        {End::TabRefused, "99:00", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        sent.clear();
        // The case before may have moved the focus to the other field, so editing is started
        // afresh each time. The keys below go straight to this field's widget.
        window->makeFirstResponder(field.get());
        ASSERT_TRUE(edit->hasFocus());
        // With nothing typed the text stays untouched, which is the case that leaves the field
        // unchanged.
        if (*c.typed) {
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        }
        switch (c.end) {
        case End::Return: QTest::keyClick(edit, Qt::Key_Return); break;
        case End::Click: QTest::mouseClick(otherEdit, Qt::LeftButton, {}, otherEdit->rect().center()); break;
        // The three cases that use Tab differ in what was typed, not in how the field is left.
        default: QTest::keyClick(edit, Qt::Key_Tab); break;
        }
        EXPECT_EQ(sent, c.expected);
        // Focus is checked for the two cases where accepted text is followed by a move to the
        // other field.
        if (c.end == End::Tab || c.end == End::Click)
            EXPECT_FALSE(edit->hasFocus()) << "the editing did not end";
    }
    // A value set from outside while the user types (a coupled control
    // answering the keys) ends the editing session under the typing: the
    // typed time is still sent when the field is left with Tab.
    class SetsTheTypedValue : public LMTextFieldDelegate {
    public:
        void controlTextDidChange(LMNotification* n) override
        {
            // Acts only once the whole text is there; "1", "1:" and "1:3" on the way pass
            // untouched. The 1.3 it sets is the same value that 1:30 stands for.
            if (auto* control = LMCast<LMTextField>(n->object()); control && control->displayedString()->utf8() == "1:30")
                control->setDoubleValue(1.3);
        }
    } setter;
    field->setDelegate(&setter);
    sent.clear();
    window->makeFirstResponder(field.get());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("1:30"));
    QTest::keyClick(edit, Qt::Key_Tab);
    // One entry: the value was neither lost when the program set it nor sent a second time.
    EXPECT_EQ(sent, std::vector<double>{1.3});
    field->setDelegate(nullptr);
}

// Checks selection by tag, what happens to a title added twice, and the search by represented
// object.
TEST_F(ControlTest, PopUpsSelectByTagAndSendTheirAction)
{
    auto popUp = LMMake<LMPopUpButton>(LMMakeRect(20, 20, 160, 26));
    popUp->addItemsWithTitles({"DV", "HDV 720p", "HDV 1080i"});
    popUp->itemAtIndex(0)->setTag(1);
    popUp->itemAtIndex(1)->setTag(5);
    popUp->itemAtIndex(2)->setTag(7);
    EXPECT_TRUE(popUp->selectItemWithTag(7));
    EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
    EXPECT_EQ(popUp->titleOfSelectedItem()->utf8(), "HDV 1080i");
    // An unknown tag answers false and leaves the selection where it was, at index 2.
    EXPECT_FALSE(popUp->selectItemWithTag(99));
    EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
    // "DV" leaves index 0 and comes back as the last of three, so the other items move up by one.
    popUp->addItemWithTitle("DV"); // an existing title moves to the end
    EXPECT_EQ(popUp->numberOfItems(), 3);
    EXPECT_EQ(popUp->itemTitles().back(), "DV");

    // Items of one title told apart by what they represent: both stay, and
    // each is found by its own object (a text by its characters).
    struct Token : LMObject {};
    auto mine = LMMake<Token>();
    // appendItemWithTitle, unlike addItemWithTitle, keeps an item that already has the title. The
    // two land at 3 and 4, behind the three items there.
    popUp->appendItemWithTitle("Mix", LMString::string("Mix").get());
    popUp->appendItemWithTitle("Mix", mine.get());
    EXPECT_EQ(popUp->itemTitles(), (std::vector<std::string>{"HDV 720p", "HDV 1080i", "DV", "Mix", "Mix"}));
    // This string is a new object with the same characters and is still found. A second Token in
    // place of the first is not, as it is told apart by identity.
    EXPECT_EQ(popUp->indexOfItemWithRepresentedObject(LMString::string("Mix").get()), 3);
    EXPECT_EQ(popUp->indexOfItemWithRepresentedObject(mine.get()), 4);
    EXPECT_EQ(popUp->indexOfItemWithRepresentedObject(LMMake<Token>().get()), -1);
    // The first three items were given no represented object, yet searching for null does not find
    // them.
    EXPECT_EQ(popUp->indexOfItemWithRepresentedObject(nullptr), -1);
}

// Serves as both data source and delegate. The "index" column shows the row number, and any other
// column shows the name. Rows are used as indexes into names without a check, so a change in the
// length of names has to be followed by reloadData before the table asks again.
class Rows : public LMTableViewDataSource, public LMTableViewDelegate {
public:
    std::vector<std::string> names{"Beach", "Birthday", "Canal", "Dunes"};
    int selectionChanges = 0;
    int32_t numberOfRowsInTableView(LMTableView*) override { return static_cast<int32_t>(names.size()); }
    LMRef<LMObject> objectValueForTableColumn(LMTableView*, LMTableColumn* column, int32_t row) override
    {
        if (column->identifier() == "index")
            return LMNumber::numberWithInt(row);
        return LMString::string(names[static_cast<size_t>(row)]);
    }
    void setObjectValue(LMTableView*, LMObject* value, LMTableColumn*, int32_t row) override
    {
        // An edit in the table is written back as text, whatever kind of object the value is.
        names[static_cast<size_t>(row)] = value->description();
    }
    void tableViewSelectionDidChange(LMNotification*) override { ++selectionChanges; }
};

// Checks the row count, the geometry of rows and what happens to the selection when rows go away.
TEST_F(ControlTest, TablesShowTheirDataSourceAndReportSelection)
{
    auto table = LMMake<LMTableView>(LMMakeRect(20, 20, 300, 200));
    auto name = LMMake<LMTableColumn>("name");
    name->setHeaderTitle("Name");
    name->setWidth(200);
    auto index = LMMake<LMTableColumn>("index");
    index->setWidth(60);
    table->addTableColumn(name.get());
    table->addTableColumn(index.get());
    Rows rows;
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    window->contentView()->addSubview(table.get());
    guitest::spin(30);
    EXPECT_EQ(table->numberOfRows(), 4);
    LMRect second = table->rectOfRow(1);
    // The second row starts exactly one row height down, so row coordinates run from the top, with
    // neither a header nor a gap counted in.
    EXPECT_FLOAT_EQ(second.origin.y, table->rowHeight());
    EXPECT_EQ(table->rowAtPoint(LMMakePoint(5, LMMidY(second))), 1);
    table->selectRow(2, false);
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_GE(rows.selectionChanges, 1);
    // Two of four rows go, leaving rows 0 and 1. The selected row 2 no longer exists, and after
    // the reload nothing is selected.
    rows.names.pop_back();
    rows.names.pop_back();
    table->reloadData();
    EXPECT_EQ(table->numberOfRows(), 2);
    EXPECT_EQ(table->selectedRow(), -1) << "a selected row past the end goes";
}

TEST_F(ControlTest, TablesRememberTheWidthsTheUserGivesTheirColumns)
{
    // The key is a fixed prefix followed by the autosave name. It is removed here and again at the
    // end, so that widths from one run don't decide another.
    LMUserDefaults::standardUserDefaults().removeObjectForKey("LMTableView Columns Remembering");
    Rows rows;
    // Builds the same table twice, with both columns at 80. Autosaving is turned on last, when the
    // columns a stored width applies to are already there.
    auto makeTable = [&rows, this] {
        auto table = LMMake<LMTableView>(LMMakeRect(20, 20, 300, 200));
        for (const char* identifier : {"name", "index"}) {
            auto column = LMMake<LMTableColumn>(identifier);
            column->setWidth(80);
            table->addTableColumn(column.get());
        }
        table->setDataSource(&rows);
        window->contentView()->addSubview(table.get());
        table->setAutosaveName("Remembering");
        table->setAutosaveTableColumns(true);
        return table;
    };
    LMRef<LMTableView> first = makeTable();
    EXPECT_FALSE(first->restoredAutosavedColumns()) << "nothing stored yet";
    // The program's own widths are not stored.
    first->tableColumnWithIdentifier("name")->setWidth(90);
    first->reloadData();
    // Setting 90 from code and reloading must leave the defaults without an entry.
    EXPECT_FALSE(LMUserDefaults::standardUserDefaults().dictionaryForKey("LMTableView Columns Remembering"));
    // The user's drag of the header is, and the column keeps it on reload.
    auto* view = dynamic_cast<QTableView*>(LMWidgetOfView(first.get()));
    ASSERT_TRUE(view);
    // Resizing the section in Qt's header has the effect of a user's drag. Section 0 is the "name"
    // column, as it was added first.
    view->horizontalHeader()->resizeSection(0, 150);
    first->reloadData();
    EXPECT_FLOAT_EQ(first->tableColumnWithIdentifier("name")->width(), 150.0f);
    EXPECT_EQ(view->columnWidth(0), 150);
    first->removeFromSuperview();
    // A new table of that name starts with them; one of another name not.
    LMRef<LMTableView> second = makeTable();
    EXPECT_TRUE(second->restoredAutosavedColumns());
    // The new table's own code asked for 80, so 150 can only come from the stored widths.
    EXPECT_FLOAT_EQ(second->tableColumnWithIdentifier("name")->width(), 150.0f);
    second->removeFromSuperview();
    LMUserDefaults::standardUserDefaults().removeObjectForKey("LMTableView Columns Remembering");
}

class TabWatcher : public LMTabViewDelegate {
public:
    std::vector<std::string> selected;
    void tabViewDidSelectTabViewItem(LMTabView*, LMTabViewItem* item) override { selected.push_back(item->identifier()); }
};

// Finds a tab by asking the tab view about points, clicks it, and checks the selection, the
// delegate's call and which item's view is shown.
TEST_F(ControlTest, AClickOnATabSelectsIt)
{
    auto tabs = LMMake<LMTabView>(LMMakeRect(20, 20, 400, 300));
    TabWatcher watcher;
    tabs->setDelegate(&watcher);
    for (const char* id : {"clips", "titles", "transitions"}) {
        auto item = LMMake<LMTabViewItem>(id);
        item->setView(LMMake<LMView>(LMZeroRect).get());
        tabs->addTabViewItem(item.get());
    }
    window->contentView()->addSubview(tabs.get());
    guitest::spin(30);
    EXPECT_EQ(tabs->selectedTabViewItem()->identifier(), "clips");
    // The third tab's middle, found through the tab view itself.
    LMPoint target = LMZeroPoint;
    // Moves right in steps of 2 along the tab bar until the first point inside the wanted tab,
    // then aims 10 further in, away from the tab's edge: a hit at 130 gives 140. LMZeroPoint means
    // not found yet.
    for (float x = 0; x < 400 && target == LMZeroPoint; x += 2)
        if (LMTabViewItem* item = tabs->tabViewItemAtPoint(LMMakePoint(x, 10)); item && item->identifier() == "transitions")
            target = LMMakePoint(x + 10, 10);
    ASSERT_NE(target, LMZeroPoint);
    guitest::click(tabs.get(), target);
    EXPECT_EQ(tabs->selectedTabViewItem()->identifier(), "transitions");
    EXPECT_EQ(watcher.selected.back(), "transitions");
    // Only the selected item's view is in the tab view; the first item's view was taken out and
    // has no superview.
    EXPECT_TRUE(tabs->selectedTabViewItem()->view()->superview() == tabs.get());
    EXPECT_EQ(tabs->tabViewItemAtIndex(0)->view()->superview(), nullptr);
}

// Promises data and delivers it when asked; the counter shows when that happens.
class Provider : public LMPasteboardOwner {
public:
    int asked = 0;
    void provideDataForType(LMPasteboard* pasteboard, std::string_view type) override
    {
        ++asked;
        pasteboard->setString(LMString::string("lazy").get(), type);
    }
};

// First checks that promised data is asked for late, then that record addresses are accepted back
// only as this process wrote them.
TEST_F(ControlTest, PasteboardGivesPromisedDataAndRecordAddressesOnlyToThisProcess)
{
    auto pasteboard = LMPasteboard::pasteboardWithUniqueName();
    Provider provider;
    pasteboard->declareTypes({"KXVideoClipPointerPboardType", std::string(LMStringPboardType)}, &provider);
    // Finding out which types are available must not call on the owner, so the count is still 0
    // after it. Reading the string is what asks, once.
    EXPECT_EQ(pasteboard->availableTypeFromArray({"Other", std::string(LMStringPboardType)}), LMStringPboardType);
    EXPECT_EQ(provider.asked, 0);
    EXPECT_EQ(pasteboard->stringForType(LMStringPboardType)->utf8(), "lazy");
    EXPECT_EQ(provider.asked, 1);
    // Plain numbers that are compared and never followed as pointers.
    std::vector<uint64_t> addresses{0x1000, 0xdeadbeef00};
    ASSERT_TRUE(pasteboard->setRecordAddresses(addresses, "KXVideoClipPointerPboardType"));
    EXPECT_EQ(pasteboard->recordAddressesForType("KXVideoClipPointerPboardType"), addresses);
    // The same bytes with another process's token are refused.
    LMRef<LMData> data = pasteboard->dataForType("KXVideoClipPointerPboardType");
    std::vector<uint8_t> forged(data->bytes(), data->bytes() + data->length());
    // Flipping all eight bits changes the byte whatever value it had.
    forged[0] ^= 0xff;
    pasteboard->setData(LMMake<LMData>(forged).get(), "KXVideoClipPointerPboardType");
    EXPECT_TRUE(pasteboard->recordAddressesForType("KXVideoClipPointerPboardType").empty());
    // Data for a type that was not declared is refused, and the call says so by answering false.
    EXPECT_FALSE(pasteboard->setData(LMData::dataWithBytes("x", 1).get(), "Undeclared"));
}

// Records the stages of a drop in the order they reach the view.
class DropView : public LMView {
public:
    using LMView::LMView;
    std::vector<std::string> heard;
    LMDragOperation draggingEntered(LMDraggingInfo* info) override
    {
        heard.push_back("entered");
        // Masking with the copy operation gives zero when the source does not offer copying, which
        // amounts to refusing the drag.
        return info->draggingSourceOperationMask() & LMDragOperationCopy;
    }
    bool performDragOperation(LMDraggingInfo* info) override
    {
        LMRef<LMObject> files = info->draggingPasteboard()->propertyListForType(LMFilenamesPboardType);
        auto* list = LMCast<LMArray>(files);
        // Records the path when the list holds exactly one file, and "none" for no list or any
        // other count.
        heard.push_back(list && list->count() == 1 ? list->objectAtIndex(0)->description() : "none");
        return true;
    }
    void concludeDragOperation(LMDraggingInfo*) override { heard.push_back("concluded"); }
};

// The events are made by hand and sent straight to the widget, with no real drag. The drag has to
// enter before it drops, and the file need not exist.
TEST_F(ControlTest, RegisteredViewsTakeDropsOfTheirTypes)
{
    auto view = LMMake<DropView>(LMMakeRect(20, 20, 200, 200));
    view->registerForDraggedTypes({std::string(LMFilenamesPboardType)});
    window->contentView()->addSubview(view.get());
    QWidget* widget = guitest::widgetOf(view.get());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/clip.dv"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    // The view gets the plain path and not the file address that the drag carried.
    // concludeDragOperation follows performDragOperation, which answered true.
    EXPECT_EQ(view->heard, (std::vector<std::string>{"entered", "/tmp/clip.dv", "concluded"}));
}

// Another program's list of addresses offers file names only when it names
// a file: web addresses alone (dragged from a browser) are addresses.
TEST_F(ControlTest, ADroppedListOffersFileNamesOnlyWhenItNamesAFile)
{
    // The third case mixes the two: one file in the list is enough to offer file names, while the
    // first address is still the web address, since the order is kept.
    const struct {
        QList<QUrl> urls;
        bool fileNames;
        std::string firstAddress;
    } cases[] = {
        {{QUrl::fromLocalFile(QStringLiteral("/tmp/clip.dv"))}, true, "file:///tmp/clip.dv"},
        {{QUrl(QStringLiteral("http://127.0.0.1:8080/movies/Web.dv"))}, false, "http://127.0.0.1:8080/movies/Web.dv"},
        {{QUrl(QStringLiteral("https://example.invalid/a.jpg")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.jpg"))},
         true, "https://example.invalid/a.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstAddress);
        QMimeData mime;
        mime.setUrls(c.urls);
        LMRef<LMPasteboard> board = LMPasteboardForMimeData(&mime);
        const std::vector<std::string> types = board->types();
        // Looks for a type in the list of types the pasteboard announces, without reading its
        // data.
        const auto offers = [&](std::string_view type) {
            return std::find(types.begin(), types.end(), std::string(type)) != types.end();
        };
        EXPECT_EQ(c.fileNames, offers(LMFilenamesPboardType));
        ASSERT_TRUE(offers(LMURLPboardType));
        LMRef<LMArray> addresses = LMCast<LMArray>(board->propertyListForType(LMURLPboardType));
        // The address type carries the whole list, files and web addresses alike, so the count
        // equals that of the dropped list.
        ASSERT_TRUE(addresses && addresses->count() == static_cast<std::size_t>(c.urls.size()));
        EXPECT_EQ(c.firstAddress, addresses->objectAtIndex(0)->description());
    }
}

// Types a name without an extension into a running save panel and expects the panel to add the
// required one.
TEST_F(ControlTest, SavePanelsGiveTheRequiredExtension)
{
    torvel::testsupport::TempFolder folder("torvel-save-panel");
    auto panel = LMSavePanel::savePanel();
    panel->setRequiredFileType("TorvelProject");
    auto accessory = LMMake<LMView>(LMMakeRect(0, 0, 200, 40));
    panel->setAccessoryView(accessory.get());
    EXPECT_EQ(accessory->window(), panel->window());
    LMSavePanel* raw = panel.get();
    // Scheduled first, because runModalForDirectory blocks until Return accepts the name.
    later(60, [raw] {
        // This is the object name of the name field in Qt's own file dialog, so the search depends
        // on the panel using that dialog and not the platform's.
        auto* name = guitest::widgetOf(raw->window())->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("My Movie"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    ASSERT_EQ(panel->runModalForDirectory(folder.path(), ""), LMOKButton);
    EXPECT_EQ(panel->filename(), folder / "My Movie.TorvelProject");
}

// Puts one of each control into a window, saves a picture of it and checks that enough was drawn.
// It also checks which way up drawing into an image goes.
TEST_F(ControlTest, AWindowOfControlsDrawsThemAll)
{
    LMView* content = window->contentView();
    auto button = LMMake<LMButton>(LMMakeRect(20, 420, 100, 30));
    button->setTitle("Button");
    auto check = LMMake<LMButton>(LMMakeRect(140, 420, 120, 30), LMSwitchButton);
    check->setTitle("Check box");
    check->setState(LMOnState);
    auto label = LMTextField::labelWithString("A label that wraps onto a second line when it is long enough",
                                              LMMakeRect(280, 410, 200, 40));
    auto field = LMMake<LMTextField>(LMMakeRect(20, 380, 200, 24));
    field->setStringValue("editable text");
    auto slider = LMMake<LMSlider>(LMMakeRect(240, 380, 200, 24));
    slider->setDoubleValue(0.7);
    auto bar = LMMake<LMProgressIndicator>(LMMakeRect(20, 350, 300, 16));
    bar->setIndeterminate(false);
    bar->setDoubleValue(60);
    auto popUp = LMMake<LMPopUpButton>(LMMakeRect(340, 345, 160, 26));
    popUp->addItemsWithTitles({"First", "Second"});
    auto box = LMMake<LMBox>(LMMakeRect(20, 200, 200, 130));
    box->setTitle("Box");
    auto well = LMMake<LMColorWell>(LMMakeRect(240, 290, 44, 28));
    well->setColor(LMColor::colorWithDeviceRed(0.9f, 0.3f, 0.1f, 1).get());
    auto image = LMMake<LMImage>(LMMakeSize(40, 40));
    image->lockFocus();
    LMColor::blueColor()->set();
    // Fills y from 0 to 20 of 40, the lower half when y goes up. pixelAt counts from the top, so
    // row 35 is opaque blue and row 5 is still fully transparent.
    LMRectFill(LMMakeRect(0, 0, 40, 20));
    image->unlockFocus();
    auto imageView = LMMake<LMImageView>(LMMakeRect(300, 270, 60, 60));
    imageView->setImage(image.get());
    auto table = LMMake<LMTableView>(LMMakeRect(380, 140, 240, 190));
    auto column = LMMake<LMTableColumn>("name");
    column->setHeaderTitle("Name");
    column->setWidth(200);
    table->addTableColumn(column.get());
    Rows rows;
    table->setDataSource(&rows);
    table->selectRow(1, false);
    // The window shows the controls from here on; the local references keep them alive up to the
    // end of the test.
    for (LMView* v : std::initializer_list<LMView*>{button.get(), check.get(), label.get(), field.get(), slider.get(),
                                                    bar.get(), popUp.get(), box.get(), well.get(), imageView.get(),
                                                    table.get()})
        content->addSubview(v);
    guitest::spin(100);
    EXPECT_EQ(image->pixelAt(5, 35), 0xff0000ffu) << "drawing into an image is y-up: the bottom half is blue";
    EXPECT_EQ(image->pixelAt(5, 5), 0u);
    std::string path = guitest::saveScreenshot(window.get(), "loom-controls");
    ASSERT_FALSE(path.empty());
    // More than a twentieth of the picture has to differ from its most common colour. At 640 by
    // 480 pixels that is over 15360 of 307200, which an empty window does not reach.
    EXPECT_GT(guitest::nonBlankShare(path), 0.05);
}

// A two-level list: groups that only open and close, and leaves.
class Tree : public LMOutlineViewDataSource, public LMOutlineViewDelegate {
public:
    // Five items at the top level, of which positions 0 and 3 are the groups, each with two
    // children.
    Tree()
    {
        for (const char* name : {"Group A", "b", "c", "Group D", "e"})
            top.push_back(LMString::string(name));
        for (const char* name : {"a1", "a2"})
            groupA.push_back(LMString::string(name));
        for (const char* name : {"d1", "d2"})
            groupD.push_back(LMString::string(name));
    }
    // These vectors own the items, and the outline is handed plain pointers to them. An item's
    // identity is its object, not its text.
    std::vector<LMRef<LMObject>> top, groupA, groupD;
    bool refuseGroups = true;
    int announcements = 0;
    // The items asked about while a button came up.
    std::vector<LMObject*> askedOnRelease;
    // The groups are recognized by their positions 0 and 3 in top, so taking an entry out of top
    // changes which items count as groups. Null as the item stands for the root, and a null answer
    // means a leaf.
    const std::vector<LMRef<LMObject>>* children(LMObject* item)
    {
        if (!item)
            return &top;
        if (item == top[0].get())
            return &groupA;
        if (item == top[3].get())
            return &groupD;
        return nullptr;
    }
    int32_t numberOfChildrenOfItem(LMOutlineView*, LMObject* item) override
    {
        auto* list = children(item);
        return list ? static_cast<int32_t>(list->size()) : 0;
    }
    LMObject* childOfItem(LMOutlineView*, int32_t index, LMObject* item) override
    {
        auto* list = children(item);
        // A leaf, a negative index or one past the end answers null.
        return list && index >= 0 && index < static_cast<int32_t>(list->size()) ? (*list)[static_cast<size_t>(index)].get() : nullptr;
    }
    bool isItemExpandable(LMOutlineView*, LMObject* item) override { return children(item) != nullptr; }
    LMRef<LMObject> objectValueForTableColumn(LMOutlineView*, LMTableColumn*, LMObject* item) override { return LMRef<LMObject>(item); }
    // Records the item only while a mouse up is the current event, so questions asked by a press
    // or by the program don't count. Groups are refused while refuseGroups is set; leaves may be
    // selected.
    bool shouldSelectItem(LMOutlineView*, LMObject* item) override
    {
        const LMEvent* event = LMApplication::sharedApplication().currentEvent();
        if (event && event->type() == LMLeftMouseUp)
            askedOnRelease.push_back(item);
        return !refuseGroups || !children(item);
    }
    void outlineViewSelectionDidChange(LMNotification*) override { ++announcements; }
};

// Clicks on an outline as the window system delivers them (to the item
// view's viewport), with and without Shift and Control.
class OutlineClicks : public ControlTest {
protected:
    void SetUp() override
    {
        // The base makes the window that the outline is added to below, so it has to run first.
        ControlTest::SetUp();
        outline = LMMake<LMOutlineView>(LMMakeRect(20, 20, 300, 300));
        auto name = LMMake<LMTableColumn>("name");
        name->setWidth(280);
        outline->addTableColumn(name.get());
        outline->setHeaderHidden(true);
        outline->setOutlineDataSource(&tree);
        outline->setOutlineDelegate(&tree);
        window->contentView()->addSubview(outline.get());
        // Opening both groups adds two rows each to the five at the top, which gives the nine rows
        // the tests count on.
        outline->expandItem(tree.top[0].get());
        outline->expandItem(tree.top[3].get());
        guitest::spin(30);
        // Rows: 0 Group A, 1 a1, 2 a2, 3 b, 4 c, 5 Group D, 6 d1, 7 d2, 8 e.
        ASSERT_EQ(outline->numberOfRows(), 9);
    }
    void TearDown() override
    {
        // The tree belongs to this class and is destroyed before the base's window, which can keep
        // the outline alive longer. Unhooked, the outline can't reach a tree that is gone.
        outline->setOutlineDelegate(nullptr);
        outline->setOutlineDataSource(nullptr);
        ControlTest::TearDown();
    }
    // The middle of the row's text; row -1: the empty space below the rows.
    QPoint pointOf(int32_t row)
    {
        if (row < 0)
            return QPoint(80, 280);
        return QPoint(80, static_cast<int>(LMMidY(outline->rectOfRow(row))));
    }
    void send(QEvent::Type type, int32_t row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // An item view gets its mouse events through its viewport, so both the receiver and the
        // coordinates are the viewport's and not the outline's.
        QWidget* viewport = dynamic_cast<QAbstractItemView*>(guitest::widgetOf(outline.get()))->viewport();
        const QPointF at(pointOf(row));
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    void click(int32_t row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, row, modifiers);
        send(QEvent::MouseButtonRelease, row, modifiers);
    }
    Tree tree;
    LMRef<LMOutlineView> outline;
};

// Each case is a run of clicks and the rows selected after it. Two longer checks follow: how often
// the delegate is asked, and how a drag announces its selection.
TEST_F(OutlineClicks, ModifiedClicksAndEmptySpaceSelectAsInTables)
{
    constexpr auto none = Qt::NoModifier;
    constexpr auto shift = Qt::ShiftModifier;
    constexpr auto control = Qt::ControlModifier;
    struct Click {
        int32_t row;
        Qt::KeyboardModifiers modifiers;
    };
    // Take the Shift case: from row 3 to row 7 lie 3, 4, 5, 6 and 7, and row 5 is Group D, which
    // the delegate refuses, so 3, 4, 6 and 7 stay. The last two cases allow a single selected row.
    struct Case {
        const char* what;
        bool multiple;
        std::vector<Click> clicks;
        std::vector<int32_t> selected;
    } cases[] = {
        {"a plain click on one of several selected rows selects it alone", true, {{1, none}, {3, shift}, {2, none}}, {2}},
        {"Control takes a selected row out", true, {{1, none}, {3, shift}, {2, control}}, {1, 3}},
        {"Control adds a row", true, {{1, none}, {8, control}}, {1, 8}},
        {"Shift across a group leaves the group out", true, {{3, none}, {7, shift}}, {3, 4, 6, 7}},
        {"a click on a group row keeps the selection", true, {{3, none}, {5, none}}, {3}},
        {"a click below the rows clears the selection", true, {{1, none}, {3, shift}, {-1, none}}, {}},
        {"one row: Control takes the selected row out", false, {{3, none}, {3, control}}, {}},
        {"one row: a click moves the selection", false, {{3, none}, {6, none}}, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        outline->setAllowsMultipleSelection(c.multiple);
        // Each case starts from nothing selected, or the rows of the case before would count as
        // part of its result.
        outline->deselectAll(nullptr);
        for (const Click& k : c.clicks)
            click(k.row, k.modifiers);
        EXPECT_EQ(outline->selectedRows(), c.selected);
    }

    // A plain click that narrows several selected rows to its own is asked
    // about twice too, not a third time as it selects.
    outline->setAllowsMultipleSelection(true);
    click(1);
    click(3, shift);
    // Rows 1 to 3 are selected by now. The questions those two clicks caused are dropped, so that
    // just the next click is counted.
    tree.askedOnRelease.clear();
    click(2);
    EXPECT_EQ(outline->selectedRows(), (std::vector<int32_t>{2}));
    // Row 2 is "a2", the second child of Group A, and it is recorded twice.
    EXPECT_EQ(tree.askedOnRelease, (std::vector<LMObject*>{tree.groupA[1].get(), tree.groupA[1].get()}));

    // A drag across the groups selects the rows between, without the
    // groups, and announces the selection once, with the release.
    outline->setAllowsMultipleSelection(true);
    click(8);
    // The clicks so far have announced selections too, so the drag is measured against the count
    // at its start.
    const int before = tree.announcements;
    send(QEvent::MouseButtonPress, 1);
    send(QEvent::MouseMove, 3);
    send(QEvent::MouseMove, 6);
    // Moving over rows 3 and 6 must not announce anything while the button is held; the release
    // brings the single announcement.
    EXPECT_EQ(tree.announcements, before);
    send(QEvent::MouseButtonRelease, 6);
    // Rows 1 to 6 without row 5, the group in between.
    EXPECT_EQ(outline->selectedRows(), (std::vector<int32_t>{1, 2, 3, 4, 6}));
    EXPECT_EQ(tree.announcements, before + 1);
}

TEST_F(OutlineClicks, AReleaseOverAnotherItemThanThePressedOneIsNoClick)
{
    // The list changes under a held press: another item comes under the
    // pointer, and the release is asked about nothing.
    click(3);
    tree.askedOnRelease.clear();
    send(QEvent::MouseButtonPress, 4);
    // With "b" gone, "c" moves up to row 3 and Group D comes to row 4, where the button is being
    // held.
    tree.top.erase(tree.top.begin() + 1);
    outline->reloadData();
    ASSERT_EQ(outline->itemAtRow(4), tree.top[2].get()) << "Group D is where c was";
    send(QEvent::MouseButtonRelease, 4);
    // The press was on "c" and the release is over Group D, so the delegate is not asked whether
    // to select either.
    EXPECT_TRUE(tree.askedOnRelease.empty());
    EXPECT_TRUE(outline->isItemExpanded(tree.top[2].get()));

    // Released over the pressed item, the click is asked about twice.
    tree.askedOnRelease.clear();
    // Row 3 now holds "c", which is top[1] since the removal.
    click(3);
    EXPECT_EQ(tree.askedOnRelease, (std::vector<LMObject*>{tree.top[1].get(), tree.top[1].get()}));
}
} // namespace
