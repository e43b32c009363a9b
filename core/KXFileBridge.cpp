// Files by reference and specification: existence, names, locks, fork
// positions, folder listings, deleting, replacing and recreating files.
#include "core/KXFileBridge.h"

#include "core/RKFilePaths.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLFolderIterator.h"
#include "platform/flint/FLFolders.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMString.h"

#include <cstring>
#include <string>

namespace {

// Sets both the length of the stack array and the limit passed to the bulk call in
// KXListFolderItems, so the two must stay one constant. A folder of 23 items needs at least three
// rounds.
constexpr uint32_t kListBatch = 10;

// A name beside the destination that neither the destination's folder nor
// the source's folder holds.
std::string freeTemporaryName(const std::string& name, const std::string& folder, const std::string& sourceFolder)
{
    // Runs until a name is free in both folders: "Clip.mov" tries "tmp_Clip.mov", then
    // "tmp_1_Clip.mov", then "tmp_2_Clip.mov". The source's folder counts too, because
    // stageReplacement renames the source in place before it moves it.
    for (int n = 0;; ++n) {
        std::string candidate = n == 0 ? "tmp_" + name : "tmp_" + std::to_string(n) + "_" + name;
        // A file name holds at most 255 bytes. A name of 252 bytes would make 256 with the prefix,
        // so it is dropped altogether and the first try becomes "tmp_0_replacement".
        if (candidate.size() > 255)
            candidate = "tmp_" + std::to_string(n) + "_replacement";
        if (!RKItemExistsAtPath(folder + "/" + candidate) && !RKItemExistsAtPath(sourceFolder + "/" + candidate))
            return candidate;
    }
}

// Brings the new content under a temporary name into the destination's
// folder: a copy, or the source itself moved there (copied and removed when
// it lies on another volume). Answers the temporary file's reference.
OSErr stageReplacement(const FLRef* source, const std::string& sourcePath, const FLRef* folder,
                       const std::string& temporaryName, bool copy, bool* sourceMoved, FLRef* staged)
{
    const auto nameLength = static_cast<uint32_t>(temporaryName.size());
    *sourceMoved = false;
    // A copy leaves the source alone, so sourceMoved stays false and unstage may simply delete the
    // staged file.
    if (copy)
        return FLCopyObject(source, folder, nameLength, temporaryName.c_str(), staged);
    FLRef renamed{};
    // The rename comes before the move: the destination's folder may already hold an item with the
    // source's name, often the very file to be replaced, and the move would collide with it.
    if (OSErr err = FLRenameUnicode(source, nameLength, temporaryName.c_str(), &renamed); err != noErr)
        return err;
    const OSErr moved = FLMoveObject(&renamed, folder, staged);
    if (moved == noErr) {
        *sourceMoved = true;
        return noErr;
    }
    const std::string sourceName = RKLastPathComponent(sourcePath);
    if (moved == badMovErr) {
        // Another volume: copy, then let the source go once the copy is whole.
        const OSErr copied = FLCopyObject(&renamed, folder, nameLength, temporaryName.c_str(), staged);
        if (copied == noErr) {
            // The result is not checked, because the content is already whole in the destination's
            // folder and the staging counts as done.
            FLDeleteObject(&renamed);
            *sourceMoved = true;
            return noErr;
        }
        // Nothing but the name has changed at this point, so giving the old name back undoes the
        // staging. The caller gets the copy's error, not the rename's.
        FLRenameUnicode(&renamed, static_cast<uint32_t>(sourceName.size()), sourceName.c_str(), nullptr);
        return copied;
    }
    FLRenameUnicode(&renamed, static_cast<uint32_t>(sourceName.size()), sourceName.c_str(), nullptr);
    return moved;
}

// Puts a staged file back where it came from after the replacement failed.
void unstage(FLRef* staged, bool sourceMoved, const std::string& sourcePath)
{
    // The staged file is a mere copy and the source still stands in its place, so the copy can go.
    if (!sourceMoved) {
        FLDeleteObject(staged);
        return;
    }
    FLRef sourceFolder{};
    const std::string name = RKLastPathComponent(sourcePath);
    // The move comes first, under the temporary name, which was found free in the source's folder;
    // the old name returns afterwards. The reference serves as input and output, so that the
    // rename below acts on the file where it then lies.
    if (RKRefForPath(RKFolderOfPath(sourcePath), &sourceFolder) == noErr)
        FLMoveObject(staged, &sourceFolder, staged);
    FLRenameUnicode(staged, static_cast<uint32_t>(name.size()), name.c_str(), nullptr);
}

} // namespace

// Asks for no information at all: the success of the lookup is the answer. Any error, not just a
// missing file, reads as false, and so does a null reference.
bool KXFLRefExists(const FLRef* ref)
{
    FLCatalogInfo info{};
    return ref != nullptr && FLGetCatalogInfo(ref, kFLCatInfoNone, &info, nullptr, nullptr, nullptr) == noErr;
}

OSErr KXGetFLRefName(const FLRef* ref, FLName* name)
{
    if (name == nullptr)
        return paramErr;
    return FLGetCatalogInfo(ref, kFLCatInfoNone, nullptr, name, nullptr, nullptr);
}

OSErr KXFLRefToFLSpec(const FLRef* ref, FLSpec* spec)
{
    return FLGetCatalogInfo(ref, kFLCatInfoNone, nullptr, nullptr, spec, nullptr);
}

// Replaces the first four bytes of a folder's desk information with firstWord and the next four
// with secondWord; note that the parameters come in the opposite order. A zero word means "leave
// as it is", so zero cannot be written this way. Files and failed lookups are passed over
// silently.
void KXSetFolderDeskWords(const FLRef* ref, uint32_t secondWord, uint32_t firstWord)
{
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(ref, kFLCatInfoNodeFlags | kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return;
    if ((info.nodeFlags & kFLNodeIsDirectoryMask) == 0)
        return;
    if (firstWord != 0)
        std::memcpy(info.deskInfo.bytes, &firstWord, sizeof firstWord);
    if (secondWord != 0)
        std::memcpy(info.deskInfo.bytes + sizeof firstWord, &secondWord, sizeof secondWord);
    // The whole block read above goes back, so bytes outside the two words keep their values. The
    // node flags were fetched for the folder test and are not written.
    FLSetCatalogInfo(ref, kFLCatInfoDeskInfo, &info);
}

// Answers three ways: noErr for an unlocked file, fLckdErr for a locked one, and the lookup's own
// error when the flags could not be read.
OSErr KXCheckFileLocked(const FLRef* ref)
{
    FLCatalogInfo info{};
    const OSErr status = FLGetCatalogInfo(ref, kFLCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
    if (status != noErr)
        return status;
    return (info.nodeFlags & kFLNodeLockedMask) ? fLckdErr : noErr;
}

// Refuses a negative fork number or a null pointer with -1. The position is zeroed before the
// call, so a caller does not read an unset variable when the call fails without writing.
OSErr KXGetForkPosition(int16_t forkRefNum, int64_t* position)
{
    if (position == nullptr || forkRefNum < 0)
        return -1;
    *position = 0;
    return FLGetForkPosition(forkRefNum, position);
}

OSErr KXSetForkPosition(int16_t forkRefNum, uint16_t positionMode, int64_t offset)
{
    if (forkRefNum < 0)
        return -1;
    return FLSetForkPosition(forkRefNum, positionMode, offset);
}

// Unlike the position calls, this one passes a negative fork number on and answers paramErr, not
// -1, for a null pointer.
OSErr KXGetForkSize(int16_t forkRefNum, int64_t* size)
{
    if (size == nullptr)
        return paramErr;
    return FLGetForkSize(forkRefNum, size);
}

OSErr KXFindUserFolder(OSType folderType, FLRef* folder)
{
    return FLFindFolder(kUserDomain, folderType, false, folder);
}

// Gathers the folder's items into one handle of FLRef records packed end to end, count of them. On
// success the caller owns the handle, also for an empty folder, where it has no bytes and count is
// 0. On failure the handle is gone, items is null and count is 0, but changed may still be 1.
OSErr KXListFolderItems(const FLRef* folder, Handle* items, int32_t* count, uint8_t* changed)
{
    if (folder == nullptr || items == nullptr || count == nullptr || changed == nullptr)
        return paramErr;
    *count = 0;
    *changed = 0;
    *items = NewHandle(0);
    if (*items == nullptr)
        return memFullErr;
    // Shared exit for errors after the handle exists: it frees the partial list, clears what the
    // caller sees and passes the status through.
    auto fail = [&](OSErr status) {
        DisposeHandle(*items);
        *items = nullptr;
        *count = 0;
        return status;
    };
    FLIterator iterator = nullptr;
    if (OSErr status = FLOpenIterator(folder, kFLIterateFlat, &iterator); status != noErr)
        return fail(status);
    FLRef batch[kListBatch];
    OSErr status = noErr;
    do {
        uint32_t found = 0;
        Boolean folderChanged = false;
        status = FLGetCatalogInfoBulk(iterator, kListBatch, &found, &folderChanged, kFLCatInfoNone, nullptr, batch,
                                      nullptr, nullptr);
        if (folderChanged)
            *changed = 1;
        // The last items may arrive together with errFSNoMoreItems, so that status must not keep
        // them from being appended.
        if ((status == noErr || status == errFSNoMoreItems) && found > 0) {
            // A failed append overwrites the status, even errFSNoMoreItems. That ends the loop and
            // keeps a list with a gap from passing as complete.
            if (OSErr appended = PtrAndHand(batch, *items, static_cast<long>(found * sizeof(FLRef)));
                appended != noErr)
                status = appended;
            else
                *count += static_cast<int32_t>(found);
        }
    } while (status == noErr);
    FLCloseIterator(iterator);
    // The loop goes on while the status is noErr, so errFSNoMoreItems is its one good ending.
    return status == errFSNoMoreItems ? noErr : fail(status);
}

bool KXDeleteFileAtPath(LMString* path, bool moveToTrash)
{
    return RKShell().deleteFileAtPath(path, moveToTrash);
}

bool KXDeleteFLSpecFile(const FLSpec* spec, bool moveToTrash)
{
    std::string path;
    if (!RKPathOfSpec(spec, &path))
        return false;
    return KXDeleteFileAtPath(LMString::string(path).get(), moveToTrash);
}

// Resolves both paths, stages the new content, then swaps or renames it into place. The
// destination's folder must exist, the destination file need not. The caller's destination spec is
// rewritten at the very end, after the new file has been looked up again.
bool KXReplaceFile(const FLSpec* source, FLSpec* destination, bool copy)
{
    std::string sourcePath;
    std::string destinationPath;
    if (!RKPathOfSpec(source, &sourcePath) || !RKPathOfSpec(destination, &destinationPath))
        return false;
    FLRef sourceRef{};
    FLRef folderRef{};
    const std::string folder = RKFolderOfPath(destinationPath);
    const std::string sourceFolder = RKFolderOfPath(sourcePath);
    if (RKRefForPath(sourcePath, &sourceRef) != noErr || RKRefForPath(folder, &folderRef) != noErr)
        return false;
    // The new content goes beside the destination under a free name, then
    // takes the destination's name in one step: the destination is never
    // missing or partly written, whatever fails on the way.
    const std::string name = RKLastPathComponent(destinationPath);
    const std::string temporaryName = freeTemporaryName(name, folder, sourceFolder);
    FLRef staged{};
    bool sourceMoved = false;
    // No cleanup is needed here, since stageReplacement has already tried to give the source its
    // name back.
    if (stageReplacement(&sourceRef, sourcePath, &folderRef, temporaryName, copy, &sourceMoved, &staged) != noErr)
        return false;
    FLRef oldDestination{};
    OSErr placed = noErr;
    // A destination that cannot be found is no error: the staged file then just takes the name by
    // a rename, as there is nothing to exchange it with.
    if (RKRefForPath(destinationPath, &oldDestination) == noErr) {
        placed = FLExchangeObjects(&staged, &oldDestination);
        // The old content now has the temporary name.
        if (placed == noErr)
            FLDeleteObject(&oldDestination);
    } else {
        placed = FLRenameUnicode(&staged, static_cast<uint32_t>(name.size()), name.c_str(), nullptr);
    }
    if (placed != noErr) {
        // The exchange or rename failed, so the staged content goes back, or is deleted if it was
        // a copy.
        unstage(&staged, sourceMoved, sourcePath);
        return false;
    }
    FLRef replaced{};
    FLSpec refreshed{};
    if (RKRefForPath(destinationPath, &replaced) != noErr ||
        FLGetCatalogInfo(&replaced, kFLCatInfoNone, nullptr, nullptr, &refreshed, nullptr) != noErr)
        return false;
    *destination = refreshed;
    return true;
}

// Reads name and parent folder from the existing reference and creates a file there with the given
// type and creator. The file behind ref is not deleted here, and the rest of the new file's desk
// information is zero.
OSErr KXRecreateFileForFLRef(const FLRef* ref, OSType creator, OSType fileType, FLRef* newRef, FLSpec* newSpec)
{
    FLName name{};
    FLRef parent{};
    if (OSErr status = FLGetCatalogInfo(ref, kFLCatInfoNone, nullptr, &name, nullptr, &parent); status != noErr)
        return status;
    FLCatalogInfo info{};
    info.deskInfo.file.fileType = fileType;
    info.deskInfo.file.fileCreator = creator;
    return FLCreateFileUnicode(&parent, name.length, name.text, kFLCatInfoDeskInfo, &info, newRef, newSpec);
}
