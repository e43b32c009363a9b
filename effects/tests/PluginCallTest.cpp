// The plug-in call through the real entry point of a separately built
// plug-in: every message, the information copy table, the drive sequence,
// the place-holder frame, the user-choice template and the text scale.
#include "effects/tests/PluginTestHost.h"

#include "core/RKException.h"
#include "core/RKMemory.h"
#include "effects/RKHostProcs.h"
#include "effects/RKPluginCall.h"
#include "effects/RKTitleSettings.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/foundation/LMBundle.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using torvel::testsupport::TempFolder;

// Runs an echo plug-in from a bundle built in a temporary folder and checks what the host's calls
// return, send and leave behind. A test scripts the plug-in's answers with ScriptEcho, makes a
// record for one table row, makes the call, then reads the parameter block, the info or the
// message log. The script and the parameter template outlive a single call, so SetUp resets both
// before a test starts. The last test needs no bundle and calls the host's procedure table
// directly.
class PluginCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PluginBundleSpec spec;
        spec.name = "Calls";
        spec.menuNames = {"Echo"};
        spec.programmerNames = {"Echo"};
        // The index given to NewPluginRecord picks a row, counting from 1. The second number is
        // what info.kind must report, and the word in row 2 is its group name. Row 4 is the one
        // the plug-in refuses with result 10.
        spec.table = {"1 101 0", "2 103 0 Wipes", "3 105 0", "4 105 10"};
        bundle = LMBundle::bundleWithPath(MakePluginBundle(folder.path(), spec, EchoPlugInPath()));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null bundle.
        ASSERT_NE(nullptr, bundle);
        ScriptEcho(bundle, EchoScript{});
        *RKGetPluginParamsTemplate() = _PluginParams{};
    }

    // Owns an off-screen world 160 pixels wide and 120 high, since a Rect lists top, left, bottom,
    // right. The constructor uses EXPECT because gtest's fatal assertions cannot be used in a
    // constructor.
    struct World {
        GWorldPtr world = nullptr;
        Rect bounds{0, 0, 120, 160};
        World() { EXPECT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0)); }
        ~World() { DisposeGWorld(world); }
        std::uint32_t Pixel(int x, int y)
        {
            PixMapHandle pixels = GetGWorldPixMap(world);
            // Rows are stepped in bytes before the cast, because a row may be padded beyond its
            // pixels. Pixel(3, 2) reads the four bytes at twice the row length plus 12.
            return reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(pixels) + y * GetPixRowBytes(pixels))[x];
        }
    };

    // The record points at the state beside it, so the object must stay alive and in place while a
    // drive uses the record. The plug-in record is borrowed and may be null.
    struct Effect {
        RKEffectRenderState state;
        RKEffectRecord record;
        explicit Effect(_PluginRec* plugin)
        {
            record.plugin = plugin;
            record.renderState = &state;
        }
    };

    // Members are destroyed in reverse order, so the folder with the bundle's files outlives the
    // services.
    TempFolder folder{"torvel-plugin-calls"};
    PluginTestServices services;
    LMBundle* bundle = nullptr;
};

TEST_F(PluginCallTest, NewBlocksAndTheirTemplate)
{
    _PluginParams* params = RKNewPluginParams();
    EXPECT_EQ(4, params->version);
    EXPECT_EQ(-1, params->spare60);
    EXPECT_EQ(0.5f, params->defaultSpeed);
    EXPECT_EQ(0, params->kind);
    RKDisposePluginParams(params);
    // The point is set before the block is made, because the new block is what picks it up.
    // Across, 360 * 640 / 720 gives 320; down, both spaces are 480 high, so 240 stays.
    RKSetPickedPoint(360, 240); // the middle of a 720 by 480 frame
    params = RKNewPluginParams();
    EXPECT_EQ(320.0f, params->pointX) << "picked points travel in the plug-ins' 640 by 480 space";
    EXPECT_EQ(240.0f, params->pointY);
    RKDisposePluginParams(params);
    try {
        RKDisposePluginParams(nullptr);
        ADD_FAILURE() << "a null block was disposed";
    } catch (const RKException& failure) {
        EXPECT_EQ(kRKProgrammerFailure, failure.failureMode);
    }
}

TEST_F(PluginCallTest, EveryMessageReachesThePlugInAndThePortComesBack)
{
    auto owned = NewPluginRecord(bundle, 1, kRKPluginKindTitle);
    _PluginRec* plugin = owned.get();
    World world;
    CGrafPtr before = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&before, &device);
    _PluginParams* params = RKNewPluginParams();
    params->destWorld = world.world;
    // Message 2 must come before 8 here: the private data taken at the first is expected to be
    // gone after the second.
    for (std::uint8_t message : {1, 2, 5, 6, 8, 9, 42}) {
        SCOPED_TRACE(static_cast<int>(message));
        SetGWorld(world.world, nullptr); // the plug-in may leave any port current
        EXPECT_EQ(0, RKCallPlugin(plugin, nullptr, params, message));
        CGrafPtr after = nullptr;
        GetGWorld(&after, &device);
        EXPECT_EQ(world.world, after) << "the port current before the call is current after it";
        EXPECT_EQ(message, params->message);
        EXPECT_NE(nullptr, params->procs);
        EXPECT_EQ(0, plugin->openedResFile);
    }
    // The earlier port is put back before the World goes out of scope, so that the current port is
    // not a disposed world.
    SetGWorld(before, nullptr);
    EXPECT_EQ((std::vector<int>{1, 2, 5, 6, 8, 9, 42}), EchoMessages(bundle));
    EXPECT_EQ(nullptr, params->privateData) << "end gave back what begin took";
    // A null record or a null block is answered with 3 instead of an exception. The message log
    // was compared before these calls, so they cannot disturb it.
    EXPECT_EQ(3, RKCallPlugin(nullptr, nullptr, params, 1));
    EXPECT_EQ(3, RKCallPlugin(plugin, nullptr, nullptr, 1));
    params->version = 3;
    EXPECT_EQ(10, RKCallPlugin(plugin, nullptr, params, 1)) << "the plug-in refuses an old block";
    RKDisposePluginParams(params);
}

TEST_F(PluginCallTest, InformationIsCopiedByKind)
{
    // The three flags say which groups of kind-dependent fields must be filled; where a flag is
    // false, the field must still hold its default.
    struct Case {
        std::int16_t index;
        std::uint8_t kind;
        bool titleFields, direction, sliders;
        const char* group;
    };
    const Case cases[] = {
        {1, kRKPluginKindTitle, true, true, false, ""},
        {2, kRKPluginKindTransitionBetween, false, true, false, "Wipes"},
        {3, kRKPluginKindEffect, false, false, true, ""},
        {3, 0, false, false, false, ""}, // discovery: the kind is not known yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index * 1000 + c.kind);
        // The script's last value is the title length the plug-in reports. Only the title case may
        // show 77 in titleFrames; the others must keep -1.
        ScriptEcho(bundle, EchoScript{{}, 0, 0, c.kind == 0 ? -5 : 77});
        auto owned = NewPluginRecord(bundle, c.index, c.kind);
        _PluginRec* plugin = owned.get();
        _RKAppPluginInfo info;
        ASSERT_EQ(0, RKGetPluginInfo(plugin, &info));
        EXPECT_EQ(c.index == 1 ? 101 : c.index == 2 ? 103 : 105, info.kind);
        // The duration follows the table row, giving 91, 92 and 93. This and the other checks up
        // to the button title hold for every case, kind 0 included.
        EXPECT_EQ(90 + c.index, info.duration);
        EXPECT_EQ(11, info.beforeFrames);
        EXPECT_EQ(1, info.overlapsNeighbours);
        EXPECT_EQ(45, info.placeHolderFrame);
        EXPECT_EQ(1420, info.spare1420);
        EXPECT_EQ(320.0f, plugin->defaultPoint[0]);
        EXPECT_EQ(1440, info.spare1440);
        EXPECT_EQ(c.group, info.groupName->utf8());
        ASSERT_TRUE(info.customButtonTitle);
        EXPECT_EQ("Shuffle", info.customButtonTitle->utf8());
        EXPECT_EQ(c.titleFields ? 3 : 0, info.textMode);
        EXPECT_EQ(c.titleFields ? 5 : -1, info.minPause);
        EXPECT_EQ(c.titleFields ? 0.75f : 0.5f, info.defaultSpeed);
        EXPECT_EQ(c.titleFields ? 77 : -1, info.titleFrames);
        EXPECT_EQ(c.titleFields ? 20 : -1, info.pauseFrames);
        EXPECT_EQ(c.titleFields ? 7 : 0, info.spare60);
        EXPECT_STREQ(c.titleFields ? "Wobble" : "", info.titleSliders[0].label);
        EXPECT_EQ(c.direction ? 3 : 0, info.defaultDirection);
        EXPECT_STREQ(c.sliders ? "Amount 0" : "", info.sliders[0].label);
        EXPECT_STREQ("", info.sliders[1].label) << "an empty label is not copied";
        // Slider 2 is filled although slider 1 was skipped, so an empty label neither ends the
        // copying nor shifts later sliders down.
        EXPECT_EQ(c.sliders ? 0.75f : 0.0f, info.sliders[2].value);
    }
    // A negative title length stays -1; a plug-in refusing the block leaves the defaults.
    ScriptEcho(bundle, EchoScript{{}, 0, 0, -5});
    _RKAppPluginInfo info;
    // The temporary record lives until the end of the full expression, which is long enough for
    // the call.
    RKGetPluginInfo(NewPluginRecord(bundle, 1, kRKPluginKindTitle).get(), &info);
    EXPECT_EQ(-1, info.titleFrames);
    _RKAppPluginInfo refused;
    EXPECT_EQ(10, RKGetPluginInfo(NewPluginRecord(bundle, 4, kRKPluginKindEffect).get(), &refused));
    EXPECT_EQ(-1, refused.minPause);
    EXPECT_EQ(0.5f, refused.defaultSpeed);
    EXPECT_EQ("", refused.groupName->utf8());
    // A null record gives 6 here, whereas RKCallPlugin answers 3 for one.
    EXPECT_EQ(6, RKGetPluginInfo(nullptr, &refused));
}

TEST_F(PluginCallTest, DriveSequence)
{
    struct Case {
        const char* what;
        // Indexed by message number: entry 2 answers begin, entry 6 drive and entry 8 end. Entries
        // left out are zero, which means success.
        int results[10];
        std::vector<int> messages;
        std::int32_t answer;        // returned, or the failure's status
        bool throws;
        RKFailureMode mode;
    };
    // In the third case begin gives 3 and end gives 6, and the later 6 is what gets thrown. Drive
    // results 9 and 7 are returned, while 4 is thrown as an allocation failure. 0x100 has a low
    // byte of 0, so it counts as success and end is sent.
    const Case cases[] = {
        {"all succeed", {}, {2, 6, 8}, 0, false, kRKNoFailureClass},
        {"begin fails: end is still sent", {0, 0, 3}, {2, 8}, 3, true, kRKBadArgumentFailure},
        {"begin and end fail: end's", {0, 0, 3, 0, 0, 0, 0, 0, 6}, {2, 8}, 6, true, kRKBadArgumentFailure},
        {"drive still rendering: no end", {0, 0, 0, 0, 0, 0, 9}, {2, 6}, 9, false, kRKNoFailureClass},
        {"drive without a clip", {0, 0, 0, 0, 0, 0, 7}, {2, 6}, 7, false, kRKNoFailureClass},
        {"drive out of memory", {0, 0, 0, 0, 0, 0, 4}, {2, 6}, 4, true, kRKAllocationFailure},
        {"a result's low byte counts", {0, 0, 0, 0, 0, 0, 0x100}, {2, 6, 8}, 0, false, kRKNoFailureClass},
    };
    World world;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EchoScript script{};
        std::memcpy(script.results, c.results, sizeof script.results);
        // Scripting also starts a new message log, so the comparison below sees only this case's
        // messages.
        ScriptEcho(bundle, script);
        auto plugin = NewPluginRecord(bundle, 3, kRKPluginKindEffect);
        Effect effect(plugin.get());
        try {
            const std::int32_t result = RKDrivePlugin(&effect.record, world.world, &world.bounds, 4, 10, 7);
            EXPECT_FALSE(c.throws);
            EXPECT_EQ(c.answer, result);
        } catch (const RKException& failure) {
            EXPECT_TRUE(c.throws);
            EXPECT_EQ(c.mode, failure.failureMode);
            EXPECT_EQ(c.answer, failure.osStatus);
        }
        EXPECT_EQ(c.messages, EchoMessages(bundle));
        // After a success the block stays in the render state and the caller must dispose of it.
        // After a failure the pointer must already be null, whether the result was returned or
        // thrown.
        if (c.answer != 0) {
            EXPECT_EQ(nullptr, effect.state.params) << "a failed drive frees the render's block";
        } else {
            // Fatal because the next lines read through the pointer.
            ASSERT_NE(nullptr, effect.state.params);
            EXPECT_EQ(4, effect.state.params->frameOffset);
            EXPECT_EQ(1, effect.state.params->preview);
            RKDisposePluginParams(effect.state.params);
        }
        // A drive that failed sent no end: the plug-in's state is left to
        // the render state's owner.
        if (effect.state.pluginPrivate)
            RKDisposePtr(effect.state.pluginPrivate);
    }
    auto plugin = NewPluginRecord(bundle, 3, kRKPluginKindEffect);
    Effect effect(plugin.get());
    ScriptEcho(bundle, EchoScript{});
    // Offsets run from 0 to count - 1, so 10 of 10 is refused with 7 before any message is sent.
    EXPECT_EQ(7, RKDrivePlugin(&effect.record, world.world, &world.bounds, 10, 10, 7)) << "offset at the count";
    EXPECT_TRUE(EchoMessages(bundle).empty());
    try {
        RKDrivePlugin(&effect.record, nullptr, &world.bounds, 0, 10, 7);
        ADD_FAILURE();
    } catch (const RKException& failure) {
        EXPECT_EQ(kRKBadArgumentFailure, failure.failureMode);
    }
}

TEST_F(PluginCallTest, ChoicesReachTheTemplateOnlyFromPlugInsWithButtons)
{
    World world;
    // The same script runs without and with the button flag, so the flag alone decides whether the
    // choice is kept.
    for (std::uint32_t flags : {0u, static_cast<std::uint32_t>(kRKPluginFlagCustomButton)}) {
        SCOPED_TRACE(flags);
        *RKGetPluginParamsTemplate() = _PluginParams{};
        // The 123 is the horizontal point the plug-in writes as the user's choice.
        ScriptEcho(bundle, EchoScript{{}, 123, 0, 0});
        auto plugin = NewPluginRecord(bundle, 3, kRKPluginKindEffect);
        plugin->flags = flags;
        Effect effect(plugin.get());
        EXPECT_EQ(0, RKDrivePlugin(&effect.record, world.world, &world.bounds, 0, 5, 7));
        EXPECT_EQ(flags ? 123.0f : 0.0f, RKGetPluginParamsTemplate()->pointX);
        _PluginParams* next = RKNewPluginParams();
        // A new block starts from the template, so a choice kept from one drive reaches the next.
        EXPECT_EQ(flags ? 123.0f : 0.0f, next->pointX);
        RKDisposePluginParams(next);
        RKDisposePluginParams(effect.state.params);
    }
}

TEST_F(PluginCallTest, MissingPlugInDrawsItsFrameNumber)
{
    World world;
    Effect effect(nullptr);
    EXPECT_EQ(0, RKDrivePlugin(&effect.record, world.world, &world.bounds, 12, 30, 7));
    // The bounds start inside out, left at the full width and right at 0, so the first white pixel
    // sets both.
    int grey = 0, white = 0, black = 0, left = 160, right = 0, bottom = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            // The mask drops the top byte, so only the three colour bytes are compared.
            const std::uint32_t p = world.Pixel(x, y) & 0xFFFFFF;
            grey += p == 0x2F2F2F;
            black += p == 0;
            if (p == 0xEAEAEA) {
                ++white;
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    EXPECT_GT(grey, 160 * 120 / 2) << "dark grey behind the text";
    // This count also backs the position checks: with no white pixel, left 160 and right 0 would
    // average 80 and pass as centred.
    EXPECT_GT(white, 50) << "the text in TV white";
    EXPECT_GT(black, 10) << "its shadow in black";
    EXPECT_NEAR(80, (left + right) / 2, 6) << "the text is centred across";
    // Only white pixels set bottom, so the black shadow does not count. The middle of 120 rows is
    // 60, with two rows of slack.
    EXPECT_LE(bottom, 60 + 2) << "its baseline is the rectangle's middle";
}

TEST_F(PluginCallTest, TextScaleFollowsTheLatestCall)
{
    auto owned = NewPluginRecord(bundle, 3, kRKPluginKindEffect);
    _PluginRec* plugin = owned.get();
    _PluginParams* params = RKNewPluginParams();
    struct Case {
        std::uint8_t format;
        std::uint8_t preview;
        std::uint32_t flags;
        std::int16_t numerator, denominator;
    };
    // Format 1 gives 11/10 until preview or the unscaled flag forces 1/1; format 2 gives 54/59.
    // One block serves all the cases, so a ratio left from an earlier call would show.
    for (const Case& c : {Case{1, 0, 0, 11, 10}, Case{1, 1, 0, 1, 1}, Case{1, 0, kRKPluginFlagUnscaledText, 1, 1},
                          Case{2, 0, 0, 54, 59}}) {
        services.formatId = c.format;
        params->preview = c.preview;
        params->flags = c.flags;
        RKCallPlugin(plugin, nullptr, params, kRKPluginMessageCustom);
        std::int16_t n = 0, d = 0;
        RKGetRenderPixelAspect(&n, &d);
        EXPECT_EQ(c.numerator, n);
        EXPECT_EQ(c.denominator, d);
    }
    std::int16_t n = 0;
    // Both results are required; one null pointer is enough to throw.
    EXPECT_THROW(RKGetRenderPixelAspect(&n, nullptr), RKException);
    RKDisposePluginParams(params);
}

} // namespace

namespace {

TEST(HostProcs, MemoryStringsPaintAndTitleSettings)
{
    PluginTestServices services;
    _RKProcs* procs = RKGetHostProcs();
    void* block = procs->allocateClear(16);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0, static_cast<unsigned char*>(block)[15]);
    procs->dispose(block);
    // The conversions work in place: the text becomes a length byte 3 followed by the letters,
    // then a zero-ended string again.
    char text[8] = "abc";
    procs->cToPString(text);
    EXPECT_EQ(3, text[0]);
    procs->pToCString(reinterpret_cast<unsigned char*>(text));
    EXPECT_STREQ("abc", text);
    EXPECT_EQ(3u, procs->cStringLength(text));

    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, 4, 4};
    ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    // paintRect takes no port, so the world must be current for the paint to land in it.
    SetGWorld(world, nullptr);
    const RKPluginRect all{0, 0, 4, 4};
    const RKPluginColor red{0xFFFF, 0, 0};
    // The last argument may be at most 255; 256 is refused with 3.
    EXPECT_EQ(3, procs->paintRect(&all, &red, 256));
    EXPECT_EQ(0, procs->paintRect(&all, &red, 255));
    PixMapHandle pixels = GetGWorldPixMap(world);
    // The 16-bit red 0xFFFF ends up as the byte 0xFF, under a top byte of 0xFF.
    EXPECT_EQ(0xFFFF0000u, *reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(pixels)));
    RKPluginRect measured{};
    // A Pascal string: the first byte is the length 4. The \000 string below has length 0 and must
    // measure 0.
    const unsigned char title[] = "\004Text";
    EXPECT_EQ(0, procs->measureText(&measured, title, 20, 0, 30, 0, 0));
    EXPECT_GT(measured.right, measured.left);
    EXPECT_EQ(0.0f, procs->textWidth(reinterpret_cast<const unsigned char*>("\000")));
    // The old port comes back first, so the world is not current when it is disposed of.
    SetGWorld(port, device);
    DisposeGWorld(world);

    _RKPluginTitleInfo* info = nullptr;
    ASSERT_EQ(0, procs->getTitleInfo(nullptr, &info)) << "no effect: a copy of the current settings";
    ASSERT_NE(nullptr, info);
    // The caller gets its own block, which it must hand back through releaseTitleInfo; the current
    // settings remain a separate object.
    EXPECT_NE(RKGetCurrentTitleInfo(), info);
    EXPECT_EQ(0, procs->releaseTitleInfo(nullptr, info));
    RKEffectRecord effect;
    EXPECT_EQ(6, procs->getTitleInfo(&effect, &info)) << "an effect without title settings";
    EXPECT_EQ(3, procs->getTitleInfo(nullptr, nullptr));
    RKDisposeTitleInfo(gRKCurrentTitleInfo);
    // Cleared after disposal so that later code in this process does not find a pointer to freed
    // settings.
    gRKCurrentTitleInfo = nullptr;
}

} // namespace
