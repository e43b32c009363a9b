/*
 * Builds URL objects from a path or from text and derives names, parents and children from them. A
 * file URL carries both its text and its decoded path; the path methods work on the path and go
 * back through fileURLWithPath, which encodes the result afresh. URLs of other schemes carry an
 * empty path, and the path methods answer nil or an empty string for them. Equality and hash look
 * at the text alone, so two spellings of one path are different URLs.
 */
#include "platform/loom/foundation/LMURL.h"

#include <functional>

namespace {

bool LMIsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string LMPercentEncodePath(std::string_view path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up; "é" is encoded byte by
    // byte as %C3%A9.
    for (unsigned char c : path) {
        if (LMIsUnreserved(c) || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

int LMHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; false for a broken escape or an encoded NUL.
bool LMPercentDecode(std::string_view text, std::string* out)
{
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = LMHexValue(text[i + 1]), low = LMHexValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        // "%2F" gives 2 * 16 + 15 = 47, a slash, which the path methods then treat as a separator.
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// The path without trailing slashes; "/" stays.
std::string LMWithoutTrailingSlashes(const std::string& path)
{
    std::string trimmed = path;
    // The size check stops at one character, so "///" becomes "/" and "/a//" becomes "/a".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return trimmed;
}

} // namespace

LMRef<LMURL> LMURL::fileURLWithPath(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return nullptr;
    return LMMake<LMURL>("file://" + LMPercentEncodePath(path), std::string(path), true);
}

LMRef<LMURL> LMURL::URLWithString(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return nullptr;
    // A scheme starts with a letter; digits, "+", "-" and "." may only follow, so "a1:x" passes
    // and "1a:x" gives nil.
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return nullptr;
    }
    std::string scheme(text.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (scheme != "file")
        return LMMake<LMURL>(std::string(text), std::string(), false);
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (slash == std::string_view::npos || !(host.empty() || host == "localhost"))
            return nullptr;
        rest.remove_prefix(slash);
    }
    std::string path;
    if (!LMPercentDecode(rest, &path) || path.empty() || path.front() != '/')
        return nullptr;
    return LMMake<LMURL>(std::string(text), std::move(path), true);
}

LMRef<LMString> LMURL::path() const
{
    return mIsFile ? LMString::string(mPath) : nullptr;
}

std::string LMURL::lastPathComponent() const
{
    if (!mIsFile)
        return {};
    const std::string path = LMWithoutTrailingSlashes(mPath);
    return path == "/" ? std::string() : path.substr(path.rfind('/') + 1);
}

LMRef<LMURL> LMURL::URLByDeletingLastPathComponent() const
{
    if (!mIsFile)
        return nullptr;
    const std::string path = LMWithoutTrailingSlashes(mPath);
    const std::size_t slash = path.rfind('/');
    // For "/a" the last slash is at 0 and the parent is "/"; the root is likewise its own parent.
    return fileURLWithPath(slash == 0 ? std::string("/") : path.substr(0, slash));
}

LMRef<LMURL> LMURL::URLByAppendingPathComponent(std::string_view component) const
{
    if (!mIsFile || component.empty() || component.find('/') != std::string_view::npos)
        return nullptr;
    const std::string path = LMWithoutTrailingSlashes(mPath);
    // The root already ends in a slash, so "/" and "a" give "/a", while "/b/" and "a" give "/b/a".
    return fileURLWithPath((path == "/" ? path : path + "/") + std::string(component));
}

bool LMURL::isEqual(const LMObject* other) const
{
    const auto* url = dynamic_cast<const LMURL*>(other);
    return url && url->mText == mText;
}

size_t LMURL::hash() const
{
    return std::hash<std::string>{}(mText);
}
