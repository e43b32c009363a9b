#pragma once
// How clips travel through pasteboards, for the whole program.
//
// Clip pointers: during a drag inside the program (shelf, clip viewer and
// timeline tracks, trash) clips travel as the addresses of their core
// records, beside this process's token. Addresses read back are only ever
// used after they were found among the records of the current project's
// lists (`videoClipsForPointers`, `audioClipsForPointers`).
//
// Clip property lists: through the general pasteboard (copy, then paste into
// the same project, another project, or the program started again) clips
// travel as their project-file records with the path of the "Media" folder
// they came from; their media files travel as file names. Pasting into
// another project imports each media file once, rewrites the records to the
// new names and copies the still photos under unique names.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMString.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class LMDraggingInfo;
class LMPasteboard;
struct _RKListBaseItem;

inline constexpr std::string_view KXVideoClipPointerPboardType = "KXVideoClipPointerPboardType";
inline constexpr std::string_view KXAudioClipPointerPboardType = "KXAudioClipPointerPboardType";
inline constexpr std::string_view KXVideoClipPropertyListPboardType = "KXVideoClipPropertyListPboardType";
inline constexpr std::string_view KXAudioClipPropertyListPboardType = "KXAudioClipPropertyListPboardType";

// The program's import controller as the paste of another project's clips
// uses it: each file is brought into the current project and a record made
// for it in one of the two lists given (the caller disposes of them); the
// answer maps each source path to the record made from it. May raise.
class KXClipImportServices {
public:
    virtual ~KXClipImportServices() = default;
    virtual std::map<std::string, _RKListBaseItem*> importFilenames(const std::vector<std::string>& paths,
                                                                   _RKClip** videoList, _RKAudioClip** audioList) = 0;
};
// Keeps the pointer (not owned); null uninstalls. A paste from another
// project while none is installed raises LMGenericException.
void KXInstallClipImportServices(KXClipImportServices* services);

// A drag source that still holds the clip records it put on the pasteboard
// by address (the trash window): a destination that takes them asks it to
// give them up first. `receiver` is the destination, compared only.
class KXClipDragOwner {
public:
    virtual ~KXClipDragOwner() = default;
    virtual bool relinquishOwnershipOfDraggedData(const void* receiver, std::string_view type) = 0;
};

class KXPasteboardUtil {
public:
    KXPasteboardUtil() = delete;

    // Questions about a drag or a pasteboard.
    // The lower-cased extensions of the paths of LMFilenamesPboardType.
    static std::set<std::string> setOfFileExtensionsOnPasteboard(LMPasteboard* pasteboard);
    static bool videoFilesOnPasteboard(LMPasteboard* pasteboard);
    static bool audioFilesOnPasteboard(LMPasteboard* pasteboard);
    // The drag started in a view of one of the program's windows.
    static bool didDragComeFromTorvel(const LMDraggingInfo* info);
    static bool didPasteboardComeFromCurrentProject(LMPasteboard* pasteboard);

    // Clip pointers.
    static void appendRKClip(const _RKClip* clip, LMMutableArray* array);
    static void appendAudioClip(const _RKAudioClip* clip, LMMutableArray* array);
    // The serialised pointer dictionary; nil when it cannot be made.
    static LMRef<LMData> dataForClipArray(const LMArray* pointers);
    static LMRef<LMData> dataForVideoClips(const std::vector<_RKClip*>& clips);
    static LMRef<LMData> dataForAudioClips(const std::vector<_RKAudioClip*>& clips);
    // Reads the type's pointer dictionary; NO (and nil out arguments) when
    // it is missing, damaged or was written by another process.
    static bool getClipArray(LMRef<LMArray>* array, LMRef<LMDictionary>* dictionary, LMPasteboard* pasteboard,
                             std::string_view type);
    // The records the pointers name, in order; false (and nothing) when any
    // pointer is not a record of the current project's video lists
    // (timeline, shelf, trash), respectively its audio lists.
    static bool videoClipsForPointers(const LMArray* pointers, std::vector<_RKClip*>* clips);
    static bool audioClipsForPointers(const LMArray* pointers, std::vector<_RKAudioClip*>* clips);

    // Clip property lists.
    static void putVideoList(_RKClip* videoList, _RKAudioClip* audioList, LMPasteboard* pasteboard);
    static void addFilesFromVideoList(_RKClip* first, LMMutableArray* paths);
    static void addFilesFromAudioList(_RKAudioClip* first, LMMutableArray* paths);
    // A new list the caller owns, or null. Import failures and damaged lists
    // pass through as exceptions.
    static _RKClip* videoListFromPasteboard(LMPasteboard* pasteboard);
    static _RKAudioClip* audioListFromPasteboard(LMPasteboard* pasteboard);

    // Bringing another project's media into the current one; each may be
    // called alone. Only plain names (one path component) are ever joined
    // to a folder: records naming anything else are left as they are.
    static void importFilesForClipArray(LMArray* clips, const LMString* mediaPath);
    static std::vector<LMMutableDictionary*> deepSetOfClipsInClipArray(const LMArray* clips);
    static void deeplyAddClip(LMMutableDictionary* clip, std::vector<LMMutableDictionary*>* set);
    static void updateVideoClipDict(LMMutableDictionary* clip, const _RKClip* record);
    static void updateAudioClipDict(LMMutableDictionary* clip, const _RKAudioClip* record);
    static void copyPhotosForSetOfClips(const std::vector<LMMutableDictionary*>& clips, const LMString* mediaPath);
    static bool copyPhotoForClipDict(LMMutableDictionary* clip, std::string_view key, const LMString* mediaPath,
                                     std::map<std::string, std::string>* copiedPhotos);
    static long numberOfPhotosToCopyForSetOfClips(const std::vector<LMMutableDictionary*>& clips);

    // One component: not empty, not "." or "..", no "/" and no NUL.
    static bool isPlainFileName(std::string_view name);
};

// The core's cut and copy commands put what they copied on the general
// pasteboard through this entry point (either list may be null).
void KXPutClipListsOnPasteboard(_RKClip* videoList, _RKAudioClip* audioList);
