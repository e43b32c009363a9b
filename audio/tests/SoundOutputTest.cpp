// The in-process sound output: slots, the device's selectors and info
// requests, and the one mixer its instances share.
#include "audio/tests/AudioTestHost.h"

#include "audio/RKSoundChannel.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "platform/flint/FLMemory.h"
#include "platform/sound/SoundComponents.h"

#include <memory>

namespace {

using SoundOutputTest = AudioTest;

// Checks the table of sound outputs first, then the device component behind them, reached through
// Component and Sound Manager calls. An output holds a numbered slot until it is disposed of, so
// each test gives back the outputs it makes. A device instance has to be initialised before it has
// a mixer to pass source calls to. Instances that are open together share that mixer, and it goes
// away with the last of them.
TEST_F(SoundOutputTest, TwentyOutputsThenFailureModeSixteenAndTheLowestSlotIsReused)
{
    std::vector<RKSoundOutput*> outputs;
    // Even slots get the 29.97 standard and odd ones the 25 standard. Slot numbers match i only if
    // no output is left over when the test starts.
    for (int i = 0; i < kRKMaxSoundOutputs; ++i) {
        outputs.push_back(RKNewSoundOutputForStandard(i % 2 == 0));
        EXPECT_EQ(i, outputs.back()->slot);
    }
    // 48000 / 29.97 is about 1601.6, so samples per frame has to be kept as a fraction.
    EXPECT_DOUBLE_EQ(48000.0 / 29.97, outputs[0]->samplesPerFrame);
    EXPECT_DOUBLE_EQ(25.0, outputs[1]->framesPerSecond);
    try {
        RKNewSoundOutputForStandard(true);
        // Reached only when the call doesn't throw, which would mean the limit isn't kept.
        ADD_FAILURE() << "a 21st output was made";
    } catch (const RKException& failure) {
        EXPECT_EQ(kRKBadArgumentFailure, failure.failureMode);
        EXPECT_EQ(nullptr, failure.errorMessage);
    }
    // The refused attempt leaves the count unchanged.
    EXPECT_EQ(kRKMaxSoundOutputs, RKCountSoundOutputs());
    // 7 is freed before 3, so getting 3 back shows that the slot free the longest isn't simply
    // taken.
    RKDisposeSoundOutput(outputs[7]);
    RKDisposeSoundOutput(outputs[3]);
    RKSoundOutput* again = RKNewSoundOutputForStandard(true);
    EXPECT_EQ(3, again->slot);
    outputs[3] = again;
    // Slot 7 is already disposed of; the null keeps the loop from doing it again and relies on
    // disposal accepting null.
    outputs[7] = nullptr;
    for (RKSoundOutput* output : outputs)
        RKDisposeSoundOutput(output);
    RKDisposeSoundOutput(nullptr);
    // The component stays registered: another output can be made.
    RKSoundOutput* later = RKNewSoundOutputForStandard(false);
    EXPECT_NE(nullptr, later->instance);
    EXPECT_NE(nullptr, later->instance->mixer);
    RKDisposeSoundOutput(later);
}

TEST_F(SoundOutputTest, APullBeforeAnySoundHandsOutNothing)
{
    RKSoundOutput* output = RKNewSoundOutputForStandard(true);
    const SoundComponentData* data = RKGetSoundOutputSourceData(output);
    // Both answers mean silence: no block at all, or a block without samples.
    EXPECT_TRUE(data == nullptr || data->sampleCount == 0);
    EXPECT_EQ(nullptr, RKGetSoundOutputSourceData(RKGetDefaultSoundOutput())) << "the default output has no mixer";
    RKSoundOutputSetOutput(nullptr, 1600); // no instance: no mixer is asked
    RKDisposeSoundOutput(output);
}

// The device's answers, through its registered component as the Sound
// Manager sends them.
struct Instance {
    // Keeps one device instance open for the life of the struct. It must not be copied, as each
    // copy would close the same instance.
    ComponentInstance ti = OpenComponent(RKGetSoundOutputComponent());
    ~Instance() { CloseComponent(ti); }
};

TEST_F(SoundOutputTest, SelectorTable)
{
    Instance device;
    ASSERT_NE(nullptr, device.ti);
    struct Case {
        std::int16_t what;
        ComponentResult canDo;
    };
    // Asked before initialisation. 0x107 answers 0 here, yet calling it succeeds further down,
    // once the device has a mixer.
    const Case cases[] = {{-5, 1}, {-4, 1}, {-3, 1}, {-2, 1}, {-1, 1}, {1, 1}, {5, 1}, {0x103, 1}, {0x104, 1},
                          {0x105, 1}, {0x108, 1}, {0x101, 0}, {0x102, 0}, {0x106, 0}, {0x107, 0}, {2, 0}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.canDo, ComponentFunctionImplemented(device.ti, c.what));
    }
    EXPECT_EQ(0x00010000, GetComponentVersion(device.ti));
    // Selector -5 counts as implemented in the table above, but calling it gives the same error as
    // the unknown ones.
    for (std::int16_t what : {std::int16_t{-5}, std::int16_t{2}, std::int16_t{3}, std::int16_t{4}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(badComponentSelectorResult, CallComponent(device.ti, what, {0}));
    }
    // Initialised, the instance forwards the rest to the mixer.
    ASSERT_EQ(noErr, SoundComponentInitOutputDevice(device.ti, 0));
    SoundSource source = nullptr;
    EXPECT_EQ(noErr, SoundComponentAddSource(device.ti, nullptr, &source));
    EXPECT_NE(nullptr, source);
    EXPECT_EQ(noErr, SoundComponentRemoveSource(device.ti, source));
    EXPECT_EQ(noErr, CallComponent(device.ti, 0x107, {0, 0})) << "pause source goes to the mixer whole";
}

TEST_F(SoundOutputTest, InfoRequests)
{
    Instance device;
    ASSERT_EQ(noErr, SoundComponentInitOutputDevice(device.ti, 0));
    // The mixer is asked for 44.1 kHz-sized requests; the rate stays 48 kHz.
    SoundComponentData other{0, kTwosFormat, 2, 16, 44100u << 16, 1470, nullptr, 0};
    SoundComponentSetOutput(device.ti, &other, nullptr);
    std::uint32_t rate = 0;
    EXPECT_EQ(noErr, SoundComponentGetInfo(device.ti, nullptr, siSampleRate, &rate));
    // Rates are 16.16 fixed point: 0xBB80 is 48000 in the upper half. The value needs an unsigned
    // type, since its top bit is set.
    EXPECT_EQ(0xBB800000u, rate);
    std::int16_t channels = 0, size = 0;
    SoundComponentGetInfo(device.ti, nullptr, siNumberChannels, &channels);
    SoundComponentGetInfo(device.ti, nullptr, siSampleSize, &size);
    EXPECT_EQ(2, channels);
    EXPECT_EQ(2, size);
    std::uint32_t volume = 0;
    SoundComponentGetInfo(device.ti, nullptr, siHardwareVolume, &volume);
    // Two 16-bit halves, one per channel, each at 0x0100, which is full volume.
    EXPECT_EQ(0x01000100u, volume);
    struct ListCase {
        OSType selector;
        Size bytes;
        std::uint32_t value;
    };
    for (const ListCase& c : {ListCase{siSampleRateAvailable, 4, 0xBB800000u}, ListCase{siChannelAvailable, 2, 2},
                              ListCase{siSampleSizeAvailable, 2, 2}}) {
        SoundInfoList list{};
        EXPECT_EQ(noErr, SoundComponentGetInfo(device.ti, nullptr, c.selector, &list));
        // The count and the handle size are asserted before the handle is read, since the read
        // below picks 4 or 2 bytes by the expected size.
        ASSERT_EQ(1, list.count);
        ASSERT_EQ(c.bytes, GetHandleSize(list.infoHandle));
        const std::uint32_t got = c.bytes == 4 ? *reinterpret_cast<std::uint32_t*>(*list.infoHandle)
                                               : *reinterpret_cast<std::uint16_t*>(*list.infoHandle);
        EXPECT_EQ(c.value, got);
        // The caller owns the handle that comes back in the list, so it is disposed of on each
        // pass.
        DisposeHandle(list.infoHandle);
    }
    for (OSType accepted : {siSampleRate, siNumberChannels, siSampleSize, siHardwareVolume})
        EXPECT_EQ(noErr, SoundComponentSetInfo(device.ti, nullptr, accepted, nullptr));
}

TEST_F(SoundOutputTest, RequestsWithoutInstanceOrStorage)
{
    ComponentParameters open{};
    open.what = kComponentOpenSelect;
    // Calls the dispatcher directly with zeroed parameters. Opening without an instance has an
    // error of its own; initialising and closing without storage both report a nil handle.
    EXPECT_EQ(invalidComponentID, RKSoundOutputComponentDispatch(&open, nullptr));
    ComponentParameters init{};
    init.what = kSoundComponentInitOutputDeviceSelect;
    EXPECT_EQ(nilHandleErr, RKSoundOutputComponentDispatch(&init, nullptr));
    ComponentParameters close{};
    close.what = kComponentCloseSelect;
    EXPECT_EQ(nilHandleErr, RKSoundOutputComponentDispatch(&close, nullptr));
}

TEST_F(SoundOutputTest, InstancesShareOneMixerThatClosesWithTheLast)
{
    // Held by pointer so that each instance can be closed at a chosen moment by reset.
    auto first = std::make_unique<Instance>();
    auto second = std::make_unique<Instance>();
    ASSERT_EQ(noErr, SoundComponentInitOutputDevice(first->ti, 0));
    ASSERT_EQ(noErr, SoundComponentInitOutputDevice(second->ti, 0));
    auto mixerOf = [](ComponentInstance ti) {
        // The storage is a handle, so it is dereferenced once for the record's address and then
        // again for the record. Only the mixer is taken out, as the record belongs to its
        // instance.
        return reinterpret_cast<RKOutputInstanceRec*>(*GetComponentInstanceStorage(ti))->mixer;
    };
    // Copied out now, because the first instance's storage can't be read once that instance is
    // closed.
    ComponentInstance shared = mixerOf(first->ti);
    EXPECT_EQ(shared, mixerOf(second->ti));
    first.reset();
    SoundComponentData* data = nullptr;
    EXPECT_EQ(noErr, SoundComponentGetSourceData(shared, &data)) << "the mixer stays open for the other instance";
    // Closes the last user, so shared must not be used after this point.
    second.reset();
    // A new instance after the last one closed opens a mixer of its own.
    Instance fresh;
    ASSERT_EQ(noErr, SoundComponentInitOutputDevice(fresh.ti, 0));
    // Not compared with shared, whose address may be used again; the new mixer just has to exist
    // and answer.
    ASSERT_NE(nullptr, mixerOf(fresh.ti));
    EXPECT_EQ(noErr, SoundComponentGetSourceData(mixerOf(fresh.ti), &data));
}

} // namespace
