// The project package: paths of the current project, making a package,
// recognising projects on disk, the default folder, the size of a package
// and snapshots of the clip lists.
#include "shell/KXProject.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMValue.h"
#include "shell/FilePath.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns a project record's file spec into path strings, and finds or makes projects from paths on
// disk. projectFolderPath is the hub: it fills one shared cache, and the other path getters call
// it first and then read their own string from that cache. The package functions work from names
// and the file system instead; making a package points the current record at the new file with a
// zero folder identifier, and a zero identifier always makes the paths be worked out afresh. The
// size walk recurses through a folder and adds to a running count that its caller owns. The list
// functions wrap record pointers in arrays and copy no records.
constexpr OSType kProjectCreator = FourCC("Qlmk");
constexpr OSType kProjectFileType = FourCC("TeXT");

// The last record asked about, its folder identifier and project file then,
// and the five strings made from it.
struct ProjectPathCache {
    _RKProject* project = nullptr;
    int32_t folderID = 0;
    FLSpec projectFile{};
    LMRef<LMString> filePath;
    LMRef<LMString> folderPath;
    LMRef<LMString> mediaPath;
    LMRef<LMString> fileName;
    LMRef<LMString> backupPath;

    // Only the strings go; the key fields stay. That is enough, since projectFolderPath takes a
    // hit only while folderPath is set.
    void forget()
    {
        filePath = folderPath = mediaPath = fileName = backupPath = nullptr;
    }
};

ProjectPathCache& pathCache()
{
    // One instance serves every record, so asking about a second record drops the strings of the
    // first, and alternating between two rebuilds them each time.
    static ProjectPathCache cache;
    return cache;
}

LMRef<LMString> S(const std::string& text)
{
    return LMString::string(text);
}

std::string lastComponent(const std::string& path)
{
    // A path ending in a slash gives an empty component, which is why callers that take folder
    // paths strip trailing slashes first.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives an empty string, so a caller can tell the root
// from no folder at all.
std::string withoutLastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The extension of a last component ("" when none; a leading dot starts no
// extension).
std::string extensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string withoutExtension(const std::string& name)
{
    // Only the last extension goes: "Trip.v2.abc" becomes "Trip.v2", while ".abc" stays whole.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A record pointed at another file keeps its folder identifier until the
// next open: the cached strings hold only for the file they were made from.
bool sameFile(const FLSpec& a, const FLSpec& b)
{
    // The names are length-prefixed: name[0] is the count and the text starts at name + 1.
    // Comparing the counts first lets memcmp cover just the used bytes, so leftovers behind a
    // shorter name do not matter.
    return a.vRefNum == b.vRefNum && a.parID == b.parID && a.name[0] == b.name[0] &&
           std::memcmp(a.name + 1, b.name + 1, a.name[0]) == 0;
}

// A link whose target is gone counts as absent. isDirectory is written only when the answer is
// true, so callers set it beforehand.
bool existsFollowingLinks(const std::string& path, bool* isDirectory = nullptr)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return false;
    if (isDirectory)
        *isDirectory = fs::is_directory(status);
    return true;
}

bool hasProjectCreator(const std::string& path)
{
    FLRef ref{};
    Boolean isDirectory = false;
    // A folder is turned away here because the creator is read below from the file member of the
    // desktop info.
    if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, &isDirectory) != noErr || isDirectory)
        return false;
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return false;
    return info.deskInfo.file.fileCreator == kProjectCreator;
}

bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char holding
    // a non-ASCII byte can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// Returns the folder holding the project file and refreshes all five cached strings as it goes. A
// null project empties the cache and gives null; a failed lookup also gives null.
LMRef<LMString> KXProject::projectFolderPath(_RKProject* project)
{
    ProjectPathCache& cache = pathCache();
    if (!project) {
        cache.forget();
        cache.project = nullptr;
        cache.folderID = 0;
        return nullptr;
    }
    // A hit needs the same record, the same nonzero folder identifier, the same file and a string
    // that was really made. A record whose identifier is still 0 is therefore worked out on every
    // call, and a lookup that failed is tried again.
    if (project == cache.project && project->mediaFolderID != 0 && project->mediaFolderID == cache.folderID &&
        sameFile(project->projectFile, cache.projectFile) && cache.folderPath)
        return cache.folderPath;
    // The old strings are dropped before anything can fail, so an early return below cannot leave
    // another file's paths under the new key.
    cache.forget();
    cache.project = project;
    cache.folderID = project->mediaFolderID;
    cache.projectFile = project->projectFile;
    FLRef ref{};
    if (FLpMakeFLRef(&project->projectFile, &ref) != noErr)
        return nullptr;
    // The path the project file record names, not the one a link there leads to:
    // the package's files are looked for and written inside the package,
    // and a project file that is a link is refused where it lies.
    std::string path(4096, '\0');
    if (FLSpecMakePath(&project->projectFile, reinterpret_cast<std::uint8_t*>(path.data()),
                       static_cast<std::uint32_t>(path.size())) != noErr)
        return nullptr;
    // The buffer is filled as a C string; without this cut the path would keep its thousands of
    // trailing zero bytes and every name made from it would be wrong.
    path.resize(std::strlen(path.c_str()));
    LMRef<LMString> file = S(path);
    const std::string name = lastComponent(path);
    const std::string extension = extensionOf(name);
    const std::string folder = withoutLastComponent(path);
    cache.filePath = file;
    cache.folderPath = S(folder);
    cache.mediaPath = S(folder + "/Media");
    cache.fileName = S(name);
    // The tilde goes in front of the extension: "/m/Trip.abc" is backed up as "/m/Trip.~abc", in
    // the same folder.
    cache.backupPath = S(withoutLastComponent(path) + "/" + withoutExtension(name) + ".~" + extension);
    return cache.folderPath;
}

LMRef<LMString> KXProject::projectFilePath(_RKProject* project)
{
    // The call comes first because it brings the cache to this record; reading the cache without
    // it could give another project's path. The three getters below work the same way.
    return projectFolderPath(project) ? pathCache().filePath : nullptr;
}

LMRef<LMString> KXProject::projectFileNameWithExtension(_RKProject* project)
{
    return projectFolderPath(project) ? pathCache().fileName : nullptr;
}

LMRef<LMString> KXProject::projectMediaFolderPath(_RKProject* project)
{
    return projectFolderPath(project) ? pathCache().mediaPath : nullptr;
}

LMRef<LMString> KXProject::backupProjectFilePath(_RKProject* project)
{
    return projectFolderPath(project) ? pathCache().backupPath : nullptr;
}

LMRef<LMString> KXProject::projectName(_RKProject* project)
{
    LMRef<LMString> file = projectFilePath(project);
    return file ? projectNameFromProjectFilePath(file.get()) : nullptr;
}

LMRef<LMString> KXProject::projectNameFromProjectFilePath(const LMString* path)
{
    if (!path)
        return nullptr;
    // Inside a folder with the package extension the project is named after the folder, whatever
    // the file in it is called. Elsewhere the file's own name counts, less its extension.
    const std::string folder = withoutLastComponent(path->utf8());
    const std::string folderName = lastComponent(folder);
    if (extensionOf(folderName) == kKXProjectPackageExtension)
        return S(withoutExtension(folderName));
    return S(withoutExtension(lastComponent(path->utf8())));
}

// Makes the package folder and its project file, then points the current record at that file.
// Gives the file's URL, or null when a step fails, in which case the record is left as it was.
LMRef<LMURL> KXProject::createProjectInDirectory(const LMURL* packageURL)
{
    LMRef<LMString> packagePath = packageURL ? packageURL->path() : nullptr;
    std::string package = packagePath ? packagePath->utf8() : std::string();
    // A trailing slash would leave the last component empty and so the project file without a
    // name. The size test keeps "/" itself whole.
    while (package.size() > 1 && package.back() == '/')
        package.pop_back();
    std::error_code error;
    // symlink_status makes even a dangling link count as taken. mkdir itself also fails on an
    // existing name, so a folder that appears between the two tests is not adopted.
    if (package.empty() || fs::exists(fs::symlink_status(package, error)) || ::mkdir(package.c_str(), 0700) != 0) {
        std::fprintf(stderr, "createProjectInDirectory: createDirectoryAtPath: failed.\n");
        return nullptr;
    }
    FilePath::setAttributesForPath(S(package).get(), 0, 0, true);
    FLRef folderRef{};
    Boolean isDirectory = false;
    if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(package.c_str()), &folderRef, &isDirectory) != noErr ||
        !isDirectory) {
        std::fprintf(stderr, "createProjectInDirectory: newPanel: LCURLGetFLRef or FLGetCatalogInfo failed.\n");
        return nullptr;
    }
    const std::string file =
        package + "/" + withoutExtension(lastComponent(package)) + "." + kKXProjectFileExtension;
    FLSpec spec{};
    if (!FilePath::makeFLSpec(S(file).get(), &spec) ||
        !FilePath::setAttributesForPath(S(file).get(), kProjectFileType, kProjectCreator, true)) {
        std::fprintf(stderr, "createProjectInDirectory: createFileAtPath: failed.\n");
        return nullptr;
    }
    // The record changes only once the file is in place. Clearing the identifier keeps
    // projectFolderPath from matching strings cached under the old one.
    _RKProject* project = RKGetProject();
    project->projectFile = spec;
    project->mediaFolderID = 0;
    return LMURL::fileURLWithPath(file);
}

// Gives a bare name, without folder or extension, for a new package that would not clash in the
// folder. The extension is put on before the search so that the names compared are those of
// packages, and taken off again afterwards.
LMRef<LMString> KXProject::uniqueNameForProjectAtPath(const LMString* folder)
{
    LMRef<LMString> name = StringUtil::localizedString("defaultNameForNewProject");
    const std::string base = (folder ? folder->utf8() : std::string()) + "/" + name->utf8() + "." +
                             kKXProjectPackageExtension;
    LMRef<LMString> unique = FilePath::makeUniquePath(S(base).get(), S(" ").get());
    return S(withoutExtension(lastComponent(unique ? unique->utf8() : base)));
}

LMRef<LMString> KXProject::defaultDirectory()
{
    LMRef<LMString> stored = KXPreferences::defaultDirectory();
    if (stored && stored->length() > 0) {
        // When the stored folder is recognised as a project's own, the folder around that project
        // is given, so that new projects do not land inside an old one.
        if (LMRef<LMString> holder = isPathInProjectPackage(stored.get()))
            return holder;
        return stored;
    }
    return moviesDirectory();
}

// A null, empty or nonexistent folder is ignored and the earlier preference stays.
void KXProject::setDefaultDirectory(const LMString* path)
{
    if (path && path->length() > 0 && FilePath::doesDirectoryExist(path))
        KXPreferences::setDefaultDirectory(path);
}

LMRef<LMString> KXProject::moviesDirectory()
{
    LMRef<LMString> localized = StringUtil::localizedString("defaultMoviesDirectory");
    return KXPreferences::stringByExpandingTildeInPath(S("~/" + localized->utf8()).get());
}

// Accepts a file by its creator code, or a path without extension when a project file exists once
// an extension is added. For "/m/Trip" the second test looks for "/m/Trip." followed by either
// project extension.
bool KXProject::isTorvelProjectFile(const LMString* path)
{
    if (!path)
        return false;
    const std::string text = path->utf8();
    bool isDirectory = false;
    if (existsFollowingLinks(text, &isDirectory) && !isDirectory && hasProjectCreator(text))
        return true;
    return existsFollowingLinks(text + "." + kKXProjectFileExtension) || existsFollowingLinks(text + ".torvelproj");
}

// Despite the name, the result is a path: the folder that holds the project folder, or null. With
// a project file in "/m/Trip" named after it and a Media folder beside that, both "/m/Trip" and
// "/m/Trip/Media" give "/m".
LMRef<LMString> KXProject::isPathInProjectPackage(const LMString* path)
{
    if (!path)
        return nullptr;
    std::string text = path->utf8();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    bool isDirectory = false;
    if (existsFollowingLinks(text + "/Media", &isDirectory) && isDirectory &&
        isTorvelProjectFile(S(text + "/" + lastComponent(text)).get()))
        return S(withoutLastComponent(text));
    if (lastComponent(text) == "Media") {
        const std::string parent = withoutLastComponent(text);
        if (!parent.empty() && isTorvelProjectFile(S(parent + "/" + lastComponent(parent)).get()))
            return S(withoutLastComponent(parent));
    }
    return nullptr;
}

LMRef<LMString> KXProject::pathToProjectFileInPackage(const LMString* packagePath)
{
    if (!packagePath)
        return nullptr;
    std::string package = packagePath->utf8();
    while (package.size() > 1 && package.back() == '/')
        package.pop_back();
    // The file named after the package wins, then the same name without extension, and only then
    // is the folder searched.
    const std::string base = withoutExtension(lastComponent(package));
    const std::string named = package + "/" + base + "." + kKXProjectFileExtension;
    if (existsFollowingLinks(named))
        return S(named);
    if (existsFollowingLinks(package + "/" + base))
        return S(package + "/" + base);
    std::vector<std::string> entries;
    std::error_code error;
    for (fs::directory_iterator it(package, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path().filename().string());
    // Two passes let an exact extension win over one differing in case, wherever each is listed. A
    // backup such as "Trip.~abc" has the extension "~abc" and matches in neither pass.
    for (const std::string& entry : entries)
        if (extensionOf(entry) == kKXProjectFileExtension)
            return S(package + "/" + entry);
    for (const std::string& entry : entries)
        if (equalIgnoringCase(extensionOf(entry), kKXProjectFileExtension))
            return S(package + "/" + entry);
    return nullptr;
}

uint64_t KXProject::projectSizeInBytes(_RKProject* project, uint64_t* nonReplaceable)
{
    if (nonReplaceable)
        *nonReplaceable = 0;
    LMRef<LMString> package = projectFolderPath(project);
    return package ? sizeOfDirectory(package.get(), nonReplaceable) : 0;
}

// nonReplaceable is added to and never reset here, since the recursion shares it; the caller must
// zero it first, as projectSizeInBytes does.
uint64_t KXProject::sizeOfDirectory(const LMString* folder, uint64_t* nonReplaceable)
{
    if (!folder)
        return 0;
    LMRef<LMString> current = projectFileNameWithExtension(RKGetProject());
    const std::string projectFileName = current ? current->utf8() : std::string();
    std::string path = folder->utf8();
    // The test is on this folder's own path, so files directly in Media all count as not
    // replaceable, while those in a subfolder of it must pass one of the name tests.
    const bool isMedia = endsWith(path, "/Media");
    uint64_t total = 0;
    std::error_code error;
    // Links are measured as links, never followed, so a link out of the
    // package adds nothing of what it leads to.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        const fs::file_status status = it->symlink_status(entryError);
        // An entry that cannot be examined is skipped, here and after lstat, so the total may come
        // out low but the walk goes on.
        if (entryError)
            continue;
        const std::string entry = it->path().string();
        if (fs::is_directory(status)) {
            total += sizeOfDirectory(S(entry).get(), nonReplaceable);
            continue;
        }
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0)
            continue;
        const auto size = static_cast<uint64_t>(info.st_size);
        total += size;
        if (nonReplaceable &&
            (isMedia || (!projectFileName.empty() && endsWith(entry, projectFileName)) || endsWith(entry, ".mov")))
            *nonReplaceable += size;
    }
    return total;
}

// The array keeps list order and holds pointers to the live records. It does not follow later
// changes to the list, and its pointers must not be used once the records are freed. An empty list
// gives an empty array, not null.
LMRef<LMMutableArray> KXProject::clipList(_RKClip* first)
{
    auto list = LMMutableArray::array();
    for (_RKListBaseItem* item = first; item; item = item->next)
        list->addObject(LMValue::valueWithPointer(item));
    return list;
}

LMRef<LMMutableArray> KXProject::audioClipList(_RKAudioClip* first)
{
    auto list = LMMutableArray::array();
    for (_RKListBaseItem* item = first; item; item = item->next)
        list->addObject(LMValue::valueWithPointer(item));
    return list;
}

LMRef<LMMutableArray> KXProject::clipViewerList(_RKProject* project)
{
    return clipList(project ? project->timelineClips : nullptr);
}

LMRef<LMMutableArray> KXProject::shelfList(_RKProject* project)
{
    return clipList(project ? project->shelfClips : nullptr);
}

LMRef<LMMutableArray> KXProject::musicTrackList(_RKProject* project)
{
    return audioClipList(project ? project->audioClips : nullptr);
}

bool KXProject::hasVideoClipsInTimeline()
{
    return RKGetProject()->timelineClips != nullptr;
}

bool KXProject::hasAudioClipsInTimeline()
{
    return RKGetProject()->audioClips != nullptr;
}

bool KXProject::hasProtectedAudioInTimeline()
{
    // An empty list is answered here, without asking RKAudioListHasProtectedFile.
    _RKAudioClip* first = RKGetProject()->audioClips;
    return first && RKAudioListHasProtectedFile(first);
}
