#pragma once
// What the program answers for the share sheet: the monitor builds the
// movies to share and rebuilds its own after a failed export.
#include "share/sheet/KXShareSheetServices.h"

#include <functional>

class KXMonitor;

class ShareNeighbours final : public KXShareSheetServices {
public:
    // The monitor, asked each time (none before the window is made).
    explicit ShareNeighbours(std::function<KXMonitor*()> monitor) : mMonitor(std::move(monitor)) {}
    LMRef<KXKSMovie> generateProjectMovieSuitableForExport(bool showInMonitor) override;
    LMRef<KXKSMovie> generateMovieForSelectedVideoClipsSuitableForExport() override;
    void updateViewer() override;

private:
    std::function<KXMonitor*()> mMonitor;
};
