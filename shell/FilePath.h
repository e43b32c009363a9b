#pragma once
// The system's toolbox for files and folders: existence, folders, sizes and
// counts, free space, unique names, conversions between paths, toolbox
// references and specifications and file URLs, alias files, type, creator,
// hidden-extension, lock and permission attributes, deletion and the Trash.
//
// Class operations only; paths are absolute POSIX paths (UTF-8). An item
// exists at a path when something is there after following symbolic links.
// No operation raises: failures show in the results (false, nil, 0 or a
// toolbox status). File URLs are the text form "file://" plus the
// percent-encoded path.
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <string_view>

class FilePath {
public:
    FilePath() = delete;

    // Existence and folders.
    static LMRef<LMString> temporaryDirectory();
    static bool doesFileExist(const LMString* path);
    static bool doesDirectoryExist(const LMString* path);
    // Creates the folder and the missing folders above it. True when
    // something already stood at the path; otherwise whether a folder now
    // stands there.
    static bool createDir(const LMString* path);

    // Sizes and counts. count (when given) is raised, never reset: by one for
    // the path and for each entry, once more for each sub-folder.
    static uint64_t sizeAtPath(const LMString* path, uint32_t* count);
    static uint64_t availableSpaceAtPath(const LMString* path);
    // The free space of the volume a new file or folder at the path would be
    // written to: that of the nearest folder above it that exists.
    static uint64_t availableSpaceForNewPath(const LMString* path);
    static uint32_t countFiles(const LMString* path, bool descend);
    static uint32_t countFilesFromArray(const LMArray* paths, bool descend);

    // Unique names; nothing is created.
    static LMRef<LMString> makeUniquePath(const LMString* path, const LMString* delimiter);
    static LMRef<LMString> makeUniqueFilePath(const LMString* folder, const LMString* extension);
    static LMRef<LMString> makeUniqueFileNameWithTime(const LMString* prefix);
    static LMRef<LMString> uniqueSubPath(const LMString* parent, const LMString* child);
    // The local time as "%Y%m%d%H%M" plus three-digit milliseconds.
    static std::string timeStampName();

    // Toolbox references, specifications and URLs. makeFLSpec and makeFLRef
    // create an empty file where nothing exists yet.
    static bool makeFLSpec(const LMString* path, FLSpec* spec);
    static bool makeFLRef(const LMString* path, FLRef* ref);
    static bool getFLRef(FLRef* ref, const LMString* path, bool isDirectory);
    static LMRef<LMString> pathForFLRef(const FLRef* ref);
    static LMRef<LMString> urlForFLRef(const FLRef* ref);
    static LMRef<LMString> urlForFLSpec(const FLSpec* spec);
    static bool convertFLRef(const FLRef* ref, FLSpec* spec);
    static LMRef<LMString> fullFileNameFromFLRef(const FLRef* ref);
    static LMRef<LMString> fullFileNameFromFLSpec(const FLSpec* spec);
    // Applications here have no creator signatures: always nil.
    static LMRef<LMString> pathForAppWithSignature(OSType signature);

    // Alias files (symbolic links).
    static bool isAliasFileAtPath(const LMString* path);
    static LMRef<LMString> pathContentOfAliasAtPath(const LMString* path);
    static LMRef<LMString> stringByResolvingAliasesInPath(const LMString* path);

    // Names and display paths.
    static LMRef<LMString> validFilename(const LMString* name);
    static LMRef<LMString> ensurePath(const LMString* path, std::string_view requiredExtension);
    static LMRef<LMString> displayPathForSystemPath(const LMString* path, bool resolveSymLinks);
    static LMRef<LMString> findFirstFileInDirectory(const LMString* folder, std::string_view extension,
                                                    bool caseSensitive);
    // The display name: the last component, without its extension when the
    // item's hidden-extension attribute is set.
    static LMRef<LMString> displayNameAtPath(const LMString* path);

    // Attributes.
    static bool setAttributesForPath(const LMString* path, OSType type, OSType creator, bool hideExtension);
    static OSType fileTypeForFileAtPath(const LMString* path);
    static bool ensurePermissions(uint32_t mode, const LMString* path);
    static OSErr setLocked(bool locked, const FLRef* ref);

    // Deletion and the Trash; nothing is reported.
    static void deleteFileAtPath(const LMString* path, bool moveToTrash);
    static void moveFileToTrashWithFileRef(const FLRef* ref);
};

// For procedural callers.
OSErr KXSetFileRefLocked(const FLRef* ref, uint8_t locked);
// The folder that holds the item, without a trailing "/"; nil for nil.
LMRef<LMString> KXCreateParentURL(const LMString* url);
