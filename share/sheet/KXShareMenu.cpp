#include "share/sheet/KXShareMenu.h"

#include "platform/loom/views/LMMenu.h"
#include "share/burner/KXROMBurner.h"
#include "share/sheet/KXShareToBluetooth.h"
#include "share/sheet/KXShareToCamera.h"
#include "share/sheet/KXShareToKestrel.h"
#include "share/sheet/KXShareToMail.h"
#include "share/sheet/KXShareToPlatterly.h"
#include "share/sheet/KXShareToPagora.h"
#include "share/sheet/KXShareWindowController.h"
#include "shell/StringUtil.h"

void KXAddShareMenuItems(LMMenu* mainMenu, KXShareSheetServices* services)
{
    KXShareWindowController::setServices(services);
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    static KXShareToKestrel movieFile;
    static KXShareToPlatterly discAuthoring;
    // The camera export has not joined the program: the tab tells so.
    static KXShareToCamera camera;
    if (!sheet->controllerForTabIdentifier("Camera"))
        sheet->setController("Camera", &camera);
    if (!sheet->controllerForTabIdentifier("Kestrel"))
        sheet->setController("Kestrel", &movieFile);
    if (!sheet->controllerForTabIdentifier("Platterly"))
        sheet->setController("Platterly", &discAuthoring);
    // The web page: the member's account and storage are settings.
    static KXShareToPagora webPage;
    if (!sheet->controllerForTabIdentifier("Pagora"))
        sheet->setController("Pagora", &webPage);
    // File > Burn Project to Disc…
    KXInstallROMBurner();
    static KXShareToMail mail;
    if (!sheet->controllerForTabIdentifier("Mail"))
        sheet->setController("Mail", &mail);
    // Phones over Bluetooth.
    static KXShareToBluetooth phone;
    if (!sheet->controllerForTabIdentifier("Bluetooth"))
        sheet->setController("Bluetooth", &phone);
    if (!mainMenu)
        return;
    const std::string title = StringUtil::localizedString("menuShare")->utf8();
    auto share = LMMake<LMMenu>(title);
    share->addItemWithTitle(StringUtil::localizedString("menuShareMovie")->utf8(), nullptr, "")
        ->setHandler([](LMMenuItem*) { KXShareWindowController::runShareWindow(); });
    mainMenu->addItemWithTitle(title, nullptr, "")->setSubmenu(share.get());
}
