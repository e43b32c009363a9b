// The one DV output of the process: what the monitor plays, shown on the
// DV camcorder when the play-through preference asks for it or while an
// export records. Main thread only.
#include "share/camera/KXCameraExportController.h"
#include "share/camera/KXHDVCameraExportController.h"

#include "capture/KXAVCManager.h"
#include "capture/RKVideoOutput.h"
#include "core/RKCoreState.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"
#include "platform/media/KSMovieDrawing.h"
#include "shell/KXPreferences.h"

namespace {

// "Tabard", length-prefixed.
constexpr unsigned char kClientName[] = {6, 'T', 'a', 'b', 'a', 'r', 'd'};

std::shared_ptr<CRKVideoOutput> gOutput;
CGrafPtr gLastGraphicsWorld = nullptr;
bool gReady = false;
bool gExportFlag = false;

CGrafPtr GraphicsWorldOf(Movie movie)
{
    if (!movie)
        return nullptr;
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetMovieGWorld(movie, &port, &device);
    return port;
}

// Display mode 1 for the 525/60 DV formats, 2 for 625/50; 0 for formats
// without DV output.
int32_t DisplayModeOf(uint8_t format)
{
    switch (format) {
    case 1:
    case 5:
        return 1;
    case 2:
    case 6:
        return 2;
    default:
        return 0;
    }
}

// The output encodes as the DV export does: the format's own exporter.
ComponentInstance FormatExporter(Movie movie)
{
    KXVideoUtils* utils = KXVideoFactory::utils();
    return utils ? utils->openAndPrepareExporterComponent(movie) : nullptr;
}

void OpenDVOutput(Movie movie)
{
    CRKVideoOutput::SetExporterMaker(&FormatExporter);
    gLastGraphicsWorld = GraphicsWorldOf(movie);
    gOutput = std::make_shared<CRKVideoOutput>(kClientName, nullptr);
    const int32_t mode = DisplayModeOf(RKGetProjectVideoFormat());
    if (gOutput->Status() != 0 || mode == 0 || gOutput->SelectDisplayMode(mode) != 0 || gOutput->Open() != 0) {
        KXCameraExportController::closeDVOut(nullptr);
        return;
    }
    gOutput->SetMovie(movie);
    if (gOutput->BeginMovie(true, true, 0) == 0) {
        if (gOutput->CanSetEchoPort())
            gOutput->SetEchoPort(gLastGraphicsWorld);
        gReady = true;
        return;
    }
    gOutput->EndMovie();
    gOutput->SetMovie(nullptr);
    KXCameraExportController::closeDVOut(nullptr);
}

} // namespace

bool KXCameraExportController::DVOutIsOpen() { return gOutput != nullptr; }

bool KXCameraExportController::DVOutIsReady() { return gReady; }

std::shared_ptr<CRKVideoOutput> KXCameraExportController::currentDVOut() { return gOutput; }

void KXCameraExportController::setDVOutExportFlag(bool on) { gExportFlag = on; }

void KXCameraExportController::updateDVOut(Movie movie) { updateDVOut(movie, false); }

void KXCameraExportController::updateDVOut(Movie movie, bool forceUpdate)
{
    const bool wanted = KXPreferences::shouldPlayVideoThroughToCamera() || gExportFlag;
    if (!wanted) {
        if (gReady && gOutput)
            gOutput->EndMovie();
        gLastGraphicsWorld = nullptr;
        return;
    }
    if (KXAVCManager::sharedInstance().deviceDiscoveryInProgress())
        return;
    if (!gReady || !gOutput) {
        OpenDVOutput(movie);
        return;
    }
    CGrafPtr world = GraphicsWorldOf(movie);
    if (!forceUpdate && world == gLastGraphicsWorld && movie == gOutput->GetMovie())
        return;
    if (movie != gOutput->GetMovie() || gLastGraphicsWorld == nullptr || forceUpdate) {
        gOutput->EndMovie();
        gOutput->SetMovie(movie);
        if (gOutput->BeginMovie(true, true, 0) != 0) {
            // The output cannot play this movie: it is no longer ready, so an
            // export sees the lost connection instead of sending nothing.
            closeDVOut(nullptr);
            return;
        }
    }
    gLastGraphicsWorld = world;
    if (gOutput->CanSetEchoPort())
        gOutput->SetEchoPort(world);
}

void KXCameraExportController::closeDVOut(LMObject* sender)
{
    if (gOutput) {
        gOutput->EndMovie();
        gOutput->SetMovie(nullptr);
        gOutput->Close();
        gOutput.reset();
    }
    gLastGraphicsWorld = nullptr;
    gReady = false;
    (void)sender;
}

void KXCameraExportController::closeDVOutAfterBusReset()
{
    closeDVOut(nullptr);
    // The bus reset while DV output was open: a running export ends with
    // the lost-connection alert.
    didLoseCameraConnection();
}

void KXCameraExportController::didLoseCameraConnection()
{
    if (KXCameraExportController* shared = sharedInstance(false))
        shared->setLostCameraConnection(true);
    if (KXHDVCameraExportController* hdv = KXHDVCameraExportController::sharedHDVInstance(false))
        hdv->setLostCameraConnection(true);
}
