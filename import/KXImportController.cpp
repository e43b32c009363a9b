/*
 * Takes an import from the open panel or a caller's list to the closed progress panel. The
 * importFilenames overloads, called directly or from a timer, end in one version that registers
 * for the importer's notices, stores the importer in mImporter, shows the panel and runs the
 * import. Notices then come back to the handlers here as progress texts, failure questions and the
 * finish, which clears mImporter and so makes the Import command available again. mAlertRunning
 * links the last two: a finish that arrives while a question is on screen is held back until the
 * question is answered.
 */
#include "import/KXImportController.h"

#include "core/RKAudioClip.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/media/KSMovieImport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSTypes.h"
#include "platform/flint/FLMemory.h"
#include "shell/KXAlerts.h"
#include "shell/KXAppController.h"
#include "shell/KXMainProgress.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The five step titles, loaded once.
struct StepTexts {
    LMRef<LMString> preparing, expanding, skipping, downloadingStart, downloading;
};

// The texts are looked up on the first call and kept, so importerHasProgressed can compare each
// notice's title with them without loading them again.
const StepTexts& stepTexts()
{
    static const StepTexts texts{
        StringUtil::localizedString("progressImport-preparing"), StringUtil::localizedString("progressImport-expanding"),
        StringUtil::localizedString("progressImport-skipping"),
        StringUtil::localizedString("progressImport-downloadingStart"),
        StringUtil::localizedString("progressImport-downloading")};
    return texts;
}

// Compares the characters, not the pointers. A null on either side gives false, so a notice
// without a title matches no step, not even a step whose text failed to load.
bool same(const LMString* a, const LMString* b)
{
    return a && b && a->isEqualToString(b);
}

int runFailureAlert(const LMString* title, const LMString* message, const LMString* first, const LMString* second)
{
    const int32_t answer = KXLoomDialogs::runAlertWithMessageText(title, message, first, second, nullptr, 0, false,
                                                                  nullptr);
    // Any answer other than 1000 becomes 2, which importerError passes on as "do not continue".
    return answer == 1000 ? 1 : 2;
}

// Never null, because setFailureQuestion puts runFailureAlert back when given nullptr;
// importerError therefore calls it unchecked.
KXImportController::FailureQuestion gFailureQuestion = runFailureAlert;

} // namespace

const LMSelectorName KXImportFilesAction{"importFiles:"};

// Finds the File menu by comparing titles with the localized "menuFile" text, so that text must
// match the one the menu was built with; otherwise nothing is added. It does not look for an
// existing Import item, so call it once per menu.
void KXAddImportMenuItems(LMMenu* mainMenu)
{
    if (!mainMenu)
        return;
    const std::string fileTitle = StringUtil::localizedString("menuFile")->utf8();
    for (const LMRef<LMMenuItem>& item : mainMenu->itemArray()) {
        LMMenu* file = item->submenu();
        if (!file || !item->title() || item->title()->utf8() != fileTitle)
            continue;
        file->addItem(LMMenuItem::separatorItem().get());
        LMMenuItem* import =
            file->addItemWithTitle(StringUtil::localizedString("menuImport")->utf8(), &KXImportFilesAction, "i");
        import->setKeyEquivalentModifierMask(LMCommandKeyMask | LMShiftKeyMask);
        import->setTag(KXMenuTag::kImport);
        import->setTarget(KXImportController::sharedInstance());
        return;
    }
}

// Offers the import handler only while a project is open and no importer is set, which keeps a
// second import from being started by the command during a run. In the other cases the base class
// decides.
LMResponder::ActionHandler KXImportController::handlerForAction(LMSelector action)
{
    if (action == &KXImportFilesAction && RKIsProjectOpen() && !mImporter)
        return [this](LMObject* sender) { importFiles(sender); };
    return KXProgressPanelController::handlerForAction(action);
}

bool KXImportController::validateMenuItem(LMMenuItem* item)
{
    if (item && item->tag() == KXMenuTag::kImport)
        return KXMenuValidator::validateMenuItem(item);
    return KXProgressPanelController::validateMenuItem(item);
}

// The question is one global for the whole program, not a setting of a single controller.
void KXImportController::setFailureQuestion(FailureQuestion question)
{
    gFailureQuestion = question ? question : runFailureAlert;
}

KXImportController::KXImportController()
{
    initWithTitle(StringUtil::localizedString("progressImport-Title").get(), nullptr, nullptr, false, 100.0, true);
}

KXImportController::~KXImportController()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

KXImportController* KXImportController::sharedInstance()
{
    // Kept for the life of the program.
    static KXImportController* shared = [] {
        // The extra retain outlasts the local reference, which gives up its own when the lambda
        // returns; without it the static pointer would be left dangling.
        LMRef<KXImportController> made = LMMake<KXImportController>();
        made->retain();
        return made.get();
    }();
    return shared;
}

void KXImportController::observe()
{
    // Closing the panel ends every registration of the controller, so each
    // import registers again; each notice still arrives once.
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.removeObserver(this, KXImportProgressNotification);
    center.removeObserver(this, KXImportIsCompleteNotification);
    center.removeObserver(this, KXImportErrorNotification);
    center.addObserver(this, &KXImportController::importerHasProgressed, KXImportProgressNotification);
    center.addObserver(this, &KXImportController::importerHasFinished, KXImportIsCompleteNotification);
    center.addObserver(this, &KXImportController::importerError, KXImportErrorNotification);
}

KXImportResults KXImportController::importFilenames(const std::vector<KXImportItem>& items)
{
    return importFilenames(items, 0, nullptr, nullptr, LMPoint{-1, -1}, std::nullopt);
}

KXImportResults KXImportController::importFilenames(const std::vector<KXImportItem>& items, uint8_t audioBar,
                                                    std::optional<std::vector<std::string>> titles)
{
    return importFilenames(items, audioBar, nullptr, nullptr, LMPoint{-1, -1}, std::move(titles));
}

KXImportResults KXImportController::importFilenames(const std::vector<KXImportItem>& items, _RKClip** videoList,
                                                    _RKAudioClip** audioList, LMPoint location)
{
    return importFilenames(items, 0, videoList, audioList, location, std::nullopt);
}

// The other overloads, the delayed starts and the paste of clips all arrive here. An empty list
// returns before anything is registered or shown, but still clears an earlier cancel request.
KXImportResults KXImportController::importFilenames(const std::vector<KXImportItem>& items, uint8_t audioBar,
                                                    _RKClip** videoList, _RKAudioClip** audioList, LMPoint location,
                                                    std::optional<std::vector<std::string>> titles)
{
    mCancelRequested = false;
    if (items.empty())
        return {};
    // Registration comes before import() so that notices posted during the run find their
    // handlers.
    observe();
    LMRef<KXImporter> importer = KXImporter::importerWithFiles(items);
    // mImporter must be set before import() runs, since the progress and error handlers read the
    // file counts from it. The local reference keeps the importer alive if importerHasFinished
    // clears mImporter before import() has returned.
    setImporter(importer.get());
    importer->setImportAudioBar(audioBar);
    if (videoList)
        importer->setVideoDestinationList(videoList);
    if (audioList)
        importer->setAudioDestinationList(audioList);
    importer->setImportLocation(location);
    if (titles)
        importer->setImportTitles(*titles);
    showPanel();
    KXImportResults results = importer->import();
    updateFirstResponder(videoList);
    return results;
}

// Resets what the last import left in the panel, then makes this controller the main progress's.
// importerHasFinished later checks that registration to choose how to close the panel.
void KXImportController::showPanel()
{
    startAnimation();
    setValue(0.0);
    setUpperText(LMString::string("").get());
    setLowerText(LMString::string("").get());
    KXMainProgress::setProgressController(this);
    showWindowWithDelay();
}

void KXImportController::importAfterDelayWithFilenames(const std::vector<KXImportItem>& items)
{
    importAfterDelayWithFilenames(items, nullptr, nullptr, LMPoint{-1, -1});
}

void KXImportController::importAfterDelayWithFilenames(const std::vector<KXImportItem>& items, uint8_t audioBar,
                                                       std::optional<std::vector<std::string>> titles)
{
    // The list object keeps its own copy of the items and titles, but only the addresses of
    // destination lists. Here both are null.
    auto list = LMMake<KXImportFileList>(items, nullptr, nullptr, audioBar, std::move(titles), LMPoint{-1, -1});
    LMRef<KXImportController> keep(this);
    LMTimer::scheduledTimerWithTimeInterval(0.1, [keep, list](LMTimer*) { keep->reallyImportFileList(list.get()); },
                                            false);
}

void KXImportController::importAfterDelayWithFilenames(const std::vector<KXImportItem>& items, _RKClip** videoList,
                                                       _RKAudioClip** audioList, LMPoint location)
{
    // Only the addresses of the two lists are kept, so the variables they point to must still
    // exist when the timer fires.
    auto list = LMMake<KXImportFileList>(items, videoList, audioList, 0, std::nullopt, location);
    // The timer's block holds references to the controller and the request, so both live until it
    // has run.
    LMRef<KXImportController> keep(this);
    LMTimer::scheduledTimerWithTimeInterval(0.1, [keep, list](LMTimer*) { keep->reallyImportFileList(list.get()); },
                                            false);
}

void KXImportController::reallyImportFileList(KXImportFileList* list)
{
    if (!list)
        return;
    // The results are dropped, as the caller that asked for the delayed import has long returned.
    // The audio pins are refreshed only after the import call is over.
    importFilenames(list->filenames(), list->audioBar(), list->destinationVideoList(), list->destinationAudioList(),
                    list->importLocation(), list->audioTitles());
    RKRefreshAudioPins();
}

void KXImportController::importMovie(Movie movie, const LMURL* sourceURL, _RKClip** videoList,
                                     _RKAudioClip** audioList, LMPoint location)
{
    if (!movie || !sourceURL)
        return;
    mCancelRequested = false;
    observe();
    // The importer starts with no files, because its material is the open movie handed over below;
    // the setup otherwise follows the order used for files.
    LMRef<KXImporter> importer = KXImporter::importerWithFiles({});
    setImporter(importer.get());
    if (videoList)
        importer->setVideoDestinationList(videoList);
    if (audioList)
        importer->setAudioDestinationList(audioList);
    importer->setImportLocation(location);
    showPanel();
    importer->importMovie(movie, sourceURL);
    updateFirstResponder(nullptr);
}

// Turns an importer notice into a panel update: it adds the upper and lower texts to the notice's
// values and passes the result to the base class. With a count of 0 or none, no texts are added
// and the values go through as they came.
void KXImportController::importerHasProgressed(LMNotification* notification)
{
    LMRef<LMMutableDictionary> info = LMMutableDictionary::dictionary();
    // Works on a copy, so the dictionary that came with the notice is left unchanged.
    if (LMDictionary* given = notification ? notification->userInfo() : nullptr)
        info = given->mutableCopy();
    const StepTexts& steps = stepTexts();
    auto* countNumber = info->objectForKeyOfClass<LMNumber>(KXImportProgressCount);
    const int64_t count = countNumber ? countNumber->integerValue() : 0;
    const int64_t total = mImporter ? mImporter->totalFilesToImport() : 0;
    if (count != 0) {
        auto* file = info->objectForKeyOfClass<LMString>(KXImportProgressFilename);
        auto* title = info->objectForKeyOfClass<LMString>(KXImportProgressTitle);
        // Only the last part of the path is shown: "/a/b/clip.mov" gives "clip.mov". A missing
        // filename gives an empty text.
        LMRef<LMString> name =
            LMString::string(file ? std::filesystem::path(file->utf8()).filename().string() : std::string());
        LMString* shown = title ? title : name.get();
        LMRef<LMString> upper;
        // A title serves as a format only when it equals one of the loaded step texts. Any other
        // title, which may hold a percent sign, is passed as an argument to the general format,
        // and the file name takes its place when there is no title.
        if (same(title, steps.preparing.get()) || same(title, steps.expanding.get()) ||
            same(title, steps.downloadingStart.get()))
            upper = title;
        else if (same(title, steps.skipping.get()))
            upper = LMString::stringWithFormat(title->UTF8String(), static_cast<int32_t>(count),
                                               static_cast<int32_t>(total));
        else if (same(title, steps.downloading.get()))
            upper = LMString::stringWithFormat(title->UTF8String(), name.get());
        else
            upper = LMString::stringWithFormat(KXLocalizedImportText("importProgress-upperTextFormat").c_str(), shown,
                                               static_cast<int32_t>(count), static_cast<int32_t>(total));
        info->setObject(upper.get(), KXProgressPanelUpperText);
        // The preparing step resets mStartTicks and gets no remaining time.
        if (same(title, steps.preparing.get())) {
            mStartTicks = 0;
        } else if (total != 0) {
            // File 3 of 12 gives 0.25. A total of 0 never gets here, which avoids a division by
            // zero. The remaining time is shown only above 0.02, so 1 of 100 shows none and 3 of
            // 100 does.
            const float fraction = static_cast<float>(count) / static_cast<float>(total);
            LMRef<LMString> remaining = timeStringForPercent(fraction);
            if (fraction > 0.02f && remaining)
                info->setObject(remaining.get(), KXProgressPanelLowerText);
        }
    }
    LMRef<LMNotification> update =
        LMMake<LMNotification>(std::string(KXProgressPanelUpdateRequestNotification), LMRef<LMObject>(this),
                               LMRef<LMDictionary>(info.get()));
    hasProgress(update.get());
}

// Asks the user about a failure and gives the answer to the importer if it is waiting for one.
// Missing values in the notice are tolerated: no text becomes an empty one, and no waiting flag
// means not waiting.
void KXImportController::importerError(LMNotification* notification)
{
    LMDictionary* info = notification ? notification->userInfo() : nullptr;
    LMString* failure = info ? info->objectForKeyOfClass<LMString>(KXImportErrorException) : nullptr;
    auto* waitingNumber = info ? info->objectForKeyOfClass<LMNumber>(KXImportErrorIsWaiting) : nullptr;
    const bool waiting = waitingNumber && waitingNumber->boolValue();
    LMRef<LMString> message = LMString::stringWithFormat(KXLocalizedImportText("importError-msg").c_str(),
                                                         failure ? failure : LMString::string("").get());
    // Continue and Cancel are offered only if the importer waits and files remain. With 5 files,
    // counts 0 to 3 offer both; count 4 is the last file and gets a single OK.
    const bool more = waiting && mImporter && mImporter->currentImportCount() < mImporter->totalFilesToImport() - 1;
    LMRef<LMString> first = StringUtil::localizedString(more ? "Continue" : "OK");
    LMRef<LMString> second = more ? StringUtil::localizedString("Cancel") : nullptr;
    LMRef<KXImportController> keep(this);
    // While this is set, importerHasFinished returns at once, so the panel and mImporter stay in
    // place under the alert.
    mAlertRunning = true;
    const int answer =
        gFailureQuestion(StringUtil::localizedString("importError-title").get(), message.get(), first.get(), second.get());
    mAlertRunning = false;
    // mImporter is checked again because the state may have changed while the alert was up. Only
    // an importer that is still running and waiting receives the answer.
    if (mImporter && waiting && mImporter->isImporting())
        mImporter->setShouldContinueAfterError(answer == 1 ? 1 : 0);
    // Makes up for a finish notice that was ignored during the alert; without it the panel would
    // stay open and mImporter set.
    if (mImporter && !mImporter->isImporting())
        importerHasFinished(nullptr);
}

// Ends the session. The current controller has to be compared before it is set to null, and
// clearing mImporter lets handlerForAction offer the command again. The notice itself is not used,
// so importerError can pass null.
void KXImportController::importerHasFinished(LMNotification*)
{
    if (mAlertRunning)
        return;
    stopAnimation();
    if (KXMainProgress::currentController() == this)
        KXMainProgress::close();
    else
        closeWindow();
    setImporter(nullptr);
    KXMainProgress::setProgressController(nullptr);
}

void KXImportController::cancel(LMObject* sender)
{
    KXProgressPanelController::cancel(sender);
    // A reference of its own, since mImporter may be cleared while the loop below still asks the
    // importer for its state.
    LMRef<KXImporter> importer = mImporter;
    if (!importer)
        return;
    importer->cancelImport();
    // A run on its own thread stops at its next check point.
    while (importer->isImportingInBackground())
        ::usleep(10000);
}

// Picks the shelf when the list is the project's own shelf list, or when no list is given and the
// preference is not the timeline. Any other list leads to the clip viewer, whatever the preference
// says.
void KXImportController::updateFirstResponder(_RKClip** videoList)
{
    KXAppController* app = KXAppController::sharedInstance();
    if (!app || !app->projectWindow())
        return;
    _RKProject* project = RKGetProject();
    const bool shelf = (project && videoList == &project->shelfClips) ||
                       (!videoList && !KXPreferences::shouldImportToTimeline());
    LMView* view = shelf ? app->shelf() : app->clipViewer();
    if (view)
        app->projectWindow()->makeFirstResponder(view);
}

void KXImportController::importFiles(LMObject* sender)
{
    auto panel = LMOpenPanel::openPanel();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    panel->setTitle(StringUtil::localizedString("progressImport-Title")->utf8());
    // The delegate makes the panel ask shouldShowFilename about its entries. It is set only while
    // the panel runs, and the names are read once the modal call has returned.
    panel->setDelegate(this);
    const int32_t code = panel->runModalForDirectory("", "", {});
    panel->setDelegate(nullptr);
    openPanelDidEnd(code, panel->filenames());
}

void KXImportController::openPanelDidEnd(int32_t returnCode, const std::vector<std::string>& filenames)
{
    if (returnCode != LMOKButton)
        return;
    std::vector<KXImportItem> items;
    // Names from the panel are taken as paths without looking for a scheme, so a file called "a:b"
    // is still a file.
    for (const std::string& name : filenames)
        items.push_back(KXImportItem::path(name));
    importFilenames(items);
}

bool KXImportController::shouldShowFilename(LMSavePanel*, const std::string& path)
{
    struct stat info {};
    // stat follows links, so a link is judged by its target, and a broken one is hidden.
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // Folders stay visible so the user can open them or choose them whole.
    if (S_ISDIR(info.st_mode))
        return true;
    // Files the media framework can open as a movie or a still, decided
    // without reading the data.
    Handle dataRef = KSNewPathDataRef(path.c_str());
    if (!dataRef)
        return false;
    Boolean asImage = false, asMovie = false, prefersImage = false;
    const OSErr status = CanKestrelOpenDataRef(dataRef, rAliasType, &asImage, &asMovie, &prefersImage, 7);
    // The handle is released before the status is looked at, so a failed check does not leak it.
    DisposeHandle(dataRef);
    return status == noErr && (asImage || asMovie);
}

// Wraps plain paths as items and uses the full import, with audio bar 0 and no titles.
std::map<std::string, _RKListBaseItem*> KXImportController::importFilenames(const std::vector<std::string>& paths,
                                                                           _RKClip** videoList,
                                                                           _RKAudioClip** audioList)
{
    std::vector<KXImportItem> items;
    for (const std::string& path : paths)
        items.push_back(KXImportItem::path(path));
    return importFilenames(items, 0, videoList, audioList, LMPoint{-1, -1}, std::nullopt);
}
