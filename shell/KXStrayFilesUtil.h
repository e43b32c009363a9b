#pragma once
// Stray files: files of a project's "Media" folder that no clip uses, which
// an open puts into the project trash. A "Media" that is a link to a folder
// outside the package holds files the project may share with others: it is
// swept only after the user agrees.
#include "core/RKForeignTypes.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

class KXStrayFilesUtil {
public:
    KXStrayFilesUtil() = delete;

    // The clip-file records the clips use: a video clip's own plus those of
    // the clips it keeps in its two nested lists, an audio clip's own.
    static std::set<_RKClipFileRef*> setOfFileRefsInList(_RKClip* first);
    static std::set<_RKClipFileRef*> setOfFileRefsInAudioList(_RKAudioClip* first);
    static std::set<_RKClipFileRef*> setOfFileRefsInVideoClip(_RKClip* clip);
    static std::set<_RKClipFileRef*> setOfFileRefsInAudioClip(_RKAudioClip* clip);

    // The paths of the stray files of the project's "Media" folder, its
    // sub-folders included; names beginning with "." are left out.
    static std::vector<std::string> setOfStrayFilesInProject(_RKProject* project);
    // True when "Media" is a symbolic link whose target lies outside the
    // project's package.
    static bool mediaFolderIsOutsidePackage(_RKProject* project);
    // Takes the stray files into the project trash; true when at least one
    // became a trash item. The project trash installs it; while none is
    // installed nothing is swept.
    using TrashTaker = std::function<bool(const std::vector<std::string>& paths)>;
    static void setTrashTaker(TrashTaker taker);
    // Asks the user whether a "Media" folder outside the package may be
    // swept; true to go on. The alert by default; a test replaces it.
    using SweepQuestion = std::function<bool(const std::string& mediaPath, size_t strayCount)>;
    static void setSweepQuestion(SweepQuestion question);
    // True when at least one stray file went into the project trash.
    static bool moveStrayFilesIntoTrashForProject(_RKProject* project);
};
