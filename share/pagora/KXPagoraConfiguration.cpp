/*
 * Turns a downloaded property list into a table of address formats and fills those formats with
 * two texts. load() takes the address and the key variant from the settings and passes them to
 * loadFromWeb(), which fetches the body and hands it to fromPropertyListBytes(). A failure at
 * either later stage comes back as nullopt, so a caller holds a whole configuration or none. After
 * that url() looks a format up and FillPagoraURLFormat() completes it, both without touching the
 * network.
 */
#include "share/pagora/KXPagoraConfiguration.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/net/HTTPExchange.h"
#include "shell/StringUtil.h"

namespace torvel::share {

std::optional<KXPagoraConfiguration> KXPagoraConfiguration::fromPropertyListBytes(std::string_view bytes,
                                                                                  bool useJapaneseURLs) {
    try {
        LMPropertyList list =
            LMPropertyList::isBinary(bytes) ? LMPropertyList::fromBinary(bytes) : LMPropertyList::fromXML(bytes);
        if (list.type() != LMPropertyList::Type::Dictionary) return std::nullopt;
        std::map<std::string, std::string> entries;
        // A value that is not a string is skipped instead of failing the list; url() then reports
        // its key as absent.
        for (const auto& [key, value] : list.asDictionary())
            if (value.type() == LMPropertyList::Type::String) entries[key] = value.asString();
        return KXPagoraConfiguration(std::move(entries), useJapaneseURLs);
    } catch (const LMException&) {
        return std::nullopt;
    }
}

std::optional<KXPagoraConfiguration> KXPagoraConfiguration::loadFromWeb(const std::string& url,
                                                                        bool useJapaneseURLs) {
    if (url.empty()) return std::nullopt;
    net::HTTPRequest request("GET", url);
    request.setHeaderField("Cache-Control", "no-cache");
    net::HTTPExchangeOptions options;
    options.followRedirects = true;
    // 1 << 20 is 1,048,576 bytes, the largest body accepted.
    options.maxBodyBytes = 1 << 20;
    // Fetched while the share sheet waits: as long as the destination's
    // other waits at most.
    options.connectTimeoutSeconds = 15;
    options.stallTimeoutSeconds = 15;
    net::HTTPResponse response;
    if (net::PerformHTTPExchange(request, response, options) != net::HTTPOutcome::Completed) return std::nullopt;
    // A completed exchange can still carry an error page, so the status and the body are checked
    // before anything is parsed.
    if (response.statusCode != 200 || response.body.empty()) return std::nullopt;
    return fromPropertyListBytes(std::string_view(reinterpret_cast<const char*>(response.body.data()),
                                                  response.body.size()),
                                 useJapaneseURLs);
}

std::optional<KXPagoraConfiguration> KXPagoraConfiguration::load() {
    LMRef<LMString> address = LMUserDefaults::standardUserDefaults().stringForKey("ShareToPagora_ConfigurationURL");
    if (!address || address->utf8().empty()) address = StringUtil::localizedString("ShareToPagora_ConfigurationURL");
    LMRef<LMString> japanese = StringUtil::localizedString("ShareToPagora_UseJapaneseLumenetURLs");
    return loadFromWeb(address ? address->utf8() : std::string(), japanese && japanese->utf8() == "YES");
}

std::optional<std::string> KXPagoraConfiguration::url(std::string_view base) const {
    // "copyToVaultbox" becomes "copyToVaultboxURL" or "copyToVaultboxJapaneseURL"; neither variant
    // falls back to the other.
    std::string key = std::string(base) + (mUseJapaneseURLs ? "JapaneseURL" : "URL");
    auto it = mEntries.find(key);
    if (it == mEntries.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FillPagoraURLFormat(std::string_view format, std::string_view first,
                                               std::string_view second) {
    std::string out;
    int filled = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // A "%" at the very end, "%%", "%s" and a third "%@" are all refused here. "a/%@/b/%@"
        // with "x" and "y" gives "a/x/b/y". Inserted text is not scanned again, so a "%20" in an
        // escaped name passes through unchanged.
        if (i + 1 >= format.size() || format[i + 1] != '@' || filled == 2) return std::nullopt;
        out += filled == 0 ? first : second;
        ++filled;
        ++i;
    }
    if (filled != 2) return std::nullopt;
    return out;
}

}  // namespace torvel::share
