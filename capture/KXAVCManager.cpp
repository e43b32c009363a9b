// The device manager's bus notices.
#include "capture/KXAVCManager.h"

#include "capture/RKCaptureSession.h"
#include "capture/RKDeckClock.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoDeck.h"
#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "media/KXVideoBridge.h"
#include "capture/RKVideoDeck1394.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/quickvane/Quickvane.h"
#include "platform/tapelink/AVCDevice.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex gHandlersMutex;
KXAVCManager::Handlers gHandlers;
std::atomic<bool> gDiscovering{false};
// A bus change that came while the list was being made: the list is made
// again once more when that ends, so no change is lost.
std::atomic<bool> gRescanPending{false};
std::atomic<bool> gCaptureEndHeld{false};
std::mutex gTerminationMutex;
KXRepeatedTermination gRepeatedTermination;
bool gTweencodeAlertShown = false;
bool gQuickvaneChecked = false;
bool gQuickvaneMissing = false;

// The current deck stops being current when it is an HDV camcorder: without
// the decoder it cannot be captured.
void ForgetCurrentHDVDeck()
{
    CRKVideoDeck* deck = RKGetCurrentDeck();
    const Tapelink::AVCDevice* device = deck ? deck->GetDevice() : nullptr;
    if (device != nullptr && device->isMPEGDevice())
        RKSetCurrentDeck(nullptr);
}

// A camera that has left the bus stops being the current deck, its capture
// ended first; the first deck left then becomes current.
void ForgetCurrentDeckWhenGone()
{
    CRKVideoDeck* current = RKGetCurrentDeck();
    if (current == nullptr || gCaptureEndHeld.load())
        return;
    for (int32_t n = 1; n <= RKCountDecks(); ++n)
        if (RKGetNthDeck(n) == current)
            return;
    try {
        if (RKGetCaptureState() != 0)
            RKEndDVCapture(0, 0);
    } catch (const RKException&) {
    } catch (const RKCameraException&) {
    }
    RKSetCurrentDeck(nullptr);
}

// The decks of the list in their order.
std::vector<CRKVideoDeck*> ListedDecks()
{
    std::vector<CRKVideoDeck*> decks;
    for (int32_t n = 1; n <= RKCountDecks(); ++n)
        decks.push_back(RKGetNthDeck(n));
    return decks;
}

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
    if (gDiscovering.load()) {
        gRescanPending = true;
        // The discovery may have ended between the two looks, after its
        // last look at the mark: then nobody would make the list again
        // until the next change, so this change goes on as if none ran.
        if (gDiscovering.load())
            return;
    }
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
    if (gDiscovering.exchange(true)) {
        gRescanPending = true;
        return;
    }
    bool changed = false;
    for (;;) {
        gRescanPending = false;
        const int32_t before = RKCountDecks();
        const std::vector<CRKVideoDeck*> decksBefore = ListedDecks();
        bool compatible = true;
        try {
            RKRefreshDeckList(0, 0);
            ForgetCurrentDeckWhenGone();
            if (RKGetCurrentDeck() == nullptr && RKCountDecks() > 0) {
                RKSelectDeck(1);
                // The selected number may be 1 already (the deck that left
                // had it): the first deck is made current all the same.
                if (RKGetCurrentDeck() == nullptr)
                    RKSetCurrentDeck(RKGetNthDeck(1));
            }
            compatible = validateCurrentDeck();
        } catch (const RKException&) {
        } catch (const RKCameraException&) {
        }
        // A camera came or went, or the one there was refused: the camera
        // menu and the mode switch hear of it.
        // A deck swapped for another within one scan leaves the count as
        // it was: the list itself tells.
        changed = changed || RKCountDecks() != before || ListedDecks() != decksBefore || !compatible;
        if (gRescanPending.exchange(false))
            continue;
        gDiscovering = false;
        // A change marked after the last look but before the flag fell is
        // seen here (or by the change itself, which then finds the flag
        // down and asks for a discovery of its own).
        if (!gRescanPending.load() || gDiscovering.exchange(true))
            break;
    }
    if (changed) {
        if (std::getenv("TORVEL_TRACE_CAMERA") != nullptr)
            std::fprintf(stderr, "camera: camera list changed (%d decks)\n", static_cast<int>(RKCountDecks()));
        LMNotificationCenter::defaultCenter().postNotificationName(KXCameraListDidChangeNotification);
    }
}

bool KXAVCManager::validateCurrentDeck()
{
    CRKVideoDeck* deck = RKGetCurrentDeck();
    if (deck == nullptr)
        return true;
    const uint8_t format = RKGetDeckVideoFormat(deck);
    if (format == 0) {
        RKSetCurrentDeck(nullptr);
        return true;
    }
    bool compatible = KXCameraFormatIsCompatible(format);
    // Without a project the deck stays until one opens, which checks the
    // list again (`validateDeckList`).
    if (!RKIsProjectOpen())
        return compatible;
    RKMediaLayerServices& media = RKMediaLayer();
    const bool needsCodec = media.formatRequiresTweencode(format);
    const bool codec = !needsCodec || RKCapture().isTweencodeInstalled();
    if (!RKProjectVideoFormatIsValid()) {
        RKSetProjectVideoFormat(format);
        compatible = true;
    } else if (RKIsProjectEmpty(RKGetProject())) {
        // An empty project takes the camera's format, unless that needs a
        // codec or a processor the machine lacks.
        if (!compatible) {
            if (needsCodec && (!codec || RKGetCPUType() == 0x108)) {
                RKSetCurrentDeck(nullptr);
                return false;
            }
            RKSetProjectVideoFormat(format);
            compatible = true;
        }
    } else if (!compatible) {
        // A project with clips keeps its format: the camera is not taken.
        RKSetCurrentDeck(nullptr);
        return false;
    }
    if (needsCodec && !codec) {
        if (!gTweencodeAlertShown) {
            gTweencodeAlertShown = true;
            RKCameraMode().alertWithKeys(2, "missingTweencode-title", "missingTweencode-msg");
        }
        RKSetCurrentDeck(nullptr);
        return false;
    }
    return compatible;
}

bool KXAVCManager::validateDeckList(int32_t previousCount)
{
    const int32_t count = RKCountDecks();
    CRKVideoDeck* candidate = nullptr;
    if (count == 1) {
        candidate = RKGetNthDeck(1);
    } else if (count > 1) {
        const int32_t selected = RKGetSelectedDeckNumber();
        candidate = RKGetNthDeck(selected >= 1 && selected <= count ? selected : 1);
    }
    RKSetCurrentDeck(candidate);
    bool compatible = true;
    try {
        compatible = validateCurrentDeck();
    } catch (const RKException&) {
        RKSetCurrentDeck(nullptr);
    } catch (const RKCameraException&) {
        RKSetCurrentDeck(nullptr);
    }
    if (std::getenv("TORVEL_TRACE_CAMERA") != nullptr)
        std::fprintf(stderr, "camera: deck list checked (%d decks, format %d, %s)\n", static_cast<int>(count),
                     candidate ? static_cast<int>(RKGetDeckVideoFormat(candidate)) : 0,
                     RKGetCurrentDeck() ? "taken" : compatible ? "none current" : "refused");
    if (count != previousCount || !compatible) {
        if (std::getenv("TORVEL_TRACE_CAMERA") != nullptr)
            std::fprintf(stderr, "camera: camera list changed (%d decks%s)\n", static_cast<int>(count),
                         compatible ? "" : ", camera refused");
        LMNotificationCenter::defaultCenter().postNotificationName(KXCameraListDidChangeNotification);
    }
    return compatible;
}

void KXAVCManager::holdCaptureEnd(bool held) { gCaptureEndHeld = held; }

bool KXAVCManager::forgetIncompatibleCurrentDeck()
{
    CRKVideoDeck* deck = RKGetCurrentDeck();
    if (deck == nullptr || KXCameraFormatIsCompatible(RKGetDeckVideoFormat(deck)))
        return true;
    RKSetCurrentDeck(nullptr);
    return false;
}

void KXAVCManager::listenToBus()
{
    Tapelink::AVCDeviceController& controller = KXAVCManagerSharedController();
    controller.setBusResetHandler([] { KXAVCManagerBusDidChange(1); });
    controller.setDeviceMessageHandler([](Tapelink::AVCDevice* device, uint32_t messageType) {
        KXAVCManager::sharedInstance().deviceMessage(device, messageType);
    });
}

bool KXRepeatedTermination::shouldHandle(const void* device, uint32_t nowTicks)
{
    if (device != nullptr && device == mLastDevice && nowTicks - mLastTick <= 90) {
        mLastTick = nowTicks;
        return false;
    }
    mLastDevice = device;
    mLastTick = nowTicks;
    return true;
}

void KXAVCManager::deviceMessage(Tapelink::AVCDevice* device, uint32_t messageType)
{
    if (messageType == Tapelink::kIOMessageServiceIsResumed) {
        processBusDidChange(1);
        return;
    }
    const bool terminated = messageType == Tapelink::kIOMessageServiceIsTerminated;
    if (!terminated && messageType != Tapelink::kIOMessageServiceIsRequestingClose)
        return;
    const Handlers handlers = CurrentHandlers();
    if (!handlers.onMainThread)
        return;
    // The current deck is the main thread's.
    auto isCurrentDevice = [device] {
        CRKVideoDeck* deck = RKGetCurrentDeck();
        return deck != nullptr && deck->GetDevice() == device;
    };
    if (!terminated) {
        bool current = false;
        handlers.onMainThread([&] { current = isCurrentDevice(); }, true);
        if (!current)
            return;
    }
    bool handled = false;
    {
        std::lock_guard lock(gTerminationMutex);
        handled = gRepeatedTermination.shouldHandle(device, RKDeckTicks());
    }
    if ((!handled || gDiscovering.load()) && terminated && handlers.dvOutIsOpen && handlers.didLoseCameraConnection) {
        // DV output to the camera hears of every device that leaves, also
        // of one whose message is passed over as a repeat or comes while
        // the list is being made (which passes the bus change over): an
        // export must not go on writing to a camera that is gone.
        handlers.onMainThread(
            [handlers] {
                if (handlers.dvOutIsOpen())
                    handlers.didLoseCameraConnection();
            },
            false);
    }
    if (!handled) {
        if (std::getenv("TORVEL_TRACE_CAMERA") != nullptr)
            std::fprintf(stderr, "camera: device message 0x%08X repeated, passed over\n", messageType);
        return;
    }
    if (std::getenv("TORVEL_TRACE_CAMERA") != nullptr)
        std::fprintf(stderr, "camera: device message 0x%08X\n", messageType);
    // A capture from the device that went ends before the list is made
    // again (unless the camera view's wait for the decoder holds its end).
    handlers.onMainThread(
        [isCurrentDevice] {
            if (RKGetCaptureState() == 0 || gCaptureEndHeld.load() || !isCurrentDevice())
                return;
            try {
                RKEndDVCapture(0, 0);
            } catch (const RKException&) {
            } catch (const RKCameraException&) {
            }
        },
        true);
    processBusDidChange(2);
}

void KXAVCManagerBusDidChange(int32_t code) { KXAVCManager::sharedInstance().processBusDidChange(code); }

bool KXQuickvaneVersionIsUsable(const std::string& bundleVersion)
{
    // "major.minor[.more]", each part a number of its own: 2.10 is later
    // than 2.2.
    auto number = [](const std::string& text, size_t& at, uint64_t& value) {
        const size_t start = at;
        value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9)
            value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
        return at > start;
    };
    size_t at = 0;
    uint64_t major = 0;
    uint64_t minor = 0;
    if (!number(bundleVersion, at, major))
        return false;
    if (at < bundleVersion.size() && bundleVersion[at] == '.') {
        ++at;
        if (!number(bundleVersion, at, minor))
            return false;
    }
    return major > 2 || (major == 2 && minor >= 2);
}

bool KXAVCManager::isQuickvaneInstalled()
{
    if (gQuickvaneChecked) {
        if (gQuickvaneMissing)
            ForgetCurrentHDVDeck();
        return !gQuickvaneMissing;
    }
    gQuickvaneChecked = true;
    bool usable = false;
    if (LMBundle* bundle = LMBundle::bundleWithPath(QuickvaneFrameworkPath())) {
        try {
            bundle->load();
            std::string version;
            if (LMRef<LMObject> value = bundle->objectForInfoDictionaryKey("LCBundleVersion"))
                if (auto* text = dynamic_cast<LMString*>(value.get()))
                    version = text->utf8();
            usable = KXQuickvaneVersionIsUsable(version);
        } catch (const LMException&) {
            usable = false;
        }
    }
    if (!usable) {
        gQuickvaneMissing = true;
        RKCameraMode().alertWithKeys(2, "missingQuickvane-title", "missingQuickvane-msg");
        ForgetCurrentHDVDeck();
    }
    return usable;
}
