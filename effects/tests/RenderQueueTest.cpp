// The render queue driving the echo plug-in over black clips: applying at a
// place of the timeline with its length checks, the steps' round robin and
// hold, renders whose placeholder left, failures that put the project back,
// low memory, aborting with undo, the disk test and the render's writes.
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectFrames.h"
#include "effects/RKEffectRender.h"
#include "effects/RKTransitionSettings.h"
#include "effects/tests/RenderTestHost.h"
#include "platform/loom/foundation/LMBundle.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

double gFreeMemory = 1e10;
double FreeMemory() { return gFreeMemory; }

class RenderQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PluginBundleSpec spec;
        spec.name = "Render";
        spec.table = {"1 103 0", "2 105 0", "3 104 0", "4 102 0"};
        bundle = LMBundle::bundleWithPath(MakePluginBundle(project.folder(), spec, EchoPlugInPath()));
        ASSERT_NE(nullptr, bundle);
        transition = NewPluginRecord(bundle, 1, kRKPluginKindTransitionBetween);
        transition->itemType = kRKTransitionPluginItem;
        effect = NewPluginRecord(bundle, 2, kRKPluginKindEffect);
        atEnd = NewPluginRecord(bundle, 3, kRKPluginKindTransitionAtEnd);
        atEnd->itemType = kRKTransitionPluginItem;
        atStart = NewPluginRecord(bundle, 4, kRKPluginKindTransitionAtStart);
        atStart->itemType = kRKTransitionPluginItem;
        Script(4, 4, 4);
        gFreeMemory = 1e10;
        RKSetFreeMemorySource(FreeMemory);
    }
    void TearDown() override { RKSetFreeMemorySource(nullptr); }

    void Script(int duration, int before, int after, bool overlap = true)
    {
        script = EchoScript{};
        script.lengths[0] = duration;
        script.lengths[1] = before;
        script.lengths[2] = after;
        script.lengthsSet = 1;
        script.noOverlap = overlap ? 0 : 1;
        ScriptEcho(bundle, script);
    }
    _RKClip* Apply(_PluginRec* plugin, int index, bool autoAdjust = true)
    {
        RKUndoSnapshot* step = RKRecordUndoStep(16);
        try {
            return RKApplyPluginToSelection(plugin, &RKGetProject()->timelineClips, nullptr,
                                            static_cast<std::int16_t>(index), 0, 0, false, step, true, false,
                                            autoAdjust);
        } catch (const RKException& failure) {
            if (!failure.silent)
                ADD_FAILURE() << Describe(failure);
            throw;
        }
    }
    std::vector<std::int64_t> Lengths()
    {
        std::vector<std::int64_t> lengths;
        for (_RKClip* c = RKGetProject()->timelineClips; c; c = static_cast<_RKClip*>(c->next))
            lengths.push_back(RKGetClipPlaybackDuration(c));
        return lengths;
    }
    std::vector<RKEffectRecord*> Queue()
    {
        std::vector<RKEffectRecord*> records;
        for (RKEffectRecord* e = RKGetEffectRenderQueue(); e; e = static_cast<RKEffectRecord*>(e->next))
            records.push_back(e);
        return records;
    }
    std::size_t MediaFiles() const { return CountFiles(services.mediaFolder); }

    RenderTestServices services;
    RenderProject project{services, 1};
    LMBundle* bundle = nullptr;
    std::unique_ptr<_PluginRec> transition, effect, atEnd, atStart;
    EchoScript script{};
};

TEST_F(RenderQueueTest, TwoRendersAdvanceInTurnAndTheHoldStopsThem)
{
    for (int i = 0; i < 4; ++i)
        project.AppendBlackClip(60, "Black");
    ASSERT_NE(nullptr, Apply(transition.get(), 1));
    ASSERT_NE(nullptr, Apply(transition.get(), 4));
    EXPECT_EQ((std::vector<std::int64_t>{56, 4, 56, 56, 4, 56}), Lengths());
    const std::vector<RKEffectRecord*> queued = Queue();
    ASSERT_EQ(2u, queued.size());
    EXPECT_EQ(2, RKCountEffectRenders());

    RKSetRenderingFlag();
    EXPECT_EQ(0, RKRenderEffectStep());
    EXPECT_EQ(0, queued[0]->renderState->framesDone);
    RKClearRenderingFlag();

    const std::pair<int, int> expected[] = {{1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}};
    for (const auto& [first, second] : expected) {
        ASSERT_EQ(0, RKRenderEffectStep());
        ASSERT_TRUE(services.failures.empty()) << Describe(services.failures[0]);
        EXPECT_EQ(first, queued[0]->renderState->framesDone);
        EXPECT_EQ(second, queued[1]->renderState->framesDone);
    }
    EXPECT_EQ(2, StepUntilEmpty(10));
    EXPECT_TRUE(services.failures.empty());
    EXPECT_EQ((std::vector<std::int64_t>{56, 4, 56, 56, 4, 56}), Lengths());
    for (_RKClip* c = RKGetProject()->timelineClips; c; c = static_cast<_RKClip*>(c->next))
        EXPECT_FALSE(c->runtimeState.flags & kRKClipRendering);
    // An empty queue: the step says so and sets the memory alert.
    EXPECT_EQ(0, RKRenderEffectStep());
    EXPECT_TRUE(RKGetMemoryAlertFlag());
}

TEST_F(RenderQueueTest, APlaceholderOnlyInTheTrashIsSkippedThenItsRenderGoes)
{
    project.AppendBlackClip(60, "A");
    project.AppendBlackClip(60, "B");
    _RKClip* placeholder = Apply(transition.get(), 1);
    ASSERT_NE(nullptr, placeholder);
    _RKProject* p = RKGetProject();
    RKRemoveListItem(&p->timelineClips, placeholder);
    RKAppendClip(&p->videoTrashClips, placeholder);
    RKEffectRecord* record = RKGetEffectRenderQueue();
    EXPECT_EQ(0, RKCountEffectRenders());
    EXPECT_FALSE(RKEffectRendersPending());
    EXPECT_EQ(0, RKRenderEffectStep());
    EXPECT_EQ(record, RKGetEffectRenderQueue());
    EXPECT_EQ(0, record->renderState->framesDone);
    EXPECT_EQ(1u, MediaFiles());
    // Emptying the trash (and forgetting the undo step that holds the
    // placeholder) leaves no clip with its identifier.
    RKClearUndoStack();
    RKDisposeClipList(&p->videoTrashClips);
    RKRenderEffectStep();
    EXPECT_EQ(nullptr, RKGetEffectRenderQueue());
    EXPECT_EQ(0u, MediaFiles());
}

// A plug-in that fails part way: the render ends at once with its own
// alert naming its clip (a failure of mode 16 has no alert of its own, so
// the loss would go unsaid), the list is as before the apply and the media
// file is gone; any answer the plug-in interface does not know fails it
// the same way.
TEST_F(RenderQueueTest, AFailureMidRenderPutsTheListBack)
{
    services.strings["kAlertRenderFailed"] = "%@ could not be rendered.";
    for (const std::int32_t answer : {6, 3, 11}) {
        SCOPED_TRACE(answer);
        RKDisposeClipList(&RKGetProject()->timelineClips);
        services.failures.clear();
        services.alerts.clear();
        project.AppendBlackClip(60, "A");
        project.AppendBlackClip(60, "B");
        ASSERT_NE(nullptr, Apply(transition.get(), 1));
        ASSERT_EQ(0, RKRenderEffectStep());
        ASSERT_EQ(0, RKRenderEffectStep());
        script.results[kRKPluginMessageDrive] = answer;
        ScriptEcho(bundle, script);
        EXPECT_EQ(0, RKRenderEffectStep());
        EXPECT_EQ(nullptr, RKGetEffectRenderQueue()) << "not met again every tick";
        EXPECT_TRUE(services.failures.empty());
        ASSERT_EQ(1u, services.alerts.size());
        EXPECT_NE(std::string::npos, services.alerts[0].find(" could not be rendered.")) << services.alerts[0];
        EXPECT_NE(0u, services.alerts[0].find(" could not")) << "the alert names the clip";
        EXPECT_EQ((std::vector<std::int64_t>{60, 60}), Lengths());
        EXPECT_EQ(0u, MediaFiles());
        script.results[kRKPluginMessageDrive] = 0;
        ScriptEcho(bundle, script);
    }
}

// Three renders applied after three other edits, queued out of the order
// of their undo steps: the abort undoes back to the oldest apply, drops the
// redo steps (and with them the snapshots the records still name) and ends
// every render.
TEST_F(RenderQueueTest, AbortUndoesToTheOldestQueuedApplyAndEndsEveryRender)
{
    for (const char* name : {"A", "B", "C"}) {
        RKRecordUndoStep(1);
        project.AppendBlackClip(60, name);
    }
    ASSERT_EQ(3, RKGetUndoLevel());
    Script(30, 0, 30);
    for (int index : {0, 1, 2})
        ASSERT_NE(nullptr, Apply(effect.get(), index));
    std::vector<RKEffectRecord*> queued = Queue();
    ASSERT_EQ(3u, queued.size());
    std::vector<std::int16_t> indexes;
    for (RKEffectRecord* e : queued)
        indexes.push_back(RKFindUndoSnapshotIndex(e->renderState->undoStep));
    ASSERT_EQ((std::vector<std::int16_t>{3, 4, 5}), indexes);
    // The queue as 5, 3, 4.
    RKUnqueueEffectRender(queued[2]);
    RKUnqueueEffectRender(queued[1]);
    RKUnqueueEffectRender(queued[0]);
    for (RKEffectRecord* e : {queued[2], queued[0], queued[1]})
        RKQueueEffectRender(e);

    RKAbortEffectRenderQueue(kRKRenderCancelled);
    EXPECT_EQ(nullptr, RKGetEffectRenderQueue());
    EXPECT_EQ(3, RKGetAbortCount());
    EXPECT_EQ(3, RKGetUndoLevel());
    EXPECT_EQ((std::vector<std::int64_t>{60, 60, 60}), Lengths());
    EXPECT_EQ(0u, MediaFiles());
    EXPECT_TRUE(services.failures.empty());
    // Nothing is left to redo; a new edit records on top of the level.
    RKUndoSnapshot* next = RKRecordUndoStep(1);
    project.AppendBlackClip(10, "D");
    EXPECT_EQ(3, RKFindUndoSnapshotIndex(next));
}

TEST_F(RenderQueueTest, LowMemoryDropsTheNewestRenderAndTellsOnce)
{
    for (int i = 0; i < 3; ++i)
        project.AppendBlackClip(60, "Black");
    ASSERT_NE(nullptr, Apply(transition.get(), 1));
    ASSERT_NE(nullptr, Apply(transition.get(), 3));
    const std::vector<RKEffectRecord*> queued = Queue();
    gFreeMemory = 100000;
    EXPECT_EQ(0, RKRenderEffectStep()) << "the newest render is dropped with status 4";
    EXPECT_EQ((std::vector<RKEffectRecord*>{queued[0]}), Queue());
    ASSERT_EQ(1u, services.failures.size());
    EXPECT_EQ(kRKAllocationFailure, services.failures[0].failureMode);
    EXPECT_FALSE(RKGetMemoryAlertFlag());
    EXPECT_EQ(0, RKRenderEffectStep());
    EXPECT_EQ(nullptr, RKGetEffectRenderQueue());
    EXPECT_EQ(1u, services.failures.size()) << "the not-enough-memory alert only the first time";
    EXPECT_EQ((std::vector<std::int64_t>{60, 60, 60}), Lengths());
}

TEST_F(RenderQueueTest, TheDiskMustKeepItsMarginBeyondTheFrames)
{
    struct Case {
        double free;
        std::int32_t frames;
        bool passes;
    } cases[] = {
        {1280000.0, 0, false},
        {1280000.0 + 30 * 120000.0, 30, false},
        {1280000.0 + 30 * 120000.0 + 1, 30, true},
        {1280001.0, 0, true},
    };
    for (const Case& c : cases) {
        services.freeBytes = c.free;
        if (c.passes) {
            EXPECT_NO_THROW(RKEnsureDiskSpaceForFrames(c.frames)) << c.free;
        } else {
            try {
                RKEnsureDiskSpaceForFrames(c.frames);
                ADD_FAILURE() << c.free;
            } catch (const RKException& failure) {
                EXPECT_EQ(kRKNotEnoughDiskFailure, failure.failureMode);
            }
        }
    }
}

// Rule B with automatic adjustment: a clip of 31 frames before an effect
// asking 40 gives an effect of 31 / 2 - 1 = 14 frames taken from it.
TEST_F(RenderQueueTest, AShortClipBeforeShortensTheEffect)
{
    project.AppendBlackClip(31, "Short");
    Script(40, 40, 0);
    _RKClip* placeholder = Apply(atEnd.get(), 1);
    ASSERT_NE(nullptr, placeholder);
    EXPECT_EQ((std::vector<std::int64_t>{17, 14}), Lengths());
    EXPECT_EQ(14, RKGetEffectRenderQueue()->renderState->totalFrames);
    EXPECT_EQ(14, placeholder->framesTakenBefore);
}

TEST_F(RenderQueueTest, LengthChecksFailWithTheirCodes)
{
    struct Case {
        const char* name;
        int plugin; // 0 at end, 1 between, 2 at start, 3 effect
        int lengths[3];
        bool overlap;
        std::vector<std::int64_t> clips; // a negative length: that clip is rendering
        int index;
        std::int16_t code;
        bool panel;
    } cases[] = {
        {"before too short", 0, {40, 40, 0}, true, {31}, 1, 3, true},
        {"after too short", 2, {40, 0, 40}, true, {31}, 0, 4, true},
        {"both too short", 1, {40, 40, 40}, true, {31, 31}, 1, 5, true},
        {"past the list's end", 2, {40, 0, 40}, false, {31}, 0, 9, true},
        {"runs into a render", 2, {40, 0, 40}, false, {31, -60}, 0, 2, false},
        {"too long", 3, {108000, 0, 0}, true, {60}, 0, 13, false},
    };
    _PluginRec* plugins[] = {atEnd.get(), transition.get(), atStart.get(), effect.get()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RKDisposeClipList(&RKGetProject()->timelineClips);
        services.panels.clear();
        for (const std::int64_t length : c.clips) {
            _RKClip* clip = project.AppendBlackClip(length < 0 ? -length : length, "Clip");
            if (length < 0)
                clip->runtimeState.flags |= kRKClipRendering;
        }
        const std::vector<std::int64_t> before = Lengths();
        Script(c.lengths[0], c.lengths[1], c.lengths[2], c.overlap);
        try {
            Apply(plugins[c.plugin], c.index, false);
            ADD_FAILURE() << "applied";
        } catch (const RKException& failure) {
            EXPECT_EQ(kRKOSStatusFailure, failure.failureMode);
            EXPECT_TRUE(failure.silent);
        }
        EXPECT_EQ(c.code, RKGetLastApplyCode());
        EXPECT_EQ(c.panel ? 1u : 0u, services.panels.size());
        EXPECT_EQ(before, Lengths());
        EXPECT_EQ(nullptr, RKGetEffectRenderQueue());
        EXPECT_EQ(0u, MediaFiles());
    }
}

// What sox measures of a stretch of a sound file: its largest and its
// root-mean-square amplitude; negative when sox could not read it.
std::pair<double, double> SoundLevels(const fs::path& file, double from, double length)
{
    const auto result = torvel::testsupport::RunTool(
        {"sox", file.string(), "-n", "trim", std::to_string(from), std::to_string(length), "stat"});
    auto value = [&](const std::string& name) {
        const auto at = result.err.find(name);
        return at == std::string::npos ? -1.0 : std::stod(result.err.substr(result.err.find(':', at) + 1));
    };
    return {value("Maximum amplitude"), value("RMS     amplitude")};
}

// Two 60-frame DV clips made by ffmpeg and a 30-frame transition between
// them: a placeholder renders one frame a step into a raw DV file exactly
// 30 frames long that ffmpeg decodes; the rendered clip takes the
// placeholder's place with its name and the clips' mean volume, and its
// sound is the clips' tones while source frames were handed back, silence
// after.
TEST_F(RenderQueueTest, ATransitionBetweenTwoDVClipsRendersFrameByFrameIntoDVMedia)
{
    const fs::path a = project.folder() / "a.dv", b = project.folder() / "b.dv";
    std::string failure;
    ASSERT_TRUE(MakeDVClipFile(a, false, 60, 440, "testsrc", &failure)) << failure;
    ASSERT_TRUE(MakeDVClipFile(b, false, 60, 880, "smptebars", &failure)) << failure;
    project.AppendFileClip(a, 0, 60, "A")->volume = 200;
    project.AppendFileClip(b, 0, 60, "B")->volume = 100;
    Script(30, 15, 15);
    script.handBackFrames = 15;
    ScriptEcho(bundle, script);
    _RKClip* placeholder = Apply(transition.get(), 1);
    ASSERT_NE(nullptr, placeholder);
    EXPECT_TRUE(placeholder->runtimeState.flags & kRKClipRendering);
    EXPECT_EQ((std::vector<std::int64_t>{45, 30, 45}), Lengths());
    const std::string name = placeholder->name ? placeholder->name->utf8() : "";
    RKEffectRecord* queued = RKGetEffectRenderQueue();
    ASSERT_NE(nullptr, queued);
    int steps = 0;
    while (RKGetEffectRenderQueue() && steps < 40) {
        ASSERT_EQ(0, RKRenderEffectStep());
        ++steps;
        if (RKGetEffectRenderQueue()) {
            ASSERT_EQ(steps, queued->renderState->framesDone);
        }
    }
    EXPECT_EQ(30, steps);
    ASSERT_TRUE(services.failures.empty()) << Describe(services.failures[0]);

    EXPECT_EQ((std::vector<std::int64_t>{45, 30, 45}), Lengths());
    auto* rendered = static_cast<_RKClip*>(RKGetProject()->timelineClips->next);
    EXPECT_FALSE(rendered->runtimeState.flags & kRKClipRendering);
    EXPECT_EQ(name, rendered->name ? rendered->name->utf8() : "");
    EXPECT_EQ(150, rendered->volume);
    ASSERT_EQ(1u, MediaFiles());
    const fs::path media = fs::directory_iterator(services.mediaFolder)->path();
    EXPECT_EQ(30u * 120000u, fs::file_size(media));

    const auto probe = torvel::testsupport::RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                     "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                     media.string()});
    EXPECT_EQ("30", torvel::testsupport::Lines(probe.out).empty() ? "" : torvel::testsupport::Lines(probe.out)[0])
        << probe.err;
    const fs::path sound = project.folder() / "sound.wav";
    const auto extracted = torvel::testsupport::RunTool(
        {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", media.string(), "-vn", sound.string()});
    ASSERT_TRUE(fs::exists(sound)) << extracted.err;
    // 30 NTSC frames: 1.001 s, the first half with the tones.
    const auto [loudPeak, loudRms] = SoundLevels(sound, 0.0, 0.45);
    const auto [quietPeak, quietRms] = SoundLevels(sound, 0.55, 0.4);
    EXPECT_GT(loudRms, 0.05);
    EXPECT_GE(quietPeak, 0.0);
    EXPECT_LT(quietPeak, 0.001);
    const auto length = torvel::testsupport::RunTool({"soxi", "-D", sound.string()});
    EXPECT_NEAR(1.001, std::stod(length.out.empty() ? "0" : length.out), 0.002);
}

TEST_F(RenderQueueTest, AnEffectOnABlackClipFinishesAfterOneFrame)
{
    project.AppendBlackClip(61, "Black");
    Script(60, 0, 60);
    ASSERT_NE(nullptr, Apply(effect.get(), 0));
    EXPECT_EQ(60, RKGetEffectRenderQueue()->renderState->totalFrames);
    EXPECT_EQ(1, StepUntilEmpty(100));
    EXPECT_TRUE(services.failures.empty());
    ASSERT_EQ(1u, MediaFiles());
    EXPECT_EQ(120000u, fs::file_size(fs::directory_iterator(services.mediaFolder)->path()));
}

// A write that fails on the file system's thread (the file may grow no
// further) fails its render at the next step instead of leaving a short
// file completed as a clip.
TEST_F(RenderQueueTest, AFailedWriteFailsTheRender)
{
    project.AppendBlackClip(60, "A");
    project.AppendBlackClip(60, "B");
    Script(10, 10, 10);
    ASSERT_NE(nullptr, Apply(transition.get(), 1));
    {
        torvel::testsupport::FileSizeLimit limit(3 * 120000);
        ASSERT_TRUE(limit.active());
        try {
            // The fourth frame's write fails on the file system's thread;
            // the fifth step meets its failure.
            for (int i = 0; i < 5; ++i)
                RKRenderEffectStep();
        } catch (const RKException& failure) {
            FAIL() << Describe(failure);
        }
    }
    EXPECT_EQ(nullptr, RKGetEffectRenderQueue());
    ASSERT_EQ(1u, services.failures.size() + services.alerts.size());
    EXPECT_EQ((std::vector<std::int64_t>{60, 60}), Lengths());
    EXPECT_EQ(0u, MediaFiles());
}

TEST_F(RenderQueueTest, TransitionTextGivesTheSpeedOfItsLength)
{
    _RKClip* clip = project.AppendBlackClip(30, "Transition");
    struct Case {
        const char* text;
        float speed;
        int direction;
    } cases[] = {
        {" speed(200) dir(3)", 29.0f / 298.7f, 3},
        {" speed(200)", 29.0f / 298.7f, 4},
        {" nothing", 0.25f, 1},
    };
    for (const Case& c : cases) {
        RKPluginTransitionInfo info{0.25f, 1};
        RKParseTransitionInfo(c.text, &info, clip);
        EXPECT_NEAR(c.speed, info.speed, 1e-4) << c.text;
        EXPECT_EQ(c.direction, info.direction) << c.text;
    }
}

} // namespace
