#pragma once
// Opening, saving and resetting the project at file level, the project-open
// flag, the play-head setter, and clips made from media files.
#include "core/RKException.h"
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <cstdio>
#include <string>

uint8_t RKIsProjectOpen();
void RKSetProjectOpen(uint8_t open);
uint8_t RKCanRevertProject();
_RKProject* RKNewProjectRecord();
void RKInitProject();
void RKResetProject(_RKProject* project);
void RKResetProjectTransientState(_RKProject* project);
void RKSetProjectPlayHead(_RKProject* project, int32_t frame);
void RKSetProjectPlayHeadAndStartFlag(_RKProject* project, int32_t frame, int16_t startFlag);
void RKStopActiveRecording();
void RKForceProjectChoice();
void RKOpenProject(_RKProject* project, uint8_t* strayFilesMoved);
uint8_t RKReadPropertyListProjectFile(const char* path, _RKProject* project);
int32_t RKGetMediaFolderID(const FLSpec* projectFile, const char* versionText, FLSpec* mediaFolderSpec);
FILE* RKOpenFileForSpec(const FLSpec* fileSpec, const char* mode);
int16_t RKSaveProject(_RKProject* project, int16_t mode);
uint8_t RKWriteProjectFile(_RKProject* project);
_RKClip* RKNewClipFromMediaFile(const FLRef* fileRef, uint8_t format, uint8_t checkSize, bool withUniqueID);
_RKAudioClip* RKNewAudioClipFromFile(const FLRef* fileRef);
// Text of an old project file as a string: in the system encoding for files
// written before 3.0, and for any text that is not UTF-8; else as UTF-8.
LMRef<LMString> RKStringFromOldProjectText(const std::string& text);
void RKSetClipNameFromText(const char* text, _RKClip* clip);
void RKSetAudioClipNameFromText(const char* text, _RKAudioClip* audioClip);
void RKReportMissingFileOnLoad(RKException failure, const char* fileName, _RKProject* project);

// What the last open learnt of the application version that wrote an old
// text project (process-wide; reset by each open). The ranges overlap.
bool RKProjectWrittenBefore30();
bool RKProjectWrittenBy30To302();
bool RKProjectWrittenBy30To303();
bool RKProjectWrittenBy30To304();
// Sets the four flags from an "External Version:" value.
void RKSetProjectWriterVersion(float version);

// Project files larger than this are refused unread.
inline constexpr uint64_t kRKMaxProjectFileBytes = 64ull << 20;

// The old text project format (version 0.9), read only.
// The marker that the location, volume, flags and title lines describe.
struct RKMarkerReadState {
    LMObject* volumeMarker;  // not owned: the clip's marker array holds it
    LMObject* chapterMarker; // not owned
};
// Fades of the record being read, applied when the next record begins.
struct RKPendingFades {
    uint8_t fadeIn;
    uint8_t fadeOut;
    int32_t fadeInFrames;
    int32_t fadeOutFrames;
};
// The list stack's capacity: nested replaced and filtered lists.
inline constexpr int16_t kRKMaxNestedLists = 48;
// Starts a read into the project: no current record, an empty list stack,
// reset fades. The open calls it before the first line.
void RKBeginVersion09Project(_RKProject* project);
uint8_t RKReadVersion09ProjectLine(FILE* stream, char* line, _RKProject* project, int16_t* clipLineCount);
void RKFinishVersion09Project();
uint8_t RKReadClipVolumeMarkerLine(RKMarkerReadState* markerState, _RKClip* clip, _RKAudioClip* audioClip,
                                   const char* line);
uint8_t RKReadChapterMarkerLine(RKMarkerReadState* markerState, _RKClip* clip, _RKAudioClip* audioClip,
                                const char* line);
uint8_t RKReadBookmarkLocationLine(LMObject* bookmark, const char* line);
uint8_t RKReadVolumeFadeLine(const char* line, _RKClip* clip, _RKAudioClip* audioClip, RKPendingFades* pendingFades);
void RKResetPendingFades();
