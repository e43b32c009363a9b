/*
 * Carries out the steps of an automatic movie on the live program, from the set-up panel through
 * capture, title, transitions, music and volume to the hand-over for disc authoring. The maker
 * decides the order and calls one host object, which passes each request to the view, controller
 * or core routine concerned. Between calls the host keeps the set-up panel, the progress sheet and
 * the state of one volume drag. Most requests to a view that does not exist do nothing or return a
 * neutral value, so the maker has to look at results, not assume that a command took effect.
 */
#include "app/AutoreelNeighbours.h"

#include "capture/RKCaptureSession.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoCaptor1394.h"
#include "capture/RKVideoDeck.h"
#include "capture/autoreel/KXAutoreelMaker.h"
#include "capture/autoreel/KXAutoreelProgress.h"
#include "capture/autoreel/KXAutoreelSetupPanel.h"
#include "capture/view/KXSeqGrabberView.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectRender.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTitleSettings.h"
#include "import/KXImporter.h"
#include "media/KXMovieManager.h"
#include "media/KXVideoBridge.h"
#include "media/KXVideoFactory.h"
#include "media/RKDiskManager.h"
#include "panes/KXPluginController.h"
#include "panes/KXTransitionController.h"
#include "platform/flint/FLTime.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/media/KSMovies.h"
#include "share/sheet/KXShareWindowController.h"
#include "shell/DateTimeUtil.h"
#include "shell/KXAppController.h"
#include "shell/KXAutoreelHook.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXMiscUtils.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"
#include "shell/TabviewControlView.h"
#include "shell/UserInterfaceUtil.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterReference.h"
#include "timeline/KXMarkerController.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVolumeController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The result is a counted reference. Callers here use its pointer inside the same full expression,
// because the temporary, and with it their hold on the string, ends there.
LMRef<LMString> localized(const std::string& key)
{
    return StringUtil::localizedString(key);
}

// One host serves one run. showProgress has to come before the calls that write to the sheet, and
// the volume calls belong together as begin, any number of drags, then end.
class ProgramAutoreelHost final : public KXAutoreelHost {
public:
    // Clock.
    double secondsSinceStartup() override { return DateTimeUtil::secondsSinceStartup(); }
    uint32_t ticks() override { return TickCount(); }
    void sleepMilliseconds(int milliseconds) override
    {
        // Blocks the calling thread and does nothing for the progress sheet; processEvents is the
        // call that does both.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    std::optional<KXAutoreelChoices> runSetupPanel() override
    {
        // Kept in a field because randomTransition asks the same panel again after this method has
        // returned.
        mSetup = KXAutoreelSetupPanel::panel();
        std::fprintf(stderr, "automatic movie: set-up panel shown\n");
        mSetup->runPanel();
        // An empty optional means the user cancelled, and none of the panel's values are read in
        // that case.
        if (mSetup->userCanceled())
            return std::nullopt;
        KXAutoreelChoices choices;
        choices.title = mSetup->titleString();
        choices.addTransitions = mSetup->shouldAddTransitions();
        choices.randomTransitions = mSetup->didUserRequestRandomTransitions();
        choices.transitionName = mSetup->transitionName();
        choices.offeredTransitions = mSetup->offeredTransitions();
        choices.playlist = mSetup->songsToAdd();
        choices.volume = mSetup->volume();
        choices.sendToDiscAuthoring = mSetup->shouldSendToDiscAuthoring();
        std::fprintf(stderr, "automatic movie: chosen: transitions %d, random %d, %zu songs, send %d\n",
                     choices.addTransitions ? 1 : 0, choices.randomTransitions ? 1 : 0, choices.playlist.size(),
                     choices.sendToDiscAuthoring ? 1 : 0);
        return choices;
    }
    std::string randomTransition(const KXAutoreelChoices&) override
    {
        // Without a panel the name is empty, which applyTransition later passes on as a null name.
        std::string pick = mSetup ? mSetup->nameOfRandomlySelectedTransition() : std::string();
        std::fprintf(stderr, "automatic movie: random transition %s\n", pick.c_str());
        return pick;
    }

    // The progress sheet.
    void showProgress(bool transitions, bool music, bool sending) override
    {
        // The other sheet methods tolerate a missing sheet, but a run that cannot make one is
        // ended here by an exception.
        mProgress = KXAutoreelProgress::progress();
        if (!mProgress)
            LMException::raise(LMGenericException, "the automatic movie's sheet could not be made");
        // The three switches are set before showWindow, so the sheet already reflects the chosen
        // steps when it appears.
        mProgress->setTransitionsEnabled(transitions);
        mProgress->setMusicEnabled(music);
        mProgress->setSendingEnabled(sending);
        mProgress->setProgressStarting();
        mProgress->showWindow(nullptr);
    }
    void setStage(KXAutoreelStage stage) override
    {
        // Without a sheet the stage is not logged either, since the log line comes after the
        // switch.
        if (!mProgress)
            return;
        // There is no default case: a stage not listed here leaves the sheet as it was but still
        // reaches the log.
        switch (stage) {
        case KXAutoreelStage::kStarting:
            mProgress->setProgressStarting();
            break;
        case KXAutoreelStage::kCapturing:
            mProgress->setProgressCapturingVideo();
            break;
        case KXAutoreelStage::kAddingTitle:
            mProgress->setProgressAddingTitle();
            break;
        case KXAutoreelStage::kAddingTransitions:
            mProgress->setProgressAddingTransitions();
            break;
        case KXAutoreelStage::kAddingMusic:
            mProgress->setProgressAddingMusic();
            break;
        case KXAutoreelStage::kSending:
            mProgress->setProgressSendingToDiscAuthoring();
            break;
        }
        std::fprintf(stderr, "automatic movie: stage %d\n", static_cast<int>(stage));
    }
    void setUpperText(const std::string& key) override
    {
        // The upper line is given a key to look up, while setLowerText takes finished text and
        // shows it unchanged.
        if (mProgress)
            mProgress->setUpperText(localized(key).get());
    }
    void setLowerText(const std::string& text) override
    {
        if (mProgress)
            mProgress->setLowerText(LMString::string(text).get());
    }
    void processEvents() override
    {
        if (mProgress)
            mProgress->hasProgress(nullptr);
        // The capture and deck threads share the machine: a short rest
        // between passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // With no sheet there is nothing to cancel from, so the answer is false before showProgress
    // and after closeProgress.
    bool cancelRequested() override { return mProgress && mProgress->cancelHasBeenRequested(); }
    void closeProgress() override
    {
        if (mProgress)
            mProgress->closeWindow();
        // Dropping the reference turns later stage and text calls into no-ops instead of changes
        // to a closed sheet.
        mProgress = nullptr;
    }

    // Camera.
    bool isInCameraMode() override { return KXAppController::isInCameraMode(); }
    void setCameraMode(bool on) override
    {
        // Compares first, so asking for the mode already in force does not run the switch again.
        if (KXAppController::isInCameraMode() != on)
            KXAppController::setCameraMode(on);
    }
    bool hasCurrentDeck() override { return RKGetCurrentDeck() != nullptr; }
    int32_t cameraState() override
    {
        KXSeqGrabberView* view = KXSeqGrabberView::shared();
        // A missing capture view reads as state 0, and as an empty time code in the method below.
        return view ? view->currentCameraState() : 0;
    }
    std::string currentTimeCode() override
    {
        KXSeqGrabberView* view = KXSeqGrabberView::shared();
        return view ? view->currentTimeCode() : std::string();
    }
    uint32_t previewFrameCount() override { return RKDVPreviewFrameCount(); }
    void cameraStop() override { controls([](KXCameraControlView* c) { c->cameraStop(nullptr); }); }
    void cameraReverse() override { controls([](KXCameraControlView* c) { c->cameraReverse(nullptr); }); }
    void cameraPlay() override
    {
        // Play on a deck that already plays stops it; the run repeats its
        // Play until the view shows the deck playing, which on a busy
        // machine comes later than the deck's own state.
        if (CRKVideoDeck* deck = RKGetCurrentDeck(); deck && RKGetDeckState(deck, nullptr, false) == kRKDeckStatePlaying)
            return;
        // Reached when there is no deck as well as when the deck is not playing; controls then
        // drops the command if the view is missing.
        controls([](KXCameraControlView* c) { c->cameraPlay(nullptr); });
    }
    void toggleCapture() override
    {
        if (KXSeqGrabberView* view = KXSeqGrabberView::shared())
            view->toggleCapture(nullptr);
    }
    bool captureRecording() override { return gCaptureRecording.load() != 0; }
    // This is not simply the opposite of captureRecording: one asks for the capture state, the
    // other reads a flag, so callers should test the one they mean.
    bool captureIdle() override { return RKGetCaptureState() == 0; }

    // Preferences, project, disk.
    bool importsToTimeline() override { return KXPreferences::shouldImportToTimeline(); }
    void setImportToTimeline(bool on) override { KXPreferences::setImportToTimeline(on); }
    bool saveProject() override { return KXProject::saveProject(RKGetProject()); }
    double freeBytes() override
    {
        _RKProject* project = RKGetProject();
        // With no project open there is no project file to take the volume from, so -1 is passed
        // instead of reading through a null pointer.
        return RKGetVolumeFreeBytes(project ? project->projectFile.vRefNum : int16_t(-1));
    }
    double bytesPerSecond() override
    {
        KXVideoFormat* format = KXVideoFactory::format();
        // Gives 0 when no format is known, so a caller that divides free space by this rate must
        // check for zero first.
        return format ? format->getEstimatedDiskSpacePerSecond() : 0.0;
    }
    double frameRate() override { return KXGetVideoFrameRate(); }

    // Alerts.
    void beep() override { LMBeep(); }
    bool runAlert(const std::string& titleKey, const std::string& messageKey, const std::string& defaultKey,
                  const std::string& alternateKey) override
    {
        std::fprintf(stderr, "automatic movie: alert %s\n", titleKey.c_str());
        // An empty button key becomes a null label. The localized strings are temporaries of this
        // one statement, so they stay alive until the panel has returned.
        const int32_t answer =
            LMRunAlertPanel(localized(titleKey).get(), localized(messageKey).get(),
                            defaultKey.empty() ? nullptr : localized(defaultKey).get(),
                            alternateKey.empty() ? nullptr : localized(alternateKey).get(), nullptr);
        // Only the default button counts as agreement; every other answer gives false.
        return answer == LMAlertDefaultReturn;
    }
    void log(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
    void showFailure(const RKException& failure) override { KXShowExceptionAlert(failure); }

    // Views.
    void selectClipsTab() override
    {
        if (KXAppController* app = KXAppController::sharedInstance(); app && app->paneButtons())
            app->paneButtons()->selectClipsTab();
    }
    void showClipViewer() override
    {
        if (KXTimelineView* view = KXTimelineView::instance())
            view->changeViewToClipViewerModeAndAnimate(true);
    }
    void showTimeline() override
    {
        if (KXTimelineView* view = KXTimelineView::instance())
            view->changeViewToTimelineModeAndAnimate(true);
    }
    void deselectEverything() override
    {
        if (KXAppController* app = KXAppController::sharedInstance())
            app->deselectEverything();
    }
    void setPlayHead(int32_t frame, uint32_t flags) override { KXPlayHeadMgr::setPlayHead(frame, nullptr, flags); }
    void updateMainMovie() override
    {
        KXMainWindowNeighbours().updateMainMovie();
        std::fprintf(stderr, "automatic movie: timeline %s\n", timelineKinds().c_str());
    }

    // Effects.
    bool hasPlugin(const std::string& name) override { return RKFindPluginByName(name.c_str()) != nullptr; }
    // Fills in the program's current title settings, applies the plugin at the given index, starts
    // rendering and then puts the font size scale back. An unknown plugin name returns before any
    // setting is touched.
    void applyTitle(const std::string& programmerName, const std::string& text, int32_t index) override
    {
        _PluginRec* plugin = RKFindPluginByName(programmerName.c_str());
        if (!plugin)
            return;
        _RKPluginTitleInfo* settings = RKGetCurrentTitleInfo();
        // Defaults come first, because the font and text set below would otherwise be open to
        // being overwritten by them.
        RKSetDefaultTitleTexts(settings);
        RKSetPickedPoint(-1.0f, -1.0f);
        settings->overBlack = 1;
        // Remembered so that the title can be made at a scale of 1 and the earlier scale restored
        // at the end.
        const float sizeScale = settings->fontSizeScale;
        settings->fontSizeScale = 1.0f;
        // The font is picked for the characters of this particular text. If none is found, the
        // settings keep the font they already have.
        if (LMRef<LMFont> font = UserInterfaceUtil::mostCompatibleFontForString(LMString::string(text).get())) {
            const std::string name = font->fontName();
            settings->fontID = KXMiscUtils::fontIDFromPostScriptName(name);
            // snprintf cuts a name that is too long for the field and still ends it with a zero
            // byte.
            std::snprintf(settings->font, sizeof settings->font, "%s", name.c_str());
        }
        const std::string title = KXAutoreelRules::titleForPlugin(text);
        // Only the first pair of strings is filled, with an empty second half. Settings without
        // pairs are skipped, so the pointer is never read when it is null or the count is 0.
        if (settings->pairCount > 0 && settings->pairs)
            RKSetTitlePairStrings(&settings->pairs[0], title.c_str(), "");
        // A title that fails with this exception type is only logged: the run goes on without it,
        // and the refresh below happens either way.
        try {
            // The undo step is recorded before the timeline changes and is handed to the apply
            // call, so it has to come first.
            RKUndoSnapshot* step = RKRecordUndoStep(KXAutoreelRules::kTitleUndoKind);
            _RKClip* applied = RKApplyPluginToSelection(plugin, &RKGetProject()->timelineClips, nullptr,
                                                        static_cast<int16_t>(index), 0, 0, true, step, false, false, false);
            std::fprintf(stderr, "automatic movie: title applied%s: %s\n", applied ? "" : " (none made)",
                         timelineKinds().c_str());
        } catch (const RKException& failure) {
            std::fprintf(stderr, "automatic movie: the title was not applied (%d)\n",
                         static_cast<int>(failure.osStatus));
        }
        // Rendering is started and listeners are told of the changed list before events are
        // processed, so that pass already works with the new timeline.
        KXPluginController::sharedInstance().renderPlugins();
        KXNotifications::notifyListChanged(&RKGetProject()->timelineClips);
        processEvents();
        // Put back only after the first render step, so that everything up to this point sees a
        // scale of 1.
        settings->fontSizeScale = sizeScale;
        std::fprintf(stderr, "automatic movie: after the title's first render step: %s\n", timelineKinds().c_str());
    }
    void applyTransition(const std::string& programmerName, const std::string& menuName, float speed) override
    {
        // Transitions are applied through the pane's controller rather than the core, so the
        // pane's interface has to exist first.
        KXPluginController::sharedInstance().ensurePluginUserInterfaceInitialized();
        // The track's cells follow the core's selection before the pane
        // reads them.
        KXNotifications::notifyListChanged(&RKGetProject()->timelineClips);
        // Empty names are turned into null, which keeps "no name given" distinct from a name of
        // zero length.
        KXTransitionController::sharedInstance().applyTransitionWithProgrammerName(
            programmerName.empty() ? nullptr : programmerName.c_str(), menuName.empty() ? nullptr : menuName.c_str(),
            speed);
        // A second notice is needed because the first one only described the timeline as it was
        // before the transition.
        KXNotifications::notifyListChanged(&RKGetProject()->timelineClips);
    }
    // Pan and zoom renders are counted separately from effect renders, so both must have finished
    // before this turns false.
    bool rendersInProgress() override { return RKCountEffectRenders() > 0 || KXPanZoomRendersInProgress(); }
    // The timeline's clip kinds with their played lengths ("3:100 1:186"), for the log.
    static std::string timelineKinds()
    {
        std::string text;
        // Follows the list in timeline order. The separator is added only when text is already
        // there, so the first clip gives "3:100", the second adds " 1:186", and an empty timeline
        // gives an empty string.
        for (_RKClip* clip = RKGetProject()->timelineClips; clip; clip = static_cast<_RKClip*>(clip->next))
            text += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(clip->kind)) + ":" +
                    std::to_string(RKGetClipPlaybackDuration(clip));
        return text;
    }

    // Music and volume.
    int64_t timelineMovieMilliseconds() override
    {
        // Asks for an updated movie first, so the length includes clips added earlier in the run.
        KXKSMovie* movie = KXMovieManager::instance()->updateTimelineMovie();
        if (!movie || !movie->KSMovie())
            return 0;
        const TimeScale scale = GetMovieTimeScale(movie->KSMovie());
        // Widened to 64 bits before multiplying: 18018 units at a scale of 600 give 18018000 / 600
        // = 30030 ms. In 32 bits the product would overflow after about an hour at that scale. A
        // scale of 0 gives 0 instead of a division by zero.
        return scale > 0 ? static_cast<int64_t>(GetMovieDuration(movie->KSMovie())) * 1000 / scale : 0;
    }
    // Runs the whole import before returning. Two observers, limited to this importer, serve it
    // meanwhile: one shows the current song on the sheet, the other keeps the import going after
    // an error.
    void importSongs(const std::vector<KXAutoreelSong>& songs) override
    {
        std::vector<KXImportItem> items;
        for (const KXAutoreelSong& song : songs)
            items.push_back(KXImportItem::path(song.path));
        LMRef<KXImporter> importer = KXImporter::importerWithFiles(std::move(items));
        // The observers use this plain pointer. It stays valid because the local reference holds
        // the importer until after they are removed.
        KXImporter* running = importer.get();
        LMNotificationCenter& centre = LMNotificationCenter::defaultCenter();
        auto* progress = mProgress.get();
        centre.addObserver(
            this,
            [progress, running](LMNotification* notification) {
                LMDictionary* info = notification->userInfo();
                auto* count = info ? info->objectForKeyOfClass<LMNumber>(KXImportProgressCount) : nullptr;
                // Notices without a count, or with a count of 0, leave the sheet's text as it is.
                if (!count || count->intValue() == 0 || !progress)
                    return;
                // The song's title is preferred; otherwise the last part of the path is used. For
                // "/Music/a.mp3" the last slash is at 6, so the name starts at 7 and reads
                // "a.mp3". With no slash, npos + 1 wraps to 0 and the whole text is kept.
                std::string name;
                if (auto* title = info->objectForKeyOfClass<LMString>(KXImportProgressTitle))
                    name = title->utf8();
                else if (auto* file = info->objectForKeyOfClass<LMString>(KXImportProgressFilename))
                    name = file->utf8().substr(file->utf8().find_last_of('/') + 1);
                // The format takes the name and two integers (as the import
                // panel fills it); a text in their place would raise inside
                // the importer's progress and end the import.
                LMRef<LMString> upper = LMString::stringWithFormat(
                    localized("importProgress-upperTextFormat")->utf8().c_str(),
                    static_cast<const LMObject*>(LMString::string(name).get()), static_cast<int32_t>(count->intValue()),
                    static_cast<int32_t>(running->totalFilesToImport()));
                progress->setUpperText(upper.get());
                progress->beResponsive();
            },
            KXImportProgressNotification, importer.get());
        centre.addObserver(
            this,
            [running](LMNotification* notification) {
                LMDictionary* info = notification->userInfo();
                if (auto* reason = info ? info->objectForKeyOfClass<LMString>(KXImportErrorException) : nullptr)
                    std::fprintf(stderr, "automatic movie: a song could not be imported: %s\n", reason->utf8().c_str());
                auto* waiting = info ? info->objectForKeyOfClass<LMNumber>(KXImportErrorIsWaiting) : nullptr;
                // An importer that is waiting on a failed song is told to carry on, so one bad
                // file does not hold up the rest. One that is not waiting, or has already ended,
                // is left alone.
                if (waiting && waiting->boolValue() && running->isImporting())
                    running->setShouldContinueAfterError(1);
            },
            KXImportErrorNotification, importer.get());
        // Catching the failure here ends only the music import, and lets control reach the removal
        // of the observers below.
        try {
            const KXImportResults results = importer->import();
            std::fprintf(stderr, "automatic movie: %zu songs imported of %zu\n", results.size(), songs.size());
        } catch (const LMException& failure) {
            std::fprintf(stderr, "automatic movie: the music import ended: %s\n", failure.what());
        }
        // Both observers were added under this host, so one call removes them, before the pointers
        // they captured can go stale.
        centre.removeObserver(this);
    }
    // Makes the music end at the given frame: the last audio clip is shortened by whatever runs
    // past it and then faded out.
    void fadeOutAudioClip(int32_t frame) override
    {
        int32_t end = 0;
        _RKAudioClip* last = RKFindLastAudioClip(RKGetProject()->audioClips, true, &end);
        // Music that already ends at or before the frame is neither trimmed nor faded.
        if (!last || end <= frame)
            return;
        // With the clip ending at 1000, a wanted end of 900 and an out point of 500, the new out
        // point is 500 - 100 = 400. The limit below keeps it at least one past the in point, so
        // the clip cannot become empty or reversed.
        const int64_t out = RKGetAudioClipOutPoint(last) - (end - frame);
        RKSetAudioClipOutPoint(last, std::max<int64_t>(out, RKGetAudioClipInPoint(last) + 1));
        // Comes after the trim, so that the fade is laid against the clip's new end.
        KXMarkerController::adjustMarkersForFades(nullptr, last, false, true, 0,
                                                  KXAutoreelRules::kMusicFadeOutFrames);
    }
    // Prepares the timeline as a user would before drawing the volume: zoomed out, levels visible,
    // clips selected, and the slider pressed. dragVolume and endVolumeDrag continue from this
    // state.
    void beginVolumeDrag(bool deselectTracksFirst) override
    {
        KXTimelineView* view = KXTimelineView::instance();
        if (!view)
            return;
        if (LMSlider* zoom = view->zoomSlider()) {
            // The slider and the view are set to the same value, so the control agrees with what
            // is shown.
            zoom->setDoubleValue(zoom->minValue());
            view->setZoom(static_cast<float>(zoom->minValue()), true, zoom);
        }
        // True only when the levels were hidden before, so that endVolumeDrag hides them again but
        // leaves a user's own setting alone.
        mShowedVolumeLevels = !KXPreferences::shouldEditVolumeLevels();
        if (mShowedVolumeLevels) {
            KXPreferences::setEditVolumeLevels(true);
            view->didShowHideVolumeLevels(nullptr);
            processEvents();
        }
        // Any deselection has to come before Select All, or it would undo the selection the slider
        // is to act on.
        if (deselectTracksFirst)
            view->deselectAllTracks();
        if (KXAppController* app = KXAppController::sharedInstance())
            if (LMResponder::ActionHandler selectAll = app->handlerForAction(&LMSelectAllAction))
                selectAll(nullptr);
        processEvents();
        // Pressed only after the pass of events above, which gives the new selection time to take
        // effect.
        if (KXVolumeController* volume = view->volumeController())
            volume->simulateMouseDownInSlider();
        // Cleared for each drag, so the log covers this one alone.
        mVolumeSteps.clear();
    }
    void dragVolume(float value) override
    {
        if (KXTimelineView* view = KXTimelineView::instance(); view && view->volumeController())
            view->volumeController()->simulateDragInSliderWithNewValue(value);
        mVolumeSteps.push_back(value);
    }
    void endVolumeDrag(float value) override
    {
        KXTimelineView* view = KXTimelineView::instance();
        if (!view)
            return;
        if (view->volumeController())
            view->volumeController()->simulateMouseUpInSliderWithNewValue(value);
        // Sorted when read backwards means never rising when read forwards: 1.0, 0.6, 0.3 reads
        // back as 0.3, 0.6, 1.0 and counts as falling. Equal neighbours pass too, as do lists of
        // no or one value. The final value is not in the list.
        const bool falling = std::is_sorted(mVolumeSteps.rbegin(), mVolumeSteps.rend());
        std::fprintf(stderr, "automatic movie: volume drawn from %.2f to %.2f in %zu steps, %s\n",
                     mVolumeSteps.empty() ? 1.0 : static_cast<double>(mVolumeSteps.front()), static_cast<double>(value),
                     mVolumeSteps.size(), falling ? "falling" : "not falling");
        if (mShowedVolumeLevels) {
            KXPreferences::setEditVolumeLevels(false);
            view->didShowHideVolumeLevels(nullptr);
        }
        view->deselectAllTracks();
    }

    // Chapters.
    std::vector<int32_t> chapterFrames() override
    {
        std::vector<int32_t> frames;
        // A null result is allowed: the loop checks it on each pass, and the caller gets an empty
        // list.
        LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
        for (size_t i = 0; references && i < references->count(); ++i)
            frames.push_back(KXChapterReferenceAt(references.get(), i)->globalLocation());
        return frames;
    }
    void addChapter(_RKClip* clip, int scene) override
    {
        LMRef<LMString> title = LMString::stringWithFormat(localized("autoreel-sceneNameFormat")->utf8().c_str(), scene);
        // Location 0 puts the marker at the start, and it is added to the clip's own list rather
        // than to one for the whole project.
        LMRef<KXChapterMarker> marker = KXChapterMarker::chapterMarkerAtLocation(0, title.get());
        // A clip has no marker list until it needs one, so the first chapter creates it.
        if (!clip->chapterMarkers)
            clip->chapterMarkers = KXNewMutableArray();
        KXChapterMarker::addMarkerToSortedArray(marker.get(), clip->chapterMarkers);
    }

    // Exports through the share sheet's controller without showing its window, with progress going
    // to the automatic movie's sheet if there is one. Returns whether the hand-over succeeded.
    bool sendToDiscAuthoring(std::function<int32_t()> progress) override
    {
        KXShareWindowController* share = KXShareWindowController::sharedInstance();
        // Loaded first: loading connects the sheet's own progress views.
        share->window();
        // The sheet's bar and text lines are lent to the export and given
        // back, with the progress callback removed, however it ends.
        struct Lent {
            // The references keep the original views alive while others stand in their place. The
            // struct is filled before the first setter runs, otherwise it would save the lent
            // views instead.
            KXShareWindowController* share;
            LMRef<LMProgressIndicator> indicator;
            LMRef<LMTextField> text;
            LMRef<LMTextField> time;
            ~Lent()
            {
                share->setProgressIndicator(indicator.get());
                share->setProgressTextField(text.get());
                share->setProgressTimeField(time.get());
                share->setRunModalSessionCallback(nullptr);
            }
        } lent{share, LMRef<LMProgressIndicator>(share->progressIndicator()),
               LMRef<LMTextField>(share->progressTextField()), LMRef<LMTextField>(share->progressTimeField())};
        if (mProgress) {
            share->setProgressIndicator(mProgress->progressIndicator());
            share->setProgressTextField(mProgress->upperTextField());
            share->setProgressTimeField(mProgress->lowerTextField());
        }
        // Set after the struct exists, so its destructor clears the callback on an early exit too,
        // and the controller does not keep a function belonging to a finished run.
        share->setRunModalSessionCallback(std::move(progress));
        const bool handedOver = KXShareWindowController::shareToPlatterlyWithoutShareWindowAndShowProgress(false);
        std::fprintf(stderr, "automatic movie: %s\n",
                     handedOver ? "sent to the disc-authoring application" : "not sent to the disc-authoring application");
        return handedOver;
    }

private:
    // Runs the command only if both the capture view and its controls exist. Otherwise it is
    // dropped without a sign, so callers learn the outcome from the camera state.
    template <class F>
    void controls(F command)
    {
        if (KXSeqGrabberView* view = KXSeqGrabberView::shared())
            if (KXCameraControlView* control = view->cameraControlView())
                command(control);
    }

    LMRef<KXAutoreelSetupPanel> mSetup;
    LMRef<KXAutoreelProgress> mProgress;
    // Written by beginVolumeDrag and read by endVolumeDrag, to decide whether the levels must be
    // hidden again.
    bool mShowedVolumeLevels = false;
    // The slider's values while the volume is drawn, for the log.
    std::vector<float> mVolumeSteps;
};

} // namespace

void KXInstallProgramAutoreel()
{
    KXInstallAutoreelRun([] {
        // Both objects are made anew for each run, so nothing carries over. The host is declared
        // first and therefore outlives the maker that was given it.
        ProgramAutoreelHost host;
        KXAutoreelMaker maker(host);
        maker.makeAutoreel();
    });
}
