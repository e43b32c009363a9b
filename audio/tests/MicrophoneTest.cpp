// The microphone against a private sound server: the hardware layer, the
// meter and its listener, the record button, and voice-over recordings
// checked with ffprobe and ffmpeg.
#include "audio/AudioHW.h"
#include "audio/KXMicrophoneController.h"
#include "audio/KXMicrophoneView.h"
#include "audio/RecordButtonView.h"
#include "audio/tests/AudioMainWindowDouble.h"
#include "core/RKAudioClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "media/RKDiskManager.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMApplication.h"
#include "shell/KXNotifications.h"
#include "testsupport/FileBytes.h"
#include "testsupport/PrivateSoundServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using torvel::testsupport::PrivateSoundServer;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

namespace {

// Turns the main run loop until the condition holds or 20 s have passed.
bool WaitFor(const std::function<bool()>& condition, double seconds = 20)
{
    // The condition is tested before the clock, so one that already holds returns without turning
    // the loop. A timeout is only reported as false; the caller has to check it.
    const double deadline = LMDate::timeIntervalSinceReferenceDateNow() + seconds;
    while (!condition()) {
        if (LMDate::timeIntervalSinceReferenceDateNow() > deadline)
            return false;
        // Redraws and other work posted to the main thread run only while the loop turns, so a
        // plain sleep here would keep many conditions from ever coming true.
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.02).get());
    }
    return true;
}

// Turns the main run loop for that long (the recording's length).
void RunFor(double seconds)
{
    const double end = LMDate::timeIntervalSinceReferenceDateNow() + seconds;
    while (LMDate::timeIntervalSinceReferenceDateNow() < end)
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.02).get());
}

// The list borrows the vector's memory: the vector must outlive it and must not be resized
// meanwhile. The byte size covers all channels, so 256 stereo frames give 512 floats and 2048
// bytes.
AudioBufferList OneBuffer(std::vector<float>& samples, uint32_t channels)
{
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = static_cast<uint32_t>(samples.size() * sizeof(float));
    list.mBuffers[0].mData = samples.data();
    return list;
}

TEST(MicrophoneMeter, LevelsAndImages)
{
    struct Case {
        const char* what;
        float sample;
        float level;
        int32_t image;
    };
    // The expected level is 1 + ln(peak) / 4, held at 0 from below. Half scale gives 1 - 0.693 / 4
    // = 0.827. The sample 0.0183 lies just under exp(-4) and would give about -0.0002 without the
    // lower bound, which the 1e-5 tolerance would catch. The negative sample shows that the
    // magnitude counts.
    for (const Case& c : {Case{"silence", 0.0f, 0.0f, 0}, Case{"full scale", 1.0f, 1.0f, 13},
                          Case{"half scale", 0.5f, 1.0f + 0.25f * std::log(0.5f), 11},
                          Case{"exp(-4) and below", 0.0183f, 0.0f, 0}, Case{"negative full scale", -1.0f, 1.0f, 13}}) {
        std::vector<float> samples(2 * 256, 0.0f);
        // Placed in the right channel so that a meter reading only the left one would fail.
        samples[2 * 64 + 1] = c.sample; // frame 64 (a group's first), right channel
        AudioBufferList list = OneBuffer(samples, 2);
        const float level = KXMicrophoneController::levelOfInput(&list);
        EXPECT_NEAR(c.level, level, 1e-5) << c.what;
        EXPECT_EQ(c.image, KXMicrophoneView::imageIndex(level)) << c.what;
    }
    // Frames between the groups' first frames do not count.
    std::vector<float> between(2 * 256, 0.0f);
    // Of the 256 frames only 0, 32, 64 and so on up to 224 stay silent; the level must still be
    // exactly 0.
    for (size_t frame = 0; frame < 256; ++frame)
        if (frame % 32 != 0)
            between[2 * frame] = 1.0f;
    AudioBufferList list = OneBuffer(between, 2);
    EXPECT_EQ(0.0f, KXMicrophoneController::levelOfInput(&list));
    // A buffer without channels adds nothing; a null list is silence.
    list.mBuffers[0].mNumberChannels = 0;
    // The buffer keeps its 2048 bytes, so a frame count taken from bytes and channels would divide
    // by zero here.
    EXPECT_EQ(0.0f, KXMicrophoneController::levelOfInput(&list));
    EXPECT_EQ(0.0f, KXMicrophoneController::levelOfInput(nullptr));
}

// A level from the input thread is stored at once; the view is marked for
// redrawing only on the main thread, and a view gone by then is left alone.
TEST(MicrophoneMeter, ALevelFromTheInputThreadRedrawsOnTheMainThread)
{
    LMApplication::sharedApplication();
    auto meter = LMMake<KXMicrophoneView>(LMMakeRect(0, 0, 66, 10));
    // Clears any mark left from making the view, so that a later one can come only from setLevel.
    meter->setNeedsDisplay(false);
    // The thread is joined before the main loop turns. The level can then be read without a race,
    // and the redraw is certain to be still waiting when the mark is checked.
    std::thread([&] { meter->setLevel(0.5f); }).join();
    EXPECT_EQ(0.5f, meter->level());
    EXPECT_FALSE(meter->needsDisplay()) << "the input thread marked the view";
    EXPECT_TRUE(WaitFor([&] { return meter->needsDisplay(); }));

    auto gone = LMMake<KXMicrophoneView>(LMMakeRect(0, 0, 66, 10));
    std::thread([&] { gone->setLevel(0.25f); }).join();
    // Drops the test's reference while the posted redraw still waits for the main loop.
    gone = nullptr;
    // Work posted after the redraw runs after it.
    bool after = false;
    LMPerformOnMainThread([&after] { after = true; }, false);
    // Reaching the later work shows that the redraw for the lost view has had its turn.
    EXPECT_TRUE(WaitFor([&] { return after; }));
}

TEST(AudioHW, NoServerIsAFailureAndAnUnknownDeviceHasNoName)
{
    // A server address nobody answers.
    TempFolder folder("torvel-noserver");
    ::setenv("PULSE_SERVER", ("unix:" + folder / "none").c_str(), 1);
    // An unreachable server is an exception, which keeps it apart from a server that answers but
    // has no input device.
    EXPECT_THROW(AudioHWSystem::defaultInputDevice(), SNException);
    EXPECT_THROW(AudioHWSystem::indexOfDevice(1), SNException);
    EXPECT_EQ("", AudioHWDevice(0xfffffff0u).name());
    ::unsetenv("PULSE_SERVER");
}

// Stands in for the shell and keeps what the recording code tells it: the alert texts and the
// paths of files marked as machine made.
class MicShell : public timelinetest::Shell {
public:
    std::string mediaFolder;
    std::vector<std::string> alerts;
    std::vector<std::string> machineMade;
    LMRef<LMString> projectMediaFolderPath(_RKProject*) override { return LMString::string(mediaFolder); }
    void KXMarkFileRefAsMachineGenerated(const FLRef* file) override
    {
        LMRef<LMString> path = pathForFLRef(file);
        machineMade.push_back(path ? path->utf8() : "");
    }
    int32_t KXRunAlertPanel(LMString*, LMString* message, LMString*, LMString*, LMString*) override
    {
        alerts.push_back(message ? message->utf8() : "");
        // Answers at once, so that an alert does not hold up a test.
        return 1;
    }
    LMRef<LMString> localizedString(const char* key) override
    {
        if (std::string(key) == "baseClipNameVoice")
            return LMString::string("Voice");
        // The number in the format lets a test check which byte count the alert was given.
        if (std::string(key) == "kAlertDiskSpaceTooLowToRecord")
            return LMString::string("Too little room (%.0f bytes)");
        return timelinetest::Shell::localizedString(key);
    }
    bool Button() override { return false; }
    void setProjectWindowEdited(bool) override {}
    void notifySelectionChanged(LMObject*) override {}
    void notifyListChanged(void*) override {}
    void notifyListChangedAddedItem(void*, _RKListBaseItem*) override {}
};

class MicTimeline : public timelinetest::Timeline {
public:
    std::vector<int32_t> playHeads;
    void setPlayHeadWithoutSender(int32_t frame) override
    {
        playHeads.push_back(frame);
        // The move has to reach the project as well, since the tests read the play head from
        // there.
        RKGetProject()->playHead = frame;
    }
};

class MicFormat : public timelinetest::Format {
public:
    bool refuseStorage = false;
    OSErr newDataReferenceForFile(const FLRef* file, Handle* dataRef, OSType* dataRefType) override
    {
        // A switch rather than a fixed refusal, so that one test can fail a recording and then
        // make a good one with the same objects.
        if (refuseStorage)
            return -43;
        return timelinetest::Format::newDataReferenceForFile(file, dataRef, dataRefType);
    }
};

class MicAudio : public RKAudioServices {
public:
    // The leading :: picks the free function; without it the method would call itself without end.
    bool RKIsMicrophoneRecording() override { return ::RKIsMicrophoneRecording(); }
    void RKStopMicrophoneRecording() override { ::RKStopMicrophoneRecording(); }
};

// One volume whose free bytes the test sets; the clock moves a second at
// each question, so every question reads the volume again.
class MicDisks final : public RKDiskManagerHost {
public:
    uint32_t freeBytes = 1'000'000'000;
    // The clock goes on from one test to the next, as the machine's does.
    static inline uint32_t ticks = 1000;
    OSErr IndexedVolume(int32_t index, RKVolumeDescription* volume) override
    {
        // Volume 1 is the only one; any other index gets an error, which ends a walk over the
        // volumes.
        if (index != 1)
            return -35;
        volume->name = "Disk";
        // Takes the number of the project's own volume, so that a question about the project's
        // disk finds this one.
        volume->volumeRefNum = RKGetProject()->projectFile.vRefNum;
        // With blocks of one byte the block count is the byte count, and a test can set the free
        // space to the exact byte.
        volume->blockSize = 1;
        volume->freeBlocks = freeBytes;
        volume->totalBlocks = 4'000'000'000u;
        return noErr;
    }
    OSErr VolumeBlockCounts(int16_t, uint32_t* blockSize, uint32_t* freeBlocks) override
    {
        *blockSize = 1;
        *freeBlocks = freeBytes;
        return noErr;
    }
    bool IsNetworkVolume(int16_t) override { return false; }
    uint32_t Ticks() override { return ticks += 120; }
    // At 16667 microseconds a tick, the 120 ticks added by each call of Ticks come to about 2 s.
    // Reading this clock does not move it.
    uint64_t Microseconds() override { return static_cast<uint64_t>(ticks) * 16667; }
};

// Hands the controller a real meter and a real record button. The host owns both, so the plain
// pointers it gives out hold only while it lives, and TearDown takes it from the controller before
// that ends.
class MicHost final : public KXMicrophoneHost {
public:
    bool audioSelected = true;
    LMRef<KXMicrophoneView> meter = LMMake<KXMicrophoneView>(LMMakeRect(0, 0, 60, 12));
    LMRef<RecordButtonView> button = LMMake<RecordButtonView>(LMMakeRect(0, 0, 40, 40));
    bool audioTabSelected() override { return audioSelected; }
    KXMicrophoneView* audioMicrophoneView() override { return meter.get(); }
    RecordButtonView* micRecordButton() override { return button.get(); }
};

class Microphone : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
    void SetUp() override
    {
        // One frame therefore lasts 0.04 s, which the frame counts expected below rest on.
        scope.SetFormat(2); // PAL: 25 frames per second
        RKInstallMediaLayerServices(&format);
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&timeline);
        RKInstallAudioServices(&audio);
        RKInstallDiskManagerHost(&disks);
        KXInstallMainWindowServices(&window);
        KXMicrophoneController::setHost(&host);
        // Registers the button for the stop notifications and sets its target; without this the
        // pane switch in the state test would not reach it.
        host.button->awakeFromLayout();
        shell.mediaFolder = folder / "Media";
        std::filesystem::create_directory(shell.mediaFolder);
        // A new recording starts at the play head, so 100 is the start frame the live recording is
        // checked against.
        RKGetProject()->playHead = 100;
        RKGetProject()->projectFile.vRefNum = -1;
        // When this fails the test's body is skipped, but TearDown still runs.
        ASSERT_TRUE(server.ready());
        tone = folder / "tone.wav";
        // The peak of 0.5 gives a meter level of about 0.83, and the 440 Hz are found again later
        // by counting zero crossings.
        const auto made =
            RunTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "30", "sine", "440", "vol", "0.5"});
        ASSERT_EQ(0, made.status) << made.err;
    }
    void TearDown() override
    {
        // The listener and the recording end while the host and the services are still installed,
        // because stopping works through them.
        KXMicrophoneController::endMicListener();
        RKStopMicrophoneRecording();
        KXMicrophoneController::setHost(nullptr);
        KXInstallMainWindowServices(nullptr);
        RKInstallDiskManagerHost(nullptr);
        RKInstallAudioServices(nullptr);
        RKDisposeAudioClipLIst(&RKGetProject()->audioClips);
    }
    static int32_t CountAudioClips()
    {
        int32_t count = 0;
        for (_RKAudioClip* clip = RKGetProject()->audioClips; clip; clip = static_cast<_RKAudioClip*>(clip->next))
            ++count;
        return count;
    }

    // Declared first and so destroyed last: the server outlives the host's views and the other
    // members.
    PrivateSoundServer server;
    TempFolder folder{"torvel-mic"};
    std::string tone;
    timelinetest::Scope scope{2};
    MicFormat format;
    MicShell shell;
    MicTimeline timeline;
    MicAudio audio;
    MicDisks disks;
    WaveTestMainWindow window;
    MicHost host;
};

TEST_F(Microphone, TheHardwareListsTheServersDevices)
{
    const AudioDeviceID input = AudioHWSystem::defaultInputDevice();
    ASSERT_NE(kAudioDeviceUnknown, input);
    const int32_t index = AudioHWSystem::indexOfDevice(input);
    ASSERT_GE(index, 0);
    // The index found for a device must lead back to the same device.
    EXPECT_EQ(input, AudioHWSystem::deviceAtIndex(static_cast<uint32_t>(index)));
    // The value -1 turns into 4294967295, an index past the end. It is also what a failed
    // indexOfDevice gives, so passing that on yields the unknown device and not some other one.
    EXPECT_EQ(kAudioDeviceUnknown, AudioHWSystem::deviceAtIndex(static_cast<uint32_t>(-1)));
    EXPECT_EQ(-1, AudioHWSystem::indexOfDevice(0x7fffffff));
    // The input is the monitor of a null sink, whose name carries the sink's description after a
    // prefix, hence the search and not a comparison.
    EXPECT_NE(std::string::npos, AudioHWDevice(input).name().find("Null Output"));
}

// A procedure stopped while another keeps the device running is not called
// after the stop returns: its call under way ends first. The slow procedure
// holds its call open until the stop returns (at most 2 s), and notes
// whether it saw the stop return while it was still being called.
TEST_F(Microphone, AStoppedProcedureIsNotCalledAfterTheStopReturns)
{
    // Static because the procedures are passed as plain function pointers, so their lambdas cannot
    // capture anything.
    static std::atomic<bool> entered, stopReturned, calledAfterStop;
    // Statics keep their values when the test is repeated in one process, so they are cleared each
    // time.
    entered = false, stopReturned = false, calledAfterStop = false;
    auto keep = [](AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                   AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus { return 0; };
    auto slow = [](AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                   AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus {
        // Catches a call that begins after the stop has returned.
        if (stopReturned)
            calledAfterStop = true;
        // Only the first call is held open; later ones leave here.
        if (entered.exchange(true))
            return 0;
        const double deadline = LMDate::timeIntervalSinceReferenceDateNow() + 2;
        // When the stop waits for this call, as it must, stopReturned cannot turn true in here,
        // and the loop runs its full 2 s. The time limit keeps the two from waiting for each other
        // for good.
        while (!stopReturned && LMDate::timeIntervalSinceReferenceDateNow() < deadline)
            std::this_thread::yield();
        // Catches a stop that returned while this call was still open.
        if (stopReturned)
            calledAfterStop = true;
        return 0;
    };
    const AudioDeviceID input = AudioHWSystem::defaultInputDevice();
    ASSERT_NE(kAudioDeviceUnknown, input);
    ASSERT_EQ(0, AudioDeviceAddIOProc(input, keep, nullptr));
    ASSERT_EQ(0, AudioDeviceAddIOProc(input, slow, nullptr));
    // This second procedure keeps the device running, so that stopping the slow one cannot rely on
    // the whole device coming to a halt.
    ASSERT_EQ(0, AudioDeviceStart(input, keep));
    ASSERT_EQ(0, AudioDeviceStart(input, slow));
    EXPECT_TRUE(WaitFor([] { return entered.load(); }, 60));
    AudioDeviceStop(input, slow);
    // Set directly after the stop returns; setting it any earlier would make a correct stop look
    // wrong.
    stopReturned = true;
    AudioDeviceRemoveIOProc(input, slow);
    AudioDeviceStop(input, keep);
    AudioDeviceRemoveIOProc(input, keep);
    EXPECT_FALSE(calledAfterStop.load());
}

TEST_F(Microphone, TheMeterFollowsTheDefaultInputAndNoDeviceDisablesTheButton)
{
    host.audioSelected = false;
    KXMicrophoneController::beginMicListener();
    EXPECT_FALSE(KXMicrophoneController::isListening()) << "another pane is selected";
    host.audioSelected = true;
    KXMicrophoneController::beginMicListener();
    // The second call must change nothing: the single endMicListener at the end is still expected
    // to end the listening.
    KXMicrophoneController::beginMicListener();
    ASSERT_TRUE(KXMicrophoneController::isListening());
    EXPECT_EQ("stopped", host.button->state());
    ASSERT_NE(nullptr, KXMicrophoneController::defaultMic());
    // The number is kept and not the device object, since the controller's object may be another
    // one after the change.
    const AudioDeviceID first = KXMicrophoneController::defaultMic()->identifier();

    // The tone reaches the meter.
    ASSERT_TRUE(server.play(tone, "voice"));
    // The tone's level is about 0.83; 0.7 leaves room for a peak down to about 0.3.
    EXPECT_TRUE(WaitFor([&] { return host.meter->level() > 0.7f; })) << host.meter->level();

    // Another default input: the meter moves to it.
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=other",
                              "sink_properties=device.description=Other"}));
    ASSERT_TRUE(server.pactl({"set-default-source", "other.monitor"}));
    EXPECT_TRUE(WaitFor([&] {
        // Asked again at every turn and tested for null, because the controller may have no device
        // for a moment while it changes over.
        AudioHWDevice* mic = KXMicrophoneController::defaultMic();
        return mic && mic->identifier() != first && mic->name() == "Monitor of Other";
    }));
    EXPECT_EQ("stopped", host.button->state());
    EXPECT_TRUE(WaitFor([&] { return host.meter->level() == 0.0f; })) << "nothing plays into the new input";

    // No input device at all: the button is disabled and the meter at 0.
    server.stopPlaying();
    // Unloading by the module's name takes away both null sinks, the server's first one and
    // "other", and with them their monitors.
    ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
    EXPECT_TRUE(WaitFor([&] { return KXMicrophoneController::defaultMic() == nullptr; }));
    // Button and meter are read without a further wait, so they must have followed by the time the
    // device is seen to be gone.
    EXPECT_EQ("disabled", host.button->state());
    EXPECT_EQ(0.0f, host.meter->level());

    KXMicrophoneController::endMicListener();
    EXPECT_FALSE(KXMicrophoneController::isListening());
}

TEST_F(Microphone, TheButtonsStates)
{
    RecordButtonView& button = *host.button;
    EXPECT_EQ("stopped", button.state());
    button.setEnabled(false);
    EXPECT_EQ("disabled", button.state());
    button.setEnabled(true);
    EXPECT_EQ("stopped", button.state());
    // "stopped" ignores a pane switch.
    LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::KXStopRecordingNotification);
    EXPECT_EQ("stopped", button.state());
    // In "stopped" the notification must not get as far as the controller, which would otherwise
    // be asked to act without a click.
    EXPECT_FALSE(RKIsMicrophoneRecording());

    ASSERT_TRUE(server.play(tone, "voice"));
    button.toggle();
    EXPECT_EQ("started", button.state());
    // Checked without turning the loop: toggle has the recording started before it returns.
    ASSERT_TRUE(RKIsMicrophoneRecording());
    button.setEnabled(true);
    EXPECT_EQ("started", button.state()) << "enabling keeps a recording";
    // A pane switch stops the recording.
    LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::KXStopRecordingNotification);
    EXPECT_EQ("stopped", button.state());
    EXPECT_FALSE(RKIsMicrophoneRecording());
    EXPECT_EQ(nullptr, KXMicrophoneController::grabber()) << "the grabber is closed at stop";
}

TEST_F(Microphone, ALiveRecordingOfTheTone)
{
    ASSERT_TRUE(server.play(tone, "voice"));
    std::vector<long> imported;
    // The notification's object is a number holding the clip's address. The block writes to a
    // local vector, so the observer is removed below before the vector goes.
    LMNotificationCenter::defaultCenter().addObserver(
        this,
        [&](LMNotification* n) {
            if (auto* number = dynamic_cast<LMNumber*>(n->object()))
                imported.push_back(static_cast<long>(number->integerValue()));
        },
        "AudioClipImported");
    // Started directly and not through the button, so the button's state plays no part in this
    // test.
    RKStartMicrophoneRecording();
    ASSERT_TRUE(RKIsMicrophoneRecording());
    RKStartMicrophoneRecording();
    EXPECT_EQ(1, CountAudioClips()) << "starting again while recording does nothing";
    ASSERT_NE(nullptr, KXMicrophoneController::recordingTimer());
    // One frame at 25 frames per second.
    EXPECT_DOUBLE_EQ(0.04, KXMicrophoneController::recordingTimer()->timeInterval());
    _RKAudioClip* clip = KXMicrophoneController::recordingClip();
    ASSERT_NE(nullptr, clip);
    // Records until the input has delivered 3 s of sound: a busy machine's
    // server may deliver it more slowly than the clock runs.
    const AudioDeviceID input = AudioHWSystem::defaultInputDevice();
    static std::atomic<int64_t> delivered;
    delivered = 0;
    auto counter = [](AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* list, const AudioTimeStamp*,
                    AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus {
        // Counts frames: a sample is a 4-byte float, so 2048 bytes in two channels are 2048 / 8 =
        // 256 frames.
        delivered += list->mBuffers[0].mDataByteSize / (4 * list->mBuffers[0].mNumberChannels);
        return 0;
    };
    ASSERT_EQ(0, AudioDeviceAddIOProc(input, counter, nullptr));
    ASSERT_EQ(0, AudioDeviceStart(input, counter));
    // At 48000 frames a second, 3 s are 144000 frames.
    EXPECT_TRUE(WaitFor([] { return delivered.load() >= 3 * 48000; }, 120));
    AudioDeviceStop(input, counter);
    AudioDeviceRemoveIOProc(input, counter);
    // Read before the stop, so the length can only come from the updates made during the
    // recording.
    EXPECT_GT(clip->outPoint, 0) << "the clip grows while recording";
    RKStopMicrophoneRecording();
    LMNotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_FALSE(RKIsMicrophoneRecording());
    EXPECT_EQ(nullptr, KXMicrophoneController::grabber());

    // The clip's fields.
    EXPECT_EQ(kRKVoiceTrack, clip->track);
    EXPECT_NE(0u, clip->flags & 0x10);
    EXPECT_EQ(100, clip->startFrame);
    EXPECT_EQ(0, clip->inPoint);
    EXPECT_TRUE(clip->selected);
    ASSERT_NE(nullptr, clip->clipFile);
    uint8_t raw[4096];
    ASSERT_EQ(noErr, FLRefMakePath(&clip->clipFile->fileRef, raw, sizeof raw));
    const std::string path(reinterpret_cast<const char*>(raw));
    EXPECT_EQ(shell.mediaFolder, std::filesystem::path(path).parent_path().string());
    // The clip is named after its file, without the extension.
    EXPECT_EQ(std::filesystem::path(path).stem().string(), RKGetAudioClipName(clip)->utf8());
    // A part of a frame is dropped: 3.05 s make 76.25 frames, so the clip has 76 and the play head
    // ends at 100 + 76 = 176.
    EXPECT_EQ(static_cast<int64_t>(clip->durationSeconds * 25), clip->outPoint);
    EXPECT_EQ(clip->outPoint, clip->trimmedEndFrame);
    EXPECT_EQ(clip->outPoint, clip->clipFile->frameCount);
    EXPECT_EQ(100 + clip->outPoint, RKGetProject()->playHead);
    // Comparing whole lists also shows that the import was announced, and the file marked, exactly
    // once.
    EXPECT_EQ((std::vector<long>{static_cast<long>(reinterpret_cast<intptr_t>(clip))}), imported);
    EXPECT_EQ((std::vector<std::string>{path}), shell.machineMade);

    // The file: about 3 s of the 440 Hz tone at half scale.
    const auto probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,sample_rate,channels,duration:format=duration",
                                "-of", "default=nw=1", path});
    ASSERT_EQ(0, probe.status) << probe.err;
    EXPECT_NE(std::string::npos, probe.out.find("codec_type=audio")) << probe.out;
    // Both the stream and the file have a duration; the first match is the stream's, as ffprobe
    // prints streams before the format. The 9 skips the length of "duration=", and stod stops at
    // the line's end.
    const auto at = probe.out.find("duration=");
    ASSERT_NE(std::string::npos, at) << probe.out;
    const double seconds = std::stod(probe.out.substr(at + 9));
    // The file may be a little longer than the 3 s counted, since the recording began before the
    // counter and ended after it.
    EXPECT_NEAR(3.0, seconds, 0.3) << probe.out;
    EXPECT_NEAR(clip->durationSeconds, seconds, 0.05);
    const std::string pcm = folder / "take.raw";
    const auto decoded =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ac", "1", "-f", "s16le", "-y", pcm});
    ASSERT_EQ(0, decoded.status) << decoded.err;
    const std::vector<uint8_t> bytes = torvel::testsupport::ReadFileBytes(pcm);
    ASSERT_GT(bytes.size(), 48000u * 2);
    // The middle second: its rising zero crossings and its RMS.
    int crossings = 0;
    double sum = 0;
    int16_t previous = 0;
    // Starts a quarter into the data, rounded down to an even offset so that it falls on a
    // sample's low byte. For 3 s, 288000 bytes, that is 72000, and the second ends at byte 168000.
    const size_t first = bytes.size() / 4 / 2 * 2, count = 48000;
    for (size_t i = 0; i < count; ++i) {
        // The low byte comes first, and the cast restores the sign: the bytes FF FF make 65535 and
        // then -1.
        const auto s = static_cast<int16_t>(bytes[first + 2 * i] | bytes[first + 2 * i + 1] << 8);
        // Counting only the rising crossings gives one for each period, so 440 in a second.
        if (i > 0 && previous < 0 && s >= 0)
            ++crossings;
        // Summed as double: 48000 squares of samples up to about 16384 go far beyond 32 bits.
        sum += static_cast<double>(s) * s;
        previous = s;
    }
    EXPECT_NEAR(440, crossings, 3);
    // A sine's RMS is its peak over the square root of 2, here about 11585, and 8 percent either
    // way is about 927.
    EXPECT_NEAR(0.5 / std::sqrt(2.0) * 32767, std::sqrt(sum / count), 0.08 * 32767 * 0.5 / std::sqrt(2.0));
}

// The input goes away while the meter runs and a recording is under way:
// its module unloaded, the server stalled, the server ended. Neither the recording
// nor its stop waits for the lost server, the recording ends with the file
// it has, and the meter ends without a device.
TEST_F(Microphone, TheInputOrTheServerGoesAwayWhileRecording)
{
    enum class Gone { Input, Stalled, Server };
    for (const Gone gone : {Gone::Input, Gone::Stalled, Gone::Server}) {
        SCOPED_TRACE(gone == Gone::Input ? "the input unloaded" : gone == Gone::Stalled ? "the server stalled" : "the server ended");
        // Every round ruins its server, so each gets one of its own and the fixture's is left as
        // it was.
        PrivateSoundServer own;
        ASSERT_TRUE(own.ready());
        ASSERT_TRUE(own.play(tone, "voice"));
        // The listener runs during the recording, because it is what notices the lost input and
        // disables the button.
        KXMicrophoneController::beginMicListener();
        ASSERT_NE(nullptr, KXMicrophoneController::defaultMic());
        EXPECT_TRUE(WaitFor([&] { return host.meter->level() > 0.7f; })) << host.meter->level();
        host.button->toggle();
        ASSERT_TRUE(RKIsMicrophoneRecording());
        ASSERT_EQ("started", host.button->state());
        // Kept from here on, for the checks made after the recording has ended; the clip itself
        // stays in the project's list until the round's end.
        _RKAudioClip* clip = KXMicrophoneController::recordingClip();
        ASSERT_NE(nullptr, clip);
        // At least 6 frames, or 0.24 s, so that there is some sound to keep when the input goes.
        EXPECT_TRUE(WaitFor([&] { return clip->outPoint > 5; }));
        own.stopPlaying();
        if (gone == Gone::Input) {
            ASSERT_TRUE(own.pactl({"unload-module", "module-null-sink"}));
            // By the time the device is gone the listener has called setEnabled(false), which
            // stops the recording before it disables the button.
            EXPECT_TRUE(WaitFor([&] { return KXMicrophoneController::defaultMic() == nullptr; }));
            // The disabled button could not stop the recording: it has ended.
            EXPECT_EQ("disabled", host.button->state());
            EXPECT_FALSE(RKIsMicrophoneRecording());
        } else if (gone == Gone::Stalled) {
            own.stall(true);
        } else {
            own.end();
        }
        // Lets the recording's timer and the listener run for a while against the lost server
        // before the stop.
        RunFor(0.5);
        // Both time limits below count from here, so the 60 s for the meter include the stop and
        // the ffprobe run.
        const double before = LMDate::timeIntervalSinceReferenceDateNow();
        try {
            // In the first round the recording is over already; a stop with none running must do
            // no harm to the clip or its file.
            RKStopMicrophoneRecording();
        } catch (const LMException&) {
            // A grabber that lost its input may say so at the stop.
        }
        EXPECT_LT(LMDate::timeIntervalSinceReferenceDateNow() - before, 30) << "the stop waited for the server";
        EXPECT_FALSE(RKIsMicrophoneRecording());
        // Not compared with one state: the button is "disabled" where the listener saw the input
        // go and may be "stopped" otherwise.
        EXPECT_NE("started", host.button->state()) << "the button shows a recording that has stopped";
        EXPECT_EQ(nullptr, KXMicrophoneController::grabber());
        EXPECT_GT(clip->outPoint, 0);
        uint8_t raw[4096];
        ASSERT_EQ(noErr, FLRefMakePath(&clip->clipFile->fileRef, raw, sizeof raw));
        const auto probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                    "default=nw=1", reinterpret_cast<const char*>(raw)});
        EXPECT_EQ(0, probe.status) << probe.err;
        EXPECT_NE(std::string::npos, probe.out.find("codec_type=audio")) << probe.out;
        KXMicrophoneController::endMicListener();
        EXPECT_FALSE(KXMicrophoneController::isListening());
        EXPECT_LT(LMDate::timeIntervalSinceReferenceDateNow() - before, 60) << "the meter waited for the server";
        // Lets a stalled server run again before it goes out of scope at the end of the round.
        own.stall(false);
        RKDisposeAudioClipLIst(&RKGetProject()->audioClips);
    }
}

TEST_F(Microphone, TheFreeSpaceThreshold)
{
    ASSERT_TRUE(server.play(tone, "voice"));
    // The limit itself is still too little: 1280000 bytes are refused and 1280001 are enough.
    disks.freeBytes = 1'280'000;
    // Makes sure the disk manager reports the test's number and not one read earlier.
    ASSERT_EQ(1280000.0, RKGetVolumeFreeBytes(RKGetProject()->projectFile.vRefNum));
    RKStartMicrophoneRecording();
    EXPECT_FALSE(RKIsMicrophoneRecording());
    // The space is checked before a clip is made, so a refused start leaves the project as it was,
    // and the user gets an alert instead of an exception.
    EXPECT_EQ(0, CountAudioClips());
    ASSERT_EQ(1u, shell.alerts.size());
    EXPECT_EQ("Too little room (1280000 bytes)", shell.alerts[0]);
    disks.freeBytes = 1'280'001;
    RKStartMicrophoneRecording();
    EXPECT_TRUE(RKIsMicrophoneRecording());
    EXPECT_EQ(1, CountAudioClips());
    RKStopMicrophoneRecording();
}

TEST_F(Microphone, AStorageThatCannotBeMadeIsAFailure)
{
    ASSERT_TRUE(server.play(tone, "voice"));
    format.refuseStorage = true;
    // By now the clip has been added to the project, which is why one is counted below although
    // nothing was recorded.
    EXPECT_THROW(RKStartMicrophoneRecording(), RKException);
    EXPECT_FALSE(RKIsMicrophoneRecording()) << "the flag stays clear";
    EXPECT_EQ(nullptr, KXMicrophoneController::grabber()) << "the grabber and its channel are closed";
    EXPECT_EQ(1, CountAudioClips()) << "the empty clip stays";
    format.refuseStorage = false;
    // The same call must succeed after the failure, which shows that no flag or open channel was
    // left behind.
    RKStartMicrophoneRecording();
    EXPECT_TRUE(RKIsMicrophoneRecording());
    RKStopMicrophoneRecording();
}

TEST_F(Microphone, TheClipGrowsWithTheTimeAndKeepsAnUnreadableType)
{
    _RKAudioClip* clip = RKCreateAudioClip();
    clip->startFrame = 40;
    // A start 2.5 s ago gives 62.5 frames, cut to 62. The result stays 62 until 2.52 s have
    // passed, so updateClip has to follow at once.
    KXMicrophoneController::setStartTime(LMDate::timeIntervalSinceReferenceDateNow() - 2.5);
    // No file is passed, so the length comes from the clock alone.
    KXMicrophoneController::updateClip(clip, nullptr);
    EXPECT_EQ(62, clip->outPoint);
    EXPECT_EQ(62, clip->trimmedEndFrame);
    EXPECT_EQ(40 + 62, RKGetProject()->playHead);
    DisposeAudioClip(clip);

    // A recording whose file type cannot be read (no type recorded, no
    // extension) keeps the type it had.
    ASSERT_TRUE(server.play(tone, "voice"));
    const std::string path = shell.mediaFolder + "/take";
    // The empty file is there first, so that the path names something when the reference is made
    // from it.
    ASSERT_TRUE(torvel::testsupport::WriteFileText(path, ""));
    _RKAudioClip* recording = RKCreateAudioClip();
    recording->clipFile = RKNewClipFileRef();
    Boolean directory = false;
    ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &recording->clipFile->fileRef,
                                   &directory));
    // The type the clip must still have after the stop.
    recording->clipFile->fileType = FourCC("AIFF");
    // Called on the controller directly, with a clip and file of the test's choosing instead of
    // ones made in the media folder.
    KXMicrophoneController::startRecording(recording);
    RunFor(0.3);
    ::removexattr(path.c_str(), "user.torvel.type");
    // The type was removed while the recording ran, so the stop is the first to find it
    // unreadable.
    KXMicrophoneController::stopRecording();
    // Confirms that the type really cannot be read; otherwise the next check would prove nothing.
    ASSERT_EQ(FourCC("????"), RKGetFileType(&recording->clipFile->fileRef)) << path;
    EXPECT_EQ(FourCC("AIFF"), recording->clipFile->fileType);
    EXPECT_GT(recording->durationSeconds, 0.0) << "the clip still takes its length from the file";
    RKDisposeClipFileRef(recording->clipFile);
    // Cleared so that the clip is not disposed of with a pointer to a reference that is already
    // gone.
    recording->clipFile = nullptr;
    DisposeAudioClip(recording);
}

} // namespace
