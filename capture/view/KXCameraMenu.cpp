// The camera menu of the camera-mode view: the IEEE 1394 decks (from the
// deck list) on top, the web cameras (every input of the grabber's devices)
// below, kept current as devices come and go. The web-camera part is found
// on a thread of its own, which only reads the devices; the menu and its
// entries are changed on the main thread, both under the grabber lock.
#include "capture/view/KXSeqGrabberView.h"

#include "capture/RKCaptureSession.h"
#include "capture/RKDeckClock.h"
#include "capture/RKDeckControl.h"
#include "capture/DVDeckStateChecker.h"
#include "capture/KXAVCManager.h"
#include "capture/RKVideoDeck.h"
#include "capture/RKVideoDeck1394.h"
#include "platform/tapelink/AVCDevice.h"
#include "capture/view/IIDCNotifier.h"
#include "capture/view/KXWebCameraRules.h"
#include "capture/view/KXWebCameraState.h"
#include "core/KXObjectBridge.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "media/KXVideoBridge.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMHelpViewer.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXAlerts.h"
#include "shell/KXAppController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// RKDeckTicks value at the last rebuild of the deck items; updateAVCCamerasInCameraMenu uses it to
// keep rebuilds at least 60 ticks apart.
uint32_t sLastAVCMenuUpdateTick = 0;
// Needed beside the tick: with the tick still 0, a first call at tick 30 would get 30 - 0, less
// than 60, and be turned away with no deck items built.
bool sAVCMenuBuilt = false;

// The rebuild threads, joined when the program quits.
std::mutex sScanThreadsLock;
// Holds the scan threads until the program ends. A std::thread destroyed while joinable calls
// std::terminate, so the destructor has to settle each one.
struct ScanThreadList {
    // Threads that did not end in time are let go, not waited for.
    ~ScanThreadList()
    {
        // An entry whose ended flag is set has finished its work, so its join returns almost at
        // once; one still scanning is detached so that quitting does not hang on it.
        for (KXEndingThread& entry : threads)
            if (entry.thread.joinable())
                entry.ended->load() ? entry.thread.join() : entry.thread.detach();
    }
    std::vector<KXEndingThread> threads;
};
// The list is built on first use. The callers hold sScanThreadsLock while they touch the returned
// reference, and a new caller must too.
std::vector<KXEndingThread>& ScanThreads()
{
    static ScanThreadList list;
    return list.threads;
}
// How long a camera scan is waited for before the program goes on without
// it (a camera that does not answer its listing).
constexpr double kCameraScanWait = 10.0;

bool TracingCameraMenu()
{
    // Read once, at the first call. The variable only has to exist, so an empty value turns the
    // trace on as well.
    static const bool tracing = std::getenv("TORVEL_TRACE_CAMERA") != nullptr;
    return tracing;
}

// Falls back to the key itself when no text comes back, so the caller gets a string to show in
// either case.
std::string LocalizedText(const char* key)
{
    LMRef<LMString> text = KXLocalizedString(key);
    return text ? text->utf8() : std::string(key);
}

// Checks that each lead byte is followed by the continuation bytes it announces. C3 A9 passes: C3
// >> 5 is 6, so two bytes are due, and A9 & C0 is 80. A lone E9 at the end fails: E9 >> 4 is 14,
// so three bytes are due and one is left. Empty text passes, which is why the deck menu tests for
// an empty name separately.
bool IsValidUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The web cameras and the built-in microphone the grabber sees now.
struct WebCameraScan {
    std::vector<KXCameraMenuEntry> entries;
    std::string builtInCameraName;
    // Stays -1, with the name empty, when no built-in camera is found;
    // updateIIDCCamerasInCameraMenu tests the name, not the number.
    int16_t builtInCameraInput = -1;
    std::string builtInMicrophoneName;
    int16_t builtInMicrophoneInput = -1;
};

// Lists the devices through a grabber of its own, opened and closed here, so the view's
// mSeqGrabber is not involved. The caller holds the grabber lock. When no component is found or it
// cannot be opened, the scan comes back empty, which the menu cannot tell from having no cameras.
WebCameraScan ScanWebCameras()
{
    WebCameraScan scan;
    const ComponentDescription wanted{SeqGrabComponentType, 0, kPlatformManufacturer, 0, 0};
    Component component = FindNextComponent(nullptr, &wanted);
    SeqGrabComponent grabber = component ? OpenComponent(component) : nullptr;
    if (grabber == nullptr)
        return scan;
    SGChannel video = nullptr;
    SGChannel sound = nullptr;
    // The sound channel is asked for inside this branch, so without a video channel no microphone
    // is looked for either.
    if (SGInitialize(grabber) == noErr && SGNewChannel(grabber, SGVideoChannelType, &video) == noErr && video) {
        SGDeviceList devices;
        if (SGGetChannelDeviceList(video, &devices) == noErr) {
            for (const SGDevice& device : devices) {
                if (!device.available || device.inputs.empty() || !KXIsWebCameraDeviceName(device.name))
                    continue;
                for (const SGDeviceInput& input : device.inputs) {
                    if (!input.available)
                        continue;
                    KXCameraMenuEntry entry;
                    entry.kind = KXCameraMenuEntry::kWebCamera;
                    entry.deviceName = KXCutNameAtCharacter(device.name, 255);
                    entry.inputName = KXCutNameAtCharacter(input.name, 63);
                    // The device's own number for the input, not its place in the list:
                    // unavailable inputs are skipped, so the two can differ.
                    entry.inputIndex = input.number;
                    entry.isBuiltIn = KXIsBuiltInCameraName(input.name);
                    // A built-in camera is recognised by the name of its input, the microphone
                    // further down by the name of its device. With several matches the last one
                    // stays.
                    if (entry.isBuiltIn) {
                        scan.builtInCameraName = KXCutNameAtCharacter(device.name, 63);
                        scan.builtInCameraInput = input.number;
                    }
                    scan.entries.push_back(std::move(entry));
                }
            }
        }
        if (SGNewChannel(grabber, SGSoundChannelType, &sound) == noErr && sound) {
            SGDeviceList microphones;
            if (SGGetChannelDeviceList(sound, &microphones) == noErr)
                for (const SGDevice& device : microphones) {
                    if (!device.available || !KXIsWebCameraDeviceName(device.name) ||
                        !KXIsBuiltInCameraName(device.name))
                        continue;
                    for (const SGDeviceInput& input : device.inputs)
                        if (input.available) {
                            scan.builtInMicrophoneName = KXCutNameAtCharacter(device.name, 63);
                            scan.builtInMicrophoneInput = input.number;
                        }
                }
        }
    }
    // The channels came from this grabber, so they are disposed of before it is closed. Either may
    // still be null if the setup stopped early.
    if (video)
        SGDisposeChannel(grabber, video);
    if (sound)
        SGDisposeChannel(grabber, sound);
    CloseComponent(grabber);
    return scan;
}

} // namespace

// Null is accepted and leaves the view without a button. The handler holds a bare this, so the
// view must outlive any click on the button.
void KXSeqGrabberView::setCameraMenuButton(LMButton* button)
{
    mCameraMenuButton = button;
    if (mCameraMenuButton)
        mCameraMenuButton->setActionHandler([this](LMObject* sender) { showCameraMenu(sender); });
    updateCameraMenuButton();
}

// Holds the grabber lock for the whole scan, so a menu rebuild or selectCamera on the main thread
// waits until the listing is over.
void KXSeqGrabberView::updateIIDCCamerasInCameraMenu()
{
    // Declared outside the locked block because its entries are moved into the main-thread call
    // after the lock is released.
    WebCameraScan scan;
    {
        std::lock_guard hold(KXGrabberLock());
        scan = ScanWebCameras();
        KXWebCameraGlobals& state = KXWebCameraState();
        // Only a camera that was found overwrites the stored one; a scan without it leaves the
        // last name and input number in place. The microphone is treated the same way.
        if (!scan.builtInCameraName.empty()) {
            state.builtInCameraName = scan.builtInCameraName;
            state.builtInCameraInput = scan.builtInCameraInput;
        }
        if (!scan.builtInMicrophoneName.empty()) {
            state.builtInMicrophoneName = scan.builtInMicrophoneName;
            state.builtInMicrophoneInput = scan.builtInMicrophoneInput;
        }
    }
    // The menu is the main thread's.
    LMPerformOnMainThread(
        [view = this, entries = std::move(scan.entries)] {
            // The view may be gone by the time this runs, so the pointer is compared with the
            // current shared view before it is used.
            if (KXSeqGrabberView::shared() == view)
                view->rebuildWebCameraItems(entries);
        },
        false);
}

void KXSeqGrabberView::rebuildWebCameraItems(const std::vector<KXCameraMenuEntry>& entries)
{
    {
        std::lock_guard hold(KXGrabberLock());
        KXWebCameraGlobals& state = KXWebCameraState();
        // The web cameras' items go, the decks' stay.
        for (int32_t i = mCameraListMenu->numberOfItems() - 1; i >= 0; --i) {
            // Counting down keeps the index right: removing item i shifts only the items after it,
            // which have been visited already.
            LMMenuItem* item = mCameraListMenu->itemAtIndex(i);
            auto found = state.menuRecords.find(item->tag());
            // An item without a record counts as a web camera's here and as a deck's in
            // updateAVCCamerasInCameraMenu, so whichever rebuild runs first clears it away.
            if (found == state.menuRecords.end() || found->second.kind == KXCameraMenuEntry::kWebCamera) {
                if (found != state.menuRecords.end())
                    state.menuRecords.erase(found);
                mCameraListMenu->removeItemAtIndex(i);
            }
        }
        // Set for an empty list too; jxCamListDidChange and the grabber restart in
        // iidcEventOccured go by it.
        state.webCameraPresent = !entries.empty();
        // The number of items left, so the first place below the decks. It is not advanced in the
        // loop, so each entry pushes the earlier ones down: with two decks, cameras A and B end up
        // as deck, deck, B, A.
        const int32_t position = mCameraListMenu->numberOfItems();
        for (const KXCameraMenuEntry& entry : entries) {
            auto item = LMMake<LMMenuItem>(entry.inputName, nullptr, "");
            // Deck and web-camera items draw their tags from this one counter, so a tag leads to a
            // single record when selectCamera looks it up.
            item->setTag(++state.lastMenuTag);
            item->setHandler([this](LMMenuItem* chosen) { selectCamera(chosen); });
            const bool chosen = entry.deviceName == state.selectedCameraName &&
                                entry.inputIndex == state.selectedCameraInput;
            item->setState(chosen ? LMOnState : LMOffState);
            mCameraListMenu->insertItem(item.get(), std::min(position, mCameraListMenu->numberOfItems()));
            state.menuRecords[item->tag()] = entry;
        }
    }
    traceMenu();
    updateCameraMenuButton();
}

void KXSeqGrabberView::traceMenu() const
{
    if (!TracingCameraMenu())
        return;
    std::fprintf(stderr, "camera: menu");
    for (const auto& item : mCameraListMenu->itemArray())
        std::fprintf(stderr, " [%s]", item->title() ? item->title()->utf8().c_str() : "");
    std::fprintf(stderr, "\n");
}

// A call less than 60 ticks after the last rebuild returns without queuing another. After a
// rebuild at tick 1000, a call at 1059 does nothing and one at 1060 goes ahead. The subtraction is
// unsigned, so it stays right when the counter wraps: 0x10 - 0xFFFFFFF0 is 32.
void KXSeqGrabberView::updateAVCCamerasInCameraMenu()
{
    const uint32_t now = RKDeckTicks();
    if (sAVCMenuBuilt && now - sLastAVCMenuUpdateTick < 60)
        return;
    // An incompatible camera found while the automatic movie runs is
    // explained at once, once the menu is built.
    bool showIncompatible = false;
    {
        std::lock_guard hold(KXGrabberLock());
        KXWebCameraGlobals& state = KXWebCameraState();
        // Noted before the decks are asked, so a rebuild cut short by an exception counts towards
        // the 60 ticks as well.
        sAVCMenuBuilt = true;
        sLastAVCMenuUpdateTick = now;
        for (int32_t i = mCameraListMenu->numberOfItems() - 1; i >= 0; --i) {
            LMMenuItem* item = mCameraListMenu->itemAtIndex(i);
            auto found = state.menuRecords.find(item->tag());
            if (found == state.menuRecords.end() || found->second.kind == KXCameraMenuEntry::kDeck) {
                if (found != state.menuRecords.end())
                    state.menuRecords.erase(found);
                mCameraListMenu->removeItemAtIndex(i);
            }
        }
        // An exception that gets past the inner handlers ends the listing; the old deck items are
        // gone by then, and the new ones already inserted stay.
        try {
            // The current deck stays current while it is listed, its import
            // going on: one further down the list keeps its number as the
            // selected one; otherwise the selection goes back to none (the
            // first deck current). A current deck that left the bus is the
            // device manager's to let go.
            CRKVideoDeck* current = RKGetCurrentDeck();
            // Counts from 1, as the deck numbers do; 0 means there is no current deck or it is not
            // listed. With the third deck current, place becomes 3 and RKSelectDeck(3) keeps it
            // selected.
            int32_t place = 0;
            for (int32_t n = 1; n <= RKCountDecks() && place == 0; ++n)
                if (current != nullptr && RKGetNthDeck(n) == current)
                    place = n;
            if (current == nullptr || place == 1)
                RKSelectDeck(0);
            else if (place > 1)
                RKSelectDeck(place);
            // A camcorder of the other television standard stays listed
            // but is never the current deck.
            KXAVCManager::sharedInstance().forgetIncompatibleCurrentDeck();
            const int32_t count = RKCountDecks();
            for (int32_t n = 1; n <= count; ++n) {
                CRKVideoDeck* deck = RKGetNthDeck(n);
                if (deck == nullptr)
                    continue;
                auto* asked = dynamic_cast<CRKVideoDeck1394*>(deck);
                // Has to be read before RKGetDeckState, which may open the deck. A deck that is
                // not a CRKVideoDeck1394 counts as open, so nothing here tries to close it.
                const bool wasOpen = asked == nullptr || asked->IsDeviceOpen();
                // Preset to a state that is left out below, so a deck whose query throws is
                // skipped like one that reports 17.
                int32_t deckState = 17;
                try {
                    deckState = RKGetDeckState(deck, nullptr, false);
                } catch (const RKException&) {
                } catch (const RKCameraException&) {
                }
                if (deckState == 1 || deckState == 17) {
                    if (asked && !wasOpen) {
                        try {
                            asked->Close();
                        } catch (const RKException&) {
                        }
                    }
                    continue;
                }
                KXCameraMenuEntry entry;
                entry.kind = KXCameraMenuEntry::kDeck;
                // The place in the deck list, which selectCamera passes to RKSelectDeck. Skipped
                // decks leave gaps: if deck 1 is left out, the entry for deck 2 still says 2.
                entry.deckNumber = n;
                char name[257] = {};
                // Capped at 256 so that reading stays inside the 257-byte buffer; strnlen then
                // stops at the first zero byte if the reported length goes beyond the text.
                const uint32_t length = std::min<uint32_t>(RKGetDeckName(deck, name), 256);
                entry.deviceName.assign(name, strnlen(name, length));
                // An HDV camcorder delivers a transport stream, a DV one DV.
                const Tapelink::AVCDevice* device = deck->GetDevice();
                const bool hdv = device != nullptr && device->isMPEGDevice();
                std::string title = entry.deviceName;
                // Only the title is replaced; entry.deviceName keeps the bytes the deck gave.
                if (title.empty() || !IsValidUTF8(title))
                    title = LocalizedText(hdv ? "UnnamedHDVDeviceMenuName" : "UnnamedDVDeviceMenuName");
                auto item = LMMake<LMMenuItem>(title, nullptr, "");
                item->setTag(++state.lastMenuTag);
                // The handler decides what a click does: a deck that can be used is selected,
                // while one that cannot gets a suffix on its title and a handler that explains why
                // in an alert.
                if (KXCameraFormatIsCompatible(RKGetDeckVideoFormat(deck))) {
                    item->setHandler([this](LMMenuItem* chosen) { selectCamera(chosen); });
                    if (hdv) {
                        if (!RKIsHDVCapableMachine())
                            state.hdvTooSlowAlertPending = true;
                        if (!KXAVCManager::sharedInstance().isQuickvaneInstalled()) {
                            title += LocalizedText("cameraUnsupported-MenuText");
                            item->setTitle(std::string_view(title));
                            item->setHandler([this](LMMenuItem*) { quickvaneMissingCamera(nullptr); });
                        }
                    }
                } else if (hdv && RKGetCPUType() == 0x108) {
                    title += LocalizedText("cameraUnsupported-MenuText");
                    item->setTitle(std::string_view(title));
                    item->setHandler([this](LMMenuItem*) { unsupportedCamera(nullptr); });
                } else {
                    title += LocalizedText("cameraConnectWrongStd-MenuText");
                    item->setTitle(std::string_view(title));
                    item->setHandler([this](LMMenuItem*) { incompatibleCamera(nullptr); });
                    // Only noted here; the alert itself waits until the grabber lock has been
                    // released.
                    if (RKAutoreelMakerIsRunning())
                        showIncompatible = true;
                }
                // Each deck goes to the very top, above the web cameras and the decks inserted
                // before it, so decks 1, 2 and 3 read 3, 2, 1 downwards.
                mCameraListMenu->insertItem(item.get(), 0);
                // Decks that cannot be selected are recorded too: rebuildWebCameraItems takes an
                // item without a record for one of its own and would remove it.
                state.menuRecords[item->tag()] = entry;
                // A deck opened only to be asked its state is closed again.
                if (auto* deck1394 = dynamic_cast<CRKVideoDeck1394*>(deck); deck1394 && !wasOpen) {
                    try {
                        deck1394->Close();
                    } catch (const RKException&) {
                    }
                }
            }
        } catch (const RKException&) {
        } catch (const RKCameraException&) {
        } catch (const LMException&) {
        }
    }
    traceMenu();
    updateCameraMenuButton();
    if (showIncompatible)
        incompatibleCamera(nullptr);
}

void KXSeqGrabberView::updateCameraMenuButton()
{
    if (!mCameraMenuButton)
        return;
    const bool any = mCameraListMenu && mCameraListMenu->numberOfItems() > 0;
    // The button stays clickable: with an empty menu it switches to camera
    // mode instead.
    mCameraMenuButton->setState(any ? 1 : 0);
    mCameraMenuButton->setNeedsDisplay(true);
}

void KXSeqGrabberView::showCameraMenu(LMObject*)
{
    if (!mCameraListMenu || mCameraListMenu->numberOfItems() == 0) {
        KXAppController::setCameraMode(true);
        return;
    }
    // The menu is placed by a made-up mouse-down event, one button height off the button's origin:
    // with the origin at y 200 and a height of 24, the event is at y 176. Without a button in a
    // window the event stays null.
    LMRef<LMEvent> event;
    if (mCameraMenuButton && mCameraMenuButton->window()) {
        LMPoint origin = mCameraMenuButton->convertPointToView(LMPoint{0, 0}, nullptr);
        origin.y -= mCameraMenuButton->frame().size.height;
        event = LMEvent::mouseEventWithType(LMLeftMouseDown, origin, 0, 0, mCameraMenuButton->window(), 1);
    }
    LMView* content = window() ? window()->contentView() : this;
    LMMenu::popUpContextMenu(mCameraListMenu.get(), event.get(), content);
}

LMMenu* KXSeqGrabberView::menuForEvent(LMEvent*)
{
    return mCameraListMenu.get();
}

// Works out the record from the item's tag, then switches the deck selection, the web-camera
// selection and the grabber together. A null item is looked up as tag 0; a tag without a record
// beeps and changes nothing.
void KXSeqGrabberView::selectCamera(LMMenuItem* item)
{
    KXCameraMenuEntry entry;
    {
        std::lock_guard hold(KXGrabberLock());
        auto found = KXWebCameraState().menuRecords.find(item ? item->tag() : 0);
        if (found == KXWebCameraState().menuRecords.end()) {
            LMBeep();
            return;
        }
        // Copied, so a rebuild that erases the record once the lock is released does not pull it
        // from under the code below.
        entry = found->second;
    }
    KXWebCameraGlobals& state = KXWebCameraState();
    if (entry.kind == KXCameraMenuEntry::kDeck) {
        if (TracingCameraMenu())
            std::fprintf(stderr, "camera: chose deck %d \"%s\"\n", entry.deckNumber, entry.deviceName.c_str());
        RKSelectDeck(entry.deckNumber);
        state.selectedCameraName.clear();
        // With -1 here jxCamListDidChange no longer sees a chosen web camera and takes the grabber
        // down while a deck is current.
        state.selectedCameraInput = -1;
        setCameraStates(0, 0);
        // The recording is ended while the grabber it runs on still exists; the other methods here
        // that dispose of the grabber keep the same order.
        if (mSeqGrabber && gCaptureRecording)
            toggleCapture(this);
        disposeSGGrabber();
        if (!KXAppController::isInCameraMode())
            KXAppController::setCameraMode(true);
    } else {
        RKSelectDeck(0);
        state.selectedCameraName = KXCutNameAtCharacter(entry.deviceName, 63);
        state.selectedCameraInput = entry.inputIndex;
        if (TracingCameraMenu())
            std::fprintf(stderr, "camera: chose web camera \"%s\" input %d\n", state.selectedCameraName.c_str(),
                         entry.inputIndex);
        if (!KXAppController::isInCameraMode()) {
            KXAppController::setCameraMode(true);
        } else {
            changeCameraState(2);
            if (mSeqGrabber && gCaptureRecording)
                toggleCapture(this);
            disposeSGGrabber();
            // Set ahead of each initializeSGGrabber call in these methods; keep the two together.
            mSGInitializing = true;
            initializeSGGrabber();
            setNeedsDisplay(true);
        }
    }
    // Decks and web cameras share one check mark, so it is cleared from all items before the
    // chosen one gets it.
    for (const auto& each : mCameraListMenu->itemArray())
        each->setState(LMOffState);
    updateImportButton();
    if (item)
        item->setState(LMOnState);
}

// The sender is ignored, so updateAVCCamerasInCameraMenu can call this directly as well as from a
// menu item.
void KXSeqGrabberView::incompatibleCamera(LMObject*)
{
    KXAlertWithTitleAndMessageKeys(1, "cameraConnectWrongStd", "cameraConnectWrongStd-msg", false);
}

void KXSeqGrabberView::unsupportedCamera(LMObject*)
{
    KXAlertWithTitleAndMessageKeys(1, "cameraUnsupported-title", "cameraUnsupported-msg", false);
}

void KXSeqGrabberView::quickvaneMissingCamera(LMObject*)
{
    KXAlertWithTitleAndMessageKeys(1, "missingQuickvane-title", "missingQuickvane-msg", false);
}

void KXSeqGrabberView::showCameraConnectionHelp(LMObject*)
{
    const OSStatus shown =
        AHLookupAnchor(LocalizedText("TorvelHelp-bookName"), LocalizedText("TorvelHelp-cameraConnectionHelp"));
    if (TracingCameraMenu())
        std::fprintf(stderr, "camera: connection help (%d)\n", static_cast<int>(shown));
    if (shown != noErr)
        LMBeep();
}

// Any event ends a running recording, even one without a status, which reads as empty text. Only
// an added or removed device goes on to drop the grabber and start a scan.
void KXSeqGrabberView::iidcEventOccured(LMNotification* notification)
{
    LMDictionary* info = notification ? notification->userInfo() : nullptr;
    LMString* status = info ? info->objectForKeyOfClass<LMString>(IIDCDeviceStatusKey) : nullptr;
    const std::string text = status ? status->utf8() : std::string();
    if (TracingCameraMenu())
        std::fprintf(stderr, "camera: device event %s\n", text.c_str());
    // A web-camera recording ends with any change of the cameras.
    if (mSeqGrabber && gCaptureRecording)
        toggleCapture(this);
    if (text == IIDCDeviceAdded || text == IIDCDeviceRemoved) {
        // Used up by oculetIrisChanged when it next starts the preview on firmware that needs it.
        KXWebCameraState().firmwareWarmUpPending = true;
        // Must be read before disposeSGGrabber; the scan thread goes by it to decide whether to
        // bring the grabber back.
        const bool hadGrabber = mSeqGrabber != nullptr;
        disposeSGGrabber();
        // Earlier scans are short and never wait for this thread: they are
        // done with (or finish) before the next starts.
        joinCameraScans();
        // Taken only after joinCameraScans has returned, since that locks the same non-recursive
        // mutex itself.
        std::lock_guard hold(sScanThreadsLock);
        ScanThreads().push_back(KXStartEndingThread([this, hadGrabber] {
            updateIIDCCamerasInCameraMenu();
            // A grabber that the change took down comes back on the camera
            // still there, once the menu knows it.
            if (hadGrabber)
                LMPerformOnMainThread(
                    [view = this] {
                        // Tested on the main thread after the scan, because meanwhile the view may
                        // have been replaced or stopped, another path may have made a grabber, or
                        // the last camera may have gone.
                        if (KXSeqGrabberView::shared() == view && view->isRunning() && !view->hasWebCameraGrabber() &&
                            KXWebCameraState().webCameraPresent) {
                            view->mSGInitializing = true;
                            view->initializeSGGrabber();
                        }
                    },
                    false);
        }));
    }
}

// Returns true when every scan has ended, which includes an empty list, and false when some had to
// be put back.
bool KXSeqGrabberView::joinCameraScans()
{
    std::vector<KXEndingThread> threads;
    {
        std::lock_guard hold(sScanThreadsLock);
        // Swapped out so that the lock is not held during a wait of up to 10 seconds.
        threads.swap(ScanThreads());
    }
    const bool ended = KXJoinEndingThreads(threads, kCameraScanWait);
    if (!ended) {
        // Kept, to be joined once they end; the program goes on meanwhile.
        std::fprintf(stderr, "camera: %zu camera scan(s) did not end within %.0f s\n", threads.size(),
                     kCameraScanWait);
        // KXJoinEndingThreads has left just the unfinished threads. They must be moved out of the
        // local vector, whose destruction would otherwise call std::terminate, and are appended
        // because the shared list may have gained entries.
        std::lock_guard hold(sScanThreadsLock);
        for (KXEndingThread& entry : threads)
            ScanThreads().push_back(std::move(entry));
    }
    return ended;
}

void KXSeqGrabberView::oculetIrisChanged(LMNotification* notification)
{
    if (!mSeqGrabber || !mOculetActive)
        return;
    LMDictionary* info = notification ? notification->userInfo() : nullptr;
    LMString* status = info ? info->objectForKeyOfClass<LMString>(kOculetIrisStatusKey) : nullptr;
    // Only the closed status is tested, so any other one, a missing status included, is taken as
    // open.
    if (status && status->utf8() == kOculetIrisClosed) {
        if (gCaptureRecording)
            toggleCapture(this);
        if (mImportButton)
            mImportButton->setEnabled(false);
        SGPause(mSeqGrabber, 1);
        SGStop(mSeqGrabber);
    } else {
        if (mImportButton)
            mImportButton->setEnabled(true);
        KXWebCameraGlobals& state = KXWebCameraState();
        // The short start and stop runs once after a device change, for firmware up to 0x65 (101);
        // version 102 goes straight to the preview.
        if (state.firmwareWarmUpPending && IIDCNotifier::oculetFirmwareVersion() <= 0x65) {
            // Rect is ordered top, left, bottom, right, so this is 320 wide and 240 high.
            const Rect small{0, 0, 240, 320};
            SGSetChannelBounds(mVideoChannel, &small);
            SGStartPreview(mSeqGrabber);
            SGStop(mSeqGrabber);
            state.firmwareWarmUpPending = false;
            // The channel still has the small bounds after the warm-up, and this flag records it.
            mPreviewBoundsChanged = true;
        }
        SGStartPreview(mSeqGrabber);
        SGPause(mSeqGrabber, 0);
    }
    setNeedsDisplay(true);
}

// The menu update may return early under its 60-tick limit; the grabber and the import button are
// brought into line all the same.
void KXSeqGrabberView::jxCamListDidChange(LMNotification*)
{
    updateAVCCamerasInCameraMenu();
    if (mRunning) {
        const KXWebCameraGlobals& state = KXWebCameraState();
        // The grabber is wanted when a web camera was chosen, or when no deck is current and a web
        // camera is there. With input -1 and a current deck neither holds, so a running grabber is
        // taken down.
        if (state.selectedCameraInput >= 0 || (RKGetCurrentDeck() == nullptr && state.webCameraPresent)) {
            // A web camera chosen in the menu keeps its grabber.
            if (!mSeqGrabber) {
                mSGInitializing = true;
                initializeSGGrabber();
            }
        } else if (mSeqGrabber) {
            if (gCaptureRecording)
                toggleCapture(this);
            disposeSGGrabber();
        }
    }
    updateImportButton();
}
