// Resolving the media names of project files inside the Media folder.
#include "core/RKMediaNames.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// Slashes are replaced before the dot names are tested, so "../a.mov" becomes the plain entry
// "..-a.mov" and is accepted, while a bare ".." is refused.
std::string RKMediaEntryName(std::string_view storedName)
{
    std::string name(storedName);
    if (name.find('\0') != std::string::npos)
        return std::string();
    for (char& c : name)
        if (c == '/')
            c = '-';
    if (name.empty() || name == "." || name == "..")
        return std::string();
    return name;
}

RKMediaNameAnswer RKResolveMediaName(const std::string& mediaFolder, std::string_view storedName, std::string* path)
{
    const std::string name = RKMediaEntryName(storedName);
    if (name.empty() || mediaFolder.empty())
        return RKMediaNameAnswer::Refused;
    std::string entry = mediaFolder;
    if (entry.back() != '/')
        entry += '/';
    entry += name;
    // Written before the disk is looked at, so the path is filled in for Missing and for later
    // refusals too; a refused name leaves it untouched.
    if (path)
        *path = entry;
    std::error_code error;
    const fs::file_status link = fs::symlink_status(entry, error);
    if (error || !fs::exists(link)) {
        // Nothing there (a dangling link counts as something there).
        return RKMediaNameAnswer::Missing;
    }
    std::error_code folderError;
    std::error_code entryError;
    const fs::path folderReal = fs::canonical(mediaFolder, folderError);
    const fs::path entryReal = fs::canonical(entry, entryError);
    if (folderError)
        return RKMediaNameAnswer::Refused;
    // The entry was seen above, so a link that cannot be resolved is dangling or circular and is
    // refused; anything else has gone since that look.
    if (entryError)
        return fs::is_symlink(link) ? RKMediaNameAnswer::Refused : RKMediaNameAnswer::Missing;
    // The closing slash keeps a sibling such as "/p/Media2/a" from matching the folder "/p/Media".
    const std::string folderText = folderReal.string() + "/";
    const std::string entryText = entryReal.string();
    if (entryText.compare(0, folderText.size(), folderText) != 0)
        return RKMediaNameAnswer::Refused;
    return RKMediaNameAnswer::Found;
}
