#include "ShelfNeighbours.h"

#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/KXAppController.h"
#include "shell/KXMainProgress.h"
#include "shell/KXMainWindowServices.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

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

bool ShelfNeighbours::audioFilesOnPasteboard(LMPasteboard* pasteboard)
{
    const LMRef<LMObject> plist = pasteboard ? pasteboard->propertyListForType(LMFilenamesPboardType) : nullptr;
    auto* names = dynamic_cast<LMArray*>(plist.get());
    for (size_t i = 0; names && i < names->count(); ++i) {
        auto* name = dynamic_cast<LMString*>(names->objectAtIndex(i));
        std::string path = name ? name->utf8() : std::string();
        const size_t dot = path.rfind('.');
        if (dot == std::string::npos)
            continue;
        std::string ext = path.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* sound : {"aif", "aiff", "aifc", "wav", "mp3", "m4a", "aac"})
            if (ext == sound)
                return true;
    }
    return false;
}

std::vector<std::string> ShelfNeighbours::filesUsedByClips(const std::vector<_RKClip*>& clips)
{
    std::vector<std::string> files;
    for (_RKClip* clip : clips) {
        if (!clip || !clip->clipFileRef)
            continue;
        uint8_t path[4096] = {};
        if (FLRefMakePath(&clip->clipFileRef->fileRef, path, sizeof path) != 0)
            continue;
        std::string file(reinterpret_cast<const char*>(path));
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    }
    return files;
}

void ShelfNeighbours::importFiles(const std::vector<std::string>& names, _RKClip**, _RKAudioClip**, LMPoint, bool)
{
    std::fprintf(stderr, "Torvel: %zu dropped or pasted item(s) not imported: the program has no importer yet\n",
                 names.size());
    LMBeep();
}

void ShelfNeighbours::importFileSpecification(const LMData*, _RKClip**, LMPoint)
{
    importFiles({""}, nullptr, nullptr, LMMakePoint(-1, -1), false);
}

bool ShelfNeighbours::openPasteProgress()
{
    if (!KXMainProgress::canOpen())
        return false;
    KXMainProgress::openWithTitle(StringUtil::localizedString("progressPasting").get(), nullptr, nullptr, true, 100,
                                  false, false);
    return true;
}

void ShelfNeighbours::closePasteProgress()
{
    KXMainProgress::close();
}

void ShelfNeighbours::updateEverything()
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->updateEverything();
}

void ShelfNeighbours::deselectAndUpdateEverything()
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->deselectAndUpdateEverything();
}
