/*
 * Lets the camera export work on the program's monitor, play head and windows, and passes device
 * notices to the export controller. The monitor is looked up afresh for each request, so it may
 * come and go: without one, commands to it are dropped and movie requests return an empty
 * reference. install comes first and must run on the main thread, because it records the calling
 * thread as such. Alerts block until answered and come back as 1 or 2.
 */
#include "CameraExportNeighbours.h"

#include "capture/KXAVCManager.h"
#include "media/KXKSMovie.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/StringUtil.h"
#include "shell/KXAppController.h"
#include "timeline/KXMainMovie.h"
#include "timeline/KXMonitor.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXPlayHeadMgr.h"

#include <pthread.h>

namespace {

// Holds the thread that initialised the program's statics until install replaces it.
pthread_t gMainThread = pthread_self();

} // namespace

void CameraExportNeighbours::install()
{
    gMainThread = pthread_self();
    // A plain pointer to this object is handed over, so the object must live as long as the
    // controller may call it.
    KXCameraExportController::setServices(this);
    KXAVCManager::Handlers handlers;
    handlers.dvOutIsOpen = [] { return KXCameraExportController::DVOutIsOpen(); };
    handlers.closeDVOutForBusReset = [] { KXCameraExportController::closeDVOutAfterBusReset(); };
    handlers.didLoseCameraConnection = [] { KXCameraExportController::didLoseCameraConnection(); };
    handlers.onMainThread = [](std::function<void()> work, bool wait) {
        // Work to be waited for is run in place when already on the main thread, since waiting
        // there for its own queue could block for good. Without waiting, it is queued even from
        // the main thread.
        if (wait && pthread_equal(pthread_self(), gMainThread)) {
            work();
            return;
        }
        LMPerformOnMainThread(std::move(work), wait);
    };
    // Handlers go in before listening and discovery start, so that even the first notice finds
    // them in place.
    KXAVCManager::sharedInstance().installHandlers(std::move(handlers));
    KXAVCManager::sharedInstance().listenToBus();
    KXAVCManager::sharedInstance().discoverDecks();
}

void CameraExportNeighbours::stopMonitor()
{
    if (KXMonitor* monitor = mMonitor())
        if (KXMovieView* view = monitor->movieView())
            view->stop(nullptr);
}

LMRef<KXKSMovie> CameraExportNeighbours::generateProjectMovieSuitableForExport(bool showInMonitor)
{
    KXMonitor* monitor = mMonitor();
    return monitor ? monitor->generateProjectMovieSuitableForExport(showInMonitor) : LMRef<KXKSMovie>();
}

LMRef<KXKSMovie> CameraExportNeighbours::monitorMovie()
{
    KXMonitor* monitor = mMonitor();
    KXMovieView* view = monitor ? monitor->movieView() : nullptr;
    // No monitor, no view and no movie all come back as the same empty reference, so callers need
    // a single test.
    return view ? LMRef<KXKSMovie>(view->movie()) : LMRef<KXKSMovie>();
}

void CameraExportNeighbours::setMonitorMovie(KXKSMovie* movie)
{
    if (KXMonitor* monitor = mMonitor())
        monitor->setMonitorMovie(movie);
}

void CameraExportNeighbours::displayMovieView()
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->displayMovieView();
}

void CameraExportNeighbours::setCameraMode(bool on) { KXAppController::setCameraMode(on); }

void CameraExportNeighbours::gotoBeginning()
{
    // Rewinds the movie itself; the play head is moved separately, through setPlayHead.
    if (KXMonitor* monitor = mMonitor())
        if (KXMovieView* view = monitor->movieView())
            if (KXKSMovie* movie = view->movie())
                SetMovieTimeValue(movie->KSMovie(), 0);
}

void CameraExportNeighbours::setPlayHead(int32_t frame)
{
    KXMonitor* monitor = mMonitor();
    KXPlayHeadMgr::setPlayHead(frame, monitor ? monitor->movieView() : nullptr, KXPlayHeadFlagIncremental);
}

void CameraExportNeighbours::setPlayHeadAtFirstSelectedClip()
{
    KXMonitor* monitor = mMonitor();
    KXPlayHeadMgr::setPlayHeadAtFirstSelectedRKClipWithSender(monitor ? monitor->movieView() : nullptr);
    // Read back after the move, so the offset is where the play head really landed.
    // offsetFromFirstClip returns it until the next call.
    mFirstClipOffset = KXPlayHeadMgr::playHead();
}

void CameraExportNeighbours::updateMainMovie()
{
    if (KXMonitor* monitor = mMonitor())
        if (KXMainMovie* main = monitor->mainMovie())
            main->update();
}

int32_t CameraExportNeighbours::runAlert(const char* titleKey, const char* messageKey, const char* defaultKey,
                                         const char* alternateKey)
{
    // The message is looked up here, because the other method takes finished text and ignores its
    // message key.
    return runAlertWithMessage(titleKey, messageKey, StringUtil::localizedString(messageKey)->utf8(), defaultKey,
                               alternateKey);
}

int32_t CameraExportNeighbours::runAlertWithMessage(const char* titleKey, const char*, const std::string& message,
                                                    const char* defaultKey, const char* alternateKey)
{
    const auto text = [](const char* key) { return StringUtil::localizedString(key); };
    // A sheet on the project window, as the program's other alerts; a
    // window that cannot take one (hidden, a sheet up, another window
    // modal) leaves the alert standing alone.
    KXAppController* controller = KXAppController::sharedInstance();
    LMWindow* parent = controller ? controller->projectWindow() : nullptr;
    LMApplication& app = LMApplication::sharedApplication();
    if (!parent || !parent->isVisible() || parent->isSheet() || parent->attachedSheet() ||
        (app.modalWindow() && app.modalWindow() != parent)) {
        // The default key must be given, as it is looked up without a check; only the alternate
        // key may be null.
        const int32_t answer =
            LMRunInformationalAlertPanel(text(titleKey).get(), LMString::string(message).get(), text(defaultKey).get(),
                                         alternateKey ? text(alternateKey).get() : nullptr, nullptr);
        // Anything but the default button gives 2, matching what the sheet below returns.
        return answer == LMAlertDefaultReturn ? 1 : 2;
    }
    auto alert = LMMake<LMAlert>();
    alert->setAlertStyle(LMInformationalAlertStyle);
    alert->setMessageText(text(titleKey).get());
    if (!message.empty())
        alert->setInformativeText(LMString::string(message).get());
    // Order matters: the default button is added first, so it is the one reported as the first
    // button.
    alert->addButtonWithTitle(text(defaultKey)->utf8());
    if (alternateKey)
        alert->addButtonWithTitle(text(alternateKey)->utf8());
    // Starting a sheet does not wait for an answer. The modal run below does, until this callback
    // stops it with the button's code, which it then returns.
    alert->beginSheetModalForWindow(parent, [&app](int32_t code) { app.stopModalWithCode(code); });
    const int32_t code = app.runModalForWindow(alert->window());
    return code == LMAlertFirstButtonReturn ? 1 : 2;
}
