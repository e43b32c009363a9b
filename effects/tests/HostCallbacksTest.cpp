// The host callbacks a plug-in reaches through its table, called by the echo
// plug-in from inside a real call: source frames fetched, handed back and
// released, the clip an effect works on read and written, transition and
// filter settings answered as copies or as the effect's own.
#include "effects/tests/PluginTestHost.h"

#include "audio/RKAudioServiceEntries.h"
#include "audio/RKSoundOutput.h"
#include "audio/RKSoundStreams.h"
#include "core/RKClip.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "effects/RKEffectSoundOutput.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKHostProcs.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginFrames.h"
#include "effects/RKTransitionSettings.h"
#include "media/RKDigitalVideo.h"
#include "platform/flint/FourCharCode.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMBundle.h"
#include "testsupport/TempFolder.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

namespace {

using torvel::testsupport::TempFolder;

class HostCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RKInitDigitalVideo();
        PluginBundleSpec spec;
        spec.name = "Callbacks";
        spec.table = {"1 105 0", "2 103 0"};
        bundle = LMBundle::bundleWithPath(MakePluginBundle(folder.path(), spec, EchoPlugInPath()));
        ASSERT_NE(nullptr, bundle);
        effectPlugin = NewPluginRecord(bundle, 1, kRKPluginKindEffect);
        transitionPlugin = NewPluginRecord(bundle, 2, kRKPluginKindTransitionBetween);
        EchoScript script{};
        script.probe = &probe;
        ScriptEcho(bundle, script);
        saved = *RKGetProject();
        RKGetProject()->timelineClips = nullptr;
        RKGetProject()->shelfClips = nullptr;
        RKGetProject()->videoStandard = 1;
        // Red, green and blue colour clips of 10 frames: timeline frames 0-9, 10-19, 20-29.
        const char* names[] = {"Red", "Grün", "Blue"};
        const RGBColor colours[] = {{0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}};
        for (int i = 0; i < 3; ++i) {
            _RKClip* clip = RKCreateClip(1, true);
            clip->kind = kRKBlackClip;
            clip->inPoint = 0;
            clip->outPoint = 10;
            clip->color = _RKClipColor{colours[i].red, colours[i].green, colours[i].blue};
            clip->volume = static_cast<std::int16_t>(100 + i);
            RKSetClipName(LMString::stringWithUTF8String(names[i]).get(), clip);
            RKAppendClip(&RKGetProject()->timelineClips, clip);
            clips[i] = clip;
        }
        params = RKNewPluginParams();
        state.params = params;
        effect.renderState = &state;
        effect.plugin = effectPlugin.get();
    }

    void TearDown() override
    {
        for (int i = 0; i < 2; ++i)
            if (state.frameUses[i])
                RKDisposePtr(state.frameUses[i]);
        RKDisposeClipList(&RKGetProject()->timelineClips);
        *RKGetProject() = saved;
        RKDisposePluginParams(params);
    }

    // The echo plug-in calls the probe's slot from inside a custom call.
    std::int32_t Call(void* refCon)
    {
        probe.result = -1;
        EXPECT_EQ(0, RKCallPlugin(effect.plugin, refCon, params, kRKPluginMessageCustom));
        return probe.result;
    }
    std::int32_t Call(int slot, void* refCon)
    {
        probe.slot = slot;
        return Call(refCon);
    }

    TempFolder folder{"torvel-host-callbacks"};
    PluginTestServices services;
    LMBundle* bundle = nullptr;
    std::unique_ptr<_PluginRec> effectPlugin, transitionPlugin;
    EchoProbe probe{};
    _RKProject saved{};
    _RKClip* clips[3] = {};
    _PluginParams* params = nullptr;
    RKEffectRenderState state;
    RKEffectRecord effect;
};

// Argument errors, missing clips and clips still rendering, for both ways
// of fetching a source frame; nothing is handed out and nothing leaks.
TEST_F(HostCallbacksTest, SourceFrameRefusals)
{
    RKEffectRecord bare; // no render state
    struct Case {
        const char* name;
        int slot;
        RKEffectRecord* effect;
        bool nullOuts;
        std::int32_t frame;
        int renderingClip; // -1 none; otherwise that clip gets the rendering flag
        RKClipKind kind;
        std::int32_t result;
    } const cases[] = {
        {"getFrame: no refCon", 9, nullptr, false, 0, -1, kRKBlackClip, kRKPluginResultNoBlock},
        {"getFrame: no render state", 9, &bare, false, 0, -1, kRKBlackClip, kRKPluginResultNoBlock},
        {"getFrame: null outs", 9, &effect, true, 0, -1, kRKBlackClip, kRKPluginResultNoBlock},
        {"getFrame: past the end", 9, &effect, false, 30, -1, kRKBlackClip, kRKPluginResultNoClip},
        {"getFrame: negative frame", 9, &effect, false, -1, -1, kRKBlackClip, kRKPluginResultNoClip},
        {"getFrame: rendering", 9, &effect, false, 12, 1, kRKBlackClip, kRKPluginResultStillRendering},
        {"getFrame: a rendering still", 9, &effect, false, 12, 1, kRKStillClip, kRKPluginResultStillRendering},
        {"compressed: no refCon", 11, nullptr, false, 0, -1, kRKBlackClip, kRKPluginResultNoBlock},
        {"compressed: null out", 11, &effect, true, 0, -1, kRKBlackClip, kRKPluginResultNoBlock},
        {"compressed: no render state", 11, &bare, false, 0, -1, kRKBlackClip, kRKPluginResultFailed},
        {"compressed: past the end", 11, &effect, false, 30, -1, kRKBlackClip, kRKPluginResultFailed},
        {"compressed: negative frame", 11, &effect, false, -5, -1, kRKBlackClip, kRKPluginResultFailed},
        {"compressed: rendering", 11, &effect, false, 12, 1, kRKBlackClip, kRKPluginResultStillRendering},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (_RKClip* clip : clips) {
            clip->runtimeState.flags &= ~kRKClipRendering;
            clip->kind = kRKBlackClip;
        }
        if (c.renderingClip >= 0) {
            clips[c.renderingClip]->runtimeState.flags |= kRKClipRendering;
            clips[c.renderingClip]->kind = c.kind;
        }
        probe = EchoProbe{};
        probe.frame = c.frame;
        probe.width = 64;
        probe.height = 48;
        probe.nullOuts = c.nullOuts;
        probe.world = &probe; // anything: it must come back cleared
        probe.frameRef = &probe;
        EXPECT_EQ(c.result, Call(c.slot, c.effect));
        if (!c.nullOuts) {
            EXPECT_EQ(nullptr, probe.frameRef);
        }
        if (!c.nullOuts && c.slot == 9) {
            EXPECT_EQ(nullptr, probe.world);
        }
        EXPECT_EQ(0u, RKCountOutstandingPluginFrames());
    }
}

// In a DV project a source frame is the clip's DV frame decoded at the size
// asked for; a compressed frame carries the DV data only. Both go back once:
// a second release, a forged or an unknown reference answers 3.
TEST_F(HostCallbacksTest, DVSourceFramesAreHandedOutAndReleasedOnce)
{
    probe.frame = 13; // the green clip, offset 3
    probe.width = 160;
    probe.height = 120;
    probe.quality = 1;
    ASSERT_EQ(kRKPluginResultSuccess, Call(9, &effect));
    ASSERT_NE(nullptr, probe.frameRef);
    auto* frame = static_cast<RKPluginFrame*>(probe.frameRef);
    EXPECT_EQ(frame->world, probe.world);
    EXPECT_EQ(clips[1], frame->clip);
    EXPECT_EQ(kRKPluginFramePictureNewer, frame->state);
    EXPECT_EQ(101, probe.level);
    EXPECT_EQ(3, state.frameUse.offset);
    PixMapHandle pixels = GetGWorldPixMap(frame->world);
    const std::uint32_t middle = reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(pixels) + 60 * GetPixRowBytes(pixels))[80];
    EXPECT_GT((middle >> 8) & 0xFF, 0xC0u) << std::hex << middle << ": the green clip's picture";
    EXPECT_LT((middle >> 16) & 0xFF, 0x40u) << std::hex << middle;
    const RKPluginFrameRef picture = probe.frameRef;

    probe.frame = 25;
    ASSERT_EQ(kRKPluginResultSuccess, Call(11, &effect));
    auto* compressed = static_cast<RKPluginFrame*>(probe.frameRef);
    EXPECT_EQ(clips[2], compressed->clip);
    EXPECT_EQ(kRKPluginFrameDVOnly, compressed->state);
    EXPECT_EQ(2u, RKCountOutstandingPluginFrames());
    const RKPluginFrameRef dvOnly = probe.frameRef;

    RKPluginFrame stranger{};
    stranger.tag = kRKPluginFrameTag;
    struct Release {
        const char* name;
        int slot;
        RKPluginFrameRef frame;
        std::int32_t result;
        std::size_t left;
    } const releases[] = {
        {"null", 10, nullptr, kRKPluginResultSuccess, 2},
        {"a frame the host never handed out", 10, &stranger, kRKPluginResultNoBlock, 2},
        {"the picture", 10, picture, kRKPluginResultSuccess, 1},
        {"the picture again", 10, picture, kRKPluginResultNoBlock, 1},
        {"the compressed frame", 12, dvOnly, kRKPluginResultSuccess, 0},
        {"the compressed frame again", 12, dvOnly, kRKPluginResultNoBlock, 0},
    };
    for (const Release& r : releases) {
        SCOPED_TRACE(r.name);
        probe.frameRef = r.frame;
        EXPECT_EQ(r.result, Call(r.slot, &effect));
        EXPECT_EQ(r.left, RKCountOutstandingPluginFrames());
    }
}

// Outside DV projects frames are drawn through the clip's movie; a drawing
// that cannot be made frees the frame and answers 6.
TEST_F(HostCallbacksTest, AFrameThatCannotBeDrawnIsNotHandedOut)
{
    services.codec = FourCC("mp4v");
    clips[0]->kind = kRKFileClip; // no media to draw from
    probe.frame = 2;
    probe.width = 32;
    probe.height = 24;
    EXPECT_EQ(kRKPluginResultFailed, Call(9, &effect));
    EXPECT_EQ(nullptr, probe.frameRef);
    EXPECT_EQ(nullptr, probe.world);
    EXPECT_EQ(0u, RKCountOutstandingPluginFrames());
}

// Outside DV projects a black or colour clip's frame is its colour, at the
// size a title asks for (a title over black fetches these), whether or not
// a movie of the clip could be drawn.
TEST_F(HostCallbacksTest, BlackAndColourClipFramesAreTheirColourOutsideDV)
{
    services.codec = FourCC("mp4v");
    clips[0]->color = _RKClipColor{0, 0, 0};
    struct Case {
        const char* name;
        std::int32_t frame;
        std::uint32_t red, green, blue;
    } const cases[] = {{"black", 3, 0, 0, 0}, {"green", 13, 0, 0xFF, 0}, {"blue", 25, 0, 0, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe = EchoProbe{};
        probe.frame = c.frame;
        probe.width = 768;
        probe.height = 576;
        probe.quality = 1;
        ASSERT_EQ(kRKPluginResultSuccess, Call(9, &effect));
        ASSERT_NE(nullptr, probe.frameRef);
        auto* frame = static_cast<RKPluginFrame*>(probe.frameRef);
        PixMapHandle pixels = GetGWorldPixMap(frame->world);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{384, 288}, std::pair{767, 575}}) {
            const std::uint32_t pixel =
                reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(pixels) + y * GetPixRowBytes(pixels))[x];
            const std::uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
            EXPECT_EQ(c.red, r) << std::hex << pixel;
            EXPECT_EQ(c.green, g) << std::hex << pixel;
            EXPECT_EQ(c.blue, b) << std::hex << pixel;
        }
        EXPECT_EQ(kRKPluginResultSuccess, Call(10, &effect));
    }
    EXPECT_EQ(0u, RKCountOutstandingPluginFrames());
}

// Handing frames back: outside DV projects a transition between clips keeps
// at most two frame uses and any other kind names the frame's clip; in DV
// projects each of two frames feeds a sound stream and a third gets 6.
TEST_F(HostCallbacksTest, HandingFramesBack)
{
    auto fetch = [&](std::int32_t at) {
        probe.frame = at;
        EXPECT_EQ(kRKPluginResultSuccess, Call(11, &effect));
        return probe.frameRef;
    };
    probe.frameRef = nullptr;
    EXPECT_EQ(kRKPluginResultNoBlock, Call(24, &effect)) << "no frame";
    EXPECT_EQ(kRKPluginResultNoBlock, Call(24, nullptr)) << "no refCon";

    const RKPluginFrameRef first = fetch(5);
    const RKPluginFrameRef frames[] = {fetch(5), fetch(15), fetch(25)};
    services.codec = FourCC("mp4v");
    probe.frameRef = first;
    EXPECT_EQ(kRKPluginResultSuccess, Call(24, &effect));
    EXPECT_EQ(clips[0], state.frameUse.clip);
    EXPECT_EQ(nullptr, state.frameUses[0]) << "only transitions between clips keep frame uses";

    effect.plugin = transitionPlugin.get();
    state.frameUse.beforeOffset = 5;
    const std::int32_t results[] = {kRKPluginResultSuccess, kRKPluginResultSuccess, kRKPluginResultFailed};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        probe.frameRef = frames[i];
        EXPECT_EQ(results[i], Call(24, &effect));
    }
    ASSERT_EQ(2, state.frameUseCount);
    EXPECT_EQ(clips[0], state.frameUses[0]->clip);
    EXPECT_EQ(clips[1], state.frameUses[1]->clip);
    EXPECT_EQ(5, state.frameUses[1]->beforeOffset);

    // DV: two streams on the renderers' sound output.
    services.codec = 0;
    RKAudioServiceEntries entries;
    RKInstallAudioServices(&entries);
    const ComponentDescription device{kSoundOutputDeviceType, kRKSoundOutputSubType, kRKSoundOutputManufacturer, 0, 0};
    if (!FindNextComponent(nullptr, &device))
        RegisterComponent(&device, entries.RKSoundOutputComponentEntry(), 0);
    RKInitSoundStreams();
    RKInitSoundOutputs();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        probe.frameRef = frames[i];
        EXPECT_EQ(results[i], Call(24, &effect));
    }
    EXPECT_EQ(2, state.putCount);
    EXPECT_NE(nullptr, state.streams[0]);
    EXPECT_NE(nullptr, state.streams[1]);
    for (RKSoundStream*& stream : state.streams)
        RKDisposeSoundStream(stream);
    RKDisposeEffectSoundOutput();
    RKInstallAudioServices(nullptr);
    // Handing back does not give back: the plug-in still releases them.
    EXPECT_EQ(4u, RKCountOutstandingPluginFrames());
    for (RKPluginFrameRef f : {first, frames[0], frames[1], frames[2]}) {
        probe.frameRef = f;
        EXPECT_EQ(kRKPluginResultSuccess, Call(10, &effect));
    }
}

// The clip an effect works on: the placeholder found by its identifier, the
// clips before and after it, the timeline clip at a frame; defaults when
// there is none.
TEST_F(HostCallbacksTest, ClipInformation)
{
    clips[1]->runtimeState.flags |= 0x800; // fades out only
    clips[1]->runtimeState.fadeInFrames = 0;
    clips[1]->runtimeState.fadeOutFrames = 45;
    clips[1]->reverseDirection = 1;
    clips[1]->clipSpeed = 2.6f;
    state.clipID = clips[1]->uniqueID;
    _RKPluginClipInfo info{};
    probe.clipInfo = &info;
    struct Case {
        const char* name;
        std::int16_t which;
        bool renderState;
        std::int16_t level;
        const char* clipName;
    } const cases[] = {
        {"which 1: the clip itself", 1, true, 101, "Grün"},
        {"which 0: the clip before", 0, true, 100, "Red"},
        {"which 2: the clip after", 2, true, 102, "Blue"},
        {"no render state: defaults", 1, false, 255, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(&info, 0x5A, sizeof info);
        effect.renderState = c.renderState ? &state : nullptr;
        probe.frame = c.which;
        EXPECT_EQ(kRKPluginResultSuccess, Call(14, &effect));
        EXPECT_EQ(c.level, info.level);
        EXPECT_STREQ(c.clipName, info.name);
    }
    effect.renderState = &state;
    probe.frame = 1;
    Call(14, &effect);
    EXPECT_EQ(std::make_tuple(0, 1, 1, 3, 0, 45), std::make_tuple(info.fadeIn, info.fadeOut, info.reverse, info.speed,
                                                                  info.fadeInFrames, info.fadeOutFrames));

    state.clipID = clips[0]->uniqueID;
    std::memset(&info, 0, sizeof info);
    probe.frame = 0;
    EXPECT_EQ(kRKPluginResultSuccess, Call(14, &effect));
    EXPECT_EQ(255, info.level) << "nothing before the first clip";
    EXPECT_STREQ("", info.name);

    clips[1]->clipSpeed = 0; // the speed changes the played length
    info.atFrame = 23;
    probe.frame = 3;
    EXPECT_EQ(kRKPluginResultSuccess, Call(14, &effect));
    EXPECT_EQ(kRKBlackClip, info.atKind);
    EXPECT_STREQ("Blue", info.atName);
    EXPECT_EQ(1, info.atStandard);
    EXPECT_EQ(std::make_tuple(10, 0, 10, 20), std::make_tuple(info.atLength, info.atIn, info.atOut, info.atStart));

    probe.nullOuts = 1;
    EXPECT_EQ(kRKPluginResultNoBlock, Call(14, &effect));
    EXPECT_EQ(kRKPluginResultNoBlock, Call(15, &effect));
    probe.nullOuts = 0;
    EXPECT_EQ(kRKPluginResultNoBlock, Call(14, nullptr));
}

// setClipInfo writes the target clip and tells the plug-in its name;
// getClipInfo reads the same bits back. No target: nothing changes.
TEST_F(HostCallbacksTest, ClipInformationWrittenToTheTarget)
{
    _RKPluginClipInfo info{};
    probe.clipInfo = &info;
    EXPECT_EQ(kRKPluginResultSuccess, Call(15, &effect)) << "no target clip";
    _RKClip* target = RKCreateClip(1, false);
    RKSetClipName(LMString::stringWithUTF8String("Rendered").get(), target);
    state.clip = target;
    info.level = 300;
    info.fadeIn = 1;
    info.fadeOut = 0;
    info.reverse = 1;
    info.speed = -2;
    info.fadeInFrames = -7;
    info.fadeOutFrames = 60;
    std::strcpy(info.name, "ignored");
    ASSERT_EQ(kRKPluginResultSuccess, Call(15, &effect));
    EXPECT_STREQ("Rendered", info.name) << "the name is told, not applied";
    EXPECT_EQ(300, target->volume);
    EXPECT_EQ(0x400u, target->runtimeState.flags & 0xC00);
    EXPECT_EQ(-2.0f, target->clipSpeed);
    EXPECT_EQ(-7, target->runtimeState.fadeInFrames) << "sign-extended";
    EXPECT_EQ(60, target->runtimeState.fadeOutFrames);

    _RKPluginClipInfo back{};
    probe.clipInfo = &back;
    probe.frame = 1;
    ASSERT_EQ(kRKPluginResultSuccess, Call(14, &effect)) << "no placeholder: the target is read";
    EXPECT_EQ(std::make_tuple(1, 0, 1, -2), std::make_tuple(back.fadeIn, back.fadeOut, back.reverse, back.speed));
    DisposeClip(target);
}

// Transition and filter settings: a copy of the current settings for no
// effect (freed by its release), the effect's own for an effect (never
// freed), 6 for an effect without them, 3 without an out pointer; the
// transition override answers copies of itself.
TEST_F(HostCallbacksTest, SettingsCopiesAndOwnSettings)
{
    gRKCurrentTransitionInfo = RKPluginTransitionInfo{0.25f, 2};
    gRKCurrentFilterInfo = RKPluginFilterInfo{{0.1f, 0.2f, 0.3f}, 30, 60};
    RKPluginTransitionInfo own{0.75f, 3};
    RKPluginFilterInfo ownFilter{{1, 1, 1}, 5, 6};
    RKEffectRecord withSettings;
    withSettings.transitionInfo = &own;
    withSettings.filterInfo = &ownFilter;
    RKEffectRecord without;
    for (const int get : {22, 25}) {
        SCOPED_TRACE(get == 22 ? "transition" : "filter");
        const int release = get + 1;
        probe.settings = &probe;
        ASSERT_EQ(kRKPluginResultSuccess, Call(get, nullptr));
        ASSERT_NE(nullptr, probe.settings);
        if (get == 22)
            EXPECT_EQ(std::make_pair(0.25f, std::uint8_t{2}),
                      std::make_pair(static_cast<RKPluginTransitionInfo*>(probe.settings)->speed,
                                     static_cast<RKPluginTransitionInfo*>(probe.settings)->direction));
        else
            EXPECT_EQ(0, std::memcmp(probe.settings, &gRKCurrentFilterInfo, sizeof(RKPluginFilterInfo)));
        EXPECT_NE(get == 22 ? static_cast<void*>(&gRKCurrentTransitionInfo) : &gRKCurrentFilterInfo, probe.settings);
        EXPECT_EQ(kRKPluginResultSuccess, Call(release, nullptr)) << "the copy is freed (the leak check sees it)";

        ASSERT_EQ(kRKPluginResultSuccess, Call(get, &withSettings));
        EXPECT_EQ(get == 22 ? static_cast<void*>(&own) : &ownFilter, probe.settings);
        EXPECT_EQ(kRKPluginResultSuccess, Call(release, &withSettings)) << "the effect's own is not freed";

        probe.settings = &probe;
        EXPECT_EQ(kRKPluginResultFailed, Call(get, &without));
        EXPECT_EQ(nullptr, probe.settings);
        probe.nullOuts = 1;
        EXPECT_EQ(kRKPluginResultNoBlock, Call(get, nullptr));
        probe.nullOuts = 0;
        probe.settings = nullptr;
        EXPECT_EQ(kRKPluginResultSuccess, Call(release, nullptr)) << "nothing to free";
    }

    RKPluginTransitionInfo chosen{0.9f, 1};
    RKSetTransitionInfoOverride(&chosen);
    for (RKEffectRecord* e : {static_cast<RKEffectRecord*>(nullptr), &withSettings}) {
        ASSERT_EQ(kRKPluginResultSuccess, Call(22, e));
        auto* copy = static_cast<RKPluginTransitionInfo*>(probe.settings);
        EXPECT_NE(&chosen, copy);
        EXPECT_EQ(0.9f, copy->speed);
        EXPECT_EQ(1, copy->direction);
        RKDisposePtr(copy);
    }
    RKSetTransitionInfoOverride(nullptr);
}

TEST_F(HostCallbacksTest, NoDisplayRunsOpenGLEffects)
{
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    ::setenv("DISPLAY", ":none", 1);
    probe.memory[0] = 64u << 20;
    probe.memory[1] = 32u << 20;
    EXPECT_EQ(0, Call(30, nullptr));
    if (display)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    EXPECT_EQ(64u << 20, probe.memory[0]) << "the arguments stay as they were";
    EXPECT_EQ(32u << 20, probe.memory[1]);
}

} // namespace
