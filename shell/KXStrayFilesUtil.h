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

    // Machine-made files: files the program made in a "Media" folder during
    // this run, remembered (in memory only) with the folder they were made
    // in. A pass moves those no clip of the open project uses to the desktop
    // trash and empties the list; only files of the open project's "Media"
    // folder are touched, and a file that cannot be moved stays where it is.
    struct MachineMadeFile {
        std::string folder;
        std::string name;
    };
    static void markFileNameAsMachineGenerated(const std::string& folder, const std::string& name);
    static void markFileRefAsMachineGenerated(const FLRef* file);
    static const std::vector<MachineMadeFile>& machineGeneratedFiles();
    static void resetArrayOfMachineGeneratedFiles();
    // The names the project's clips use: their files' names and their
    // stills' photo and thumbnail names.
    static std::set<std::string> setOfFileNamesUsedByProject(_RKProject* project);
    static std::set<_RKClipFileRef*> setOfFileRefsUsedByProject(_RKProject* project);
    // Empty when no project is open; a name marked twice gives its path twice.
    static std::vector<std::string> arrayOfUnusedMachineGeneratedFiles();
    // Nothing (and the list kept) when no project is open.
    static void deleteUnusedMachineGeneratedFiles();
};
