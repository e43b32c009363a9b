/*
 * Opens a movie in three dependent steps, each using what the one before produced: data reference,
 * storage, movie. Both ways of ending go through release, which undoes them in reverse and skips
 * whatever is null, so it can follow a partial opening or an earlier close.
 */
#include "core/RKMovieFileReader.h"

#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "platform/flint/FLMemory.h"

void RKThrowIfStepFailed(OSErr status, const char* message)
{
    if (status != noErr)
        RKThrowFailure(kRKOSStatusFailure, status, message);
}

RKMovieFileReader::RKMovieFileReader(const FLRef* file)
{
    RKMediaLayerServices& media = RKMediaLayer();
    try {
        RKThrowIfStepFailed(media.newDataReferenceForFile(file, &mDataRef, &mDataRefType),
                            "KSNewDataReferenceFromFLRef FAILED");
        RKThrowIfStepFailed(media.openMovieStorage(mDataRef, mDataRefType, 1, &mStorage), "OpenMovieStorage FAILED");
        RKThrowIfStepFailed(media.newMovieFromDataRef(&mMovie, 4, nullptr, mDataRef, mDataRefType),
                            "NewMovieFromDataRef FAILED");
    } catch (...) {
        release();
        throw;
    }
}

RKMovieFileReader::~RKMovieFileReader()
{
    release();
}

void RKMovieFileReader::close(const char* closeFailureMessage)
{
    RKMediaLayerServices& media = RKMediaLayer();
    if (mMovie != nullptr)
        media.KXDisposeMovie(mMovie);
    mMovie = nullptr;
    // The member is cleared before the close, so release cannot close the storage a second time.
    DataHandler storage = mStorage;
    mStorage = nullptr;
    const OSErr status = storage != nullptr ? media.closeMovieStorage(storage) : noErr;
    // The data reference is freed before a failed close is reported.
    release();
    RKThrowIfStepFailed(status, closeFailureMessage);
}

void RKMovieFileReader::release()
{
    RKMediaLayerServices& media = RKMediaLayer();
    if (mMovie != nullptr)
        media.KXDisposeMovie(mMovie);
    mMovie = nullptr;
    if (mStorage != nullptr)
        media.closeMovieStorage(mStorage);
    mStorage = nullptr;
    if (mDataRef != nullptr)
        DisposeHandle(mDataRef);
    mDataRef = nullptr;
}
