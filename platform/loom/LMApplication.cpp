#include "platform/loom/LMApplication.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>

int LMApplicationMain(int argc, char** argv, LMApplicationDelegate* delegate) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland) && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Torvel");
    QApplication::setOrganizationName("Torvel");
    if (delegate) {
        QTimer::singleShot(0, [delegate] { delegate->applicationDidFinishLaunching(); });
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [delegate] { delegate->applicationWillTerminate(); });
    }
    return QApplication::exec();
}

void LMApplicationTerminate(int status) {
    QCoreApplication::exit(status);
}
