/*
 * Runs a callable later, either from a one-shot timer on the current run loop or on the main
 * thread through Qt's event queue. Both functions refuse an empty callable at the call, not when
 * it would have run.
 */
#include "platform/loom/LMPerform.h"

#include "platform/loom/LMApplication.h"
#include "platform/loom/LMException.h"
#include "platform/loom/LMRunLoop.h"
#include "platform/loom/LMTimer.h"
#include "platform/loom/LMUncaughtException.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>
#include <future>

void LMPerformAfterDelay(std::function<void()> action, double delay) {
    if (!action)
        LMException::raise(LMInvalidArgumentException, "nothing to perform");
    auto timer = LMTimer::timerWithTimeInterval(delay, [action = std::move(action)](LMTimer*) { action(); }, false);
    LMRunLoop::currentRunLoop().addTimer(timer.get(), LMDefaultRunLoopMode);
}

void LMPerformOnMainThread(std::function<void()> action, bool waitUntilDone) {
    if (!action)
        LMException::raise(LMInvalidArgumentException, "nothing to perform");
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        LMException::raise(LMGenericException, "performing on the main thread before the application exists");
    // A queued action could not start while the main thread itself was blocked in finished.get(),
    // so a waiting call made there runs at once.
    if (waitUntilDone && LMApplication::isMainThread()) {
        action();
        return;
    }
    if (!waitUntilDone) {
        // No caller waits for this action, so its exception is reported here instead of travelling
        // into Qt's event loop.
        QMetaObject::invokeMethod(application, [action = std::move(action)] {
            try {
                action();
            } catch (...) {
                LMReportUncaughtException("a perform on the main thread");
            }
        }, Qt::QueuedConnection);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(application, [action = std::move(action), done] {
        try {
            action();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    }, Qt::QueuedConnection);
    // Blocks until the action has run and rethrows here whatever it threw.
    finished.get();
}
