// The IEEE 1394 decks: state answers and their caching, time-outs, ejects,
// time codes, transport failures, the discovery with converter boxes and
// devices without transport control, the stream probe, the polling thread,
// and the device manager's handling of devices that go.
#include "capture/KXAVCManager.h"
#include "capture/RKAVCCommands.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoDeck1394.h"
#include "capture/tests/CaptureTestSupport.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using capturetest::AddScriptedDevice;
using capturetest::CaptureEnvironment;
using capturetest::DVTape;
using capturetest::ScriptedBackend;

// Answers TRANSPORT STATE with a settable word or status.
struct TransportScript {
    std::atomic<uint32_t> word{0xC460};
    std::atomic<uint8_t> code{0x0C};
    std::atomic<int32_t> status{0};
    uint8_t timeCode[4] = {0x59, 0x59, 0x59, 0x23};
    void attach(ScriptedBackend* backend)
    {
        backend->respond = [this](const std::vector<uint8_t>& command, uint8_t* response, uint32_t* length) {
            if (command[2] == 0xD0) {
                if (status != 0)
                    return static_cast<Tapelink::IOReturn>(status);
                response[0] = code;
                response[2] = static_cast<uint8_t>(word >> 8);
                response[3] = static_cast<uint8_t>(word);
                return 0;
            }
            if (command[2] == 0x51) {
                response[0] = 0x0C;
                std::copy(timeCode, timeCode + 4, response + 4);
                *length = 8;
                return 0;
            }
            response[0] = 0x09;
            return 0;
        };
    }
};

// A deck's device whose answers the test scripts.
class ScriptedDeck : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = AddScriptedDevice(*environment.controller, "Deck", &backend);
        script.attach(backend);
    }
    CaptureEnvironment environment;
    ScriptedBackend* backend = nullptr;
    TransportScript script;
    Tapelink::AVCDevice* device = nullptr;
};

TEST_F(ScriptedDeck, StateAnswersAreCachedFor15TicksAndForcedCallsAlwaysAsk)
{
    environment.clock.sleepsMoveTicks = false; // only the test moves the ticks
    CRKVideoDeck1394 deck(device);
    uint32_t operand = 0;
    EXPECT_EQ(deck.GetState(&operand, false), kRKDeckStateStopped);
    EXPECT_EQ(operand, 0x60u);
    EXPECT_EQ(backend->transportQueries, 1);
    script.word = 0xC375;
    environment.clock.advance(10);
    EXPECT_EQ(deck.GetState(nullptr, false), kRKDeckStateStopped); // still the cached answer
    ASSERT_TRUE(environment.clock.awaitSleeps());
    EXPECT_EQ(backend->transportQueries, 1);
    EXPECT_EQ(deck.GetState(nullptr, true), kRKDeckStateStopped); // asked on the poller ...
    ASSERT_TRUE(environment.clock.awaitSleeps());
    EXPECT_EQ(backend->transportQueries, 2);
    EXPECT_EQ(deck.GetState(nullptr, false), kRKDeckStatePlaying); // ... and shown by the next call
}

TEST_F(ScriptedDeck, NotImplementedAndSecondTimeOutMeanNoTransportControl)
{
    CRKVideoDeck1394 deck(device);
    deck.Open();
    deck.UpdateState();
    EXPECT_EQ(deck.CachedState(), kRKDeckStateStopped);
    script.status = kRKAVCTimeoutStatus;
    deck.UpdateState();
    EXPECT_EQ(deck.CachedState(), kRKDeckStateStopped); // the first time-out keeps the state
    deck.UpdateState();
    EXPECT_EQ(deck.CachedState(), kRKDeckStateNoControl);
    script.status = 0;
    deck.UpdateState();
    EXPECT_EQ(deck.CachedState(), kRKDeckStateStopped);
    script.code = 0x08;
    deck.UpdateState();
    EXPECT_EQ(deck.CachedState(), kRKDeckStateNoControl);
    script.code = 0x0C;
    script.status = kRKAVCBusResetStatus; // a bus reset keeps the state
    deck.UpdateState();
    EXPECT_EQ(deck.CachedState(), kRKDeckStateNoControl);
}

TEST_F(ScriptedDeck, EjectDuringRecordPauseAndWhileFramesFlow)
{
    backend->framesOnStart = 1;
    CRKVideoDeck1394 deck(device);
    script.word = 0xC27D;
    EXPECT_EQ(deck.GetState(nullptr, true), kRKDeckStateRecordPaused);
    script.word = 0xC160;
    deck.UpdateState();
    EXPECT_EQ(deck.CachedState(), kRKDeckStateRecordPaused);

    // An eject report from a deck that sends frames reads as record pause,
    // probed at most once per 300 ticks across decks.
    CRKVideoDeck1394 other(device);
    environment.clock.advance(301);
    EXPECT_EQ(other.GetState(nullptr, true), kRKDeckStateRecordPaused);
    CRKVideoDeck1394 third(device);
    environment.clock.advance(20);
    EXPECT_EQ(third.GetState(nullptr, true), kRKDeckStateEjected);
    environment.clock.advance(300);
    EXPECT_EQ(third.GetState(nullptr, true), kRKDeckStateRecordPaused);
}

TEST_F(ScriptedDeck, TimeCodesAreReadFromBCD)
{
    CRKVideoDeck1394 deck(device);
    RKTimeCode timeCode{};
    deck.GetTimeCode(&timeCode);
    EXPECT_EQ(timeCode.hours, 23);
    EXPECT_EQ(timeCode.minutes, 59);
    EXPECT_EQ(timeCode.seconds, 59);
    EXPECT_EQ(timeCode.frames, 59);
    std::fill(script.timeCode, script.timeCode + 4, 0xFF);
    environment.clock.advance(3);
    deck.GetTimeCode(&timeCode);
    EXPECT_EQ(timeCode.hours, -1);
    EXPECT_EQ(timeCode.frames, -1);
    try {
        deck.GetTimeCode(nullptr);
        FAIL();
    } catch (const RKException& failure) {
        EXPECT_EQ(failure.failureMode, kRKProgrammerFailure);
    }
}

TEST(VideoDeck1394, LongDeviceNamesAreCutWhereACharacterBegins)
{
    CaptureEnvironment environment;
    const struct {
        std::string name;
        uint32_t kept;
    } cases[] = {
        {std::string(300, 'a'), 255},
        {std::string(255, 'a'), 255},
        {std::string(254, 'a') + "\xC3\xA9" + "b", 254},         // é would be split at 255
        {std::string(253, 'a') + "\xE2\x82\xAC", 253},         // so would €
        {std::string(252, 'a') + "\xE2\x82\xAC" + "zz", 255}, // € ends at 255: kept whole
    };
    for (const auto& entry : cases) {
        ScriptedBackend* backend = nullptr;
        CRKVideoDeck1394 deck(AddScriptedDevice(*environment.controller, entry.name, &backend));
        char buffer[256] = {};
        EXPECT_EQ(deck.GetName(buffer), entry.kept) << entry.name.size() << " bytes";
        EXPECT_EQ(std::string(buffer, entry.kept), entry.name.substr(0, entry.kept));
    }
}

TEST(VideoDeck1394, TransportFailuresNameTheCommand)
{
    CaptureEnvironment environment;
    auto camcorder = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0));
    Tapelink::AVCDevice* device = camcorder->plugInto(*environment.controller);
    CRKVideoDeck1394 deck(device);
    char name[256] = {};
    EXPECT_EQ(std::string(name, deck.GetName(name)), "Simulated DV Camcorder");
    EXPECT_EQ(deck.GetVideoFormat(), 1);
    EXPECT_TRUE(deck.CanRecord());
    deck.Play(0x75);
    EXPECT_EQ(camcorder->transportOperand(), 0x75);
    deck.Stop();
    EXPECT_EQ(camcorder->transportOperand(), 0x60);
    camcorder->setSilent(true);
    struct Case {
        const char* text;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"ERROR PLAYING 1394 DECK", [&] { deck.Play(0x75); }},
        {"ERROR STOPPING ON 1394 DECK", [&] { deck.Stop(); }},
        {"ERROR WINDING ON 1394 DECK", [&] { deck.Wind(0x65); }},
        {"ERROR CHECKING TO SEE IF DECK CAN RECORD", [&] { deck.CanRecord(); }},
        {"ERROR SEEKING ON 1394 DECK", [&] { RKTimeCode at{0, 0, 1, 0}; deck.Seek(&at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            c.call();
            FAIL();
        } catch (const RKException& failure) {
            EXPECT_STREQ(failure.errorMessage, c.text);
            EXPECT_EQ(failure.failureMode, kRKCameraOperationFailed);
        }
    }
    try {
        deck.RecordPause();
        FAIL();
    } catch (const RKException& failure) {
        ASSERT_NE(failure.pascalMessage, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(failure.pascalMessage) + 1, failure.pascalMessage[0]),
                  "ERROR PUTTING 1394 DECK in PAUSE-RECORD mode");
    }
}

// The discovery lists a controllable camcorder, a converter box named in the
// localized list and a device that never reports a transport state (both as
// decks without control), skips a detached device, and lists nothing twice;
// a device whose queries time out is listed and shows state 16 once its
// second query has timed out.
TEST(VideoDeck1394, DiscoveryListsControllableAndNoControlDecks)
{
    CaptureEnvironment environment;
    environment.shell.enumerations["kDVConverterBoxProductNames"] = {"1", "Media Converter"};
    auto camcorder = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0));
    camcorder->plugInto(*environment.controller);
    Tapelink::SimulatedDVCamcorder::Options box;
    box.name = "Media Converter";
    auto converter = Tapelink::SimulatedDVCamcorder::make(DVTape(true, 1.0), box);
    converter->plugInto(*environment.controller);
    ScriptedBackend* stateless = nullptr;
    AddScriptedDevice(*environment.controller, "", &stateless);
    stateless->respond = [](const std::vector<uint8_t>&, uint8_t* response, uint32_t*) {
        response[0] = 0x08;
        return 0;
    };
    ScriptedBackend* silentBackend = nullptr;
    AddScriptedDevice(*environment.controller, "Silent", &silentBackend);
    silentBackend->respond = [](const std::vector<uint8_t>&, uint8_t*, uint32_t*) { return kRKAVCTimeoutStatus; };
    ScriptedBackend* goneBackend = nullptr;
    AddScriptedDevice(*environment.controller, "Gone", &goneBackend)->setAttached(false);

    RKRefreshDeckList(0, 0);
    ASSERT_EQ(RKCountDecks(), 4);
    EXPECT_EQ(RKGetNthDeck(1)->GetType(), 1);
    CRKVideoDeck* boxDeck = RKGetNthDeck(2);
    EXPECT_EQ(boxDeck->GetType(), 2);
    boxDeck->Play(0x75);
    EXPECT_EQ(boxDeck->GetState(nullptr, false), kRKDeckStateNoControl);
    EXPECT_EQ(boxDeck->GetVideoFormat(), 2); // learnt from the first frame... or the device's mode
    CRKVideoDeck* silent = RKGetNthDeck(3);
    EXPECT_EQ(silent->GetType(), 2);
    char name[256] = {};
    EXPECT_EQ(std::string(name, silent->GetName(name)), "L:UnnamedDVDeviceMenuName");
    CRKVideoDeck* timingOut = RKGetNthDeck(4);
    environment.clock.advance(16);
    timingOut->GetState(nullptr, false);
    ASSERT_TRUE(environment.clock.awaitSleeps());
    EXPECT_EQ(timingOut->GetState(nullptr, false), kRKDeckStateNoControl);

    RKRefreshDeckList(0, 1);
    EXPECT_EQ(RKCountDecks(), 4);
    RKDisposeRemovedDecks();
}

TEST(VideoDeck1394, ProbeSeesFramesAndLearnsTheirSize)
{
    CaptureEnvironment environment;
    auto camcorder = Tapelink::SimulatedDVCamcorder::make(DVTape(true, 1.0));
    Tapelink::AVCDevice* device = camcorder->plugInto(*environment.controller);
    ASSERT_EQ(device->openDevice(), 0);
    int32_t size = -1;
    EXPECT_FALSE(RKProbeDVStream(device, &size)); // stopped: nothing comes
    EXPECT_EQ(size, 0);
    uint8_t code = 0;
    ASSERT_EQ(RKAVCPlay(device, 0x75, &code), 0);
    EXPECT_TRUE(RKProbeDVStream(device, &size));
    EXPECT_EQ(size, 144000);

    // A device that gives no format of its own is known by its frames.
    Tapelink::SimulatedDVCamcorder::Options box;
    box.transportControl = false;
    auto converter = Tapelink::SimulatedDVCamcorder::make(DVTape(true, 1.0), box);
    Tapelink::AVCDevice* converterDevice = converter->plugInto(*environment.controller);
    CRKVideoDeck1394NoControl deck(converterDevice);
    EXPECT_EQ(deck.GetVideoFormat(), 2);
}

TEST_F(ScriptedDeck, ServesRequestsOnlyForOpenDevicesAndStopsWithinAPass)
{
    CRKVideoDeck1394 deck(device);
    auto checker = DVDeckStateChecker::startDVDeckStateChecker(&deck);
    checker->getDeckState(); // the device is closed: cleared, not served
    ASSERT_TRUE(environment.clock.awaitSleeps());
    EXPECT_EQ(backend->transportQueries, 0);
    deck.Open();
    checker->getDeckState();
    ASSERT_TRUE(environment.clock.awaitSleeps());
    EXPECT_EQ(backend->transportQueries, 1);
    checker->stopDVDeckStateChecker();
    const auto start = std::chrono::steady_clock::now();
    while (!checker->threadExited() && std::chrono::steady_clock::now() - start < std::chrono::minutes(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(checker->threadExited());
}

} // namespace

// The device manager's discovery tells the camera-mode view and the mode
// switch when a camcorder came or went (or the one there cannot be taken:
// this test's project has no format that takes it), never when nothing is
// there; a camcorder that left stops being the current deck.
TEST(VideoDeck1394, DiscoveryPostsTheCameraListChangeWhenDecksComeAndGo)
{
    CaptureEnvironment environment;
    int posted = 0;
    const int observer = 0;
    LMNotificationCenter::defaultCenter().addObserver(
        &observer, [&](LMNotification*) { ++posted; }, KXCameraListDidChangeNotification);
    KXAVCManager& manager = KXAVCManager::sharedInstance();
    manager.discoverDecks();
    EXPECT_EQ(posted, 0);
    auto camcorder = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0));
    camcorder->plugInto(*environment.controller);
    manager.discoverDecks();
    EXPECT_EQ(RKCountDecks(), 1);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(RKGetCurrentDeck(), RKGetNthDeck(1));
    camcorder->unplug();
    manager.discoverDecks();
    EXPECT_EQ(RKCountDecks(), 0);
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(RKGetCurrentDeck(), nullptr);
    manager.discoverDecks();
    EXPECT_EQ(posted, 2);
    // One camcorder swapped for another between two scans: the count stays
    // 1, the change is told all the same.
    auto first = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0));
    first->plugInto(*environment.controller);
    manager.discoverDecks();
    EXPECT_EQ(posted, 3);
    CRKVideoDeck* firstDeck = RKGetNthDeck(1);
    first->unplug();
    Tapelink::SimulatedDVCamcorder::Options other;
    other.name = "Another Camcorder";
    auto second = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0), other);
    second->plugInto(*environment.controller);
    manager.discoverDecks();
    EXPECT_EQ(RKCountDecks(), 1);
    EXPECT_NE(RKGetNthDeck(1), firstDeck);
    EXPECT_EQ(posted, 4);
    second->unplug();
    manager.discoverDecks();
    LMNotificationCenter::defaultCenter().removeObserver(&observer);
    RKDisposeRemovedDecks();
}

namespace {

// A device that says it terminated again within 1.5 s (90 ticks) of the
// last time it said so is passed over, and each repeat keeps the window
// open; another device, or the same one later, is handled.
TEST(DeviceMessages, RepeatedTerminationsWithinOneAndAHalfSecondsAreHandledOnce)
{
    const int first = 0, second = 0;
    struct Step {
        const void* device;
        uint32_t tick;
        bool handled;
    } const steps[] = {
        {&first, 1000, true},   {&first, 1000, false},  {&first, 1090, false}, // 90 ticks on: still a repeat
        {&first, 1180, false},  // the repeat at 1090 kept the window open
        {&first, 1271, true},   // 91 ticks after the last word from it
        {&second, 1272, true},  {&first, 1273, true},   // the last device handled was the other one
        {&first, 0xFFFFFFF0u, true}, {&first, 0x10u, false}, // the tick count wraps
    };
    KXRepeatedTermination rule;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tick);
        EXPECT_EQ(rule.shouldHandle(step.device, step.tick), step.handled);
    }
}

// The simulated bus tells the device manager when a camcorder goes: a
// capture from it ends before the deck list is made again, and the
// camcorder repeating its termination is not handled a second time. A close
// request counts only from the current deck's device; a suspension and a
// resumption of a device are not endings.
TEST(DeviceMessages, ACamcorderLeavingEndsItsCaptureBeforeTheListIsMadeAgain)
{
    CaptureEnvironment environment;
    environment.clock.sleepsMoveTicks = false;
    std::vector<uint8_t> captureStateWhenLost;
    KXAVCManager::Handlers handlers;
    handlers.didLoseCameraConnection = [&] { captureStateWhenLost.push_back(RKGetCaptureState()); };
    handlers.onMainThread = [](std::function<void()> work, bool) { work(); };
    KXAVCManager& manager = KXAVCManager::sharedInstance();
    manager.installHandlers(handlers);
    manager.listenToBus();
    auto camcorder = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0));
    Tapelink::AVCDevice* device = camcorder->plugInto(*environment.controller);
    Tapelink::SimulatedDVCamcorder::Options otherOptions;
    otherOptions.name = "Another Camcorder";
    auto other = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0), otherOptions);
    Tapelink::AVCDevice* otherDevice = other->plugInto(*environment.controller);
    manager.discoverDecks();
    ASSERT_EQ(RKCountDecks(), 2);
    ASSERT_NE(RKGetCurrentDeck(), nullptr);
    ASSERT_EQ(RKGetCurrentDeck()->GetDevice(), device);

    // Not endings, and a close request from a device that is not the
    // current deck's.
    for (uint32_t message : {Tapelink::kIOMessageServiceIsSuspended, Tapelink::kIOMessageServiceIsRequestingClose})
        otherDevice->postMessage(message);
    device->postMessage(Tapelink::kIOMessageServiceIsSuspended);
    EXPECT_TRUE(captureStateWhenLost.empty());

    RKSetCaptureState(1);
    camcorder->unplug();
    ASSERT_EQ(captureStateWhenLost.size(), 1u);
    EXPECT_EQ(captureStateWhenLost[0], 0) << "the capture was still running when the camera was given up";
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(RKCountDecks(), 1);
    EXPECT_EQ(RKGetNthDeck(1)->GetDevice(), otherDevice);

    // The camcorder says it again as it goes: passed over within 1.5 s,
    // handled after.
    environment.clock.advance(90);
    device->postMessage(Tapelink::kIOMessageServiceIsTerminated);
    EXPECT_EQ(captureStateWhenLost.size(), 1u);
    environment.clock.advance(91);
    device->postMessage(Tapelink::kIOMessageServiceIsTerminated);
    EXPECT_EQ(captureStateWhenLost.size(), 2u);

    // The other camcorder, now current, asks to be closed: handled.
    ASSERT_EQ(RKGetCurrentDeck(), RKGetNthDeck(1));
    otherDevice->postMessage(Tapelink::kIOMessageServiceIsRequestingClose);
    EXPECT_EQ(captureStateWhenLost.size(), 3u);

    manager.installHandlers({});
    environment.controller->setDeviceMessageHandler(nullptr);
    environment.controller->setBusResetHandler(nullptr);
    other->unplug();
    manager.discoverDecks();
    RKDisposeRemovedDecks();
}

// While DV output to a camera is open, a device that leaves is told to it
// every time, also when its message repeats within 1.5 s (the bus change
// itself is then passed over); with no DV output open a repeat stays
// passed over.
TEST(DeviceMessages, AnOpenDVOutputHearsOfADeviceLeavingAlsoWithinOneAndAHalfSeconds)
{
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "DV output open" : "no DV output");
        CaptureEnvironment environment;
        environment.clock.sleepsMoveTicks = false;
        int lost = 0;
        KXAVCManager::Handlers handlers;
        handlers.didLoseCameraConnection = [&] { ++lost; };
        handlers.dvOutIsOpen = [open] { return open; };
        handlers.closeDVOutForBusReset = [] {};
        handlers.onMainThread = [](std::function<void()> work, bool) { work(); };
        KXAVCManager& manager = KXAVCManager::sharedInstance();
        manager.installHandlers(handlers);
        manager.listenToBus();
        auto camcorder = Tapelink::SimulatedDVCamcorder::make(DVTape(false, 1.0));
        Tapelink::AVCDevice* device = camcorder->plugInto(*environment.controller);
        manager.discoverDecks();
        ASSERT_EQ(RKCountDecks(), 1);

        // Ticks far from the last test's, so that no earlier message counts.
        environment.clock.advance(100000);
        camcorder->unplug();
        EXPECT_EQ(lost, 1);
        environment.clock.advance(30);
        device->postMessage(Tapelink::kIOMessageServiceIsTerminated);
        EXPECT_EQ(lost, open ? 2 : 1);

        manager.installHandlers({});
        environment.controller->setDeviceMessageHandler(nullptr);
        environment.controller->setBusResetHandler(nullptr);
        manager.discoverDecks();
        RKDisposeRemovedDecks();
    }
}

} // namespace
