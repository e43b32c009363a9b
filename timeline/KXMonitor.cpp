/*
 * Joins the picture views to the movie chooser and answers the questions movies ask about cells,
 * markers, windows and chapters. An update goes round in a loop: update() runs the chooser, which
 * reads cells, mode and scale from the timeline view through this object, then hands a movie back
 * to setMonitorMovie(), where the mutes are applied. The project's mute flags are the master copy,
 * with the buttons and the movie following them. The timeline view is fetched anew for each
 * question and may be null, so those answers have defaults. Updates do nothing until
 * setOpenProject() and again after clearProject().
 */
#include "timeline/KXMonitor.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterReference.h"

#include "timeline/KXCommonVideoClipCell.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXScrubberView2.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVideoClipCell.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieManager.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMScreen.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXAppController.h"
#include "shell/KXCacheFolder.h"
#include "shell/KXMonitorPlayback.h"

#include <cmath>

namespace {

// Set by the constructor and cleared by the destructor of the same monitor, so instance() is null
// before the first one is built. If a second is built, it takes the place of the first.
KXMonitor* gMonitor = nullptr;

// Keeps the order of the track. A track cell with a clip is replaced by the clip's own clipCell;
// any other object stands for itself with a null clip. A null array gives an empty list.
KXMovieCells cellsOf(const LMArray* trackCells)
{
    KXMovieCells cells;
    if (!trackCells)
        return cells;
    for (const LMRef<LMObject>& object : *trackCells) {
        auto* cell = dynamic_cast<DynamicTrackCell*>(object.get());
        _RKClip* clip = cell ? cell->rkClip() : nullptr;
        cells.push_back({clip ? clip->clipCell : object.get(), clip, nullptr});
    }
    return cells;
}

// The project's mutes on a movie. The clips' own sound is bar 255 in the
// project's terms and the bar of no audio track in the movie's.
void applyMutes(KXKSMovie* movie, bool shelfSelection)
{
    // The movie is null when there were no cells to build from. Mutes are only added here, never
    // lifted, which suits a movie that was just created.
    if (!movie)
        return;
    for (int32_t bar : KXMutedAudioBars(RKGetProject(), shelfSelection))
        movie->setMute(true, bar == 255 ? kKXClipSoundAudioBar : bar);
}

// The loudspeaker beside the mute buttons: a box and a cone widening to
// the right, in steps.
class MuteAudioIcon final : public LMView {
public:
    using LMView::LMView;
    void drawRect(LMRect) override
    {
        LMColor::darkGrayColor()->set();
        const LMRect b = bounds();
        // Worked for the 16 by 16 frame: the unit is 2 and midY is 8, so the box is 4 by 4 at (2,
        // 6). The four bars start at x 6, 8, 10 and 12 and grow from 4 to 16 high, the last
        // filling the full height.
        const float unit = std::floor(std::min(b.size.width, b.size.height) / 8);
        const float midY = b.origin.y + b.size.height / 2;
        LMRectFill(LMMakeRect(b.origin.x + unit, midY - unit, 2 * unit, 2 * unit));
        for (int i = 0; i < 4; ++i)
            LMRectFill(LMMakeRect(b.origin.x + (3 + i) * unit, midY - (1 + i) * unit, unit, (2 + 2 * i) * unit));
    }
};

LMRef<LMButton> makeMuteButton(LMRect frame, int32_t tag, KXMonitor* monitor)
{
    auto button = LMMake<LMButton>(frame, LMSwitchButton);
    button->setTitle("");
    button->setTag(tag);
    // State 1 means the track is heard; projectLoaded() later sets the state from the project.
    button->setState(1);
    button->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    // The handler holds a plain pointer to its own button, since a counted reference there would
    // form a cycle and keep the button alive for good.
    LMButton* self = button.get();
    button->setActionHandler([monitor, self](LMObject*) { monitor->muteTrack(self); });
    return button;
}

LMRef<LMArray> arrayOf(const KXMovieCells& cells)
{
    auto array = LMMutableArray::array();
    // Entries whose cell is null are left out, so the array can be shorter than the list.
    for (const KXMovieCell& cell : cells)
        if (cell.cell)
            array->addObject(LMRef<LMObject>(cell.cell));
    return array;
}

} // namespace

KXMonitor::KXMonitor(LMRect frame, std::function<KXTimelineView*()> timelineView, KXMovieIWView::Neighbours window)
    : mTimelineView(std::move(timelineView))
{
    gMonitor = this;
    mFrameView = LMMake<KXMovieIWView>(frame, std::move(window));
    // The movie view's frame is in the frame view's coordinates, hence the origin of 0, 0; with
    // both sizes flexible it goes on filling the frame view as that is resized.
    mMovieView = LMMake<KXMovieView>(LMMakeRect(0, 0, frame.size.width, frame.size.height));
    mMovieView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    mFrameView->addSubview(mMovieView.get());
    // The monitor is passed twice because it plays both parts: the source the chooser reads from
    // and the receiver of its result.
    mMainMovie = LMMake<KXMainMovie>(this, this);
    // Left to right under the monitor, between the camera switch and the
    // play controls: the icon, then the clips' own sound, the voice track
    // and the music track.
    mMuteAudioIcon = LMMake<MuteAudioIcon>(LMMakeRect(100, 12, 16, 16));
    mMuteAudioIcon->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    mMuteVideoTrackButton = makeMuteButton(LMMakeRect(118, 10, 20, 20), -1, this);
    mMuteVoiceTrackButton = makeMuteButton(LMMakeRect(140, 10, 20, 20), 1, this);
    mMuteMusicTrackButton = makeMuteButton(LMMakeRect(162, 10, 20, 20), 0, this);
    // Installed last, because the answers use the views made above and may be asked for as soon as
    // the services are in place.
    KXInstallTimelineMovieServices(this);
    KXInstallMovieServices(this);
}

KXMonitor::~KXMonitor()
{
    // The movie is stopped and released while the services are still installed, so a question
    // raised on the way still reaches a whole monitor.
    mMovieView->stop(nullptr);
    mMovieView->setMovie(nullptr);
    KXInstallTimelineMovieServices(nullptr);
    KXInstallMovieServices(nullptr);
    if (gMonitor == this)
        gMonitor = nullptr;
}

KXMonitor* KXMonitor::instance() { return gMonitor; }

// The functions keep the bare controller pointer and ask it again at every call, so the controller
// must outlive the view that holds them. Without video utilities the rectangle comes back
// unchanged.
KXMovieIWView::Neighbours KXMonitor::windowOf(KXAppController* controller)
{
    return {
        [controller] { return controller->hasBeenAwakenedFromLayout(); },
        [controller] { return controller->scrubberBar(); },
        // The bar's side margin comes with the scrubber; the plain bar has
        // none.
        [controller] {
            return dynamic_cast<KXScrubberView2*>(controller->scrubberBar()) ? KXScrubberView2::sideMarginWidth()
                                                                             : 0.0f;
        },
        [](LMRect rect) {
            KXVideoUtils* utils = KXVideoFactory::utils();
            return utils ? utils->bestVideoRectWithinRect(rect) : rect;
        },
    };
}

void KXMonitor::awakeFromLayout()
{
    // The frame view must already be in its superview: that pane also receives the icon and the
    // buttons, as siblings of the frame view. The superview test lets this run again without
    // adding them twice.
    mFrameView->awakeFromLayout();
    mFrameView->adjustScrubberBeforeShowingWindowFirstTime();
    if (LMView* pane = mFrameView->superview())
        for (LMView* view : {mMuteAudioIcon.get(), static_cast<LMView*>(mMuteVideoTrackButton.get()),
                             static_cast<LMView*>(mMuteVoiceTrackButton.get()),
                             static_cast<LMView*>(mMuteMusicTrackButton.get())})
            if (view->superview() != pane)
                pane->addSubview(view);
    projectLoaded();
}

LMButton* KXMonitor::muteButton(int32_t tag) const
{
    switch (tag) {
    case -1:
        return mMuteVideoTrackButton.get();
    case 1:
        return mMuteVoiceTrackButton.get();
    case 0:
        return mMuteMusicTrackButton.get();
    default:
        return nullptr;
    }
}

// Takes the button's state as the wish: state 0 mutes, any other state unmutes. With the voice
// button (tag 1) at state 0, bar 1 of the movie is muted and the project's flag for 1 is set. The
// clips' own sound is -1 for the project but kKXClipSoundAudioBar for the movie. A null button or
// a shelf selection changes nothing.
void KXMonitor::muteTrack(LMButton* button)
{
    if (!button || RKIsShelfSelection())
        return;
    const bool mute = button->state() == 0;
    if (KXKSMovie* movie = mMovieView->movie())
        movie->setMute(mute, button->tag() == -1 ? kKXClipSoundAudioBar : button->tag());
    KXSetTrackMuted(RKGetProject(), button->tag(), mute);
}

void KXMonitor::syncMutingState()
{
    if (!RKIsProjectOpen() || RKIsShelfSelection())
        return;
    // The project's flags are what the buttons show: a button left behind
    // by an undo the monitor was not told of must not write itself back
    // into the project as a new step.
    projectLoaded();
    // The buttons now equal the project's flags, so muteTrack() writes back the values the project
    // already holds and what it brings into line is the movie.
    for (int32_t tag : {-1, 1, 0})
        muteTrack(muteButton(tag));
}

void KXMonitor::projectLoaded()
{
    for (int32_t tag : {-1, 1, 0})
        muteButton(tag)->setState(KXTrackMuted(RKGetProject(), tag) ? 0 : 1);
}

void KXMonitor::setOpenProject()
{
    // The flag must be set before update(), which returns at once without it.
    mProjectOpen = true;
    update();
}

void KXMonitor::clearProject()
{
    // Cleared first, so that an update() arriving during the steps below does not choose a movie
    // from a project that is going away.
    mProjectOpen = false;
    mMovieView->stop(nullptr);
    mMovieView->setMovie(nullptr);
    mMainMovie->forgetPositions();
    KXMovieManager* manager = KXMovieManager::instance();
    // The pending timer goes before the builder is replaced, so no delayed update runs for the
    // closed project. The new builder starts the next project without the old one's state.
    manager->clearTimelineUpdateTimer();
    manager->setTimelineMovieBuilder(KXMovieBuilder::movieBuilderWithName(LMString::string("Timeline").get()).get());
}

void KXMonitor::update()
{
    if (!mProjectOpen)
        return;
    // The buttons first, as the movie the chooser hands on follows them.
    projectLoaded();
    mMainMovie->update();
}

// ---- What the chooser reads of the timeline view ----

KXMovieCells KXMonitor::videoTrackCells()
{
    // No function, no view yet or no video track all end in an empty list, so the chooser needs no
    // test of its own.
    KXTimelineView* view = mTimelineView ? mTimelineView() : nullptr;
    return view && view->videoTrack() ? cellsOf(view->videoTrack()->cells().get()) : KXMovieCells{};
}

KXMovieCells KXMonitor::videoTrackSelectedCells()
{
    KXTimelineView* view = mTimelineView ? mTimelineView() : nullptr;
    return view && view->videoTrack() ? cellsOf(view->videoTrack()->selectedCells().get()) : KXMovieCells{};
}

uint8_t KXMonitor::timelineMode()
{
    KXTimelineView* view = mTimelineView ? mTimelineView() : nullptr;
    return view ? view->mode() : 1;
}

LMRect KXMonitor::timelineVisibleRect()
{
    KXTimelineView* view = mTimelineView ? mTimelineView() : nullptr;
    return view ? view->visibleRect() : LMZeroRect;
}

float KXMonitor::pixelsPerFrame()
{
    KXTimelineView* view = mTimelineView ? mTimelineView() : nullptr;
    return view ? view->pixelsPerFrame() : 1.0f;
}

// At 0.5 pixels per frame, frame 90 lies at x 45. Without a timeline view the scale is 1 and the
// frame number is the coordinate.
float KXMonitor::frameXCoordinate(int32_t frame) { return static_cast<float>(frame) * pixelsPerFrame(); }

// ---- What the chooser hands on ----

KXKSMovie* KXMonitor::updatedTimelineMovie() { return KXMovieManager::instance()->updateTimelineMovie(); }

LMRef<KXKSMovie> KXMonitor::shelfMovieFromCells(const KXMovieCells& cells)
{
    return KXKSMovie::createKXKSMovieFromClipCells(arrayOf(cells).get(), false, false, false);
}

void KXMonitor::setMonitorMovie(KXKSMovie* movie)
{
    // The movie must be in the view before the mutes are synced, since muteTrack() works on the
    // movie the view holds at that moment.
    mMovieView->setMovie(movie);
    syncMutingState();
}

LMRef<LMString> KXMonitor::cacheFolderPathToFileWithName(LMString* name)
{
    return KXCacheFolder::pathToFileWithName(name);
}

void KXMonitor::scrubberClipChanged()
{
    // A shelf movie starts at the shelf selection's first frame; the
    // timeline movie's frames are the play head's.
    const bool shelf = mMainMovie->determineMovieComposition() == KXCompositionShelf;
    mMovieView->setPlayHeadOffset(shelf ? KXOffsetOfFirstSelectedClip(RKGetProject()->shelfClips) : 0);
    if (KXScrubberView2* scrubber = KXScrubberView2::instance())
        scrubber->clipChanged();
}

// ---- Play and export ----

int32_t KXMonitor::playStartFrame()
{
    // Outside the shelf the play head is already a timeline frame. For the shelf it is turned into
    // an offset within the selected clips, in their order, passing over cells that have no clip.
    if (!RKIsShelfSelection())
        return KXPlayHeadMgr::playHead();
    std::vector<_RKClip*> clips;
    for (const KXMovieCell& cell : shelfSelectedCells())
        if (cell.videoClip)
            clips.push_back(cell.videoClip);
    return KXPlayHeadMgr::playHeadOffsetWithinClips(clips);
}

KXMovieCells KXMonitor::selectedVideoCells()
{
    return RKIsShelfSelection() ? shelfSelectedCells() : videoTrackSelectedCells();
}

LMRef<KXKSMovie> KXMonitor::generateProjectMovieSuitableForExport(bool showInMonitor)
{
    const KXMovieCells cells = videoTrackCells();
    LMRef<KXKSMovie> movie =
        cells.empty() ? nullptr : KXKSMovie::createKXKSMovieFromClipCells(arrayOf(cells).get(), true, true, true);
    // Applied here directly because syncMutingState(), reached through setMonitorMovie(), does
    // nothing during a shelf selection, and a movie that is not shown never gets there.
    applyMutes(movie.get(), false);
    if (showInMonitor)
        setMonitorMovie(movie.get());
    return movie;
}

LMRef<KXKSMovie> KXMonitor::generateMovieForSelectedVideoClipsSuitableForExport()
{
    const KXMovieCells cells = selectedVideoCells();
    if (cells.empty())
        return nullptr;
    // The same answer picks the kind of movie and the set of mutes, so both fit the cells taken
    // above.
    const bool shelf = RKIsShelfSelection();
    LMRef<KXKSMovie> movie = KXKSMovie::createKXKSMovieFromClipCells(arrayOf(cells).get(), !shelf, false, false);
    applyMutes(movie.get(), shelf);
    return movie;
}

// ---- The timeline movie's neighbours ----

bool KXMonitor::cellHasMovie(LMObject* cell)
{
    auto* clipCell = dynamic_cast<KXClipCell*>(cell);
    return clipCell && clipCell->hasMovie();
}

bool KXMonitor::isVideoClipCell(LMObject* cell) { return dynamic_cast<KXVideoClipCell*>(cell) != nullptr; }

bool KXMonitor::cellHasThumbnail(LMObject* cell)
{
    // The thumbnail is the track cell's picture of the clip.
    auto* clipCell = dynamic_cast<KXVideoClipCell*>(cell);
    auto* trackCell = clipCell ? dynamic_cast<KXVideoClipTrackCell*>(
                                     KXTimelineVideoTrack::existingCellForRKClip(clipCell->rkClip()))
                               : nullptr;
    return trackCell && trackCell->thumb();
}

LMRef<LMArray> KXMonitor::applyKSEffectToMovieInVideoClip(_RKClip* clip)
{
    return KXKSMovie::applyKSEffectToMovieInVideoClip(clip);
}

void KXMonitor::monitorMovieChangedByKestrel() { mMovieView->showCurrentFrame(); }

bool KXMonitor::isProjectWindowVisible()
{
    // The frame view has no window until it is placed in one, which counts as not visible.
    LMWindow* window = mFrameView->window();
    return window && window->isVisible();
}

bool KXMonitor::isMouseButtonDown() { return LMEvent::pressedMouseButtons() != 0; }

bool KXMonitor::isClipViewerAnimating()
{
    KXTimelineView* view = mTimelineView ? mTimelineView() : nullptr;
    return view && view->isAnimatingMode();
}

bool KXMonitor::isModalWindowUp() { return LMApplication::sharedApplication().modalWindow() != nullptr; }

bool KXMonitor::projectWindowHasSheet()
{
    LMWindow* window = mFrameView->window();
    return window && window->attachedSheet();
}

bool KXMonitor::isApplicationActive() { return LMApplication::sharedApplication().isActive(); }

// No event is ever reported, and the summary is left untouched.
bool KXMonitor::currentEvent(KXEventSummary*) { return false; }

LMPoint KXMonitor::mouseLocation() { return LMEvent::mouseLocation(); }

double KXMonitor::secondsSinceStartup()
{
    // Counted from the construction of this monitor on a steady clock, so a change of the system
    // time does not make it jump.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStarted).count();
}

LMRef<LMURL> KXMonitor::urlForFLRef(const FLRef* file)
{
    // The buffer bounds the path length; a path that cannot be written into it gives null, like a
    // null reference.
    std::uint8_t path[4096];
    if (!file || FLRefMakePath(file, path, sizeof path) != noErr)
        return nullptr;
    return LMURL::fileURLWithPath(reinterpret_cast<const char*>(path));
}

LMRef<LMColor> KXMonitor::colorFromRGBColor(const RGBColor& color)
{
    // Maps the 16-bit range 0 to 65535 onto 0 to 1, fully opaque: 65535 becomes 1.0 and 13107
    // becomes 0.2.
    return LMColor::colorWithDeviceRed(color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0, 1);
}

bool KXMonitor::monitorViewSize(int32_t* width, int32_t* height)
{
    // Fractions are cut off, so a width of 639.5 is reported as 639.
    const LMSize size = mMovieView->bounds().size;
    *width = static_cast<int32_t>(size.width);
    *height = static_cast<int32_t>(size.height);
    return true;
}

bool KXMonitor::mainScreenSize(int32_t* width, int32_t* height)
{
    LMScreen* screen = LMScreen::mainScreen();
    // Without a screen the two outputs keep whatever the caller had in them, so the result must be
    // checked first.
    if (!screen)
        return false;
    *width = static_cast<int32_t>(screen->frame().size.width);
    *height = static_cast<int32_t>(screen->frame().size.height);
    return true;
}

LMRef<KXKSMovie> KXMonitor::monitorMovie() { return LMRef<KXKSMovie>(mMovieView->movie()); }

void KXMonitor::holdDVOut(bool held)
{
    if (held) {
        // Set before the closer runs, so an updateDVOut() during the closing is already held back.
        mDVOutHeld = true;
        if (mDVOutCloser)
            mDVOutCloser();
        return;
    }
    // A release without a hold before it must not force the output open.
    if (!mDVOutHeld)
        return;
    // Has to be cleared before updateDVOut(), which passes nothing on while the flag is set. The
    // null movie is passed on too when the monitor shows none.
    mDVOutHeld = false;
    LMRef<KXKSMovie> movie = monitorMovie();
    updateDVOut(movie ? movie->KSMovie() : nullptr, true);
}

bool KXMonitor::isCommonVideoClipCell(LMObject* cell) { return dynamic_cast<KXCommonVideoClipCell*>(cell) != nullptr; }

_RKClip* KXMonitor::rkClip(LMObject* cell)
{
    auto* clipCell = dynamic_cast<KXCommonVideoClipCell*>(cell);
    return clipCell ? clipCell->rkClip() : nullptr;
}

int32_t KXMonitor::startPos(LMObject* cell)
{
    // A clip's start frame in its list: the export movies' sound is cut to
    // the span of their clips.
    auto* clipCell = dynamic_cast<KXCommonVideoClipCell*>(cell);
    return clipCell ? clipCell->startPos() : 0;
}

LMRef<LMArray> KXMonitor::volumeMarkers(LMObject* cell)
{
    auto* clipCell = dynamic_cast<KXClipCell*>(cell);
    return clipCell ? LMRef<LMArray>(clipCell->volumeMarkers()) : nullptr;
}

float KXMonitor::volume(LMObject* cell)
{
    auto* clipCell = dynamic_cast<KXClipCell*>(cell);
    // An object that is not a clip cell counts as full volume, 1.0, so it leaves the sound as it
    // is.
    return clipCell ? clipCell->volume() : 1.0f;
}

int32_t KXMonitor::markerLocation(LMObject* marker)
{
    auto* m = dynamic_cast<KXMarker*>(marker);
    return m ? m->location() : 0;
}

void KXMonitor::setMarkerLocation(LMObject* marker, int32_t location)
{
    if (auto* m = dynamic_cast<KXMarker*>(marker))
        m->setLocation(location);
}

float KXMonitor::markerVolume(LMObject* marker)
{
    auto* m = dynamic_cast<KXMarker*>(marker);
    return m ? m->volume() : 1.0f;
}

LMRef<LMObject> KXMonitor::markerWithMarker(LMObject* marker)
{
    return LMRef<LMObject>(KXMarker::markerWithMarker(dynamic_cast<KXMarker*>(marker)).get());
}

LMRef<LMArray> KXMonitor::createChapterReferenceArrayForProject()
{
    return KXChapterReference::createChapterReferenceArrayForProject();
}

int32_t KXMonitor::globalLocation(LMObject* chapterReference)
{
    auto* reference = dynamic_cast<KXChapterReference*>(chapterReference);
    if (!reference)
        LMException::raise(LMGenericException, "not a chapter reference: %@", chapterReference);
    return reference->globalLocation();
}

LMRef<LMString> KXMonitor::chapterTitle(LMObject* chapterReference)
{
    auto* reference = dynamic_cast<KXChapterReference*>(chapterReference);
    if (!reference || !reference->chapterMarker())
        LMException::raise(LMGenericException, "not a chapter reference: %@", chapterReference);
    LMString* title = reference->chapterMarker()->title();
    // An untitled chapter gives an empty string object, so the caller never receives null.
    return title ? LMRef<LMString>(title) : LMString::string();
}
