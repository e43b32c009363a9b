/*
 * Runs the modal dialog for one update offer and records whether the offered version may be shown
 * again. The constructor registers a builder that makes the views and stores them in the
 * controller; showUpgrade then fills, measures and places them for the offer at hand and blocks in
 * the modal loop. Each button handler goes through finishDialog, which ends the loop and stores
 * the box's state, and two of them go on to launchURL. They read the offer from
 * mUpdateInformation, which showUpgrade sets first. The silencing operations are static and share
 * state only through the preferences.
 */
#include "shell/KXUpgradeController.h"

#include "platform/flint/FLProcesses.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXPreferences.h"
#include "shell/KXUpgradeChecker.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The dialog as laid out before an offer is shown.
constexpr float kLayoutWidth = 500;
constexpr float kLayoutHeight = 230;
constexpr float kTextLeft = 112;
constexpr float kTextWidth = 368;
constexpr float kButtonHeight = 32;
// With a layout 230 high and buttons 32 high, 184 leaves 14 points under the row, the margin
// showUpgrade keeps for a window of any height.
constexpr float kButtonRowTop = 184;  // from the top of the content
constexpr float kMinButtonWidth = 82;
constexpr double kSuiteQuietSeconds = 7.0 * 24 * 60 * 60;

// A missing title is measured as empty text. The row estimate and the button frames in showUpgrade
// both start from this width: a title of 100 points counts as 116 here and as 128 in the row.
float fittedTitleWidth(const LMButton* button)
{
    LMStringAttributes attributes;
    attributes.font = button->font();
    LMRef<LMString> title = button->title();
    return LMStringSize(title ? title->utf8() : std::string(), attributes).width + 16;
}

// A value that is missing or not a string comes back as empty text. The present flag tells such an
// entry from a string that is there but empty, a difference the button labels and launchURL depend
// on.
std::string offerString(const LMDictionary* offer, std::string_view key, bool* present = nullptr)
{
    auto* value = offer ? LMCast<LMString>(offer->objectForKey(key)) : nullptr;
    if (present)
        *present = value != nullptr;
    return value ? value->utf8() : std::string();
}

// Only a number can set a flag: a string such as "YES" fails the cast and counts as false, as does
// a missing key.
bool offerFlag(const LMDictionary* offer, std::string_view key)
{
    auto* value = offer ? LMCast<LMNumber>(offer->objectForKey(key)) : nullptr;
    return value && value->boolValue();
}

// View origins lie at the bottom left, so a distance from the top becomes kLayoutHeight minus top
// minus height: the picture's 230 - 100 puts its 80 points 20 below the top edge. The frames are a
// starting point, as showUpgrade lays the views out again for its offer.
LMRef<LMWindow> buildUpgradeWindow(LMObject* owner)
{
    auto* controller = dynamic_cast<KXUpgradeController*>(owner);
    // The builder writes straight into the controller's outlets, so an owner of another type, or
    // none, has to stop it here.
    if (!controller)
        LMException::raise(LMGenericException, "the update dialog's layout needs its controller");
    auto window = LMMake<LMPanel>(LMMakeRect(0, 0, kLayoutWidth, kLayoutHeight), LMTitledWindowMask);
    LMView* content = window->contentView();
    controller->mProductImage = LMMake<LMImageView>(LMMakeRect(20, kLayoutHeight - 100, 80, 80));
    controller->mProductImage->setImageScaling(LMScaleNone);
    content->addSubview(controller->mProductImage.get());
    controller->mProductTitle = LMTextField::labelWithString("", LMMakeRect(kTextLeft, kLayoutHeight - 40, kTextWidth, 20));
    controller->mProductTitle->setFont(LMFont::boldSystemFontOfSize(LMFont::systemFontSize()).get());
    content->addSubview(controller->mProductTitle.get());
    controller->mProductDiscription =
        LMTextField::labelWithString("", LMMakeRect(kTextLeft, kLayoutHeight - 96, kTextWidth, 40));
    content->addSubview(controller->mProductDiscription.get());
    controller->mDontShowCheckbox = LMMake<LMButton>(LMMakeRect(kTextLeft, kLayoutHeight - 130, kTextWidth, 22), LMSwitchButton);
    content->addSubview(controller->mDontShowCheckbox.get());
    const float row = kLayoutHeight - kButtonRowTop - kButtonHeight;
    controller->mMoreInfoButton = LMMake<LMButton>(LMMakeRect(kTextLeft, row, 110, kButtonHeight));
    controller->mMoreInfoButton->setTitle(StringUtil::localizedString("WebUpgradeMoreInfo")->utf8());
    controller->mBuyNowButton = LMMake<LMButton>(LMMakeRect(kLayoutWidth - 122, row, 110, kButtonHeight));
    controller->mBuyNowButton->setTitle(StringUtil::localizedString("WebUpgradeGetIt")->utf8());
    controller->mCancelButton = LMMake<LMButton>(LMMakeRect(kLayoutWidth - 232, row, 110, kButtonHeight));
    controller->mCancelButton->setTitle(StringUtil::localizedString("Cancel")->utf8());
    for (LMButton* button : {controller->mMoreInfoButton.get(), controller->mBuyNowButton.get(), controller->mCancelButton.get()})
        content->addSubview(button);
    // The handlers hold the controller as a plain pointer: it owns these buttons, and a counted
    // reference back to it would make a cycle.
    controller->mMoreInfoButton->setActionHandler([controller](LMObject* s) { controller->moreInfoClicked(s); });
    controller->mBuyNowButton->setActionHandler([controller](LMObject* s) { controller->buyClicked(s); });
    controller->mCancelButton->setActionHandler([controller](LMObject* s) { controller->cancelClicked(s); });
    return window;
}

} // namespace

KXUpgradeController::KXUpgradeController()
{
    // The static's initializer runs once per process, so further controllers do not register the
    // layout again. The name must match what windowLayoutName returns.
    static const bool registered = [] {
        LMLayout::registerLayout("Upgrade", buildUpgradeWindow);
        return true;
    }();
    (void)registered;
}

void KXUpgradeController::awakeFromLayout()
{
    // The more-information button is held here, so it survives being taken out of its view.
    mMoreInfoButtonSuperview = nullptr;
}

// The order of the steps matters: button titles fix the row's width, that width fixes how the text
// wraps, the text heights fix where the row goes, and only then is the window height known that
// every frame is computed from. Without a window or an offer it returns and shows nothing.
void KXUpgradeController::showUpgrade(LMDictionary* offer, bool checkboxState)
{
    LMWindow* dialog = window();
    if (!dialog || !offer)
        return;
    // Held by a counted reference, because the button handlers read the offer's version and
    // addresses from it during the modal run.
    mUpdateInformation = LMRef<LMDictionary>(offer);
    LMView* content = dialog->contentView();

    // 1. Button titles and the row's width.
    bool present = false;
    std::string label = offerString(offer, "button A label", &present);
    // Saved now, because present is overwritten by the two labels that follow.
    const bool moreInfo = present;
    if (moreInfo) {
        mMoreInfoButton->setTitle(label);
        // A set pointer means an earlier offer without this label took the button out, so it goes
        // back into the same view.
        if (mMoreInfoButtonSuperview) {
            mMoreInfoButtonSuperview->addSubview(mMoreInfoButton.get());
            mMoreInfoButtonSuperview = nullptr;
        }
    } else if (mMoreInfoButton->superview()) {
        // The parent is noted before the removal, while superview() still gives it. If the button
        // is already out, this branch is skipped and the noted parent stays.
        mMoreInfoButtonSuperview = mMoreInfoButton->superview();
        mMoreInfoButton->removeFromSuperview();
    }
    if (label = offerString(offer, "button B label", &present); present)
        mBuyNowButton->setTitle(label);
    if (label = offerString(offer, "cancel button label", &present); present)
        mCancelButton->setTitle(label);
    auto rowShare = [](const LMButton* b) { return std::ceil(std::max(fittedTitleWidth(b) + 12, kMinButtonWidth)); };
    // Three titles of 100 points give 128 + 50 + 128 + 12 + 128 = 446, more than kTextWidth, so
    // the text and the window widen with the buttons.
    const float rowWidth = (moreInfo ? rowShare(mMoreInfoButton.get()) + 50 : 0) + rowShare(mBuyNowButton.get()) + 12 +
                           rowShare(mCancelButton.get());

    // 2. The picture, or the application's icon.
    if (!mOriginalProductImage)
        mOriginalProductImage = mProductImage->image() ? LMRef<LMImage>(mProductImage->image())
                                                       : LMImage::imageNamed("LMApplicationIcon");
    // Never an earlier offer's picture: a blank one when even the icon is missing.
    if (!mOriginalProductImage)
        mOriginalProductImage = LMImage::imageWithSize(LMMakeSize(80, 80));
    auto* picture = LMCast<LMImage>(offer->objectForKey("image"));
    mProductImage->setImage(picture ? picture : mOriginalProductImage.get());

    // 3-5. Title, description and box, laid out from the top (heights first).
    const float titleWidth = std::max(rowWidth, kTextWidth);
    mProductTitle->setStringValue(offerString(offer, "title"));
    mProductTitle->setFrame(LMMakeRect(kTextLeft, 0, titleWidth, 20));
    mProductTitle->sizeToFit();
    // Fitting may change the width as well, so just the fitted height is kept and the full width
    // is put back.
    mProductTitle->setFrameSize(LMMakeSize(titleWidth, mProductTitle->frame().size.height));
    const float width = std::max(titleWidth, kTextWidth);
    mProductDiscription->setStringValue(offerString(offer, "description"));
    mProductDiscription->setFrame(LMMakeRect(kTextLeft, 0, width, 20));
    mProductDiscription->sizeToFit();
    mProductDiscription->setFrameSize(LMMakeSize(width, mProductDiscription->frame().size.height));
    mDontShowCheckbox->setTitle(offerString(offer, "checkbox label"));
    mDontShowCheckbox->setState(checkboxState ? LMOnState : LMOffState);
    const float boxWidth = std::ceil(fittedTitleWidth(mDontShowCheckbox.get()) + 24);
    const float titleTop = 20;
    // With a title 20 high and a description 40 high, the description starts at 20 + 20 + 16 = 56,
    // the box at 56 + 40 + 16 = 112 and the row at 112 + 22 + 14 = 148.
    const float descriptionTop = titleTop + mProductTitle->frame().size.height + 16;
    const float boxTop = descriptionTop + mProductDiscription->frame().size.height + 16;
    const float boxHeight = 22;
    const float rowTop = boxTop + boxHeight + 14;

    // 8. The window: as wide as the text needs, grown downward by as much as the row moved.
    const float windowWidth = width + 132;
    // The difference may be negative: a row at 148 gives 230 + (148 - 184) = 194, shorter than the
    // layout, with 194 - 148 - 32 = 14 points left below the buttons.
    const float windowHeight = kLayoutHeight + (rowTop - kButtonRowTop);
    dialog->setContentSize(LMMakeSize(windowWidth, windowHeight));
    content->setFrameSize(LMMakeSize(windowWidth, windowHeight));
    // Tops are counted downward but origins upward, hence the flip by windowHeight: the picture,
    // with top 20 and height 80 in a window 194 high, gets its origin at 94.
    auto place = [&](LMView* view, float left, float top, float w, float h) {
        view->setFrame(LMMakeRect(left, windowHeight - top - h, w, h));
    };
    place(mProductImage.get(), 20, 20, 80, 80);
    place(mProductTitle.get(), kTextLeft, titleTop, titleWidth, mProductTitle->frame().size.height);
    place(mProductDiscription.get(), kTextLeft, descriptionTop, width, mProductDiscription->frame().size.height);
    place(mDontShowCheckbox.get(), kTextLeft, boxTop, boxWidth, boxHeight);

    // 6. The row: more information at the text's edge, buy 12 points in from the right, cancel before it.
    auto buttonWidth = [](const LMButton* b) { return std::max(fittedTitleWidth(b), kMinButtonWidth) + 12; };
    const float buyWidth = buttonWidth(mBuyNowButton.get());
    const float cancelWidth = buttonWidth(mCancelButton.get());
    // Worked inward from the right edge: in a window 500 wide with both buttons at their least
    // width of 94, buy starts at 394 and cancel at 300.
    const float buyLeft = windowWidth - 12 - buyWidth;
    place(mBuyNowButton.get(), buyLeft, rowTop, buyWidth, kButtonHeight);
    place(mCancelButton.get(), buyLeft - cancelWidth, rowTop, cancelWidth, kButtonHeight);
    if (moreInfo)
        place(mMoreInfoButton.get(), kTextLeft, rowTop, buttonWidth(mMoreInfoButton.get()), kButtonHeight);

    // 7. Return and Escape.
    auto keys = [&](LMButton* button, const char* defaultKey, const char* alternateKey) {
        // The default flag wins when an offer sets both. With neither, the key is cleared, since
        // the buttons are reused and would keep an earlier offer's key.
        button->setKeyEquivalent(offerFlag(offer, defaultKey) ? "\r" : offerFlag(offer, alternateKey) ? "\x1b" : "");
    };
    keys(mMoreInfoButton.get(), "button A default", "button A alternate");
    keys(mBuyNowButton.get(), "button B default", "button B alternate");
    keys(mCancelButton.get(), "cancel button default", "cancel button alternate");

    // 9. Run until a button ends it.
    dialog->setTitle(StringUtil::localizedString("WebUpgradeDialogTitle").get());
    dialog->center();
    LMApplication& app = LMApplication::sharedApplication();
    dialog->makeKeyAndOrderFront(nullptr);
    // Blocks until finishDialog calls stopModal; the window is taken off the screen only after
    // that.
    app.runModalForWindow(dialog);
    dialog->orderOut(nullptr);
}

// All three buttons end here, so the box counts whichever one is pressed. An unticked box stores
// an answer too, which for a suite offer starts a quiet week.
void KXUpgradeController::finishDialog()
{
    const bool ask = mDontShowCheckbox->state() != LMOnState;
    LMApplication::sharedApplication().stopModal();
    LMRef<LMString> version = LMString::string(offerString(mUpdateInformation.get(), "new product version"));
    if (KXIsSuiteUpgradeItem(mUpdateInformation.get()))
        setAskAboutHearthsuiteUpgrade(ask, version.get());
    else
        setAskAboutUpgrade(ask, version.get());
}

void KXUpgradeController::moreInfoClicked(LMObject*)
{
    // The loop is stopped and the choice stored before the address is tried, so a failed launch
    // loses neither.
    finishDialog();
    launchURL("button A URL");
}

void KXUpgradeController::buyClicked(LMObject*)
{
    finishDialog();
    launchURL("button B URL");
}

void KXUpgradeController::cancelClicked(LMObject*)
{
    finishDialog();
}

void KXUpgradeController::launchURL(std::string_view key)
{
    bool present = false;
    // An entry that is not a string counts as absent and takes the updater path, while an empty
    // string is present and goes on to the address check.
    const std::string address = offerString(mUpdateInformation.get(), key, &present);
    if (!present) {
        // No address: the desktop's software updater, where there is one.
        if (FLLaunchProgram("gnome-software", {"--mode=updates"}) != noErr) {
            std::fprintf(stderr, "Torvel: no software updater could be started\n");
            LMBeep();
        }
        return;
    }
    // Only web addresses are opened.
    if (!KXIsWebAddress(address) || FLOpenWithDesktop(address) != noErr) {
        // Two cases end here: an address KXIsWebAddress refused, which is then not handed to the
        // desktop at all, and one the desktop failed to open.
        std::fprintf(stderr, "Torvel: the offer's address could not be opened\n");
        LMBeep();
    }
}

bool KXUpgradeController::askAboutUpgradeVersion(const LMString* version)
{
    return KXPreferences::shouldAskAboutUpgradeForVers(version);
}

void KXUpgradeController::setAskAboutUpgrade(bool ask, const LMString* version)
{
    KXPreferences::setAskAboutUpgrade(ask, version);
    KXPrefsSynchronize();
}

bool KXUpgradeController::askAboutHearthsuiteUpgradeVersion(const LMString* version, bool checkUserWantsUpdate)
{
    LMRef<LMObject> stored = LMUserDefaults::standardUserDefaults().objectForKeyInDomain("AskAboutUpgrades", kKXHearthsuiteDomain);
    auto* offers = LMCast<LMDictionary>(stored.get());
    auto* date = offers && version ? LMCast<LMDate>(offers->objectForKey(version)) : nullptr;
    // No usable date, be it a null version, a version without an entry or a stored value of
    // another type, means nothing silences the offer.
    if (!date)
        return true;
    // The far date is the mark for good silencing. Two days after an unticked box the stored date
    // lies five days ahead: with the check the answer is true, as that is before distantFuture;
    // without it false, as the date has not passed.
    if (checkUserWantsUpdate)
        return date->timeIntervalSinceReferenceDate() < LMDate::distantFuture()->timeIntervalSinceReferenceDate();
    return date->timeIntervalSinceNow() <= 0;
}

void KXUpgradeController::setAskAboutHearthsuiteUpgrade(bool ask, const LMString* version)
{
    if (!version)
        return;
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    LMRef<LMObject> stored = defaults.objectForKeyInDomain("AskAboutUpgrades", kKXHearthsuiteDomain);
    auto* old = LMCast<LMDictionary>(stored.get());
    // The stored dictionary is copied and extended, so the dates of other versions survive; a
    // stored value of another type is replaced by a fresh dictionary.
    LMRef<LMMutableDictionary> offers = old ? old->mutableCopy() : LMMutableDictionary::dictionary();
    offers->setObject(ask ? LMDate::dateWithTimeIntervalSinceNow(kSuiteQuietSeconds) : LMDate::distantFuture(),
                      version->utf8());
    defaults.setObjectInDomain(offers.get(), "AskAboutUpgrades", kKXHearthsuiteDomain);
    defaults.synchronize();
}
