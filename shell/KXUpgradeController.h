#pragma once
// The update offer dialog: one offer's picture, title, description, a box
// that silences the offered version and up to three buttons, run modally.
// Its class operations keep the per-version silencing: the application's in
// its own "AskAboutUpgrades" preference, the suite's as dates in the suite's
// shared preferences domain.
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMImageView.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindowController.h"

#include <string>
#include <string_view>

// The suite's shared preferences domain.
inline constexpr std::string_view kKXHearthsuiteDomain = "Hearthsuite";

class KXUpgradeController : public LMWindowController {
public:
    KXUpgradeController();

    std::string windowLayoutName() const override { return "Upgrade"; }
    void awakeFromLayout() override;

    // Lays the dialog out for the offer, sets the box and runs it until a button ends it.
    void showUpgrade(LMDictionary* offer, bool checkboxState);
    void moreInfoClicked(LMObject* sender);
    void buyClicked(LMObject* sender);
    void cancelClicked(LMObject* sender);
    // Opens the web address under the offer's key; without one, the desktop's
    // software updater. An address that is not http or https, or cannot be
    // opened, beeps.
    void launchURL(std::string_view key);

    // The application's offers: whether the version may be offered.
    static bool askAboutUpgradeVersion(const LMString* version);
    static void setAskAboutUpgrade(bool ask, const LMString* version);
    // The suite's offers. With check, false only when silenced for good;
    // without, false while the stored date lies ahead.
    static bool askAboutHearthsuiteUpgradeVersion(const LMString* version, bool checkUserWantsUpdate);
    static void setAskAboutHearthsuiteUpgrade(bool ask, const LMString* version);

    // Outlets.
    LMRef<LMTextField> mProductTitle;
    LMRef<LMTextField> mProductDiscription;
    LMRef<LMImageView> mProductImage;
    LMRef<LMButton> mDontShowCheckbox;
    LMRef<LMButton> mCancelButton;
    LMRef<LMButton> mMoreInfoButton;
    LMRef<LMButton> mBuyNowButton;

private:
    void finishDialog();

    LMRef<LMDictionary> mUpdateInformation;
    LMView* mMoreInfoButtonSuperview = nullptr;
    LMRef<LMImage> mOriginalProductImage;
};
