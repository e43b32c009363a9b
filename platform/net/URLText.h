#pragma once
// URL texts: parsing into parts, and the two kinds of percent-escaping.
#include <optional>
#include <string>
#include <string_view>

namespace torvel::net {

struct URLParts {
    std::string scheme;  // lower case
    std::string host;    // empty when the URL has no network location
    int port = -1;       // -1 when the URL names none
    std::string path;    // as written, "/" when empty
    std::string text;    // the whole URL as the parser writes it back
};

// Parses an absolute URL of any scheme; nothing when the text is not one
// (white space, characters that may not stand in a URL, a relative path).
std::optional<URLParts> ParseURL(std::string_view text);

// Escapes, as UTF-8 %XX, the characters that may not stand in a URL (spaces,
// controls, non-ASCII bytes, quotes, angle brackets and the like) and no others.
std::string EscapeIllegalURLCharacters(std::string_view text);

// Escapes every byte but the unreserved characters (letters, digits, "-", ".",
// "_", "~"), so that the text is one path segment whatever it holds.
std::string EscapePathSegment(std::string_view text);

// The last path component of a URL or path text, after one trailing "/" is
// ignored; empty when there is none.
std::string LastPathComponent(std::string_view text);

}  // namespace torvel::net
