/*
 * Uploads an exported movie to the member's storage, then opens the address that publishes it.
 * publishPagoraWithFile() checks the credentials, the free space and the destination before it
 * starts the upload and keeps its serial number. Progress and completion arrive later through the
 * delegate methods, which pass them on to the main thread, where didComplete() closes the sheet
 * and builds the publishing address from the file name kept at the start. requestAbort() cancels
 * by that serial number and sets the flag that makes didComplete() stop early.
 */
#include "share/pagora/KXPagoraPublisher.h"

#include <sys/stat.h>

#include "platform/net/URLText.h"
#include "shell/StringUtil.h"

namespace torvel::share {
namespace {

std::string Localized(const std::string& key) {
    LMRef<LMString> text = StringUtil::localizedString(key);
    return text ? text->utf8() : key;
}

// "/a/b.mov" gives "b.mov"; a path ending in "/" gives an empty name, which
// publishPagoraWithFile() refuses.
std::string LastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the address is on the storage service's own server (scheme,
// host and port): the member's password goes nowhere else.
bool OnStorageServer(const std::string& address, const std::string& storage) {
    std::optional<net::URLParts> a = net::ParseURL(address);
    std::optional<net::URLParts> s = net::ParseURL(storage);
    if (!a || !s || a->host.empty()) return false;
    // An address without a port counts as 443 for https and 80 otherwise, so an https address with
    // ":443" matches one without it.
    auto port = [](const net::URLParts& u) { return u.port != -1 ? u.port : u.scheme == "https" ? 443 : 80; };
    return a->scheme == s->scheme && a->host == s->host && port(*a) == port(*s);
}

}  // namespace

KXPagoraPublisher::KXPagoraPublisher(DAVAccess& client, KXPagoraSheetServices& sheet, KXPagoraHostServices& host)
    : mClient(client), mSheet(sheet), mHost(host) {}

KXPagoraPublisher::~KXPagoraPublisher() {
    // The client must not keep a pointer to a destroyed publisher. A delegate that someone else
    // has set since is left in place.
    if (mClient.delegate() == this) mClient.setDelegate(nullptr);
}

void KXPagoraPublisher::alert(const std::string& titleKey, const std::string& messageKey) {
    mHost.beep();
    mHost.runAlert(Localized(titleKey), messageKey.empty() ? std::string() : Localized(messageKey));
}

bool KXPagoraPublisher::warnUserIfNotEnoughSpaceForFile(const std::string& path, const std::string& memberName,
                                                        const std::string& password) {
    int64_t freeBytes = mClient.VaultboxQuotaAvailableInBytesForUser(memberName, password);
    // -1 stands for a quota that could not be read; the upload is then refused, not tried blindly.
    if (freeBytes == -1) {
        alert("ShareToPagora_CantGetVaultboxSpace_AlertTitle", "ShareToPagora_CantGetVaultboxSpace_AlertMessage");
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        alert("ShareToPagora_UnknownCopyError", "");
        return false;
    }
    double fileSize = static_cast<double>(static_cast<uint64_t>(st.st_size));
    // An exact fit is refused as well: a file of 1,000 bytes needs at least 1,001 free.
    if (fileSize >= static_cast<double>(freeBytes)) {
        mHost.beep();
        // Both figures are divided by 1,048,576, so 5,242,880 bytes reach the message as 5.0.
        LMRef<LMString> message = LMString::stringWithFormat(
            Localized("ShareToPagora_NotEnoughVaultboxSpace_AlertMessage").c_str(), fileSize / 1048576.0,
            static_cast<double>(freeBytes) / 1048576.0);
        mHost.runAlert(Localized("ShareToPagora_NotEnoughVaultboxSpace_AlertTitle"), message->utf8());
        return false;
    }
    return true;
}

bool KXPagoraPublisher::publishPagoraWithFile(const std::string& path) {
    std::string member = mClient.memberName();
    std::string password = mClient.password();
    if (member.empty() || password.empty()) {
        // Without them the upload could only fail: say so.
        alert("ShareToPagora_BadCredentials_AlertTitle", "ShareToPagora_BadCredentials_AlertMessage");
        return false;
    }
    if (!warnUserIfNotEnoughSpaceForFile(path, member, password)) return false;

    std::string fileName = LastComponent(path);
    // Without a configuration, or without this key in it, there is no format and so no address,
    // and the check below refuses the upload.
    std::optional<std::string> format = mConfiguration ? mConfiguration->url("copyToVaultbox") : std::nullopt;
    // Both names stand in the address as single path segments.
    std::optional<std::string> address =
        format ? FillPagoraURLFormat(*format, net::EscapePathSegment(member), net::EscapePathSegment(fileName))
               : std::nullopt;
    // The address comes from the downloaded configuration: an upload
    // elsewhere than the member's storage would hand the password there.
    if (fileName.empty() || !address || !OnStorageServer(*address, mClient.storageServiceURL())) {
        alert("ShareToPagora_UnknownCopyError", "");
        return false;
    }
    mDestinationPath = *address;
    mFileName = fileName;
    mSheet.setProgressMessage(Localized("Share_CopyingToVaultbox"));
    mSheet.setProgressValue(0);
    // Set before putFile(), so that no notification of the new upload can come before the delegate
    // is in place.
    mClient.setDelegate(this);
    std::string serial = mClient.putFile(path, mDestinationPath, member, password);
    // An empty serial number means that no upload was started, so no completion is awaited.
    if (serial.empty()) {
        alert("ShareToPagora_UnknownCopyError", "");
        return false;
    }
    mTaskSerialNumber = serial;
    return true;
}

// The sheet stays open with the cancelling message until the completion arrives; didComplete()
// closes it and then, seeing the flag, shows no alert and opens no page.
void KXPagoraPublisher::requestAbort() {
    if (mTaskSerialNumber) mClient.cancelOperationWithSerial(*mTaskSerialNumber);
    mSheet.setProgressMessage(Localized("ShareToPagora_Cancelling"));
    mDidRequestAbort = true;
}

void KXPagoraPublisher::DAVAccessDidProgress(DAVAccess&, const DAVNotification& notification) {
    double value = notification.progress.value_or(0.0);
    // The value is captured by copy because the notification is only a reference here. The block
    // also holds this, so the publisher has to outlive the blocks it has queued.
    mHost.performOnMainThread([this, value] { mSheet.setProgressValue(value); });
}

void KXPagoraPublisher::DAVAccessDidComplete(DAVAccess&, const DAVNotification& notification) {
    mHost.performOnMainThread([this, notification] { didComplete(notification); });
}

void KXPagoraPublisher::didComplete(const DAVNotification& notification) {
    // Cleared first, so that a later requestAbort() does not try to cancel an operation that has
    // ended.
    mTaskSerialNumber.reset();
    mSheet.sharingDidFinishCloseWindow();
    // A cancel handled after the worker delivered the completion still counts.
    if (mDidRequestAbort) return;
    // Three characters starting with "2" count as stored: "201" passes, "404" does not, and a
    // missing status becomes "0", which fails on its length.
    const std::string status = notification.statusCode.value_or("0");
    bool stored = status.size() == 3 && status[0] == '2';
    if (!stored) {
        // Nothing to publish: the exported file stays in "Shared Movies".
        alert("ShareToPagora_UnknownCopyError", "");
        return;
    }
    std::string member = mClient.memberName();
    std::optional<std::string> format = mConfiguration ? mConfiguration->url("publishMovie") : std::nullopt;
    // The publishing format takes the file name first and the member second, the reverse of the
    // upload format.
    std::optional<std::string> address;
    if (!member.empty() && !mFileName.empty() && format)
        address = FillPagoraURLFormat(*format, net::EscapePathSegment(mFileName), net::EscapePathSegment(member));
    // The tests run from left to right, so openURL() only sees an address that was filled in and
    // could be parsed. The movie is already stored by now; the alert concerns the browser step
    // alone.
    if (!address || !net::ParseURL(*address) || !mHost.openURL(*address))
        alert("ShareToPagora_UnableToLaunchBrowser_AlertTitle", "ShareToPagora_UnableToLaunchBrowser_AlertMessage");
}

}  // namespace torvel::share
