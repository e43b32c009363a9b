// The device manager's bus notices.
#include "capture/KXAVCManager.h"

#include "capture/RKDeckControl.h"
#include "capture/RKVideoDeck.h"
#include "core/RKException.h"
#include "capture/RKVideoDeck1394.h"
#include "platform/tapelink/AVCDevice.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex gHandlersMutex;
KXAVCManager::Handlers gHandlers;
std::atomic<bool> gDiscovering{false};

KXAVCManager::Handlers CurrentHandlers()
{
    std::lock_guard lock(gHandlersMutex);
    return gHandlers;
}

} // namespace

KXAVCManager& KXAVCManager::sharedInstance()
{
    static KXAVCManager manager;
    return manager;
}

bool KXAVCManager::deviceDiscoveryInProgress() const { return gDiscovering.load(); }

void KXAVCManager::installHandlers(Handlers handlers)
{
    std::lock_guard lock(gHandlersMutex);
    gHandlers = std::move(handlers);
}

void KXAVCManager::processBusDidChange(int32_t code)
{
    if (gDiscovering.load())
        return;
    const Handlers handlers = CurrentHandlers();
    if (!handlers.onMainThread)
        return;
    if (code == 1) {
        handlers.onMainThread(
            [handlers] {
                if (handlers.dvOutIsOpen && handlers.dvOutIsOpen() && handlers.closeDVOutForBusReset)
                    handlers.closeDVOutForBusReset();
            },
            true);
    } else if (code == 2 && handlers.didLoseCameraConnection) {
        handlers.onMainThread(handlers.didLoseCameraConnection, false);
    }
    // The deck list is made again from the bus as it is now.
    handlers.onMainThread([] { KXAVCManager::sharedInstance().discoverDecks(); }, false);
}

void KXAVCManager::discoverDecks()
{
    gDiscovering = true;
    try {
        RKRefreshDeckList(0, 0);
        if (RKGetCurrentDeck() == nullptr && RKCountDecks() > 0)
            RKSelectDeck(1);
    } catch (const RKException&) {
    } catch (const RKCameraException&) {
    }
    gDiscovering = false;
}

void KXAVCManager::listenToBus()
{
    KXAVCManagerSharedController().setBusResetHandler([] { KXAVCManagerBusDidChange(1); });
}

void KXAVCManagerBusDidChange(int32_t code) { KXAVCManager::sharedInstance().processBusDidChange(code); }
