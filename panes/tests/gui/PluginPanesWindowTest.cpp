// The titles, transitions and effects panes in the program's main window on
// a display of 1280 x 800, driven with xdotool as a user would: the pane
// buttons, the plug-in lists, the sliders and the Apply buttons, over a DV
// project of four DV clips made by ffmpeg. A transition and an effect are applied to
// the clips selected in the timeline; the placeholder clip appears and the
// render ends with the rendered clip in its place. Screenshots of each pane
// are saved.
#include "app/IdleSubsystems.h"
#include "app/ShellNeighbours.h"
#include "app/TimelineNeighbours.h"

#include "panes/KXEffectController.h"
#include "panes/KXLivePreview.h"
#include "panes/KXPaneServices.h"
#include "panes/KXSmallPreview.h"
#include "panes/KXTitleController.h"
#include "panes/KXTransitionController.h"

#include "audio/RKSoundOutput.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKClipMedia.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKEffectsServices.h"
#include "core/RKServiceRegistry.h"
#include "core/RKUndo.h"
#include "effects/RKEffectRender.h"
#include "effects/RKPluginCall.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTitleSettings.h"
#include "effects/RKTransitionSettings.h"
#include "media/KXMediaLayerServices.h"
#include "media/KXMovieServices.h"
#include "media/KXVideoFactory.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/loom/testinput/LMTestInput.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMScreen.h"
#include "shell/KXAppController.h"
#include "shell/KXDurationFields.h"
#include "shell/KXListDataSource.h"
#include "shell/KXProject.h"
#include "shell/KXShellServices.h"
#include "shell/KXSmallPreviews.h"
#include "shell/TabviewControlView.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/TempFolder.h"
#include "timeline/KXClipViewerArea.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

class Controller final : public KXAppController {
public:
    LMRef<LMView> makeClipViewer(LMRect frame) override
    {
        area = std::make_unique<KXClipViewerArea>(frame);
        return LMRef<LMView>(area->scrollView());
    }
    void clipViewerDidAwakeFromLayout() override { area->awakeFromLayout(timelineToggle(), this); }
    LMRef<LMView> makePane(std::string_view identifier, LMRect frame) override
    {
        if (LMView* pane = KXMakePluginPane(std::string(identifier), frame))
            return LMRef<LMView>(pane);
        return KXAppController::makePane(identifier, frame);
    }
    std::unique_ptr<KXClipViewerArea> area;
};

// The program's shell services; the clips' thumbnails, the media folder's
// icon, the list of machine-made files and the trash's size, which the
// program does not keep yet, are left out.
class Shell final : public KXShellServices {
public:
    void KXCreateIconForFolder(const FLSpec*, const char*) override {}
    // The project trash's size, which the program does not show yet.
    void KXTrashUpdateSize(uint8_t, uint8_t) override {}
    // The window is up as after launching.
    bool KXApplicationRunning() override { return true; }
    // The monitor's, which is not in the window yet.
    void redisplayMovieView() override {}
    void KXMarkFileRefAsMachineGenerated(const FLRef*) override { ++machineMade; }
    int machineMade = 0;
    bool KXClipHasThumbnail(_RKClip*) override { return true; }
    bool KXRestoreClipThumbnail(_RKClip*, int32_t) override { return true; }
    void KXCacheClipThumbnail(_RKClip*, int32_t) override {}
    void KXForgetClipThumbnail(_RKClip*) override {}
    void KXSetClipThumbnailFromGWorld(_RKClip*) override {}
    void KXMakeClipThumbnailFromPoster(_RKClip*) override {}
    // The panels the panes show, by title, answered with the default button.
    int32_t KXRunAlertPanel(LMString* title, LMString*, LMString*, LMString*, LMString*) override
    {
        panels.push_back(title ? title->utf8() : std::string());
        return 1;
    }
    std::vector<std::string> panels;
};

// Runs xdotool with the arguments while the run loop goes on, so the
// program sees the pointer and the clicks as they come; false when it
// fails or takes more than 20 seconds.
bool Xdo(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = -1;
    const bool ended = LMTestInput::waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 20.0);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    // Let the program take what came.
    LMTestInput::spin(0.2);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The echo plug-in of the effects engine's tests as a user's effect plug-in.
void InstallEchoEffect(const fs::path& folder)
{
    const fs::path bundle = folder / "Echo.bundle";
    fs::create_directories(bundle / "Resources");
    fs::copy_file(TORVEL_ECHO_PLUGIN, bundle / "Echo.so", fs::copy_options::overwrite_existing);
    LMPropertyList::Dictionary info{{"LCBundleExecutable", "Echo.so"},
                                    {"LCBundleIdentifier", "org.torvel.test.echo"},
                                    {"LCBundlePackageType", "fltr"},
                                    {"LCBundleSignature", "Qlmk"}};
    LMPropertyList(info).writeFile(bundle / "Info.plist");
    LMPropertyList(LMPropertyList::Dictionary{{"menuName", LMPropertyList(LMPropertyList::Array{"Echo Effect"})}})
        .writeFile(bundle / "Resources" / "EnumeratedStrings.plist");
    LMPropertyList(LMPropertyList::Dictionary{{"programmerName", LMPropertyList(LMPropertyList::Array{"Echo"})}})
        .writeFile(bundle / "Resources" / "nonLocEnumStrings.plist");
    std::ofstream(bundle / "EchoPlugIn.conf") << "1 105 0\n";
}

class PluginPanesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LMSetThemeIdentifier(LMAppearanceBlueThemeIdentifier);
        setenv("XDG_DATA_HOME", (fs::path(mFolder.path()) / "data").c_str(), 1);
        InstallEchoEffect(fs::path(mFolder.path()) / "data" / "Torvel" / "Plug-Ins");
        RKInstallShellServices(&mShell);
        mNeighbours = std::make_unique<ShellNeighbours>();
        mIdle = std::make_unique<IdleSubsystems>();
        mTimeline = std::make_unique<TimelineNeighbours>();
        // The program's start-up registered the renders' sound output.
        ASSERT_NE(nullptr, RKGetSoundOutputComponent());

        // A DV project package with its media folder and four clips.
        const fs::path package = fs::path(mFolder.path()) / "Panes.TorvelProject";
        ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package.string()).get()));
        const char* root = std::getenv("TORVEL_SOURCE_DIR");
        const fs::path fixture =
            fs::path(root ? root : TORVEL_PANES_SOURCE_ROOT) / "panes/tests/fixtures/DVProject.plist";
        LMRef<LMObject> plist = LMPropertyList::readFile(fixture).toObject();
        KXProject::initWithPropertyList(plist.get(), RKGetProject());
        FLSpec media{};
        RKGetProject()->mediaFolderID = RKGetMediaFolderID(&RKGetProject()->projectFile, "0.9", &media);
        ASSERT_NE(0, RKGetProject()->mediaFolderID);
        for (int i = 0; i < 4; ++i)
            appendDVClip(package / "Media" / ("Clip " + std::to_string(i + 1) + ".dv"), i);
        KXVideoFactory::reconfigure();
        RKResetUndoStack();
        RKSetProjectOpen(1);
        // The movies of the previews are the monitor's kind, whose services
        // the program's monitor installs.
        KXInstallMovieServices(&mMovieServices);
        KXInstallLivePreviewer();
        controller.makeProjectWindow();
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(controller.projectWindow()));
        LMTestInput::spin(0.3);
    }
    void TearDown() override
    {
        LMTestInput::waitFor([] { return !RKGetEffectRenderQueue(); }, 60.0);
        controller.projectWindow()->orderOut(nullptr);
        RKSetProjectOpen(0);
        RKClearUndoStack();
        RKDisposeClipList(&RKGetProject()->timelineClips);
        KXSetPluginPreviewer(nullptr);
        KXInstallMovieServices(nullptr);
        mTimeline.reset();
        mIdle.reset();
        mNeighbours.reset();
        RKInstallShellServices(nullptr);
    }

    // A clip of 150 frames of a DV file that ffmpeg makes (a test pattern
    // with a tone), at the end of the timeline.
    void appendDVClip(const fs::path& file, int index)
    {
        const auto made = torvel::testsupport::RunTool(
            {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
             std::string(index % 2 ? "smptebars" : "testsrc") + "=size=720x576:rate=25", "-f", "lavfi", "-i",
             "sine=frequency=" + std::to_string(440 + 110 * index) + ":sample_rate=48000", "-frames:v", "165",
             "-target", "pal-dv", "-ac", "2", "-f", "dv", file.string()});
        std::error_code error;
        ASSERT_GE(fs::file_size(file, error), 150u * 144000u) << made.err;
        _RKClip* clip = RKCreateClip(RKGetProject()->videoStandard, true);
        clip->kind = kRKFileClip;
        FLRef ref{};
        const std::string path = file.string();
        ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr));
        RKSetClipFileFromFLRef(clip, &ref);
        clip->inPoint = 0;
        clip->outPoint = 150;
        clip->volume = 256;
        RKSetClipName(LMString::stringWithUTF8String(file.stem().string().c_str()).get(), clip);
        RKAppendClip(&RKGetProject()->timelineClips, clip);
    }

    // A point of a view as xdotool's screen coordinates.
    std::vector<std::string> at(LMView* view, LMPoint point)
    {
        LMWindow* window = controller.projectWindow();
        const LMPoint inWindow = view->convertPointToView(point, nullptr);
        const LMPoint screen = window->convertBaseToScreen(inWindow);
        const float height = LMScreen::mainScreen()->frame().size.height;
        return {std::to_string(static_cast<int>(screen.x)), std::to_string(static_cast<int>(height - screen.y))};
    }
    bool clickAt(LMView* view, LMPoint point, const std::string& modifier = "")
    {
        std::vector<std::string> args{"mousemove", "--sync"};
        for (auto& a : at(view, point))
            args.push_back(a);
        if (!modifier.empty())
            args.insert(args.end(), {"keydown", modifier});
        args.insert(args.end(), {"click", "1"});
        if (!modifier.empty())
            args.insert(args.end(), {"keyup", modifier});
        return Xdo(args);
    }
    bool clickMiddle(LMView* view, const std::string& modifier = "")
    {
        const LMRect b = view->bounds();
        return clickAt(view, LMMakePoint(LMMidX(b), LMMidY(b)), modifier);
    }
    // Drags a horizontal slider's knob from one value's place to another's.
    bool dragSlider(LMSlider* slider, float from, float to)
    {
        const LMRect b = slider->bounds();
        const float inset = 10;
        auto x = [&](float value) {
            const float share = static_cast<float>((value - slider->minValue()) / (slider->maxValue() - slider->minValue()));
            return b.origin.x + inset + share * (b.size.width - 2 * inset);
        };
        const auto start = at(slider, LMMakePoint(x(from), LMMidY(b)));
        const auto end = at(slider, LMMakePoint(x(to), LMMidY(b)));
        return Xdo({"mousemove", "--sync", start[0], start[1], "mousedown", "1", "mousemove", "--sync", end[0], end[1],
                    "mouseup", "1"});
    }
    bool clickPaneButton(const char* pane)
    {
        // The row of pane buttons: 46 wide each from the row's left.
        const std::map<std::string, float> centres{{"titles", 165}, {"transitions", 211}, {"effects", 257}};
        TabviewControlView* buttons = controller.paneButtons();
        return clickAt(buttons, LMMakePoint(centres.at(pane), buttons->bounds().size.height / 2));
    }
    bool paneShown(const char* pane)
    {
        LMTabViewItem* item = controller.pluginsTabView()->selectedTabViewItem();
        return item && item->identifier() == pane;
    }
    // Clicks the row of the outline whose plug-in has the programmer name.
    bool clickPlugin(LMOutlineView* outline, const char* name)
    {
        for (int32_t row = 0; row < outline->numberOfRows(); ++row) {
            auto* item = LMCast<KXListItem>(outline->itemAtRow(row));
            _PluginRec* plugin = item ? item->pluginRecord() : nullptr;
            if (plugin && plugin->programmerName && plugin->programmerName->utf8() == name) {
                outline->scrollRowToVisible(row);
                LMTestInput::spin(0.2);
                const LMRect r = outline->rectOfRow(row);
                return clickAt(outline, LMMakePoint(r.origin.x + 40, LMMidY(r)));
            }
        }
        ADD_FAILURE() << "no plug-in " << name << " among " << outline->numberOfRows() << " rows";
        return false;
    }
    KXTimelineVideoTrack* track() { return controller.area->timelineView()->videoTrack(); }
    bool clickCell(size_t index, const std::string& modifier = "")
    {
        KXTimelineView* view = controller.area->timelineView();
        const LMRect r = track()->cellPresentRect(track()->cellAtIndex(index));
        return clickAt(view, LMMakePoint(LMMidX(r), r.origin.y + r.size.height * 0.5f), modifier);
    }
    static std::vector<std::string> Kinds()
    {
        std::vector<std::string> out;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            std::string k = clip->kind == kRKTransitionClip ? "T" : "F";
            if (clip->runtimeState.flags & kRKClipRendering)
                k += "*";
            out.push_back(k);
        }
        return out;
    }
    static bool Rendering()
    {
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next)
            if (static_cast<_RKClip*>(item)->runtimeState.flags & kRKClipRendering)
                return true;
        return false;
    }
    std::string shoot(const std::string& name)
    {
        controller.projectWindow()->display();
        return LMTestInput::saveScreenshot(controller.projectWindow(), name);
    }

    torvel::testsupport::TempFolder mFolder{"torvel-panes"};
    Shell mShell;
    std::unique_ptr<ShellNeighbours> mNeighbours;
    std::unique_ptr<IdleSubsystems> mIdle;
    std::unique_ptr<TimelineNeighbours> mTimeline;
    KXVideoFormatMovieServices mMovieServices;
    Controller controller;
};

TEST_F(PluginPanesWindowTest, ATransitionAndAnEffectAreAppliedToTheSelectedClipsAndRendered)
{
    // The transitions pane lists the transitions.
    ASSERT_TRUE(clickPaneButton("transitions"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return paneShown("transitions"); }, 10.0));
    KXTransitionController& transitions = KXTransitionController::sharedInstance();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return transitions.outlineView()->numberOfRows() > 0; }, 10.0));
    EXPECT_GT(LMTestInput::nonBlankShare(shoot("panes-transitions")), 0.2);

    // Two clips selected, a transition between clips chosen, its duration
    // dragged to about 2 seconds.
    ASSERT_TRUE(clickCell(0));
    ASSERT_TRUE(clickCell(1, "shift"));
    ASSERT_EQ(2u, track()->selectedCells()->count());
    _PluginRec* dissolve = nullptr;
    for (_RKListBaseItem* item = gRKTransitionPlugins; item; item = item->next)
        if (static_cast<_PluginRec*>(item)->kind == 103 && !static_cast<_PluginRec*>(item)->isGroupHeader) {
            dissolve = static_cast<_PluginRec*>(item);
            break;
        }
    ASSERT_NE(nullptr, dissolve);
    ASSERT_TRUE(clickPlugin(transitions.outlineView(), dissolve->programmerName->utf8().c_str()));
    ASSERT_EQ(dissolve, transitions.selectedPlugin());
    // The click previewed the transition in the pane's small preview from
    // the clips' frames, and the preview let go of its movie afterwards. The
    // preview keeps time, so a busy machine shows fewer of its pictures: more
    // than one is all it must show.
    const KXLivePreviewRecord shown = KXLastLivePreview();
    EXPECT_EQ(transitions.transitionPreview(), shown.view);
    EXPECT_GT(shown.pictures, 1);
    EXPECT_GT(shown.nonBlackShare, 0.2);
    auto* preview = LMCast<KXMovieView>(transitions.transitionPreview());
    ASSERT_NE(nullptr, preview);
    EXPECT_EQ(nullptr, preview->movie());
    const float before = transitions.speedSlider()->floatValue();
    ASSERT_TRUE(dragSlider(transitions.speedSlider(), before, 0.2f));
    EXPECT_GT(transitions.speedSlider()->floatValue(), before + 0.05f);
    EXPECT_FLOAT_EQ(transitions.speedSlider()->floatValue(), gRKCurrentTransitionInfo.speed);
    EXPECT_NEAR(transitions.speedInSeconds(), transitions.speedText()->floatValue(), 0.05f);
    ASSERT_TRUE(transitions.applyButton()->isEnabled());

    // Apply: a placeholder between the two clips, rendered in turn.
    ASSERT_TRUE(clickMiddle(transitions.applyButton()));
    ASSERT_EQ((std::vector<std::string>{"F", "T*", "F", "F", "F"}), Kinds());
    shoot("panes-transition-rendering");
    ASSERT_TRUE(LMTestInput::waitFor([] { return !RKGetEffectRenderQueue() && !Rendering(); }, 120.0));
    EXPECT_EQ((std::vector<std::string>{"F", "T", "F", "F", "F"}), Kinds());
    shoot("panes-transition-rendered");

    // The effects pane: the echo effect on the last clip, its fade-in dragged.
    ASSERT_TRUE(clickPaneButton("effects"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return paneShown("effects"); }, 10.0));
    KXEffectController& effects = KXEffectController::sharedInstance();
    ASSERT_TRUE(clickCell(4));
    ASSERT_EQ(1u, track()->selectedCells()->count());
    ASSERT_TRUE(clickPlugin(effects.outlineView(), "Echo"));
    ASSERT_NE(nullptr, effects.selectedPlugin());
    ASSERT_TRUE(dragSlider(effects.effectInSlider(), 0.0f, 0.2f));
    EXPECT_GT(effects.effectInSlider()->floatValue(), 0.05f);
    EXPECT_GT(gRKCurrentFilterInfo.fadeInFrames, 0);
    EXPECT_EQ(0, gRKCurrentFilterInfo.fadeInFrames % 2);
    shoot("panes-effects");
    ASSERT_TRUE(LMTestInput::waitFor([&] { return effects.effectsApplyButton()->isEnabled(); }, 5.0));
    ASSERT_TRUE(clickMiddle(effects.effectsApplyButton()));
    // The echo effect lasts 90 frames: its placeholder takes the start of
    // the clip and the rest of the clip follows it.
    const std::vector<std::string> kinds = Kinds();
    EXPECT_EQ((std::vector<std::string>{"F", "T", "F", "F", "F*", "F"}), kinds);
    shoot("panes-effect-rendering");
    ASSERT_TRUE(LMTestInput::waitFor([] { return !RKGetEffectRenderQueue() && !Rendering(); }, 120.0));
    EXPECT_EQ((std::vector<std::string>{"F", "T", "F", "F", "F", "F"}), Kinds());
    EXPECT_EQ(0, mShell.machineMade - 2) << "each render's media file is the program's";
    // The render's end gives Apply back for the selection.
    EXPECT_TRUE(LMTestInput::waitFor([&] { return effects.effectsApplyButton()->isEnabled(); }, 5.0));
    shoot("panes-effect-rendered");

    // The titles pane lists the title styles and fills in the chosen one.
    ASSERT_TRUE(clickPaneButton("titles"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return paneShown("titles"); }, 10.0));
    KXTitleController& titles = KXTitleController::sharedInstance();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.outlineView()->numberOfRows() > 0; }, 10.0));
    ASSERT_NE(nullptr, titles.selectedPlugin());
    shoot("panes-titles");
}

// A title longer than the last clip it is applied to would run past the
// timeline's end: Apply says so in the timing panel and leaves the timeline
// as it was. Its speed and pause typed shorter (each ended with Return),
// the same Apply puts the title on the clip.
TEST_F(PluginPanesWindowTest, ATitleTooLongForTheLastClipIsRefusedWithAPanelAndFitsOnceTypedShorter)
{
    _RKClip* last = static_cast<_RKClip*>(RKGetProject()->timelineClips);
    while (last->next)
        last = static_cast<_RKClip*>(last->next);
    RKChangeClipOutPoint(last, 40);
    KXNotifyListChanged(&RKGetProject()->timelineClips);
    ASSERT_TRUE(clickPaneButton("titles"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return paneShown("titles"); }, 10.0));
    KXTitleController& titles = KXTitleController::sharedInstance();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.outlineView()->numberOfRows() > 0; }, 10.0));
    ASSERT_TRUE(clickPlugin(titles.outlineView(), "Stripe Subtitle"));
    ASSERT_GT(titles.titleTotalFramesText()->floatValue(), 40 / 25.0f + 0.5f);
    auto titleClips = [] {
        int n = 0;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next)
            n += static_cast<_RKClip*>(item)->kind == kRKTitleClip;
        return n;
    };

    ASSERT_TRUE(clickCell(3));
    ASSERT_EQ(1u, track()->selectedCells()->count());
    ASSERT_TRUE(clickMiddle(titles.titleApplyButton()));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return !mShell.panels.empty(); }, 10.0));
    EXPECT_EQ("The clip is too short for this effect.", mShell.panels.front());
    EXPECT_EQ(0, titleClips());
    EXPECT_EQ(4, RKCountListItems(RKGetProject()->timelineClips));
    EXPECT_EQ(40, last->outPoint - last->inPoint);

    // The shortest speed and pause the style takes, typed.
    for (KXDurationTextField* field : {titles.titleSpeedText(), titles.titlePauseText()}) {
        ASSERT_TRUE(clickMiddle(field));
        ASSERT_TRUE(Xdo({"key", "ctrl+a"}));
        ASSERT_TRUE(Xdo({"type", field == titles.titleSpeedText() ? "0:20" : "0:10"}));
        ASSERT_TRUE(Xdo({"key", "Return"}));
    }
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.titleTotalFramesText()->floatValue() < 40 / 25.0f; }, 10.0))
        << titles.titleTotalFramesText()->floatValue();
    shoot("panes-title-typed-shorter");
    mShell.panels.clear();
    ASSERT_TRUE(clickCell(3));
    ASSERT_TRUE(clickMiddle(titles.titleApplyButton()));
    EXPECT_TRUE(mShell.panels.empty());
    EXPECT_EQ(1, titleClips());
    ASSERT_TRUE(LMTestInput::waitFor([] { return !RKGetEffectRenderQueue() && !Rendering(); }, 120.0));
    EXPECT_EQ(1, titleClips());
}

// A transition that takes a point (a centre) has it picked by a click in
// the pane's small preview; choosing another transition and coming back
// sets the same point back into the plug-in parameters, where applying
// takes it from, and shows the dot where it was put.
TEST_F(PluginPanesWindowTest, APickedPointComesBackWhenItsTransitionIsChosenAgain)
{
    ASSERT_TRUE(clickPaneButton("transitions"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return paneShown("transitions"); }, 10.0));
    KXTransitionController& transitions = KXTransitionController::sharedInstance();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return transitions.outlineView()->numberOfRows() > 0; }, 10.0));
    _PluginRec* centred = nullptr;
    _PluginRec* plain = nullptr;
    for (_RKListBaseItem* item = gRKTransitionPlugins; item; item = item->next) {
        auto* plugin = static_cast<_PluginRec*>(item);
        if (plugin->isGroupHeader || !plugin->programmerName)
            continue;
        if (RKEffects().RKGetPluginFlags(plugin) & 0x400)
            centred = centred ? centred : plugin;
        else if (plugin->kind == 103)
            plain = plain ? plain : plugin;
    }
    ASSERT_NE(nullptr, centred);
    ASSERT_NE(nullptr, plain);
    ASSERT_TRUE(clickPlugin(transitions.outlineView(), centred->programmerName->utf8().c_str()));
    ASSERT_EQ(centred, transitions.selectedPlugin());

    // A click a quarter across and a quarter up the picture: (160, 360) on
    // the 640 x 480 picture whose y runs down.
    auto* live = LMCast<KXSmallPreview>(transitions.transitionPreview());
    ASSERT_NE(nullptr, live);
    LMView* box = transitions.transitionBlackPreview();
    LMView* target = box && !box->isHidden() ? box : live;
    const LMRect b = target->bounds();
    ASSERT_GT(b.size.width, 100);
    ASSERT_NE(b.size.width, 640.0f) << "a box of the picture's own size would hide a wrong scale";
    ASSERT_TRUE(clickAt(target, LMMakePoint(b.origin.x + b.size.width / 4, b.origin.y + b.size.height / 4)));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return centred->point[0] != centred->defaultPoint[0]; }, 10.0));
    EXPECT_NEAR(centred->point[0], 160, 3);
    EXPECT_NEAR(centred->point[1], 360, 3);
    const LMPoint picked = LMMakePoint(centred->point[0], centred->point[1]);
    const _PluginParams* params = RKGetPluginParamsTemplate();
    EXPECT_NEAR(params->pointX, picked.x, 0.01);
    EXPECT_NEAR(params->pointY, picked.y, 0.01);

    // Another transition, then the centred one again.
    ASSERT_TRUE(clickPlugin(transitions.outlineView(), plain->programmerName->utf8().c_str()));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return transitions.selectedPlugin() == plain; }, 10.0));
    ASSERT_TRUE(clickPlugin(transitions.outlineView(), centred->programmerName->utf8().c_str()));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return transitions.selectedPlugin() == centred; }, 10.0));
    EXPECT_NEAR(params->pointX, picked.x, 0.01);
    EXPECT_NEAR(params->pointY, picked.y, 0.01);
    EXPECT_NEAR(live->point().x, picked.x, 0.01);
    EXPECT_NEAR(live->point().y, picked.y, 0.01);
    EXPECT_EQ(centred->point[0], picked.x);
    EXPECT_EQ(centred->point[1], picked.y);
    shoot("panes-transition-point-chosen-again");
}

// A title pair dragged by its grip moves in the list and in the title
// settings: below the last pair's middle it becomes the last pair, above
// the first pair's middle the first; dropped on its own place, or named by
// a pasteboard index that is no pair, nothing moves.
TEST_F(PluginPanesWindowTest, ATitlePairDraggedByItsGripMovesInTheListAndTheSettings)
{
    ASSERT_TRUE(clickPaneButton("titles"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return paneShown("titles"); }, 10.0));
    KXTitleController& titles = KXTitleController::sharedInstance();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.outlineView()->numberOfRows() > 0; }, 10.0));
    ASSERT_TRUE(clickPlugin(titles.outlineView(), "Rolling Credits"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.textPage() == "multi_pair"; }, 10.0)) << titles.textPage();
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    while (settings->pairCount > 2)
        RKRemoveTitlePair(static_cast<int16_t>(settings->pairCount - 1));
    while (settings->pairCount < 2)
        RKInsertTitlePair(static_cast<int16_t>(settings->pairCount - 1));
    RKSetTitlePairStrings(&settings->pairs[0], "First", "one");
    RKSetTitlePairStrings(&settings->pairs[1], "Second", "two");
    titles.updateMultiPairForm();
    LMTestInput::spin(0.2);
    // The settings' titles and the list's, pair by pair.
    auto stored = [&] {
        std::string out;
        for (int16_t i = 0; i < settings->pairCount; ++i)
            out += std::string(settings->pairs[i].title ? settings->pairs[i].title : "") + "/" +
                   (settings->pairs[i].subTitle ? settings->pairs[i].subTitle : "") + " ";
        return out;
    };
    auto shown = [&] {
        std::string out;
        for (size_t i = 0; titles.pairEntry(i, 0); ++i)
            out += titles.pairEntry(i, 0)->stringValue()->utf8() + "/" + titles.pairEntry(i, 1)->stringValue()->utf8() + " ";
        return out;
    };
    ASSERT_EQ("First/one Second/two ", stored());
    ASSERT_EQ(stored(), shown());
    // Drags pair's grip to a depth below the list's top.
    auto dragPair = [&](size_t pair, float depth) {
        LMView* grip = titles.pairGrip(pair);
        if (!grip || !grip->superview())
            return false;
        LMView* list = grip->superview();
        // From the list's top: a drag near an edge of a list taller than
        // its view scrolls it.
        list->scrollPoint(LMMakePoint(0, 0));
        LMTestInput::spin(0.2);
        const LMRect g = grip->bounds();
        const auto start = at(grip, LMMakePoint(LMMidX(g), LMMidY(g)));
        const auto step = at(grip, LMMakePoint(LMMidX(g), LMMidY(g) + 6));
        const auto end = at(list, LMMakePoint(list->bounds().size.width / 2, depth));
        return Xdo({"mousemove", "--sync", start[0], start[1], "mousedown", "1", "mousemove", "--sync", step[0], step[1],
                    "sleep", "0.2", "mousemove", "--sync", end[0], end[1], "sleep", "0.2", "mouseup", "1"});
    };

    ASSERT_TRUE(dragPair(0, 66));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return stored() == "Second/two First/one "; }, 10.0)) << stored();
    EXPECT_EQ(stored(), shown());
    shoot("panes-title-pair-dragged");
    ASSERT_TRUE(dragPair(1, 5));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return stored() == "First/one Second/two "; }, 10.0)) << stored();
    EXPECT_EQ(stored(), shown());
    ASSERT_TRUE(dragPair(0, 10));
    LMTestInput::spin(0.5);
    EXPECT_EQ("First/one Second/two ", stored());
    EXPECT_EQ(stored(), shown());

    // A drop whose index names no pair.
    for (const char* index : {"2", "-1", "1x", ""}) {
        titles.dropTitlePair(index, 66);
        EXPECT_EQ("First/one Second/two ", stored()) << index;
    }
    EXPECT_EQ(stored(), shown());
}

// The pair list's buttons work on the selected pair: Add puts an empty pair
// after it (after the last with none selected) and selects the new title
// entry; Remove takes the selected pair away, and does nothing with none
// selected or a single pair left.
TEST_F(PluginPanesWindowTest, TitlePairButtonsWorkOnTheSelectedPair)
{
    ASSERT_TRUE(clickPaneButton("titles"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return paneShown("titles"); }, 10.0));
    KXTitleController& titles = KXTitleController::sharedInstance();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.outlineView()->numberOfRows() > 0; }, 10.0));
    ASSERT_TRUE(clickPlugin(titles.outlineView(), "Rolling Credits"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.textPage() == "multi_pair"; }, 10.0)) << titles.textPage();
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    auto setPairs = [&](std::initializer_list<const char*> names) {
        while (settings->pairCount > 1)
            RKRemoveTitlePair(static_cast<int16_t>(settings->pairCount - 1));
        while (settings->pairCount < static_cast<int16_t>(names.size()))
            RKInsertTitlePair(static_cast<int16_t>(settings->pairCount - 1));
        int16_t i = 0;
        for (const char* name : names)
            RKSetTitlePairStrings(&settings->pairs[i++], name, "");
        titles.updateMultiPairForm();
        LMTestInput::spin(0.2);
    };
    auto stored = [&] {
        std::string out;
        for (int16_t i = 0; i < settings->pairCount; ++i)
            out += std::string(settings->pairs[i].title ? settings->pairs[i].title : "") + " ";
        return out;
    };
    auto shown = [&] {
        std::string out;
        for (size_t i = 0; titles.pairEntry(i, 0); ++i)
            out += titles.pairEntry(i, 0)->stringValue()->utf8() + " ";
        return out;
    };
    LMWindow* window = controller.projectWindow();
    auto focusOn = [&](LMTextField* entry) {
        if (entry)
            entry->scrollRectToVisible(entry->bounds());
        LMTestInput::spin(0.2);
        return entry && clickMiddle(entry) &&
               LMTestInput::waitFor([&] { return window->firstResponder() == entry; }, 10.0);
    };
    auto press = [&](LMButton* button) {
        const std::string before = stored();
        return clickMiddle(button) && LMTestInput::waitFor([&] { return stored() != before; }, 3.0);
    };

    setPairs({"A", "B", "C"});
    ASSERT_TRUE(focusOn(titles.pairEntry(1, 0)));
    ASSERT_TRUE(press(titles.addPairButton()));
    EXPECT_EQ("A B  C ", stored());
    EXPECT_EQ(stored(), shown());
    EXPECT_TRUE(LMTestInput::waitFor([&] { return window->firstResponder() == titles.pairEntry(2, 0); }, 5.0));
    shoot("panes-title-pair-added");

    ASSERT_TRUE(focusOn(titles.pairEntry(0, 0)));
    ASSERT_TRUE(press(titles.removePairButton()));
    EXPECT_EQ("B  C ", stored());
    EXPECT_EQ(stored(), shown());

    // Nothing selected once the list is laid out again: Add appends, and
    // the new pair, selected, is the one Remove takes; then Remove does
    // nothing until a pair is chosen.
    titles.updateMultiPairForm();
    ASSERT_TRUE(press(titles.addPairButton()));
    EXPECT_EQ("B  C  ", stored());
    ASSERT_TRUE(press(titles.removePairButton()));
    EXPECT_EQ("B  C ", stored());
    EXPECT_FALSE(press(titles.removePairButton()));
    EXPECT_EQ("B  C ", stored());
    EXPECT_EQ(stored(), shown());
    setPairs({"Only"});
    ASSERT_TRUE(focusOn(titles.pairEntry(0, 0)));
    EXPECT_FALSE(press(titles.removePairButton()));
    EXPECT_EQ("Only ", stored());
}

// A list of pairs taller than its view: Add scrolls the new last pair into
// view; a pair's grip dragged near the bottom of the visible part scrolls
// the list to its end, near the top back to its start, and the drop lands
// where the pointer is in the scrolled list.
TEST_F(PluginPanesWindowTest, ThePairListScrollsToANewPairAndWhileADragNearsItsEnds)
{
    ASSERT_TRUE(clickPaneButton("titles"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return paneShown("titles"); }, 10.0));
    KXTitleController& titles = KXTitleController::sharedInstance();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.outlineView()->numberOfRows() > 0; }, 10.0));
    ASSERT_TRUE(clickPlugin(titles.outlineView(), "Rolling Credits"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return titles.textPage() == "multi_pair"; }, 10.0)) << titles.textPage();
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    const char* names[] = {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7"};
    while (settings->pairCount < 8)
        RKInsertTitlePair(static_cast<int16_t>(settings->pairCount - 1));
    for (int16_t i = 0; i < 8; ++i)
        RKSetTitlePairStrings(&settings->pairs[i], names[i], "");
    titles.updateMultiPairForm();
    LMTestInput::spin(0.3);
    LMView* list = titles.pairGrip(0)->superview();
    ASSERT_NE(nullptr, list);
    ASSERT_GT(list->bounds().size.height, list->visibleRect().size.height + 40) << "the list must be taller than its view";
    auto stored = [&] {
        std::string out;
        for (int16_t i = 0; i < settings->pairCount; ++i)
            out += std::string(settings->pairs[i].title ? settings->pairs[i].title : "") + " ";
        return out;
    };
    auto visibleTop = [&] { return list->visibleRect().origin.y; };
    auto scrolledToEnd = [&] {
        return std::fabs(LMMaxY(list->visibleRect()) - list->bounds().size.height) < 1.0f;
    };
    // Whether all of a view of the list shows.
    auto inView = [&](LMView* view) {
        const LMRect frame = list->convertRectFromView(view->bounds(), view);
        const LMRect visible = list->visibleRect();
        return LMMinY(frame) >= LMMinY(visible) - 0.5f && LMMaxY(frame) <= LMMaxY(visible) + 0.5f;
    };

    // Nothing selected at the top of the list: Add appends a pair below the view, and shows it.
    ASSERT_EQ(0.0f, visibleTop());
    const std::string before = stored();
    ASSERT_TRUE(clickMiddle(titles.addPairButton()));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return stored() != before; }, 5.0));
    ASSERT_TRUE(titles.pairEntry(8, 0));
    EXPECT_TRUE(LMTestInput::waitFor([&] { return inView(titles.pairEntry(8, 0)); }, 5.0)) << visibleTop();
    EXPECT_GT(visibleTop(), 0.0f);
    shoot("panes-title-pair-added-in-view");

    // Drags a pair's grip to a depth of the visible part, holds it there
    // (the screen is taken meanwhile, as the drag shows it) and drops it
    // there; the drag's own loop runs until the drop, so it is one xdotool
    // run.
    auto dragNear = [&](size_t pair, float depthInView, const std::string& name) {
        LMView* grip = titles.pairGrip(pair);
        if (!grip || !inView(grip))
            return false;
        const LMRect g = grip->bounds();
        const auto start = at(grip, LMMakePoint(LMMidX(g), LMMidY(g)));
        const auto step = at(grip, LMMakePoint(LMMidX(g), LMMidY(g) + 6));
        const LMRect visible = list->visibleRect();
        const auto end = at(list, LMMakePoint(visible.size.width / 2, LMMinY(visible) + depthInView));
        const auto nudge = at(list, LMMakePoint(visible.size.width / 2 + 4, LMMinY(visible) + depthInView));
        const char* folder = std::getenv("TORVEL_SCREENSHOTS");
        const std::string shot = (folder && *folder ? std::string(folder) : std::string("/tmp")) + "/" + name + ".png";
        const char* display = std::getenv("DISPLAY");
        const std::string grabAndDrop = "ffmpeg -v error -y -f x11grab -i '" + std::string(display ? display : ":0") +
                                        "' -frames:v 1 '" + shot + "'; xdotool mouseup 1";
        return Xdo({"mousemove", "--sync", start[0], start[1], "mousedown", "1", "mousemove", "--sync", step[0],
                    step[1], "sleep", "0.2", "mousemove", "--sync", end[0], end[1], "sleep", "0.2", "mousemove",
                    "--sync", nudge[0], nudge[1], "sleep", "0.5", "exec", "--sync", "sh", "-c", grabAndDrop});
    };
    // The list back at its top, then pair 0 held near the bottom edge: the
    // list scrolls to its end and the pair drops past the last.
    list->scrollPoint(LMMakePoint(0, 0));
    LMTestInput::spin(0.2);
    ASSERT_EQ(0.0f, visibleTop());
    const float height = list->visibleRect().size.height;
    // Unscrolled the drop would land among the middle pairs; only a list
    // scrolled to its end puts the pair past the last.
    ASSERT_TRUE(dragNear(0, height - 6, "panes-title-pair-drag-at-bottom"));
    EXPECT_TRUE(LMTestInput::waitFor([&] { return stored() == "P1 P2 P3 P4 P5 P6 P7  P0 "; }, 10.0)) << stored();
    EXPECT_TRUE(scrolledToEnd()) << visibleTop();
    // The last pair held near the top edge: back to the start, and it
    // drops before the first.
    ASSERT_TRUE(dragNear(8, 6, "panes-title-pair-drag-at-top"));
    EXPECT_TRUE(LMTestInput::waitFor([&] { return stored() == "P0 P1 P2 P3 P4 P5 P6 P7  "; }, 10.0)) << stored();
    EXPECT_EQ(0.0f, visibleTop());
    // Held in the middle of the view the list stays where it is: pair 3,
    // dropped on the top of pair 3, stays in its place.
    list->scrollPoint(LMMakePoint(0, 110));
    LMTestInput::spin(0.2);
    const float middle = visibleTop();
    ASSERT_GT(middle, 0.0f);
    ASSERT_TRUE(dragNear(3, 3 * 44.0f - middle + 4, "panes-title-pair-drag-in-middle"));
    EXPECT_TRUE(LMTestInput::waitFor([&] { return stored() == "P0 P1 P2 P3 P4 P5 P6 P7  "; }, 10.0)) << stored();
    EXPECT_EQ(middle, visibleTop());
}

} // namespace
