#include "platform/loom/runloop/LMPerform.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/foundation/LMUncaughtException.h"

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

namespace {

// Hands the action to the main run loop as a timer of the common modes, so
// that it runs in the application's loop, a tracking loop or a modal
// session, but not in a loop run in a mode of its own. Before the main
// thread has a run loop, Qt's queue of posted calls stands in.
void enqueueOnMainThread(std::function<void()> action)
{
    QCoreApplication* application = QCoreApplication::instance();
    LMRunLoop* main = nullptr;
    try {
        main = &LMRunLoop::mainRunLoop();
    } catch (const LMException&) {
        main = nullptr;
    }
    if (!main) {
        QMetaObject::invokeMethod(application, std::move(action), Qt::QueuedConnection);
        return;
    }
    auto timer = LMTimer::timerWithTimeInterval(0, [action = std::move(action)](LMTimer*) { action(); }, false);
    main->addTimer(timer.get(), LMRunLoopCommonModes);
}

} // namespace

void LMPerformOnMainThread(std::function<void()> action, bool waitUntilDone) {
    if (!action)
        LMException::raise(LMInvalidArgumentException, "nothing to perform");
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        LMException::raise(LMGenericException, "performing on the main thread before the application exists");
    if (waitUntilDone && LMRunLoop::isMainThread()) {
        action();
        return;
    }
    if (!waitUntilDone) {
        enqueueOnMainThread([action = std::move(action)] {
            try {
                action();
            } catch (...) {
                LMReportUncaughtException("a perform on the main thread");
            }
        });
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    enqueueOnMainThread([action = std::move(action), done] {
        try {
            action();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}
