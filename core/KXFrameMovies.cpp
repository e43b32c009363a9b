// Movie storage for media files, and movies written one compressed frame at
// a time (rendered effects and stills).
#include "core/KXFileBridge.h"

#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"

#include <cstring>

namespace {

// The media's time scale is the frame rate times this number, and each sample lasts this many
// units, which makes one sample one frame at any rate. At 25 frames a second the scale is 2500.
constexpr int32_t kTimeUnitsPerFrame = 100;

// A handle that the frame movie's media keeps its samples in: five zero
// bytes and an empty 'data' atom header.
Handle newInMemoryDataRef()
{
    // PtrAndHand appends the header after the five zero bytes, giving 13 bytes. The header's size
    // field reads 8, the header alone, which is what makes the atom empty. The caller disposes of
    // the handle.
    Handle handle = NewHandleClear(5);
    if (handle == nullptr)
        return nullptr;
    const uint8_t atomHeader[8] = {0, 0, 0, 8, 'd', 'a', 't', 'a'};
    if (PtrAndHand(atomHeader, handle, sizeof atomHeader) != noErr) {
        DisposeHandle(handle);
        return nullptr;
    }
    return handle;
}

// Prefers the media layer's own error. The fallback covers a call that returned nothing yet left
// no error behind, so that a null track or media is not reported as noErr.
OSErr statusOrMoviesError(OSErr fallback)
{
    const OSErr status = RKMediaLayer().moviesError();
    return status != noErr ? status : fallback;
}

OSErr makeTrackAndMedia(_RKClip* clip, Movie movie, Track* track, Media* media)
{
    RKMediaLayerServices& services = RKMediaLayer();
    *track = services.newMovieTrack(movie, KSIntToFixed(services.KXGetVideoWidth()),
                                    KSIntToFixed(services.KXGetVideoHeight()), 0);
    if (*track == nullptr)
        return statusOrMoviesError(paramErr);
    const auto timeScale = static_cast<TimeScale>(services.KXGetVideoFrameRate() * kTimeUnitsPerFrame);
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    // With a clip the samples go into the movie's own file; without one
    // they stay in memory.
    if (clip == nullptr) {
        // The type "hndl" set below tells the media layer that this reference describes memory and
        // not a file.
        dataRef = newInMemoryDataRef();
        if (dataRef == nullptr)
            return memFullErr;
        dataRefType = FourCC("hndl");
    }
    *media = services.newTrackMedia(*track, VideoMediaType, timeScale, dataRef, dataRefType);
    // Freed whether or not the media was made, before the result is looked at, so the error return
    // below does not leak it.
    if (dataRef != nullptr)
        DisposeHandle(dataRef);
    if (*media == nullptr)
        return statusOrMoviesError(paramErr);
    services.setMediaTimeScale(*media, timeScale);
    return noErr;
}

} // namespace

// The data reference must exist before the storage, which is created from it. It stays in the
// caller's variables even when the second step fails.
OSErr KXCreateMovieStorageForFLRef(const FLRef* ref, OSType creator, int16_t scriptTag, int32_t creationFlags,
                                   DataHandler* dataHandler, Movie* movie, Handle* dataRef, OSType* dataRefType)
{
    RKMediaLayerServices& media = RKMediaLayer();
    const OSErr status = media.newDataReferenceForFile(ref, dataRef, dataRefType);
    if (status != noErr)
        return status;
    return media.createMovieStorage(*dataRef, *dataRefType, creator, scriptTag, creationFlags, dataHandler, movie);
}

OSErr KXCreateMovieStorageForName(const FLRef* parent, const FLName* name, OSType creator, int16_t scriptTag,
                                  int32_t creationFlags, DataHandler* dataHandler, Movie* movie, Handle* dataRef,
                                  OSType* dataRefType)
{
    // The length is checked against the buffer before any text is read. The name is then built
    // from that length, so it needs no terminator.
    if (name == nullptr || name->length == 0 || name->length > sizeof name->text)
        return coreFoundationUnknownErr;
    // Passing a C string ends the name at its first NUL, so a name that starts with one comes out
    // empty and is refused below.
    LMRef<LMString> text = LMString::stringWithUTF8String(std::string(name->text, name->length).c_str());
    if (!text || text->empty())
        return coreFoundationUnknownErr;
    RKMediaLayerServices& media = RKMediaLayer();
    // The extension is added without looking for one, so callers pass the bare name: "Intro"
    // becomes "Intro.mov".
    LMRef<LMString> fileName = LMString::stringWithFormat("%@.mov", text);
    const OSErr status = media.newDataReferenceForName(parent, fileName.get(), dataRef, dataRefType);
    if (status != noErr)
        return status;
    return media.createMovieStorage(*dataRef, *dataRefType, creator, scriptTag, creationFlags, dataHandler, movie);
}

// Tries the real thing: it opens a movie object for the file and asks for its movie. The object is
// let go on return, so nothing stays open for the caller.
bool KXCanOpenMovieFile(const FLRef* ref)
{
    LMRef<LMObject> movieObject = RKMediaLayer().movieObjectForFile(ref);
    return movieObject && RKMediaLayer().KSMovie(movieObject.get()) != nullptr;
}

// Appends one compressed frame. The first call, with *movie null, creates the movie and its
// storage, then track and media; later calls find them set and go straight to the sample. A null
// clip puts the samples in memory.
OSErr KXCreateMovieFromFrames(_RKClip* clip, Movie* movie, DataHandler* dataHandler, Track* track, Media* media,
                              Ptr frame, ImageDescriptionHandle description)
{
    if (movie == nullptr || dataHandler == nullptr || track == nullptr || media == nullptr || frame == nullptr ||
        description == nullptr)
        return paramErr;
    RKMediaLayerServices& services = RKMediaLayer();
    Handle sample = nullptr;
    // Starts as an error, so that an exception before the first step has finished cannot come back
    // as success.
    OSErr status = paramErr;
    try {
        // Runs on the caller's own frame before the copy is taken, so a change it makes there
        // reaches the stored sample.
        services.KXSetWidescreenBitIfNecessary(frame);
        // GetPtrSize needs a block from the memory manager, so frame must be the start of such a
        // block and not a pointer into one.
        status = PtrToHand(frame, &sample, GetPtrSize(frame));
        if (status == noErr && *movie == nullptr)
            status = services.createMovieAndStorage(clip, movie, dataHandler);
        if (status == noErr && (*track == nullptr || *media == nullptr))
            status = makeTrackAndMedia(clip, *movie, track, media);
        if (status == noErr)
            status = services.beginMediaEdits(*media);
        if (status == noErr) {
            // The sample's size comes from the image description, not from the block, which may be
            // larger than the compressed data in it.
            const auto size = static_cast<uint32_t>(static_cast<int32_t>((**description).dataSize));
            status = services.addMediaSample(*media, sample, 0, size, kTimeUnitsPerFrame,
                                             reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, nullptr);
        }
        if (status == noErr)
            status = services.endMediaEdits(*media);
    } catch (const LMException&) {
        // A clip without a data reference, say: never an answer of success.
        if (status == noErr)
            status = paramErr;
    } catch (const RKException&) {
        if (status == noErr)
            status = paramErr;
    }
    // Both handlers fall through to this point, so the copy is freed after an exception as well.
    if (sample != nullptr)
        DisposeHandle(sample);
    return status;
}

// Format ids 1, 2, 5 and 6 take the DV pair, and any other id, such as 3, takes the movie pair.
// Either pointer may be null when the caller wants one value. The type "dvc!" also decides the
// "dv" extension in KXCreateUniqueMediaFile.
OSErr KXGetMovieFileTypeAndCreator(OSType* creator, OSType* fileType)
{
    const uint8_t format = RKMediaLayer().KXGetVideoFormatId();
    const bool dv = format == 1 || format == 2 || format == 5 || format == 6;
    if (creator != nullptr)
        *creator = dv ? FourCC("Qlmk") : FourCC("MVPL");
    if (fileType != nullptr)
        *fileType = dv ? FourCC("dvc!") : FourCC("MooV");
    return noErr;
}
