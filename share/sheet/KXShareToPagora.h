#pragma once
// The web-page destination (the "Pagora" tab): checks the member's account
// and storage (KXPagoraPreflight), writes the movie into the "Pagora" folder
// of "Shared Movies" as a web movie with chapters, uploads it to the
// member's Vaultbox over WebDAV while the sheet stays open on its progress
// tab (KXPagoraPublisher), and once the upload has been stored opens the
// service's page-publishing address in the user's browser. The tab holds
// the movie's file name, the size estimate and a button to buy more storage.
//
// Addresses are settings: the configuration under
// "ShareToPagora_ConfigurationURL" (its upload, publishing and buying
// formats come from there), the storage under "LumenetVaultboxURL", the
// sign-up and upgrade pages under "LumenetSignUpURL" and "LumenetUpgradeURL";
// all are https by default.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMTextField.h"
#include "share/pagora/KXPagoraPreflight.h"
#include "share/pagora/KXPagoraPublisher.h"
#include "share/pagora/LNWebDAVKit.h"
#include "share/sheet/KXShareTabController.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class KXShareToPagora : public KXShareTabController,
                        private torvel::share::KXPagoraPreflightServices,
                        private torvel::share::KXPagoraSheetServices,
                        private torvel::share::KXPagoraHostServices {
public:
    // The client defaults to the process's own.
    explicit KXShareToPagora(torvel::share::DAVAccess* client = nullptr);
    ~KXShareToPagora() override;

    void shareWindowWillOpen() override;
    void updateEstimatedSizeText() override;
    bool canEnableShareButton() override { return true; }
    bool supportsSharingSelection() override { return true; }
    bool wantsDeinterlace() override { return false; }
    bool shouldKeepWindowOpenAfterSharing() override { return true; }
    // The preflight, the export, then the upload: YES once the upload has
    // been queued (the sheet stays open until it ends).
    bool shareMovie(KXKSMovie* movie) override;
    void requestAbort() override;
    LMRef<LMView> makeTabView(LMRect frame) override;

    // The tab's button: the service's page for buying storage in the browser.
    void buyMoreSpace();

    std::string fileName() const;
    void setFileName(const std::string& name);
    std::string estimatedSizeText() const;
    torvel::share::KXPagoraPublisher& publisher() noexcept { return mPublisher; }

    // The desktop's opener (tests put in their own); false when refused.
    using Opener = std::function<bool(const std::string& target)>;
    void setOpener(Opener opener) { mOpener = std::move(opener); }
    // The alert panel (tests put in their own answer): the index of the
    // button pressed, 0 for the default.
    using AlertRunner = std::function<int(const std::string& title, const std::string& message,
                                          const std::vector<std::string>& buttons)>;
    void setAlertRunner(AlertRunner runner) { mAlertRunner = std::move(runner); }

private:
    // Preflight services.
    void beep() override;
    int runAlert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) override;
    bool openFile(const std::string& path) override;
    int32_t respondToUserInterface() override;
    double secondsSinceStartup() override;
    void waitForSeconds(double seconds) override;
    std::optional<torvel::share::KXPagoraConfiguration> loadConfiguration() override;
    std::string applicationID() override;
    // Sheet services.
    void setProgressMessage(const std::string& text) override;
    void setProgressValue(double percent) override;
    void startIndeterminateThreadedAnimation() override;
    void sharingDidFinishCloseWindow() override;
    // Host services.
    void runAlert(const std::string& title, const std::string& message) override;
    bool openURL(const std::string& url) override;
    void performOnMainThread(std::function<void()> work) override;

    // Writes the movie at the path; the write's status, *cancelled set when
    // the user stopped it. A failed or cancelled write leaves no file.
    int16_t exportMovie(KXKSMovie* movie, const std::string& path, bool* cancelled);

    torvel::share::DAVAccess& mClient;
    torvel::share::LNWebDAVKit mKit;
    torvel::share::KXPagoraPreflight mPreflight;
    torvel::share::KXPagoraPublisher mPublisher;
    LMRef<LMTextField> mFileNameField;
    LMRef<LMTextField> mMessageField;
    LMRef<LMButton> mBuyMoreSpaceButton;
    std::string mPendingFileName;
    Opener mOpener;
    AlertRunner mAlertRunner;
};
