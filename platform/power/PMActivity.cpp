#include "platform/power/PMActivity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
// A bus call that gets no answer gives up after this long.
constexpr int kCallTimeoutMilliseconds = 2000;

// The inhibitor lock is the descriptor the login manager hands out; closing
// it lets the lock go.
struct ActivityLock {
    QDBusUnixFileDescriptor descriptor;
    std::unique_ptr<QTimer> release;
};

ActivityLock& TheLock()
{
    static ActivityLock lock;
    return lock;
}

} // namespace

// Receives the login manager's signal on the main thread.
class PMSleepWatcher : public QObject {
    Q_OBJECT
public:
    PMSleepHandler handler;
public Q_SLOTS:
    void prepareForSleep(bool goingToSleep)
    {
        if (handler)
            handler(goingToSleep);
    }
};

namespace {

std::unique_ptr<PMSleepWatcher>& TheWatcher()
{
    static std::unique_ptr<PMSleepWatcher> watcher;
    return watcher;
}

} // namespace

OSErr UpdateSystemActivity(uint8_t activity)
{
    if (activity != UsrActivity)
        return paramErr;
    ActivityLock& lock = TheLock();
    if (!lock.descriptor.isValid()) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return kPMUnavailableErr;
        QDBusMessage call = QDBusMessage::createMethodCall(kLoginService, kLoginPath, kLoginManager, "Inhibit");
        call << QStringLiteral("idle") << QCoreApplication::applicationName()
             << QStringLiteral("Importing from a camera") << QStringLiteral("block");
        QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallTimeoutMilliseconds);
        if (!reply.isValid() || !reply.value().isValid())
            return kPMUnavailableErr;
        lock.descriptor = reply.value();
    }
    // Each report keeps the lock for the hold time again.
    if (!lock.release) {
        lock.release = std::make_unique<QTimer>();
        lock.release->setSingleShot(true);
        QObject::connect(lock.release.get(), &QTimer::timeout, [] { PMEndSystemActivity(); });
        // The timer goes before the application it runs in.
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, [] {
                PMEndSystemActivity();
                TheLock().release.reset();
            });
    }
    lock.release->start(kPMActivityHoldSeconds * 1000);
    return noErr;
}

bool PMSystemActivityHeld()
{
    return TheLock().descriptor.isValid();
}

void PMEndSystemActivity()
{
    ActivityLock& lock = TheLock();
    lock.descriptor = QDBusUnixFileDescriptor();
    if (lock.release)
        lock.release->stop();
}

bool PMWatchSleep(PMSleepHandler handler)
{
    std::unique_ptr<PMSleepWatcher>& watcher = TheWatcher();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (watcher) {
        bus.disconnect(kLoginService, kLoginPath, kLoginManager, "PrepareForSleep", watcher.get(),
                       SLOT(prepareForSleep(bool)));
        watcher.reset();
    }
    if (!handler)
        return true;
    if (!bus.isConnected())
        return false;
    watcher = std::make_unique<PMSleepWatcher>();
    watcher->handler = std::move(handler);
    // Any sender may emit the signal on the bus; only the login manager's
    // own name is listened to.
    if (!bus.connect(kLoginService, kLoginPath, kLoginManager, "PrepareForSleep", watcher.get(),
                     SLOT(prepareForSleep(bool)))) {
        watcher.reset();
        return false;
    }
    return true;
}

#include "PMActivity.moc"
