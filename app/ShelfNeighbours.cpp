/*
 * Answers the calls of the shelf and matrix views by forwarding them, and keeps no state between
 * calls. Playback and camera requests go through a KXMainWindowNeighbours made for that one call,
 * and clip lists come from KXPasteboardUtil. The import calls share one path: names or raw bytes
 * become KXImportItem values, which go to the shared import controller with either clip list
 * pointers and a point, or an audio bar.
 */
#include "ShelfNeighbours.h"

#include "core/RKClip.h"
#include "import/KXImportController.h"
#include "import/KXImporter.h"
#include "audio/PQSongbankPlaylist.h"
#include "core/RKClipFileRef.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/KXAppController.h"
#include "shell/KXContextualMenuController.h"
#include "shell/KXMainProgress.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cstdio>
#include <optional>

bool ShelfNeighbours::monitorIsPlaying()
{
    return KXMainWindowNeighbours().monitorIsPlaying();
}

void ShelfNeighbours::stopMonitor(LMObject* sender)
{
    KXMainWindowNeighbours().monitorStop(sender);
}

bool ShelfNeighbours::isInCameraMode()
{
    return KXMainWindowNeighbours().isInCameraMode();
}

void ShelfNeighbours::setCameraMode(bool on)
{
    KXMainWindowNeighbours().setCameraMode(on);
}

_RKClip* ShelfNeighbours::videoListFromPasteboard(LMPasteboard* pasteboard)
{
    return KXPasteboardUtil::videoListFromPasteboard(pasteboard);
}

_RKAudioClip* ShelfNeighbours::audioListFromPasteboard(LMPasteboard* pasteboard)
{
    return KXPasteboardUtil::audioListFromPasteboard(pasteboard);
}

bool ShelfNeighbours::didPasteboardComeFromCurrentProject(LMPasteboard* pasteboard)
{
    return KXPasteboardUtil::didPasteboardComeFromCurrentProject(pasteboard);
}

bool ShelfNeighbours::audioFilesOnPasteboard(LMPasteboard* pasteboard)
{
    return KXPasteboardUtil::audioFilesOnPasteboard(pasteboard);
}

// Returns the paths in order of first use, each one once: clips from files A, B, A give A, B. A
// null clip, one with no file reference, or one whose reference yields no path is passed over, so
// the result can be shorter than the clip list and its positions need not match.
std::vector<std::string> ShelfNeighbours::filesUsedByClips(const std::vector<_RKClip*>& clips)
{
    std::vector<std::string> files;
    for (_RKClip* clip : clips) {
        if (!clip || !clip->clipFileRef)
            continue;
        // Zeroed anew for each clip so that no tail of an earlier path can remain; the text is
        // read up to the first zero byte.
        uint8_t path[4096] = {};
        if (FLRefMakePath(&clip->clipFileRef->fileRef, path, sizeof path) != 0)
            continue;
        std::string file(reinterpret_cast<const char*>(path));
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    }
    return files;
}

void ShelfNeighbours::importFiles(const std::vector<std::string>& names, _RKClip** videoList, _RKAudioClip** audioList,
                                  LMPoint location, bool afterDelay)
{
    const std::vector<KXImportItem> items = KXImportItem::fromTexts(names);
    KXImportController* controller = KXImportController::sharedInstance();
    if (afterDelay)
        controller->importAfterDelayWithFilenames(items, videoList, audioList, location);
    else
        controller->importFilenames(items, videoList, audioList, location);
}

void ShelfNeighbours::importFileSpecification(const LMData* specification, _RKClip** videoList, LMPoint location)
{
    std::vector<uint8_t> bytes;
    // The bytes are copied, then moved into the item, so the item does not depend on the caller's
    // data. A null specification still makes an item, one with no bytes, and its outcome is left
    // to the controller.
    if (specification)
        bytes.assign(specification->bytes(), specification->bytes() + specification->length());
    KXImportController::sharedInstance()->importFilenames({KXImportItem::fileSpecification(std::move(bytes))}, videoList,
                                                          nullptr, location);
}

void ShelfNeighbours::importAudioFiles(const std::vector<std::string>& names, uint8_t audioBar,
                                       const std::vector<std::string>& titles, bool afterDelay)
{
    const std::vector<KXImportItem> items = KXImportItem::fromTexts(names);
    // An empty title list is passed on as an absent value, not as a list of length zero.
    std::optional<std::vector<std::string>> named;
    if (!titles.empty())
        named = titles;
    KXImportController* controller = KXImportController::sharedInstance();
    if (afterDelay)
        controller->importAfterDelayWithFilenames(items, audioBar, named);
    else
        controller->importFilenames(items, audioBar, named);
}

std::vector<std::string> ShelfNeighbours::songbankFilesOnPasteboard(LMPasteboard* pasteboard)
{
    std::vector<std::string> files;
    LMRef<LMMutableArray> tracks = KXImporter::importArrayFromSongbankPasteboard(pasteboard);
    // A null track array ends the loop at once and gives an empty result. Three tracks of which
    // the second is a web address give two paths, so an index into the result is not a track
    // index.
    for (size_t i = 0; tracks && i < tracks->count(); ++i) {
        auto* track = LMCast<PQSongbankPlaylistItem>(tracks->objectAtIndex(i));
        // Only songs in files are imported.
        if (track && track->URL() && track->URL()->isFileURL())
            if (LMRef<LMString> path = track->URL()->path())
                files.push_back(path->utf8());
    }
    return files;
}

void ShelfNeighbours::importAudioFileSpecification(const LMData* specification, uint8_t audioBar)
{
    std::vector<uint8_t> bytes;
    if (specification)
        bytes.assign(specification->bytes(), specification->bytes() + specification->length());
    KXImportController::sharedInstance()->importFilenames({KXImportItem::fileSpecification(std::move(bytes))}, audioBar,
                                                          std::nullopt);
}

bool ShelfNeighbours::openPasteProgress()
{
    // False means that no panel was opened, so the caller has none to close.
    if (!KXMainProgress::canOpen())
        return false;
    KXMainProgress::openWithTitle(StringUtil::localizedString("progressPasting").get(), nullptr, nullptr, true, 100,
                                  false, false);
    return true;
}

// Closes the main progress panel without checking who opened it, so a call belongs only after an
// openPasteProgress that returned true.
void ShelfNeighbours::closePasteProgress()
{
    KXMainProgress::close();
}

void ShelfNeighbours::updateEverything()
{
    // Without a controller the request is dropped, not kept for later.
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->updateEverything();
}

void ShelfNeighbours::deselectAndUpdateEverything()
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->deselectAndUpdateEverything();
}

LMMenu* ShelfNeighbours::shelfClipMenu()
{
    return KXContextualMenuController::sharedInstance().menuNamed("shelfClipMenu");
}
