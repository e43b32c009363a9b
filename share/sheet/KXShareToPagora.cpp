/*
 * Runs the sharing of a movie to a web page and supplies the preflight and the publisher with the
 * services they call back for: alerts, waiting, opening addresses, progress and closing the sheet.
 * In shareMovie the preflight yields a configuration, the publisher receives it, the movie is
 * exported, and the publisher is given the file; a failure at one step keeps the later ones from
 * running. A queued upload outlives shareMovie, and the publisher reports on it through the small
 * forwarding methods at the end. The file name lives in a pending string until the tab's text
 * field exists, and from then on the field is what counts.
 */
#include "share/sheet/KXShareToPagora.h"

#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieExport.h"
#include "media/KXMovieHelpers.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLProcesses.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/net/URLText.h"
#include "share/pagora/KXPagoraNames.h"
#include "share/sheet/KXShareSheetServices.h"
#include "share/sheet/KXShareWindowController.h"
#include "shell/DateTimeUtil.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

using namespace torvel::share;

namespace {

LMRef<LMString> pagoraText(std::string_view key)
{
    return StringUtil::localizedString(key);
}

// A step of the share that failed, with the export's status (0 when the
// failure came from another step).
struct PagoraShareFailure {
    // Shown as a number in the general alert, except for dskFulErr, which has a text of its own.
    int16_t status = 0;
    // Set when the user stopped the export, in which case shareMovie shows no alert.
    bool cancelled = false;
};

// Only web addresses go to the browser: an address from the downloaded
// configuration naming a file or a program is refused.
bool isWebAddress(const std::string& url)
{
    std::optional<torvel::net::URLParts> parts = torvel::net::ParseURL(url);
    // The host is required too, so an http or https address without one is refused like any other
    // scheme.
    return parts && (parts->scheme == "https" || parts->scheme == "http") && !parts->host.empty();
}

} // namespace

// Members are built in the order the header declares them, and the kit, the preflight and the
// publisher take references to what comes before, so that order must be kept. They also receive
// this object while mOpener and mAlertRunner are not yet built, so their constructors must not
// call back into it. The kit's addresses go through openURL and so get its check for web
// addresses.
KXShareToPagora::KXShareToPagora(DAVAccess* client)
    : mClient(client ? *client : DAVAccess::sharedInstance()),
      mKit(mClient, [this](const std::string& url) { return openURL(url); }),
      mPreflight(mKit, *this),
      mPublisher(mClient, *this, *this)
{
}

KXShareToPagora::~KXShareToPagora() = default;

LMRef<LMView> KXShareToPagora::makeTabView(LMRect frame)
{
    auto view = LMMake<LMView>(frame);
    const float h = frame.size.height;
    auto label = LMTextField::labelWithString(pagoraText("ShareToPagora_FileNameLabel")->utf8(),
                                              LMMakeRect(30, h - 46, 90, 20));
    mFileNameField = LMMake<LMTextField>(LMMakeRect(124, h - 48, 300, 22));
    // setFileName may have run before the tab was built; this brings the name it kept into the new
    // field.
    mFileNameField->setStringValue(mPendingFileName);
    // Editing the name needs no answer: the share reads the field.
    mFileNameField->setActionHandler([](LMObject*) {});
    mMessageField = LMTextField::labelWithString("", LMMakeRect(30, h - 120, frame.size.width - 60, 62));
    mMessageField->setFont("", 11);
    mBuyMoreSpaceButton = LMMake<LMButton>(LMMakeRect(30, h - 156, 180, 28), LMMomentaryLightButton);
    mBuyMoreSpaceButton->setTitle(pagoraText("ShareToPagora_BuyMoreSpaceButton")->utf8());
    mBuyMoreSpaceButton->setActionHandler([this](LMObject*) { buyMoreSpace(); });
    for (LMView* sub : {static_cast<LMView*>(label.get()), static_cast<LMView*>(mFileNameField.get()),
                        static_cast<LMView*>(mMessageField.get()), static_cast<LMView*>(mBuyMoreSpaceButton.get())}) {
        sub->setAutoresizingMask(LMViewMinYMargin);
        view->addSubview(sub);
    }
    return view;
}

// The field comes first because the user's edits are stored only there and never copied back to
// mPendingFileName.
std::string KXShareToPagora::fileName() const
{
    return mFileNameField ? mFileNameField->stringValue()->utf8() : mPendingFileName;
}

// Sets both places, so the name survives whether the tab is built before or after the call.
void KXShareToPagora::setFileName(const std::string& name)
{
    mPendingFileName = name;
    if (mFileNameField)
        mFileNameField->setStringValue(name);
}

std::string KXShareToPagora::estimatedSizeText() const
{
    return mMessageField ? mMessageField->stringValue()->utf8() : std::string();
}

void KXShareToPagora::shareWindowWillOpen()
{
    // The project is asked for its name only while one is open; otherwise an empty name goes to
    // KXPagoraLegalFileName.
    LMRef<LMString> project = RKIsProjectOpen() ? KXProject::projectName(RKGetProject()) : LMRef<LMString>();
    setFileName(KXPagoraLegalFileName(project ? project->utf8() : std::string()));
}

void KXShareToPagora::updateEstimatedSizeText()
{
    // The same kind that exportMovie writes, so the estimate fits the uploaded file.
    const auto estimate = KXShareWindowController::sharedInstance()->estimateForExportType(kKXExportToWeb);
    if (mMessageField)
        mMessageField->setStringValue(KXPagoraEstimatedSizeText(estimate.description, estimate.low, estimate.high));
}

// Trouble before the write is thrown as PagoraShareFailure, while the write's own result is
// returned, so a caller has to handle both. cancelled must not be null, as it is read after the
// write.
int16_t KXShareToPagora::exportMovie(KXKSMovie* movie, const std::string& path, bool* cancelled)
{
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    // A movie with missing pictures is refused before anything on disk is touched. The failure
    // carries status 0.
    if (!movie || !movie->KSMovie() || movie->missingPicturesStatus() != noErr)
        throw PagoraShareFailure{};
    if (const OSErr cleared = KXShareWindowController::clearPlaceForSharedMovie(path); cleared != noErr)
        throw PagoraShareFailure{cleared, false};
    // The write works on a copy, which this method owns. An early exit added between here and
    // KXDisposeMovie would have to dispose of it as well.
    Movie copy = KXKSUtils::NewMovieCopy(movie->KSMovie());
    if (!copy)
        throw PagoraShareFailure{};
    sheet->beginTimeEstimatorAtNextProgressUpdate();
    const int16_t status = KXKSMovie::writeMovie(copy, LMString::string(path).get(), true, true, kKXExportToWeb,
                                                 sheet->progressUPP(), cancelled);
    sheet->endTimeEstimator();
    KXDisposeMovie(&copy);
    if (status != noErr || *cancelled) {
        // Nothing half written stays in "Shared Movies".
        std::error_code error;
        // The error_code form does not throw, so a file that is absent or cannot be removed does
        // not hide the export's own status.
        std::filesystem::remove(path, error);
        if (KXShareSheetServices* services = KXShareWindowController::services())
            services->updateViewer();
    }
    return status;
}

// True means only that the upload was queued; its end is reported later through the publisher. The
// name is made legal again here because the user may have edited the field since the window
// opened.
bool KXShareToPagora::shareMovie(KXKSMovie* movie)
{
    // Clears a request left from an earlier share, which could otherwise be taken for one against
    // this share.
    mPublisher.setDidRequestAbort(false);
    const std::string name = KXPagoraLegalFileName(fileName());
    // The second argument tells the preflight whether the publisher already holds a task number.
    // An empty result ends the share before the publisher's configuration is changed.
    std::optional<KXPagoraConfiguration> configuration =
        mPreflight.doPreflightWithFileName(name, mPublisher.taskSerialNumber().has_value());
    if (!configuration)
        return false;
    mPublisher.setConfiguration(std::move(configuration));
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    sheet->setProgressMessage(pagoraText("Share_CompressingMovie").get());
    try {
        LMRef<LMString> folder = sheet->createFolderInSharedMoviesFolder("Pagora");
        if (!folder)
            throw PagoraShareFailure{};
        const std::string path = folder->utf8() + "/" + name;
        bool cancelled = false;
        const int16_t status = exportMovie(movie, path, &cancelled);
        // Tested before the status, so that a stopped export ends quietly whatever status the
        // write returned with it.
        if (cancelled)
            throw PagoraShareFailure{status, true};
        if (status != noErr)
            throw PagoraShareFailure{status, false};
        // A false answer does not pass through the catch below, so this method shows no alert for
        // it.
        if (!mPublisher.publishPagoraWithFile(path))
            return false;
        startIndeterminateThreadedAnimation();
        return true;
    } catch (const PagoraShareFailure& failure) {
        // Nothing will be uploaded after a failed export, so the configuration given to the
        // publisher above is taken back, on a cancel too.
        mPublisher.setConfiguration(std::nullopt);
        if (failure.cancelled)
            return false;
        if (failure.status == dskFulErr) {
            beep();
            runAlert(pagoraText("Share_DiskFullError_Title")->utf8(), pagoraText("Share_DiskFullError_Msg")->utf8());
        } else {
            beep();
            // The number is 0 when the failure did not come with a status, for example when the
            // folder could not be made.
            runAlert(pagoraText("ShareToPagora_UnknownError_AlertTitle")->utf8(),
                     LMString::stringWithFormat(pagoraText("ShareToPagora_UnknownError_AlertMessage")->utf8().c_str(),
                                                static_cast<int32_t>(failure.status))
                         ->utf8());
        }
        return false;
    }
}

void KXShareToPagora::requestAbort()
{
    // Reaches only the publisher. A running export is stopped through the sheet's progress
    // callback, and exportMovie reports that in *cancelled.
    mPublisher.requestAbort();
}

void KXShareToPagora::buyMoreSpace()
{
    // The account is checked first, so without one the user gets the preflight's warning and no
    // configuration is loaded.
    if (!mKit.accountFromPreferencesWithApplicationID(applicationID())) {
        mPreflight.warnUserNoAccount();
        return;
    }
    // A configuration of its own: an upload in flight keeps the one it
    // publishes with.
    std::optional<KXPagoraConfiguration> configuration = loadConfiguration();
    if (!configuration) {
        beep();
        runAlert(pagoraText("ShareToPagora_CantBuySpace_UnableToConnect_AlertTitle")->utf8(),
                 pagoraText("ShareToPagora_CantBuySpace_UnableToConnect_AlertMessage")->utf8());
        return;
    }
    std::optional<std::string> address = configuration->url("buyMoreSpace");
    // A configuration without this address, an address that is not a web address and a failed
    // launch all lead to the same alert.
    if (!address || !openURL(*address)) {
        beep();
        runAlert(pagoraText("ShareToPagora_UnableToLaunchBrowser_AlertTitle")->utf8(),
                 pagoraText("ShareToPagora_UnableToLaunchBrowser_AlertMessage")->utf8());
    }
}

// ---- What the preflight and the publisher are given ----

void KXShareToPagora::beep()
{
    LMBeep();
}

// Answers the button's position counted from 0: the first button's return code less itself is 0,
// and the second's is 1. A runner that was set replaces the panel entirely and gets the list as
// passed, even when it is empty.
int KXShareToPagora::runAlert(const std::string& title, const std::string& message,
                              const std::vector<std::string>& buttons)
{
    if (mAlertRunner)
        return mAlertRunner(title, message, buttons);
    auto alert = LMMake<LMAlert>();
    alert->setMessageText(title);
    alert->setInformativeText(message);
    // Only an empty list gets the "OK" button; callers that pass buttons must include each one
    // they want shown.
    if (buttons.empty())
        alert->addButtonWithTitle(pagoraText("OK")->utf8());
    for (const std::string& button : buttons)
        alert->addButtonWithTitle(button);
    return alert->runModal() - LMAlertFirstButtonReturn;
}

// The form the publisher uses, with no choice to make: the empty list leads to a single "OK", and
// the answer is dropped.
void KXShareToPagora::runAlert(const std::string& title, const std::string& message)
{
    runAlert(title, message, {});
}

// Takes a path and so makes no check for a web address; addresses belong in openURL.
bool KXShareToPagora::openFile(const std::string& path)
{
    if (mOpener)
        return mOpener(path);
    return FLOpenWithDesktop(path) == noErr;
}

bool KXShareToPagora::openURL(const std::string& url)
{
    // Comes before mOpener is consulted, so a replaced opener receives only web addresses from
    // here, too.
    if (!isWebAddress(url))
        return false;
    if (mOpener)
        return mOpener(url);
    return FLOpenWithDesktop(url) == noErr;
}

int32_t KXShareToPagora::respondToUserInterface()
{
    return KXShareWindowController::sharedInstance()->respondToUserInterface();
}

double KXShareToPagora::secondsSinceStartup()
{
    return DateTimeUtil::secondsSinceStartup();
}

void KXShareToPagora::waitForSeconds(double seconds)
{
    DateTimeUtil::waitForSeconds(seconds);
}

std::optional<KXPagoraConfiguration> KXShareToPagora::loadConfiguration()
{
    return KXPagoraConfiguration::load();
}

// Empty without a main bundle; buyMoreSpace uses the result to look up the account.
std::string KXShareToPagora::applicationID()
{
    LMBundle* bundle = LMBundle::mainBundle();
    return bundle ? bundle->bundleIdentifier() : std::string();
}

void KXShareToPagora::setProgressMessage(const std::string& text)
{
    KXShareWindowController::sharedInstance()->setProgressMessage(LMString::string(text).get());
}

// Takes a percentage, so 25 reaches the sheet as 0.25.
void KXShareToPagora::setProgressValue(double percent)
{
    // The bar runs from 0 to 1.
    KXShareWindowController::sharedInstance()->setProgressPercent(percent / 100.0);
}

void KXShareToPagora::startIndeterminateThreadedAnimation()
{
    KXShareWindowController::sharedInstance()->startIndeterminateThreadedAnimation();
}

void KXShareToPagora::sharingDidFinishCloseWindow()
{
    // Passing this tells the sheet which destination has finished.
    KXShareWindowController::sharedInstance()->sharingDidFinishCloseWindowForController(this);
}

void KXShareToPagora::performOnMainThread(std::function<void()> work)
{
    LMPerformOnMainThread(std::move(work), false);
}
