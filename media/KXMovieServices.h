#pragma once
// What the movie object and the movie utilities need of their neighbours
// beyond what the core's service registry already offers (the format
// bridge, the shell's paths, progress panel and preferences, the cells'
// movies and marker speed adjustment are asked through core/RK*Services.h):
//
// - of the current video format (its format and utilities objects): the
//   format's silent sound and how its codec compresses a picture;
// - of the application shell: the project window's port, file URLs, colours
//   and the sizes of the monitor and the main screen;
// - of the timeline: the video clip cells, the volume markers and the
//   chapter references.
//
// The video formats, the shell and the timeline install one implementation
// at start-up (tests install doubles). An entry point that the installed
// implementation does not provide, or any entry point while none is
// installed, raises LMGenericException naming the entry point; the movie
// operations that catch their own failures then give their neutral answer.
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/media/KSImageCompression.h"

#include <cstdint>

class KXKSMovie;
struct _RKClip;
struct FLRef;

class KXMovieServices {
public:
    virtual ~KXMovieServices() = default;

    // Current video format.
    // The format's silence (`getSilentAudioMovie`): a movie whose first
    // sound track is taken as the model of silent sound.
    virtual LMRef<KXKSMovie> getSilentAudioMovie();
    // `getMaxCompressionSize:srcRect:colorDepth:quality:codec:size:`: the
    // largest frame the format's codec makes of the pixels; a status.
    virtual OSErr getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect, int16_t colorDepth,
                                        CodecQ quality, long* size);
    // `compressImage:srcRect:quality:desc:data:`: compresses with the
    // format's codec into data and fills the description; a status.
    virtual OSErr compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality,
                                ImageDescriptionHandle description, Ptr data);

    // Application shell.
    // The port of the project window (`projectWindow` of the application
    // controller); NULL when there is none.
    virtual CGrafPtr projectWindowPort();
    // `urlForFLRef:` of FilePath: the file URL of a reference; nil when none.
    virtual LMRef<LMURL> urlForFLRef(const FLRef* file);
    // `colorFromRGBColor:` of KXMiscUtils.
    virtual LMRef<LMColor> colorFromRGBColor(const RGBColor& color);
    // The monitor view's size (`movieQDView` of the application controller)
    // and the main screen's, in pixels; false when there is none.
    virtual bool monitorViewSize(int32_t* width, int32_t* height);
    virtual bool mainScreenSize(int32_t* width, int32_t* height);
    // The movie the monitor shows (`movie` of the application controller's
    // `movieView`); nil when it shows none.
    virtual LMRef<KXKSMovie> monitorMovie();
    // `pathForAppWithSignature:` of FilePath: the installed application with
    // that creator signature; nil when there is none.
    virtual LMRef<LMString> pathForAppWithSignature(OSType signature);

    // Timeline: cells. A video clip cell is a `KXCommonVideoClipCell`.
    virtual bool isCommonVideoClipCell(LMObject* cell);
    virtual _RKClip* rkClip(LMObject* cell);
    // The sum of the played lengths of the clips before the cell's clip.
    virtual int32_t startPos(LMObject* cell);
    // The clip's volume markers (nil when it has none) and its volume
    // (1.0 is unity).
    virtual LMRef<LMArray> volumeMarkers(LMObject* cell);
    virtual float volume(LMObject* cell);

    // Timeline: volume markers (`KXMarker`). Locations are frames; 1.0 is
    // unity volume.
    virtual int32_t markerLocation(LMObject* marker);
    virtual void setMarkerLocation(LMObject* marker, int32_t location);
    virtual float markerVolume(LMObject* marker);
    virtual LMRef<LMObject> markerWithMarker(LMObject* marker);
    virtual void sortMarkerArray(LMMutableArray* markers);
    virtual LMRef<LMMutableArray> adjustClipMarkers(LMArray* markers, int32_t audioStartFrame,
                                                    int32_t audioEndFrame, float clipVolume);
    virtual void addEndPointMarkersToArray(LMMutableArray* markers, float volume, int32_t beginLocation,
                                           int32_t endLocation);
    virtual void removeRedundantMarkersFromArray(LMMutableArray* markers);
    virtual void bumpLocationsOfMarkersInArray(LMMutableArray* markers, int32_t offset);

    // Timeline: chapters (`KXChapterReference`): the project's chapters in
    // order of position, each with its frame in the whole movie and its text.
    virtual LMRef<LMArray> createChapterReferenceArrayForProject();
    virtual int32_t globalLocation(LMObject* chapterReference);
    virtual LMRef<LMString> chapterTitle(LMObject* chapterReference);
};

// Keeps the pointer (not owned); NULL uninstalls.
void KXInstallMovieServices(KXMovieServices* services);
// The installed services, or a set whose every entry point raises.
KXMovieServices& KXMovieNeighbours();
