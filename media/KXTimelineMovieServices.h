#pragma once
// What the timeline movie (its builder, manager and preloader) needs of its
// neighbours beyond the core's service registry: the timeline's clip cells
// and volume markers, the monitor, the share destinations, the shell's
// package paths and progress, and the state of the interface that idle-time
// work must wait for. The clip lists themselves are the core's records.
//
// The timeline, the shell and the share destinations install one
// implementation at start-up (tests install doubles). An entry point that
// the installed implementation does not provide, or any entry point while
// none is installed, raises LMGenericException naming it.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSTypes.h"

class KXKSMovie;

// The current event as the idle-time work judges it.
enum class KXEventKind {
    other,
    mouseButton, // a press or release of any mouse button
    key,         // a key press or release
    modifiers,   // a modifier key changed
    scrollWheel,
};

struct KXEventSummary {
    KXEventKind kind = KXEventKind::other;
    double timestamp = 0; // seconds since start-up
};

class KXTimelineMovieServices {
public:
    virtual ~KXTimelineMovieServices() = default;

    // Clip cells (the cell a clip record names; its movie, opened on first
    // request, comes through the core's timeline services): whether it has
    // opened its clip movie yet. A video clip cell (exactly
    // `KXVideoClipCell`) tells whether its thumbnail is made.
    virtual bool cellHasMovie(LMObject* cell);
    virtual bool isVideoClipCell(LMObject* cell);
    virtual bool cellHasThumbnail(LMObject* cell);
    // A volume marker ("KXMarker") read back from an archive; nil when its
    // values do not make one.
    virtual LMRef<LMObject> decodeMarker(LMKeyedUnarchiver& coder);
    // The clip's media-framework effect applied to its cell's movie as new
    // tracks: their IDs; nil when it has no effect or it cannot be applied.
    virtual LMRef<LMArray> applyKSEffectToMovieInVideoClip(_RKClip* clip);

    // The monitor (the application controller's movie view).
    virtual void setMonitorMovie(KXKSMovie* movie);
    virtual void monitorMovieChangedByKestrel();
    virtual void setMonitorPlaysSelectionOnly(bool selectionOnly);
    virtual bool isMonitorPlaying();

    // Share destinations: DV output to a camera follows the movie; the
    // disc-authoring folder's path for a file name (nil with no project).
    virtual void updateDVOut(Movie movie, bool force);
    virtual LMRef<LMString> pathForSharedPlatterlyMovieWithName(LMString* name);

    // Shell: a file of that name in the open project's Cache folder (made
    // when missing; nil with no project); the progress subtask's advance.
    virtual LMRef<LMString> cacheFolderPathToFileWithName(LMString* name);
    virtual void progressIncrementSubtaskValueBy(double amount);

    // What idle-time work waits for.
    virtual bool isProjectWindowVisible();
    virtual bool isMouseButtonDown();
    virtual bool isClipViewerAnimating();
    virtual bool isModalWindowUp();
    virtual bool projectWindowHasSheet();
    virtual bool isApplicationActive();
    // False when there is no current event.
    virtual bool currentEvent(KXEventSummary* event);
    // Screen coordinates.
    virtual LMPoint mouseLocation();
    virtual double secondsSinceStartup();
};

// Keeps the pointer (not owned); NULL uninstalls.
void KXInstallTimelineMovieServices(KXTimelineMovieServices* services);
// The installed services, or a set whose every entry point raises.
KXTimelineMovieServices& KXTimelineMovieNeighbours();
