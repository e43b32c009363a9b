// New media files with unique numbered names ("Clip 01.mov", "Clip 02.mov"
// ...) in the project's "Media" folder, or beside a given file.
#include "core/KXFileBridge.h"

#include "core/RKFilePaths.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKUTF8Text.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMURL.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kLongNameCharacters = 128;
constexpr size_t kLongNameBytes = 250;
constexpr size_t kMaxFileNameBytes = 255;
constexpr int64_t kNumberSearchRoom = 5000;
constexpr int kMostCounterJumps = 3;

// The number the last numbered name used, and that name's base.
int64_t gMediaFileCounter = 1;
std::string gLastBaseName;
bool gHasLastBaseName = false;

size_t characterCount(const std::string& utf8)
{
    return LMString(utf8).length();
}

std::string pathExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string withoutExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

const char* extensionForType(OSType fileType)
{
    if (fileType == FourCC("dvc!"))
        return "dv";
    if (fileType == FourCC("AIFF"))
        return "aiff";
    if (fileType == FourCC("m4p "))
        return "m4p";
    return "mov";
}

// A name from a URL or a file is one plain item name: no NUL, no leading
// dots (a hidden file), never empty.
std::string cleanItemName(std::string name)
{
    std::string cleaned;
    for (char c : name)
        if (c != '\0')
            cleaned.push_back(c == '/' ? '-' : c);
    const size_t firstKept = cleaned.find_first_not_of('.');
    cleaned = firstKept == std::string::npos ? std::string() : cleaned.substr(firstKept);
    return cleaned.empty() ? std::string("Clip") : cleaned;
}

bool nameTaken(const std::string& folder, const std::string& name)
{
    return RKItemExistsAtPath(folder + "/" + name);
}

// base, a blank, the number with at least two digits, "." and the
// extension; the base gives way when the whole would not fit a file name.
std::string numberedName(const std::string& base, int64_t number, const std::string& extension)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, " %02lld.", static_cast<long long>(number));
    const std::string tail = digits + extension;
    return RKFitUTF8Bytes(base, kMaxFileNameBytes - tail.size()) + tail;
}

// The last two characters read as an integer the framework's way (leading
// blanks and a sign allowed, digits up to the first other character).
bool readsAsNonZeroNumber(const std::string& base)
{
    return std::strtol(base.substr(RKStartOfLastCharacters(base, 2)).c_str(), nullptr, 10) != 0;
}

// The next counter when every number up to the search limit is taken.
int64_t jumpedCounter(int jump)
{
    if (jump == 0)
        return static_cast<int64_t>(RKGetProject()->lastClipUniqueID);
    return static_cast<int64_t>(LMDate::timeIntervalSinceReferenceDateNow());
}

} // namespace

OSErr KXCreateProjectMediaFile(LMString* name, FLRef* ref, FLSpec* spec, OSType creator, OSType fileType)
{
    // Only the path's last component matters; a "/" in the name stays in it.
    const std::string itemName = cleanItemName(name != nullptr ? name->utf8() : std::string("Clip"));
    LMRef<LMURL> url = LMURL::fileURLWithPath("/wont/be/used/" + itemName);
    if (!url)
        return coreFoundationUnknownErr;
    return KXCreateUniqueMediaFile(ref, spec, url.get(), true, true, creator, fileType, nullptr);
}

OSErr KXCreateUniqueMediaFile(FLRef* ref, FLSpec* spec, URLRef fileURL, bool unique, bool inMediaFolder,
                              OSType creator, OSType fileType, LMString** path)
{
    if (fileURL == nullptr)
        return coreFoundationUnknownErr;
    std::string folderPath;
    if (inMediaFolder) {
        LMRef<LMString> media = RKShell().projectMediaFolderPath(RKGetProject());
        if (!media)
            return coreFoundationUnknownErr;
        folderPath = media->utf8();
    } else {
        if (!RKPathOfURL(fileURL->URLByDeletingLastPathComponent().get(), &folderPath))
            return coreFoundationUnknownErr;
    }
    FLRef folder{};
    Boolean isFolder = false;
    if (RKRefForPath(folderPath, &folder, &isFolder) != noErr || !isFolder || !RKPathOfRef(&folder, &folderPath))
        return coreFoundationUnknownErr;
    if (fileURL->lastPathComponent().empty())
        return coreFoundationUnknownErr;
    std::string name = cleanItemName(fileURL->lastPathComponent());

    const std::string extension = extensionForType(fileType);
    if (pathExtension(name).size() < extension.size() && characterCount(name) > kLongNameCharacters &&
        name.size() > kLongNameBytes)
        name = RKDropLastCharacters(name, 2 * extension.size());
    std::string fileName = RKFitUTF8Bytes(withoutExtension(name), kMaxFileNameBytes - extension.size() - 1) + "." + extension;

    if (unique) {
        std::string base = withoutExtension(fileName);
        const bool keepsItsNumber =
            characterCount(base) > 3 && readsAsNonZeroNumber(base) && !nameTaken(folderPath, fileName);
        if (!keepsItsNumber) {
            if (characterCount(fileName) > kLongNameCharacters && fileName.size() > kLongNameBytes)
                base = RKDropLastCharacters(base, 6);
            int64_t number = gMediaFileCounter != 0 && gHasLastBaseName && base == gLastBaseName ? gMediaFileCounter : 1;
            int64_t limit = gMediaFileCounter + kNumberSearchRoom;
            int jumps = 0;
            bool found = false;
            while (number <= limit) {
                const std::string candidate = numberedName(base, number, extension);
                if (!nameTaken(folderPath, candidate)) {
                    fileName = candidate;
                    found = true;
                    break;
                }
                if (number == gMediaFileCounter + kNumberSearchRoom - 1) {
                    // Every number near the counter is taken: look much further on.
                    const int64_t jumped = jumps < kMostCounterJumps ? jumpedCounter(jumps) : gMediaFileCounter;
                    if (jumped <= gMediaFileCounter)
                        break;
                    ++jumps;
                    gMediaFileCounter = jumped;
                    number = jumped + 1;
                    limit = gMediaFileCounter + kNumberSearchRoom;
                    continue;
                }
                ++number;
            }
            gLastBaseName = base;
            gHasLastBaseName = true;
            if (!found)
                return dirFulErr;
            gMediaFileCounter = number;
        }
    }

    if (path != nullptr)
        *path = LMString::stringWithFormat("%@/%@", LMString::string(folderPath), LMString::string(fileName)).detach();
    FLCatalogInfo info{};
    info.deskInfo.file.fileType = fileType;
    info.deskInfo.file.fileCreator = creator;
    return FLCreateFileUnicode(&folder, static_cast<uint32_t>(fileName.size()), fileName.c_str(), kFLCatInfoDeskInfo,
                               &info, ref, spec);
}

void KXResetMediaFileCounter()
{
    gMediaFileCounter = 1;
}
