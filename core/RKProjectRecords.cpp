// The project record's life: a new record, the reset at launch and on
// close, the revert test, the unchecked play-head setter, and the records
// that the loaders make for media files and from lines of text.
#include "core/RKProjectFile.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKCoreState.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdio>
#include <cstring>
#include <string>

uint8_t RKCanRevertProject()
{
    return RKIsProjectOpen() && RKGetUndoLevel() != 0 ? 1 : 0;
}

_RKProject* RKNewProjectRecord()
{
    auto* project = reinterpret_cast<_RKProject*>(RKNewPtrClear(sizeof(_RKProject)));
    if (project == nullptr)
        RKThrowFailure(kRKAllocationFailure, 0, nullptr);
    return project;
}

void RKInitProject()
{
    RKResetProject(RKGetProject());
}

void RKResetProject(_RKProject* project)
{
    RKAssertNotNull(project, "core/RKProjectRecords.cpp", __LINE__);
    if (project->bookmarks != nullptr)
        KXReleaseObject(project->bookmarks);
    std::memset(static_cast<void*>(project), 0, sizeof(_RKProject));
    project->videoStandard = RKGetProjectVideoFormat();
    project->selection.selType = static_cast<RKSelectionType>(0);
    project->selection.firstSelectedItem = nullptr;
    project->bookmarks = KXNewMutableArray();
    project->lastClipUniqueID = 0;
    project->audioSampleRate = 48000;
    project->timelineZoom = 1.0f;
    project->relativePlayHeadPosition = 0.0f;
}

void RKResetProjectTransientState(_RKProject* project)
{
    RKAssertNotNull(project, "core/RKProjectRecords.cpp", __LINE__);
    project->videoTrackMuted = project->audioTrack1Muted = project->audioTrack2Muted = 0;
    if (project->playList != nullptr) {
        RKDisposePlayList(project->playList);
        project->playList = nullptr;
    }
    project->lastClipUniqueID = 0;
    project->playHead = 0;
    project->timelineZoom = 1.0f;
    project->relativePlayHeadPosition = 0.0f;
}

void RKSetProjectPlayHeadAndStartFlag(_RKProject* project, int32_t frame, int16_t startFlag)
{
    RKAssertNotNull(project, "core/RKProjectRecords.cpp", __LINE__);
    project->playHead = frame;
    project->playListStartFlag = startFlag;
    if (project == RKGetProject())
        RKTimeline().KXSetPlayHead(frame);
}

void RKForceProjectChoice()
{
    RKShell().SysBeep(3);
    std::fputs("RKForceProjectChoice() needs fresh implementation\r", stderr);
}

_RKClip* RKNewClipFromMediaFile(const FLRef* fileRef, uint8_t format, uint8_t checkSize, bool withUniqueID)
{
    if (fileRef != nullptr && checkSize != 0 &&
        RKGetFileSize(fileRef) < static_cast<uint64_t>(RKMediaLayer().KXGetFrameBufferSize()))
        return nullptr;
    _RKClip* clip = RKCreateClip(format, withUniqueID);
    try {
        int64_t frames = 0;
        if (fileRef != nullptr) {
            RKSetClipFileFromFLRef(clip, fileRef);
            LMRef<LMString> name = KXFileNameFromFLRef(fileRef);
            if (name) {
                std::string text = name->utf8();
                const size_t dot = text.rfind('.');
                if (dot != std::string::npos && dot != 0)
                    text.erase(dot);
                RKSetClipName(LMString::string(text).get(), clip);
            }
            frames = RKMediaLayer().movieFileDurationFrames(fileRef);
        }
        RKChangeClipInOutPoints(clip, 0, frames);
        if (clip->clipFileRef != nullptr) {
            RKSetClipMediaFrameCount(clip, frames);
            RKSetClipFileType(clip->clipFileRef, FourCC("dvc!"));
        }
    } catch (...) {
        DisposeClip(clip);
        throw;
    }
    return clip;
}

namespace {

// The text of a line up to its end, as a string: in the system encoding for
// files written before 3.0, else as UTF-8; nil for an empty line.
LMRef<LMString> nameFromLine(const char* text)
{
    std::string line;
    for (const char* c = text; *c != '\0' && *c != '\n' && *c != '\r'; ++c)
        line.push_back(*c);
    if (line.empty())
        return nullptr;
    return RKStringFromOldProjectText(line);
}

} // namespace

LMRef<LMString> RKStringFromOldProjectText(const std::string& text)
{
    // Text that is not UTF-8 is taken in the system encoding as well: a
    // string that is not UTF-8 could never be saved as a property list.
    if (RKProjectWrittenBefore30() || !LMString::isValidUTF8(text)) {
        std::string converted(text.size() * 4 + 1, '\0');
        if (KXSystemCStringToUTF8(converted.data(), static_cast<int32_t>(converted.size()), text.c_str()) &&
            LMString::isValidUTF8(converted.c_str()))
            return LMString::string(converted.c_str());
    }
    if (LMString::isValidUTF8(text))
        return LMString::string(text);
    // Bytes no encoding explains: kept as far as they are UTF-8.
    std::string kept;
    for (unsigned char c : text)
        kept.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return LMString::string(kept);
}

void RKSetClipNameFromText(const char* text, _RKClip* clip)
{
    if (clip == nullptr || text == nullptr)
        RKThrowArgumentFailure();
    if (LMRef<LMString> name = nameFromLine(text))
        RKSetClipName(name.get(), clip);
}

void RKSetAudioClipNameFromText(const char* text, _RKAudioClip* audioClip)
{
    if (audioClip == nullptr || text == nullptr)
        RKThrowArgumentFailure();
    if (LMRef<LMString> name = nameFromLine(text))
        RKSetAudioClipName(name.get(), audioClip);
}
