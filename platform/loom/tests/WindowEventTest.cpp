// Windows, views and events with real widgets: coordinates and hit tests,
// tracking loops, timers in run-loop modes, modal sessions, sheets, late
// release across a nested delivery, keys and their characters.
#include "GuiTestSupport.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMScreen.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using guitest::later;

// Shows a real window, sends it Qt mouse and key events through the guitest helpers and checks
// what the views receive. The fixture gives each test a key window with one recording view, whose
// mouseDown by default runs a nested loop until the button goes up. A press delivered outside
// another loop therefore returns after the release, so what should happen in between is arranged
// beforehand with later() or a timer. The same holds for modal runs, which a scheduled callback
// ends. Timers in the default, common and tracking modes show which mode was running.
class FlippedView : public LMView {
public:
    using LMView::LMView;
    bool isFlipped() const override { return true; }
};

// Values copied out of an event, so that a test can check them after the event itself is gone. The
// location is in window coordinates.
struct Recorded {
    LMEventType type;
    LMPoint location;
    uint32_t flags;
};

// A view that records what reaches it and, on mouse down, follows the
// mouse in a tracking loop as the timeline's gestures do.
class TrackingView : public LMView {
public:
    using LMView::LMView;
    std::vector<Recorded> events;
    std::vector<std::string> keys;
    // When false, mouseDown returns at once and the release comes through mouseUp instead of the
    // tracking loop.
    bool track = true;
    // Needed for the view to become first responder and so receive keys.
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(LMEvent* event) override
    {
        events.push_back({event->type(), event->locationInWindow(), event->modifierFlags()});
        if (!track)
            return;
        // The loop takes its events straight from the window, so a release seen here does not also
        // pass through mouseUp and is recorded once. Null ends the loop as well. The reference
        // declared in the condition keeps each event alive through the body.
        while (LMRef<LMEvent> next = window()->nextEventMatchingMask(LMLeftMouseUpMask | LMLeftMouseDraggedMask)) {
            events.push_back({next->type(), next->locationInWindow(), next->modifierFlags()});
            if (next->type() == LMLeftMouseUp)
                break;
        }
    }
    void mouseUp(LMEvent* event) override { events.push_back({event->type(), event->locationInWindow(), event->modifierFlags()}); }
    // Writes a key as one line of text: the modifier words, the character's code and, for
    // printable ASCII, the character. Left arrow gives "fn 63234"; a repeated space gives "repeat
    // 32" followed by a separating space and the space itself.
    void keyDown(LMEvent* event) override
    {
        // The characters can be null, which counts as an empty text here.
        std::string text = event->charactersIgnoringModifiers() ? event->charactersIgnoringModifiers()->utf8() : "";
        char flags[64];
        // All four words together take 20 characters, so the buffer has ample room.
        std::snprintf(flags, sizeof flags, "%s%s%s%s", event->modifierFlags() & LMCommandKeyMask ? "cmd " : "",
                      event->modifierFlags() & LMShiftKeyMask ? "shift " : "",
                      event->modifierFlags() & LMFunctionKeyMask ? "fn " : "", event->isARepeat() ? "repeat " : "");
        // The size check drops function-key characters, which take several bytes in UTF-8, and the
        // upper bound drops 127, so those keys are recorded by their code alone.
        keys.push_back(flags + std::to_string(event->firstCharacterIgnoringModifiers()) +
                       (text.size() == 1 && text[0] >= 0x20 && text[0] < 0x7f ? " " + text : std::string()));
    }
};

// Gives every test a window with a 400 by 300 content area and a view at (50, 40) in it. A point
// local to that view becomes a window point by adding those offsets, which the expected locations
// below rely on.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the first use of the application, so that the settings it uses belong to
        // the temporary configuration.
        guitest::useTemporaryConfiguration();
        LMApplication::sharedApplication();
        window = LMMake<LMWindow>(LMMakeRect(100, 100, 400, 300), LMTitledWindowMask | LMClosableWindowMask);
        view = LMMake<TrackingView>(LMMakeRect(50, 40, 200, 150));
        window->contentView()->addSubview(view.get());
        // The tests send input as soon as SetUp is over, so the window has to be key by then.
        ASSERT_TRUE(guitest::showAndWaitForKey(window.get()));
    }
    void TearDown() override
    {
        window->orderOut(nullptr);
        LMLateReleasePool drain;
    }
    LMRef<LMWindow> window;
    LMRef<TrackingView> view;
};

TEST_F(WindowTest, CoordinatesFollowFlipAndBoundsAndHitTestFindsTheDeepestView)
{
    auto flipped = LMMake<FlippedView>(LMMakeRect(10, 20, 100, 60));
    auto inner = LMMake<LMView>(LMMakeRect(5, 10, 30, 20));
    inner->setTag(7);
    view->addSubview(flipped.get());
    flipped->addSubview(inner.get());
    EXPECT_EQ(window->contentView()->frame(), LMMakeRect(0, 0, 400, 300));
    // A window never shown already has its content size, so views laid out
    // against its top stay where they were put when it first shows.
    auto unshown = LMMake<LMWindow>(LMMakeRect(0, 0, 460, 150), LMTitledWindowMask);
    EXPECT_EQ(unshown->contentView()->frame(), LMMakeRect(0, 0, 460, 150));
    // The tagged view lies three levels below the content view, so this also checks that the
    // search goes down the whole tree.
    EXPECT_EQ(window->contentView()->viewWithTag(7), inner.get());
    struct Case {
        const char* what;
        LMView* view;
        LMPoint local;
        LMPoint inWindow;
    } cases[] = {
        // view at (50, 40): y up.
        {"plain view origin", view.get(), {0, 0}, {50, 40}},
        {"plain view top left", view.get(), {0, 150}, {50, 190}},
        // flipped at (10, 20, 100, 60) in view: its top is view y 80, window y 120.
        {"flipped origin is its top left", flipped.get(), {0, 0}, {60, 120}},
        {"flipped y grows downwards", flipped.get(), {0, 60}, {60, 60}},
        // inner at (5, 10) in the flipped view: its top edge at flipped y 10,
        // its bottom (inner y 0) at flipped y 30, window y 90.
        {"inner origin", inner.get(), {0, 0}, {65, 90}},
        {"inner top", inner.get(), {3, 20}, {68, 110}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null view stands for the window's coordinates. Each row is converted both ways, so an
        // error in one direction cannot hide behind the other.
        EXPECT_EQ(c.view->convertPointToView(c.local, nullptr), c.inWindow);
        EXPECT_EQ(c.view->convertPointFromView(c.inWindow, nullptr), c.local);
    }
    // In the window, inner covers x 65 to 95 and y 90 to 110, and flipped covers x 60 to 160 and y
    // 60 to 120. So (70, 100) lies in both and the deeper one wins, (52, 42) lies in view alone,
    // and (5, 5) lies outside view.
    EXPECT_EQ(window->contentView()->hitTest(LMMakePoint(70, 100)), inner.get());
    EXPECT_EQ(window->contentView()->hitTest(LMMakePoint(52, 42)), view.get());
    EXPECT_EQ(window->contentView()->hitTest(LMMakePoint(5, 5)), window->contentView());
    // A hidden view is passed over, so the same point now finds its parent.
    inner->setHidden(true);
    EXPECT_EQ(window->contentView()->hitTest(LMMakePoint(70, 100)), flipped.get());

    // Scrolling the bounds moves what is drawn, not the frame.
    flipped->setBoundsOrigin(LMMakePoint(0, 10));
    // Inner's origin is at flipped y 30. With the bounds starting at y 10 it is drawn 20 below the
    // top edge, which is at window y 120, hence 100 instead of the earlier 90.
    EXPECT_EQ(inner->convertPointToView(LMMakePoint(0, 0), nullptr), LMMakePoint(65, 100));
}

TEST_F(WindowTest, AutoresizingSharesTheChangeAmongFlexibleParts)
{
    auto child = LMMake<LMView>(LMMakeRect(20, 30, 100, 50));
    child->setAutoresizingMask(LMViewWidthSizable | LMViewMinYMargin);
    view->addSubview(child.get());
    view->setFrameSize(LMMakeSize(260, 170)); // 60 wider, 20 higher
    // The width is the one flexible part across and takes all 60, from 100 to 160. Upwards the
    // lower margin takes all 20, from 30 to 50, and the height stays.
    EXPECT_EQ(child->frame(), LMMakeRect(20, 50, 160, 50));
    child->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin);
    view->setFrameSize(LMMakeSize(360, 170)); // margins 20 and 80 share 100 as 20 : 80
    // The fixed width of 160 leaves margins of 20 and 80 in the old width of 260. They grow by 20
    // and 80, so x goes from 20 to 40.
    EXPECT_EQ(child->frame(), LMMakeRect(40, 50, 160, 50));
}

TEST_F(WindowTest, TrackingLoopSeesDragsAndUpWithWindowLocationsAndModifiers)
{
    int defaultFired = 0;
    int commonFired = 0;
    // Filled in when the button goes up. The -1 shows that the release was not sent at all, which
    // a count of 0 would hide.
    int firedWhileTracking[2] = {-1, -1};
    bool released = false;
    const auto release = [&] {
        // Set before the event is sent, so that neither of the two timers that can call this sends
        // a second release.
        released = true;
        // Both counts are taken while the tracking loop is still running; afterwards the
        // default-mode timer is free to fire and would spoil the figure.
        firedWhileTracking[0] = defaultFired;
        firedWhileTracking[1] = commonFired;
        guitest::release(view.get(), LMMakePoint(60, 70), Qt::ShiftModifier | Qt::ControlModifier);
    };
    auto defaultTimer = LMTimer::timerWithTimeInterval(0.01, [&](LMTimer*) { ++defaultFired; }, false);
    // The button goes up once the common-modes timer has fired inside the
    // tracking loop after the drag, however long the machine takes to get
    // there; should it never fire there, the button goes up after a minute.
    auto commonTimer = LMTimer::timerWithTimeInterval(0.01, [&](LMTimer*) {
        ++commonFired;
        // Two recorded events mean that the press and the drag have both arrived.
        if (!released && view->events.size() == 2)
            release();
    }, true);
    auto giveUp = LMTimer::timerWithTimeInterval(60, [&](LMTimer*) {
        if (!released)
            release();
    }, false);
    LMRunLoop::currentRunLoop().addTimer(defaultTimer.get(), LMDefaultRunLoopMode);
    LMRunLoop::currentRunLoop().addTimer(commonTimer.get(), LMRunLoopCommonModes);
    // In the tracking mode, so that it can end the very loop that would otherwise hang.
    LMRunLoop::currentRunLoop().addTimer(giveUp.get(), LMEventTrackingRunLoopMode);
    // Scheduled before the press, because the press does not return until the tracking loop has
    // ended.
    later(40, [&] { guitest::drag(view.get(), LMMakePoint(30, 40), Qt::ShiftModifier); });
    guitest::press(view.get(), LMMakePoint(10, 20));
    commonTimer->invalidate();
    giveUp->invalidate();
    ASSERT_EQ(view->events.size(), 3u);
    EXPECT_EQ(view->events[0].type, LMLeftMouseDown);
    // Local (10, 20) plus the view's offset (50, 40). The drag at (30, 40) gives (80, 80) and the
    // release at (60, 70) gives (110, 110) in the same way.
    EXPECT_EQ(view->events[0].location, LMMakePoint(60, 60));
    EXPECT_EQ(view->events[1].type, LMLeftMouseDragged);
    EXPECT_EQ(view->events[1].location, LMMakePoint(80, 80));
    EXPECT_EQ(view->events[1].flags & LMDeviceIndependentModifierFlagsMask, LMShiftKeyMask);
    EXPECT_EQ(view->events[2].type, LMLeftMouseUp);
    EXPECT_EQ(view->events[2].location, LMMakePoint(110, 110));
    // The release was sent with Qt's Control modifier, which arrives as the framework's command
    // key.
    EXPECT_EQ(view->events[2].flags & (LMShiftKeyMask | LMCommandKeyMask), LMShiftKeyMask | LMCommandKeyMask);
    EXPECT_EQ(firedWhileTracking[0], 0) << "a default-mode timer waits while the tracking loop runs";
    EXPECT_GT(firedWhileTracking[1], 0) << "a common-modes timer fires in the tracking loop";
    // The timer was held back, not dropped: it fires once the default mode runs again.
    EXPECT_TRUE(guitest::waitFor([&] { return defaultFired == 1; }));
}

// A click made while the program was busy in another tracking loop waits
// in the queue, press and release together; the press's own tracking loop
// then finds its release there (it waited for a later click before).
TEST_F(WindowTest, AClickQueuedDuringAnotherLoopEndsItsOwnTracking)
{
    // Delivered while the wait below is turning the loop, so both halves of the click find a loop
    // already in progress.
    later(20, [&] {
        guitest::press(view.get(), LMMakePoint(10, 10));
        guitest::release(view.get(), LMMakePoint(12, 10));
    });
    LMRef<LMDate> until = LMDate::dateWithTimeIntervalSinceNow(0.3);
    // Nothing here posts an application-defined event, so the call keeps turning the loop in the
    // tracking mode until the 0.3 seconds are over and then returns null.
    EXPECT_EQ(window->nextEventMatchingMask(LMApplicationDefinedMask, until.get(), LMEventTrackingRunLoopMode, true),
              nullptr);
    ASSERT_TRUE(view->events.empty()) << "the click waits while the other loop runs";
    // Should the release stay lost, a second one ends the wait (the timer
    // goes with the test).
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] { guitest::release(view.get(), LMMakePoint(99, 10)); });
    rescue.start(4000);
    // Turning the loop again lets the queued press reach the view, whose tracking loop then looks
    // for the release. The limit of 8 seconds leaves room for the rescue at 4.
    ASSERT_TRUE(guitest::waitFor([&] { return view->events.size() >= 2; }, 8000));
    EXPECT_EQ(view->events[0].type, LMLeftMouseDown);
    EXPECT_EQ(view->events[1].type, LMLeftMouseUp);
    // The click's own release is 2 to the right of its press, 12 against 10. The rescue's, at 99,
    // would give a difference of 89.
    EXPECT_FLOAT_EQ(view->events[1].location.x, view->events[0].location.x + 2) << "the click's own release ended it";
}

TEST_F(WindowTest, DragsAndUpGoToTheViewThatTookTheMouseDown)
{
    // With tracking on, press() would not return and the release below would not be sent.
    view->track = false;
    auto other = LMMake<TrackingView>(LMMakeRect(260, 40, 100, 100));
    window->contentView()->addSubview(other.get());
    guitest::press(view.get(), LMMakePoint(10, 10));
    // Sent to the other view's widget on purpose: the view that took the press still gets the
    // release, and the other one records nothing.
    guitest::release(other.get(), LMMakePoint(10, 10));
    ASSERT_EQ(view->events.size(), 2u);
    EXPECT_EQ(view->events[1].type, LMLeftMouseUp);
    EXPECT_TRUE(other->events.empty());
}

TEST_F(WindowTest, PeriodicEventsKeepATrackingLoopTurning)
{
    LMApplication& app = LMApplication::sharedApplication();
    app.startPeriodicEvents(0.02, 0.01);
    // Periodic events are already running, and a second start is refused with an exception.
    EXPECT_THROW(app.startPeriodicEvents(0.02, 0.01), LMException);
    int periodic = 0;
    LMRef<LMEvent> last;
    // The loop ends at the third periodic event, on a null event, or on a mouse-up, and the count
    // afterwards tells the first from the other two.
    while ((last = window->nextEventMatchingMask(LMLeftMouseUpMask | LMPeriodicMask)) && last->type() == LMPeriodic)
        if (++periodic == 3)
            break;
    // The application object is shared by all the tests here, so events left running would reach
    // the next one.
    app.stopPeriodicEvents();
    EXPECT_EQ(periodic, 3);
}

TEST_F(WindowTest, ModalSessionKeepsDefaultTimersWaitingAndStopsWithItsCode)
{
    LMApplication& app = LMApplication::sharedApplication();
    auto panel = LMMake<LMPanel>(LMMakeRect(0, 0, 200, 100), LMTitledWindowMask);
    int defaultFired = 0;
    int commonFired = 0;
    auto defaultTimer = LMTimer::timerWithTimeInterval(0.005, [&](LMTimer*) { ++defaultFired; }, false);
    auto commonTimer = LMTimer::timerWithTimeInterval(0.005, [&](LMTimer*) { ++commonFired; }, true);
    LMRunLoop::currentRunLoop().addTimer(defaultTimer.get(), LMDefaultRunLoopMode);
    LMRunLoop::currentRunLoop().addTimer(commonTimer.get(), LMRunLoopCommonModes);
    LMModalSession session = app.beginModalSessionForWindow(panel.get());
    EXPECT_EQ(app.modalWindow(), panel.get());
    // Fires from within one of the session passes below, and its code becomes the result of that
    // pass.
    later(60, [&] { app.stopModalWithCode(17); });
    int32_t answer = LMRunContinuesResponse;
    int passes = 0;
    // Each call handles what is waiting and returns at once, with the "continues" answer while the
    // session is open. The limit on passes, with 2 ms of sleep in each, bounds the loop at
    // something over 20 seconds if the stop does not arrive.
    while ((answer = app.runModalSession(session)) == LMRunContinuesResponse && passes < 10000) {
        ++passes;
        QTest::qSleep(2);
    }
    // Closes the session opened above; the check on modalWindow() below depends on it.
    app.endModalSession(session);
    commonTimer->invalidate();
    EXPECT_EQ(answer, 17);
    EXPECT_EQ(defaultFired, 0) << "a default-mode timer waits while a modal session runs";
    EXPECT_GT(commonFired, 0);
    EXPECT_EQ(app.modalWindow(), nullptr);

    // A click on another window during a modal run only beeps.
    later(30, [&] {
        uint64_t beeps = LMBeepCount();
        guitest::press(view.get(), LMMakePoint(5, 5));
        guitest::release(view.get(), LMMakePoint(5, 5));
        EXPECT_GT(LMBeepCount(), beeps);
        app.abortModal();
    });
    EXPECT_EQ(app.runModalForWindow(panel.get()), LMRunAbortedResponse);
    EXPECT_TRUE(view->events.empty());
    later(30, [&] { app.stopModal(); });
    EXPECT_EQ(app.runModalForWindow(panel.get()), LMRunStoppedResponse);
    panel->orderOut(nullptr);
    // The default-mode timer, due since the start of the test, fires now that no modal run holds
    // it back.
    EXPECT_TRUE(guitest::waitFor([&] { return defaultFired == 1; }));
}

TEST_F(WindowTest, SheetEndsThroughItsCallbackWithItsCodeAndBlocksItsParent)
{
    LMApplication& app = LMApplication::sharedApplication();
    // The clicks below should return at once, so the view must not start a tracking loop.
    view->track = false;
    // Another window covers the parent: the sheet brings its parent to the
    // front, so the question is never hidden behind it.
    auto cover = LMMake<LMPanel>(LMMakeRect(100, 100, 400, 300), LMTitledWindowMask);
    cover->orderFront(nullptr);
    // A window's place in the application's list, which runs from front to back, so a smaller
    // number is nearer the front.
    auto place = [&app](LMWindow* w) {
        const std::vector<LMWindow*> order = app.windows();
        return std::find(order.begin(), order.end(), w) - order.begin();
    };
    ASSERT_LT(place(cover.get()), place(window.get()));
    auto sheet = LMMake<LMPanel>(LMMakeRect(0, 0, 200, 80), LMTitledWindowMask);
    int32_t ended = 0;
    // Returns while the sheet is still up; the result arrives later through the callback. The
    // callback puts the sheet away itself, which the check on isVisible() below relies on.
    app.beginSheet(sheet.get(), window.get(), [&](int32_t code) {
        ended = code;
        sheet->orderOut(nullptr);
    });
    // The order has turned round since the check before the sheet began.
    EXPECT_LT(place(window.get()), place(cover.get()));
    cover->orderOut(nullptr);
    EXPECT_EQ(window->attachedSheet(), sheet.get());
    EXPECT_TRUE(sheet->isSheet());
    // The sheet hangs from the top of the content, centred.
    LMRect sheetFrame = sheet->frame();
    LMRect content = window->contentRectForFrameRect(window->frame());
    EXPECT_FLOAT_EQ(LMMaxY(sheetFrame), LMMaxY(content));
    EXPECT_FLOAT_EQ(LMMidX(sheetFrame), LMMidX(content));
    uint64_t beeps = LMBeepCount();
    guitest::click(view.get(), LMMakePoint(5, 5));
    EXPECT_TRUE(view->events.empty()) << "the parent of a sheet takes no clicks";
    EXPECT_GT(LMBeepCount(), beeps);
    later(20, [&] { app.endSheet(sheet.get(), 42); });
    // Waits for ended to leave 0, which works because the code given to endSheet, 42, is not 0.
    EXPECT_TRUE(guitest::waitFor([&] { return ended != 0; }));
    EXPECT_EQ(ended, 42);
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_FALSE(sheet->isVisible());
    guitest::click(view.get(), LMMakePoint(5, 5));
    EXPECT_EQ(view->events.size(), 2u) << "down and up reach the parent again";
}

// An object released late by a handler that a nested delivery ran lives to
// the end of the outer event's turn.
class Watched : public LMObject {
public:
    // The flag belongs to the caller and is written again by the destructor, so it has to outlive
    // the object.
    explicit Watched(bool& alive) : mAlive(alive) { mAlive = true; }
    ~Watched() override { mAlive = false; }

private:
    bool& mAlive;
};

class ReleasingView : public LMView {
public:
    using LMView::LMView;
    bool alive = false;
    bool aliveAfterNested = false;
    // Refers to the object without owning it; after the turn it may point to something already
    // freed, so it must not be followed then.
    Watched* handedBack = nullptr;
    LMRef<LMView> target;
    // Plays one of two parts. With a target it passes a click on to that view and notes whether
    // the object made there is still alive; without one it makes the object and releases it late.
    void mouseDown(LMEvent* event) override
    {
        if (target) {
            // Deliver a click to the other view synchronously, inside this turn.
            QWidget* widget = guitest::widgetOf(target.get());
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            // sendEvent delivers before it returns, so the target's mouseDown runs within this
            // handler's turn. It takes no ownership, which is why the events can live on the
            // stack.
            QApplication::sendEvent(widget, &press);
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(widget, &up);
            // Valid because the test gives a ReleasingView as the target.
            auto* inner = static_cast<ReleasingView*>(target.get());
            handedBack = inner->handedBack;
            // Read after both nested events are finished but before the outer turn ends, the
            // moment at which a pool drained too early would show.
            aliveAfterNested = inner->alive;
            return;
        }
        handedBack = LMReleaseLate(LMMake<Watched>(alive));
    }
};

TEST_F(WindowTest, LateReleaseSurvivesANestedDelivery)
{
    auto inner = LMMake<ReleasingView>(LMMakeRect(260, 200, 50, 50));
    auto outer = LMMake<ReleasingView>(LMMakeRect(260, 20, 50, 50));
    outer->target = inner;
    window->contentView()->addSubview(inner.get());
    window->contentView()->addSubview(outer.get());
    bool clicked = false;
    // The click is made from a callback so that it runs inside a turn of the loop, whose end is
    // what releases the object.
    later(0, [&] {
        guitest::click(outer.get(), LMMakePoint(5, 5));
        clicked = true;
    });
    EXPECT_TRUE(guitest::waitFor([&] { return clicked; }));
    // Gives the outer turn time to finish before the flag is read again.
    guitest::spin(20);
    EXPECT_TRUE(outer->aliveAfterNested) << "the nested delivery freed what the turn released late";
    EXPECT_FALSE(inner->alive) << "the turn's end frees it";
}

TEST_F(WindowTest, KeysCarryTheFrameworksCharactersAndModifiers)
{
    ASSERT_TRUE(window->makeFirstResponder(view.get()));
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool repeat;
        // In the form that TrackingView's keyDown writes. Some rows differ from the text Qt
        // supplies: backspace is recorded as 127 although its text is "\b", and Control-A as
        // command with "a" although its text is the control character 1.
        const char* expected;
    } cases[] = {
        {Qt::Key_Left, Qt::NoModifier, {}, false, "fn 63234"},
        {Qt::Key_Right, Qt::ShiftModifier, {}, false, "shift fn 63235"},
        {Qt::Key_Home, Qt::NoModifier, {}, false, "fn 63273"},
        {Qt::Key_End, Qt::NoModifier, {}, false, "fn 63275"},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), false, "127"},
        {Qt::Key_Delete, Qt::NoModifier, {}, false, "fn 63272"},
        {Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true, "repeat 32  "},
        {Qt::Key_BracketRight, Qt::NoModifier, QStringLiteral("]"), false, "93 ]"},
        {Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), false, "cmd 97 a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Leaves each case with its own key alone, so the count of one below also catches a key
        // delivered twice.
        view->keys.clear();
        guitest::key(window.get(), c.key, c.modifiers, c.text, c.repeat);
        ASSERT_EQ(view->keys.size(), 1u);
        EXPECT_EQ(view->keys[0], c.expected);
    }
}

TEST_F(WindowTest, FramesAreKeptUnderTheirName)
{
    window->setFrame(LMMakeRect(120, 140, 420, 310), true);
    guitest::spin(30);
    // Read back after the loop has turned, so the comparison is with the frame the window settled
    // at, not with the numbers asked for.
    LMRect saved = window->frame();
    window->saveFrameUsingName("TestFrame");
    // Moves the window away first, so restoring has something to change.
    window->setFrame(LMMakeRect(10, 10, 300, 200), true);
    guitest::spin(30);
    EXPECT_TRUE(window->setFrameUsingName("TestFrame"));
    guitest::spin(30);
    EXPECT_EQ(window->frame(), saved);
    EXPECT_FALSE(window->setFrameUsingName("NoSuchFrame"));
}

TEST_F(WindowTest, AFrameFromTextStaysOnTheScreenAndNoFrameIsIgnored)
{
    ASSERT_NE(LMScreen::mainScreen(), nullptr);
    const LMRect visible = LMScreen::mainScreen()->visibleFrame();
    // Each text gives x, y, width and height. The sizes go up to 3e38, close to the largest float
    // of about 3.4e38, so even adding two such edges would overflow.
    for (const char* text : {"0 0 100000 100000", "-5e8 2e9 1e9 1e9", "10 10 3e38 3e38", "200 150 400 300"}) {
        SCOPED_TRACE(text);
        window->setFrameFromString(text);
        guitest::spin(30);
        EXPECT_TRUE(LMContainsRect(visible, window->frame()));
    }
    // The frame left by the last usable text, which every refused text below must leave as it is.
    const LMRect kept = window->frame();
    // Texts with too few numbers, a NaN, an infinity, a negative or zero size, or no numbers at
    // all.
    for (const char* text : {"", "1 2 3", "nan 0 100 100", "0 0 inf 100", "0 0 -5 100", "0 0 100 0", "a b c d"}) {
        SCOPED_TRACE(text);
        window->setFrameFromString(text);
        guitest::spin(30);
        EXPECT_EQ(window->frame(), kept);
    }
}

} // namespace
