/*
 * Default lookups for credentials the client was not given, read from the global preferences and
 * the keychain.
 */
#include "share/webdav/DAVCredentialSources.h"

#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMUserDefaults.h"

namespace torvel::share {

std::string DAVCredentialSources::memberNameFromPreferences() {
    LMRef<LMObject> value = LMUserDefaults::standardUserDefaults().objectForKeyInDomain("LumenetMember", LMGlobalDomain);
    // A preference that is not a string counts as unset and gives an empty text.
    auto* text = dynamic_cast<LMString*>(value.get());
    return text ? text->utf8() : std::string();
}

net::KeychainStatus DAVCredentialSources::passwordFromKeychain(const std::string& memberName, std::string& password) {
    return net::FindGenericPassword("Lumenet", memberName, 255, password);
}

}  // namespace torvel::share
