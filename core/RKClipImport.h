#pragma once
// Turning imported files into clips: DV streams, stills, audio files and
// movies converted to the project's format.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"
#include "platform/flint/FLFiles.h"

#include "core/RKException.h"

#include <cstdint>
#include <vector>

// What the media layer's importer fills for each file it hands over.
struct _importableFile {
    FLRef fileRef;
    URLRef url;
    Movie movie;
    int16_t unused16;
    uint8_t hasVideo;       // set by RKCanImportMovieFile
    uint8_t hasSound;       // set by RKCanImportMovieFile
    uint8_t canOpenAsImage; // set by RKCanImportMovieFile
    uint8_t unusedBytes[2];
    uint8_t isProtected;    // a protected audio file
    uint8_t unusedByte;
    int32_t unused32;
};

// The two passes over the selected clips when stills are exploded: the
// first only adds up the played lengths.
struct RKExplodeState {
    uint8_t countOnly;
    uint8_t showProgress;
    int64_t total;
    LMString* progressFormat; // not owned
    std::vector<_RKClip*>* replaced; // the clips taken out, freed after the walk; may be NULL
};

// What a conversion hands its progress procedure: the failure that stopped
// the work (mode 0 while none), and the file's place in its batch.
struct MovieProgressRecord {
    RKException failure;
    int32_t index;
    int32_t count;
};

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
