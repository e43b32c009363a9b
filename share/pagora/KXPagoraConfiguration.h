#pragma once
// The online service's configuration for the web-page destination: the
// property list downloaded from "ShareToPagora_ConfigurationURL", the choice
// of its alternative keys, and the filling of its two address formats.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace torvel::share {

class KXPagoraConfiguration {
public:
    KXPagoraConfiguration() = default;
    KXPagoraConfiguration(std::map<std::string, std::string> entries, bool useJapaneseURLs)
        : mEntries(std::move(entries)), mUseJapaneseURLs(useJapaneseURLs) {}

    // The configuration from its settings: the address under the user
    // default "ShareToPagora_ConfigurationURL", else the localized one, and
    // the alternative keys when "ShareToPagora_UseJapaneseLumenetURLs" is
    // exactly "YES".
    static std::optional<KXPagoraConfiguration> load();
    // Downloads and parses the configuration (XML or binary property list,
    // no cache); nothing when the address is missing, nothing arrives or
    // it does not parse as a dictionary.
    static std::optional<KXPagoraConfiguration> loadFromWeb(const std::string& url, bool useJapaneseURLs);
    // From the bytes of a property list; its string values only.
    static std::optional<KXPagoraConfiguration> fromPropertyListBytes(std::string_view bytes, bool useJapaneseURLs);

    // The value under "<base>URL", or "<base>JapaneseURL" when the Japanese
    // addresses are asked for; nothing when absent.
    std::optional<std::string> url(std::string_view base) const;

private:
    std::map<std::string, std::string> mEntries;
    bool mUseJapaneseURLs = false;
};

// Fills an address format that the service sent: exactly two "%@" are
// replaced, in order, by the given texts; a format with any other "%"
// conversion, or with fewer or more than two, is refused. The format is
// never handed to printf.
std::optional<std::string> FillPagoraURLFormat(std::string_view format, std::string_view first,
                                               std::string_view second);

}  // namespace torvel::share
