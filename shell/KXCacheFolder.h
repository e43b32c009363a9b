#pragma once
// The open project's Cache folder: the folder "Cache" in the project's
// package, beside the project file, where the thumbnails and the timeline
// movie are kept between sessions. Class operations only.
#include "platform/loom/foundation/LMString.h"

class KXCacheFolder {
public:
    KXCacheFolder() = delete;

    // The path of the file of that name in the open project's Cache folder,
    // which is made when missing; nil when no project is open, when the
    // name is not a plain file name, or when "Cache" is not a real folder
    // inside the package (a file, or a link that could lead anywhere).
    static LMRef<LMString> pathToFileWithName(const LMString* name);
};
