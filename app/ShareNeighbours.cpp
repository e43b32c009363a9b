/*
 * Passes requests for exportable movies and a viewer refresh to the monitor that mMonitor()
 * returns at each call; without one, the movie reference is null and the refresh does nothing.
 */
#include "ShareNeighbours.h"

#include "media/KXKSMovie.h"
#include "timeline/KXMonitor.h"

LMRef<KXKSMovie> ShareNeighbours::generateProjectMovieSuitableForExport(bool showInMonitor)
{
    KXMonitor* monitor = mMonitor();
    return monitor ? monitor->generateProjectMovieSuitableForExport(showInMonitor) : LMRef<KXKSMovie>();
}

LMRef<KXKSMovie> ShareNeighbours::generateMovieForSelectedVideoClipsSuitableForExport()
{
    KXMonitor* monitor = mMonitor();
    return monitor ? monitor->generateMovieForSelectedVideoClipsSuitableForExport() : LMRef<KXKSMovie>();
}

void ShareNeighbours::updateViewer()
{
    if (KXMonitor* monitor = mMonitor())
        monitor->update();
}
