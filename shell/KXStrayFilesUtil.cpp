/*
 * Finds files in a project's "Media" folder that its clips do not use, and keeps a list of files
 * the program made so the unused ones can be cleared away. The sweep walks the folder, tests each
 * file against the clip-file records, asks first if the folder lies outside the package, and
 * passes the paths to the installed taker. The clean-up compares the remembered files with the
 * names gathered from the project's clip lists. The taker, the question and the list are shared by
 * the whole program, and a taker must be installed before a sweep does anything.
 */
#include "shell/KXStrayFilesUtil.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/views/LMAlert.h"
#include "shell/FilePath.h"
#include "shell/KXMainProgress.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

KXStrayFilesUtil::TrashTaker gTrashTaker;
KXStrayFilesUtil::SweepQuestion gSweepQuestion;
std::vector<KXStrayFilesUtil::MachineMadeFile> gMachineMade;

// A folder as one spelling: links resolved where it exists.
std::string folderKey(const std::string& folder)
{
    // weakly_canonical also accepts a path whose last parts do not exist yet. If "Media" links to
    // /d/shared, both spellings give /d/shared, so a marked file and the open project's folder
    // compare equal. On an error only the spelling is tidied.
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(folder, error);
    return (error ? fs::path(folder).lexically_normal() : canonical).string();
}

// One plain component: no "/", not "", "." or "..".
bool isPlainName(const std::string& name)
{
    // The name is later joined to the "Media" path, so it must not be able to lead to another
    // folder or to the folder itself.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool askWhetherToSweep(const std::string& mediaPath, size_t strayCount)
{
    auto alert = LMMake<LMAlert>();
    alert->setMessageText(StringUtil::localizedString("strayFilesOutside-title").get());
    // The localized message takes the count first and the path second; a translation has to keep
    // that order and those types.
    alert->setInformativeText(LMString::stringWithFormat(StringUtil::localizedString("strayFilesOutside-msg")->UTF8String(),
                                                         static_cast<int>(strayCount),
                                                         LMString::string(mediaPath).get())
                                  .get());
    alert->addButtonWithTitle(StringUtil::localizedString("strayFilesOutside-keep")->utf8());
    alert->addButtonWithTitle(StringUtil::localizedString("strayFilesOutside-sweep")->utf8());
    alert->setAlertStyle(LMWarningAlertStyle);
    // The first (default) button keeps the files where they are.
    return alert->runModal() == 1001;
}

bool isUsed(const fs::path& file)
{
    FLRef ref{};
    // A file a clip-file record names, or the photo or thumbnail of a still.
    if (FilePath::makeFLRef(LMString::string(file.string()).get(), &ref) &&
        (RKFindClipFileRefByFLRef(&ref) != nullptr || RKIsFileNameInClipFiles(&ref)))
        return true;
    // Asked by bare name as well, even when no file reference could be made. A file in a
    // sub-folder is therefore kept if its name alone matches.
    return RKIsNameInClipFiles(LMString::string(file.filename().string()).get());
}

} // namespace

std::set<_RKClipFileRef*> KXStrayFilesUtil::setOfFileRefsInList(_RKClip* first)
{
    std::set<_RKClipFileRef*> refs;
    for (_RKClip* clip = first; clip; clip = static_cast<_RKClip*>(clip->next)) {
        // Calls back into this method for the nested lists, so clips nested at greater depth are
        // covered too. The set drops records shared by several clips.
        const std::set<_RKClipFileRef*> own = setOfFileRefsInVideoClip(clip);
        refs.insert(own.begin(), own.end());
    }
    return refs;
}

std::set<_RKClipFileRef*> KXStrayFilesUtil::setOfFileRefsInAudioList(_RKAudioClip* first)
{
    std::set<_RKClipFileRef*> refs;
    for (_RKAudioClip* clip = first; clip; clip = static_cast<_RKAudioClip*>(clip->next))
        if (clip->clipFile)
            refs.insert(clip->clipFile);
    return refs;
}

std::set<_RKClipFileRef*> KXStrayFilesUtil::setOfFileRefsInVideoClip(_RKClip* clip)
{
    std::set<_RKClipFileRef*> refs;
    if (!clip)
        return refs;
    if (clip->clipFileRef)
        refs.insert(clip->clipFileRef);
    // Either nested list may be null, which setOfFileRefsInList answers with an empty set.
    for (_RKClip* nested : {clip->replacedClips, clip->filteredClips}) {
        const std::set<_RKClipFileRef*> inner = setOfFileRefsInList(nested);
        refs.insert(inner.begin(), inner.end());
    }
    return refs;
}

std::set<_RKClipFileRef*> KXStrayFilesUtil::setOfFileRefsInAudioClip(_RKAudioClip* clip)
{
    std::set<_RKClipFileRef*> refs;
    if (clip && clip->clipFile)
        refs.insert(clip->clipFile);
    return refs;
}

std::vector<std::string> KXStrayFilesUtil::setOfStrayFilesInProject(_RKProject* project)
{
    std::vector<std::string> stray;
    LMRef<LMString> media = KXProject::projectMediaFolderPath(project);
    if (!media)
        return stray;
    std::error_code error;
    const fs::path root(media->utf8());
    // The walk does not enter linked folders. Errors from the tests inside the loop are
    // overwritten by increment, so only a failed step ends the walk, and the paths found so far
    // are returned.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // fs::relative resolves links, so an entry pointing outside the folder gives a path
        // starting with ".." and is skipped by the test for a leading dot. A failure gives an
        // empty path, skipped as well.
        const std::string relative = fs::relative(it->path(), root, error).string();
        if (relative.empty() || relative.front() == '.' || it->path().filename().string().front() == '.') {
            // Without this the walk would go on into a hidden folder and report its visibly named
            // files as stray.
            if (it->is_directory(error))
                it.disable_recursion_pending();
            continue;
        }
        KXMainProgress::setUpperText(LMString::stringWithFormat(
            StringUtil::localizedString("progressFindingStrayFiles")->UTF8String(), LMString::string(relative).get()).get());
        // Called for each visible entry, folders included, so the panel keeps reacting during a
        // long walk.
        KXMainProgress::beResponsive();
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        // A folder's custom-icon file belongs to the folder.
        if (FilePath::fileTypeForFileAtPath(LMString::string(it->path().string()).get()) == FourCC("icon"))
            continue;
        if (!isUsed(it->path()))
            stray.push_back(it->path().string());
    }
    return stray;
}

bool KXStrayFilesUtil::mediaFolderIsOutsidePackage(_RKProject* project)
{
    LMRef<LMString> package = KXProject::projectFolderPath(project);
    if (!package)
        return false;
    const fs::path media = fs::path(package->utf8()) / "Media";
    std::error_code error;
    // A real folder named "Media" is inside the package by definition, so only a link needs its
    // target worked out.
    if (!fs::is_symlink(fs::symlink_status(media, error)))
        return false;
    // A link whose target cannot be resolved counts as not outside.
    const fs::path target = fs::canonical(media, error);
    if (error)
        return false;
    const fs::path home = fs::canonical(package->utf8(), error);
    // If the package itself cannot be resolved, the answer is the cautious one, and the user is
    // asked.
    if (error)
        return true;
    // For a package at /p/A, a target of /p/A/Extra gives "Extra" and is inside, while /d/shared
    // gives "../../d/shared" and is outside. An empty result means the two paths could not be
    // related.
    const fs::path rest = target.lexically_relative(home);
    return rest.empty() || *rest.begin() == "..";
}

void KXStrayFilesUtil::setTrashTaker(TrashTaker taker)
{
    // Installing an empty function turns sweeping off again.
    gTrashTaker = std::move(taker);
}

void KXStrayFilesUtil::setSweepQuestion(SweepQuestion question)
{
    // An empty function brings the standard alert back.
    gSweepQuestion = std::move(question);
}

bool KXStrayFilesUtil::moveStrayFilesIntoTrashForProject(_RKProject* project)
{
    if (!gTrashTaker)
        return false;
    // Gathered before the question, so the user is not asked when there is nothing to sweep and
    // the alert can give the count.
    const std::vector<std::string> stray = setOfStrayFilesInProject(project);
    if (stray.empty())
        return false;
    if (mediaFolderIsOutsidePackage(project)) {
        LMRef<LMString> media = KXProject::projectMediaFolderPath(project);
        const std::string path = media ? media->utf8() : std::string();
        const bool agreed = gSweepQuestion ? gSweepQuestion(path, stray.size()) : askWhetherToSweep(path, stray.size());
        if (!agreed)
            return false;
    }
    return gTrashTaker(stray);
}

void KXStrayFilesUtil::markFileNameAsMachineGenerated(const std::string& folder, const std::string& name)
{
    // The folder is resolved now, at marking time, and is not worked out again later. Repeated
    // marks are not merged.
    gMachineMade.push_back({folderKey(folder), name});
}

void KXStrayFilesUtil::markFileRefAsMachineGenerated(const FLRef* file)
{
    LMRef<LMString> path = file ? FilePath::pathForFLRef(file) : LMRef<LMString>();
    if (!path) {
        std::fprintf(stderr, "Torvel: a machine-made file without a path was not remembered\n");
        return;
    }
    const fs::path made(path->utf8());
    markFileNameAsMachineGenerated(made.parent_path().string(), made.filename().string());
}

const std::vector<KXStrayFilesUtil::MachineMadeFile>& KXStrayFilesUtil::machineGeneratedFiles()
{
    return gMachineMade;
}

void KXStrayFilesUtil::resetArrayOfMachineGeneratedFiles()
{
    gMachineMade.clear();
}

std::set<_RKClipFileRef*> KXStrayFilesUtil::setOfFileRefsUsedByProject(_RKProject* project)
{
    std::set<_RKClipFileRef*> refs;
    if (!project)
        return refs;
    // The trash lists count as use: a clip in the project trash still needs its file, which must
    // not be cleared away under it.
    for (_RKClip* list : {project->timelineClips, project->shelfClips, project->videoTrashClips}) {
        const std::set<_RKClipFileRef*> inList = setOfFileRefsInList(list);
        refs.insert(inList.begin(), inList.end());
    }
    for (_RKAudioClip* list : {project->audioClips, project->audioTrashClips}) {
        const std::set<_RKClipFileRef*> inList = setOfFileRefsInAudioList(list);
        refs.insert(inList.begin(), inList.end());
    }
    return refs;
}

std::set<std::string> KXStrayFilesUtil::setOfFileNamesUsedByProject(_RKProject* project)
{
    std::set<std::string> names;
    for (_RKClipFileRef* ref : setOfFileRefsUsedByProject(project)) {
        // A record without a path still adds its still names below. Only the last path component
        // is kept, so a used file of the same name in another folder also protects a machine-made
        // one.
        if (LMRef<LMString> path = FilePath::pathForFLRef(&ref->fileRef))
            names.insert(fs::path(path->utf8()).filename().string());
        for (const LMString* name : {ref->stillImageName, ref->stillThumbName})
            if (name && !name->utf8().empty())
                names.insert(name->utf8());
    }
    return names;
}

std::vector<std::string> KXStrayFilesUtil::arrayOfUnusedMachineGeneratedFiles()
{
    std::vector<std::string> unused;
    if (!RKIsProjectOpen())
        return unused;
    _RKProject* project = RKGetProject();
    LMRef<LMString> media = KXProject::projectMediaFolderPath(project);
    if (!media)
        return unused;
    const std::string mediaKey = folderKey(media->utf8());
    const std::set<std::string> used = setOfFileNamesUsedByProject(project);
    for (const MachineMadeFile& file : gMachineMade) {
        // Files made for another project's folder are not this project's.
        if (file.folder != mediaKey || !isPlainName(file.name) || used.count(file.name))
            continue;
        unused.push_back((fs::path(media->utf8()) / file.name).string());
    }
    return unused;
}

void KXStrayFilesUtil::deleteUnusedMachineGeneratedFiles()
{
    if (!RKIsProjectOpen())
        return;
    for (const std::string& path : arrayOfUnusedMachineGeneratedFiles()) {
        std::error_code error;
        // symlink_status looks at the entry itself rather than at what a link points to, which the
        // plain-file test below depends on. A name marked twice is already gone the second time
        // and is passed over here.
        const fs::file_status status = fs::symlink_status(path, error);
        if (error || !fs::exists(status))
            continue;
        // Only a plain file the program made goes: a link or folder put in
        // its place since stays, and so does whatever it points at.
        if (!fs::is_regular_file(status)) {
            std::fprintf(stderr, "Torvel: the machine-made \"%s\" is no longer a plain file and was kept\n", path.c_str());
            continue;
        }
        FilePath::deleteFileAtPath(LMString::string(path).get(), true);
        // Success is judged by whether the file is still there, not by a result of the call above.
        if (fs::exists(fs::symlink_status(path, error)))
            std::fprintf(stderr, "Torvel: the machine-made \"%s\" could not be moved to the Trash and was kept\n", path.c_str());
    }
    // Emptied even when some files were kept, so a later pass does not try those again.
    resetArrayOfMachineGeneratedFiles();
}
