#pragma once
// What the program answers for the share sheet: the movies to share, built
// by the monitor from the timeline's cells, and the viewer's rebuild after
// a failed or cancelled export. Installed once at start-up
// (KXShareWindowController::setServices); the sheet does nothing without it.
#include "platform/loom/foundation/LMObject.h"

class KXKSMovie;

class KXShareSheetServices {
public:
    virtual ~KXShareSheetServices() = default;
    // The whole timeline with sound tracks and chapters; none when the
    // timeline has no cells. showInMonitor: the monitor shows it too.
    virtual LMRef<KXKSMovie> generateProjectMovieSuitableForExport(bool showInMonitor) = 0;
    // The selected clips (shelf or timeline); none when none is selected.
    virtual LMRef<KXKSMovie> generateMovieForSelectedVideoClipsSuitableForExport() = 0;
    // The monitor's movie made again from the current clips.
    virtual void updateViewer() = 0;
};
