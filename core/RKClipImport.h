#pragma once
// Turning imported files into clips: DV streams, stills, audio files and
// movies converted to the project's format.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

_RKClip* RKImportDVStream(const FLRef* source, URLRef sourceURL, uint8_t expectedStandard, int32_t fileIndex,
                          int32_t fileCount);
_RKClip* new_RKClipFromFile(_importableFile* item, int32_t stillFrames, const RGBColor* background, double zoom,
                            double xOffset, double yOffset);
_RKClip* RKWriteStillIntoDVClip(Ptr compressedFrame, int32_t frames, LMString* name);
_RKClip* RKWriteStillIntoMovieClip(Ptr compressedFrame, RKDVDrawPort* port, int32_t frames, LMString* name);
OSErr RKImportAudioFile(_importableFile* item, int32_t fileIndex, int32_t fileCount, uint8_t track,
                        _RKAudioClip** newClip, int32_t startFrame, _RKAudioClip** audioList);
OSErr RKImportAudioFileAtPlayhead(_importableFile* item, int32_t fileIndex, int32_t fileCount, uint8_t track,
                                  _RKAudioClip** newClip, _RKAudioClip** audioList);
OSErr RKConvertMovieFile(Movie movie, URLRef sourceURL, FLRef source, FLRef* destination, int32_t index,
                         int32_t count, OSType fileType, ComponentInstance exporter);
OSErr RKMovieProgressProc(Movie movie, int16_t message, int16_t operation, int32_t percentDone,
                          MovieProgressRecord* progress);
OSErr RKOpenMovieFromFLRef(const FLRef* file, Movie* movie);
OSErr RKCanImportMovieFile(_importableFile* item);
bool RKMovieHasTrackOfType(Movie* movie, OSType type, int32_t flags);
void RKExplodeSelectedStills(bool showProgress);
void RKExplodeStillClipStep(_RKListBaseItem* item, bool moreThanOneSelected, void* explodeState);
