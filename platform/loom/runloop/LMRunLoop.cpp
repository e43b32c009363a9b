/*
 * Runs the timers of each thread from one single-shot Qt timer, so they fire under whichever Qt
 * event loop is turning there. A timer added, removed or made ineligible by a change of mode leads
 * to reschedule(), which arms the driver for the earliest timer the current mode admits; its
 * timeout runs one due timer and arms it again. Modes form a stack that ModeScope pushes and pops,
 * and runMode() nests a Qt loop inside such a scope. Timers may be added or removed from other
 * threads, so the list, the modes and the timers' own scheduling fields are changed under the
 * loop's lock.
 */
#include "platform/loom/runloop/LMRunLoop.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/foundation/LMUncaughtException.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

struct LMRunLoop::Private {
    std::thread::id thread = std::this_thread::get_id();
    // Fires when the earliest timer eligible in the current mode is due.
    std::unique_ptr<QTimer> driver;
    // Guards timers and modes, and also the fields of the listed timers reached through
    // LMRunLoopTimerAccess. Actions run with it released, so they may add or remove timers
    // themselves.
    std::mutex lock;
    std::vector<LMRef<LMTimer>> timers;
    std::vector<std::string> modes;
    std::vector<QEventLoop*> loops;

    bool onLoopThread() const { return std::this_thread::get_id() == thread; }
};

// What the loop needs of a timer's private state.
struct LMRunLoopTimerAccess {
    // A timer whose action is still running is not eligible, so a nested loop started by that
    // action cannot enter it again. A timer in the common modes matches the three modes named
    // here; in a loop run under another mode it waits.
    static bool eligible(const LMTimer& timer, std::string_view mode) {
        if (!timer.mValid || timer.mFiring)
            return false;
        const bool common = mode == LMDefaultRunLoopMode || mode == LMEventTrackingRunLoopMode ||
                            mode == LMModalPanelRunLoopMode;
        return std::any_of(timer.mModes.begin(), timer.mModes.end(), [&](const std::string& m) {
            return m == mode || (common && m == LMRunLoopCommonModes);
        });
    }
    static double& fireTime(LMTimer& timer) { return timer.mFireTime; }
    static bool& firing(LMTimer& timer) { return timer.mFiring; }
    static bool& valid(LMTimer& timer) { return timer.mValid; }
    static LMRunLoop*& runLoop(LMTimer& timer) { return timer.mRunLoop; }
    static std::vector<std::string>& modes(LMTimer& timer) { return timer.mModes; }
    static void run(LMTimer& timer) {
        if (timer.mAction)
            timer.mAction(&timer);
    }
    static bool repeats(const LMTimer& timer) { return timer.mRepeats; }
};

namespace {

std::atomic<LMRunLoop*> sMainRunLoop{nullptr};
std::atomic<void (*)()> sHostLoopMaker{nullptr};
thread_local std::unique_ptr<LMRunLoop> tCurrentRunLoop;

// The caller holds the lock. An empty stack means the default mode, which is what applies while no
// ModeScope is open.
std::string currentModeLocked(const LMRunLoop::Private& d) {
    return d.modes.empty() ? std::string(LMDefaultRunLoopMode) : d.modes.back();
}

} // namespace

LMRunLoop::LMRunLoop() : d(std::make_unique<Private>()) {
    // A thread needs Qt's event dispatcher before its first timer.
    QEventLoop ensureDispatcher;
    d->driver = std::make_unique<QTimer>();
    d->driver->setSingleShot(true);
    d->driver->setTimerType(Qt::PreciseTimer);
    QObject::connect(d->driver.get(), &QTimer::timeout, [this] {
        // Fire the one earliest due timer; another due timer fires on the
        // next pass, so every pass stays short and nested loops stay live.
        const double now = LMDate::timeIntervalSinceReferenceDateNow();
        // A strong reference, so the timer outlives its action even if the action removes it from
        // the loop.
        LMRef<LMTimer> due;
        {
            std::lock_guard guard(d->lock);
            const std::string mode = currentModeLocked(*d);
            for (const auto& timer : d->timers) {
                if (!LMRunLoopTimerAccess::eligible(*timer, mode))
                    continue;
                // With equal fire times the strict comparison keeps the timer that was added
                // first.
                double fire = LMRunLoopTimerAccess::fireTime(*timer);
                // QTimer works in whole milliseconds.
                if (fire <= now + 0.0005 && (!due || fire < LMRunLoopTimerAccess::fireTime(*due)))
                    due = timer;
            }
            if (due) {
                LMRunLoopTimerAccess::firing(*due) = true;
                if (LMRunLoopTimerAccess::repeats(*due)) {
                    double& fire = LMRunLoopTimerAccess::fireTime(*due);
                    const double interval = due->timeInterval();
                    // Moves to the first multiple of the interval after now, skipping missed
                    // firings and not drifting: due at 10.0 with interval 0.5 and now 11.2,
                    // floor(2.4) + 1 = 3 steps give 11.5.
                    fire += interval * (std::floor((now - fire) / interval) + 1);
                }
            }
        }
        // Armed before the action runs, because the driver is single-shot: a nested loop inside
        // the action would otherwise get no further timers.
        reschedule();
        if (!due)
            return;
        try {
            LMRunLoopTimerAccess::run(*due);
        } catch (...) {
            // Caught here so that the exception does not pass through Qt's event loop, and the
            // firing mark below is still cleared.
            LMReportUncaughtException("a timer");
        }
        {
            std::lock_guard guard(d->lock);
            LMRunLoopTimerAccess::firing(*due) = false;
        }
        // The timer was left out of the first reschedule while marked as firing, so a repeating
        // one is only taken into account by the second.
        if (!LMRunLoopTimerAccess::repeats(*due))
            due->invalidate();
        reschedule();
    });
}

LMRunLoop::~LMRunLoop() {
    // Swapped out so that the references are dropped after the lock is released. Timers held
    // elsewhere become invalid and no longer point at this loop.
    std::vector<LMRef<LMTimer>> timers;
    {
        std::lock_guard guard(d->lock);
        timers.swap(d->timers);
        for (const auto& timer : timers) {
            LMRunLoopTimerAccess::valid(*timer) = false;
            LMRunLoopTimerAccess::runLoop(*timer) = nullptr;
        }
    }
    // Clears the main loop pointer only if it is this loop; the end of another thread's loop
    // leaves it alone. A failed exchange overwrites its first argument, hence the local copy.
    LMRunLoop* self = this;
    sMainRunLoop.compare_exchange_strong(self, nullptr);
}

// Before an application exists, every thread counts as the main one.
bool LMRunLoop::isMainThread() {
    QCoreApplication* application = QCoreApplication::instance();
    return !application || application->thread() == QThread::currentThread();
}

void LMRunLoop::setHostLoopMaker(void (*maker)()) {
    sHostLoopMaker = maker;
}

LMRunLoop& LMRunLoop::currentRunLoop() {
    if (!tCurrentRunLoop) {
        // The maker has its chance before the loop is built, since the constructor uses Qt's event
        // loop and isMainThread() below depends on the application.
        if (!QCoreApplication::instance())
            if (void (*maker)() = sHostLoopMaker.load())
                maker();
        tCurrentRunLoop.reset(new LMRunLoop());
        if (isMainThread())
            sMainRunLoop = tCurrentRunLoop.get();
    }
    return *tCurrentRunLoop;
}

LMRunLoop& LMRunLoop::mainRunLoop() {
    if (isMainThread())
        return currentRunLoop();
    // Another thread cannot create the main loop, only find it; LMPerformOnMainThread catches this
    // exception and uses Qt's queue instead.
    LMRunLoop* loop = sMainRunLoop.load();
    if (!loop)
        LMException::raise(LMGenericException, "the main run loop does not exist yet");
    return *loop;
}

std::string LMRunLoop::currentMode() const {
    std::lock_guard guard(d->lock);
    return currentModeLocked(*d);
}

// Adding a timer again in another mode extends its modes without listing it twice. An invalid
// timer is ignored.
void LMRunLoop::addTimer(LMTimer* timer, std::string_view mode) {
    if (!timer)
        LMException::raise(LMInvalidArgumentException, "adding a nil timer to a run loop");
    {
        std::lock_guard guard(d->lock);
        LMRunLoop*& owner = LMRunLoopTimerAccess::runLoop(*timer);
        if (!LMRunLoopTimerAccess::valid(*timer))
            return;
        if (owner && owner != this)
            LMException::raise(LMInvalidArgumentException, "a timer can be scheduled in one run loop only");
        if (!owner) {
            owner = this;
            d->timers.emplace_back(timer);
        }
        auto& modes = LMRunLoopTimerAccess::modes(*timer);
        if (std::find(modes.begin(), modes.end(), mode) == modes.end())
            modes.emplace_back(mode);
    }
    reschedule();
}

void LMRunLoop::removeTimer(LMTimer* timer) {
    // The list may hold the last reference; this one keeps the timer alive until the lock is
    // released.
    LMRef<LMTimer> keep(timer);
    {
        std::lock_guard guard(d->lock);
        LMRunLoopTimerAccess::valid(*timer) = false;
        std::erase_if(d->timers, [timer](const LMRef<LMTimer>& t) { return t.get() == timer; });
    }
    reschedule();
}

void LMRunLoop::reschedule() {
    // A QTimer may be started and stopped only on its own thread, so other threads post the call
    // there.
    if (!d->onLoopThread()) {
        QMetaObject::invokeMethod(d->driver.get(), [this] { reschedule(); }, Qt::QueuedConnection);
        return;
    }
    double earliest = std::numeric_limits<double>::infinity();
    {
        std::lock_guard guard(d->lock);
        const std::string mode = currentModeLocked(*d);
        for (const auto& timer : d->timers)
            if (LMRunLoopTimerAccess::eligible(*timer, mode))
                earliest = std::min(earliest, LMRunLoopTimerAccess::fireTime(*timer));
    }
    if (std::isinf(earliest)) {
        d->driver->stop();
        return;
    }
    // Rounded up so that the driver does not wake early: 0.0123 s becomes 13 ms. A wait of 7200 s
    // is cut to 3600000 ms; that timeout finds nothing due and arms the driver again.
    double wait = earliest - LMDate::timeIntervalSinceReferenceDateNow();
    // Far-off timers are looked at again within the hour.
    int milliseconds = wait <= 0 ? 0 : static_cast<int>(std::ceil(std::min(wait, 3600.0) * 1000.0));
    d->driver->start(milliseconds);
}

void LMRunLoop::runMode(std::string_view mode, const LMDate* limitDate) {
    if (!d->onLoopThread())
        LMException::raise(LMGenericException, "a run loop runs only on its own thread");
    ModeScope scope(*this, mode);
    const double limit = limitDate ? limitDate->timeIntervalSinceReferenceDate() : std::numeric_limits<double>::infinity();
    const double remaining = limit - LMDate::timeIntervalSinceReferenceDateNow();
    QEventLoop loop;
    // A limit already past still gives one pass over the pending events, without waiting.
    if (remaining <= 0) {
        loop.processEvents(QEventLoop::AllEvents);
        return;
    }
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Without a limit date the loop runs until stop(). The cap gives at most 2000000000 ms, which
    // still fits an int.
    if (std::isfinite(remaining))
        limitTimer.start(static_cast<int>(std::ceil(std::min(remaining, 2000000.0) * 1000.0)));
    d->loops.push_back(&loop);
    // Pops the entry however exec() is left, so that stop() never reaches a loop that is gone.
    struct PopLoop {
        std::vector<QEventLoop*>& loops;
        ~PopLoop() { loops.pop_back(); }
    } pop{d->loops};
    loop.exec();
}

// Ends only the innermost runMode(); with none running it does nothing, and the application's own
// loop is not in this list.
void LMRunLoop::stop() {
    if (!d->loops.empty())
        d->loops.back()->quit();
}

LMRunLoop::ModeScope::ModeScope(LMRunLoop& loop, std::string_view mode) : mLoop(loop) {
    {
        std::lock_guard guard(mLoop.d->lock);
        mLoop.d->modes.emplace_back(mode);
    }
    // The driver may be armed for a timer the new mode does not admit, or stopped though the mode
    // admits one.
    mLoop.reschedule();
}

LMRunLoop::ModeScope::~ModeScope() {
    {
        std::lock_guard guard(mLoop.d->lock);
        // Removes the top entry whichever scope pushed it, so scopes must close in the reverse
        // order of opening.
        mLoop.d->modes.pop_back();
    }
    mLoop.reschedule();
}
