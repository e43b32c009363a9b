/*
 * Keeps a process-wide table from help book names to the front page of each book. Registration
 * resolves a bundle reference to a path, reads the book's name and folder from the bundle's info
 * dictionary, and records the page only once it is found on disk. Lookups share the table with
 * registration under one lock.
 */
#include "platform/loom/LMHelpBooks.h"

#include "platform/loom/LMBundle.h"
#include "platform/loom/LMString.h"

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex gLock;
// The transparent comparator lets a string_view be looked up without building a string.
std::map<std::string, std::filesystem::path, std::less<>> gBooks;

} // namespace

OSStatus AHRegisterHelpBook(const FLRef* bundleReference)
{
    if (!bundleReference)
        return paramErr;
    std::uint8_t path[4096];
    if (FLRefMakePath(bundleReference, path, sizeof path) != noErr)
        return fnfErr;
    LMBundle* bundle = LMBundle::bundleWithPath(reinterpret_cast<const char*>(path));
    if (!bundle)
        return fnfErr;
    auto* name = LMCast<LMString>(bundle->objectForInfoDictionaryKey("LCBundleHelpBookName"));
    auto* folder = LMCast<LMString>(bundle->objectForInfoDictionaryKey("LCBundleHelpBookFolder"));
    if (!name || !folder || name->empty() || folder->empty())
        return fnfErr;
    std::optional<std::filesystem::path> book = bundle->pathForResource(folder->utf8(), "");
    if (!book || !std::filesystem::is_regular_file(*book / "index.html"))
        return fnfErr;
    // The lock is taken only now, so the bundle and disk work above doesn't hold up lookups.
    std::lock_guard guard(gLock);
    // Registering a name again replaces its earlier page.
    gBooks[name->utf8()] = *book / "index.html";
    return noErr;
}

std::optional<std::filesystem::path> LMHelpBookFrontPage(std::string_view bookName)
{
    std::lock_guard guard(gLock);
    auto it = gBooks.find(bookName);
    if (it == gBooks.end())
        return std::nullopt;
    // The path is copied out while the lock is still held.
    return it->second;
}
