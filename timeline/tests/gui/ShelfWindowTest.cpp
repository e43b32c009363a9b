// The main window's clip shelf on a display of 1280 x 800, holding the
// fixture project (seven colour clips on the shelf, a gap among them, two
// in the movie), driven through the window system with xdotool: clicks,
// Shift- and Control-clicks, a rubber band, a rename, a drag of a clip to a
// free slot, one onto the clip viewer, and pointer data that another
// process put on the clipboard. Each step is saved as a screenshot.
#include "timeline/DMClipShelf.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXClipShelfArea.h"
#include "timeline/KXClipViewerArea.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/testinput/LMTestInput.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMScreen.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/KXAppController.h"
#include "shell/KXClipCellServices.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXProject.h"
#include "shell/tests/gui/ShellGuiSupport.h"
#include "timeline/tests/gui/FixtureProject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

// Tests the shelf from outside the program: an xdotool process sends input while the test spins
// the event loop and polls the project's clip lists until they show the expected result. The
// service classes give fixed answers or do nothing, so the shelf and clip viewer areas run without
// a monitor, camera or importer. ShelfController creates those two areas when the window asks for
// its panes. The fixture installs the services, loads the project and shows the window, in that
// order, and undoes this in reverse. Both tests find clips by their place in the shelf list, so a
// clip's number holds only while the list keeps its order.
class ShelfServices final : public ShellGui::Services {
public:
    void updateMainMovie() override {}
    double getDisplayAspectRatio() override { return 4.0 / 3.0; }
    bool formatRequiresTweencode(uint8_t) override { return false; }
    uint8_t KXGetVideoFormatId() override { return 2; }
    double RKGetVolumeFreeBytes(int16_t) override { return 50e9; }
    void KXReconfigureVideoFactory() override {}
    double sequenceGrabberRecordingRunTime() override { return 0; }
};

class ShelfMainWindowServices final : public KXIdleMainWindowServices {
public:
    // Construction installs the object and destruction clears the pointer, so the fixture needs no
    // step for it in SetUp or TearDown.
    ShelfMainWindowServices() { KXInstallMainWindowServices(this); }
    ~ShelfMainWindowServices() override { KXInstallMainWindowServices(nullptr); }
    bool monitorIsPlaying() override { return false; }
    float monitorRate() override { return 1.0f; }
    void setMonitorRate(float) override {}
    void monitorStart(LMObject*) override {}
    void monitorStop(LMObject*) override {}
    void scrubberMoveInDirection(char16_t, int32_t) override {}
    void beginMicListener() override {}
    void endMicListener() override {}
    bool isHighDefinitionFormat() override { return false; }
    LMRef<LMString> currentVideoFormatName() override { return nullptr; }
};

class ShelfTimelineNeighbours final : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
    void deselectClipViewerAndShelfTracks() override {}
    LMObject* applicationObject() override { return nullptr; }
    // The shelf is looked up at the moment of the call and may be null, so this also works while
    // no shelf exists.
    void deselectEverything() override
    {
        if (DMClipShelf* shelf = DMClipShelf::instance())
            shelf->deselectAllTracks();
    }
    void showClipInfo(LMObject*) override {}
    void updateProjectInfo() override {}
    void setRenderingHold(bool) override {}
    LMMenu* contextualMenuNamed(std::string_view) override { return nullptr; }
    void ensurePluginUserInterfaceInitialized() override {}
};

// Answers as if the pasteboard held no clips or files. Just the file import and the deselection
// have an effect.
class ShelfMatrixNeighbours final : public DynamicMatrixNeighbours {
public:
    bool monitorIsPlaying() override { return false; }
    void stopMonitor(LMObject*) override {}
    bool isInCameraMode() override { return false; }
    void setCameraMode(bool) override {}
    _RKClip* videoListFromPasteboard(LMPasteboard*) override { return nullptr; }
    _RKAudioClip* audioListFromPasteboard(LMPasteboard*) override { return nullptr; }
    bool didPasteboardComeFromCurrentProject(LMPasteboard*) override { return false; }
    bool audioFilesOnPasteboard(LMPasteboard*) override { return false; }
    std::vector<std::string> filesUsedByClips(const std::vector<_RKClip*>&) override { return {}; }
    // Records the request and imports nothing: the clip pointers passed in stay untouched. Names
    // pile up over several calls, while the point is that of the latest call.
    void importFiles(const std::vector<std::string>& names, _RKClip**, _RKAudioClip**, LMPoint at, bool) override
    {
        imported.insert(imported.end(), names.begin(), names.end());
        importedAt = at;
    }
    void importFileSpecification(const LMData*, _RKClip**, LMPoint) override {}
    bool openPasteProgress() override { return false; }
    void closePasteProgress() override {}
    void updateEverything() override {}
    // Clears both lists, because a selection may sit on the shelf or in the movie, and the last
    // drag expects a single selected clip in the timeline.
    void deselectAndUpdateEverything() override
    {
        RKDeselectAllListItems(RKGetProject()->shelfClips);
        RKDeselectAllListItems(RKGetProject()->timelineClips);
    }
    void disableUpdateButtons() override {}
    LMMenu* shelfClipMenu() override { return nullptr; }
    std::vector<std::string> imported;
    LMPoint importedAt = LMMakePoint(-9, -9);
};

// Owns both areas for as long as the window uses their views. The two awake methods dereference
// the areas, so the matching make method has to run first.
class ShelfController final : public KXAppController {
public:
    LMRef<LMView> makeClipViewer(LMRect frame) override
    {
        viewer = std::make_unique<KXClipViewerArea>(frame);
        return LMRef<LMView>(viewer->scrollView());
    }
    void clipViewerDidAwakeFromLayout() override { viewer->awakeFromLayout(timelineToggle(), this); }
    // Hands back two views of one area: the scroll view as the result, and the shelf inside it
    // through shelfView.
    LMRef<LMView> makeShelfPane(LMRect frame, LMRef<LMView>* shelfView) override
    {
        shelf = std::make_unique<KXClipShelfArea>(frame);
        *shelfView = LMRef<LMView>(shelf->shelf());
        return LMRef<LMView>(shelf->scrollView());
    }
    void shelfDidAwakeFromLayout() override { shelf->awakeFromLayout(); }
    std::unique_ptr<KXClipViewerArea> viewer;
    std::unique_ptr<KXClipShelfArea> shelf;
};

constexpr uint32_t kShelfGrey = 0xC2C2C2;

class ShelfWindowTest : public ::testing::Test {
protected:
    // The services are installed before the project is read and the window built, so that code run
    // by either step finds them. If the window never becomes key, the fatal assertion makes gtest
    // skip the test body, but TearDown still runs.
    void SetUp() override
    {
        LMSetThemeIdentifier(LMAppearanceBlueThemeIdentifier);
        KXInstallTimelineNeighbours(&neighbours);
        DynamicMatrixInstallNeighbours(&matrix);
        RKInstallTimelineServices(&core);
        KXInstallClipCellServices(&cells);
        windowtest::readFixtureProject("SevenShelfClipsTwoInTheMovie.plist");
        RKSetProjectOpen(1);
        controller.makeProjectWindow();
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(controller.projectWindow()));
        LMTestInput::spin(0.3);
    }
    // The window is hidden and the project closed while the services are still in place. The
    // pointers are then cleared because they refer to members of this fixture, which is destroyed
    // after each test.
    void TearDown() override
    {
        controller.projectWindow()->orderOut(nullptr);
        windowtest::closeFixtureProject();
        KXInstallClipCellServices(nullptr);
        RKInstallTimelineServices(nullptr);
        DynamicMatrixInstallNeighbours(nullptr);
        KXInstallTimelineNeighbours(nullptr);
    }

    // Valid only once makeProjectWindow has led to makeShelfPane; before that controller.shelf is
    // null.
    DMClipShelf* shelf() { return controller.shelf->shelf(); }
    KXClipShelfTrack* track() { return shelf()->clipTrack(); }
    // Counts from 1 in list order: clip(3) takes two steps from the head, as --n gives 2, 1 and
    // then 0. Past the end the result is null, which callers here mostly dereference unchecked.
    _RKClip* clip(int n)
    {
        _RKClip* c = RKGetProject()->shelfClips;
        while (c && --n > 0)
            c = static_cast<_RKClip*>(c->next);
        return c;
    }
    // A point of a view on the X screen (y down from the top).
    std::string screen(LMView* view, LMPoint p)
    {
        // Goes from view to window to screen, then flips y, because the window's coordinates grow
        // upwards: on a screen 800 high, y 500 becomes 300. The text "x y" fits straight after
        // xdotool's mousemove.
        const LMPoint s = view->window()->convertBaseToScreen(view->convertPointToView(p, nullptr));
        const float height = LMScreen::mainScreen()->frame().size.height;
        char text[64];
        std::snprintf(text, sizeof text, "%d %d", static_cast<int>(s.x), static_cast<int>(height - s.y));
        return text;
    }
    // dx and dy are fractions of the cell's size, so the defaults give its middle. The position is
    // read at the time of the call, so it must be asked for again after a clip has moved.
    std::string cellPoint(int n, float dx = 0.5f, float dy = 0.5f)
    {
        const LMRect r = track()->cellPresentRect(KXTimelineVideoTrack::existingCellForRKClip(clip(n)));
        return screen(shelf(), LMMakePoint(r.origin.x + r.size.width * dx, r.origin.y + r.size.height * dy));
    }
    // Works from the grid place instead of a cell, so it can also aim at an empty slot. The 40
    // points lead from the slot's origin into its inside.
    std::string slotPoint(int c, int r)
    {
        const LMPoint o = track()->cellPositionForGridLoc(LMMakePoint(c, r));
        return screen(shelf(), LMMakePoint(o.x + 40, o.y + 40));
    }
    // Runs xdotool in the background, so that the window keeps taking the
    // events (a drag runs its own loop inside the press).
    void xdo(const std::string& commands)
    {
        // With the trailing & the shell returns at once, so a zero result says nothing about
        // whether xdotool succeeded. The tests learn that from settle.
        const std::string line = "xdotool " + commands + " >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(line.c_str()), 0);
    }
    // Spins a little longer even after the condition is met, so that events still on their way are
    // handled before the next step. The result tells whether the condition was met within the
    // limit.
    bool settle(const std::function<bool()>& condition)
    {
        const bool met = LMTestInput::waitFor(condition, 20.0);
        LMTestInput::spin(0.2);
        return met;
    }
    // One digit per shelf clip in list order: "0100000" means that the second of seven is
    // selected.
    std::string selected()
    {
        std::string s;
        for (_RKClip* c = RKGetProject()->shelfClips; c; c = static_cast<_RKClip*>(c->next))
            s += c->selected ? '1' : '0';
        return s;
    }
    std::string positions()
    {
        std::string s;
        for (_RKClip* c = RKGetProject()->shelfClips; c; c = static_cast<_RKClip*>(c->next))
            s += "(" + std::to_string(c->shelfX) + "," + std::to_string(c->shelfY) + ")";
        return s;
    }
    // Draws the window first, so that the picture shows the present state and not the last one
    // painted.
    std::string shoot(const std::string& name)
    {
        controller.projectWindow()->display();
        return LMTestInput::saveScreenshot(controller.projectWindow(), name);
    }

    // Members are destroyed in reverse order, so the controller, declared last, goes first, while
    // the service objects still exist.
    ShelfServices services;
    ShelfMainWindowServices mainWindow;
    ShelfTimelineNeighbours neighbours;
    ShelfMatrixNeighbours matrix;
    KXTimelineCoreServices core;
    KXTimelineClipCellServices cells;
    ShelfController controller;
};

TEST_F(ShelfWindowTest, ClicksRubberBandRenameAndDrags)
{
    // Fatal, because the steps below dereference clips up to number 7.
    ASSERT_EQ(track()->numberOfCells(), 7u);
    // The stored places, gap included: clip 5 at (2, 1), (1, 1) empty.
    EXPECT_EQ(track()->cellMatrix().valueAtPoint(LMMakePoint(2, 1)),
              KXTimelineVideoTrack::existingCellForRKClip(clip(5)));
    EXPECT_EQ(track()->cellMatrix().valueAtPoint(LMMakePoint(1, 1)), nullptr);
    const std::string first = shoot("shelf-stored-places");
    EXPECT_GT(LMTestInput::nonBlankShare(first), 0.05);

    // A click, a Shift-click and a Control-click toggling one off.
    xdo("mousemove " + cellPoint(2) + " click 1");
    ASSERT_TRUE(settle([&] { return selected() == "0100000"; })) << selected();
    // Shift adds just the clicked clip, not the range: clip 3, between 2 and 4, stays off.
    xdo("mousemove " + cellPoint(4) + " keydown shift click 1 keyup shift");
    ASSERT_TRUE(settle([&] { return selected() == "0101000"; })) << selected();
    xdo("mousemove " + cellPoint(6) + " keydown ctrl click 1 keyup ctrl");
    ASSERT_TRUE(settle([&] { return selected() == "0101010"; })) << selected();
    xdo("mousemove " + cellPoint(4) + " keydown ctrl click 1 keyup ctrl");
    ASSERT_TRUE(settle([&] { return selected() == "0100010"; })) << selected();
    shoot("shelf-selected");

    // A rubber band from the empty slot (1, 1) up and left over clips 1, 2
    // and 4: a new selection of those three.
    const LMPoint gapOrigin = track()->cellPositionForGridLoc(LMMakePoint(1, 1));
    // The press must land on empty shelf, since a press on a clip would start a drag of that clip.
    const std::string from = screen(shelf(), LMMakePoint(gapOrigin.x + 30, gapOrigin.y + 30));
    const std::string to = cellPoint(1, 0.5f, 0.5f);
    // The -- keeps xdotool from reading -20 as an option. The new band replaces the old selection
    // of clips 2 and 6, so 6 must go off.
    xdo("mousemove " + from + " mousedown 1 sleep 0.2 mousemove_relative -- -20 -20 sleep 0.2 mousemove " + to +
        " sleep 0.4 mouseup 1");
    ASSERT_TRUE(settle([&] { return selected() == "1101000"; })) << selected();
    shoot("shelf-rubber-band");

    // Rename: a click selects clip 3 alone, a second single click on its
    // name opens the field, typing and Return store the name.
    xdo("mousemove " + cellPoint(3) + " click 1");
    ASSERT_TRUE(settle([&] { return selected() == "0010000"; }));
    auto* cell3 = static_cast<KXVideoClipTrackCell*>(KXTimelineVideoTrack::existingCellForRKClip(clip(3)));
    const LMRect label = cell3->labelRect();
    ASSERT_FALSE(LMIsEmptyRect(label));
    LMTestInput::spin(0.6); // not a double click
    xdo("mousemove " + screen(shelf(), LMMakePoint(LMMidX(label), LMMidY(label))) + " click 1");
    ASSERT_TRUE(settle([&] { return cell3->textField() != nullptr; }));
    shoot("shelf-rename-field");
    xdo("key ctrl+a type Harbour");
    // xdo does not wait for xdotool, so this pause lets the typing finish before a second process
    // sends Return. Control-A beforehand makes the typed text replace the old name.
    LMTestInput::spin(0.5);
    xdo("key Return");
    ASSERT_TRUE(settle([&] { return clip(3)->name && clip(3)->name->utf8() == "Harbour"; }))
        << (clip(3)->name ? clip(3)->name->utf8() : "");
    shoot("shelf-renamed");

    // Drag clip 7 from (0, 3) to the free slot (1, 1): a real drag of the
    // window system, moved in steps.
    ASSERT_EQ(clip(7)->shelfX, 0);
    // Pins the starting place, so that the wait below cannot be met before the drag has happened.
    ASSERT_EQ(clip(7)->shelfY, 3);
    // The whole gesture is one xdotool command, which keeps press, moves and release in order. The
    // small first move begins the drag, and the pauses give its loop time to follow.
    xdo("mousemove " + cellPoint(7) + " mousedown 1 sleep 0.3 mousemove_relative 10 -10 sleep 0.3 mousemove " +
        slotPoint(1, 2) + " sleep 0.3 mousemove " + slotPoint(1, 1) + " sleep 0.5 mouseup 1");
    ASSERT_TRUE(settle([&] { return clip(7) && clip(7)->shelfX == 1 && clip(7)->shelfY == 1; }))
        << positions();
    // The same count as before shows that the drop moved the clip and neither copied nor lost it.
    EXPECT_EQ(RKCountListItems(RKGetProject()->shelfClips), 7u);
    const std::string moved = shoot("shelf-after-drag");
    EXPECT_GT(LMTestInput::nonBlankShare(moved), 0.05);

    // A drag onto the clip viewer moves the clip from the shelf into the
    // timeline, where it is the one selected clip.
    KXTimelineView* viewer = controller.viewer->timelineView();
    // Keeps the record itself, because clip(1) names another clip once this one has left the
    // shelf.
    _RKClip* dragged = clip(1);
    const std::string target = screen(viewer, LMMakePoint(200, viewer->bounds().size.height / 2));
    xdo("mousemove " + cellPoint(1) + " mousedown 1 sleep 0.3 mousemove_relative 10 10 sleep 0.3 mousemove " + target +
        " sleep 0.5 mouseup 1");
    ASSERT_TRUE(settle([&] { return RKCountListItems(RKGetProject()->timelineClips) == 3u; })) << positions();
    // The list changes before the drag is over, so the checks wait until the track has let go of
    // its dragged cells.
    ASSERT_TRUE(settle([&] { return track()->draggedCells() == nullptr; }));
    EXPECT_EQ(RKCountListItems(RKGetProject()->shelfClips), 6u);
    EXPECT_TRUE(RKListContainsItem(RKGetProject()->timelineClips, dragged));
    EXPECT_EQ(RKCountSelectedListItems(RKGetProject()->timelineClips), 1u);
    // Together with the count of one, this shows that the selected clip is the dragged one.
    EXPECT_TRUE(dragged->selected);
    shoot("shelf-drag-to-viewer");
}

TEST_F(ShelfWindowTest, PointerDataFromAnotherProcessIsRefused)
{
    // xclip (another process) offers eight-byte numbers under the shelf's
    // private type: a token that is not this process's and the address of
    // a real record.
    const uint64_t forged[2] = {0x0123456789ABCDEFull, reinterpret_cast<uintptr_t>(clip(1))};
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "torvel-forged-pointers.bin";
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(forged, sizeof forged, 1, out);
    // Closing writes out the buffered bytes, which must be in the file before xclip opens it.
    std::fclose(out);
    // xclip ends once another owner takes the clipboard (below) or after
    // serving a few requests.
    const std::string command = "xclip -loops 5 -selection clipboard -t 'application/x-torvel-pasteboard;type=" +
                                std::string(KXVideoClipPointerPboardType) + "' -i " + file.string() +
                                " >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    LMPasteboard* general = LMPasteboard::generalPasteboard();
    // xclip starts in its own time. Without this wait the read could fail merely because the type
    // is not there yet, and the refusal would prove nothing.
    ASSERT_TRUE(LMTestInput::waitFor(
        [&] { return !general->availableTypeFromArray({std::string(KXVideoClipPointerPboardType)}).empty(); }, 20.0));
    std::vector<_RKClip*> clips;
    bool owns = false;
    // The address belongs to a live record, so the refusal has to come from the token and not from
    // a bad pointer.
    EXPECT_FALSE(KXClipShelfTrack::readClipPointers(general, &clips, &owns));
    EXPECT_TRUE(clips.empty());
    general->declareTypes({std::string(LMStringPboardType)}, nullptr);
    general->setString(LMString::string("taken back").get(), LMStringPboardType);
    std::filesystem::remove(file);
}

} // namespace
