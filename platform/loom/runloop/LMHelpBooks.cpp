/*
 * Keeps a process-wide table from help book names to their front pages. Registration resolves the
 * reference to a bundle, reads the book's name and folder from its information dictionary and
 * stores the first "index.html" it finds; lookup then needs only the name. One mutex guards the
 * table for both.
 */
#include "platform/loom/runloop/LMHelpBooks.h"

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMString.h"

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex gLock;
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
    // These references keep the entries alive while the plain pointers taken from them are in use.
    LMRef<LMObject> nameEntry = bundle->objectForInfoDictionaryKey("LCBundleHelpBookName");
    LMRef<LMObject> folderEntry = bundle->objectForInfoDictionaryKey("LCBundleHelpBookFolder");
    auto* name = LMCast<LMString>(nameEntry);
    auto* folder = LMCast<LMString>(folderEntry);
    if (!name || !folder || name->empty() || folder->empty())
        return fnfErr;
    // The book is a folder of the bundle's resources (unlocalized, else
    // the English one), named plainly: never a way out of the bundle.
    const std::string folderName = folder->utf8();
    if (folderName.find('/') != std::string::npos || folderName == "." || folderName == "..")
        return fnfErr;
    std::error_code error;
    for (const std::filesystem::path& book :
         {bundle->resourcePath() / folderName, bundle->resourcePath() / "en.lproj" / folderName}) {
        // With an error argument a failed check doesn't throw; it counts as no front page and the
        // next folder is tried.
        if (!std::filesystem::is_regular_file(book / "index.html", error))
            continue;
        std::lock_guard guard(gLock);
        // Registering a second book under the same name replaces the first.
        gBooks[name->utf8()] = book / "index.html";
        return noErr;
    }
    return fnfErr;
}

std::optional<std::filesystem::path> LMHelpBookFrontPage(std::string_view bookName)
{
    std::lock_guard guard(gLock);
    auto it = gBooks.find(bookName);
    if (it == gBooks.end())
        return std::nullopt;
    // Returns a copy, which stays valid after the lock is released.
    return it->second;
}
