/*
 * Exports the movie in the mail export kind, launches the chosen mail application and passes the
 * file to that application's script. When the window opens, the pop-up's items are enabled by what
 * is installed and one is selected; shareMovie later writes the file, and sendEmailWithFile reads
 * the selection to know what to launch and which script to run. The item's tag ties this together,
 * since the table at the top turns it into a creator code, a title and a script name. The controls
 * exist only after makeTabView, so the other methods test them for null before use.
 */
#include "share/sheet/KXShareToMail.h"

#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieExport.h"
#include "media/KXMovieHelpers.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/vendra/AmbitVendraScript.h"
#include "platform/vendra/OtherApplicationUtil.h"
#include "share/sheet/KXShareSheetServices.h"
#include "share/sheet/KXShareToKestrel.h"
#include "share/sheet/KXShareWindowController.h"
#include "shell/KXImageUtil.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace {

// The value saved here is the localized title, so one saved in another language matches no item
// and preferredMailAppMenuTag moves on to its next choice.
constexpr std::string_view kPreferredMailApplication = "KXPreferredMailApplication";

// The pop-up's applications, in its order.
struct MailApplication {
    // Must be unique and not 0: the lookups and shareWindowWillOpen use 0 for "no application".
    int32_t tag;
    uint32_t creator;
    const char* titleKey;
    // Names two resources: the script run by sendEmailWithFile and the picture chooseMailApp puts
    // on the tab's button. It is not localized, unlike the title.
    const char* resourceName;
};
constexpr MailApplication kMailApplications[] = {
    {1, FourCC("AOp3"), "ShareToMail_AppAOL", "America Online"},
    {2, FourCC("CSOm"), "ShareToMail_AppEudora", "Eudora"},
    {3, FourCC("emal"), "ShareToMail_AppMail", "Mail"},
    {4, FourCC("OPIM"), "ShareToMail_AppEntourage", "Microsoft Entourage"},
};
// Must be the tag of a row in the table above; here it is the "Mail" row.
constexpr int32_t kDefaultMailTag = 3;

LMRef<LMString> mailText(std::string_view key)
{
    return StringUtil::localizedString(key);
}

// Empty when the project has no name; both callers then put a localized default in its place.
std::string mailProjectName()
{
    LMRef<LMString> name = KXProject::projectName(RKGetProject());
    return name ? name->utf8() : std::string();
}

void mailAlert(const LMString* title, const LMString* message)
{
    LMBeep();
    LMRunAlertPanel(title, message, mailText("OK").get(), nullptr, nullptr);
}

} // namespace

// Rows are placed down from the top edge, so a larger number taken from h means a lower row. The
// controls are kept in members because the other methods read them later.
LMRef<LMView> KXShareToMail::makeTabView(LMRect frame)
{
    auto view = LMMake<LMView>(frame);
    const float h = frame.size.height;
    auto appLabel =
        LMTextField::labelWithString(mailText("ShareToMail_MailAppLabel")->utf8(), LMMakeRect(30, h - 46, 130, 20));
    mMailAppPopUpButton = LMMake<LMPopUpButton>(LMMakeRect(164, h - 50, 240, 26));
    // With automatic enabling on, the menu would set the items' states itself and undo what
    // shareWindowWillOpen decides.
    mMailAppPopUpButton->menu()->setAutoenablesItems(false);
    for (const MailApplication& app : kMailApplications) {
        mMailAppPopUpButton->addItemWithTitle(mailText(app.titleKey)->utf8());
        // Later lookups go by this tag rather than by position, so the table's rows can be
        // reordered without changing what a choice means.
        mMailAppPopUpButton->lastItem()->setTag(app.tag);
    }
    // The handler holds a bare this, so the controller has to outlive the pop-up's use of it.
    mMailAppPopUpButton->setActionHandler([this](LMObject*) { chooseMailApp(); });
    auto nameLabel =
        LMTextField::labelWithString(mailText("ShareToMail_FileNameLabel")->utf8(), LMMakeRect(30, h - 82, 130, 20));
    mFileNameField = LMMake<LMTextField>(LMMakeRect(164, h - 84, 240, 22));
    mMessageField = LMTextField::labelWithString("", LMMakeRect(30, h - 160, frame.size.width - 60, 66));
    mMessageField->setFont("", 11);
    for (LMView* sub : {static_cast<LMView*>(appLabel.get()), static_cast<LMView*>(mMailAppPopUpButton.get()),
                        static_cast<LMView*>(nameLabel.get()), static_cast<LMView*>(mFileNameField.get()),
                        static_cast<LMView*>(mMessageField.get())}) {
        sub->setAutoresizingMask(LMViewMinYMargin);
        view->addSubview(sub);
    }
    return view;
}

// Answers 0 for a tag outside the table, which mailApplicationExists reads as not installed.
uint32_t KXShareToMail::creatorForMenuTag(int32_t tag)
{
    for (const MailApplication& app : kMailApplications)
        if (app.tag == tag)
            return app.creator;
    return 0;
}

// The test for 0 keeps an unknown default mail client from matching a row, even if a row without a
// creator code were added.
int32_t KXShareToMail::menuTagForCreator(uint32_t creator)
{
    for (const MailApplication& app : kMailApplications)
        if (app.creator == creator && creator != 0)
            return app.tag;
    return 0;
}

// An unknown tag gets the "Mail" script, so the result is never empty.
std::string KXShareToMail::scriptNameForMenuTag(int32_t tag)
{
    for (const MailApplication& app : kMailApplications)
        if (app.tag == tag)
            return app.resourceName;
    return "Mail";
}

bool KXShareToMail::mailApplicationExists(int32_t tag)
{
    const uint32_t creator = creatorForMenuTag(tag);
    return creator != 0 && OtherApplicationUtil::doesAppExistWithCreator(creator);
}

// Tries the saved title, then the system's default mail client, then the fixed default. With
// nothing saved, a default client of 'OPIM' gives 4 and one outside the table gives 3. The answer
// may name an application that is not installed; shareWindowWillOpen checks that afterwards.
int32_t KXShareToMail::preferredMailAppMenuTag() const
{
    LMRef<LMString> saved = LMUserDefaults::standardUserDefaults().stringForKey(kPreferredMailApplication);
    // The title can only be turned back into a tag through the pop-up's items, so before the tab
    // is built the saved choice is passed over.
    if (saved && mMailAppPopUpButton) {
        if (LMMenuItem* item = mMailAppPopUpButton->itemWithTitle(saved->utf8()))
            return item->tag();
    }
    if (const int32_t tag = menuTagForCreator(OtherApplicationUtil::creatorForDefaultMailClient()))
        return tag;
    return kDefaultMailTag;
}

void KXShareToMail::savePreferredMailApp()
{
    // Without a selection the earlier saved choice is left as it is.
    if (!mMailAppPopUpButton || !mMailAppPopUpButton->selectedItem())
        return;
    LMUserDefaults::standardUserDefaults().setObject(mMailAppPopUpButton->titleOfSelectedItem().get(),
                                                     kPreferredMailApplication);
}

// Runs on the user's choice and also from shareWindowWillOpen, so opening the window saves the
// preference too, including a substitute picked because the preferred application is absent.
void KXShareToMail::chooseMailApp()
{
    savePreferredMailApp();
    LMMenuItem* item = mMailAppPopUpButton ? mMailAppPopUpButton->selectedItem() : nullptr;
    if (!item)
        return;
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    LMButton* tabButton = sheet->buttonForTabIdentifier("Mail");
    // If there is no picture of that name, the button keeps the one it has.
    if (LMRef<LMImage> image = KXImageUtil::imageNamed(scriptNameForMenuTag(static_cast<int32_t>(item->tag())));
        image && tabButton)
        tabButton->setImage(image.get());
}

void KXShareToMail::shareWindowWillOpen()
{
    if (mMailAppPopUpButton) {
        // Only installed applications can be chosen.
        for (int32_t i = 0; i < mMailAppPopUpButton->numberOfItems(); ++i) {
            LMMenuItem* item = mMailAppPopUpButton->itemAtIndex(i);
            item->setEnabled(mailApplicationExists(static_cast<int32_t>(item->tag())));
        }
        // The items' enabled states must be set before this point, because the fallback below
        // reads them. With Eudora saved but only Mail and Entourage installed, the tag goes from 2
        // to 0, and the loop passes the disabled items 1 and 2 and stops at 3.
        int32_t tag = preferredMailAppMenuTag();
        if (!mailApplicationExists(tag))
            tag = 0;
        for (int32_t i = 0; tag == 0 && i < mMailAppPopUpButton->numberOfItems(); ++i)
            if (mMailAppPopUpButton->itemAtIndex(i)->isEnabled())
                tag = static_cast<int32_t>(mMailAppPopUpButton->itemAtIndex(i)->tag());
        // Still 0 means that none of the applications is installed; then the selection, the saved
        // preference and the tab's picture stay unchanged.
        if (tag != 0) {
            mMailAppPopUpButton->selectItemWithTag(tag);
            chooseMailApp();
        }
    }
    if (mFileNameField) {
        // The name is set anew at each opening, replacing earlier edits. It is not cleaned here;
        // mailFileName does that when the movie is shared.
        std::string name = mailProjectName();
        if (name.empty())
            name = mailText("Share_DefaultFileName")->utf8();
        mFileNameField->setStringValue(name + ".mov");
    }
}

std::string KXShareToMail::estimateText(const std::string& description, double low, double high)
{
    // A high estimate of 0 stands for a single figure, so low takes its place and the size warning
    // still works. A low of 8,000,000 with a high of 0 becomes 11,200,000 for both after the
    // factor, which is above 10,240,000 and adds the warning.
    if (high == 0)
        high = low;
    low *= kMailEstimateFactor;
    high *= kMailEstimateFactor;
    std::string text = KXShareToKestrel::estimateText(description, low, high);
    // The text goes in as an argument and not as the format, so a percent sign in the description
    // stays as written.
    if (high > kLargeMailBytes)
        text = LMString::stringWithFormat("%@ %@", LMString::string(text).get(),
                                          mailText("ShareToMail_LargeMailMovieISPWarning").get())
                   ->utf8();
    return text;
}

void KXShareToMail::updateEstimatedSizeText()
{
    // Must be the same export kind as in shareMovie, or the estimate would describe a different
    // file.
    const auto estimate = KXShareWindowController::sharedInstance()->estimateForExportType(kKXExportToEmail);
    if (mMessageField)
        mMessageField->setStringValue(estimateText(estimate.description, estimate.low, estimate.high));
}

// "Trip" becomes "Trip.mov" and "Trip.MOV" stays as typed, because only a lower-case copy is
// compared. A name of just ".mov", or blanks before it, has an empty stem and gets the default
// name.
std::string KXShareToMail::mailFileName(const std::string& fieldText)
{
    LMRef<LMString> cleaned = StringUtil::stringWithBadCharactersRemovedFromFileName(LMString::string(fieldText).get());
    std::string name = cleaned ? cleaned->utf8() : std::string();
    std::string lower = name;
    // Taking the character as unsigned char matters: std::tolower is undefined for negative
    // values, which the bytes of non-ASCII UTF-8 text can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The length is tested first because size() - 4 would wrap around for a shorter name.
    const bool hasExtension = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".mov") == 0;
    const std::string stem = hasExtension ? name.substr(0, name.size() - 4) : name;
    if (stem.find_first_not_of(" \t") == std::string::npos)
        return mailText("Share_DefaultFileName")->utf8() + ".mov";
    return hasExtension ? name : name + ".mov";
}

// Exports first and sends only after a successful write. A cancel returns false silently, while
// other failures show an alert before returning false.
bool KXShareToMail::shareMovie(KXKSMovie* movie)
{
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    sheet->setProgressMessage(mailText("Share_CompressingMovie").get());
    std::string path;
    OSErr status = noErr;
    LMRef<LMString> folder = sheet->createFolderInSharedMoviesFolder("Email");
    if (folder) {
        path = (std::filesystem::path(folder->utf8()) /
                mailFileName(mFileNameField ? mFileNameField->stringValue()->utf8() : std::string()))
                   .string();
        status = sheet->exportMovieCopy(movie, path, true, true, kKXExportToEmail);
    }
    // The folder needs its own test: when it could not be made, status is still noErr, and the
    // general alert below then shows 0.
    if (!folder || status != noErr) {
        if (status == userCanceledErr)
            return false;
        if (status == dskFulErr)
            mailAlert(mailText("Share_DiskFullError_Title").get(), mailText("Share_DiskFullError_Msg").get());
        else
            mailAlert(mailText("ShareToMail_UnknownError_AlertTitle").get(),
                      LMString::stringWithFormat(mailText("ShareToMail_UnknownError_AlertMessage")->utf8().c_str(),
                                                 static_cast<int32_t>(status))
                          .get());
        return false;
    }
    if (KXPreferences::shouldBeepWhenExportCompletes())
        LMBeep();
    sendEmailWithFile(path);
    return true;
}

// On failure the alert is shown here, so callers only need to stop.
bool KXShareToMail::launchApplicationForMenuTag(int32_t tag)
{
    if (OtherApplicationUtil::launchAppWithCreator(creatorForMenuTag(tag)))
        return true;
    // Starts as an empty string so that the formats below have an object to print even without a
    // pop-up.
    LMRef<LMString> title = LMString::string("");
    if (mMailAppPopUpButton)
        if (LMMenuItem* item = mMailAppPopUpButton->itemAtIndex(mMailAppPopUpButton->indexOfItemWithTag(tag)))
            title = item->title();
    mailAlert(LMString::stringWithFormat(mailText("ShareToMail_CantLaunchEmailApp_AlertTitle")->utf8().c_str(),
                                         title.get())
                  .get(),
              LMString::stringWithFormat(mailText("ShareToMail_CantLaunchEmailApp_AlertMessage")->utf8().c_str(),
                                         title.get())
                  .get());
    return false;
}

// The application is launched before its script runs. A failure at either step is reported here
// and leaves the exported movie in its folder.
void KXShareToMail::sendEmailWithFile(const std::string& path)
{
    LMMenuItem* item = mMailAppPopUpButton ? mMailAppPopUpButton->selectedItem() : nullptr;
    const int32_t tag = item ? static_cast<int32_t>(item->tag()) : preferredMailAppMenuTag();
    if (!launchApplicationForMenuTag(tag))
        return;
    std::string subject = mailProjectName();
    if (subject.empty())
        subject = mailText("ShareToMail_DefaultSubject")->utf8();
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    sheet->setProgressMessage(mailText("Share_LaunchingMailApp").get());
    sheet->startIndeterminateThreadedAnimation();
    LMBundle* bundle = LMBundle::mainBundle();
    const auto scriptFile = bundle ? bundle->pathForResource(scriptNameForMenuTag(tag), "scpt") : std::nullopt;
    using Desc = LMVendraEventDescriptor;
    try {
        // A script missing from the application fails as one that cannot
        // be loaded.
        if (!scriptFile)
            LMException::raise(LMGenericException, "no mail script");
        AmbitVendraScript script = AmbitVendraScript::withContentsOfFile(scriptFile->string());
        // The handler takes its arguments by position: the subject first, the movie's path as the
        // only entry of the fourth, the localized "Cancel" last. A change in order or number has
        // to be made in the script of every application in the table.
        script.executeHandlerWithName("mail_images",
                                      {Desc::text(subject), Desc::text(""), Desc::number(1),
                                       Desc::list({Desc::text(path)}), Desc::list({Desc::text("")}),
                                       Desc::list({Desc::text("")}), Desc::text(mailText("Cancel")->utf8())});
    } catch (const LMException&) {
        mailAlert(mailText("ShareToMail_UnableToSendEmail_AlertTitle").get(), LMString::string("").get());
    }
}
