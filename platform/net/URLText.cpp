/*
 * Splits absolute URLs into parts with libcurl's URL parser and percent-escapes text that is to go
 * into a URL. ParseURL checks the raw characters and the %XX escapes itself before libcurl sees
 * the text, then copies the parts out through Part. EscapeIllegalURLCharacters escapes just what
 * those two checks refuse, so its output passes them.
 */
#include "platform/net/URLText.h"

#include <curl/curl.h>

#include <memory>

namespace torvel::net {
namespace {

struct URLHandleFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextFree {
    void operator()(char* p) const { curl_free(p); }
};

// A part the URL lacks comes back empty, the same as an error. Flags of 0 leave escapes undecoded,
// so "/a/b%20c" stays as written.
std::string Part(CURLU* u, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return {};
    std::unique_ptr<char, CurlTextFree> owned(raw);
    return std::string(raw);
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::optional<URLParts> ParseURL(std::string_view text) {
    // Characters that may not stand in a URL make it unparsable; the parser
    // would otherwise take some of them.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return std::nullopt;
    }
    // In "%4" i + 2 equals the size, so the text is refused before text[i + 2] is read.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])))
            return std::nullopt;
    std::unique_ptr<CURLU, URLHandleFree> u(curl_url());
    if (!u) return std::nullopt;
    // libcurl wants a NUL-terminated string, which a string_view does not promise.
    std::string owned(text);
    // The flag admits schemes libcurl cannot transfer. No default scheme is asked for, so
    // "/only/a/path" fails here.
    if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    URLParts parts;
    parts.scheme = Part(u.get(), CURLUPART_SCHEME);
    parts.host = Part(u.get(), CURLUPART_HOST);
    std::string port = Part(u.get(), CURLUPART_PORT);
    if (!port.empty()) parts.port = std::stoi(port);
    parts.path = Part(u.get(), CURLUPART_PATH);
    if (parts.path.empty()) parts.path = "/";
    parts.text = Part(u.get(), CURLUPART_URL);
    if (parts.scheme.empty()) return std::nullopt;
    return parts;
}

std::string EscapeIllegalURLCharacters(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A percent sign that starts a valid escape stays, so escaping twice changes nothing:
        // "%20" is kept, "%zz" becomes "%25zz".
        bool lonePercent = c == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]));
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}' || lonePercent) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string EscapePathSegment(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string LastPathComponent(std::string_view text) {
    // Query and fragment are not part of the path.
    size_t scheme = text.find("://");
    if (scheme != std::string_view::npos) {
        size_t cut = text.find_first_of("?#", scheme + 3);
        if (cut != std::string_view::npos) text = text.substr(0, cut);
        size_t pathStart = text.find('/', scheme + 3);
        if (pathStart == std::string_view::npos) return {};
        text = text.substr(pathStart);
    }
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    size_t slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

}  // namespace torvel::net
