#pragma once
// The plain functions through which the core reaches the object layer for
// collections, text, markers, cells and views, renders and clip movies.
// Object references handed to the core are retained for it unless noted.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"

#include <cstddef>
#include <cstdint>

// Collections.
LMMutableArray* KXNewMutableArray();
void KXReleaseObject(LMObject* object);
void KXRemoveAllObjects(LMMutableArray* array);
LMMutableArray* KXDeepCopyArray(LMArray* array);
bool KXArraysAreIdentical(LMArray* a, LMArray* b);

// Localized and converted text. Results the framework hands back
// autoreleased come as references that the caller holds while it uses them.
LMRef<LMString> KXLocalizedString(const char* key);
LMRef<LMString> KXLocalizedStringFromEnumeration(const char* table, int32_t index);
// Copies the entry into a buffer of destinationSize bytes, cut to fit, always
// terminated; the empty text when the entry is missing.
void KXCopyLocalizedEnumCString(char* destination, size_t destinationSize, const char* table, int32_t index);
LMString* KXCopyBundleEnumString(LMString* table, int32_t index, BundleRef bundle, bool localized);
// The entry as a length-prefixed string in a buffer of destinationSize
// bytes (at most 256 are used).
void KXGetBundleEnumPString(unsigned char* destination, size_t destinationSize, LMString* table, int32_t index,
                            BundleRef bundle, bool localized);
void KXGetLocalizedPString(const unsigned char* key, Ptr* block);
void KXCopyUTF8CString(char* destination, LMString* string);
bool KXSystemCStringToUTF8(char* destination, int32_t destinationSize, const char* text);
OSStatus KXUTF8ToSystemCString(char* destination, int32_t destinationSize, const char* utf8);
void KXGetMediaFolderName(unsigned char* destination);
LMString* KXFullFileNameFromFLSpec(const FLSpec* spec);
LMRef<LMString> KXFileNameFromFLRef(const FLRef* ref);
LMString* KXReferenceMoviePath(_RKProject* project);
bool KXIsReferenceMovieFile(const FLRef* ref);
LMRef<LMString> KXNextClipName(LMString* name);
LMString* KXCopyNextAudioClipName(_RKAudioClip* clip, _RKAudioClip* first);

// Volume and chapter markers.
void KXAdjustVolumeMarkersForNewInPoint(_RKClip* clip, int64_t oldInPoint);
void KXAdjustVolumeMarkersForNewOutPoint(_RKClip* clip, int64_t oldOutPoint);
void KXCropVolumeMarkersForAudioClip(_RKAudioClip* clip, int32_t oldTrimmedStartFrame);
void KXSplitVolumeMarkers(_RKAudioClip* first, _RKAudioClip* second);
void KXDeselectMarkers(LMArray* markers);
LMMutableArray* KXExtractChapterMarkersFromClipList(_RKClip** list);
void KXApplyChapterMarkersToClipList(LMArray* markers, _RKClip** list);
void KXSplitChapterMarkers(LMArray* markers, int32_t splitLocation, LMMutableArray* first, LMMutableArray* second);
void KXAdjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t inPoint, int64_t outPoint,
                            int64_t inAdjust);
void KXRemoveBadChapterMarkers();

// Cells, views and the application controller.
void KXSetCellForClip(LMObject* cell, _RKClip* clip);
void KXNotifyClipWatchers(_RKClip* clip);
void KXNotifyAudioClipWatchers(_RKAudioClip* clip);
void KXShelfFirstFreeCell(int16_t* x, int16_t* y);
void KXShelfPushDisplaceAfterPoint(int16_t* x, int16_t* y);
void KXUpdateVideoTrack();
void KXUpdateVoiceTrack();
void KXUpdateMusicTrack();
void KXUpdateAudioClipTrack(_RKAudioClip* clip);
void KXShowExtractedAudio();
void KXSetMovieViewPlayHead();
void KXUpdateProjectInfo();
void KXSetProjectWindowEdited();
void KXDeleteWaveformsInProgress();

// Renders, effects and machine speed.
bool KXPanZoomRendersInProgress();
void KXRenderPlugins();
bool KXClipHasSpeedEffect(_RKClip* clip);
bool KXIsFastMachine();

// Clip movies and media files.
Movie KXGetClipMovie(_RKClip* clip);
Movie KXCreateClipMovie(_RKClip* clip);
void KXResetClipMovie(_RKClip* clip);
Movie KXCreateAudioOnlyMovieForClip(_RKClip* clip);
OSErr KXGetDeskInfo(const FLRef* ref, FLDeskInfo* deskInfo, uint8_t* extendedDeskInfo, uint8_t* isFolder);
OSErr KXSetDeskInfo(const FLRef* ref, const FLDeskInfo* deskInfo, const uint8_t* extendedDeskInfo);
bool KXReadMediaFrameSample(int32_t frame, Ptr frameBuffer, Media media);
OSErr KXExportClipAudioToAIFF(_RKClip* clip, const FLSpec* output);
