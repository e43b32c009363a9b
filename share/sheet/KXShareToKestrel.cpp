/*
 * Exports the movie to a file of a kind picked from a pop-up menu, with an estimate of its size
 * shown below the menu. The kind's code travels as the menu item's tag: it is read back to ask the
 * sheet for an estimate, to suggest a file name and extension, and to steer the write. Sharing
 * asks for a path first and then writes a copy of the movie while the sheet's progress callback
 * runs. Failures are told in alerts here, not through the result of shareMovie.
 */
#include "share/sheet/KXShareToKestrel.h"

#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieExport.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "platform/flint/FLErrors.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMSavePanel.h"
#include "share/sheet/KXShareSheetServices.h"
#include "share/sheet/KXShareWindowController.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <filesystem>
#include <system_error>

namespace {

// The kinds of the pop-up, in its order. The default kind (296) and the
// expert kind (297, the media framework's own export dialog) are left out:
// the media framework here exports only through the kinds' settings.
struct Kind {
    // Becomes the menu item's tag, from which selectedExportType reads it back.
    int16_t code;
    const char* titleKey;
};
constexpr Kind kKinds[] = {
    {kKXExportToEmail, "ShareToKS_Email"},     {kKXExportToWeb, "ShareToKS_Web"},
    {kKXExportToWebStreaming, "ShareToKS_WebStreaming"}, {kKXExportToCDROM, "ShareToKS_CDROM"},
    {kKXExportToDV, "ShareToKS_FullQuality"}, {kKXExportTo3GPP, "ShareToKS_3GPP"},
};

LMRef<LMString> kestrelText(std::string_view key)
{
    return StringUtil::localizedString(key);
}

// A project without a name, or with an empty one, gets the default file name, so a suggested name
// always has a stem.
std::string kestrelProjectName()
{
    LMRef<LMString> name = KXProject::projectName(RKGetProject());
    if (!name || name->utf8().empty())
        return kestrelText("Share_DefaultFileName")->utf8();
    return name->utf8();
}

void kestrelAlert(std::string_view titleKey, const LMString* message)
{
    LMRunAlertPanel(kestrelText(titleKey).get(), message, kestrelText("OK").get(), nullptr, nullptr);
}

} // namespace

LMRef<LMView> KXShareToKestrel::makeTabView(LMRect frame)
{
    auto view = LMMake<LMView>(frame);
    const float h = frame.size.height;
    auto label = LMTextField::labelWithString(kestrelText("ShareToKS_ExportLabel")->utf8(), LMMakeRect(30, h - 46, 70, 20));
    mKSFormatMenu = LMMake<LMPopUpButton>(LMMakeRect(104, h - 50, 300, 26));
    mKSFormatMenu->menu()->setAutoenablesItems(false);
    for (const Kind& kind : kKinds) {
        mKSFormatMenu->addItemWithTitle(kestrelText(kind.titleKey)->utf8());
        // The tag goes on the last item, so it has to be set right after that item is added.
        mKSFormatMenu->lastItem()->setTag(kind.code);
    }
    mKSFormatMenu->setActionHandler([this](LMObject*) { changeFormatPopup(); });
    mKSExportDescription = LMTextField::labelWithString("", LMMakeRect(30, h - 130, frame.size.width - 60, 70));
    mKSExportDescription->setFont("", 11);
    for (LMView* sub : {static_cast<LMView*>(label.get()), static_cast<LMView*>(mKSFormatMenu.get()),
                        static_cast<LMView*>(mKSExportDescription.get())}) {
        sub->setAutoresizingMask(LMViewMinYMargin);
        view->addSubview(sub);
    }
    return view;
}

// Falls back to the e-mail kind, the first in the menu, while there is no menu or no selection.
// Narrowing the tag loses nothing, since the tags are set from int16_t codes.
int16_t KXShareToKestrel::selectedExportType() const
{
    LMMenuItem* item = mKSFormatMenu ? mKSFormatMenu->selectedItem() : nullptr;
    return item ? static_cast<int16_t>(item->tag()) : kKXExportToEmail;
}

// Refreshes the estimate itself after a successful selection. A code that the menu does not hold
// returns false and leaves the estimate as it was.
bool KXShareToKestrel::selectExportType(int16_t code)
{
    const bool found = mKSFormatMenu && mKSFormatMenu->selectItemWithTag(code);
    if (found)
        updateEstimatedSizeText();
    return found;
}

std::string KXShareToKestrel::estimatedSizeText() const
{
    return mKSExportDescription ? mKSExportDescription->stringValue()->utf8() : std::string();
}

void KXShareToKestrel::updateEstimatedSizeText()
{
    const auto estimate = KXShareWindowController::sharedInstance()->estimateForExportType(selectedExportType());
    if (mKSExportDescription)
        mKSExportDescription->setStringValue(estimateText(estimate.description, estimate.low, estimate.high));
}

// Figures count only above 1000 bytes. Low 2000000 with high 3000000 gives the range text, low 0
// with high 3000000 gives the single figure, and low 0 with high 0 gives the bare description.
std::string KXShareToKestrel::estimateText(const std::string& description, double low, double high)
{
    LMRef<LMString> desc = LMString::string(description);
    if (low > 1000.0 && high > 1000.0)
        return LMString::stringWithFormat(kestrelText("diskNeededHighAndLowWithDesc")->utf8().c_str(), desc.get(),
                                          StringUtil::fileSizeStringFromBytes(low).get(),
                                          StringUtil::fileSizeStringFromBytes(high).get())
            ->utf8();
    if (high > 1000.0)
        return LMString::stringWithFormat(kestrelText("diskNeededExactWithDesc")->utf8().c_str(), desc.get(),
                                          StringUtil::fileSizeStringFromBytes(high).get())
            ->utf8();
    return description;
}

// The name dialog and the write both run inside this call. The result is true even when the user
// cancels or the write fails.
bool KXShareToKestrel::shareMovie(KXKSMovie* movie)
{
    KXShareWindowController::sharedInstance()->setProgressMessage(kestrelText("Share_CompressingMovie").get());
    askForFilenameAndExportToKestrelMovie(movie, selectedExportType());
    return true;
}

std::string KXShareToKestrel::requiredExtension(int16_t exportType)
{
    if (exportType == kKXExportToDV)
        return KXVideoFactory::format()->getFilePathExtension();
    return "mov";
}

// The DV kind joins name and extension with a dot, so "Holiday" with the extension "dv" becomes
// "Holiday.dv". Other kinds append the reference movie suffix as it stands, with no dot added
// here.
std::string KXShareToKestrel::suggestedFileName(int16_t exportType)
{
    if (exportType == kKXExportToDV)
        return kestrelProjectName() + "." + requiredExtension(exportType);
    return kestrelProjectName() + KXKSMovie::refMovieSuffix()->utf8();
}

void KXShareToKestrel::askForFilenameAndExportToKestrelMovie(KXKSMovie* movie, int16_t exportType)
{
    if (!movie)
        return;
    const std::string directory = KXProject::defaultDirectory()->utf8();
    const std::string name = suggestedFileName(exportType);
    const std::string extension = requiredExtension(exportType);
    std::string path;
    // An installed chooser replaces the save panel and gets the same three suggestions. Either way
    // an empty path means that nothing was chosen, and no export starts.
    if (mChooser) {
        path = mChooser(directory, name, extension);
    } else {
        LMRef<LMSavePanel> panel = LMSavePanel::savePanel();
        panel->setTitle(kestrelText("ShareToKS_SavePanelTitle")->utf8());
        panel->setRequiredFileType(extension);
        panel->setCanCreateDirectories(true);
        if (panel->runModalForDirectory(directory, name) == LMOKButton)
            path = panel->filename();
    }
    if (!path.empty())
        exportMovie(movie, path, exportType);
}

// Checks the movie, writes a copy of it, removes what a failed or cancelled write left, then
// reports. The status and the cancel flag are separate results, so a caller who cares about
// cancelling has to pass the pointer.
int16_t KXShareToKestrel::exportMovie(KXKSMovie* movie, const std::string& path, int16_t exportType, bool* cancelled)
{
    // Cleared first so that the early returns below also leave it defined.
    if (cancelled)
        *cancelled = false;
    // With no movie nothing is written and noErr comes back, so that status alone does not prove
    // there is a file.
    if (!movie || !movie->KSMovie())
        return noErr;
    // Shows the bare status number, for failures that have no message of their own.
    auto numberedAlert = [](OSErr status) {
        kestrelAlert("ShareToKS_UnknownError_AlertTitle",
                     LMString::stringWithFormat(kestrelText("ShareToKS_UnknownError_AlertMessage")->utf8().c_str(),
                                                static_cast<int32_t>(status))
                         .get());
    };
    // A movie short of pictures that could not be made is not the
    // project's movie: nothing is written.
    if (const OSErr missing = movie->missingPicturesStatus(); missing != noErr) {
        numberedAlert(missing);
        return missing;
    }
    // The write is given this copy and not the sheet's movie. It belongs to this method: the
    // returns above the write happen before a copy exists, and everything after it runs on to the
    // dispose call at the end.
    Movie copy = KXKSUtils::NewMovieCopy(movie->KSMovie());
    if (!copy) {
        numberedAlert(memFullErr);
        return memFullErr;
    }
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    bool userCancelled = false;
    // The estimator must be ended on every outcome, so the end call directly follows the write,
    // before the status is looked at.
    sheet->beginTimeEstimator();
    const int16_t status = KXKSMovie::writeMovie(copy, LMString::string(path).get(), true, true, exportType,
                                                 sheet->progressUPP(), &userCancelled);
    sheet->endTimeEstimator();
    if (KXPreferences::shouldBeepWhenExportCompletes())
        LMBeep();
    // The flag is tested beside the status so that a cancelled write is cleaned up even if it
    // returned noErr.
    if (status != noErr || userCancelled) {
        // A file the write left behind is not the movie: it goes, so that
        // nothing half written stands where the user asked for the movie.
        std::error_code error;
        // The error_code overload does not throw, and a file that was never created is no error to
        // it, so the alerts and the dispose call below are still reached.
        std::filesystem::remove(path, error);
        if (KXShareSheetServices* services = KXShareWindowController::services())
            services->updateViewer();
    }
    // A cancel gets no alert, whatever status came with it. Otherwise a full disk and a missing
    // file or folder have their own texts, and any other failure shows its number.
    if (!userCancelled) {
        if (status == dskFulErr)
            kestrelAlert("Share_DiskFullError_Title", kestrelText("Share_DiskFullError_Msg").get());
        // The chosen folder gone (the file's or a folder's above it) says
        // so, whichever of the two the write met.
        else if (status == fnfErr || status == dirNFErr)
            kestrelAlert("ShareToKS_FnfError_AlertTitle", kestrelText("ShareToKS_FnFError_AlertMessage").get());
        else if (status != noErr)
            numberedAlert(status);
    }
    KXDisposeMovie(&copy);
    if (cancelled)
        *cancelled = userCancelled;
    return status;
}
