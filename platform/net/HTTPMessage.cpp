/*
 * Holds the header and credential handling of HTTP messages and chooses how to answer an
 * authentication challenge. Header lookups on both message types ignore case.
 * AddHTTPAuthentication collects the schemes named in a response's challenge fields, picks one and
 * stores it with the credentials in the request, which must then be sent again.
 */
#include "platform/net/HTTPMessage.h"

#include <strings.h>

namespace torvel::net {
namespace {

// The sizes are compared first because strncasecmp looks only at the given length: "Host" would
// otherwise match the start of "Hosts".
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// Splits a field value at commas that stand outside quoted strings.
std::vector<std::string> SplitOutsideQuotes(std::string_view value) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Inside quotes a backslash and the character after it are copied together, so an escaped
        // quote does not end the quoted string.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            parts.push_back(Trimmed(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last part has no comma after it. An empty value therefore gives one empty part, which
    // matches no scheme.
    parts.push_back(Trimmed(current));
    return parts;
}

}  // namespace

// As fields enter only here, a name occurs at most once in the request, and stopping at the first
// match is enough.
void HTTPRequest::setHeaderField(std::string_view name, std::string_view value) {
    for (auto& f : mFields) {
        if (SameName(f.name, name)) {
            f.value = std::string(value);
            return;
        }
    }
    mFields.push_back({std::string(name), std::string(value)});
}

// The pointer refers into the field list, so adding another field may invalidate it.
const std::string* HTTPRequest::headerField(std::string_view name) const {
    for (const auto& f : mFields)
        if (SameName(f.name, name)) return &f.value;
    return nullptr;
}

// The span is only stored; whether it fits the file is checked when the exchange opens it.
void HTTPRequest::setBodyFile(std::string path, int64_t offset, int64_t length) {
    mBodyFile = std::move(path);
    mBodyFileOffset = offset;
    mBodyFileLength = length;
}

void HTTPRequest::setAuthentication(unsigned schemes, std::string user, std::string password) {
    mAuthSchemes = schemes;
    mAuthUser = std::move(user);
    mAuthPassword = std::move(password);
}

const std::string* HTTPResponse::headerField(std::string_view name) const {
    for (const auto& f : headerFields)
        if (SameName(f.name, name)) return &f.value;
    return nullptr;
}

// A server may repeat a field, for example one challenge per line, so every match is copied in
// order of arrival.
std::vector<std::string> HTTPResponse::headerFieldValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& f : headerFields)
        if (SameName(f.name, name)) values.push_back(f.value);
    return values;
}

unsigned OfferedHTTPAuthSchemes(const HTTPResponse& challenge) {
    unsigned offered = kHTTPAuthNone;
    for (const auto& value : challenge.headerFieldValues("WWW-Authenticate")) {
        // A challenge starts with its scheme's token; the parameters that
        // follow it hold "=" before any space.
        for (const auto& part : SplitOutsideQuotes(value)) {
            // Digest realm="a, b", qop="auth", Basic realm="x" splits into three parts. The first
            // and third reach a space first and name schemes; qop reaches "=" first and is
            // skipped. A bare scheme has neither, and the whole part is taken.
            size_t end = part.find_first_of(" \t=");
            if (end != std::string::npos && part[end] == '=') continue;
            std::string scheme = part.substr(0, end);
            if (SameName(scheme, "Basic")) offered |= kHTTPAuthBasic;
            if (SameName(scheme, "Digest")) offered |= kHTTPAuthDigest;
        }
    }
    return offered;
}

bool AddHTTPAuthentication(HTTPRequest& request, const HTTPResponse& challenge, const std::string& user,
                           const std::string& password, bool allowBasicWithoutTLS) {
    unsigned offered = OfferedHTTPAuthSchemes(challenge);
    bool tls = request.url().size() >= 8 && strncasecmp(request.url().c_str(), "https://", 8) == 0;
    unsigned schemes = kHTTPAuthNone;
    // Just one scheme is stored, so the exchange cannot fall back from Digest to Basic.
    if (offered & kHTTPAuthDigest)
        schemes = kHTTPAuthDigest;
    else if ((offered & kHTTPAuthBasic) && (tls || allowBasicWithoutTLS))
        schemes = kHTTPAuthBasic;
    if (schemes == kHTTPAuthNone) return false;
    request.setAuthentication(schemes, user, password);
    return true;
}

}  // namespace torvel::net
