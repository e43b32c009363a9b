/*
 * Gives the shell's window tests their surroundings and answers modal windows for them. Two static
 * initializers register with GoogleTest before main runs: one installs the application object, the
 * other wraps each test in its own late-release pool. A Services object enters itself in five
 * service registries for as long as it lives. AlertRobot polls from a repeating timer; each tick
 * looks for a modal window, records what it shows, takes the next plan and clicks accordingly.
 */
#include "ShellGuiSupport.h"

#include "core/RKServiceRegistry.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/KXApplication.h"
#include "shell/StringUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace ShellGui {

namespace {

// The editor's application object, made before any test asks for the
// application.
class EditorApplication : public ::testing::Environment {
public:
    void SetUp() override { KXApplication::install(); }
};

// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only to make the registration run during static initialization.
[[maybe_unused]] ::testing::Environment* const gApplication = ::testing::AddGlobalTestEnvironment(new EditorApplication);

// Each test is one turn of the loop: what it releases late goes when it
// ends, while Qt is still there to take the windows down.
class TurnPerTest : public ::testing::EmptyTestEventListener {
public:
    // The pool opens before the fixture is constructed and is emptied after the fixture is
    // destroyed.
    void OnTestStart(const ::testing::TestInfo&) override { mPool.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { mPool.reset(); }

private:
    std::optional<LMLateReleasePool> mPool;
};

// The listener list owns the appended object. The bool is only a vehicle for running the lambda at
// start-up.
[[maybe_unused]] const bool gTurns = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TurnPerTest);
    return true;
}();

// Walks the view tree depth first. A hidden view ends the walk for everything below it. The
// checkbox is kept out of the button list so that a plan's index counts push buttons only; with
// several checkboxes, the last one met is kept.
void collect(LMView* view, Answered& answered, std::vector<LMButton*>& buttons, LMButton** checkbox)
{
    if (!view || view->isHidden())
        return;
    if (auto* field = dynamic_cast<LMTextField*>(view)) {
        std::string shown = field->displayedString()->utf8();
        if (!shown.empty())
            answered.texts.push_back(shown);
    } else if (auto* button = dynamic_cast<LMButton*>(view)) {
        if (button->buttonType() == LMSwitchButton)
            *checkbox = button;
        else {
            buttons.push_back(button);
            answered.buttons.push_back(button->title()->utf8());
        }
    }
    for (const auto& sub : view->subviews())
        collect(sub.get(), answered, buttons, checkbox);
}

} // namespace

// The one object serves all five interfaces, each call converting it to the matching base. The
// destructor installs null whoever is registered, so keep just one instance alive at a time.
Services::Services()
{
    RKInstallShellServices(this);
    RKInstallMediaLayerServices(this);
    RKInstallEffectsServices(this);
    RKInstallAudioServices(this);
    RKInstallCaptureServices(this);
}

Services::~Services()
{
    RKInstallShellServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
    RKInstallEffectsServices(nullptr);
    RKInstallAudioServices(nullptr);
    RKInstallCaptureServices(nullptr);
}

AlertRobot::AlertRobot()
{
    // Common modes let the timer fire inside a modal loop too, which is where the code under test
    // is waiting. The callback holds a bare this, hence the invalidate in the destructor.
    mTimer = LMTimer::timerWithTimeInterval(0.03, [this](LMTimer*) { tick(); }, true);
    LMRunLoop::currentRunLoop().addTimer(mTimer.get(), LMRunLoopCommonModes);
}

AlertRobot::~AlertRobot()
{
    mTimer->invalidate();
}

void AlertRobot::tick()
{
    LMWindow* modal = LMApplication::sharedApplication().modalWindow();
    // A click can run the loop again before this tick has returned. Comparing with mHandling stops
    // a nested tick from answering the same window twice.
    if (!modal || modal == mHandling || !modal->isVisible())
        return;
    // The click may close the window, so a reference is held until the tick is over.
    LMRef<LMWindow> keep(modal);
    mHandling = modal;
    Answered answered;
    std::vector<LMButton*> buttons;
    LMButton* checkbox = nullptr;
    collect(modal->contentView(), answered, buttons, &checkbox);
    if (modal->isSheet())
        for (LMWindow* window : LMApplication::sharedApplication().windows())
            if (window->attachedSheet() == modal)
                answered.sheetOf = window;
    Plan plan = mPlans.empty() ? Plan{} : mPlans.front();
    // The plan is removed before any click, so a nested tick for another window takes the
    // following one.
    if (!mPlans.empty())
        mPlans.pop_front();
    // Aims 5 points in from the left edge, where the box itself is drawn.
    if (plan.tickCheckbox && checkbox)
        LMTestInput::click(checkbox, LMMakePoint(5, checkbox->frame().size.height / 2));
    // Buttons are listed by place: the alerts add them right to left, so
    // order them as added (the first added is rightmost).
    std::sort(buttons.begin(), buttons.end(),
              [](LMButton* a, LMButton* b) { return a->frame().origin.x > b->frame().origin.x; });
    // collect listed the titles in view order. They are rebuilt after the sort so that
    // plan.button, pressed and this list share one index.
    answered.buttons.clear();
    for (LMButton* button : buttons)
        answered.buttons.push_back(button->title()->utf8());
    // An index outside the list, such as -1, records the window and clicks nothing. If it stays
    // open, the next tick handles it again with the next plan: with -1 then 0 queued, the second
    // visit presses the first button.
    if (plan.button >= 0 && plan.button < static_cast<int>(buttons.size())) {
        answered.pressed = plan.button;
        // Recorded before the click, because the click can end the modal session or bring up
        // another window whose record must come after this one.
        mAnswered.push_back(answered);
        LMButton* target = buttons[static_cast<size_t>(plan.button)];
        LMTestInput::click(target, LMMakePoint(target->frame().size.width / 2, target->frame().size.height / 2));
    } else {
        mAnswered.push_back(answered);
    }
    mHandling = nullptr;
}

std::string AlertRobot::lastTexts() const
{
    if (mAnswered.empty())
        return {};
    std::string joined;
    // collect drops empty texts, so an empty result can only mean the first entry: "a" and "b"
    // give "a|b".
    for (const auto& t : mAnswered.back().texts)
        joined += (joined.empty() ? "" : "|") + t;
    return joined;
}

std::string text(const char* key)
{
    return StringUtil::localizedString(key)->utf8();
}

} // namespace ShellGui
