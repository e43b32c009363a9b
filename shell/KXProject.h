#pragma once
// The project document: the package and every path of the current project,
// recognising projects on disk, the default folder, the project's size, list
// snapshots, and the conversion between the project record and the
// property list of the project file. Class operations only.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMURL.h"
#include "shell/KXClipCellServices.h"

#include <cstdint>

struct _RKListBaseItem;

// Names of the package.
inline constexpr const char* kKXProjectPackageExtension = "TorvelProject";
inline constexpr const char* kKXProjectFileExtension = "TorvelProj";

class KXProject {
public:
    KXProject() = delete;

    // Paths of a project record, cached for the last record asked about and
    // its folder identifier; nil when the record's file no longer resolves.
    static LMRef<LMString> projectFolderPath(_RKProject* project);
    static LMRef<LMString> projectFilePath(_RKProject* project);
    static LMRef<LMString> projectFileNameWithExtension(_RKProject* project);
    static LMRef<LMString> projectMediaFolderPath(_RKProject* project);
    static LMRef<LMString> backupProjectFilePath(_RKProject* project);
    static LMRef<LMString> projectName(_RKProject* project);
    static LMRef<LMString> projectNameFromProjectFilePath(const LMString* path);

    // Creates the package and its empty project file and points the current
    // project record at it; the file URL, or nil (with a log line).
    static LMRef<LMURL> createProjectInDirectory(const LMURL* packageURL);
    static LMRef<LMString> uniqueNameForProjectAtPath(const LMString* folder);
    static LMRef<LMString> defaultDirectory();
    static void setDefaultDirectory(const LMString* path);
    static LMRef<LMString> moviesDirectory();

    // Recognising projects on disk.
    static bool isTorvelProjectFile(const LMString* path);
    static LMRef<LMString> isPathInProjectPackage(const LMString* path);
    static LMRef<LMString> pathToProjectFileInPackage(const LMString* packagePath);

    // Bytes of the package; *nonReplaceable (when given) gets the bytes that
    // cannot be made again (media, the project file, movies).
    static uint64_t projectSizeInBytes(_RKProject* project, uint64_t* nonReplaceable);
    static uint64_t sizeOfDirectory(const LMString* folder, uint64_t* nonReplaceable);

    // Snapshots of clip lists: arrays of LMValue pointers to the records.
    static LMRef<LMMutableArray> clipList(_RKClip* first);
    static LMRef<LMMutableArray> audioClipList(_RKAudioClip* first);
    static LMRef<LMMutableArray> clipViewerList(_RKProject* project);
    static LMRef<LMMutableArray> shelfList(_RKProject* project);
    static LMRef<LMMutableArray> musicTrackList(_RKProject* project);
    static bool hasVideoClipsInTimeline();
    static bool hasAudioClipsInTimeline();
    static bool hasProtectedAudioInTimeline();

    // The project file's dictionary (format "4.1").
    static LMRef<LMDictionary> objectAsPropertyList(_RKProject* project);
    static LMRef<LMMutableArray> clipsAsPropertyList(_RKListBaseItem* first, bool isAudioList);
    // Fills a freshly reset record (empty lists, a bookmark array); the
    // record, or null when the reader refused the project after telling the
    // user. Raises LMGenericException for a malformed file.
    static _RKProject* initWithPropertyList(LMObject* propertyList, _RKProject* project);
    static _RKProject* initWithVersion410PropertyList(LMDictionary* dictionary, _RKProject* project);
    // Appends the records of array (nil does nothing) to the list whose head
    // is at listHead (the shelf and timeline heads are chosen by "track").
    static void initCliplist(void* listHead, LMObject* array, _RKProject* project);
    // The same for a list of the caller's own (a pasted list), whose kind
    // the head cannot tell.
    static void initCliplist(void* listHead, LMObject* array, _RKProject* project, bool isAudioList);
    static KXClipCellClass classForClipClassString(const LMString* name);
    // How many clip records of the project's lists the last read of a
    // project file left out because they could not be read.
    static int32_t clipRecordsLeftOut();
    // Tells the user that clips were left out and keeps the project file as
    // it was beside it, so that a save cannot lose them unseen; the kept
    // file's path, or null when no copy could be made.
    static LMRef<LMString> keepFileWithClipsLeftOut(const LMString* projectFile, int32_t leftOut);

    // Opening: every open ends here. Empties the views and closes the
    // current project once the file resolves, lets the core read it and
    // hands the result to the views; RKIsProjectOpen tells the outcome. A
    // URL that does not resolve leaves the open project open.
    static void openProject(const LMURL* url);
    // A project file by its extension, or by its host type 'TeXT' or 'Back'
    // with creator 'Qlmk'; never one in a trash folder.
    static bool isProjectFileAcceptable(const LMString* path);
    static bool isProjectAlreadyOpen(const LMString* path);
    static void handleStrayFileWarning();
    // Clips of older projects that play at a speed or backwards of their own
    // become clips of the built-in speed effect, the shelf's first, each one
    // undo step, with the transitions re-rendered once at the end; a clip
    // that already carries the speed effect, a black clip and a transition
    // are left as they are. The number of clips given the effect.
    static int32_t convertClipsWithOwnSpeed();
    // The plain save; true when the file was written (the undo stack is
    // then cleared and the saved state taken). The core's preferences are
    // written in every case.
    static bool saveProject(_RKProject* project);
};
