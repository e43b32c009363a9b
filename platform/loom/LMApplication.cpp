#include "platform/loom/LMApplication.h"

#include "platform/loom/LMLateReleasePool.h"
#include "platform/loom/LMNotificationCenter.h"
#include "platform/loom/LMUncaughtException.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each delivered event is one turn: what its handlers release late goes
// when the handling ends, and events of a nested loop get turns of their own.
class TorvelQtApplication final : public QApplication {
public:
    TorvelQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        LMLateReleasePool turn;
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            LMReportUncaughtException("an event handler");
            return false;
        }
    }
};

struct ApplicationArguments {
    int argc = 1;
    std::vector<char*> argv;
    std::string name = "torvel";
};

ApplicationArguments& applicationArguments() {
    static ApplicationArguments arguments;
    return arguments;
}

void chooseOffscreenWithoutDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland) && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Qt's application object must not be destroyed from an exit handler (Qt
// tears down its own globals first) nor before the run loops' timers, which
// live until their threads end; so it stays, reachable, until the process ends.
TorvelQtApplication* sQtApplication = nullptr;

void makeQtApplication(int argc, char** argv) {
    if (sQtApplication || QCoreApplication::instance())
        return;
    chooseOffscreenWithoutDisplay();
    ApplicationArguments& arguments = applicationArguments();
    if (argc > 0 && argv) {
        arguments.argc = argc;
        arguments.argv.assign(argv, argv + argc);
    } else {
        arguments.argc = 1;
        arguments.argv = {arguments.name.data()};
    }
    arguments.argv.push_back(nullptr);
    sQtApplication = new TorvelQtApplication(arguments.argc, arguments.argv.data());
    QCoreApplication::setApplicationName("Torvel");
    QCoreApplication::setOrganizationName("Torvel");
}

} // namespace

LMApplication& LMApplication::sharedApplication() {
    static LMApplication application;
    makeQtApplication(0, nullptr);
    return application;
}

bool LMApplication::isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

int LMApplicationMain(int argc, char** argv, LMApplicationDelegate* delegate) {
    makeQtApplication(argc, argv);
    LMApplication::sharedApplication();
    QTimer::singleShot(0, [delegate] {
        if (delegate)
            delegate->applicationDidFinishLaunching();
        LMNotificationCenter::defaultCenter().postNotificationName(LMApplicationDidFinishLaunchingNotification);
    });
    QMetaObject::Connection termination = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [delegate] {
        LMLateReleasePool pool;
        try {
            if (delegate)
                delegate->applicationWillTerminate();
            LMNotificationCenter::defaultCenter().postNotificationName(LMApplicationWillTerminateNotification);
        } catch (...) {
            LMReportUncaughtException("the application's termination");
        }
    });
    int status = QApplication::exec();
    QObject::disconnect(termination);
    return status;
}

void LMApplicationTerminate(int status) {
    QCoreApplication::exit(status);
}
