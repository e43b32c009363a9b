/*
 * Answers questions about paths and changes what they name, from existence, sizes and free space
 * to unique names, aliases, attributes and removal. Public methods take LMString pointers, usually
 * read through textOf, and then work on std::string with the helpers of the unnamed namespace.
 * Plain queries go to the standard library or stat, while creating items, aliases, Desk
 * information and the Trash first need an FLRef made from the path. Nothing is remembered between
 * calls, so an answer reflects the disk at that moment and may be outdated by the next call.
 */
#include "shell/FilePath.h"

#include "shell/StringUtil.h"

#include "platform/flint/FLAliases.h"
#include "platform/flint/FLFolders.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The hidden-extension attribute lives in the extended Desk information, as
// the older systems kept it: the flags word at bytes 8 and 9, bit 0x0010.
constexpr std::size_t kExtendedFlagsOffset = 8;
constexpr uint16_t kExtensionIsHiddenFlag = 0x0010;

// Gives null the same meaning as an empty string. The result refers into the LMString itself, so
// the caller must keep that object alive while using it.
const std::string& textOf(const LMString* string)
{
    static const std::string empty;
    return string ? string->utf8() : empty;
}

namespace fs = std::filesystem;

// What the path names, following links: nothing, a folder, or anything else.
enum class Kind { Missing, Folder, Other };

// A link whose target is gone counts as Missing, and so does a path that cannot be examined, for
// instance for lack of permission; callers cannot tell these cases apart.
Kind kindAt(const std::string& path)
{
    std::error_code error;
    if (path.empty())
        return Kind::Missing;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return Kind::Missing;
    return fs::is_directory(status) ? Kind::Folder : Kind::Other;
}

bool existsAt(const std::string& path)
{
    return kindAt(path) != Kind::Missing;
}

bool isFolderAt(const std::string& path)
{
    return kindAt(path) == Kind::Folder;
}

// The size the file system records for the item, a folder's included (as
// du counts it: the standard library gives folders no size); through a link
// when follow is set, else the item's own (a link's is the length of the
// path it holds). False when there is no such item.
bool recordedSizeAt(const std::string& path, bool follow, uint64_t* size)
{
    struct stat info {};
    if (path.empty() || (follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

// The folder at path (made if missing) as a toolbox reference to create in.
bool folderRef(const std::string& path, FLRef* ref)
{
    Boolean folder = false;
    // withoutLastComponent gives an empty path for a bare name, which here stands for the current
    // folder. A path that names a file fails, because callers want to create entries inside the
    // result.
    const std::string& at = path.empty() ? std::string(".") : path;
    return FLPathMakeRef(reinterpret_cast<const uint8_t*>(at.c_str()), ref, &folder) == noErr && folder;
}

// An empty folder gives the bare name, so a relative path does not turn absolute; "/" and "a" give
// "/a" without a doubled separator.
std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Trailing slashes go first: "/a/b/" gives "b", while "/" gives itself and an empty path stays
// empty.
std::string lastComponentOf(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed == "/")
        return trimmed;
    return trimmed.substr(slash + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and both "/" and a bare name give an empty string. The climb
// in createDir relies on that empty result to stop at the top.
std::string withoutLastComponent(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return trimmed == "/" ? std::string() : std::string("/");
    return trimmed.substr(0, slash);
}

// The extension of a name: after its last ".", not counting a leading one.
std::string extensionOf(const std::string& name)
{
    // "a.tar.gz" has "gz" and ".profile" has none; "a." gives an empty string too, just like a
    // name without a dot.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    return name.substr(dot + 1);
}

// Removes the dot along with the extension: "a.tar.gz" becomes "a.tar". A name such as "a." has an
// empty extension and comes back whole, dot included.
std::string withoutExtension(const std::string& name)
{
    std::string extension = extensionOf(name);
    return extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
}

// Entry names of a folder in a stable order; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string& path, bool* listed = nullptr)
{
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(path, error);
    // Tells only whether the folder could be opened, so a caller can distinguish an unreadable
    // folder from an empty one. An error met later ends the loop and keeps the names read so far.
    if (listed)
        *listed = !error;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        names.push_back(entries->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes outside A to Z pass through, so UTF-8 text stays intact and the locale has no influence;
// an accented capital therefore does not match its small form.
std::string lowerASCII(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string percentEncodedPath(const std::string& path)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // Working on unsigned bytes keeps the table index between 0 and 15 even above 0x7F. A space,
    // 0x20, becomes "%20", the high four bits giving the first digit, and a character of several
    // UTF-8 bytes becomes several escapes. Slashes stay as separators.
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

LMRef<LMString> fileURLForPath(const std::string& path, bool isFolder)
{
    std::string url = "file://" + percentEncodedPath(path);
    if (isFolder && url.back() != '/')
        url += '/';
    return LMString::string(url);
}

// "%F" of the design's calendar formats: three-digit milliseconds.
std::string localTimeText(const char* format)
{
    // One reading of the clock feeds both the formatted part and the milliseconds, so the two
    // belong to the same instant. "_%H-%M-%S-" at 09:05:07 and 42 milliseconds gives
    // "_09-05-07-042".
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[64];
    std::size_t length = std::strftime(text, sizeof text, format, &parts);
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(milliseconds));
    return std::string(text, length) + millis;
}

LMRef<LMString> pathFromRef(const FLRef* ref)
{
    if (!ref)
        return nullptr;
    std::vector<uint8_t> path(4096);
    if (FLRefMakePath(ref, path.data(), static_cast<uint32_t>(path.size())) != noErr)
        return nullptr;
    return LMString::string(reinterpret_cast<const char*>(path.data()));
}

LMRef<LMString> pathFromSpec(const FLSpec* spec)
{
    if (!spec)
        return nullptr;
    FLRef ref{};
    if (FLpMakeFLRef(spec, &ref) != noErr)
        return nullptr;
    return pathFromRef(&ref);
}

// Made through the toolbox, so the file is private to its owner like every
// other item it creates.
bool createEmptyFileIfMissing(const std::string& path)
{
    // Whatever already stands at the path will do, a folder included, and its contents are left
    // alone.
    if (existsAt(path))
        return true;
    FLRef parent{};
    if (!folderRef(withoutLastComponent(path), &parent))
        return false;
    const std::string name = lastComponentOf(path);
    const OSErr status = FLCreateFileUnicode(&parent, static_cast<uint32_t>(name.size()), name.c_str(), kFLCatInfoNone,
                                             nullptr, nullptr, nullptr);
    // Another process may create the file between the test above and the call; a name already
    // taken then counts as success, since the file only has to exist.
    return status == noErr || status == dupFNErr;
}

// Any toolbox failure reads as "not hidden", so in doubt displayNameAtPath shows the full name.
bool extensionHiddenAt(const std::string& path)
{
    FLRef ref{};
    if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr) != noErr)
        return false;
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(&ref, kFLCatInfoExtDeskInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return false;
    uint16_t flags = 0;
    // The information is a block of bytes, so the flags are copied out rather than read through a
    // pointer of another type. setAttributesForPath writes them with the same offset and byte
    // order; the two must change together.
    std::memcpy(&flags, info.extDeskInfo + kExtendedFlagsOffset, sizeof flags);
    return (flags & kExtensionIsHiddenFlag) != 0;
}

bool isAliasFile(const std::string& path)
{
    if (kindAt(path) != Kind::Other)
        return false;
    FLRef ref{};
    // The reference is to the leaf itself, so a symbolic link is judged as the link and not as its
    // target. Folders and dangling links were already turned away by kindAt, which does follow
    // links.
    if (FLPathMakeRefWithOptions(reinterpret_cast<const uint8_t*>(path.c_str()), kFLPathMakeRefDoNotFollowLeafSymlink,
                                 &ref, nullptr) != noErr)
        return false;
    Boolean alias = false;
    Boolean folder = false;
    return FLIsAliasFile(&ref, &alias, &folder) == noErr && alias;
}

// Nil when the path is no plain file or resolution fails.
LMRef<LMString> resolvedAliasPath(const std::string& path)
{
    if (kindAt(path) != Kind::Other)
        return nullptr;
    FLRef ref{};
    if (FLPathMakeRefWithOptions(reinterpret_cast<const uint8_t*>(path.c_str()), kFLPathMakeRefDoNotFollowLeafSymlink,
                                 &ref, nullptr) != noErr)
        return nullptr;
    Boolean folder = false;
    Boolean aliased = false;
    // The call replaces ref with the alias's target, which is why the path is read back from ref
    // below. A plain file that is no alias gives its own path unchanged.
    if (FLResolveAliasFile(&ref, true, &folder, &aliased) != noErr)
        return nullptr;
    if (!aliased)
        return LMString::string(path);
    return pathFromRef(&ref);
}

bool recycle(const std::string& path)
{
    FLRef ref{};
    // Leaving the leaf link unfollowed means that recycling a link moves the link and keeps its
    // target in place.
    if (FLPathMakeRefWithOptions(reinterpret_cast<const uint8_t*>(path.c_str()), kFLPathMakeRefDoNotFollowLeafSymlink,
                                 &ref, nullptr) != noErr)
        return false;
    return FLMoveObjectToTrash(&ref, nullptr) == noErr;
}

} // namespace

// Only the system's temporary folder may be created here; the application's folder inside it is
// merely named. A caller that writes there must make it first, for example with createDir.
LMRef<LMString> FilePath::temporaryDirectory()
{
    FLRef folder{};
    if (FLFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &folder) != noErr)
        return nullptr;
    LMRef<LMString> base = pathFromRef(&folder);
    if (!base)
        return nullptr;
    return LMString::string(joinPath(base->utf8(), StringUtil::localizedString("AppName")->utf8()));
}

bool FilePath::doesFileExist(const LMString* path)
{
    return existsAt(textOf(path));
}

bool FilePath::doesDirectoryExist(const LMString* path)
{
    return isFolderAt(textOf(path));
}

bool FilePath::createDir(const LMString* path)
{
    const std::string& target = textOf(path);
    if (target.empty())
        return false;
    if (existsAt(target))
        return true;
    // Climbs until something exists, putting each missing name in front so that the outermost
    // comes first. For "/a/b/c" with only "/a" present, missing ends as "b", "c" and parent as
    // "/a". A relative path with nothing present ends with an empty parent, which folderRef takes
    // as the current folder.
    std::vector<std::string> missing{lastComponentOf(target)};
    std::string parent = withoutLastComponent(target);
    while (!parent.empty() && !existsAt(parent)) {
        missing.insert(missing.begin(), lastComponentOf(parent));
        parent = withoutLastComponent(parent);
    }
    // A folder that cannot be made does not stop the ones below it from
    // being tried; whether the whole path now stands is the answer.
    std::string built = parent;
    for (const std::string& component : missing) {
        FLRef container{};
        if (folderRef(built, &container)) {
            FLCreateDirectoryUnicode(&container, static_cast<uint32_t>(component.size()), component.c_str(),
                                     kFLCatInfoNone, nullptr, nullptr, nullptr, nullptr);
        }
        built = joinPath(built, component);
    }
    return isFolderAt(target);
}

uint64_t FilePath::sizeAtPath(const LMString* path, uint32_t* count)
{
    const std::string& target = textOf(path);
    const Kind kind = kindAt(target);
    // A folder's total is its own recorded size plus that of its entries, at every level below it,
    // so even an empty folder can have a size above 0.
    uint64_t size = 0;
    // A folder's own size through a link to it; a file's (or a link's) own.
    if (kind == Kind::Missing || !recordedSizeAt(target, kind == Kind::Folder, &size))
        return 0;
    if (count)
        ++*count;
    if (kind != Kind::Folder)
        return size;
    for (const std::string& name : listFolder(target)) {
        std::string entry = joinPath(target, name);
        const Kind entryKind = kindAt(entry);
        uint64_t entrySize = 0;
        if (entryKind == Kind::Missing)
            continue;
        if (entryKind == Kind::Folder) {
            LMRef<LMString> entryPath = LMString::string(entry);
            // The recursive result already includes the subfolder's own size, so nothing more is
            // added for it here.
            size += sizeAtPath(entryPath.get(), count);
        } else if (recordedSizeAt(entry, false, &entrySize)) {
            // A link to a file adds only the link's own size: the target's bytes lie elsewhere and
            // would otherwise be counted as part of this folder.
            size += entrySize;
        }
        if (count)
            ++*count;
    }
    return size;
}

uint64_t FilePath::availableSpaceAtPath(const LMString* path)
{
    const std::string& target = textOf(path);
    std::error_code error;
    if (target.empty())
        return 0;
    const fs::space_info space = fs::space(target, error);
    // The available figure is what an ordinary process may use, which can be less than what is
    // free. 0 stands both for a full volume and for a path that cannot be queried.
    return error ? 0 : static_cast<uint64_t>(space.available);
}

uint64_t FilePath::availableSpaceForNewPath(const LMString* path)
{
    const std::string& target = textOf(path);
    if (target.empty())
        return 0;
    std::error_code error;
    // Nothing at the path needs to exist yet. The absolute form gives a chain of parents to climb,
    // and the nearest existing folder tells which volume would take the item: with only "/a"
    // present, "/a/b/c.txt" is measured at "/a".
    fs::path folder = fs::absolute(fs::path(target), error).lexically_normal();
    if (error)
        return 0;
    // Trailing separators name the same entry.
    while (folder.has_relative_path() && folder.filename().empty())
        folder = folder.parent_path();
    folder = folder.parent_path();
    // The root is its own parent, so the climb must also stop once no relative part is left.
    while (!fs::is_directory(folder, error) && folder.has_relative_path())
        folder = folder.parent_path();
    const fs::space_info space = fs::space(folder, error);
    return error ? 0 : static_cast<uint64_t>(space.available);
}

uint32_t FilePath::countFiles(const LMString* path, bool descend)
{
    const std::string& target = textOf(path);
    const Kind kind = kindAt(target);
    if (kind == Kind::Missing)
        return 0;
    // Without descend a folder counts as one item. With it only the contents count: a folder
    // holding two files and an empty subfolder gives 2.
    if (kind != Kind::Folder || !descend)
        return 1;
    uint32_t total = 0;
    for (const std::string& name : listFolder(target)) {
        LMRef<LMString> entry = LMString::string(joinPath(target, name));
        total += countFiles(entry.get(), true);
    }
    return total;
}

uint32_t FilePath::countFilesFromArray(const LMArray* paths, bool descend)
{
    uint32_t total = 0;
    if (!paths)
        return 0;
    // Paths are counted independently, so one listed twice, or lying inside another listed folder,
    // adds to the total again.
    for (const LMRef<LMObject>& object : *paths)
        total += countFiles(LMCast<LMString>(object), descend);
    return total;
}

LMRef<LMString> FilePath::makeUniquePath(const LMString* path, const LMString* delimiter)
{
    if (!path)
        return nullptr;
    std::string candidate = path->utf8();
    const std::string& delim = textOf(delimiter);
    // The count goes in front of the extension, which is put back afterwards with its dot. The
    // loop ends only at a free name, so it relies on incrementTrailingCount giving a new one each
    // time. The name is tested but not reserved; the caller should create the item soon.
    while (existsAt(candidate)) {
        std::string name = lastComponentOf(candidate);
        std::string extension = extensionOf(name);
        LMRef<LMString> base = LMString::string(withoutExtension(name));
        LMRef<LMString> next = StringUtil::incrementTrailingCount(base.get(), delim);
        std::string nextName = next->utf8();
        if (!extension.empty())
            nextName += "." + extension;
        candidate = joinPath(withoutLastComponent(candidate), nextName);
    }
    return LMString::string(candidate);
}

// Gives 15 digits: year, month, day, hour and minute, then three for the milliseconds. Seconds are
// left out, so names from the same minute may repeat or sort out of order; both callers here pass
// the result on to makeUniquePath.
std::string FilePath::timeStampName()
{
    return localTimeText("%Y%m%d%H%M");
}

LMRef<LMString> FilePath::makeUniqueFilePath(const LMString* folder, const LMString* extension)
{
    std::string name = timeStampName();
    // The extension is given without its dot; null or an empty one leaves the name without any.
    if (extension && !extension->empty())
        name += "." + extension->utf8();
    LMRef<LMString> candidate = LMString::string(joinPath(textOf(folder), name));
    LMRef<LMString> delimiter = LMString::string("_");
    return makeUniquePath(candidate.get(), delimiter.get());
}

LMRef<LMString> FilePath::makeUniqueFileNameWithTime(const LMString* prefix)
{
    // The time follows the prefix with no separator, so the prefix may carry a folder path.
    // Without one, the search for a free name happens in the current folder.
    LMRef<LMString> candidate = LMString::string(textOf(prefix) + timeStampName());
    LMRef<LMString> delimiter = LMString::string("_");
    return makeUniquePath(candidate.get(), delimiter.get());
}

LMRef<LMString> FilePath::uniqueSubPath(const LMString* parent, const LMString* child)
{
    if (!parent || !child)
        return nullptr;
    const std::string& text = child->utf8();
    std::size_t at = text.find(parent->utf8());
    if (at == std::string::npos)
        return nullptr;
    // With parent "/a" and child "/a/b/c", start is 2, steps over the slash to 3, and the result
    // is "b/c". Equal paths give an empty string, whereas a child that does not contain the parent
    // gives null.
    std::size_t start = at + parent->utf8().size();
    if (start < text.size() && text[start] == '/')
        ++start;
    return LMString::string(text.substr(std::min(start, text.size())));
}

bool FilePath::makeFLSpec(const LMString* path, FLSpec* spec)
{
    FLRef ref{};
    // Going through makeFLRef means that asking for the spec of a missing path leaves a new empty
    // file there.
    if (!spec || !makeFLRef(path, &ref))
        return false;
    return convertFLRef(&ref, spec);
}

bool FilePath::makeFLRef(const LMString* path, FLRef* ref)
{
    const std::string& target = textOf(path);
    // A missing item is first made as an empty file so that there is something to refer to; its
    // parent folder must already exist. Use getFLRef when the disk must stay untouched.
    if (!ref || target.empty() || !createEmptyFileIfMissing(target))
        return false;
    return FLPathMakeRef(reinterpret_cast<const uint8_t*>(target.c_str()), ref, nullptr) == noErr;
}

bool FilePath::getFLRef(FLRef* ref, const LMString* path, bool isDirectory)
{
    const std::string& target = textOf(path);
    if (!ref || target.empty())
        return false;
    return FLPathMakeRef(reinterpret_cast<const uint8_t*>(target.c_str()), ref, nullptr) == noErr;
}

LMRef<LMString> FilePath::pathForFLRef(const FLRef* ref)
{
    return pathFromRef(ref);
}

LMRef<LMString> FilePath::urlForFLRef(const FLRef* ref)
{
    LMRef<LMString> path = pathFromRef(ref);
    if (!path)
        return nullptr;
    return fileURLForPath(path->utf8(), isFolderAt(path->utf8()));
}

LMRef<LMString> FilePath::urlForFLSpec(const FLSpec* spec)
{
    LMRef<LMString> path = pathFromSpec(spec);
    if (!path)
        return nullptr;
    return fileURLForPath(path->utf8(), isFolderAt(path->utf8()));
}

bool FilePath::convertFLRef(const FLRef* ref, FLSpec* spec)
{
    if (!ref || !spec)
        return false;
    // No catalog fields are requested; the call serves only to fill in the spec.
    return FLGetCatalogInfo(ref, kFLCatInfoNone, nullptr, nullptr, spec, nullptr) == noErr;
}

LMRef<LMString> FilePath::fullFileNameFromFLRef(const FLRef* ref)
{
    LMRef<LMString> path = pathFromRef(ref);
    return path ? displayNameAtPath(path.get()) : nullptr;
}

LMRef<LMString> FilePath::fullFileNameFromFLSpec(const FLSpec* spec)
{
    LMRef<LMString> path = pathFromSpec(spec);
    return path ? displayNameAtPath(path.get()) : nullptr;
}

LMRef<LMString> FilePath::pathForAppWithSignature(OSType signature)
{
    return nullptr;
}

bool FilePath::isAliasFileAtPath(const LMString* path)
{
    return isAliasFile(textOf(path));
}

LMRef<LMString> FilePath::pathContentOfAliasAtPath(const LMString* path)
{
    return resolvedAliasPath(textOf(path));
}

LMRef<LMString> FilePath::stringByResolvingAliasesInPath(const LMString* path)
{
    const std::string& text = textOf(path);
    // Keeps an absolute path absolute, since the loop below skips the empty component before the
    // first slash. Doubled and trailing slashes vanish the same way.
    std::string built = (!text.empty() && text.front() == '/') ? "/" : "";
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        std::string component = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!component.empty()) {
            built = joinPath(built, component);
            // Each prefix is checked as soon as it is built, because later components must be
            // looked up inside the alias's target. With "/a/b" an alias to "/x/y", "/a/b/c"
            // becomes "/x/y/c". One alias that cannot be resolved makes the whole result null.
            if (isAliasFile(built)) {
                LMRef<LMString> resolved = resolvedAliasPath(built);
                if (!resolved)
                    return nullptr;
                built = resolved->utf8();
            }
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return LMString::string(built);
}

LMRef<LMString> FilePath::validFilename(const LMString* name)
{
    std::string text;
    for (char c : textOf(name)) {
        // The test looks at the original characters, so given colons are dropped while those made
        // from slashes stay: "a/b:c" becomes "a:bc".
        if (c == ':')
            continue;
        text += c == '/' ? ':' : c;
    }
    return LMString::string(text);
}

LMRef<LMString> FilePath::ensurePath(const LMString* path, std::string_view requiredExtension)
{
    std::string text = textOf(path);
    std::string extension = extensionOf(lastComponentOf(text));
    if (extension == requiredExtension)
        return LMString::string(text);
    // An ending that differs only in case is rewritten, not added to: with "txt" required, "a.TXT"
    // becomes "a.txt". A different extension is kept as part of the name, so "a.doc" becomes
    // "a.doc.txt".
    if (!extension.empty() && lowerASCII(extension) == lowerASCII(std::string(requiredExtension)))
        return LMString::string(text.substr(0, text.size() - extension.size()) + std::string(requiredExtension));
    return LMString::string(text + "." + std::string(requiredExtension));
}

LMRef<LMString> FilePath::displayNameAtPath(const LMString* path)
{
    const std::string& text = textOf(path);
    std::string name = lastComponentOf(text);
    // The extension goes only when the item exists and its flag says so: "/a/Notes.txt" then gives
    // "Notes". A missing item keeps its full name.
    if (existsAt(text) && extensionHiddenAt(text))
        name = withoutExtension(name);
    return LMString::string(name);
}

LMRef<LMString> FilePath::displayPathForSystemPath(const LMString* path, bool resolveSymLinks)
{
    std::string text = textOf(path);
    if (resolveSymLinks) {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::canonical(text, error);
        // When the path cannot be resolved, for example because part of it is missing, the text is
        // used as given.
        if (!error)
            text = resolved.string();
    }
    // The two strings grow side by side. prefix keeps the real names, which are needed to look up
    // each item, while display collects the shown ones; looking up by display would fail below a
    // folder whose extension is hidden. The result is for showing, not for opening.
    std::string prefix = (!text.empty() && text.front() == '/') ? "/" : "";
    std::string display = prefix;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        std::string component = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!component.empty()) {
            prefix = joinPath(prefix, component);
            LMRef<LMString> prefixPath = LMString::string(prefix);
            display = joinPath(display, displayNameAtPath(prefixPath.get())->utf8());
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return LMString::string(display);
}

LMRef<LMString> FilePath::findFirstFileInDirectory(const LMString* folder, std::string_view extension,
                                                   bool caseSensitive)
{
    const std::string& base = textOf(folder);
    bool listed = false;
    std::vector<std::string> names = listFolder(base, &listed);
    // The names come sorted by their bytes, so "first" does not depend on the order in which the
    // file system lists them.
    for (const std::string& name : names) {
        std::string entryExtension = extensionOf(name);
        // A name without an extension is passed over, even when the extension asked for is empty.
        if (entryExtension.empty())
            continue;
        bool same = caseSensitive ? entryExtension == extension
                                  : lowerASCII(entryExtension) == lowerASCII(std::string(extension));
        std::string entry = joinPath(base, name);
        // The existence test drops dangling links. Folders are not excluded, so one whose name has
        // the right extension can be the result.
        if (same && existsAt(entry))
            return LMString::string(entry);
    }
    return nullptr;
}

bool FilePath::setAttributesForPath(const LMString* path, OSType type, OSType creator, bool hideExtension)
{
    const std::string& target = textOf(path);
    FLRef ref{};
    Boolean folder = false;
    if (!existsAt(target) ||
        FLPathMakeRef(reinterpret_cast<const uint8_t*>(target.c_str()), &ref, &folder) != noErr)
        return false;
    FLCatalogInfo info{};
    // Both blocks are read first and written back whole, so the fields and flag bits not changed
    // here keep their values.
    if (FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo | kFLCatInfoExtDeskInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return false;
    uint16_t flags = 0;
    std::memcpy(&flags, info.extDeskInfo + kExtendedFlagsOffset, sizeof flags);
    flags = hideExtension ? uint16_t(flags | kExtensionIsHiddenFlag) : uint16_t(flags & ~kExtensionIsHiddenFlag);
    std::memcpy(info.extDeskInfo + kExtendedFlagsOffset, &flags, sizeof flags);
    // File type and creator belong to files only, so for a folder just the extension flag changes.
    // A type or creator of 0 means "leave the present value".
    if (!folder) {
        if (type != 0)
            info.deskInfo.file.fileType = type;
        if (creator != 0)
            info.deskInfo.file.fileCreator = creator;
    }
    return FLSetCatalogInfo(&ref, kFLCatInfoDeskInfo | kFLCatInfoExtDeskInfo, &info) == noErr;
}

// An answer of 0 covers a missing item, a folder and a toolbox failure alike, besides a file whose
// type is 0.
OSType FilePath::fileTypeForFileAtPath(const LMString* path)
{
    const std::string& target = textOf(path);
    FLRef ref{};
    Boolean folder = false;
    if (target.empty() || FLPathMakeRef(reinterpret_cast<const uint8_t*>(target.c_str()), &ref, &folder) != noErr ||
        folder)
        return 0;
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return 0;
    return info.deskInfo.file.fileType;
}

bool FilePath::ensurePermissions(uint32_t mode, const LMString* path)
{
    const std::string& target = textOf(path);
    std::error_code error;
    if (target.empty())
        return false;
    const fs::file_status own = fs::symlink_status(target, error);
    if (error || !fs::exists(own))
        return false;
    // The mask keeps the nine access bits together with the set-ID and sticky bits, so mode has to
    // state all of them.
    if ((static_cast<uint32_t>(own.permissions()) & 07777) == mode)
        return true;
    fs::permissions(target, static_cast<fs::perms>(mode), fs::perm_options::replace, error);
    return !error;
}

OSErr FilePath::setLocked(bool locked, const FLRef* ref)
{
    if (!ref)
        return paramErr;
    FLCatalogInfo info{};
    // The present flags are needed because the set call writes the whole field; starting from zero
    // would clear the other flags along with the lock.
    if (OSErr status = FLGetCatalogInfo(ref, kFLCatInfoNodeFlags, &info, nullptr, nullptr, nullptr); status != noErr)
        return status;
    info.nodeFlags = locked ? uint16_t(info.nodeFlags | kFLNodeLockedMask)
                            : uint16_t(info.nodeFlags & ~kFLNodeLockedMask);
    return FLSetCatalogInfo(ref, kFLCatInfoNodeFlags, &info);
}

void FilePath::deleteFileAtPath(const LMString* path, bool moveToTrash)
{
    const std::string& target = textOf(path);
    if (target.empty())
        return;
    // Outright removal takes a folder with everything in it and, like the Trash branch, reports no
    // failure. A caller that must know tests the path afterwards.
    if (!moveToTrash) {
        std::error_code error;
        std::filesystem::remove_all(target, error);
        return;
    }
    if (recycle(target))
        return;
    // An item of that name may already be in the Trash: give this one a
    // time suffix and try once more. When even the rename fails the item
    // stays where it is.
    std::string renamed = target + localTimeText("_%H-%M-%S-");
    std::error_code error;
    fs::rename(target, renamed, error);
    if (error)
        return;
    recycle(renamed);
}

void FilePath::moveFileToTrashWithFileRef(const FLRef* ref)
{
    LMRef<LMString> path = pathFromRef(ref);
    if (!path)
        return;
    // The lock is cleared before the move so that it cannot hold the item back. The path was read
    // earlier, so a reference that yields none leaves the item as it was.
    setLocked(false, ref);
    deleteFileAtPath(path.get(), true);
}

OSErr KXSetFileRefLocked(const FLRef* ref, uint8_t locked)
{
    return FilePath::setLocked(locked != 0, ref);
}

LMRef<LMString> KXCreateParentURL(const LMString* url)
{
    if (!url)
        return nullptr;
    std::string text = url->utf8();
    // A folder's URL ends in "/"; its parent is still the folder above it.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::size_t slash = text.rfind('/');
    if (slash == std::string::npos)
        return nullptr;
    std::string parent = text.substr(0, slash + 1);
    if (!parent.empty() && parent.back() == '/' && parent.size() > std::string("file:///").size())
        parent.pop_back();
    return LMString::string(parent);
}
