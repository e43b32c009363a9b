/*
 * Sets up the share sheet's destinations and puts the Share menu into the menu bar. The program's
 * services are installed first, then one object per tab is registered with the sheet under its
 * identifier, and last the menu item that runs the sheet is made. The destinations are
 * function-level statics because the sheet is given plain pointers to them and uses them after
 * this function has returned.
 */
#include "share/sheet/KXShareMenu.h"

#include "media/KXKSMovie.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMMenu.h"
#include "share/burner/KXROMBurner.h"
#include "share/sheet/KXShareToBluetooth.h"
#include "share/camera/KXCameraExportController.h"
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
    // DV and HDV projects record to the camera once the sheet has ended.
    static KXShareToCamera camera;
    camera.setHDVExportAvailable(true);
    camera.setCameraExport([](int32_t preroll, int32_t postroll, bool selectionOnly, KXKSMovie* movie,
                              uint32_t options) {
        // The export starts from a delayed call, when the caller's own reference may be gone; the
        // copy of this one in the inner lambda keeps the movie until then.
        LMRef<KXKSMovie> kept(movie);
        LMPerformAfterDelay(
            [=] { KXCameraExportController::exportMovieToCamera(nullptr, preroll, postroll, selectionOnly, kept.get(),
                                                                options); },
            0.0);
    });
    // A tab that already has a controller keeps it, so a second call doesn't replace a
    // destination.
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
    // Checked after the registrations: without a menu bar the sheet still has its destinations.
    if (!mainMenu)
        return;
    const std::string title = StringUtil::localizedString("menuShare")->utf8();
    auto share = LMMake<LMMenu>(title);
    share->addItemWithTitle(StringUtil::localizedString("menuShareMovie")->utf8(), nullptr, "")
        ->setHandler([](LMMenuItem*) { KXShareWindowController::runShareWindow(); });
    mainMenu->addItemWithTitle(title, nullptr, "")->setSubmenu(share.get());
}
