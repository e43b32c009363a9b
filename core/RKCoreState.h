#pragma once
// What the editor is doing (capturing, recording to a camera, busy), the
// project's video format, and what machine it runs on.
#include "core/RKForeignTypes.h"

#include <cstdint>

uint8_t RKGetCaptureState();
void RKSetCaptureState(uint8_t state);
bool RKIsCapturing();
bool RKIsExportingToCamera();
// Raised and lowered by the camera recording code.
void RKSetExportingToCamera(bool recording);
// Raised and lowered by the camera view while a web camera records into the
// open project (its clip is a record of the project until it ends).
bool RKIsWebCameraRecording();
void RKSetWebCameraRecording(bool recording);
// Ends a web-camera recording, keeping its clip, before the project is
// saved for quitting or closed; nothing when none runs.
void RKEndWebCameraRecording();
bool RKIsAppBusy();
bool RKGetIgnoreCroppedPixels();
bool RKWindowIsInCameraMode();
RKInterfaceState* RKGetInterfaceStateRecord();
// Set by the project opener while it repairs a project just opened.
uint8_t RKGetProjectRepairFlag();
void RKSetProjectRepairFlag(uint8_t repairing);

bool RKIsValidVideoFormatId(uint8_t formatId);
uint8_t RKGetProjectVideoFormat();
bool RKProjectVideoFormatIsValid();
bool RKSetProjectVideoFormat(uint8_t formatId);

int32_t RKGetCPUType();
int32_t RKGetCPUClockRate();
int32_t RKGetKestrelVersion();
uint64_t RKGetPhysicalMemory();
int32_t RKGetActiveCPUCount();
bool RKIsFastMachine();
bool RKIsMidSpeedMachine();
bool RKIsSlowPPC750Machine();
bool RKIsHDVCapableMachine();

// The default sound input device's input source ('inpt'), read and written
// back by these two (start-up calls neither), and the host's seconds for
// 1 January 1990, stored by the read: the lower bound of recording dates.
void RKReadSoundInputSource();
void RKWriteSoundInputSource();
int16_t RKGetSavedSoundInputSource();
uint32_t RKGetRecordingDateEpoch();
