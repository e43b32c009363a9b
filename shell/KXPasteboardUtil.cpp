// The clip-pointer and clip property-list pasteboard formats, and the import
// of another project's media when its clips are pasted.
#include "shell/KXPasteboardUtil.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLRegularFiles.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/FilePath.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// The first three keys belong to the pointer format, which is good only inside the writing
// process. The last two belong to the property-list format, which carries whole clip records and
// the folder their media came from.
constexpr std::string_view kPointerArrayKey = "KXClipPointerArray";
constexpr std::string_view kStillOwnsKey = "KXSourceStillOwnsClips";
constexpr std::string_view kTokenKey = "KXClipPointerProcess";
constexpr std::string_view kMediaPathKey = "KXPasteboardCopiedFromMediaPathKey";
constexpr std::string_view kClipsKey = "KXPasteboardCopiedClipsKey";

// Not owned. It stays null until an importer is installed, and importFilesForClipArray raises if
// it then has files to bring in.
KXClipImportServices* gImporter = nullptr;

std::string pasteboardExtensionOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // The dot has to lie in the last path component and have something after it: "/a.b/clip" and
    // "clip." give nothing, "Clip.MOV" gives "mov".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return {};
    std::string extension = path.substr(dot + 1);
    // The cast to unsigned char matters for UTF-8 names, because tolower is undefined for negative
    // values.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool containsAny(const std::set<std::string>& extensions, std::initializer_list<std::string_view> wanted)
{
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](std::string_view e) { return extensions.count(std::string(e)) != 0; });
}

std::string join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string pasteboardLastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string currentMediaPath()
{
    LMRef<LMString> path = KXProject::projectMediaFolderPath(RKGetProject());
    return path ? path->utf8() : std::string();
}

// A property list read back with mutable containers all the way down, so the
// import can rewrite the clip records in place.
LMRef<LMObject> mutableContainers(LMObject* object)
{
    if (auto* dictionary = LMCast<LMDictionary>(object)) {
        auto copy = LMMutableDictionary::dictionary();
        for (const auto& [key, value] : dictionary->entries())
            copy->setObject(mutableContainers(value.get()), key);
        return copy;
    }
    if (auto* array = LMCast<LMArray>(object)) {
        auto copy = LMMutableArray::array();
        for (const LMRef<LMObject>& value : *array)
            copy->addObject(mutableContainers(value.get()));
        return copy;
    }
    // Leaves are shared with the original, not copied. That is enough because the import replaces
    // whole values in a dictionary and never edits a string in place.
    return LMRef<LMObject>(object);
}

// The result is borrowed from holder, so the caller must keep holder alive as long as it uses the
// dictionary or anything inside it. Null when the type is absent, has no list, or its top level is
// not a dictionary.
LMMutableDictionary* copyDictionary(LMPasteboard* pasteboard, std::string_view type, LMRef<LMObject>* holder)
{
    if (!pasteboard || pasteboard->availableTypeFromArray({std::string(type)}).empty())
        return nullptr;
    LMRef<LMObject> list = pasteboard->propertyListForType(type);
    if (!list)
        return nullptr;
    *holder = mutableContainers(list.get());
    return LMCast<LMMutableDictionary>(*holder);
}

std::string stringValue(const LMDictionary* dictionary, std::string_view key)
{
    // A null dictionary, a missing key and a value that is not a string all read as empty, which
    // the callers take as absent.
    auto* value = dictionary ? dictionary->objectForKeyOfClass<LMString>(key) : nullptr;
    return value ? value->utf8() : std::string();
}

bool parseAddress(const LMObject* object, uint64_t* address)
{
    auto* text = LMCast<LMString>(object);
    if (!text || text->utf8().empty())
        return false;
    const std::string& digits = text->utf8();
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *address);
    // The whole text must be one decimal number that fits: "4096" passes, while "4096x" stops
    // before the end and a number beyond 64 bits reports an error.
    return error == std::errc() && end == digits.data() + digits.size();
}

// The records named by the pointers, each found in one of the lists.
template <class Record>
bool recordsForPointers(const LMArray* pointers, std::initializer_list<Record*> lists, std::vector<Record*>* records)
{
    // All or nothing: one pointer that cannot be parsed or found fails the call and leaves records
    // empty. An empty array succeeds with no records, and an address given twice yields its record
    // twice.
    records->clear();
    if (!pointers)
        return false;
    std::vector<Record*> found;
    for (const LMRef<LMObject>& pointer : *pointers) {
        uint64_t address = 0;
        if (!parseAddress(pointer.get(), &address))
            return false;
        Record* match = nullptr;
        for (Record* list : lists) {
            for (_RKListBaseItem* item = list; item && !match; item = item->next) {
                // The address read from the pasteboard is only compared as a number. The pointer
                // returned is the list's own item, so the address of a record that has since left
                // the lists is never followed.
                if (reinterpret_cast<uintptr_t>(item) == address)
                    match = static_cast<Record*>(item);
            }
        }
        if (!match)
            return false;
        found.push_back(match);
    }
    *records = std::move(found);
    return true;
}

void addPath(const FLRef* ref, LMMutableArray* paths)
{
    // A file without a path is skipped, and so is a path already present, so two clips cut from
    // the same movie add it once.
    LMRef<LMString> path = FilePath::pathForFLRef(ref);
    if (!path || path->utf8().empty() || paths->containsObject(path.get()))
        return;
    paths->addObject(path);
}

LMRef<LMData> dataOfPointerStrings(LMRef<LMMutableArray> pointers)
{
    auto dictionary = LMMutableDictionary::dictionary();
    dictionary->setObject(pointers, kPointerArrayKey);
    dictionary->setObject(LMString::string("1"), kStillOwnsKey);
    // getClipArray compares this token with its own process's and refuses the data when they
    // differ.
    dictionary->setObject(LMString::string(std::to_string(LMPasteboard::processToken())), kTokenKey);
    try {
        const std::string bytes = LMPropertyList::fromObject(dictionary.get()).toBinary();
        // A failed conversion gives null instead of an exception, so callers must be ready for
        // missing data.
        return LMData::dataWithBytes(bytes.data(), bytes.size());
    } catch (const LMException&) {
        return nullptr;
    }
}

} // namespace

void KXInstallClipImportServices(KXClipImportServices* services)
{
    gImporter = services;
}

bool KXPasteboardUtil::isPlainFileName(std::string_view name)
{
    // Names read from a pasteboard are joined to a folder, so they must be a single component.
    // "a/b.jpg" and ".." would lead elsewhere, and an embedded null character would cut the path
    // short in C calls; "..a.jpg" is an ordinary name and passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::set<std::string> KXPasteboardUtil::setOfFileExtensionsOnPasteboard(LMPasteboard* pasteboard)
{
    std::set<std::string> extensions;
    if (!pasteboard || pasteboard->availableTypeFromArray({std::string(LMFilenamesPboardType)}).empty())
        return extensions;
    LMRef<LMObject> list = pasteboard->propertyListForType(LMFilenamesPboardType);
    auto* paths = LMCast<LMArray>(list.get());
    if (!paths)
        return extensions;
    for (const LMRef<LMObject>& path : *paths) {
        if (auto* text = LMCast<LMString>(path.get()))
            extensions.insert(pasteboardExtensionOf(text->utf8()));
    }
    // Paths without an extension have put an empty entry into the set; without this step such a
    // set would not be empty although no extension was found.
    extensions.erase(std::string());
    return extensions;
}

bool KXPasteboardUtil::videoFilesOnPasteboard(LMPasteboard* pasteboard)
{
    // One matching file is enough, so a mixed set of files can answer true both here and in
    // audioFilesOnPasteboard. The wanted names are lower case because the collected extensions
    // are.
    return containsAny(setOfFileExtensionsOnPasteboard(pasteboard),
                       {"jpg", "jpeg", "gif", "tiff", "tif", "mov", "dv", "avi", "mpeg", "mpg", "mp4", "psd", "pdf",
                        "bmp", "pct", "pict"});
}

bool KXPasteboardUtil::audioFilesOnPasteboard(LMPasteboard* pasteboard)
{
    return containsAny(setOfFileExtensionsOnPasteboard(pasteboard), {"aiff", "aif", "mp3", "m4a", "m4p", "wav", "m4v"});
}

bool KXPasteboardUtil::didDragComeFromTorvel(const LMDraggingInfo* info)
{
    if (!info || !info->draggingSourceView())
        return false;
    LMWindow* window = info->draggingSourceView()->window();
    if (!window)
        return false;
    // The source window counts only when it is in the application's own window list.
    const std::vector<LMWindow*> windows = LMApplication::sharedApplication().windows();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

bool KXPasteboardUtil::didPasteboardComeFromCurrentProject(LMPasteboard* pasteboard)
{
    if (!pasteboard)
        return false;
    if (pasteboard->availableTypeFromArray({std::string(KXVideoClipPropertyListPboardType),
                                            std::string(KXAudioClipPropertyListPboardType)})
            .empty())
        return false;
    LMRef<LMObject> video, audio;
    LMMutableDictionary* videoCopy = copyDictionary(pasteboard, KXVideoClipPropertyListPboardType, &video);
    LMMutableDictionary* audioCopy = copyDictionary(pasteboard, KXAudioClipPropertyListPboardType, &audio);
    std::string source = stringValue(videoCopy, kMediaPathKey);
    // The audio copy's folder is consulted only when the video copy names none.
    if (source.empty())
        source = stringValue(audioCopy, kMediaPathKey);
    // A copy that names no folder is taken as the current project's, in line with readListBack,
    // which imports nothing for it either.
    return source.empty() || source == currentMediaPath();
}

void KXPasteboardUtil::appendRKClip(const _RKClip* clip, LMMutableArray* array)
{
    // Written in base ten because parseAddress reads base ten: a record at 0x1000 becomes "4096".
    array->addObject(LMString::string(std::to_string(reinterpret_cast<uintptr_t>(clip))));
}

void KXPasteboardUtil::appendAudioClip(const _RKAudioClip* clip, LMMutableArray* array)
{
    array->addObject(LMString::string(std::to_string(reinterpret_cast<uintptr_t>(clip))));
}

LMRef<LMData> KXPasteboardUtil::dataForClipArray(const LMArray* pointers)
{
    // A null array still produces well-formed data with an empty pointer list.
    auto copy = LMMutableArray::array();
    if (pointers)
        copy->addObjectsFromArray(pointers);
    return dataOfPointerStrings(copy);
}

LMRef<LMData> KXPasteboardUtil::dataForVideoClips(const std::vector<_RKClip*>& clips)
{
    auto pointers = LMMutableArray::array();
    for (_RKClip* clip : clips) {
        // A null clip would be written as "0", which matches no record and would make
        // recordsForPointers reject the whole selection on reading.
        if (clip)
            appendRKClip(clip, pointers.get());
    }
    return dataOfPointerStrings(pointers);
}

LMRef<LMData> KXPasteboardUtil::dataForAudioClips(const std::vector<_RKAudioClip*>& clips)
{
    auto pointers = LMMutableArray::array();
    for (_RKAudioClip* clip : clips) {
        if (clip)
            appendAudioClip(clip, pointers.get());
    }
    return dataOfPointerStrings(pointers);
}

bool KXPasteboardUtil::getClipArray(LMRef<LMArray>* array, LMRef<LMDictionary>* dictionary,
                                    LMPasteboard* pasteboard, std::string_view type)
{
    // The results are cleared before anything can fail, so a false return leaves null behind and
    // never a caller's earlier value. Either result may be left out by passing null.
    if (array)
        *array = nullptr;
    if (dictionary)
        *dictionary = nullptr;
    if (!pasteboard)
        return false;
    LMRef<LMData> data = pasteboard->dataForType(type);
    if (!data)
        return false;
    LMRef<LMDictionary> read;
    try {
        const std::string_view bytes(reinterpret_cast<const char*>(data->bytes()), data->length());
        read = LMCast<LMDictionary>(LMPropertyList::fromBinary(bytes).toObject());
    } catch (const LMException&) {
        return false;
    }
    // Addresses mean something only in the process that wrote them.
    if (!read || stringValue(read.get(), kTokenKey) != std::to_string(LMPasteboard::processToken()))
        return false;
    auto* pointers = read->objectForKeyOfClass<LMArray>(kPointerArrayKey);
    if (!pointers)
        return false;
    // The array gets a reference of its own, so it outlives the dictionary when the caller asked
    // for the array alone.
    if (array)
        *array = LMRef<LMArray>(pointers);
    if (dictionary)
        *dictionary = read;
    return true;
}

bool KXPasteboardUtil::videoClipsForPointers(const LMArray* pointers, std::vector<_RKClip*>* clips)
{
    _RKProject* project = RKGetProject();
    // The trash is searched along with the timeline and the shelf, so that clips dragged out of
    // the trash window are found as well. A current project must exist, since its list heads are
    // read directly.
    return recordsForPointers<_RKClip>(pointers, {project->timelineClips, project->shelfClips, project->videoTrashClips},
                                       clips);
}

bool KXPasteboardUtil::audioClipsForPointers(const LMArray* pointers, std::vector<_RKAudioClip*>* clips)
{
    _RKProject* project = RKGetProject();
    return recordsForPointers<_RKAudioClip>(pointers, {project->audioClips, project->audioTrashClips}, clips);
}

void KXPasteboardUtil::addFilesFromVideoList(_RKClip* first, LMMutableArray* paths)
{
    // Starts at the given record and follows next to the end, so passing a record from the middle
    // of a list takes it and its successors. Null adds nothing.
    for (_RKListBaseItem* item = first; item; item = item->next) {
        auto* clip = static_cast<_RKClip*>(item);
        if (clip->clipFileRef)
            addPath(&clip->clipFileRef->fileRef, paths);
    }
}

void KXPasteboardUtil::addFilesFromAudioList(_RKAudioClip* first, LMMutableArray* paths)
{
    for (_RKListBaseItem* item = first; item; item = item->next) {
        auto* clip = static_cast<_RKAudioClip*>(item);
        if (clip->clipFile)
            addPath(&clip->clipFile->fileRef, paths);
    }
}

void KXPasteboardUtil::putVideoList(_RKClip* videoList, _RKAudioClip* audioList, LMPasteboard* pasteboard)
{
    // Returning before declareTypes leaves the pasteboard's present contents alone when there is
    // nothing to put on it.
    if ((!videoList && !audioList) || !pasteboard)
        return;
    std::vector<std::string> types;
    LMRef<LMMutableArray> videoClips, audioClips;
    if (videoList) {
        types.emplace_back(KXVideoClipPropertyListPboardType);
        // The flag tells clipsAsPropertyList which kind of record the untyped list holds: false
        // for video, true for audio. It must agree with the list passed.
        videoClips = KXProject::clipsAsPropertyList(videoList, false);
    }
    if (audioList) {
        types.emplace_back(KXAudioClipPropertyListPboardType);
        audioClips = KXProject::clipsAsPropertyList(audioList, true);
    }
    // Both lists share one array, so a file used by a video clip and an audio clip is listed once,
    // in the order of the video list first.
    auto paths = LMMutableArray::array();
    addFilesFromVideoList(videoList, paths.get());
    addFilesFromAudioList(audioList, paths.get());
    if (paths->count() > 0)
        types.emplace_back(LMFilenamesPboardType);
    // The types are collected above and declared together, before any of their data is set.
    pasteboard->declareTypes(types, nullptr);

    // The reader needs the source folder to find the media files and to decide whether they must
    // be imported at all.
    const LMRef<LMString> mediaPath = LMString::string(currentMediaPath());
    for (const auto& [clips, type] : {std::pair{videoClips.get(), KXVideoClipPropertyListPboardType},
                                      std::pair{audioClips.get(), KXAudioClipPropertyListPboardType}}) {
        // A list that was not given has a null array here.
        if (!clips || clips->count() == 0)
            continue;
        auto copy = LMMutableDictionary::dictionary();
        copy->setObject(mediaPath, kMediaPathKey);
        copy->setObject(LMRef<LMObject>(clips), kClipsKey);
        pasteboard->setPropertyList(copy.get(), type);
    }
    if (paths->count() > 0)
        pasteboard->setPropertyList(paths.get(), LMFilenamesPboardType);
}

namespace {

// Reads one list back: the copy dictionary's clips, their media imported
// first when they came from another project's "Media" folder.
void readListBack(LMPasteboard* pasteboard, std::string_view type, void* listHead)
{
    // Keeps the mutable copy alive to the end of the function; copy and clips only point into it.
    LMRef<LMObject> holder;
    LMMutableDictionary* copy = copyDictionary(pasteboard, type, &holder);
    auto* clips = copy ? copy->objectForKeyOfClass<LMArray>(kClipsKey) : nullptr;
    if (!clips)
        return;
    const std::string source = stringValue(copy, kMediaPathKey);
    // The import must come before initCliplist: it rewrites the file names inside clips, and the
    // records are then built from the new names. Clips of the current project skip it and go on
    // using the files they already name.
    if (!source.empty() && source != currentMediaPath())
        KXPasteboardUtil::importFilesForClipArray(clips, LMString::string(source).get());
    // listHead is untyped, so its real type has to match the pasteboard type: the address of a
    // video list for the video type, of an audio list for the audio type.
    KXProject::initCliplist(listHead, clips, RKGetProject(), type == KXAudioClipPropertyListPboardType);
}

} // namespace

_RKClip* KXPasteboardUtil::videoListFromPasteboard(LMPasteboard* pasteboard)
{
    _RKClip* list = nullptr;
    try {
        // Records built before a failure are disposed of before the exception goes on; on success
        // the caller receives the list and has to dispose of it or hand it over.
        readListBack(pasteboard, KXVideoClipPropertyListPboardType, &list);
    } catch (...) {
        RKDisposeClipList(&list);
        throw;
    }
    return list;
}

_RKAudioClip* KXPasteboardUtil::audioListFromPasteboard(LMPasteboard* pasteboard)
{
    _RKAudioClip* list = nullptr;
    try {
        readListBack(pasteboard, KXAudioClipPropertyListPboardType, &list);
    } catch (...) {
        RKDisposeAudioClipLIst(&list);
        throw;
    }
    return list;
}

void KXPasteboardUtil::deeplyAddClip(LMMutableDictionary* clip, std::vector<LMMutableDictionary*>* set)
{
    // Each record once by identity, not by equality: two equal records at
    // different places both need their names rewritten (the files and
    // photos they name are still imported and copied once).
    if (!clip || std::find(set->begin(), set->end(), clip) != set->end())
        return;
    // Entered before its nested records, so an outer record comes first and one met again further
    // down ends the descent.
    set->push_back(clip);
    // Records under both keys are followed to any depth, because the import has to rewrite the
    // names they hold as well.
    for (std::string_view key : {"replacedClips", "filteredClips"}) {
        if (auto* nested = clip->objectForKeyOfClass<LMArray>(key)) {
            for (const LMRef<LMObject>& inner : *nested)
                deeplyAddClip(LMCast<LMMutableDictionary>(inner.get()), set);
        }
    }
}

std::vector<LMMutableDictionary*> KXPasteboardUtil::deepSetOfClipsInClipArray(const LMArray* clips)
{
    std::vector<LMMutableDictionary*> set;
    if (!clips)
        return set;
    for (const LMRef<LMObject>& clip : *clips)
        deeplyAddClip(LMCast<LMMutableDictionary>(clip.get()), &set);
    return set;
}

namespace {

void setFileFromRef(LMMutableDictionary* clip, const FLRef* ref)
{
    // When the file has no path, the record keeps its old name. Otherwise only the last component
    // is stored, since the folder is known from the project.
    LMRef<LMString> path = FilePath::pathForFLRef(ref);
    if (!path || path->utf8().empty())
        return;
    clip->setObject(LMString::string(pasteboardLastComponent(path->utf8())), "file");
}

} // namespace

void KXPasteboardUtil::updateVideoClipDict(LMMutableDictionary* clip, const _RKClip* record)
{
    if (clip && record && record->clipFileRef)
        setFileFromRef(clip, &record->clipFileRef->fileRef);
}

void KXPasteboardUtil::updateAudioClipDict(LMMutableDictionary* clip, const _RKAudioClip* record)
{
    if (clip && record && record->clipFile)
        setFileFromRef(clip, &record->clipFile->fileRef);
}

void KXPasteboardUtil::importFilesForClipArray(LMArray* clips, const LMString* mediaPath)
{
    if (!clips || clips->count() == 0 || !mediaPath || mediaPath->utf8().empty())
        return;
    const std::vector<LMMutableDictionary*> set = deepSetOfClipsInClipArray(clips);
    std::vector<std::string> paths;
    for (LMMutableDictionary* clip : set) {
        const std::string name = stringValue(clip, "file");
        if (!isPlainFileName(name))
            continue;
        const std::string path = join(mediaPath->utf8(), name);
        // Records that share a file ask for it once, yet each gets its new name in the loop below.
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    if (!paths.empty()) {
        // Raised only when there are files to bring in, so clips that name none can be pasted
        // without an importer.
        if (!gImporter)
            LMException::raise(LMGenericException, "no import controller to bring the pasted clips' media in");
        _RKClip* videoList = nullptr;
        _RKAudioClip* audioList = nullptr;
        std::map<std::string, _RKListBaseItem*> made;
        try {
            made = gImporter->importFilenames(paths, &videoList, &audioList);
        } catch (...) {
            // An import that fails midway may already have filled the lists, so both are released
            // before the exception goes on.
            RKDisposeClipList(&videoList);
            RKDisposeAudioClipLIst(&audioList);
            throw;
        }
        for (LMMutableDictionary* clip : set) {
            const std::string name = stringValue(clip, "file");
            if (!isPlainFileName(name))
                continue;
            // The key must be joined exactly as the path was for the importer. A record naming
            // "a.mov" from "/P/Media" looks up "/P/Media/a.mov"; if the import stored that as
            // "b.mov", the record's "file" becomes "b.mov".
            auto found = made.find(join(mediaPath->utf8(), name));
            if (found == made.end() || !found->second)
                continue;
            // The item's own kind decides the cast, not the list the pasted record came from,
            // because the importer returns both kinds through one base type.
            if (RKIsAudioClipItem(found->second))
                updateAudioClipDict(clip, static_cast<_RKAudioClip*>(found->second));
            else
                updateVideoClipDict(clip, static_cast<_RKClip*>(found->second));
        }
        // The imported records served only to supply the new names, so they are released once the
        // loop has read them; the pasted clips are built later from the rewritten dictionaries.
        RKDisposeClipList(&videoList);
        RKDisposeAudioClipLIst(&audioList);
    }
    // Runs even when there was no media file to import, as a record may name photos alone.
    copyPhotosForSetOfClips(set, mediaPath);
}

long KXPasteboardUtil::numberOfPhotosToCopyForSetOfClips(const std::vector<LMMutableDictionary*>& clips)
{
    long count = 0;
    for (LMMutableDictionary* clip : clips) {
        // Counts mentions, not distinct files: two records with the same still image and no
        // thumbnail count 2. copyPhotosForSetOfClips also advances once per mention, so the two
        // agree although the file is copied once.
        count += clip->objectForKey("stillImage") ? 1 : 0;
        count += clip->objectForKey("stillThumb") ? 1 : 0;
    }
    return count;
}

void KXPasteboardUtil::copyPhotosForSetOfClips(const std::vector<LMMutableDictionary*>& clips,
                                               const LMString* mediaPath)
{
    const long count = numberOfPhotosToCopyForSetOfClips(clips);
    if (count == 0)
        return;
    RKShellServices& shell = RKShell();
    // Remembers whether the panel was opened here, so that a panel this function did not open is
    // not closed by it, whether the copying succeeds or throws.
    bool opened = false;
    if (shell.KXMainProgressCanOpen()) {
        shell.KXMainProgressOpen(StringUtil::localizedString("progressCopyingPhotos").get(), nullptr, nullptr, 0,
                                 static_cast<double>(count), 1, 0);
        opened = true;
    }
    // Source path to destination path, shared by the whole run so that a photo named by several
    // records is copied once.
    std::map<std::string, std::string> copied;
    double done = 0.0;
    try {
        for (LMMutableDictionary* clip : clips) {
            for (std::string_view key : {"stillImage", "stillThumb"}) {
                // False means the photo was skipped: the record keeps its old name, the progress
                // stands still and the loop goes on with the next one.
                if (copyPhotoForClipDict(clip, key, mediaPath, &copied)) {
                    done += 1.0;
                    shell.KXMainProgressSetValue(done);
                    shell.progressBeResponsive();
                }
            }
        }
    } catch (...) {
        if (opened)
            shell.progressCloseForException();
        throw;
    }
    if (opened)
        shell.KXMainProgressClose();
}

bool KXPasteboardUtil::copyPhotoForClipDict(LMMutableDictionary* clip, std::string_view key,
                                            const LMString* mediaPath, std::map<std::string, std::string>* copiedPhotos)
{
    const std::string name = stringValue(clip, key);
    if (name.empty() || !mediaPath)
        return false;
    // A name that is not one plain component would reach outside either
    // "Media" folder: it is skipped like a photo that cannot be copied.
    if (!isPlainFileName(name))
        return false;
    const std::string source = join(mediaPath->utf8(), name);
    RKShell().KXMainProgressSetUpperText(
        LMString::stringWithFormat(StringUtil::localizedString("progressCopyingPhotosUpperText")->utf8().c_str(),
                                   LMString::string(name).get())
            .get());
    RKShell().progressBeResponsive();
    std::string destination;
    // Already copied in this run: the record only takes over the name chosen then.
    if (auto found = copiedPhotos->find(source); found != copiedPhotos->end()) {
        destination = found->second;
    } else {
        const std::string media = currentMediaPath();
        if (media.empty())
            return false;
        LMRef<LMString> unique =
            FilePath::makeUniquePath(LMString::string(join(media, name)).get(), LMString::string("_").get());
        if (!unique)
            return false;
        destination = unique->utf8();
        // A failed copy is not entered in the map, so another record naming the same photo tries
        // again.
        if (FLCopyRegularFile(source, destination, false) != 0)
            return false;
        (*copiedPhotos)[source] = destination;
    }
    const std::string newName = pasteboardLastComponent(destination);
    // The copy may have been given another name to keep it unique. If "p.jpg" ended up as
    // "p_1.jpg", the record has to say "p_1.jpg", or it would show whatever "p.jpg" the current
    // project already has.
    if (newName != name)
        clip->setObject(LMString::string(newName), key);
    return true;
}

void KXPutClipListsOnPasteboard(_RKClip* videoList, _RKAudioClip* audioList)
{
    // With both lists null, the general pasteboard keeps what it holds.
    KXPasteboardUtil::putVideoList(videoList, audioList, LMPasteboard::generalPasteboard());
}
