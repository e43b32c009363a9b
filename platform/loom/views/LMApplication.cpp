/*
 * Runs the program's event handling on top of Qt. TorvelQtApplication receives what Qt delivers
 * and passes widget input to dispatchInput, which swallows it when a sheet or modal window blocks
 * it, gives it to a waiting tracking loop, queues it, or sends it through its window. Posted
 * events share that queue until nextEventMatchingMask fetches them or a scheduled delivery sends
 * them. Modal sessions, tracking requests and current events are stacks in Private, their last
 * entry being the one in force. LMApplicationMain makes the Qt application, runs its loop and has
 * its end announced.
 */
#include "platform/loom/views/LMApplication.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMScreenChanges.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/foundation/LMUncaughtException.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/ApplicationPrivate.h"
#include "platform/loom/views/internal/WidgetBridge.h"
#include "platform/loom/views/internal/WindowPrivate.h"

#include <QApplication>
#include <QScreen>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One modal run. It holds a reference to its window, so the window outlives the run even if it is
// closed meanwhile.
struct LMModalSessionRecord {
    LMRef<LMWindow> window;
    int32_t code = LMRunContinuesResponse;
    bool stopped = false;
    // Set only while runModalForWindow waits; a session driven through runModalSession leaves it
    // null and is stopped by the flag alone.
    QEventLoop* loop = nullptr;
};

// A nested loop waiting in nextEventMatchingMask.
struct LMTrackingRequest {
    uint64_t mask = 0;
    // False means a peek: the event is handed over and also put back at the front of the queue.
    bool dequeue = true;
    // Once filled, the request is answered and takes no further event, even if its loop has not
    // returned yet.
    LMRef<LMEvent> event;
    QEventLoop* loop = nullptr;
    int loopLevel = 0; // Qt's loop level while the tracking loop waits
};
using TrackingRequest = LMTrackingRequest;

struct LMApplication::Private {
    // Every window, front to back.
    std::vector<LMWindow*> windows;
    // The ordered-in windows stay alive while they are visible.
    std::vector<LMRef<LMWindow>> shown;
    // The innermost session is last. Callers hold pointers to the records, so each is allocated on
    // its own and stays put as the vector grows.
    std::vector<std::unique_ptr<LMModalSessionRecord>> modal;
    std::deque<LMRef<LMEvent>> queue;
    // Points to locals of running nextEventMatchingMask calls, the innermost last; each call
    // removes its own entry before it returns.
    std::vector<TrackingRequest*> trackers;
    // A stack, since a handler may run a nested loop that handles events of its own; currentEvent
    // answers the last.
    std::vector<LMRef<LMEvent>> current;
    LMRef<LMTimer> periodicTimer;
    LMRef<LMMenu> mainMenu;
    LMWindow* mainWindow = nullptr;
    // Keyed by the sheet, not by the window it hangs on. An entry goes when the sheet ends or is
    // destroyed.
    std::map<LMWindow*, std::function<void(int32_t)>> sheetCompletions;
    // True while a queued call to deliverQueuedEvents is pending, so that many posts cause one
    // delivery.
    bool deliveryScheduled = false;
};

namespace {

std::atomic<uint64_t> sBeeps{0};

// The shared application lives until the process ends: windows and Qt's
// objects must not be torn down from an exit handler.
LMApplication* sShared = nullptr;

// These types go through dispatchInput when a widget receives them; the rest go straight to Qt's
// own handling.
bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

// Qt sends a double click in place of the second press, so it counts as a press too.
bool isPress(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
}

// Each event an event loop delivers is one turn: what its handlers release
// late goes when its handling ends. An event delivered synchronously inside
// a turn (sendEvent) belongs to that turn; a nested loop (a tracking loop,
// a modal session) delivers turns of its own.
thread_local int tOpenTurnLevel = -1;

class EventTurn {
public:
    // A level equal to the open turn's means a synchronous delivery inside that turn, which makes
    // no pool. A handler at level 1 that runs a nested loop gets events at level 2, and those open
    // pools of their own.
    EventTurn() : mSavedLevel(tOpenTurnLevel)
    {
        const int level = QThread::currentThread()->loopLevel();
        if (tOpenTurnLevel != level) {
            mPool.emplace();
            tOpenTurnLevel = level;
        }
    }
    ~EventTurn()
    {
        // The pool is emptied before the level is restored, so events sent synchronously by what
        // it releases still belong to this turn.
        mPool.reset();
        tOpenTurnLevel = mSavedLevel;
    }
    EventTurn(const EventTurn&) = delete;
    EventTurn& operator=(const EventTurn&) = delete;

private:
    int mSavedLevel;
    std::optional<LMLateReleasePool> mPool;
};

bool dispatchInput(QWidget* receiver, QEvent* event);

class TorvelQtApplication final : public QApplication {
public:
    TorvelQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Declared outside the try, so the pool is emptied after an exception has been reported.
        EventTurn turn;
        try {
            if (receiver->isWidgetType() && isInputEvent(event->type()))
                return dispatchInput(static_cast<QWidget*>(receiver), event);
            return QApplication::notify(receiver, event);
        } catch (...) {
            // Qt does not support exceptions passing through its event loop, so they end here and
            // the event counts as not handled.
            LMReportUncaughtException("an event handler");
            return false;
        }
    }

    // Goes to Qt's handling directly. Calling notify instead would send input into dispatchInput
    // again, without end.
    bool deliver(QObject* receiver, QEvent* event) { return QApplication::notify(receiver, event); }
};

// QApplication keeps referring to the argc and argv it was given, so they sit in static storage
// and not on the stack of the call that makes it. The name serves as the program's own argument
// when none are passed.
struct ApplicationArguments {
    int argc = 1;
    std::vector<char*> argv;
    std::string name = "torvel";
};

ApplicationArguments& applicationArguments()
{
    static ApplicationArguments arguments;
    return arguments;
}

bool sWithoutDisplay = false;

// Must run before the Qt application is made, which reads the variable. An empty DISPLAY or
// WAYLAND_DISPLAY counts as unset, while a QT_QPA_PLATFORM that exists is left as it is.
void chooseOffscreenWithoutDisplay()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland) && !std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        sWithoutDisplay = true;
    }
}

// A display that is named but cannot be opened ends the program with a word
// of its own, instead of the window system library's abort. The attempt is
// given ten seconds (a display on a host that does not answer).
void requireReachableDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Only the xcb platform uses DISPLAY, so another platform asked for by name needs no test.
    if (platform && *platform && std::string_view(platform) != "xcb")
        return;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With no platform named, a Wayland display takes precedence here and DISPLAY is not tried.
    if ((!platform || !*platform) && wayland && *wayland)
        return;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return;
    // Shared with the thread, which may still be connecting after the wait has given up. For the
    // same reason it gets its own copy of the name.
    auto reached = std::make_shared<std::promise<int>>();
    std::future<int> answer = reached->get_future();
    std::thread([reached, name = std::string(display)] {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(name.c_str(), &screen);
        const int error = xcb_connection_has_error(connection);
        // xcb_connect returns a connection object even on failure, and that too must be given
        // back.
        xcb_disconnect(connection);
        reached->set_value(error);
    }).detach();
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The order matters: get would block past the ten seconds if no answer had come.
    if (answered && answer.get() == 0)
        return;
    std::fprintf(stderr,
                 "Torvel: can't open the display \"%s\" named by DISPLAY: %s. Start Torvel on a running display "
                 "(or with DISPLAY unset to run without one).\n",
                 display, answered ? "no display server accepts the connection" : "no answer in 10 seconds");
    std::fflush(stderr);
    // Ends the process without exit handlers or static destructors, which also spares waiting for
    // the thread; hence the flush before it.
    std::_Exit(LMDisplayUnreachableStatus);
}

// Qt's application object must not be destroyed from an exit handler (Qt
// tears down its own globals first) nor before the run loops' timers, which
// live until their threads end; so it stays, reachable, until the process ends.
TorvelQtApplication* sQtApplication = nullptr;

void connectApplicationSignals();

// A run loop used first on the main thread has the application made, and
// with it the host's event loop (told as the library loads).
[[maybe_unused]] const bool sHostLoopMakerSet = [] {
    LMRunLoop::setHostLoopMaker([] { LMApplication::sharedApplication(); });
    return true;
}();

// The first call decides: a later one returns at once and its arguments are ignored. The platform
// choice and the display test come before the constructor, which opens the display.
void makeQtApplication(int argc, char** argv)
{
    // If someone else made Qt's application, it is used as it is; sQtApplication then stays null
    // and none of the signals below are connected.
    if (sQtApplication || QCoreApplication::instance())
        return;
    chooseOffscreenWithoutDisplay();
    requireReachableDisplay();
    ApplicationArguments& arguments = applicationArguments();
    if (argc > 0 && argv) {
        arguments.argc = argc;
        arguments.argv.assign(argv, argv + argc);
    } else {
        arguments.argc = 1;
        arguments.argv = {arguments.name.data()};
    }
    // The C convention of a null after the last argument; argc does not count it.
    arguments.argv.push_back(nullptr);
    sQtApplication = new TorvelQtApplication(arguments.argc, arguments.argv.data());
    QCoreApplication::setApplicationName("Torvel");
    QCoreApplication::setOrganizationName("Torvel");
    // Closing windows does not end the program; that takes terminate or another call that quits
    // the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    connectApplicationSignals();
}

// Makes the shared application if there is none yet. Code that may run without one, such as
// windowDestroyed, tests sShared instead.
LMApplication::Private& app()
{
    return *LMApplication::sharedApplication().privateData();
}

// Only the innermost tracking loop is considered. If it has its event already the answer is null,
// and outer loops are not asked.
TrackingRequest* waitingTracker()
{
    auto& trackers = app().trackers;
    if (trackers.empty() || trackers.back()->event)
        return nullptr;
    return trackers.back();
}

// Hands the event to a waiting tracking loop whose mask it matches.
bool giveToTracker(const LMRef<LMEvent>& event)
{
    TrackingRequest* tracker = waitingTracker();
    if (!tracker || !(tracker->mask & event->mask()))
        return false;
    tracker->event = event;
    // The front, so that the next fetch finds this event before older ones.
    if (!tracker->dequeue)
        app().queue.push_front(event);
    if (tracker->loop)
        tracker->loop->quit();
    return true;
}

class CurrentEventScope {
public:
    explicit CurrentEventScope(LMRef<LMEvent> event) { app().current.push_back(std::move(event)); }
    ~CurrentEventScope() { app().current.pop_back(); }
    CurrentEventScope(const CurrentEventScope&) = delete;
    CurrentEventScope& operator=(const CurrentEventScope&) = delete;
};

// Takes widget input through its stages in a fixed order. The block test comes first, so a
// tracking loop never receives input that a modal window shuts out. A true result tells Qt the
// event is dealt with, which keeps it from passing to the parent widget.
bool dispatchInput(QWidget* receiver, QEvent* event)
{
    LMApplication& application = LMApplication::sharedApplication();
    if (LMApplicationInternal::isInputBlocked(receiver)) {
        // One beep for a press; the moves, releases and keys that are blocked go silently.
        if (isPress(event->type()))
            LMBeep();
        return true;
    }
    LMRef<LMEvent> converted = LMEventFromQt(receiver, event);
    // Input that has no counterpart or no window of the framework keeps Qt's normal course.
    if (!converted || !converted->window())
        return sQtApplication->deliver(receiver, event);
    // Qt's event is gone once this returns: whoever keeps the framework's
    // event (a tracking loop, the queue) hands it on from its copy.
    struct ForgetLive {
        LMEvent::Native* native;
        ~ForgetLive()
        {
            if (native)
                native->live = nullptr;
        }
    } forget{converted->native()};
    if (giveToTracker(converted))
        return true;
    // What a running tracking loop did not ask for, or what comes after the
    // event it took in this same pass, waits in the queue until it returns.
    auto& trackers = app().trackers;
    // A loop told to quit still finishes its pass, so more input may arrive at its level. With a
    // tracker at level 2, an event at level 2 is queued, while one at level 3, from a modal loop
    // started inside it, is sent at once.
    if (!trackers.empty() && trackers.back()->loopLevel == QThread::currentThread()->loopLevel()) {
        app().queue.push_back(converted);
        return true;
    }
    CurrentEventScope current(converted);
    application.sendEvent(converted.get());
    LMEvent::Native* native = converted->native();
    // Qt's own result counts if the event was delivered natively; otherwise the event is taken as
    // handled.
    return native && native->delivered ? native->result : true;
}

void deliverQueuedEvents();

void scheduleDelivery()
{
    auto& d = app();
    if (d.deliveryScheduled || !sQtApplication)
        return;
    d.deliveryScheduled = true;
    // The queued connection runs the delivery from the event loop, never inside the call that
    // posted the event.
    QMetaObject::invokeMethod(sQtApplication, [] { deliverQueuedEvents(); }, Qt::QueuedConnection);
}

// Posted events nobody fetched go through sendEvent, outside tracking
// loops (which fetch what they want and leave the rest queued). Periodic
// events are only ever fetched. Each event leaves the queue only as it is
// sent, so a tracking loop that it starts (a button's press, held while the
// program was busy) finds the events behind it (the release) still queued.
void deliverQueuedEvents()
{
    auto& d = app();
    // Cleared first, so that an event posted by one of the handlers below schedules a delivery of
    // its own.
    d.deliveryScheduled = false;
    std::deque<LMRef<LMEvent>> periodic;
    // What was queued when the delivery began; what the events sent post
    // waits for the delivery they schedule.
    for (std::size_t left = d.queue.size(); left > 0 && !d.queue.empty() && d.trackers.empty(); --left) {
        LMRef<LMEvent> event = d.queue.front();
        d.queue.pop_front();
        if (event->type() == LMPeriodic) {
            periodic.push_back(event);
            continue;
        }
        // Makes the event the current one while its handlers run, and a nested fetch may replace
        // it there.
        CurrentEventScope current(event);
        LMApplication::sharedApplication().sendEvent(event.get());
    }
    // The periodic events set aside go back in their old order, ahead of what was posted
    // meanwhile.
    d.queue.insert(d.queue.begin(), periodic.begin(), periodic.end());
}

// Tells the delegate before the observers. Qt reports the loss of activity as one change, so the
// will and did notifications follow each other directly.
void postActivity(bool active)
{
    LMApplication& application = LMApplication::sharedApplication();
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    if (active) {
        if (application.delegate())
            application.delegate()->applicationDidBecomeActive();
        center.postNotificationName(LMApplicationDidBecomeActiveNotification, LMRef<LMObject>(&application));
    } else {
        if (application.delegate())
            application.delegate()->applicationWillResignActive();
        center.postNotificationName(LMApplicationWillResignActiveNotification, LMRef<LMObject>(&application));
        center.postNotificationName(LMApplicationDidResignActiveNotification, LMRef<LMObject>(&application));
    }
}

// The handler hears of a change of the screens (a size, a screen added or
// removed) once per burst, on the next turn of the loop, so that what it
// shows runs outside the window system's signal.
bool sScreenChangePending = false;

std::function<void()>& screenChangeHandler()
{
    static std::function<void()> handler;
    return handler;
}

void tellScreenParametersChanged()
{
    if (sScreenChangePending)
        return;
    sScreenChangePending = true;
    LMPerformAfterDelay(
        [] {
            // Cleared before the handler runs, so a change that comes while it works is announced
            // again.
            sScreenChangePending = false;
            // A copy, since the handler may install another one while it runs.
            std::function<void()> handler = screenChangeHandler();
            try {
                if (handler)
                    handler();
            } catch (...) {
                LMReportUncaughtException("the change of the screens");
            }
        },
        0);
}

// Qt drops the connection when the screen object goes, so nothing has to be undone on removal.
void watchScreen(QScreen* screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, [](const QRect&) { tellScreenParametersChanged(); });
}

void connectApplicationSignals()
{
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    // A screen added later needs its own watch, or changes of its size would go unnoticed.
    QObject::connect(sQtApplication, &QGuiApplication::screenAdded, [](QScreen* screen) {
        watchScreen(screen);
        tellScreenParametersChanged();
    });
    QObject::connect(sQtApplication, &QGuiApplication::screenRemoved, [](QScreen*) { tellScreenParametersChanged(); });
    QObject::connect(sQtApplication, &QGuiApplication::primaryScreenChanged,
                     [](QScreen*) { tellScreenParametersChanged(); });
    QObject::connect(sQtApplication, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
        // Qt knows several inactive states; remembering the last answer keeps a move from inactive
        // to hidden from being told as a second loss. Starting at false, it also keeps silent
        // about a program that begins inactive.
        static bool wasActive = false;
        const bool active = state == Qt::ApplicationActive;
        if (active == wasActive)
            return;
        wasActive = active;
        try {
            postActivity(active);
        } catch (...) {
            LMReportUncaughtException("the application's activation");
        }
    });
    QObject::connect(sQtApplication, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
        // No widget has the focus when it leaves the program; the windows hear nothing of that
        // here.
        if (!now)
            return;
        if (LMWindow* window = LMWindowOfWidget(now))
            LMWindowAccess::focusMovedTo(window, now);
    });
}

// Tells the delegate and the observers once per run that the loop ends.
bool sTerminationTold = false;
std::atomic<bool> sDefaultsWritePending{false};

// Changed defaults are written half a second after the first change of a
// burst, on the main thread, whichever thread changed them.
void scheduleDefaultsWrite()
{
    // The exchange lets one of several threads through; the others find the flag set and rely on
    // the write already scheduled.
    if (sDefaultsWritePending.exchange(true))
        return;
    LMPerformOnMainThread(
        [] {
            LMPerformAfterDelay(
                [] {
                    // Cleared before the write, so a change made during it schedules another
                    // instead of being lost.
                    sDefaultsWritePending = false;
                    LMUserDefaults::standardUserDefaults().synchronize();
                },
                0.5);
        },
        false);
}

void tellTermination()
{
    // Reached both from LMApplicationTerminate and from Qt's aboutToQuit; the second call finds
    // the flag set and does nothing.
    if (sTerminationTold)
        return;
    sTerminationTold = true;
    // May run outside an event's turn, so it brings its own pool for what the handlers release
    // late.
    LMLateReleasePool pool;
    try {
        LMApplication& application = LMApplication::sharedApplication();
        if (application.delegate())
            application.delegate()->applicationWillTerminate();
        LMNotificationCenter::defaultCenter().postNotificationName(LMApplicationWillTerminateNotification,
                                                                   LMRef<LMObject>(&application));
    } catch (...) {
        LMReportUncaughtException("the application's termination");
    }
    // What the delegate saved on its way out is written with the rest; a
    // domain that cannot be written says why on standard error.
    LMUserDefaults::standardUserDefaults().synchronize();
}

// Runs one pass of the loop in the mode: what is waiting is handled, in
// turns of its own.
void runOnce(std::string_view mode)
{
    LMRunLoop::ModeScope scope(LMRunLoop::currentRunLoop(), mode);
    QEventLoop loop;
    // The zero timer quits the loop after a pass, so the call returns even if nothing is waiting.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Hands an event to Qt past the notify override, so input sent on natively is not converted a
// second time. Without our own application object Qt's sendEvent does the work.
bool LMQtDeliver(QObject* receiver, QEvent* event)
{
    if (!receiver || !event)
        return false;
    if (!sQtApplication)
        return QCoreApplication::sendEvent(receiver, event);
    return sQtApplication->deliver(receiver, event);
}

// Application bookkeeping.

void LMApplicationInternal::windowCreated(LMWindow* window)
{
    // A new window starts at the back and comes to the front when it is ordered in.
    app().windows.push_back(window);
}

void LMApplicationInternal::windowDestroyed(LMWindow* window)
{
    // Windows may be destroyed with no application present; asking for it here would make one.
    if (!sShared)
        return;
    auto& d = *sShared->privateData();
    std::erase(d.windows, window);
    if (d.mainWindow == window)
        d.mainWindow = nullptr;
    d.sheetCompletions.erase(window);
}

// Moves the window to the front of the list and takes a reference to it, one however often it is
// ordered in.
void LMApplicationInternal::windowOrderedIn(LMWindow* window)
{
    auto& d = app();
    auto it = std::find(d.windows.begin(), d.windows.end(), window);
    if (it != d.windows.end()) {
        d.windows.erase(it);
        d.windows.insert(d.windows.begin(), window);
    }
    if (std::none_of(d.shown.begin(), d.shown.end(), [&](const LMRef<LMWindow>& w) { return w.get() == window; }))
        d.shown.emplace_back(window);
}

void LMApplicationInternal::windowOrderedOut(LMWindow* window)
{
    auto& d = app();
    if (d.mainWindow == window) {
        // Cleared before the window is told, so a handler that asks for the main window gets none.
        d.mainWindow = nullptr;
        window->resignMainWindow();
    }
    auto it = std::find_if(d.shown.begin(), d.shown.end(), [&](const LMRef<LMWindow>& w) { return w.get() == window; });
    if (it != d.shown.end()) {
        // The caller may be the window itself: it lives to the end of the turn.
        LMReleaseLate(std::move(*it));
        d.shown.erase(it);
    }
}

void LMApplicationInternal::windowActivated(LMWindow* window)
{
    auto& d = app();
    if (!window->canBecomeMainWindow() || d.mainWindow == window)
        return;
    LMWindow* old = d.mainWindow;
    // The new window is in place before either is told, so both handlers see it as the main
    // window.
    d.mainWindow = window;
    if (old)
        old->resignMainWindow();
    window->becomeMainWindow();
}

// Tells whether a sheet or a modal session shuts the widget's window off from input. Only the
// innermost session counts: with two nested, the outer one's window is blocked too. Panels that
// work when modal are let through, unless they carry a sheet, as that test comes first.
bool LMApplicationInternal::isInputBlocked(const QWidget* widget)
{
    if (!sShared)
        return false;
    LMWindow* target = LMWindowOfWidget(widget);
    if (!target)
        return false;
    // A window with a sheet takes no input outside the sheet.
    if (target->attachedSheet())
        return true;
    auto& d = *sShared->privateData();
    if (d.modal.empty())
        return false;
    LMWindow* modal = d.modal.back()->window.get();
    if (target == modal)
        return false;
    if (auto* panel = dynamic_cast<LMPanel*>(target); panel && panel->worksWhenModal())
        return false;
    return true;
}

void LMApplicationInternal::runWithCurrentEvent(LMRef<LMEvent> event, const std::function<void()>& work)
{
    CurrentEventScope current(std::move(event));
    work();
}

// Takes the completion out before it is called, so it runs at most once and may begin the same
// sheet again. A sheet without one gives an empty function.
std::function<void(int32_t)> LMApplicationInternal::takeSheetCompletion(LMWindow* sheet)
{
    auto& d = app();
    auto it = d.sheetCompletions.find(sheet);
    if (it == d.sheetCompletions.end())
        return {};
    auto completion = std::move(it->second);
    d.sheetCompletions.erase(it);
    return completion;
}

// The application object.

LMApplication::LMApplication() : d(std::make_unique<Private>()) {}

LMApplication::~LMApplication() = default;

LMApplication& LMApplication::sharedApplication()
{
    if (!sShared) {
        LMRef<LMApplication> application = LMAdopt(new LMApplication());
        // The reference is given up on purpose and never released. The pointer is set before the
        // Qt application is made, so a call back into here meanwhile finds it.
        sShared = application.detach();
    }
    // Done on every call, since setSharedApplication installs an application without making Qt's;
    // once that exists the call returns at once.
    makeQtApplication(0, nullptr);
    return *sShared;
}

bool LMApplication::runsWithoutDisplay()
{
    if (sWithoutDisplay)
        return true;
    // Also when the offscreen platform was asked for by name.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Only the first nine characters are compared, because Qt allows arguments after the
    // platform's name.
    return platform && std::string_view(platform).substr(0, 9) == "offscreen";
}

// Has to come before the first use of sharedApplication, which makes a plain one. Setting the same
// application again does nothing.
void LMApplication::setSharedApplication(LMRef<LMApplication> application)
{
    if (sShared && sShared != application.get())
        LMException::raise(LMGenericException, "the shared application exists already");
    if (!sShared && application)
        sShared = application.detach();
}

bool LMApplication::isMainThread()
{
    return LMRunLoop::isMainThread();
}

void LMApplication::sendEvent(LMEvent* event)
{
    if (!event)
        return;
    if (LMWindow* window = event->window()) {
        window->sendEvent(event);
        return;
    }
    LMDeliverNatively(event);
}

LMEvent* LMApplication::currentEvent() const
{
    return d->current.empty() ? nullptr : d->current.back().get();
}

// Returns the first queued event that matches, or waits in a nested loop until one arrives or the
// date passes, which gives nil. Events that do not match stay queued in order.
LMRef<LMEvent> LMApplication::nextEventMatchingMask(uint64_t mask, const LMDate* untilDate, std::string_view mode,
                                                   bool dequeue)
{
    for (auto it = d->queue.begin(); it != d->queue.end(); ++it) {
        if (!(mask & (*it)->mask()))
            continue;
        LMRef<LMEvent> event = *it;
        if (dequeue)
            d->queue.erase(it);
        // The fetched event replaces the current one, so code in the tracking loop that asks for
        // currentEvent sees what it just fetched.
        if (!d->current.empty())
            d->current.back() = event;
        return event;
    }
    // No date means no waiting: the loop makes a pass over what the window system holds and
    // returns.
    const double remaining = untilDate ? untilDate->timeIntervalSinceNow() : 0.0;
    TrackingRequest request;
    request.mask = mask;
    request.dequeue = dequeue;
    QEventLoop loop;
    request.loop = &loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (remaining <= 0)
        limit.start(0);
    else if (std::isfinite(remaining) && remaining < 2000000.0)
        limit.start(static_cast<int>(std::ceil(remaining * 1000.0)));
    // exec raises the level by one, so this is the level at which the loop's events will be
    // delivered.
    request.loopLevel = QThread::currentThread()->loopLevel() + 1;
    d->trackers.push_back(&request);
    {
        // Removes the request when the block ends, also by an exception, since the vector points
        // at a local. The block closes before the test below, which must not count this request.
        struct PopTracker {
            std::vector<TrackingRequest*>& trackers;
            ~PopTracker() { trackers.pop_back(); }
        } pop{d->trackers};
        LMRunLoop::ModeScope scope(LMRunLoop::currentRunLoop(), mode);
        loop.exec();
    }
    // A delivery that came due during tracking sent nothing and cleared its flag, so what is still
    // queued needs a new one, once the outermost tracking loop is done.
    if (d->trackers.empty() && !d->queue.empty())
        scheduleDelivery();
    if (request.event && !d->current.empty())
        d->current.back() = request.event;
    return request.event;
}

void LMApplication::postEvent(LMEvent* event, bool atStart)
{
    if (!event)
        return;
    LMRef<LMEvent> posted(event);
    // A waiting tracking loop gets a matching event at once, ahead of what is queued, whatever
    // atStart says.
    if (giveToTracker(posted))
        return;
    if (atStart)
        d->queue.push_front(posted);
    else
        d->queue.push_back(posted);
    scheduleDelivery();
}

void LMApplication::discardEventsMatchingMask(uint64_t mask, LMEvent* beforeEvent)
{
    for (auto it = d->queue.begin(); it != d->queue.end();) {
        // The limiting event itself stays, as does what follows it; with nil the whole queue is
        // searched.
        if (beforeEvent && it->get() == beforeEvent)
            break;
        if (mask & (*it)->mask())
            it = d->queue.erase(it);
        else
            ++it;
    }
}

void LMApplication::startPeriodicEvents(double delay, double period)
{
    if (d->periodicTimer)
        LMException::raise(LMInvalidArgumentException, "periodic events are already being generated");
    // Written as a negation so that a NaN is refused along with zero and negative periods.
    if (!(period > 0))
        LMException::raise(LMInvalidArgumentException, "a period of %g seconds", period);
    auto post = [this](LMTimer*) {
        // At most one periodic event waits in the queue, so a slow reader does not find a backlog.
        for (const auto& event : d->queue)
            if (event->type() == LMPeriodic)
                return;
        LMWindow* window = keyWindow();
        postEvent(LMEvent::otherEventWithType(LMPeriodic, LMZeroPoint, LMEvent::currentModifierFlags(),
                                              LMEvent::currentTimestamp(), window, 0, 0, 0)
                      .get(),
                  false);
    };
    auto first = LMTimer::timerWithTimeInterval(std::max(delay, 0.0), [this, post, period](LMTimer*) {
        post(nullptr);
        // Posting may have led to stopPeriodicEvents; the repeating timer must not bring the
        // events back then.
        if (!d->periodicTimer)
            return;
        d->periodicTimer = LMTimer::timerWithTimeInterval(period, post, true);
        LMRunLoop::currentRunLoop().addTimer(d->periodicTimer.get(), LMRunLoopCommonModes);
    }, false);
    d->periodicTimer = first;
    LMRunLoop::currentRunLoop().addTimer(first.get(), LMRunLoopCommonModes);
}

void LMApplication::stopPeriodicEvents()
{
    if (d->periodicTimer) {
        LMRef<LMTimer> timer = std::move(d->periodicTimer);
        timer->invalidate();
    }
    // Ticks already queued go too, so none is fetched after the stop.
    std::erase_if(d->queue, [](const LMRef<LMEvent>& event) { return event->type() == LMPeriodic; });
}

std::vector<LMWindow*> LMApplication::windows() const
{
    return d->windows;
}

LMWindow* LMApplication::keyWindow() const
{
    QWidget* active = QApplication::activeWindow();
    LMWindow* window = active ? LMWindowOfWidget(active) : nullptr;
    // A window with a sheet passes the key role on to it, and a sheet may carry a sheet in turn.
    while (window && window->attachedSheet())
        window = window->attachedSheet();
    return window;
}

LMWindow* LMApplication::mainWindow() const
{
    return d->mainWindow;
}

LMWindow* LMApplication::windowWithWindowNumber(int32_t number) const
{
    for (LMWindow* window : d->windows)
        if (LMWindowAccess::windowNumber(window) == number)
            return window;
    return nullptr;
}

LMMenu* LMApplication::mainMenu() const
{
    return d->mainMenu.get();
}

void LMApplication::setMainMenu(LMMenu* menu)
{
    d->mainMenu = menu;
    for (LMWindow* window : d->windows)
        LMWindowAccess::mainMenuChanged(window);
}

// Blocks in a nested loop until stopModalWithCode ends this session, then returns its code.
int32_t LMApplication::runModalForWindow(LMWindow* window)
{
    if (!window)
        LMException::raise(LMInvalidArgumentException, "running a nil window modally");
    LMModalSession session = beginModalSessionForWindow(window);
    // Showing the window can run handlers that stop the session at once. There was no loop to quit
    // then, so entering one now would wait for a stop that has already come.
    if (!session->stopped) {
        QEventLoop loop;
        session->loop = &loop;
        LMRunLoop::ModeScope scope(LMRunLoop::currentRunLoop(), LMModalPanelRunLoopMode);
        loop.exec();
        session->loop = nullptr;
    }
    // Copied first, because ending the session frees the record.
    int32_t code = session->code;
    endModalSession(session);
    return code;
}

LMModalSession LMApplication::beginModalSessionForWindow(LMWindow* window)
{
    if (!window)
        LMException::raise(LMInvalidArgumentException, "a modal session for a nil window");
    auto record = std::make_unique<LMModalSessionRecord>();
    record->window = window;
    LMModalSession session = record.get();
    d->modal.push_back(std::move(record));
    // A sheet is brought up by the window it hangs on, so it only needs to become key.
    if (!window->isSheet())
        window->makeKeyAndOrderFront(nullptr);
    else
        window->makeKeyWindow();
    return session;
}

// Makes one pass and returns; the caller repeats it while the answer is LMRunContinuesResponse and
// then calls endModalSession.
int32_t LMApplication::runModalSession(LMModalSession session)
{
    if (!session)
        return LMRunAbortedResponse;
    if (!session->stopped)
        runOnce(LMModalPanelRunLoopMode);
    return session->stopped ? session->code : LMRunContinuesResponse;
}

void LMApplication::endModalSession(LMModalSession session)
{
    // Finds the session wherever it is in the stack, so ending an outer one first leaves the inner
    // ones in place.
    std::erase_if(d->modal, [session](const std::unique_ptr<LMModalSessionRecord>& r) { return r.get() == session; });
}

void LMApplication::stopModal()
{
    stopModalWithCode(LMRunStoppedResponse);
}

// Stops the innermost session only, and does nothing when there is none. The record stays on the
// stack until endModalSession, so a second stop before that replaces the code.
void LMApplication::stopModalWithCode(int32_t code)
{
    if (d->modal.empty())
        return;
    LMModalSessionRecord& session = *d->modal.back();
    session.stopped = true;
    session.code = code;
    if (session.loop)
        session.loop->quit();
}

void LMApplication::abortModal()
{
    stopModalWithCode(LMRunAbortedResponse);
}

LMWindow* LMApplication::modalWindow() const
{
    return d->modal.empty() ? nullptr : d->modal.back()->window.get();
}

void LMApplication::beginSheet(LMWindow* sheet, LMWindow* docWindow, std::function<void(int32_t)> didEnd)
{
    if (!sheet || !docWindow)
        LMException::raise(LMInvalidArgumentException, "a sheet needs a sheet and a window");
    // Beginning the same sheet again on its window is allowed and replaces the completion.
    if (docWindow->attachedSheet() && docWindow->attachedSheet() != sheet)
        LMException::raise(LMInvalidArgumentException, "the window has a sheet attached already");
    // Stored before the sheet is attached, so it is in place should the sheet end while it is
    // being shown.
    d->sheetCompletions[sheet] = std::move(didEnd);
    LMWindowAccess::attachSheet(docWindow, sheet);
}

// Detaches the sheet, runs its completion, stops a modal run of the same sheet and then posts the
// notification, in that order. A window that is not attached as a sheet is ignored, so a second
// call does nothing.
void LMApplication::endSheet(LMWindow* sheet, int32_t returnCode)
{
    if (!sheet || !sheet->sheetParent())
        return;
    // The completion may drop the last other reference, and the sheet is still compared after it.
    LMRef<LMWindow> keep(sheet);
    // Read before the sheet is detached, for the notification at the end.
    LMWindow* parent = sheet->sheetParent();
    LMWindowAccess::endSheet(sheet);
    if (auto completion = LMApplicationInternal::takeSheetCompletion(sheet))
        completion(returnCode);
    // A sheet that runs modally ends its modal run with its sheet.
    if (!d->modal.empty() && d->modal.back()->window.get() == sheet && !d->modal.back()->stopped)
        stopModalWithCode(returnCode);
    LMNotificationCenter::defaultCenter().postNotificationName(LMWindowDidEndSheetNotification, LMRef<LMObject>(parent));
}

bool LMApplication::isActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void LMApplication::activateIgnoringOtherApps(bool)
{
    if (LMWindow* window = keyWindow() ? keyWindow() : mainWindow())
        window->makeKeyAndOrderFront(nullptr);
}

// Without a delegate the answer is Now. With another reply the program goes on running and nobody
// is told of an end.
void LMApplication::terminate(LMObject*)
{
    LMTerminateReply reply = mDelegate ? mDelegate->applicationShouldTerminate() : LMTerminateReply::Now;
    if (reply != LMTerminateReply::Now)
        return;
    LMApplicationTerminate(0);
}

LMResponder* LMApplication::nextResponder() const
{
    // The delegate joins the responder chain only if its class is a responder as well; otherwise
    // the chain ends here.
    return dynamic_cast<LMResponder*>(mDelegate);
}

LMResponder::ActionHandler LMApplication::handlerForAction(LMSelector action)
{
    if (action == &LMTerminateAction)
        return [this](LMObject* sender) { terminate(sender); };
    return LMResponder::handlerForAction(action);
}

namespace {

// Searches from the first responder, or the window if there is none, up the chain, and asks the
// window's delegate last, if that is a responder.
LMResponder* chainTarget(LMWindow* window, LMSelector action)
{
    if (!window)
        return nullptr;
    LMResponder* start = window->firstResponder() ? window->firstResponder() : window;
    for (LMResponder* responder = start; responder; responder = responder->nextResponder())
        if (responder->respondsToAction(action))
            return responder;
    if (window->nextResponder() == nullptr || start != window) {
        // The window itself ends its chain when no controller follows it.
    }
    if (auto* delegate = dynamic_cast<LMResponder*>(window->delegate()); delegate && delegate->respondsToAction(action))
        return delegate;
    return nullptr;
}

} // namespace

// A given target is asked alone, with no fallback. Without one the search goes through the key
// window's chain, then the main window's, then the application and its delegate, so the nearest
// responder to the user's focus wins.
LMResponder* LMApplication::targetForAction(LMSelector action, LMResponder* target)
{
    if (target)
        return target->respondsToAction(action) ? target : nullptr;
    LMWindow* key = keyWindow();
    if (LMResponder* responder = chainTarget(key, action))
        return responder;
    LMWindow* main = mainWindow();
    // When one window is both key and main, its chain has been searched already.
    if (main != key)
        if (LMResponder* responder = chainTarget(main, action))
            return responder;
    for (LMResponder* responder = this; responder; responder = responder->nextResponder())
        if (responder->respondsToAction(action))
            return responder;
    return nullptr;
}

bool LMApplication::sendAction(LMSelector action, LMResponder* target, LMObject* sender)
{
    LMResponder* responder = targetForAction(action, target);
    if (!responder)
        return false;
    // The handler may close a window or drop the responder it belongs to, which must last until
    // the call returns.
    LMRef<LMResponder> keep(responder);
    ActionHandler handler = responder->handlerForAction(action);
    if (!handler)
        return false;
    handler(sender);
    return true;
}

int LMApplicationMain(int argc, char** argv, LMApplicationDelegate* delegate)
{
    // Before sharedApplication, which would make Qt's application without the command line.
    makeQtApplication(argc, argv);
    LMApplication& application = LMApplication::sharedApplication();
    application.setDelegate(delegate);
    // Reset for each run, so a second run in the same process announces its end again.
    sTerminationTold = false;
    // Deferred to the loop's first turn, so the delegate's launch code runs with the event loop
    // going and may open windows or modal runs.
    LMPerformAfterDelay([&application] {
        if (application.delegate())
            application.delegate()->applicationDidFinishLaunching();
        LMNotificationCenter::defaultCenter().postNotificationName(LMApplicationDidFinishLaunchingNotification,
                                                                   LMRef<LMObject>(&application));
    }, 0);
    // Covers the ways of quitting that do not pass through LMApplicationTerminate.
    QMetaObject::Connection termination = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { tellTermination(); });
    // Writes are scheduled through the loop, so the handler is installed just for as long as it
    // runs; tellTermination writes what is left.
    LMUserDefaults::standardUserDefaults().setChangeHandler(scheduleDefaultsWrite);
    int status = QApplication::exec();
    LMUserDefaults::standardUserDefaults().setChangeHandler(nullptr);
    QObject::disconnect(termination);
    application.setDelegate(nullptr);
    return status;
}

void LMApplicationTerminate(int status)
{
    // Told first, while the loop still runs. The exit call only asks the loop to end, so control
    // returns to the caller.
    tellTermination();
    QCoreApplication::exit(status);
}

void LMBeep()
{
    // Counted even when there is no Qt application to sound it.
    ++sBeeps;
    if (sQtApplication)
        QApplication::beep();
}

uint64_t LMBeepCount()
{
    return sBeeps.load();
}

// Replaces the earlier handler; an empty function turns the announcements off.
void LMSetScreenParametersChangeHandler(std::function<void()> handler)
{
    screenChangeHandler() = std::move(handler);
}
