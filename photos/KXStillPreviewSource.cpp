// What the still preview shows: the browser's photo or a still clip of the
// timeline, with the framings and duration of that source, and the two
// selections kept from being active at once.
#include "photos/KXStillPreview.h"

#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "photos/KXPansweepStartEndSwitchView.h"
#include "photos/KXPickwellView.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMCursor.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXAppController.h"
#include "shell/KXDurationFields.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"
#include "timeline/DynamicTrackHost.h"
#include "timeline/KXMainMovie.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include <cmath>

namespace {


// Set until the first non-empty browser selection is handled: an existing
// timeline selection wins over the browser that once.
bool gFirstSelection = true;

// Prefers the thumbnail's name over the full still's and joins it to the project's media folder.
// An empty string comes back when the clip, project, file reference, both names or the folder is
// missing.
std::string ClipImagePath(const _RKClip* clip)
{
    _RKProject* project = RKGetProject();
    const _RKClipFileRef* file = clip ? clip->clipFileRef : nullptr;
    if (!project || !file)
        return {};
    LMString* name = file->stillThumbName ? file->stillThumbName : file->stillImageName;
    LMRef<LMString> media = KXProject::projectMediaFolderPath(project);
    if (!name || !media)
        return {};
    return media->utf8() + "/" + name->utf8();
}

} // namespace

// A null clip gives false, so callers pass rkClip() straight in. The full still's name is required
// even though ClipImagePath can do with the thumbnail's alone: a clip holding just stillThumbName
// is not previewable.
bool KXStillPreview::isPreviewableClip(const _RKClip* clip)
{
    return clip && (clip->kind == kStillKind || clip->kind == kFilterClipKind) && clip->clipFileRef &&
           clip->clipFileRef->stillImageName;
}

bool KXStillPreview::photosPaneSelected() const
{
    KXAppController* app = KXAppController::sharedInstance();
    LMTabView* panes = app ? app->pluginsTabView() : nullptr;
    LMTabViewItem* item = panes ? panes->selectedTabViewItem() : nullptr;
    return item && item->identifier() == "photos";
}

// The pointers are borrowed: a cell kept beyond the call needs a reference of its own, as
// setPhotoObject takes in mCell. Objects that are no DynamicTrackCell are skipped, and a missing
// timeline or video track gives an empty list.
std::vector<DynamicTrackCell*> KXStillPreview::selectedTimelineCells() const
{
    std::vector<DynamicTrackCell*> cells;
    KXTimelineView* timeline = KXTimelineView::instance();
    if (!timeline || !timeline->videoTrack())
        return cells;
    LMRef<LMArray> selected = timeline->videoTrack()->selectedCells();
    for (size_t i = 0; selected && i < selected->count(); ++i)
        if (auto* cell = LMCast<DynamicTrackCell>(selected->objectAtIndex(i)))
            cells.push_back(cell);
    return cells;
}

void KXStillPreview::deselectTimelineCells()
{
    if (KXTimelineView* timeline = KXTimelineView::instance(); timeline && timeline->videoTrack())
        timeline->videoTrack()->deselectAllCells();
}

// Movie pixels for one point of this view on each axis: a 720 × 480 movie in a 240 × 160 view
// gives 3 and 3. An empty view yields 1 × 1, which avoids a division by zero here.
LMSize KXStillPreview::frameScale() const
{
    const LMRect b = bounds();
    RKMediaLayerServices& media = RKMediaLayer();
    if (b.size.width <= 0 || b.size.height <= 0)
        return LMMakeSize(1, 1);
    return LMMakeSize(float(media.KXGetVideoWidth()) / b.size.width, float(media.KXGetVideoHeight()) / b.size.height);
}

// Replaces the kind and both references together; callers hand in null for the one that does not
// apply, so a photo and a cell are not held at once. The picture path, framings and duration are
// left to the caller.
void KXStillPreview::setPhotoObject(SourceKind kind, PWSnapvaultPicture* photo, DynamicTrackCell* cell)
{
    mSourceKind = kind;
    mPhoto = LMRef<PWSnapvaultPicture>(photo);
    mCell = LMRef<DynamicTrackCell>(cell);
    const bool enabled = kind != SourceKind::None;
    if (mControls.applyButton) {
        bool apply = enabled;
        // A still or filter clip marked as rendering can be previewed and adjusted but not
        // updated, so the apply button alone goes off.
        if (kind == SourceKind::Clip && cell) {
            const _RKClip* clip = cell->rkClip();
            if (clip && (clip->kind == kStillKind || clip->kind == kFilterClipKind) &&
                (clip->runtimeState.flags & kRenderingFlag))
                apply = false;
        }
        mControls.applyButton->setEnabled(apply);
        mControls.previewButton->setEnabled(enabled);
        mControls.reverseButton->setEnabled(enabled);
        mControls.startFinishSwitch->setEnabled(enabled);
        mControls.zoomSlider->setEnabled(enabled);
        mControls.zoomText->setEnabled(enabled);
        mControls.durationText->setEnabled(enabled);
        mControls.durationSlider->setEnabled(enabled);
    }
    setNeedsDisplay(true);
}

// Takes a photo, a timeline cell or null. Null asks for the browser's first selected photo rather
// than for an empty preview; the source becomes None when that yields nothing, and for a movie or
// a cell that is not previewable. A running animation is stopped on the way out, so a caller that
// wants one starts it afterwards.
void KXStillPreview::setBrowserStillImagePreview(LMObject* object)
{
    const bool hadSource = mSourceKind != SourceKind::None;
    if (!object && mBrowser) {
        if (mBrowser->selectedObjects().empty()) {
            try {
                mBrowser->selectImageAtIndex(0);
            } catch (const LMException&) {
                // An empty album: no photo to fall back to.
            }
        }
        auto selected = mBrowser->selectedObjects();
        if (!selected.empty())
            object = selected.front().get();
    }
    const auto setTitle = [this](const char* key) {
        LMRef<LMString> title = StringUtil::localizedString(key);
        if (mControls.applyButton && mControls.applyButton->title()->utf8() != title->utf8())
            mControls.applyButton->setTitle(title->utf8());
    };
    if (auto* photo = LMCast<PWSnapvaultPicture>(object)) {
        // The pan and zoom check box is not among the controls setPhotoObject switches, so a movie
        // turns it off separately.
        if (photo->isMovieClip()) {
            setPhotoObject(SourceKind::None, nullptr, nullptr);
            setCurrImageThumbPath({});
            setPansweepState(false);
            mControls.pansweepCheckBox->setEnabled(false);
            if (hadSource && window())
                window()->invalidateCursorRectsForView(this);
            stopAnimation();
            setNeedsDisplay(true);
            return;
        }
        setPhotoObject(SourceKind::Photo, photo, nullptr);
        setCurrImageThumbPath(photo->thumbnailPath());
        setTitle("ApplyButton");
        mZoomStart = KXPreferences::panZoomStartZoom();
        mZoomEnd = KXPreferences::panZoomEndZoom();
        mOffsetStart = LMMakePoint(KXPreferences::panZoomOffsetStartX(), KXPreferences::panZoomOffsetStartY());
        mOffsetEnd = LMMakePoint(KXPreferences::panZoomOffsetEndX(), KXPreferences::panZoomOffsetEndY());
        setDefaultDuration(KXPreferences::defaultPanZoomDuration());
        // Set after the zooms, the reverse of the clip branch: with pan and zoom off in the
        // preferences, the zooms just read give way to 1.0.
        setPansweepState(KXPreferences::shouldEnablePansweep());
    } else if (auto* cell = LMCast<DynamicTrackCell>(object); cell && isPreviewableClip(cell->rkClip())) {
        _RKClip* clip = cell->rkClip();
        // Rounded so that 150 frames at 29.97 count as 150 / 30 = 5.0 s, not 5.005. A rate of zero
        // gives a duration of 0.
        const double rate = std::rint(RKMediaLayer().KXGetVideoFrameRate());
        const auto frames = static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
        setCurrImageThumbPath(ClipImagePath(clip));
        setPhotoObject(SourceKind::Clip, nullptr, cell);
        setDefaultDuration(rate > 0 ? float(frames) / float(rate) : 0.0f);
        setTitle("UpdateButton");
        // The switch first: turning pan and zoom off puts the zooms at 1.0,
        // and the clip's own framing is what the pane shows and the next
        // Update keeps (a still made at zoom 1.5 shows 1.5).
        const bool move =
            clip->kind == kFilterClipKind || (clip->kind == kStillKind && (clip->runtimeState.flags & kRenderingFlag));
        setPansweepState(move);
        const LMSize scale = frameScale();
        mZoomStart = clip->stillStartZoom;
        mZoomEnd = clip->stillEndZoom;
        // A still of an older project holds no framing: shown as it is.
        if (!move && !(mZoomStart > 0.0f))
            mZoomStart = mZoomEnd = 1.0f;
        // Dividing by the scale turns the clip's movie pixels into view points: a stillStartX of
        // 30 at a scale of 3 becomes 10.
        mOffsetStart = LMMakePoint(clip->stillStartX / scale.width, clip->stillStartY / scale.height);
        mOffsetEnd = LMMakePoint(clip->stillEndX / scale.width, clip->stillEndY / scale.height);
        saveSettingsInPrefs();
    } else {
        setPhotoObject(SourceKind::None, nullptr, nullptr);
        setCurrImageThumbPath({});
    }
    if (mSourceKind != SourceKind::None) {
        showZoomInControls();
        LMRef<LMString> zoomShown = mControls.zoomText ? mControls.zoomText->stringValue() : nullptr;
        KXTracePhotos("the still preview shows %s (%s), the zoom field %s", mCurrImageThumbPath.c_str(),
                      mPhoto ? mPhoto->caption().c_str() : "a timeline still",
                      zoomShown ? zoomShown->utf8().c_str() : "empty");
    }
    if (hadSource != (mSourceKind != SourceKind::None) && window())
        window()->invalidateCursorRectsForView(this);
    stopAnimation();
    setNeedsDisplay(true);
}

// Follows the timeline selection while the photos pane is shown. One previewable cell becomes the
// source and clears the browser's selection; one cell of another sort hands over to the browser's
// photo. The argument is not read, which lets pickwellImageSelected pass null.
void KXStillPreview::clipChanged(LMNotification*)
{
    if (mIgnoreNextNotification) {
        mIgnoreNextNotification = false;
        return;
    }
    if (photosPaneSelected()) {
        const std::vector<DynamicTrackCell*> cells = selectedTimelineCells();
        if (cells.size() == 1) {
            if (isPreviewableClip(cells.front()->rkClip())) {
                setBrowserStillImagePreview(cells.front());
                // Clearing the browser does not displace the clip: an empty selection passes
                // through pickwellImageSelected without touching the source.
                if (mBrowser)
                    mBrowser->deselectAll();
            } else {
                setBrowserStillImagePreview(nullptr);
            }
        } else if (cells.empty()) {
            // With no cell selected, a shown clip has to give way but a photo stays.
            if (mSourceKind == SourceKind::Clip)
                setBrowserStillImagePreview(nullptr);
        } else if (mSourceKind != SourceKind::Clip) {
            // Several cells and no clip shown yet: the first previewable one in selection order is
            // taken, and without one the source stays as it was.
            for (DynamicTrackCell* cell : cells) {
                if (isPreviewableClip(cell->rkClip())) {
                    setBrowserStillImagePreview(cell);
                    if (mBrowser)
                        mBrowser->deselectAll();
                    break;
                }
            }
        }
    }
    mIgnoreNextNotification = false;
}

void KXStillPreview::pickwellImageSelectedNotification(KXPickwellView* browser)
{
    if (mApplicationDidFinishLaunching)
        pickwellImageSelected(browser);
}

void KXStillPreview::pickwellImageSelected(KXPickwellView* browser)
{
    const auto selected = browser ? browser->selectedObjects() : std::vector<LMRef<PWSnapvaultPicture>>{};
    if (!selected.empty()) {
        // With several photos selected the last in the list is shown, whereas the null fallback of
        // setBrowserStillImagePreview takes the first.
        PWSnapvaultPicture* photo = selected.back().get();
        const std::vector<DynamicTrackCell*> cells = selectedTimelineCells();
        if (gFirstSelection && !cells.empty()) {
            gFirstSelection = false;
            // This may leave the source at None, for instance when the photos pane is not the
            // selected tab; the photo is used then.
            clipChanged(nullptr);
            if (mSourceKind == SourceKind::None)
                setBrowserStillImagePreview(photo);
            previewPanAndZoom(nullptr);
        } else {
            gFirstSelection = false;
            // The still chosen here stays when the browser's own selection
            // is cleared below.
            LMRef<PWSnapvaultPicture> keep(photo);
            setBrowserStillImagePreview(photo);
            previewPanAndZoom(nullptr);
            if (!cells.empty()) {
                // The flag keeps clipChanged from acting on a selection this method is itself
                // clearing. It is lowered again by hand, since one left up would swallow the next
                // real change.
                mIgnoreNextNotification = true;
                deselectTimelineCells();
                mIgnoreNextNotification = false;
            }
        }
    }
    if (KXMainMovie* movie = KXMainMovie::instance())
        movie->update();
}

void KXStillPreview::enteringPhotosPane()
{
    adjustFrame();
    if (LMView* pane = superview())
        KXTracePhotos("the photos pane shows, %.0f points high; the still preview %.0f x %.0f at %.0f, %.0f",
                      pane->frame().size.height, frame().size.width, frame().size.height, frame().origin.x,
                      frame().origin.y);
    if (mBrowser && !mBrowser->selectedObjects().empty()) {
        // The first selected photo is set before pickwellImageSelected runs, so it remains the
        // source if the timeline is given precedence but holds several cells of which none is
        // previewable.
        setBrowserStillImagePreview(mBrowser->selectedObjects().front().get());
        pickwellImageSelected(mBrowser);
    }
}
