/*
 * Takes the open project from menu command to finished data disc. burnProjectToDisc saves and
 * measures the package and, if it fits, hands over to doBurnProjectToDisc, which settles on a
 * drive and medium and starts the burn thread. The calling thread then stays in followBurn until
 * the burn ends, and burnDidFinish joins the thread and reports. The two threads share atomic
 * flags for progress, Stop and completion, plus a failure text that is read only after the join.
 * Each way out goes through letGo, so the methods that call it hold a reference to the burner
 * themselves.
 */
#include "share/burner/KXROMBurner.h"

#include "core/RKProject.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "shell/KXAppController.h"
#include "shell/KXNewTrashController.h"
#include "shell/KXProgressPanelController.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <chrono>
#include <filesystem>

namespace {

LMRef<LMString> burnText(std::string_view key)
{
    return StringUtil::localizedString(key);
}

// The title and button labels are passed as string keys and looked up here, while the message must
// already be localized text. An empty alternate key passes null for the second button, and callers
// detect consent by comparing the result with LMAlertDefaultReturn.
int32_t burnAlert(std::string_view titleKey, const LMString* message, std::string_view defaultKey = "OK",
                  std::string_view alternateKey = "")
{
    return LMRunAlertPanel(burnText(titleKey).get(), message, burnText(defaultKey).get(),
                           alternateKey.empty() ? nullptr : burnText(alternateKey).get(), nullptr);
}

// Shared by the capacity check and the set-up loop, so both agree on which drives are usable.
bool counts(const DRDeviceInfo& device)
{
    return device.supportLevel != DRSupportLevel::Unsupported;
}

} // namespace

void KXInstallROMBurner()
{
    KXInstallDiscBurnerMaker([] { return LMRef<KXDiscBurnerObject>(LMMake<KXROMBurner>().get()); });
}

KXROMBurner::~KXROMBurner()
{
    // Destroying a std::thread that is still joinable terminates the process, so a burn in
    // progress is waited for here.
    if (mBurnThread.joinable())
        mBurnThread.join();
}

void KXROMBurner::letGo()
{
    // The identity check keeps this burner from clearing a different one that the controller may
    // hold by now.
    if (KXAppController* app = KXAppController::sharedInstance(); app && app->burner() == this)
        app->setBurner(nullptr);
}

uint64_t KXROMBurner::largestBurnerSize(const std::vector<DRDeviceInfo>& devices)
{
    uint64_t size = 0;
    for (auto device = devices.rbegin(); device != devices.rend(); ++device) {
        if (!counts(*device))
            continue;
        // DVD is tested first, so a drive that writes both kinds counts with its larger capacity.
        // A CD-only drive next to a DVD writer gives 4700 * 1,048,576 = 4,928,307,200 bytes,
        // whatever their order. A usable drive that writes neither adds nothing, so the result can
        // be 0 even when the list is not empty.
        if (device->canWriteDVD)
            size = std::max(size, kDVDCapacity);
        else if (device->canWriteCD)
            size = std::max(size, kCDCapacity);
    }
    return size;
}

KXROMBurner::Fit KXROMBurner::fitForProject(uint64_t projectBytes, uint64_t essentialBytes, int64_t trashBytes,
                                            uint64_t capacity)
{
    // A package larger than the disc is never burnt, even when all of it
    // is essential: the disc would not hold it.
    if (projectBytes <= capacity)
        return Fit::Burn;
    // A package no larger than its essential part has nothing to shed, so the trash size is not
    // considered.
    if (projectBytes <= essentialBytes)
        return Fit::TooBigSorry;
    // Signed arithmetic lets the difference go below zero; unsigned, a trash size above the
    // essential size would wrap to a huge number.
    const int64_t withoutTrash = static_cast<int64_t>(essentialBytes) - trashBytes;
    return withoutTrash > static_cast<int64_t>(capacity) ? Fit::TooBigTrash : Fit::TooBigSorry;
}

// Writes promptKey only when it returns false, so the caller's default text survives otherwise.
bool KXROMBurner::mediaIsSuitable(uint64_t projectBytes, const DRMediaInfo& media, std::string* promptKey)
{
    const bool cd = media.type == DRMediaType::CDR || media.type == DRMediaType::CDRW;
    const bool recordable = cd || media.type == DRMediaType::DVDR || media.type == DRMediaType::DVDRW ||
                            media.type == DRMediaType::DVDPlusRW;
    if (!recordable) {
        *promptKey = "burnDVDROMnonrecordableMedia-msg";
        return false;
    }
    bool suitable = true;
    // Only CDs are measured against the package: 700 * 1,048,576 bytes exceeds the 660 * 1,048,576
    // limit and is refused on a CD, but passes this test on a DVD.
    if (projectBytes > kCDCapacity && cd) {
        *promptKey = "burnDVDROMmediaTooSmall-msg";
        suitable = false;
    }
    // This check runs even after the size check has failed, and its prompt replaces that one: a
    // used CD that is also too small is reported as not blank. Exactly 100 used blocks still
    // passes, while exactly 9999 free blocks does not.
    if (media.blocksUsed > kBlankUsedBlocks || media.blocksFree <= kBlankFreeBlocks) {
        *promptKey = "burnDVDROMmediaNotBlank-msg";
        return false;
    }
    return suitable;
}

std::string KXROMBurner::discNameForProject(const std::string& projectName)
{
    return projectName + burnText("burnDVDROMnamefordisc")->utf8();
}

void KXROMBurner::burnProjectToDisc()
{
    // letGo may drop the controller's reference, so this one keeps the object alive until the
    // method returns.
    LMRef<KXROMBurner> self(this);
    _RKProject* project = RKGetProject();
    // Saving comes before measuring, so the size is taken after the save has succeeded.
    if (!project || !KXProject::saveProject(project)) {
        letGo();
        return;
    }
    uint64_t essential = 0;
    mProjSize = KXProject::projectSizeInBytes(project, &essential);
    const uint64_t capacity = largestBurnerSize(DRDevices());
    if (capacity == 0) {
        burnAlert("burnDVDROMnoDrive-title", burnText("burnDVDROMnoDrive-msg").get());
        letGo();
        return;
    }
    if (burnAlert("burnDVDROMexplain-title", burnText("burnDVDROMexplain-msg").get(), "OK", "Cancel") !=
        LMAlertDefaultReturn) {
        letGo();
        return;
    }
    switch (fitForProject(mProjSize, essential, KXNewTrashController::currentTrashSize(), capacity)) {
    case Fit::Burn:
        // No letGo here, because doBurnProjectToDisc calls it on each of its own endings.
        doBurnProjectToDisc();
        return;
    case Fit::TooBigTrash:
        burnAlert("burnDVDROMtooBig-title", burnText("burnDVDROMtooBigTrash-msg").get());
        break;
    case Fit::TooBigSorry:
        burnAlert("burnDVDROMtooBig-title", burnText("burnDVDROMtooBigSorry-msg").get());
        break;
    }
    letGo();
}

void KXROMBurner::doBurnProjectToDisc()
{
    LMRef<KXROMBurner> self(this);
    _RKProject* project = RKGetProject();
    LMRef<LMString> name = project ? KXProject::projectName(project) : nullptr;
    LMRef<LMString> folder = project ? KXProject::projectFolderPath(project) : nullptr;
    // Also covers a missing project, since the folder is then null too.
    if (!folder) {
        burnAlert("burnDVDROMfailed-title",
                  LMString::stringWithFormat(burnText("burnDVDROMfailed-msg")->utf8().c_str(),
                                             LMString::string("no project folder").get())
                      .get());
        letGo();
        return;
    }
    // The set-up: the first usable burner, its medium checked until it
    // fits or the user cancels.
    std::string address;
    for (;;) {
        // The drives are listed again on every pass, so one connected or removed while the prompt
        // was up is taken into account.
        std::vector<DRDeviceInfo> devices = DRDevices();
        const auto device = std::find_if(devices.begin(), devices.end(), counts);
        if (device == devices.end()) {
            burnAlert("burnDVDROMnoDrive-title", burnText("burnDVDROMnoDrive-msg").get());
            letGo();
            return;
        }
        DRMediaInfo media;
        // Stays in place when the drive cannot be opened, because mediaIsSuitable is then not
        // called.
        std::string prompt = "burnDVDROMnonrecordableMedia-msg";
        const bool opened = DRDeviceAtAddress(device->address, &media).has_value();
        if (opened && mediaIsSuitable(mProjSize, media, &prompt)) {
            if (burnAlert("burnDVDROMsetup-title",
                          LMString::stringWithFormat(burnText("burnDVDROMsetup-msg")->utf8().c_str(),
                                                     LMString::string(device->name).get())
                              .get(),
                          "burnDVDROMburn-button", "Cancel") != LMAlertDefaultReturn) {
                letGo();
                return;
            }
            address = device->address;
            break;
        }
        if (burnAlert("burnDVDROMsetup-title", burnText(prompt).get(), "burnDVDROMtryAgain-button", "Cancel") !=
            LMAlertDefaultReturn) {
            letGo();
            return;
        }
    }
    const std::string volume = discNameForProject(name ? name->utf8() : std::string());
    const std::string package = folder->utf8();
    // The shared state is reset before the thread starts; a leftover mBurnDone would end
    // followBurn's loop at once.
    mBurnDone = false;
    mStopWanted = false;
    mFraction = 0;
    mWriting = false;
    // The strings are captured by copy but the burner by plain pointer, so the object must outlive
    // the thread; the join in burnDidFinish ensures that.
    mBurnThread = std::thread([this, address, volume, package] {
        mFailure = DRBurnFolder(address, volume, package, [this](const DRBurnProgress& progress) {
            mFraction = progress.fraction;
            mWriting = progress.writing;
            // Carries the Stop request from the window's loop back to the burn as the callback's
            // result.
            return !mStopWanted;
        });
        // Set last, after mFailure has been stored, as it ends the loop in followBurn.
        mBurnDone = true;
    });
    followBurn(volume);
    burnDidFinish();
}

void KXROMBurner::followBurn(const std::string& volume)
{
    // The progress window, a sheet on the project window while the burn
    // runs on its thread: the bar, what the burner does, and Stop.
    LMRef<KXProgressPanelController> panel = KXProgressPanelController::panel(
        LMString::stringWithFormat(burnText("burnDVDROMprogress-title")->utf8().c_str(), LMString::string(volume).get())
            .get(),
        nullptr, burnText("burnDVDROMpreparing").get(), false, 1.0, true);
    if (panel)
        panel->showWindow();
    bool writing = false;
    bool stopping = false;
    // Without a panel the loop still waits for the burn, just with nothing to show and no way to
    // stop.
    while (!mBurnDone) {
        if (panel) {
            if (!stopping && panel->cancelHasBeenRequested()) {
                stopping = true;
                mStopWanted = true;
                panel->setLowerText(burnText("burnDVDROMstopping").get());
                if (LMButton* stop = panel->cancelButton())
                    stop->setEnabled(false);
            }
            // Skipped once stopping, so the stopping text is not overwritten; the local flag makes
            // the text change happen once.
            if (!stopping && mWriting && !writing) {
                writing = true;
                panel->setLowerText(burnText("burnDVDROMwriting").get());
            }
            panel->setValue(mFraction);
            panel->beResponsive();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (panel)
        panel->closeWindow();
}

void KXROMBurner::burnDidFinish()
{
    LMRef<KXROMBurner> self(this);
    // After the join mFailure can be read without a lock, and isBurning turns false.
    mBurnThread.join();
    // A burn the user stopped needs no word on it.
    if (mFailure.empty())
        burnAlert("burnDVDROMdone-title", burnText("burnDVDROMdone-msg").get());
    else if (!mStopWanted)
        burnAlert("burnDVDROMfailed-title",
                  LMString::stringWithFormat(burnText("burnDVDROMfailed-msg")->utf8().c_str(),
                                             LMString::string(mFailure).get())
                      .get());
    letGo();
}
