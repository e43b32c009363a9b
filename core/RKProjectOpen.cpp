// Opening a project file into the current project record: recognising the
// property list or the old text form, the backup offer, the upgrade copy,
// the writability probe, missing media files and the steps after a read.
#include "core/RKProjectFile.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/KXFileBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKCaptureServices.h"
#include "core/RKClip.h"
#include "core/RKClipMedia.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKFilePaths.h"
#include "core/RKFileUtilities.h"
#include "core/RKInterfaceState.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKPreferences.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKTextUtilities.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLRegularFiles.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Load state of the current open.
bool gMissingAlertAnswered = false;
bool gReferenceMovieDiscarded = false;
bool gBefore30 = false;
bool gBy302 = false;
bool gBy303 = false;
bool gBy304 = false;

constexpr int32_t kLineCapacity = 512;

// Takes over a reference that a bridge function handed over retained.
LMRef<LMString> adopted(LMString* string)
{
    LMRef<LMString> ref(string);
    if (string)
        string->release();
    return ref;
}

bool startsWith(const char* line, const char* prefix)
{
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// A failed read leaves a closed, empty project. The records a read linked in
// before it failed are freed whether or not a project was open before, so
// no half-read list outlives the failure.
void announceEmptyLists(_RKProject* project)
{
    RKSetProjectOpen(1);
    RKCloseProject(project);
    RKSetProjectOpen(0);
    KXNotifyListChanged(&project->timelineClips);
    KXNotifyListChanged(&project->shelfClips);
}

// Whether the project's folder takes a new file: a probe file of a name
// nobody else uses is made there exclusively and removed again. Only the
// file this open made is ever deleted.
bool folderIsWritable(const FLSpec& projectFile)
{
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".TorvelWriteProbe-%08x%08x", random(), random());
        FLSpec probe = projectFile;
        const size_t length = std::strlen(name);
        probe.name[0] = static_cast<unsigned char>(length);
        std::memcpy(probe.name + 1, name, length);
        const OSErr status = FLpCreate(&probe, FourCC("????"), FourCC("????"));
        if (status == dupFNErr)
            continue;
        if (status != noErr)
            return false;
        FLRef made{};
        if (FLpMakeFLRef(&probe, &made) == noErr)
            FLDeleteObject(&made);
        return true;
    }
    return false;
}

// The file's display name: its full name less ".TorvelProj".
LMRef<LMString> displayName(const FLSpec& spec)
{
    LMRef<LMString> full = adopted(KXFullFileNameFromFLSpec(&spec));
    std::string text = full ? full->utf8() : std::string();
    for (const char* extension : {".TorvelProj", ".torvelproj"})
        if (text.size() >= 11 && text.compare(text.size() - 11, 11, extension) == 0) {
            text.erase(text.size() - 11);
            break;
        }
    return LMString::string(text);
}

bool readPropertyListQuietly(const std::string& path, _RKProject* project)
{
    try {
        return RKReadPropertyListProjectFile(path.c_str(), project) != 0;
    } catch (const LMException& failure) {
        std::fprintf(stderr, "Torvel: the project file %s cannot be read: %s\n", path.c_str(), failure.what());
        return false;
    }
}

// The property-list form; true when the project was read.
bool openPropertyList(_RKProject* project)
{
    std::string path;
    if (!RKPathOfSpec(&project->projectFile, &path))
        return false;
    if (project->mediaFolderID == 0) {
        FLSpec scratch{};
        project->mediaFolderID = RKGetMediaFolderID(&project->projectFile, "0.9", &scratch);
    }
    if (readPropertyListQuietly(path, project))
        return true;
    if (RKMediaLayer().formatRequiresTweencode(project->videoStandard) &&
        (!RKCapture().isTweencodeInstalled() || RKGetCPUType() == 0x108))
        return false;
    LMRef<LMString> backup = RKShell().backupProjectFilePath(project);
    std::error_code error;
    if (backup && fs::exists(backup->utf8(), error)) {
        // The other button (-1) opens the backup.
        const int32_t answer = RKShell().KXRunAlertPanel(
            KXLocalizedString("projectUnreadableWithBackup-title").get(),
            KXLocalizedString("projectUnreadableWithBackup-msg").get(), nullptr, nullptr,
            KXLocalizedString("projectUnreadableWithBackup-btn").get());
        if (answer == -1 && readPropertyListQuietly(backup->utf8(), project))
            return true;
    }
    RKShell().KXAlertWithMessageKey(1, "kAlertCantReadProject", false);
    announceEmptyLists(project);
    return false;
}

struct ProgressScope {
    bool opened = false;
    void close()
    {
        if (opened && RKShell().KXMainProgressIsOpen())
            RKShell().KXMainProgressClose();
        opened = false;
    }
};

// The old text form; true when the project was read.
bool openOldText(_RKProject* project, FILE* stream, int16_t lineCount, ProgressScope& progress)
{
    LMRef<LMString> name = displayName(project->projectFile);
    LMRef<LMString> message =
        LMString::stringWithFormat(KXLocalizedString("projectUpgrade-msg")->utf8().c_str(), name.get());
    const int16_t answer = RKShell().KXAlertWithTextAndExplanation(2, message.get(),
                                                                   KXLocalizedString("projectUpgrade-title").get(), true);
    // The old file is kept whatever the answer, unless a copy is there.
    std::string path;
    if (RKPathOfSpec(&project->projectFile, &path)) {
        fs::path old(path);
        old.replace_extension(".Torvel2Project");
        std::error_code error;
        if (old.string() != path && !fs::exists(fs::symlink_status(old, error)))
            FLCopyRegularFile(path, old.string(), false);
    }
    if (RKShell().KXMainProgressCanOpen()) {
        LMRef<LMString> title =
            LMString::stringWithFormat(KXLocalizedString("kProgressLoadProject")->utf8().c_str(), name.get());
        RKShell().KXMainProgressOpen(title.get(), nullptr, nullptr, 0, 3.0, 0, 1);
        progress.opened = true;
    }
    if (answer == 2) {
        announceEmptyLists(project);
        progress.close();
        return false;
    }
    try {
        std::rewind(stream);
        project->videoStandard = RKShell().KXPrefsDefaultVideoFormat();
        if (project->mediaFolderID == 0) {
            FLSpec scratch{};
            project->mediaFolderID = RKGetMediaFolderID(&project->projectFile, "0.9", &scratch);
        }
        RKShell().progressBeginSubtaskWithMaxValue(lineCount);
        RKBeginVersion09Project(project);
        char line[kLineCapacity];
        bool readerChosen = false;
        int16_t clipLines = 0;
        uint8_t goOn = 1;
        while (goOn && RKReadLine(line, kLineCapacity, stream) != 0) {
            if (!readerChosen) {
                if (std::strlen(line) <= 2 || startsWith(line, "Quillmark") || startsWith(line, "Torvel") ||
                    startsWith(line, "//"))
                    continue;
                if (startsWith(line, "External Version:")) {
                    RKSetProjectWriterVersion(static_cast<float>(std::strtod(line + 17, nullptr)));
                } else if (startsWith(line, "Version: ")) {
                    if (std::strcmp(line + 9, "0.9") != 0)
                        RKThrowFailure(kRKUnsupportedVersionFailure, 0, "wrong project file version");
                    readerChosen = true;
                }
                continue;
            }
            const int16_t before = clipLines;
            goOn = RKReadVersion09ProjectLine(stream, line, project, &clipLines);
            if (clipLines != before) {
                try {
                    RKShell().progressSetSubtaskValue(clipLines);
                    RKShell().KXMainProgressUpdateTimeEstimate();
                    RKShell().progressBeResponsive();
                } catch (...) {
                }
            }
        }
        RKFinishVersion09Project();
        RKShell().progressEndSubtask();
        return true;
    } catch (const RKException& failure) {
        std::fprintf(stderr, "Torvel: the old project cannot be read (%s): %s\n", RKFailureModeName(failure),
                     failure.errorMessage ? failure.errorMessage : "");
        progress.close();
        RKShell().KXAlertWithMessageKey(1, "kAlertCantReadProject", false);
        announceEmptyLists(project);
        return false;
    }
}

} // namespace

bool RKProjectWrittenBefore30()
{
    return gBefore30;
}

bool RKProjectWrittenBy30To302()
{
    return gBy302;
}

bool RKProjectWrittenBy30To303()
{
    return gBy303;
}

bool RKProjectWrittenBy30To304()
{
    return gBy304;
}

void RKSetProjectWriterVersion(float version)
{
    gBefore30 = version > 0.0f && version < 3.0f;
    gBy302 = version >= 3.0f && version <= 3.02f;
    gBy303 = version >= 3.0f && version <= 3.03f;
    gBy304 = version >= 3.0f && version <= 3.04f;
}

FILE* RKOpenFileForSpec(const FLSpec* fileSpec, const char* mode)
{
    std::string path;
    if (fileSpec == nullptr || mode == nullptr || !RKPathOfSpec(fileSpec, &path) || path.size() >= 1024)
        return nullptr;
    // A file read is a regular file at the path itself: a link there is not
    // followed and a FIFO or a device is not waited on.
    if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr)
        return FLOpenRegularFileForReading(path, nullptr);
    return std::fopen(path.c_str(), mode);
}

uint8_t RKReadPropertyListProjectFile(const char* path, _RKProject* project)
{
    if (path == nullptr || project == nullptr)
        RKThrowArgumentFailure();
    // Only a regular file at the path itself is read: a link, a FIFO or a
    // device there is refused.
    std::string bytes;
    const OSErr status = FLReadRegularFile(path, kRKMaxProjectFileBytes, &bytes);
    if (status == fsDataTooBigErr)
        LMException::raise(LMGenericException, "the project file %s is too large", path);
    if (status != noErr)
        LMException::raise(LMGenericException, "cannot read the project file %s (error %d)", path, status);
    const LMPropertyList list =
        LMPropertyList::isBinary(bytes) ? LMPropertyList::fromBinary(bytes) : LMPropertyList::fromXML(bytes);
    LMRef<LMObject> root = list.toObject();
    auto* dictionary = LMCast<LMDictionary>(root.get());
    if (dictionary == nullptr)
        return 0;
    return RKShell().initWithPropertyList(dictionary, project) ? 1 : 0;
}

int32_t RKGetMediaFolderID(const FLSpec* projectFile, const char* versionText, FLSpec* mediaFolderSpec)
{
    if (projectFile == nullptr || mediaFolderSpec == nullptr)
        RKThrowArgumentFailure();
    FLSpec media = *projectFile;
    KXGetMediaFolderName(media.name);
    FLDirID folderID = 0;
    OSErr status = FLpDirCreate(&media, &folderID);
    if (status == dupFNErr) {
        int32_t itemID = 0;
        bool isFolder = false;
        status = RKGetCatalogItemID(media.vRefNum, media.parID, media.name, &itemID, &isFolder);
        folderID = status == noErr && isFolder ? itemID : 0;
    } else if (status != noErr) {
        folderID = 0;
    }
    if (folderID != 0)
        RKShell().KXCreateIconForFolder(&media, "ProjectFolder");
    if (versionText != nullptr) {
        const float version = std::strtof(versionText, nullptr);
        if (version < 0.9f)
            folderID = projectFile->parID;
    }
    if (folderID == 0)
        RKThrowArgumentFailure();
    *mediaFolderSpec = media;
    mediaFolderSpec->parID = folderID;
    return folderID;
}

void RKReportMissingFileOnLoad(RKException, const char* fileName, _RKProject* project)
{
    if (!gMissingAlertAnswered)
        gMissingAlertAnswered = RKShell().KXRunCantOpenFileOnLoadAlert(fileName ? fileName : "") == 2;
    RKClearFrameSelection(&RKGetProject()->selection.frameSel);
    if (!gReferenceMovieDiscarded) {
        LMRef<LMString> movie = adopted(KXReferenceMoviePath(project));
        if (movie)
            KXDeleteFileAtPath(movie.get(), true);
        gReferenceMovieDiscarded = true;
    }
}

void RKOpenProject(_RKProject* project, uint8_t* strayFilesMoved)
{
    RKAssertNotNull(project, "core/RKProjectOpen.cpp", __LINE__);
    if (strayFilesMoved != nullptr)
        *strayFilesMoved = 0;
    // A capture ends and the deck is let go before the project closes: the
    // capture session holds clips of the project (the one being recorded,
    // finished ones waiting for their lengths) whose records and files the
    // close frees, and so does a web camera's recording. What was recorded
    // reaches the project being closed.
    try {
        RKEndWebCameraRecording();
    } catch (const RKException&) {
    }
    try {
        RKCapture().RKEndDVCapture(0, 0);
    } catch (const RKException&) {
    }
    try {
        RKCapture().RKReleaseDeck(RKCapture().currentDeck());
    } catch (const RKException&) {
    }
    RKCloseProject(project);
    gBefore30 = gBy302 = gBy303 = gBy304 = false;
    gMissingAlertAnswered = false;
    gReferenceMovieDiscarded = false;
    RKCapture().setCameraMode(false);

    FILE* stream = RKOpenFileForSpec(&project->projectFile, "r");
    if (stream == nullptr) {
        // Something other than a regular file where the project file should
        // be (a link, a FIFO, a device, a folder) is refused aloud; a file
        // that is not there ends the open quietly.
        std::string path;
        std::error_code error;
        if (RKPathOfSpec(&project->projectFile, &path) && fs::exists(fs::symlink_status(path, error))) {
            unsigned char name[sizeof project->projectFile.name];
            std::memcpy(name, project->projectFile.name, sizeof name);
            RKShowCantOpenFileAlert(name);
        }
        RKSetProjectOpen(0);
        return;
    }
    struct StreamCloser {
        FILE*& stream;
        ~StreamCloser()
        {
            if (stream)
                std::fclose(stream);
        }
    } closer{stream};

    if (RKShell().KXApplicationRunning() && !folderIsWritable(project->projectFile)) {
        RKShell().KXRunNoWritePermissionAlert();
        RKSetProjectOpen(0);
        return;
    }

    // Recognise the form: a property list begins "<?xml" before any clip line.
    char line[kLineCapacity];
    int16_t lineCount = 0;
    bool propertyList = false;
    while (RKReadLine(line, kLineCapacity, stream) != 0) {
        if (startsWith(line, "Clip: ") || startsWith(line, "Shelf:"))
            ++lineCount;
        else if (lineCount == 0 && startsWith(line, "<?xml")) {
            propertyList = true;
            break;
        }
    }

    ProgressScope progress;
    bool read = false;
    if (propertyList) {
        std::fclose(stream);
        stream = nullptr;
        read = openPropertyList(project);
    } else {
        read = openOldText(project, stream, lineCount, progress);
    }

    if (read) {
        RKSetProjectOpen(1);
        if (!RKIsValidVideoFormatId(project->videoStandard))
            project->videoStandard = RKShell().KXPrefsDefaultVideoFormat();
        RKSetProjectVideoFormat(project->videoStandard);
        RKGetInterfaceStateRecord()->lastProject = project->projectFile;
        RKReanchorAudioPins();
        RKSavePreferences(RKGetInterfaceStateRecord());
        if (gBefore30)
            RKShell().KXClearThumbnailCache();
        if (gBy302)
            RKTimeline().removeBadChapterMarkers();
        for (_RKListBaseItem* item = project->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            if (clip->kind != kRKFileClip)
                continue;
            try {
                if (const uint32_t rate = RKGetClipAudioSampleRate(clip))
                    project->audioSampleRate = rate;
            } catch (const RKException&) {
            }
            break;
        }
        RKShell().KXTrashUpdateSize(1, 1);
        progress.close();
        const bool moved = RKShell().moveStrayFilesIntoTrashForProject(project);
        if (strayFilesMoved != nullptr)
            *strayFilesMoved = moved ? 1 : 0;
        RKTakeSavedStateSnapshot();
    } else {
        RKSetProjectOpen(0);
    }
    RKShell().KXLoadThumbnailCache();
    RKShell().KXPreloadProjectThumbnails();
    progress.close();
    if (gReferenceMovieDiscarded)
        RKRecordUndoStepOnOpen(8);
    RKEffects().resizePreviewsForCurrentVideoFormat();
}
