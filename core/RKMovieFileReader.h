#pragma once
// A movie read from a media file: its data reference, its storage opened
// for reading and the movie, released however the reader ends.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"

// Throws the status failure (mode 14) with the step's message when the
// status is not 0.
void RKThrowIfStepFailed(OSErr status, const char* message);

class RKMovieFileReader {
public:
    // Each failing step throws with its message: "KSNewDataReferenceFromFLRef
    // FAILED", "OpenMovieStorage FAILED", "NewMovieFromDataRef FAILED".
    explicit RKMovieFileReader(const FLRef* file);
    ~RKMovieFileReader();
    RKMovieFileReader(const RKMovieFileReader&) = delete;
    RKMovieFileReader& operator=(const RKMovieFileReader&) = delete;

    Movie movie() const { return mMovie; }
    // Disposes of the movie and closes the storage; a failing close throws
    // with the message given.
    void close(const char* closeFailureMessage);

private:
    void release();

    Handle mDataRef = nullptr;
    OSType mDataRefType = 0;
    DataHandler mStorage = nullptr;
    Movie mMovie = nullptr;
};
