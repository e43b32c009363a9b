#pragma once
// What the program answers for the camera export: the monitor's movie and
// play head, the movie view and the camera/edit switch; and the device
// manager's bus notices brought to the main thread.
#include "share/camera/KXCameraExportController.h"

#include <functional>

class KXMonitor;

class CameraExportNeighbours final : public KXCameraExportServices {
public:
    explicit CameraExportNeighbours(std::function<KXMonitor*()> monitor) : mMonitor(std::move(monitor)) {}
    // Installs these answers and the device manager's handlers.
    void install();

    void stopMonitor() override;
    LMRef<KXKSMovie> generateProjectMovieSuitableForExport(bool showInMonitor) override;
    LMRef<KXKSMovie> monitorMovie() override;
    void setMonitorMovie(KXKSMovie* movie) override;
    void displayMovieView() override;
    void setCameraMode(bool on) override;
    void gotoBeginning() override;
    void setPlayHead(int32_t frame) override;
    void setPlayHeadAtFirstSelectedClip() override;
    int32_t offsetFromFirstClip() override { return mFirstClipOffset; }
    void updateMainMovie() override;
    int32_t runAlert(const char* titleKey, const char* messageKey, const char* defaultKey,
                     const char* alternateKey) override;
    int32_t runAlertWithMessage(const char* titleKey, const char* messageKey, const std::string& message,
                                const char* defaultKey, const char* alternateKey) override;

private:
    std::function<KXMonitor*()> mMonitor;
    int32_t mFirstClipOffset = 0;
};
