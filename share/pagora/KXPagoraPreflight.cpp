/*
 * Decides whether a share may start by running a fixed chain of checks that stops at the first
 * failure. doPreflightWithFileName() drives it: upload state, configuration, account, credentials,
 * services, storage session and finally a file already stored under the same name. Kit
 * transactions are polled in waitForTransactionOutcome(), which lets the sheet handle input
 * between polls. The warn methods explain a refusal and may start a remedy, such as opening the
 * preferences, but a remedy does not resume the chain: that share ends.
 */
#include "share/pagora/KXPagoraPreflight.h"

#include <algorithm>

#include "shell/StringUtil.h"

namespace torvel::share {
namespace {

// Without a localized text the key itself is shown.
std::string Localized(const char* key) {
    LMRef<LMString> text = StringUtil::localizedString(key);
    return text ? text->utf8() : key;
}

// A localized format with one object.
std::string LocalizedWithName(const char* key, const std::string& name) {
    // The name goes in as an argument and never as part of the format, so a "%" in a file name is
    // not read as a conversion.
    return LMString::stringWithFormat(Localized(key).c_str(), LMString::string(name).get())->utf8();
}

}  // namespace

// The title arrives already localized, because some titles carry a file name, while the message
// and the buttons arrive as keys. The answer is the button's index in the order of buttonKeys.
int KXPagoraPreflight::alert(const std::string& title, const std::string& messageKey,
                             const std::vector<const char*>& buttonKeys) {
    std::vector<std::string> buttons;
    for (const char* key : buttonKeys) buttons.push_back(Localized(key));
    mServices.beep();
    return mServices.runAlert(title, Localized(messageKey.c_str()), buttons);
}

// Polls until the transaction finishes, the user stops the sheet or the time is up. Only the
// time-out shows an alert here; for the other outcomes any word to the user is left to the caller.
KXPagoraPreflight::WaitOutcome KXPagoraPreflight::waitForTransactionOutcome(
    const std::shared_ptr<LNTransaction>& transaction, double timeoutSeconds) {
    // haveService() relies on this: a missing account gives it no transaction, which then counts
    // as a failed query.
    if (!transaction) return WaitOutcome::Failed;
    double start = mServices.secondsSinceStartup();
    for (;;) {
        mServices.waitForSeconds(0.1);
        // Looked at before the sheet and the clock, so a transaction that finished during the last
        // pause counts even if the user stops or the limit passes in the same round.
        if (transaction->isFinished()) return transaction->isSuccessful() ? WaitOutcome::Succeeded : WaitOutcome::Failed;
        if (mServices.respondToUserInterface() != kModalSessionContinues) return WaitOutcome::Stopped;
        // Measured on the clock and not by counting the 0.1-second pauses, so time spent handling
        // the sheet's input counts towards the limit too.
        if (mServices.secondsSinceStartup() - start > timeoutSeconds) {
            alert(Localized("ShareToPagora_CantConnect_AlertTitle"), "ShareToPagora_CantConnect_AlertMessage", {});
            return WaitOutcome::TimedOut;
        }
    }
}

bool KXPagoraPreflight::waitForTransaction(const std::shared_ptr<LNTransaction>& transaction, double timeoutSeconds) {
    return waitForTransactionOutcome(transaction, timeoutSeconds) == WaitOutcome::Succeeded;
}

// A false answer means either that the service is absent or that the query did not succeed;
// *didSucceed tells the two apart, so callers look at it before they trust the answer.
bool KXPagoraPreflight::haveService(const std::shared_ptr<LNMemberAccount>& account, std::string_view service,
                                    bool* didSucceed) {
    std::shared_ptr<LNTransaction> transaction = account ? account->servicesAvailableForAccount() : nullptr;
    WaitOutcome outcome = waitForTransactionOutcome(transaction, kTimeoutSeconds);
    bool ok = outcome == WaitOutcome::Succeeded;
    if (didSucceed) *didSucceed = ok;
    // A time-out has said so already and a stopped sheet needs no word; a
    // query that failed would otherwise end the share without one.
    if (outcome == WaitOutcome::Failed)
        alert(Localized("ShareToPagora_CantConnect_AlertTitle"), "ShareToPagora_CantConnect_AlertMessage", {});
    if (!ok) return false;
    // The result is read only after success, which also guarantees that transaction is not null
    // here.
    std::vector<std::string> services = transaction->result();
    return std::find(services.begin(), services.end(), service) != services.end();
}

bool KXPagoraPreflight::haveVaultboxWithAccount(const std::shared_ptr<LNMemberAccount>& account, bool* didSucceed) {
    return haveService(account, kLNVaultboxService, didSucceed);
}

bool KXPagoraPreflight::haveEmailWithAccount(const std::shared_ptr<LNMemberAccount>& account, bool* didSucceed) {
    return haveService(account, kLNEmailService, didSucceed);
}

std::optional<KXPagoraConfiguration> KXPagoraPreflight::doPreflightWithFileName(const std::string& fileName,
                                                                               bool uploadInFlight) {
    // Tested first, so a second share is refused before anything is downloaded or the account is
    // asked.
    if (uploadInFlight) {
        alert(Localized("ShareToPagora_AlreadyCopying_AlertTitle"), "ShareToPagora_AlreadyCopying_AlertMessage", {});
        return std::nullopt;
    }
    std::optional<KXPagoraConfiguration> configuration = mServices.loadConfiguration();
    if (!configuration) {
        alert(Localized("ShareToPagora_CantConnect_AlertTitle"), "ShareToPagora_CantConnect_AlertMessage", {});
        return std::nullopt;
    }
    std::shared_ptr<LNMemberAccount> account = mKit.accountFromPreferencesWithApplicationID(mServices.applicationID());
    if (!account) {
        warnUserNoAccount();
        return std::nullopt;
    }
    int32_t code = account->validateCredentials();
    if (code != kLNSuccess) {
        warnUserAboutBadLumenetStatusCode(code);
        return std::nullopt;
    }
    // One flag serves both queries, since haveService() writes it on each call. When it is false
    // the user has already had an alert or has stopped the sheet, so the returns below add none.
    bool succeeded = false;
    bool vaultbox = haveVaultboxWithAccount(account, &succeeded);
    if (!succeeded) return std::nullopt;
    // The answer only chooses between the two alerts below; the share itself depends on the
    // storage service.
    bool email = haveEmailWithAccount(account, &succeeded);
    if (!succeeded) return std::nullopt;
    if (!vaultbox) {
        if (email) warnUserAboutEmailOnlyAccount(account);
        else warnUserAboutNoVaultboxForAccount(account);
        return std::nullopt;
    }
    std::shared_ptr<LNVaultboxSession> session = mKit.vaultboxSessionWithAccount(account);
    if (!session) {
        // A missing session brings no status code of its own, so the unknown-error code selects
        // the general alert.
        warnUserAboutBadLumenetStatusCode(kLNUnknownError);
        return std::nullopt;
    }
    code = session->validateAccess();
    if (code != kLNSuccess) {
        warnUserAboutBadLumenetStatusCode(code);
        return std::nullopt;
    }
    std::string path = LocalizedWithName("ShareToPagora_DestinationPath", fileName);
    // Nothing is deleted until the user agrees, and the deletion must have succeeded before the
    // configuration is returned, so the upload does not start while the old copy is still being
    // removed.
    if (session->resourceExistsAtPath(path)) {
        if (!warnAboutReplacementOfFile(fileName)) return std::nullopt;
        if (!waitForTransaction(session->deleteResourceAtPath(path), kTimeoutSeconds)) {
            warnUserFailedToReplaceFile(fileName);
            return std::nullopt;
        }
    }
    return configuration;
}

void KXPagoraPreflight::warnUserNoAccount() {
    int answer = alert(Localized("ShareToPagora_NoAccount_AlertTitle"), "ShareToPagora_NoAccount_AlertMessage",
                       {"ShareToPagora_NoAccount_SignUpButton", "ShareToPagora_NoAccount_PrefsButton",
                        "ShareToPagora_NoAccount_CancelButton"});
    // The indexes follow the order of the button keys above: 0 signs up, 1 opens the preferences,
    // 2 cancels and does nothing. Reordering the keys means changing these tests.
    if (answer == 0) mKit.signUpNewMember();
    else if (answer == 1) mServices.openFile(Localized("LumenetPreferencesPathCorvane"));
}

void KXPagoraPreflight::warnUserAboutBadLumenetStatusCode(int32_t code) {
    // Success is accepted and shows nothing. Codes without a case of their own, kLNUnknownError
    // among them, end in the general alert.
    switch (code) {
    case kLNSuccess:
        return;
    case kLNBadCredentials:
        if (alert(Localized("ShareToPagora_BadCredentials_AlertTitle"), "ShareToPagora_BadCredentials_AlertMessage",
                  {"ShareToPagora_BadCredentials_PrefsButton", "ShareToPagora_BadCredentials_CancelButton"}) == 0)
            mServices.openFile(Localized("LumenetPreferencesPathCorvane"));
        return;
    case kLNNotEnoughSpace:
        alert(Localized("ShareToPagora_NotEnoughSpace_AlertTitle"), "ShareToPagora_NotEnoughSpace_AlertMessage", {});
        return;
    case kLNNetworkError:
        alert(Localized("ShareToPagora_NetworkError_AlertTitle"), "ShareToPagora_NetworkError_AlertMessage", {});
        return;
    default:
        alert(Localized("ShareToPagora_UnknownError_AlertTitle"), "ShareToPagora_UnknownError_AlertMessage", {});
        return;
    }
}

// The account must not be null, because the first button calls it; doPreflightWithFileName() has
// tested it before coming here.
void KXPagoraPreflight::warnUserAboutEmailOnlyAccount(const std::shared_ptr<LNMemberAccount>& account) {
    if (alert(Localized("ShareToPagora_EmailOnlyAccount_AlertTitle"), "ShareToPagora_EmailOnlyAccount_AlertMessage",
              {"ShareToPagora_EmailOnlyAccount_UpgradeButton", "ShareToPagora_EmailOnlyAccount_CancelButton"}) == 0)
        account->upgradeAccount();
}

void KXPagoraPreflight::warnUserAboutNoVaultboxForAccount(const std::shared_ptr<LNMemberAccount>& account) {
    if (alert(Localized("ShareToPagora_NoVaultbox_AlertTitle"), "ShareToPagora_NoVaultbox_AlertMessage",
              {"ShareToPagora_NoVaultbox_UpgradeButton", "ShareToPagora_NoVaultbox_CancelButton"}) == 0)
        account->upgradeAccount();
}

bool KXPagoraPreflight::warnAboutReplacementOfFile(const std::string& fileName) {
    // True only for index 0, the replace button; any other answer keeps the stored file.
    return alert(LocalizedWithName("ShareToPagora_ReplaceFile_AlertTitle", fileName),
                 "ShareToPagora_ReplaceFile_AlertMessage", {"ShareToPagora_ReplaceFile_ReplaceButton", "Cancel"}) == 0;
}

void KXPagoraPreflight::warnUserFailedToReplaceFile(const std::string& fileName) {
    alert(LocalizedWithName("ShareToPagora_CantReplace_AlertTitle", fileName), "ShareToPagora_CantReplace_AlertMessage",
          {});
}

}  // namespace torvel::share
