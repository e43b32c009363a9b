#include "timeline/KXClipCell.h"

#include "timeline/KXMarkerOverlay.h"

#include "timeline/KXChapterMarker.h"
#include "timeline/KXClipRecordValues.h"
#include "timeline/KXMarker.h"
#include "timeline/ViewOverlay.h"

#include "core/RKClipFileRef.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/FilePath.h"
#include "shell/KXProject.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace {

KXClipCell::MarkerOverlayMaker gMarkerOverlayMaker = &KXMarkerOverlay::makeForClipCell;

} // namespace

void KXClipCell::setMarkerOverlayMaker(MarkerOverlayMaker maker)
{
    gMarkerOverlayMaker = maker;
}

KXClipCell::KXClipCell()
{
    if (gMarkerOverlayMaker)
        mMarkerOverlay = gMarkerOverlayMaker(this);
}

KXClipCell::~KXClipCell()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
    mMarkerOverlay = nullptr;
    mMovie = nullptr;
}

LMObject* KXClipCell::movie()
{
    return mMovie.get();
}

void KXClipCell::setMovie(LMObject* movie)
{
    // The new movie is kept before the old one goes.
    LMRef<LMObject> kept(movie);
    mMovie = kept;
}

LMRect KXClipCell::markerRectFromCellRect(LMRect cellRect) const
{
    return LMMakeRect(cellRect.origin.x + 2.0f, cellRect.origin.y + 4.0f, cellRect.size.width - 4.0f,
                      cellRect.size.height - 8.0f);
}

int16_t KXClipVolumeUnits(float gain)
{
    if (std::isnan(gain))
        return 256;
    const float units = std::trunc(gain * 256.0f);
    if (units >= static_cast<float>(std::numeric_limits<int16_t>::max()))
        return std::numeric_limits<int16_t>::max();
    if (units <= static_cast<float>(std::numeric_limits<int16_t>::min()))
        return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(units);
}

LMRef<LMMutableDictionary> KXClipCell::objectAsPropertyList()
{
    auto record = LMMutableDictionary::dictionary();
    _RKClipFileRef* file = clipFile();
    record->setObject(LMString::string(kKXClipRecordVersion), "version");
    LMRef<LMString> clipName = name();
    record->setObject(clipName ? clipName : LMString::string(), "name");
    record->setObject(LMNumber::numberWithInteger(uniqueID()), "uniqueID");
    record->setObject(LMString::string(clipClassNameForArchiving()), "class");
    if (file) {
        LMRef<LMString> path = FilePath::fullFileNameFromFLRef(&file->fileRef);
        LMRef<LMString> last = path ? KXRecordLastPathComponent(path.get()) : nullptr;
        record->setObject(last ? last : LMString::string("___"), "file");
    }
    record->setObject(LMNumber::numberWithInteger(inPoint()), "in");
    record->setObject(LMNumber::numberWithInteger(outPoint()), "out");
    record->setObject(LMNumber::numberWithInteger(getDuration()), "duration");
    record->setObject(LMNumber::numberWithInteger(getTimeScale()), "timeScale");
    if (legacyClip()->selected)
        record->setObject(LMNumber::numberWithBool(true), "isSelected");
    const float gain = volume();
    if (gain != 1.0f)
        record->setObject(LMNumber::numberWithFloat(gain), "volume");
    if (LMMutableArray* markers = volumeMarkers(); markers && markers->count() > 0) {
        auto array = LMMutableArray::array();
        for (const LMRef<LMObject>& element : markers->objects())
            if (auto* marker = LMCast<KXMarker>(element.get()))
                if (LMRef<LMDictionary> markerRecord = marker->objectAsPropertyList())
                    array->addObject(markerRecord);
        record->setObject(array, "volumeMarkers");
    }
    if (LMMutableArray* markers = chapterMarkers(); markers && markers->count() > 0) {
        auto array = LMMutableArray::array();
        for (const LMRef<LMObject>& element : markers->objects())
            if (auto* marker = LMCast<KXChapterMarker>(element.get()))
                if (LMRef<LMDictionary> markerRecord = marker->objectAsPropertyList())
                    array->addObject(markerRecord);
        record->setObject(array, "chapterMarkers");
    }
    return record;
}

void KXClipCell::readBasePropertyList(const LMObject* plist, _RKProject* project)
{
    auto* record = LMCast<LMDictionary>(plist);
    if (!record || !project)
        LMException::raise(LMGenericException, "plist is not a dictionary, or newProj==nil, can't make RKClip.");
    if (auto* clipName = record->objectForKeyOfClass<LMString>("name"))
        setName(clipName);
    if (LMObject* identifier = record->objectForKey("uniqueID"))
        setUniqueID(KXRecordInteger(identifier));
    else
        setUniqueID(static_cast<int64_t>(RKNextUniqueID(project)));
    setInPoint(KXRecordInteger(record, "in", 0));
    setOutPoint(KXRecordInteger(record, "out", 0));
    setDuration(KXRecordInteger(record, "duration", -1));
    setTimeScale(KXRecordInteger(record, "timeScale", -1));
    legacyClip()->selected = KXRecordBool(record, "isSelected") ? 1 : 0;
    setVolume(KXRecordFloat(record, "volume", 1.0f));
    if (auto* markers = record->objectForKeyOfClass<LMArray>("volumeMarkers"))
        for (const LMRef<LMObject>& element : markers->objects())
            if (LMRef<KXMarker> marker = KXMarker::markerWithPropertyList(element.get()))
                volumeMarkers()->addObject(marker);
    // The envelope editor walks a clip's markers in location order and maps
    // a handle back to its marker by counting the markers that show; only
    // ramp starts are ever hidden in a clip's own array. Another program's
    // file, or a damaged one, is brought to that form.
    KXMarker::sortMarkerArray(volumeMarkers());
    for (size_t i = 0; i < volumeMarkers()->count(); ++i)
        if (KXMarker* marker = KXMarkerAt(volumeMarkers(), i); marker->isHidden() && !marker->isRampStart())
            marker->setIsHidden(false);
    if (auto* markers = record->objectForKeyOfClass<LMArray>("chapterMarkers"))
        for (const LMRef<LMObject>& element : markers->objects())
            if (LMRef<KXChapterMarker> marker = KXChapterMarker::markerWithPropertyList(element.get()))
                chapterMarkers()->addObject(marker);
    // Another program's file may list them out of order; every search
    // over a clip's chapters counts on their order.
    KXChapterMarker::sortChapterMarkerArray(chapterMarkers());
}

namespace {

[[noreturn]] void raiseNoReference(int32_t status)
{
    LMException::raise(LMGenericException, "can't parse project - unable to make FLRef. (%d)", status);
}

// One plain component: not empty, not "." or "..", no "/".
bool isPlainComponent(const std::string& component)
{
    return !component.empty() && component != "." && component != ".." &&
           component.find('/') == std::string::npos && component.find('\0') == std::string::npos;
}

bool allComponentsPlain(const std::string& name)
{
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        if (!isPlainComponent(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Whether the item at path exists (a link counts, whatever it points to).
bool itemExists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Whether the item at path, its links followed, is a plain file: a folder,
// a pipe or a device is no clip's media (a pipe would hold whoever opens
// the clip's movie).
bool isRegularFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Whether the item at path, its links followed, lies inside the folder.
bool staysInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error)
        return false;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error)
        return false;
    const std::filesystem::path relative = resolved.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

} // namespace

bool KXResolveClipRecordFile(const LMString* fileName, _RKProject* project, FLRef* fileRef,
                             LMRef<LMString>* resolvedName, KXUnsafeRecordFile unsafe)
{
    std::string name = fileName ? fileName->utf8() : std::string();
    const auto reportMissing = [project](const std::string& missing) {
        RKException failure{};
        failure.osStatus = 0;
        failure.failureMode = kRKOSStatusFailure;
        RKReportMissingFileOnLoad(failure, missing.c_str(), project);
        return false;
    };
    // A name that is not the project's own file: raised, or for a record
    // that can do without its file, reported missing by its last component.
    const auto refuse = [&] {
        if (unsafe == KXUnsafeRecordFile::Raise)
            raiseNoReference(paramErr);
        const size_t slash = name.find_last_of('/');
        return reportMissing(slash == std::string::npos ? name : name.substr(slash + 1));
    };
    // Only plain names in the Media folder: an empty name, ".", "..", an
    // absolute path or a way up would reach files the project does not own.
    if (!allComponentsPlain(name))
        return refuse();
    LMRef<LMString> mediaFolder = KXProject::projectMediaFolderPath(project);
    if (!mediaFolder)
        raiseNoReference(fnfErr);
    const std::filesystem::path media(mediaFolder->utf8());
    if (name.find('/') != std::string::npos) {
        // A name from an older version: the file gets its "-" form on disk.
        std::string renamed = name;
        for (char& c : renamed)
            if (c == '/')
                c = '-';
        const std::filesystem::path oldPath = media / name;
        const std::filesystem::path newPath = media / renamed;
        if (itemExists(oldPath) && staysInside(oldPath, media) && isRegularFile(oldPath)) {
            if (itemExists(newPath)) {
                // Never over another file: the clip keeps the file it names.
            } else {
                std::error_code error;
                std::filesystem::rename(oldPath, newPath, error);
                if (!error)
                    name = renamed;
            }
        }
    }
    const std::filesystem::path path = media / name;
    if (!itemExists(path) || !std::filesystem::exists(path))
        return reportMissing(name);
    // A link that leads out of the Media folder is not the project's file.
    if (!staysInside(path, media) || !isRegularFile(path))
        return refuse();
    Boolean isDirectory = false;
    const OSStatus status =
        FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.string().c_str()), fileRef, &isDirectory);
    if (status != noErr)
        raiseNoReference(status);
    if (isDirectory)
        raiseNoReference(paramErr);
    if (resolvedName)
        *resolvedName = LMString::string(path.filename().string());
    return true;
}
