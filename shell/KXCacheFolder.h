#pragma once
// The open project's Cache folder: the folder "Cache" in the project's
// package, beside the project file, where the thumbnails, the timeline
// movie and the camera's capture files are kept between sessions. The
// folder, and the folders made in it, carry the project-folder icon.
// Class operations only.
#include "platform/loom/foundation/LMString.h"

class KXCacheFolder {
public:
    KXCacheFolder() = delete;

    // The Cache folder's path; nil when no project is open or its package's
    // path cannot be made. Creates nothing.
    static LMRef<LMString> pathToCacheFolder();
    // The Cache folder's path, the folder made when nothing stands there
    // (its parent is not made) and given the project-folder icon on every
    // call; nil without a project, when it cannot be made, or when "Cache"
    // is not a real folder inside the package (a file, or a link that could
    // lead anywhere).
    static LMRef<LMString> createCacheFolderIfAbsent();
    // The path of the file of that name in the Cache folder, which is made
    // when missing; nil without a Cache folder or when the name is not a
    // plain file name. The file itself is not made.
    static LMRef<LMString> pathToFileWithName(const LMString* name);
    // The folder of that plain name inside the Cache folder, made when
    // missing and given the project-folder icon; nil without a Cache
    // folder, when it cannot be made or when something that is no folder
    // (a link among them) stands there.
    static LMRef<LMString> createFolderInCacheFolder(const LMString* name);
};
