/*
 * Turns the main window's keys, clicks and actions into calls on the application controller, the
 * editing core and the neighbouring views' services, and paints the background around the panes
 * and the movie view. Closing the window is rerouted into closing the project, and sheets whose
 * delegate asks for it are moved under the scrubber or over the panes. Neither the window nor its
 * view keeps state here: the shared objects are looked up on each call, and where the application
 * controller or one of its views is absent, the step that needs it is skipped or a default is
 * used. The drawing code derives its rectangles anew from the current view frames at each pass.
 */
#include "shell/KXMainWindow.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKCoreState.h"
#include "core/RKEditCommands.h"
#include "core/RKEffectsServices.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMTabView.h"
#include "shell/KXAppController.h"
#include "shell/KXImageUtil.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/PlayControlView.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cmath>

// handlerForAction recognises an action by the address of its name object, not by its text, so
// senders must refer to these very objects.
const LMSelectorName KXSelectNoneAction{"selectNone:"};
const LMSelectorName KXSplitClipAction{"splitClip:"};

namespace {

// Adds the amount on every side: a 100 by 50 rectangle at (10, 10) grown by 2 becomes 104 by 54 at
// (8, 8).
LMRect grownBy(LMRect rect, float amount)
{
    return LMMakeRect(rect.origin.x - amount, rect.origin.y - amount, rect.size.width + 2 * amount,
                      rect.size.height + 2 * amount);
}

float maxX(LMRect r) { return r.origin.x + r.size.width; }
float maxY(LMRect r) { return r.origin.y + r.size.height; }
float midX(LMRect r) { return r.origin.x + r.size.width / 2; }
float midY(LMRect r) { return r.origin.y + r.size.height / 2; }

// Rectangles that only share an edge do not intersect, and an empty one intersects nothing, so
// LMZeroRect can be passed in to mean that there is nothing to draw.
bool intersects(LMRect a, LMRect b)
{
    return a.size.width > 0 && a.size.height > 0 && b.size.width > 0 && b.size.height > 0 && a.origin.x < maxX(b) &&
           b.origin.x < maxX(a) && a.origin.y < maxY(b) && b.origin.y < maxY(a);
}

// The identifier of the monitor area's selected item ("kestrel" or
// "camera"); empty when there is none.
std::string monitorAreaShows()
{
    KXAppController* app = KXAppController::sharedInstance();
    LMTabView* tabView = app ? app->getTabView() : nullptr;
    LMTabViewItem* item = tabView ? tabView->selectedTabViewItem() : nullptr;
    return item ? item->identifier() : std::string();
}

} // namespace

KXMainWindow::KXMainWindow(LMRect contentRect, uint32_t styleMask) : LMWindow(contentRect, styleMask) {}

void KXMainWindow::awakeFromLayout()
{
    // The window keeps its backing store while hidden (never one-shot here).
    if (LMView* content = contentView())
        setInitialFirstResponder(content);
    // A delegate set earlier is kept. Otherwise the window answers for itself, which is how
    // windowShouldClose, windowShouldZoom and windowWillPositionSheet come to be asked.
    if (!delegate())
        setDelegate(this);
    setAcceptsMouseMovedEvents(true);
}

// The monitor stops first, so that it is not playing from a project that is being closed. While
// the application quits, the project is not closed from here. The base class's close is not called
// on either path.
void KXMainWindow::close()
{
    KXMainWindowNeighbours().monitorStop(this);
    KXAppController* app = KXAppController::sharedInstance();
    if (app && !app->applicationIsTerminating())
        app->closeProject();
}

bool KXMainWindow::windowShouldClose(LMWindow*)
{
    // The close box asks for the project to close; the window stays until
    // the project's closing hides it.
    close();
    return false;
}

bool KXMainWindow::windowShouldZoom(LMWindow*, LMRect)
{
    return !KXMainWindowNeighbours().cameraIsCapturing();
}

// A running camera preview is stopped for the change of size and started again afterwards. During
// a capture the grabber is left alone, since stopping it would break the recording;
// windowShouldZoom is what refuses the zoom then.
void KXMainWindow::zoom(LMObject* sender)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    if (neighbours.cameraPreviewIsRunning() && !neighbours.cameraIsCapturing()) {
        neighbours.stopSequenceGrabber();
        LMWindow::zoom(sender);
        neighbours.startSequenceGrabber();
        return;
    }
    LMWindow::zoom(sender);
}

LMRect KXMainWindow::windowWillPositionSheet(LMWindow*, LMWindow* sheet, LMRect proposed)
{
    if (!sheet)
        return proposed;
    // A sheet opts into special placement by having a delegate that also implements
    // KXSheetPlacement; other sheets stay where the system proposed.
    auto* placement = dynamic_cast<KXSheetPlacement*>(sheet->delegate());
    if (!placement)
        return proposed;
    KXAppController* app = KXAppController::sharedInstance();
    // Half the window's size: the centre of its frame in its own coordinates.
    const LMRect windowFrame = frame();
    const float halfWidth = windowFrame.size.width / 2;
    if (placement->wantsSheetUnderScrubber()) {
        LMView* scrubber = app ? app->scrubberBar() : nullptr;
        if (!scrubber)
            return proposed;
        const LMRect bar = scrubber->convertRectToView(scrubber->bounds(), nullptr);
        LMRect answer = proposed;
        // Shifts the proposed rectangle by the distance between the bar's centre and the window's.
        // In a window 1000 wide with the bar's centre at 750, x becomes 250, and a proposed
        // rectangle as wide as the window is then centred on 750.
        answer.origin.x = midX(bar) - halfWidth;
        answer.origin.y = bar.origin.y;
        return answer;
    }
    if (placement->wantsSheetOverShelf()) {
        LMView* panes = app ? app->pluginsTabView() : nullptr;
        if (!panes)
            return proposed;
        const LMRect paneFrame = panes->convertRectToView(panes->bounds(), nullptr);
        LMRect answer = proposed;
        answer.origin.x = midX(paneFrame) - halfWidth + 6;
        answer.origin.y = maxY(paneFrame);
        // A sheet wider than the panes stays inside the window, its right
        // end (where Cancel stands) on the window's edge at most.
        const float sheetHalf = sheet->frame().size.width / 2;
        const float centre = answer.origin.x + answer.size.width / 2;
        const float lowest = sheetHalf;
        // The maximum matters when the sheet is wider than the window: std::clamp needs its upper
        // bound to be no less than its lower one, and the sheet then starts at the window's left
        // edge.
        const float highest = std::max(lowest, windowFrame.size.width - sheetHalf);
        // The centre is limited, then turned back into an origin. With a window 1000 wide and a
        // sheet 400 wide the centre may lie from 200 to 800, so a centre of 900 becomes 800 and
        // the sheet ends at 1000.
        answer.origin.x = std::clamp(centre, lowest, highest) - answer.size.width / 2;
        return answer;
    }
    return proposed;
}

void KXMainWindow::copy(LMObject*)
{
    RKCopySelection();
}

// Needs a current project, whose clip list is handed to the core as base list items. The core's
// selection changes before the clip viewer is told and redrawn.
void KXMainWindow::selectAll(LMObject* sender)
{
    RKSelectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips));
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.clipViewerSelectAll(sender);
    neighbours.redisplayClipViewer();
}

// The selection is cleared first, so that the redraws and the movie update that follow work from
// the empty selection.
void KXMainWindow::selectNone(LMObject*)
{
    if (KXAppController* app = KXAppController::sharedInstance())
        app->deselectEverything();
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.redisplayClipViewer();
    neighbours.redisplayShelf();
    neighbours.updateMainMovie();
    neighbours.scrubberResetSelection();
}

// Refreshes the movie view after cancelling, so that the frame at the playhead is brought up to
// date without the abandoned renders.
void KXMainWindow::cancel(LMObject*)
{
    RKEffects().RKCancelAllEffectRenders();
    KXUpdateMovieViewAtPlayHead();
}

void KXMainWindow::splitClip(LMObject* sender)
{
    const _RKSelection* selection = RKGetCurrentSelection();
    // With a shelf selection the shelf does its own splitting; with any other selection, or none,
    // the timeline is split at the playhead.
    if (selection && selection->selType == kRKShelfSelection) {
        KXMainWindowNeighbours().shelfSplitClip(sender);
    } else if (_RKClip* added = RKSplitClipAtPlayhead()) {
        // Listeners hear of a list change only when the split yielded a new clip; a null result
        // means that there is no added item to announce.
        KXNotifyListChangedAddedItem(&RKGetProject()->timelineClips, reinterpret_cast<_RKListBaseItem*>(added));
    }
    if (KXAppController* app = KXAppController::sharedInstance())
        app->updateEverything();
}

// Keys taken here return early; everything else reaches the base class at the end. That includes a
// repeated space, a space while neither known monitor item is selected, and Home or End without an
// application controller.
void KXMainWindow::keyDown(LMEvent* event)
{
    const char16_t key = event->firstCharacterIgnoringModifiers();
    KXAppController* app = KXAppController::sharedInstance();
    if (key == u' ' && !event->isARepeat()) {
        const std::string shows = monitorAreaShows();
        if (shows == "kestrel") {
            PlayControlView* controls = PlayControlView::sharedInstance();
            if (controls && controls->playButtonIsEnabled() && app)
                app->ksPlay(this);
            // The space is used up even when the play button is disabled, so it does not travel on
            // to the base class.
            return;
        }
        if (shows == "camera") {
            KXMainWindowNeighbours().toggleCapture(this);
            return;
        }
    } else if (key == LMLeftArrowFunctionKey || key == LMRightArrowFunctionKey) {
        KXMainWindowServices& neighbours = KXMainWindowNeighbours();
        // While playing the arrows are taken and do nothing (no beep).
        if (neighbours.monitorIsPlaying())
            return;
        // The key itself gives the direction; Shift makes the step 10 instead of 1.
        neighbours.scrubberMoveInDirection(key, (event->modifierFlags() & LMShiftKeyMask) ? 10 : 1);
        return;
    } else if (key == LMHomeFunctionKey && app) {
        app->ksHome(this);
        return;
    } else if (key == LMEndFunctionKey && app) {
        app->ksEnd(this);
        return;
    }
    LMWindow::keyDown(event);
}

bool KXMainWindow::performKeyEquivalent(LMEvent* event)
{
    // The bare brackets control fast play, while the same keys with Command go on to the base
    // class.
    if (!(event->modifierFlags() & LMCommandKeyMask)) {
        LMString* characters = event->charactersIgnoringModifiers();
        const std::string text = characters ? characters->utf8() : std::string();
        if (text == "[") {
            fastPlayAtRate(-2);
            return true;
        }
        if (text == "]") {
            fastPlayAtRate(2);
            return true;
        }
    }
    return LMWindow::performKeyEquivalent(event);
}

// Works as a switch for each rate. A first "]" starts play at 2 and a second one stops it; "["
// during play at 2 changes the rate to -2 without stopping.
void KXMainWindow::fastPlayAtRate(int32_t rate)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    if (neighbours.monitorIsPlaying() && neighbours.monitorRate() == static_cast<float>(rate)) {
        neighbours.monitorStop(this);
        return;
    }
    // Set before the start, so that play begins at the requested rate.
    neighbours.setMonitorRate(static_cast<float>(rate));
    if (!neighbours.monitorIsPlaying())
        neighbours.monitorStart(this);
}

void KXMainWindow::mouseDown(LMEvent* event)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    // A click while the volume window is open only dismisses that window and leaves the selection
    // alone.
    if (neighbours.isVolumeWindowOpen()) {
        neighbours.closeVolumeWindow();
    } else {
        // Posted before the selection is cleared, so observers can still act on what was selected.
        LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::KXAboutToProcessMetalClick);
        if (KXAppController* app = KXAppController::sharedInstance())
            app->deselectAndUpdateEverything();
    }
    LMWindow::mouseDown(event);
}

void KXMainWindow::saveWindowFrame()
{
    saveFrameUsingName(KXMainWindowFrameName);
}

// Reads the frame under the name that saveWindowFrame writes; if none can be restored, the window
// is centred instead.
void KXMainWindow::restoreWindowFrame()
{
    if (!setFrameUsingName(KXMainWindowFrameName))
        center();
}

// Compares addresses of the action names. Each handler captures the bare window pointer, so it
// must not be called after the window is gone; actions not listed go to the base class.
LMResponder::ActionHandler KXMainWindow::handlerForAction(LMSelector action)
{
    if (action == &LMCopyAction)
        return [this](LMObject* sender) { copy(sender); };
    if (action == &LMSelectAllAction)
        return [this](LMObject* sender) { selectAll(sender); };
    if (action == &KXSelectNoneAction)
        return [this](LMObject* sender) { selectNone(sender); };
    if (action == &LMCancelOperationAction)
        return [this](LMObject* sender) { cancel(sender); };
    if (action == &KXSplitClipAction)
        return [this](LMObject* sender) { splitClip(sender); };
    if (action == &LMPerformZoomAction)
        return [this](LMObject* sender) { zoom(sender); };
    return LMWindow::handlerForAction(action);
}

// The background.

void KXMainWindowView::drawRect(LMRect dirtyRect)
{
    drawBackgroundBehindMovieViewInRect(dirtyRect);
    KXAppController* app = KXAppController::sharedInstance();
    LMView* panes = app ? app->pluginsTabView() : nullptr;
    if (panes) {
        const LMRect bevel = grownBy(convertRectFromView(panes->bounds(), panes), 2);
        if (intersects(bevel, dirtyRect)) {
            // During a live resize a plain grey stands in for the pane image; viewDidEndLiveResize
            // asks for the redraw that brings the image back.
            if (inLiveResize()) {
                LMRef<LMColor> grey = LMColor::colorWithDeviceWhite(0.75f, 1.0f);
                UserInterfaceUtil::drawBevelBoxInRect(bevel, grey.get(), nullptr, LMCompositeClear, 0.0f);
            } else {
                LMRef<LMImage> pane = KXImageUtil::imageNamed("pane");
                UserInterfaceUtil::drawBevelBoxInRect(bevel, nullptr, pane.get(), LMCompositeCopy, 1.0f);
            }
        }
    }
    const LMRect badge = highDefinitionBadgeRect();
    // A rectangle without width means that no badge is to be shown.
    if (badge.size.width > 0) {
        if (LMRef<LMImage> image = KXImageUtil::imageNamed("HD"))
            image->compositeToPoint(badge.origin, LMCompositeSourceOver);
    }
}

// Centres the badge in the gap between the edit mode button and the first transport button. With
// the gap running from 200 to 300 and an image 40 wide, the room is 84 and x is 230. LMZeroRect is
// the answer if a view or the image is missing, the transport button is hidden or the gap is too
// narrow.
LMRect KXMainWindowView::highDefinitionBadgeRect()
{
    KXAppController* app = KXAppController::sharedInstance();
    if (!app || !KXMainWindowNeighbours().isHighDefinitionFormat())
        return LMZeroRect;
    LMView* editMode = app->editModeButton();
    LMView* transport = nullptr;
    // Each mode has its own transport row, so the right end of the gap is the rewind button in
    // camera mode and the home button otherwise.
    if (RKWindowIsInCameraMode()) {
        transport = KXMainWindowNeighbours().cameraRewindButton();
    } else if (PlayControlView* controls = PlayControlView::sharedInstance()) {
        transport = controls->homeButton();
    }
    LMRef<LMImage> image = KXImageUtil::imageNamed("HD");
    if (!editMode || !transport || !image || transport->isHiddenOrHasHiddenAncestor())
        return LMZeroRect;
    const LMRect left = convertRectFromView(editMode->bounds(), editMode);
    const LMRect right = convertRectFromView(transport->bounds(), transport);
    // Because the badge is centred, the 16 taken off leaves more than 8 free on either side
    // whenever it is shown.
    const float room = right.origin.x - maxX(left) - 16;
    const LMSize size = image->size();
    if (room <= size.width)
        return LMZeroRect;
    const float x = (maxX(left) + right.origin.x) / 2 - size.width / 2;
    const float y = midY(right) - size.height / 2 + 1;
    return LMMakeRect(x, y, size.width, size.height);
}

// Spans from 10 to 9 short of the panes, and from above the monitor area's lower controls to 2
// above the panes. With the area at y 20 and the panes starting at x 500 and ending at y 400, the
// panel is 481 wide and runs from y 76 to 402, or from 89 while the camera item is selected.
// Frames that leave no width or height give LMZeroRect.
LMRect KXMainWindowView::panelBehindMovieView()
{
    KXAppController* app = KXAppController::sharedInstance();
    LMView* panes = app ? app->pluginsTabView() : nullptr;
    LMView* monitorArea = app ? app->getTabView() : nullptr;
    if (!panes || !monitorArea)
        return LMZeroRect;
    const LMRect paneFrame = convertRectFromView(panes->bounds(), panes);
    const LMRect areaFrame = convertRectFromView(monitorArea->bounds(), monitorArea);
    const float bottom = areaFrame.origin.y + (monitorAreaShows() == "camera" ? 69.0f : 56.0f);
    const float left = 10.0f;
    const float right = paneFrame.origin.x - 9;
    const float top = maxY(paneFrame) + 2;
    if (right <= left || top <= bottom)
        return LMZeroRect;
    return LMMakeRect(left, bottom, right - left, top - bottom);
}

void KXMainWindowView::drawBackgroundBehindMovieViewInRect(LMRect dirtyRect)
{
    const LMRect panel = panelBehindMovieView();
    if (!intersects(panel, dirtyRect))
        return;
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context)
        return;
    LMRef<LMColor> grey = LMColor::colorWithDeviceWhite(0.6f, 0.7f);
    KXAppController* app = KXAppController::sharedInstance();
    LMView* monitor = app ? app->movieView() : nullptr;
    // With no visible monitor to spare, the panel is painted whole.
    if (RKWindowIsInCameraMode() || !monitor || monitor->isHiddenOrHasHiddenAncestor()) {
        context->saveState();
        UserInterfaceUtil::drawBevelBoxInRect(panel, grey.get(), nullptr, LMCompositeClear, 0.0f);
        context->restoreState();
        return;
    }
    // The panel less the monitor's own frame: drawn through the four bands
    // around the monitor, which is what an even-odd clip of both leaves.
    const LMRect hole = convertRectFromView(monitor->bounds(), monitor);
    // Above and below take the panel's full width, left and right only the monitor's height, so no
    // two bands overlap; the grey is translucent and would look denser where painted twice. For a
    // panel from (10, 76) to (491, 402) and a monitor from (50, 100) to (450, 380), they are 22
    // and 24 high, then 40 and 41 wide.
    const LMRect bands[] = {
        LMMakeRect(panel.origin.x, maxY(hole), panel.size.width, maxY(panel) - maxY(hole)),
        LMMakeRect(panel.origin.x, panel.origin.y, panel.size.width, hole.origin.y - panel.origin.y),
        LMMakeRect(panel.origin.x, hole.origin.y, hole.origin.x - panel.origin.x, hole.size.height),
        LMMakeRect(maxX(hole), hole.origin.y, maxX(panel) - maxX(hole), hole.size.height),
    };
    for (const LMRect& band : bands) {
        // A monitor that reaches or passes an edge of the panel leaves no band on that side.
        if (band.size.width <= 0 || band.size.height <= 0)
            continue;
        // Clips add up within one graphics state, so each band restores it; otherwise the next
        // band would be cut down to its overlap with this one, which is empty.
        context->saveState();
        context->clipToRect(band);
        // The whole panel's box is drawn each time and the clip picks out the band, so the bevel
        // runs on unbroken from one band to the next.
        UserInterfaceUtil::drawBevelBoxInRect(panel, grey.get(), nullptr, LMCompositeClear, 0.0f);
        context->restoreState();
    }
}

void KXMainWindowView::viewDidEndLiveResize()
{
    setNeedsDisplay(true);
}
