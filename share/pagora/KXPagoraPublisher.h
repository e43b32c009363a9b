#pragma once
// The upload-and-publish part of the web-page destination: checks the free
// space on the member's storage volume, queues the upload of the exported
// movie, lets the user cancel it, and when the upload has been stored
// (a 2xx answer) opens the service's page-publishing address in the browser.
// The upload goes only to the storage service's own server (scheme, host and
// port of the storage address): a downloaded address elsewhere is refused.
//
// The share sheet drives it: after the preflight and the export it calls
// setConfiguration and publishPagoraWithFile; Cancel while the sheet is held
// open calls requestAbort. What the sheet and the desktop provide comes in
// through the two service interfaces below. Upload notices arrive on the
// WebDAV worker thread and are handled on the main thread, in order.
#include <functional>
#include <optional>
#include <string>

#include "share/pagora/KXPagoraConfiguration.h"
#include "share/webdav/DAVAccess.h"

namespace torvel::share {

// What the share sheet gives the destination while it uploads.
class KXPagoraSheetServices {
public:
    virtual ~KXPagoraSheetServices() = default;
    virtual void setProgressMessage(const std::string& text) = 0;
    virtual void setProgressValue(double percent) = 0;
    virtual void startIndeterminateThreadedAnimation() = 0;
    // The upload has ended: the sheet closes and returns to the tab.
    virtual void sharingDidFinishCloseWindow() = 0;
};

// What the desktop gives it: the beep, modal alerts, the browser and the
// main thread.
class KXPagoraHostServices {
public:
    virtual ~KXPagoraHostServices() = default;
    virtual void beep() = 0;
    virtual void runAlert(const std::string& title, const std::string& message) = 0;
    // Opens a web address in the user's browser; false when refused.
    virtual bool openURL(const std::string& url) = 0;
    // Runs work on the main thread, in the order handed over.
    virtual void performOnMainThread(std::function<void()> work) = 0;
};

class KXPagoraPublisher : public DAVAccessDelegate {
public:
    KXPagoraPublisher(DAVAccess& client, KXPagoraSheetServices& sheet, KXPagoraHostServices& host);
    ~KXPagoraPublisher() override;

    // The configuration the preflight loaded; cleared by a failed share.
    void setConfiguration(std::optional<KXPagoraConfiguration> configuration) { mConfiguration = std::move(configuration); }
    const std::optional<KXPagoraConfiguration>& configuration() const { return mConfiguration; }

    // Main thread. True when the upload has been queued (the sheet stays
    // open until it ends); false after the alert that says why.
    bool publishPagoraWithFile(const std::string& path);
    bool warnUserIfNotEnoughSpaceForFile(const std::string& path, const std::string& memberName,
                                         const std::string& password);
    // Cancel while the upload runs: it stops, the sheet closes when its
    // completion arrives, and nothing is published.
    void requestAbort();
    // Set to false at the start of every share.
    void setDidRequestAbort(bool abort) { mDidRequestAbort = abort; }
    bool didRequestAbort() const { return mDidRequestAbort; }
    const std::optional<std::string>& taskSerialNumber() const { return mTaskSerialNumber; }
    const std::string& destinationPath() const { return mDestinationPath; }

    void DAVAccessDidComplete(DAVAccess& client, const DAVNotification& notification) override;
    void DAVAccessDidProgress(DAVAccess& client, const DAVNotification& notification) override;

private:
    void didComplete(const DAVNotification& notification);
    void alert(const std::string& titleKey, const std::string& messageKey);

    DAVAccess& mClient;
    KXPagoraSheetServices& mSheet;
    KXPagoraHostServices& mHost;
    std::optional<KXPagoraConfiguration> mConfiguration;
    std::optional<std::string> mTaskSerialNumber;
    std::string mDestinationPath;
    std::string mFileName;
    bool mDidRequestAbort = false;
};

}  // namespace torvel::share
