// The main window with its clip viewer and timeline area, on a display of
// 1280 x 800, holding the fixture project (ten colour clips, two
// transitions and a gap): the clip viewer, a frame in the middle of the
// switch and the timeline, reached by clicking the timeline toggle, each
// saved as a screenshot and probed where the cells should be.
#include "timeline/KXClipViewerArea.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTransitionTrackCell.h"

#include "core/RKClip.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/testinput/LMTestInput.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "shell/KXAppController.h"
#include "shell/KXClipCellServices.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXProject.h"
#include "shell/KXTimelineToggle.h"
#include "shell/tests/gui/ShellGuiSupport.h"
#include "timeline/tests/gui/FixtureProject.h"
#include "core/RKAudioClip.h"
#include "core/RKClipTiming.h"
#include "core/RKEditCommands.h"
#include "core/RKListItem.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMPasteboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

class Services final : public ShellGui::Services {
public:
    void updateMainMovie() override {}
    double getDisplayAspectRatio() override { return 4.0 / 3.0; }
    bool formatRequiresTweencode(uint8_t) override { return false; }
    uint8_t KXGetVideoFormatId() override { return 2; }
    double RKGetVolumeFreeBytes(int16_t) override { return 50e9; }
    void KXReconfigureVideoFactory() override {}
    double sequenceGrabberRecordingRunTime() override { return 0; }
    // The trash window is not part of this window.
    void KXTrashUpdateSize(uint8_t, uint8_t) override {}
    bool Button() override { return false; }
    // Gaps are black clips as the media layer makes them.
    _RKClip* KXCreateSpecialClip(uint8_t kind) override
    {
        _RKClip* clip = RKCreateClip(2, false);
        clip->kind = static_cast<RKClipKind>(kind);
        return clip;
    }
};

// The main window's other neighbours, answering as a program without a
// monitor, shelf, camera or plug-in panes.
class MainWindowNeighbours final : public KXMainWindowServices {
public:
    MainWindowNeighbours() { KXInstallMainWindowServices(this); }
    ~MainWindowNeighbours() override { KXInstallMainWindowServices(nullptr); }
    bool monitorIsPlaying() override { return {}; }
    float monitorRate() override { return 1.0f; }
    void setMonitorRate(float) override {}
    void monitorStart(LMObject*) override {}
    void monitorStop(LMObject*) override {}
    void showUpdatedTimelineMovieInMonitor() override {}
    void updateMainMovie() override {}
    void scrubberMoveInDirection(char16_t, int32_t) override {}
    void scrubberResetSelection() override {}
    bool isVolumeWindowOpen() override { return {}; }
    void closeVolumeWindow() override {}
    void clipViewerSelectAll(LMObject*) override {}
    void redisplayClipViewer() override {}
    void redisplayShelf() override {}
    void shelfSplitClip(LMObject*) override {}
    void deselectTimelineMarkers() override {}
    void recalculateZoomSliderEndPoints() override {}
    int32_t videoTrackCellCount() override { return {}; }
    int32_t videoTrackSelectedCellCount() override { return {}; }
    bool canApplyEffectsToSelection() override { return {}; }
    bool canUpdateTitlesOfSelectedCells() override { return {}; }
    bool transitionCellSelected() override { return {}; }
    bool canApplyToSelectedCells(_PluginRec*) override { return {}; }
    bool transitionBeforeSelection() override { return {}; }
    bool transitionAfterSelection() override { return {}; }
    void dvdTabWasSelected(bool) override {}
    bool isInCameraMode() override { return {}; }
    void setCameraMode(bool) override {}
    bool cameraPreviewIsRunning() override { return {}; }
    bool cameraIsCapturing() override { return {}; }
    void stopSequenceGrabber() override {}
    void startSequenceGrabber() override {}
    void toggleCapture(LMObject*) override {}
    void cameraViewDidBecomeVisible() override {}
    void cameraViewDidBecomeHidden() override {}
    LMView* cameraRewindButton() override { return {}; }
    void ensurePluginUserInterfaceInitialized() override {}
    void insureItemSelected(KXPluginPane) override {}
    void loadTitleFonts() override {}
    void pluginsOutlineClicked(KXPluginPane, bool, bool) override {}
    LMOutlineView* pluginOutlineView(KXPluginPane) override { return {}; }
    _PluginRec* selectedEffectPlugin() override { return {}; }
    _PluginRec* selectedTransitionPlugin() override { return {}; }
    bool isSpeedPlugin(_PluginRec*) override { return {}; }
    uint8_t transitionKind(_PluginRec*) override { return {}; }
    bool selectionContainsSpeededClips() override { return {}; }
    void setPaneButtonEnabled(KXPaneButton, bool) override {}
    void beginMicListener() override {}
    void endMicListener() override {}
    void stillPreviewClipChanged() override {}
    bool photoBrowserHasSelection() override { return {}; }
    void showFirstBrowserSelectionInStillPreview() override {}
    void photoBrowserSelectFirstImage() override {}
    bool isHighDefinitionFormat() override { return {}; }
    LMRef<LMString> currentVideoFormatName() override { return {}; }
};

class Neighbours final : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
    void deselectClipViewerAndShelfTracks() override {}
    LMObject* applicationObject() override { return nullptr; }
    void deselectEverything() override {}
    void showClipInfo(LMObject*) override {}
    void updateProjectInfo() override {}
    void setRenderingHold(bool) override {}
    LMMenu* contextualMenuNamed(std::string_view) override { return nullptr; }
    void ensurePluginUserInterfaceInitialized() override {}
};

class Controller final : public KXAppController {
public:
    LMRef<LMView> makeClipViewer(LMRect frame) override
    {
        area = std::make_unique<KXClipViewerArea>(frame);
        return LMRef<LMView>(area->scrollView());
    }
    void clipViewerDidAwakeFromLayout() override { area->awakeFromLayout(timelineToggle(), this); }
    std::unique_ptr<KXClipViewerArea> area;
};

// A screenshot of the window read back with y growing upwards from the
// content's bottom left.
class Shot {
public:
    explicit Shot(const std::string& path) : mImage(LMImage::imageWithContentsOfFile(path)) {}
    bool valid() const { return mImage && mImage->pixelsHigh() > 0; }
    uint32_t at(LMPoint p) const
    {
        return mImage->pixelAt(static_cast<int32_t>(p.x), mImage->pixelsHigh() - 1 - static_cast<int32_t>(p.y)) &
               0xFFFFFF;
    }

private:
    LMRef<LMImage> mImage;
};

constexpr uint32_t kBackground = 0xC2C2C2; // 194 grey

class TimelineWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LMSetThemeIdentifier(LMAppearanceBlueThemeIdentifier);
        KXInstallTimelineNeighbours(&neighbours);
        RKInstallTimelineServices(&core);
        KXInstallClipCellServices(&cells);
        windowtest::readFixtureProject("TenClipsTwoTransitionsOneGap.plist");
        RKSetProjectOpen(1);
        controller.makeProjectWindow();
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(controller.projectWindow()));
        LMTestInput::spin(0.3);
    }
    void TearDown() override
    {
        controller.projectWindow()->orderOut(nullptr);
        windowtest::closeFixtureProject();
        KXInstallClipCellServices(nullptr);
        RKInstallTimelineServices(nullptr);
        KXInstallTimelineNeighbours(nullptr);
    }

    KXTimelineView* view() { return controller.area->timelineView(); }
    KXTimelineVideoTrack* track() { return view()->videoTrack(); }
    // The middle of a cell in the window's coordinates, a fraction up it.
    LMPoint cellPoint(size_t index, float up = 0.5f)
    {
        const LMRect r = track()->cellPresentRect(track()->cellAtIndex(index));
        const LMRect w = view()->convertRectToView(r, nullptr);
        return LMMakePoint(LMMidX(w), w.origin.y + w.size.height * up);
    }
    std::string shoot(const std::string& name)
    {
        view()->display();
        return LMTestInput::saveScreenshot(controller.projectWindow(), name);
    }

    Services services;
    MainWindowNeighbours mainWindow;
    Neighbours neighbours;
    KXTimelineCoreServices core;
    KXTimelineClipCellServices cells;
    Controller controller;
};

TEST_F(TimelineWindowTest, BothModesAndAFrameMidSwitch)
{
    ASSERT_EQ(track()->numberOfCells(), 13u);
    EXPECT_EQ(view()->mode(), KXClipViewerMode);
    // The clip viewer: slides overlapping by one point, the transitions
    // between them.
    const std::string viewer = shoot("timeline-clip-viewer");
    Shot clipViewer(viewer);
    ASSERT_TRUE(clipViewer.valid()) << viewer;
    const LMRect first = track()->cellPresentRect(track()->cellAtIndex(0));
    const LMRect second = track()->cellPresentRect(track()->cellAtIndex(1));
    EXPECT_EQ(second.origin.x, LMMaxX(first) - 1);
    EXPECT_NE(clipViewer.at(cellPoint(0, 0.95f)), kBackground); // the slide's top
    EXPECT_NE(clipViewer.at(cellPoint(1, 0.95f)), kBackground);
    EXPECT_TRUE(KXTimelineVideoTrack::isTransitionCell(track()->cellAtIndex(2)));
    EXPECT_EQ(track()->cellPresentRect(track()->cellAtIndex(2)).size.width, 26.0f);

    // Clicks on the slides select: clip 4 alone, then Shift through clip 6
    // (the gap between them too).
    auto clickCell = [&](size_t index, uint32_t modifiers) {
        const LMRect r = track()->cellPresentRect(track()->cellAtIndex(index));
        LMTestInput::click(view(), LMMakePoint(LMMidX(r), r.origin.y + r.size.height * 0.5f), modifiers);
        LMTestInput::spin(0.1);
    };
    auto selected = [&] {
        std::string s;
        for (size_t i = 0; i < track()->numberOfCells(); ++i)
            s += track()->cellAtIndex(i)->rkClip()->selected ? '1' : '0';
        return s;
    };
    clickCell(4, 0);
    EXPECT_EQ(selected(), "0000100000000");
    clickCell(7, LMShiftKeyMask);
    EXPECT_EQ(selected(), "0000111100000");
    shoot("timeline-clip-viewer-selected");

    // A click on the toggle's timeline half starts the switch.
    KXTimelineToggle* toggle = controller.timelineToggle();
    LMTestInput::click(toggle, LMMakePoint(toggle->bounds().size.width * 0.75f, toggle->bounds().size.height / 2));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return view()->modeRatio() > 0.3f; }, 5.0));
    const float ratio = view()->modeRatio();
    const std::string middle = shoot("timeline-mid-switch");
    EXPECT_GT(ratio, 0.0f);
    EXPECT_LT(ratio, 1.0f);
    EXPECT_TRUE(Shot(middle).valid());
    EXPECT_GT(LMTestInput::nonBlankShare(middle), 0.05);

    ASSERT_TRUE(LMTestInput::waitFor([&] { return view()->modeRatio() == 1.0f && !view()->isAnimatingMode(); }, 5.0));
    LMTestInput::spin(0.3);
    const std::string timelinePath = shoot("timeline-timeline");
    Shot timeline(timelinePath);
    ASSERT_TRUE(timeline.valid());
    EXPECT_EQ(view()->mode(), KXTimelineMode);
    // Bars as wide as the clips play: clip 1 is 75 frames, clip 2 is 50.
    const float ppf = view()->pixelsPerFrame();
    EXPECT_NEAR(track()->cellPresentRect(track()->cellAtIndex(0)).size.width, std::ceil(75 * ppf), 1.0f);
    EXPECT_NEAR(track()->cellPresentRect(track()->cellAtIndex(1)).origin.x, 75 * ppf, 1.0f);
    EXPECT_NE(timeline.at(cellPoint(0)), kBackground);
    EXPECT_NE(timeline.at(cellPoint(3)), kBackground);
    // The gap (cell 5) fades out in the timeline: the background shows.
    EXPECT_EQ(timeline.at(cellPoint(5)), kBackground);
    // The time bar's dark ticks are 10 points apart at zoom 1.
    const LMRect bar = view()->convertRectToView(view()->timeBarRect(), nullptr);
    int dark = 0;
    for (float x = 0; x < 100; x += 1)
        if (timeline.at(LMMakePoint(view()->convertRectToView(LMMakeRect(x, 0, 1, 1), nullptr).origin.x + 0.5f,
                                    bar.origin.y + 2.5f)) == 0x666666)
            ++dark;
    EXPECT_EQ(dark, 10);
}

// The user's own road through the window system: xdotool moves the real
// pointer and presses real keys on this window while the test keeps the
// event loop running.
class XdotoolTimelineTest : public TimelineWindowTest {
protected:
    static std::string run(const std::string& command)
    {
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            pclose(pipe);
        }
        return out;
    }
    // The screen position of a point of the timeline view.
    std::pair<int, int> onScreen(LMPoint pointInView)
    {
        LMTestInput::warpPointer(view(), pointInView);
        LMTestInput::spin(0.1);
        std::istringstream shell(run("xdotool getmouselocation --shell"));
        std::string line;
        int x = -1, y = -1;
        while (std::getline(shell, line)) {
            if (line.rfind("X=", 0) == 0)
                x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0)
                y = std::stoi(line.substr(2));
        }
        return {x, y};
    }
    // Runs a command in the background while the event loop keeps running
    // (the clipboard's owner is this process, so a reader waits on it), and
    // answers what it printed.
    static std::string runAside(const std::string& command)
    {
        const auto folder = std::filesystem::temp_directory_path();
        const std::string marker = (folder / "torvel-aside-done").string();
        const std::string output = (folder / "torvel-aside-out").string();
        std::filesystem::remove(marker);
        if (std::system(("(timeout 60 " + command + " >'" + output + "' 2>&1; touch '" + marker + "') &").c_str()) != 0)
            return {};
        if (!LMTestInput::waitFor([&] { return std::filesystem::exists(marker); }, 90.0))
            return {};
        LMTestInput::spin(0.3);
        std::ifstream in(output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void drive(const std::string& arguments) { runAside("xdotool " + arguments); }
    // Presses on a point, drags it sideways in steps and lets go.
    void dragSideways(LMPoint from, float dx)
    {
        const auto [x, y] = onScreen(from);
        ASSERT_GE(x, 0);
        std::string steps;
        for (int i = 1; i <= 6; ++i)
            steps += " mousemove " + std::to_string(x + static_cast<int>(std::lround(dx * i / 6))) + " " +
                     std::to_string(y) + " sleep 0.15";
        drive("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 mousedown 1 sleep 0.2" + steps +
              " sleep 0.2 mouseup 1");
    }
    // The timeline list as lengths; black gaps as "-n".
    static std::string layout()
    {
        std::string text;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            text += (text.empty() ? "" : " ") + std::string(RKIsBlackClip(clip) ? "-" : "") +
                    std::to_string(RKGetClipPlaybackDuration(clip));
        }
        return text;
    }
    static _RKClip* clipAt(int16_t index)
    {
        return static_cast<_RKClip*>(RKGetNthListItem(RKGetProject()->timelineClips, index));
    }
    static int64_t startOf(_RKClip* clip) { return RKGetClipStartFrame(RKGetProject()->timelineClips, clip, 0); }

    // What the program's Paste does: the general pasteboard's lists read
    // back and pasted after the selection.
    static void pasteFromClipboard()
    {
        LMPasteboard* board = LMPasteboard::generalPasteboard();
        _RKClip* video = KXPasteboardUtil::videoListFromPasteboard(board);
        _RKAudioClip* audio = KXPasteboardUtil::audioListFromPasteboard(board);
        RKPasteClips(video, audio, false);
        RKDisposeClipList(&video);
        RKDisposeAudioClipLIst(&audio);
    }
    // An Edit menu as the program's: Copy, Paste and Undo on their keys.
    void installEditMenu()
    {
        menu = LMMake<LMMenu>("Main");
        edit = LMMake<LMMenu>("Edit");
        const auto item = [&](const char* title, const char* key, std::function<void()> action) {
            auto entry = LMMake<LMMenuItem>(title, nullptr, key);
            entry->setHandler([action](LMMenuItem*) { action(); });
            edit->addItem(entry.get());
        };
        item("Undo", "z", [] { RKUndoLastEdit(); });
        item("Copy", "c", [] { RKCopySelection(); });
        item("Paste", "v", [] { pasteFromClipboard(); });
        auto editItem = LMMake<LMMenuItem>("Edit", nullptr, "");
        editItem->setSubmenu(edit.get());
        menu->addItem(editItem.get());
        LMApplication::sharedApplication().setMainMenu(menu.get());
    }
    LMRef<LMMenu> menu, edit;
};

TEST_F(XdotoolTimelineTest, TrimMoveUndoCopyAndPasteOnTheTimeline)
{
    view()->setMode(KXTimelineMode, true);
    ASSERT_TRUE(LMTestInput::waitFor([&] { return view()->modeRatio() == 1.0f && !view()->isAnimatingMode(); }, 5.0));
    LMTestInput::spin(0.3);
    const float ppf = view()->pixelsPerFrame();
    ASSERT_GT(ppf, 0.0f);
    shoot("gesture-before");

    // Trim: the right edge of clip 1 dragged right lengthens it; the clips
    // after it are pushed (no gap follows it) and keep their lengths.
    _RKClip* first = clipAt(0);
    _RKClip* second = clipAt(1);
    const int64_t firstLength = RKGetClipPlaybackDuration(first);
    const int64_t secondLength = RKGetClipPlaybackDuration(second);
    const int32_t total = RKGetClipListDuration(RKGetProject()->timelineClips);
    const LMRect firstRect = track()->cellPresentRect(track()->cellAtIndex(0));
    dragSideways(LMMakePoint(LMMaxX(firstRect) - 3.0f, LMMidY(firstRect)), 24.0f);
    const int64_t grown = RKGetClipPlaybackDuration(first) - firstLength;
    EXPECT_GT(grown, 0) << layout();
    EXPECT_NEAR(static_cast<double>(grown), 24.0 / ppf, 5.0 / ppf + 1.0);
    EXPECT_EQ(RKGetClipPlaybackDuration(second), secondLength);
    EXPECT_EQ(startOf(second), startOf(first) + RKGetClipPlaybackDuration(first));
    EXPECT_EQ(RKGetClipListDuration(RKGetProject()->timelineClips), total + grown);
    shoot("gesture-trimmed");

    // Move: clip 4 dragged right into the gap after it: it keeps its length,
    // the gap gives up what the clip moved, and the clips after the gap stay.
    const std::string beforeMove = layout();
    _RKClip* fourth = clipAt(4);
    _RKClip* gap = clipAt(5);
    _RKClip* fifth = clipAt(6);
    ASSERT_TRUE(RKIsBlackClip(gap));
    const int64_t fourthStart = startOf(fourth), fourthLength = RKGetClipPlaybackDuration(fourth);
    const int64_t gapLength = RKGetClipPlaybackDuration(gap), fifthStart = startOf(fifth);
    const LMRect fourthRect = track()->cellPresentRect(track()->cellAtIndex(4));
    dragSideways(LMMakePoint(LMMidX(fourthRect), LMMidY(fourthRect)), 20.0f);
    const int64_t moved = startOf(fourth) - fourthStart;
    EXPECT_GT(moved, 0) << layout();
    EXPECT_LT(moved, gapLength);
    EXPECT_EQ(RKGetClipPlaybackDuration(fourth), fourthLength);
    ASSERT_TRUE(RKListContainsItem(RKGetProject()->timelineClips, gap));
    EXPECT_EQ(RKGetClipPlaybackDuration(gap), gapLength - moved);
    EXPECT_EQ(startOf(fifth), fifthStart);
    EXPECT_TRUE(RKIsBlackClip(clipAt(4))) << layout(); // the gap opened before the clip
    EXPECT_EQ(RKGetClipPlaybackDuration(clipAt(4)), moved);
    shoot("gesture-moved");

    // Undo with the key takes the whole move back in one step.
    installEditMenu();
    drive("key ctrl+z");
    EXPECT_EQ(layout(), beforeMove);
    shoot("gesture-undone");

    // Copy the selected clip with the key: the clipboard offers its record
    // to other programs.
    track()->exclusivelySelectVideoCell(track()->cellAtIndex(0));
    drive("key ctrl+c");
    const std::string targets = runAside("xclip -selection clipboard -o -t TARGETS");
    EXPECT_NE(targets.find("KXVideoClipPropertyListPboardType"), std::string::npos) << targets;
    shoot("gesture-copied");

    // Paste with the key: a new clip of the copied one's length right after
    // it, in one step that the key undoes.
    const std::string beforePaste = layout();
    const uint32_t count = RKCountListItems(RKGetProject()->timelineClips);
    drive("key ctrl+v");
    ASSERT_EQ(RKCountListItems(RKGetProject()->timelineClips), count + 1) << layout();
    _RKClip* pasted = clipAt(1);
    EXPECT_NE(pasted, second);
    EXPECT_EQ(RKGetClipPlaybackDuration(pasted), RKGetClipPlaybackDuration(clipAt(0)));
    EXPECT_EQ(startOf(clipAt(2)), startOf(pasted) + RKGetClipPlaybackDuration(pasted));
    shoot("gesture-pasted");
    drive("key ctrl+z");
    EXPECT_EQ(layout(), beforePaste);
}

} // namespace
