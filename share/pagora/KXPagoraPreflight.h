#pragma once
// The account and storage checks of the web-page destination that run
// before every share, with their alerts: no upload in flight, the
// configuration downloaded, a member account with accepted credentials and
// a storage service, an open storage session, and an older copy of the
// movie replaced only when the user says so. Every wait for the kit lasts
// at most 15 seconds and keeps the share sheet responsive, so that its
// Cancel ends the wait.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "share/pagora/KXPagoraConfiguration.h"
#include "share/pagora/LNKit.h"

namespace torvel::share {

// What the share sheet and the desktop give the checks (main thread).
class KXPagoraPreflightServices {
public:
    virtual ~KXPagoraPreflightServices() = default;
    virtual void beep() = 0;
    // A modal alert; answers the index of the button pressed (0 is the
    // default button; a single default button when buttons is empty).
    virtual int runAlert(const std::string& title, const std::string& message,
                         const std::vector<std::string>& buttons) = 0;
    // Opens a file (the online-service preference pane) with its application.
    virtual bool openFile(const std::string& path) = 0;
    // The sheet's modal session handles pending input: -1002 while it goes on,
    // anything else once the user has stopped it.
    virtual int32_t respondToUserInterface() = 0;
    virtual double secondsSinceStartup() = 0;
    virtual void waitForSeconds(double seconds) = 0;
    virtual std::optional<KXPagoraConfiguration> loadConfiguration() = 0;
    virtual std::string applicationID() = 0;
};

class KXPagoraPreflight {
public:
    static constexpr double kTimeoutSeconds = 15.0;
    static constexpr int32_t kModalSessionContinues = -1002;

    KXPagoraPreflight(LNKit& kit, KXPagoraPreflightServices& services) : mKit(kit), mServices(services) {}

    // The configuration for the share when it may go ahead; nothing after
    // the alert that says why not (or none, when the user stopped a wait).
    std::optional<KXPagoraConfiguration> doPreflightWithFileName(const std::string& fileName, bool uploadInFlight);

    bool waitForTransaction(const std::shared_ptr<LNTransaction>& transaction, double timeoutSeconds);
    bool haveVaultboxWithAccount(const std::shared_ptr<LNMemberAccount>& account, bool* didSucceed);
    bool haveEmailWithAccount(const std::shared_ptr<LNMemberAccount>& account, bool* didSucceed);

    void warnUserNoAccount();
    void warnUserAboutBadLumenetStatusCode(int32_t code);
    void warnUserAboutEmailOnlyAccount(const std::shared_ptr<LNMemberAccount>& account);
    void warnUserAboutNoVaultboxForAccount(const std::shared_ptr<LNMemberAccount>& account);
    bool warnAboutReplacementOfFile(const std::string& fileName);
    void warnUserFailedToReplaceFile(const std::string& fileName);

private:
    enum class WaitOutcome { Succeeded, Failed, Stopped, TimedOut };
    WaitOutcome waitForTransactionOutcome(const std::shared_ptr<LNTransaction>& transaction, double timeoutSeconds);
    bool haveService(const std::shared_ptr<LNMemberAccount>& account, std::string_view service, bool* didSucceed);
    int alert(const std::string& title, const std::string& messageKey, const std::vector<const char*>& buttonKeys);

    LNKit& mKit;
    KXPagoraPreflightServices& mServices;
};

}  // namespace torvel::share
