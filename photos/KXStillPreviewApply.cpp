// The move edited in the still preview reaching the project: Update writes
// it into the selected timeline stills and renders them; Apply imports the
// browser's photos with it; the importer asks for it for each still it
// makes. Also the disk space a still import needs.
#include "photos/KXStillPreview.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKClipImport.h"
#include "core/RKClipMedia.h"
#include "core/RKClipThumbnails.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "shell/FilePath.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "effects/KXPanZoomRenderer.h"
#include "import/KXImportController.h"
#include "import/KXImportItem.h"
#include "photos/KXPickwellView.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXAlerts.h"
#include "shell/KXDurationFields.h"
#include "shell/KXKeyboardUtil.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMValue.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"
#include "timeline/DynamicTrackHost.h"
#include "timeline/KXMainMovie.h"
#include "timeline/KXTimelineView.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr uint8_t kPanZoomUndoKind = 32;

// The values are stored exactly as given. scaleCurrentSettingsIntoClip multiplies the view's
// offsets by frameScale() before it calls this.
void WriteMove(_RKClip* clip, const KXStillFraming& start, const KXStillFraming& end)
{
    clip->stillStartZoom = start.zoom;
    clip->stillStartX = start.offset.x;
    clip->stillStartY = start.offset.y;
    clip->stillEndZoom = end.zoom;
    clip->stillEndX = end.offset.x;
    clip->stillEndY = end.offset.y;
}

// The time code text of a length in frames.
std::string TimecodeText(int32_t frames)
{
    char text[64] = {};
    RKMediaLayer().KXFramesToTimecode(frames, text, 8);
    return text;
}

} // namespace

// This changes state as well as answering. The typed length is put back into the field as seconds
// and frames, read again from there into mDurationInSeconds, and copied to the slider, so field,
// slider and member agree before the frame count is worked out.
int32_t KXStillPreview::committedMoveFrames()
{
    KXDurationTextField* field = mControls.durationText;
    field->setFloatValueAsSecondsAndFrames(field->superFloatValue());
    mDurationInSeconds = field->floatValue();
    mControls.durationSlider->setFloatValue(mDurationInSeconds);
    return KXMoveFrames(mDurationInSeconds, RKMediaLayer().KXGetVideoFrameRate(), field->actualFrames());
}

// The kind of source decides the path: a photo goes to the import, a timeline clip to the selected
// cells. The cells are gone through twice, first to check transitions, when the whole action can
// still be given up, then to write the moves and start the renders.
void KXStillPreview::applyPanAndZoom(LMObject*)
{
    if (mSourceKind == SourceKind::None)
        return;
    KXMainWindowNeighbours().monitorStop(this);
    // The undo step is recorded before any clip is written, so it holds the moves as they were.
    RKRecordUndoStep(kPanZoomUndoKind);
    saveSettingsInPrefs();
    if (mSourceKind == SourceKind::Photo) {
        applyPanAndZoomForSnapvaultSelection();
    } else {
        const std::vector<DynamicTrackCell*> cells = selectedTimelineCells();
        const int32_t frames = committedMoveFrames();
        if (!preflightDiskSpaceForImageCount(int32_t(cells.size())))
            return;
        // A rendered still's transitions must leave it some frames of its own.
        bool transitionsUseClips = false;
        // The first pass looks only at rendered moves that have a transition at one side or both.
        // It writes no framing or length, so stopping here leaves every selected clip's move
        // alone.
        for (DynamicTrackCell* cell : cells) {
            _RKClip* clip = cell->rkClip();
            if (!clip || clip->kind != kFilterClipKind || !RKGetClipTransitionSides(clip, nullptr))
                continue;
            transitionsUseClips = true;
            int32_t taken = 0;
            auto* after = static_cast<_RKClip*>(clip->next);
            auto* before = static_cast<_RKClip*>(clip->prev);
            // "Before" and "after" are seen from the transition: this clip lies before the
            // transition that follows it, so that one's framesTakenBefore counts here, while the
            // preceding transition contributes its framesTakenAfter.
            if (after && after->kind == kTransitionKind && after->effect &&
                RKEffects().RKTransitionNeedsClipBefore(after))
                taken = after->framesTakenBefore;
            if (before && before->kind == kTransitionKind && before->effect &&
                RKEffects().RKTransitionNeedsClipAfter(before)) {
                before->runtimeState.flags |= kRerenderTransitionFlag;
                taken += before->framesTakenAfter;
            }
            // At least one frame must remain. If the transitions take 10 and 15 frames, a move of
            // 25 is refused and the alert names 26, the shortest length that passes.
            if (taken >= frames) {
                LMRef<LMString> format = StringUtil::localizedStringFromEnumeration("alertStrings", 5);
                LMRef<LMString> text = LMString::stringWithFormat(format->utf8().c_str(),
                                                                  LMString::string(TimecodeText(taken + 1)).get());
                KXAlertWithTextAndExplanation(0, text.get(), LMString::string("").get(), false);
                return;
            }
        }
        // The question is put once for the whole selection, before the first clip is written.
        if (transitionsUseClips && !KXRunReRenderInvalidTransitionsAlert())
            return;
        std::vector<LMRef<LMString>> failed;
        for (DynamicTrackCell* cell : cells) {
            _RKClip* clip = cell->rkClip();
            if (!clip || (clip->kind != kStillKind && clip->kind != kFilterClipKind))
                continue;
            // The button goes off before the render is asked for. If a start fails, the code after
            // the loop decides whether it comes back on.
            if (pansweepOn())
                mControls.applyButton->setEnabled(false);
            // A failed start does not end the loop; the remaining clips still get the move, and
            // the failures are reported together afterwards.
            if (!applyPanAndZoomForVideoClip(cell)) {
                LMString* name = RKGetClipName(clip);
                // A clip without a name adds an empty string, so its failure still counts and the
                // alert is still shown.
                failed.emplace_back(name ? LMRef<LMString>(name) : LMString::string(""));
            }
        }
        if (!failed.empty()) {
            // Update comes back only when no selected clip still renders.
            bool rendering = false;
            for (DynamicTrackCell* cell : cells) {
                const _RKClip* clip = cell->rkClip();
                rendering = rendering || (clip && (clip->kind == kStillKind || clip->kind == kFilterClipKind) &&
                                          (clip->runtimeState.flags & kRenderingFlag));
            }
            mControls.applyButton->setEnabled(!rendering);
            // One alert names every clip that failed.
            std::string names;
            // The joiner closes one quotation and opens the next: Beach and Harbour become Beach”,
            // “Harbour. The outermost marks are not added here.
            for (const LMRef<LMString>& name : failed)
                names += (names.empty() ? "" : "”, “") + name->utf8();
            showRenderFailedAlert(LMString::string(names).get());
        }
    }
    if (KXTimelineView* timeline = KXTimelineView::instance())
        timeline->tracksDidChangeAdjustFrame();
    stopAnimation();
    if (KXMainMovie* movie = KXMainMovie::instance())
        movie->update();
}

void KXStillPreview::renderFailedNamed(LMString* name)
{
    // Nothing is rendering: the controls are given back and the user told.
    if (mControls.applyButton)
        mControls.applyButton->setEnabled(true);
    // The current state is passed back in, so the move stays on or off as it was; the call is made
    // for what it does to the controls.
    if (mControls.pansweepCheckBox)
        setPansweepState(pansweepOn());
    showRenderFailedAlert(name);
}

void KXStillPreview::showRenderFailedAlert(LMString* name)
{
    // The clip names go into the title, and the explanation is fixed text. A null name is replaced
    // by an empty string, so the format always has an object to print.
    LMRef<LMString> title =
        LMString::stringWithFormat(StringUtil::localizedString("pansweepRenderFailed-title")->utf8().c_str(),
                                   name ? name : LMString::string("").get());
    KXAlertWithTextAndExplanation(0, title.get(), StringUtil::localizedString("pansweepRenderFailed-msg").get(), false);
}

// Only a render that could not start gives false. A cell with no clip or no still image, or a
// project without a media folder, gives true because there is nothing to report as failed.
bool KXStillPreview::applyPanAndZoomForVideoClip(DynamicTrackCell* cell)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    if (!clip || !clip->clipFileRef || !clip->clipFileRef->stillImageName)
        return true;
    LMRef<LMString> media = KXProject::projectMediaFolderPath(RKGetProject());
    if (!media)
        return true;
    const std::string imagePath = media->utf8() + "/" + clip->clipFileRef->stillImageName->utf8();
    // The old start framing and length are read now because scaleCurrentSettingsIntoClip
    // overwrites them. The framing is compared further down to see whether the picture must be
    // made again.
    const float startZoom = clip->stillStartZoom, startX = clip->stillStartX, startY = clip->stillStartY;
    const auto length = static_cast<int32_t>(RKUpdateClipMediaTime(clip));
    bool render = scaleCurrentSettingsIntoClip(clip);
    // The settings have been written by now whatever the switch says; this only decides whether
    // they are rendered.
    if (!pansweepOn())
        render = false;
    // A clip that is already rendering goes to the renderer even with the move off. Otherwise it
    // would fall through and could be replaced by a new record while its render was still running.
    const bool renderUnderWay =
        (clip->kind == kStillKind || clip->kind == kFilterClipKind) && (clip->runtimeState.flags & kRenderingFlag);
    if (render || renderUnderWay)
        return KXPanZoomRenderer::applyPanZoomInBackground(clip, length, imagePath, false);
    // No render, the start framing as it was: the cell shows the new length.
    if (clip->stillStartZoom == startZoom && clip->stillStartX == startX && clip->stillStartY == startY &&
        clip->kind != kFilterClipKind) {
        if (clip->clipCell)
            LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellDidUpdateNotification,
                                                                       LMRef<LMObject>(clip->clipCell));
        return true;
    }
    // A new start framing, or a rendered move turned back into a still: the
    // picture is made again at the start framing.
    rebuildStillAtStartFraming(clip, cell, imagePath);
    return true;
}

// The new clip is built completely and put beside the old one before the old one leaves the list.
// After that the cell is pointed at the new clip, and only then is the old one retired.
void KXStillPreview::rebuildStillAtStartFraming(_RKClip* clip, DynamicTrackCell* cell, const std::string& imagePath)
{
    _RKProject* project = RKGetProject();
    // The old clip marks the place for the new one, so it must still be in the project's timeline
    // list.
    if (!project || !RKListContainsItem(project->timelineClips, clip))
        return;
    // Without its image the clip keeps the settings and length just written.
    _importableFile image{};
    if (!FilePath::getFLRef(&image.fileRef, LMString::string(imagePath).get(), false) ||
        RKOpenMovieFromFLRef(&image.fileRef, &image.movie) != noErr || !image.movie) {
        std::fprintf(stderr, "Torvel: the still's image %s could not be opened; its picture stays as it was\n",
                     imagePath.c_str());
        return;
    }
    const RGBColor black{0, 0, 0};
    const KXStillFraming start = startFraming();
    _RKClip* made = nullptr;
    try {
        // The movie is needed only while the clip is made. It is disposed of on the normal path
        // and also when the call throws, so neither path leaks it.
        made = new_RKClipFromFile(&image, RKGetDefaultPanZoomFrames(), &black, start.zoom, start.offset.x,
                                  start.offset.y);
    } catch (...) {
        RKMediaLayer().KXDisposeMovie(image.movie);
        throw;
    }
    RKMediaLayer().KXDisposeMovie(image.movie);
    if (!made)
        return;
    LMString* name = RKGetClipName(clip);
    LMString* madeName = RKGetClipName(made);
    if (name && madeName)
        RKSetClipName(name, made);
    if (made->clipFileRef && made->clipFileRef->forkRefNum)
        RKCloseClipMedia(made);
    // Insertion comes before removal because the old clip is the position the new one is placed
    // after.
    RKInsertListItemAfter(&project->timelineClips, made, clip);
    RKRemoveClipFromList(&project->timelineClips, clip);
    const int32_t frames = RKGetDefaultPanZoomFrames();
    RKChangeClipInOutPoints(made, 0, frames);
    RKSetClipMediaFrameCount(made, frames);
    // The move, the image and its thumbnail now belong to the new clip.
    KXPanZoomRenderer::handStillOver(clip, made);
    if (clip->clipFileRef && made->clipFileRef)
        RKShell().KXMarkFileRefAsMachineGenerated(&made->clipFileRef->fileRef);
    // Speed and selection are carried over, so the replacement keeps both in the timeline.
    made->clipSpeed = clip->clipSpeed;
    made->selected = clip->selected;
    if (clip->clipFileRef && clip->clipFileRef->forkRefNum)
        RKCloseClipMedia(clip);
    // Without a cell from the caller, the one the old clip points to is used. If there is neither,
    // the records are exchanged and no cell is updated.
    LMObject* shown = cell ? static_cast<LMObject*>(cell) : clip->clipCell;
    if (shown) {
        // The cell lets go of its movie before it is given the new clip, and the update is posted
        // last, so observers find the cell already holding the new clip.
        RKTimeline().setCellMovie(shown, nullptr);
        KXSetCellForClip(shown, made);
        KXPostVideoClipCellDidUpdate(shown);
    }
    // The cell now shows the new clip, so the old record gives up its pointer before it is
    // retired.
    clip->clipCell = nullptr;
    KXPanZoomRenderer::retireReplacedClip(clip);
    // The stored thumbnail is forgotten first, then a new one is made and drawn, so the clip does
    // not go on showing an earlier picture.
    RKShell().KXForgetClipThumbnail(made);
    RKMakeClipThumbnail(made);
    RKDrawClipThumbnail(made);
    KXNotifyListChanged(&project->timelineClips);
    if (KXMainMovie* movie = KXMainMovie::instance())
        movie->update();
    KXTracePhotos("the still was made again at zoom %.3f", static_cast<double>(start.zoom));
}

// Writes the edited move and its length into the clip, and returns whether a render is wanted,
// which is the saved on/off preference. A zero length writes nothing and returns false.
bool KXStillPreview::scaleCurrentSettingsIntoClip(_RKClip* clip)
{
    const bool on = KXPreferences::shouldEnablePansweep();
    const LMSize scale = frameScale();
    // Taking the keyboard from the field ends any typing, so the length read next includes what
    // was just typed. It has to come before committedMoveFrames().
    if (LMWindow* w = window())
        w->makeFirstResponder(nullptr);
    const int32_t frames = committedMoveFrames();
    if (mDurationInSeconds == 0.0f) {
        mControls.durationText->setFloatValue(KXPreferences::defaultPanZoomDuration());
        return false;
    }
    // A start zoom of 0 is the member's initial value, meaning that no framing has been set yet;
    // the standard move is used instead.
    if (mZoomStart == 0.0f)
        setFramings(kKXStandardMoveStart, kKXStandardMoveEnd);
    const KXStillFraming start = startFraming();
    // With the move off both ends get the start framing, so the clip holds still.
    const KXStillFraming end = on ? endFraming() : startFraming();
    // The framing is taken by value, so the editor's own offsets stay in view points. With a scale
    // of 2 by 2 an offset of (10, -5) is written as (20, -10); the zoom is not scaled.
    const auto scaled = [scale](KXStillFraming f) {
        f.offset.x *= scale.width;
        f.offset.y *= scale.height;
        return f;
    };
    // When alternating, the first clip runs from start to end, the second from end to start, the
    // third from start to end again. The direction is turned after each clip.
    if (on && mShouldAlternate && mAlternateDirection)
        WriteMove(clip, scaled(end), scaled(start));
    else
        WriteMove(clip, scaled(start), scaled(end));
    if (mShouldAlternate)
        mAlternateDirection = !mAlternateDirection;
    // The frame count is set before the out point, because the out point is taken from the media
    // time.
    RKSetClipMediaFrameCount(clip, frames);
    RKSetClipInPoint(clip, 0);
    RKSetClipOutPoint(clip, RKUpdateClipMediaTime(clip));
    return on;
}

// Items and titles are filled in step, so the title at an index belongs to the item at the same
// index. Any titles already in the caller's vector are dropped.
std::vector<KXImportItem> KXStillPreview::importerItemsForSnapvaultSelection(std::vector<std::string>* titles) const
{
    std::vector<KXImportItem> items;
    std::vector<LMRef<PWSnapvaultPicture>> pictures;
    if (mBrowser)
        pictures = mBrowser->selectedObjects();
    // With nothing selected in the browser, the photo being previewed is imported instead.
    if (pictures.empty() && mPhoto)
        pictures.push_back(mPhoto);
    if (titles)
        titles->clear();
    for (const auto& picture : pictures) {
        // A thumbnail not made yet (or that failed) is not handed over: the
        // import would count its missing copy as a failed copy of the photo.
        std::error_code error;
        const bool thumbnail = picture->thumbnailReady() && !picture->thumbnailPath().empty() &&
                               std::filesystem::is_regular_file(picture->thumbnailPath(), error);
        items.push_back(KXImportItem::picture(picture->imagePath(), thumbnail ? picture->thumbnailPath() : std::string()));
        if (titles)
            titles->push_back(picture->caption());
    }
    return items;
}

void KXStillPreview::applyPanAndZoomForSnapvaultSelection()
{
    std::vector<std::string> titles;
    const std::vector<KXImportItem> items = importerItemsForSnapvaultSelection(&titles);
    if (!preflightDiskSpaceForImageCount(int32_t(items.size())))
        return;
    _RKProject* project = RKGetProject();
    if (!project || items.empty())
        return;
    mLastImportedClip = nullptr;
    // Option held at this moment makes successive photos alternate direction. The importer reaches
    // that state through importerApplyMove, so it must be set before the import begins.
    mShouldAlternate = KXKeyboardUtil::isOptionKeyDown();
    mAlternateDirection = false;
    LMNotificationCenter& centre = LMNotificationCenter::defaultCenter();
    const void* catcher = &mLastImportedClip;
    // The clip made by the import is learned from the list's notifications. Each addition replaces
    // the one before, so after several photos the last added clip remains.
    centre.addObserver(catcher, [this](LMNotification* note) {
        LMDictionary* info = note ? note->userInfo() : nullptr;
        if (auto* added = info ? info->objectForKeyOfClass<LMValue>(RKListAddedItemKey) : nullptr)
            mLastImportedClip = static_cast<_RKClip*>(added->pointerValue());
    }, RKListChangedNotification);
    mIgnoreNextNotification = true;
    // Runs after a normal import and also when it throws, so neither the alternation nor the
    // observer outlives this import.
    const auto clear = [this, &centre, catcher] {
        mAlternateDirection = mIgnoreNextNotification = mShouldAlternate = false;
        centre.removeObserver(catcher);
    };
    try {
        KXImportController::sharedInstance()->importFilenames(items, 0, &project->timelineClips, nullptr,
                                                              LMMakePoint(-1, -1), titles);
    } catch (...) {
        clear();
        throw;
    }
    clear();
    // The preview moves from the photo to the last clip imported, and the browser's selection is
    // dropped to match.
    if (mLastImportedClip && mLastImportedClip->clipCell) {
        setBrowserStillImagePreview(mLastImportedClip->clipCell);
        if (mBrowser)
            mBrowser->deselectAll();
    }
    // This is a plain pointer to a clip in the project, so it is not kept past the import, when
    // the clip could be deleted.
    mLastImportedClip = nullptr;
}

uint64_t KXStillPreview::diskSpaceForImageCount(int32_t count) const
{
    RKMediaLayerServices& media = RKMediaLayer();
    // Negative figures are raised to 0 before the conversion, since a negative frame buffer size
    // would become an enormous unsigned number.
    return KXStillImportDiskSpace(count, pansweepOn(), mDurationInSeconds,
                                  uint64_t(std::max(0.0, media.getEstimatedDiskSpacePerSecond())),
                                  uint64_t(std::max(0, media.KXGetFrameBufferSize())));
}

bool KXStillPreview::preflightDiskSpaceForImageCount(int32_t count)
{
    _RKProject* project = RKGetProject();
    if (!project)
        return false;
    // The reserve is added on top of the estimate, and a volume with exactly that much free still
    // passes. The volume asked is the one holding the project file.
    const uint64_t need = diskSpaceForImageCount(count) + kKXStillImportReserve;
    const double freeBytes = RKMediaLayer().RKGetVolumeFreeBytes(project->projectFile.vRefNum);
    // An answer of zero or less counts as no free space, which also avoids converting a negative
    // number to an unsigned one.
    const uint64_t free = freeBytes > 0 ? uint64_t(freeBytes) : 0;
    if (need <= free)
        return true;
    LMRef<LMString> message = LMString::stringWithFormat(
        StringUtil::localizedString("pansweepDiskFull-msg")->utf8().c_str(),
        StringUtil::fileSizeStringFromBytes(double(need)).get(), StringUtil::fileSizeStringFromBytes(freeBytes).get());
    KXRunAlertPanel(0, StringUtil::localizedString("pansweepDiskFull-title").get(), message.get(), false);
    return false;
}

// Uses the move saved in the preferences, not the one in the editor. With the move off, the end is
// made equal to the start; the exchange for alternation happens only with it on.
void KXStillPreview::setUserDefaultsIntoClip(_RKClip* clip)
{
    KXStillFraming start{KXPreferences::panZoomStartZoom(),
                         {KXPreferences::panZoomOffsetStartX(), KXPreferences::panZoomOffsetStartY()}};
    KXStillFraming end{KXPreferences::panZoomEndZoom(),
                       {KXPreferences::panZoomOffsetEndX(), KXPreferences::panZoomOffsetEndY()}};
    const bool on = KXPreferences::shouldEnablePansweep();
    if (on && mShouldAlternate && mAlternateDirection)
        std::swap(start, end);
    if (!on)
        end = start;
    WriteMove(clip, start, end);
}

void KXStillPreview::setZeroMotionIntoClip(_RKClip* clip) { WriteMove(clip, {1.0f, {0, 0}}, {1.0f, {0, 0}}); }

// A fixed zoom out from 3.65 to 1.15 with no offset at either end, independent of the editor and
// the preferences.
void KXStillPreview::setPanZoomForAutoreelVendraLogoClip(_RKClip* clip)
{
    WriteMove(clip, {3.65f, {0, 0}}, {1.15f, {0, 0}});
}

bool KXStillPreview::importerApplyMove(_RKClip* clip, uint8_t panZoomSetting)
{
    if (!clip)
        return false;
    // The saved move is written first as a base that the cases below replace. It remains when the
    // default case meets a zero length, because scaleCurrentSettingsIntoClip then returns before
    // writing.
    setUserDefaultsIntoClip(clip);
    switch (panZoomSetting) {
    case 1:
        setZeroMotionIntoClip(clip);
        return false;
    case 2:
        setPanZoomForAutoreelVendraLogoClip(clip);
        return false;
    default:
        return scaleCurrentSettingsIntoClip(clip);
    }
}
