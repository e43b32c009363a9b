/*
 * Keeps a file URL as an absolute path and a directory flag, and works on the text alone except
 * for asking the system for the working folder. fileURLWithPath brings the path to one form, and
 * the other methods rely on that form when they look for the last slash. "." and ".." stay as
 * ordinary components.
 */
#include "platform/loom/LMURL.h"

#include <functional>
#include <unistd.h>

namespace {

// Falls back to the root when getcwd fails, which includes a path too long for the buffer.
std::string workingFolder()
{
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return "/";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// Absolute, repeated slashes collapsed, no trailing slash but for the root.
std::string normalizedPath(std::string_view path)
{
    // The path must not be empty, since its first character is read; fileURLWithPath checks that.
    std::string joined = path.front() == '/' ? std::string(path) : workingFolder() + "/" + std::string(path);
    std::string result;
    result.reserve(joined.size());
    for (char c : joined)
        if (c != '/' || result.empty() || result.back() != '/')
            result.push_back(c);
    if (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

} // namespace

LMRef<LMURL> LMURL::fileURLWithPath(std::string_view path, bool isDirectory)
{
    if (path.empty())
        return nullptr;
    std::string normalized = normalizedPath(path);
    // The flag is taken from the path as given, because normalizing has removed the trailing
    // slash.
    return LMRef<LMURL>(new LMURL(std::move(normalized), isDirectory || path.back() == '/'));
}

std::string LMURL::lastPathComponent() const
{
    if (mPath == "/")
        return {};
    return mPath.substr(mPath.rfind('/') + 1);
}

LMRef<LMURL> LMURL::URLByDeletingLastPathComponent() const
{
    const size_t slash = mPath.rfind('/');
    // A slash at 0 means an item in the root, or the root itself; cutting there would leave an
    // empty path.
    return LMRef<LMURL>(new LMURL(slash == 0 ? std::string("/") : mPath.substr(0, slash), true));
}

LMRef<LMURL> LMURL::URLByAppendingPathComponent(std::string_view component, bool isDirectory) const
{
    if (component.empty() || component.find('/') != std::string_view::npos)
        return nullptr;
    std::string path = mPath == "/" ? "/" + std::string(component) : mPath + "/" + std::string(component);
    return LMRef<LMURL>(new LMURL(std::move(path), isDirectory));
}

std::string LMURL::description() const
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "file://";
    for (unsigned char c : mPath) {
        if (isUnreserved(c)) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back('%');
            text.push_back(kHex[c >> 4]);
            text.push_back(kHex[c & 0xF]);
        }
    }
    if (mDirectory && mPath != "/")
        text.push_back('/');
    return text;
}

bool LMURL::isEqual(const LMObject* other) const
{
    const auto* url = dynamic_cast<const LMURL*>(other);
    return url != nullptr && url->mPath == mPath && url->mDirectory == mDirectory;
}

size_t LMURL::hash() const
{
    // Leaves out the directory flag: equal URLs still hash alike, and a file and a folder at one
    // path merely collide.
    return std::hash<std::string>{}(mPath);
}
