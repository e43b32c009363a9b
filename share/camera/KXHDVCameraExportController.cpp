// Recording an HDV project to a camcorder: disk preflight, the stream file,
// the mixdown, the encode, the transmission and its end.
#include "share/camera/KXHDVCameraExportController.h"

#include "capture/RKAVCCommands.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoDeck.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "hdvexport/export/HDVEncodeDriver.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "media/RKDiskManager.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FLTime.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMSavePanel.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/tapelink/AVCDevice.h"
#include "share/camera/KXHDVTransmitFeed.h"
#include "shell/KXCacheFolder.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Holds the one counted reference to the shared controller; sharedHDVInstance hands out a plain
// pointer that stays valid only while this reference is held.
LMRef<KXHDVCameraExportController> gSharedHDV;

// These ticks, the text flag and the copy depth belong to the whole program, not to one
// controller, so a replaced shared instance carries on with the values its predecessor left.
uint32_t sLastIdleTick = 0;
uint32_t sLastTimeTextTick = 0;
bool sEncodingTextShown = false;
// Counts how many further copies are nested at this moment, since each one runs inside the
// endExportToCamera call of the recording before it.
int32_t sMakeAnotherDepth = 0;
const std::array<const char*, 3> sStreamExtensions = {"m2t", "mpv", "mpg"};

constexpr uint8_t kHDVWindStopOperand = 0x60;
// The offer is made at depths 0 to 19, so one run can nest 20 further copies after its first
// recording.
constexpr int32_t kHDVMakeAnotherLimit = 19;
// A transmission whose packets stop moving for this long has lost its
// camcorder.
constexpr uint32_t kHDVTransmitStallTicks = 600;

LMRef<LMString> HDVText(std::string_view key) { return StringUtil::localizedString(key); }

// An alert of localized texts by key with a message already formatted.
int32_t HDVAlertWithMessage(const char* title, const char* messageKey, const std::string& message,
                         const char* defaultButton, const char* alternateButton)
{
    // With services present their answer is passed on unchanged. Otherwise the default button
    // gives 1 and every other way out of the panel gives 2, which is the convention callers test
    // against.
    if (KXCameraExportServices* services = KXCameraExportController::services())
        return services->runAlertWithMessage(title, messageKey, message, defaultButton, alternateButton);
    return LMRunInformationalAlertPanel(HDVText(title).get(), LMString::string(message).get(), HDVText(defaultButton).get(),
                                        alternateButton ? HDVText(alternateButton).get() : nullptr,
                                        nullptr) == LMAlertDefaultReturn
               ? 1
               : 2;
}

// The open or save panel as a sheet on the key window, waited for here so
// that the export goes on with the file chosen. A key window that cannot
// take a sheet (none, hidden, a sheet itself or with one up) leaves the
// panel standing alone.
int32_t runPanelAsSheet(LMSavePanel* panel)
{
    LMApplication& app = LMApplication::sharedApplication();
    LMWindow* parent = app.keyWindow();
    if (!parent || !parent->isVisible() || parent->isSheet() || parent->attachedSheet())
        return panel->runModalForDirectory("", "");
    // The answer is shared with the callback, so it outlives this frame if the panel still holds
    // the callback. It starts as cancel, so a modal run that ends without the callback counts as a
    // cancelled panel.
    auto answer = std::make_shared<int32_t>(LMCancelButton);
    panel->beginSheetForDirectory("", "", parent, [answer](int32_t code) { *answer = code; });
    app.runModalForWindow(panel->window());
    // A modal run stopped from elsewhere takes the sheet with it.
    if (panel->window()->isSheet())
        app.endSheet(panel->window(), LMCancelButton);
    return *answer;
}

int32_t HDVAlert(const char* title, const char* messageKey, const char* defaultButton, const char* alternateButton)
{
    // The localized text goes out as it stands, without formatting; a text with placeholders has
    // to be formatted first and given to HDVAlertWithMessage.
    return HDVAlertWithMessage(title, messageKey, HDVText(messageKey)->utf8(), defaultButton, alternateButton);
}

std::string HDVErrorMessage(int32_t error)
{
    // The localized text serves as a printf-style format and must take exactly one integer, the
    // error number.
    return LMString::stringWithFormat(HDVText("cameraExportHDVError-msg")->utf8().c_str(), error)->utf8();
}

bool HDVHasExtension(const std::string& path, const char* extension)
{
    // The extension is given without its dot and compared with its case, so "clip.M2T" does not
    // match "m2t". The last dot of the whole path counts: in "/a.b/clip" the compared part is
    // "b/clip", which matches nothing.
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && path.compare(dot + 1, std::string::npos, extension) == 0;
}

void HDVDeleteFile(const std::string& path)
{
    // The result of unlink is ignored, so deleting a file that is already gone does nothing;
    // several callers rely on that and delete the same path twice.
    if (!path.empty())
        ::unlink(path.c_str());
}

OSErr HDVExportMixdownProgress(Movie, short message, short, Fixed percentDone, long reference)
{
    // Messages other than a percent update are answered with noErr, so they neither move the bar
    // nor stop the conversion.
    if (message != movieProgressUpdatePercent)
        return noErr;
    auto* controller = reinterpret_cast<KXHDVCameraExportController*>(reference);
    // percentDone is a 16.16 fixed-point fraction: 0x8000 is 32768, and 32768 / 65536 * 100 gives
    // 50 percent.
    controller->setPercentComplete(static_cast<double>(percentDone) / 65536.0 * 100.0);
    controller->idleExport();
    // Asked after idleExport, so a cancel that arrives while the window is being served is
    // answered by this same call.
    return controller->cancelHasBeenRequested() ? userCanceledErr : noErr;
}

int HDVExportEncodeProgress(double percent, void* reference)
{
    auto* controller = static_cast<KXHDVCameraExportController*>(reference);
    // The encoder's percentage already runs from 0 to 100 and needs no scaling. A nonzero return
    // asks the encoder to stop; a cancel that comes in during idleExport below is reported at the
    // next call.
    if (controller->cancelHasBeenRequested())
        return 1;
    controller->setPercentComplete(percent);
    controller->idleExport();
    return 0;
}

} // namespace

KXHDVCameraExportController* KXHDVCameraExportController::sharedHDVInstance(bool make)
{
    // A controller whose init fails is dropped and null is returned, so callers must check the
    // result even with make set; the next call tries again.
    if (!gSharedHDV && make) {
        auto controller = LMMake<KXHDVCameraExportController>();
        if (controller->init())
            gSharedHDV = controller;
    }
    return gSharedHDV.get();
}

void KXHDVCameraExportController::setSharedHDVInstance(LMRef<KXHDVCameraExportController> controller)
{
    // The old controller's animation is stopped while its reference is still held, before the move
    // below lets it go.
    if (gSharedHDV)
        gSharedHDV->stopAnimation();
    gSharedHDV = std::move(controller);
}

KXHDVCameraExportController::KXHDVCameraExportController() = default;

KXHDVCameraExportController::~KXHDVCameraExportController()
{
    // The stream goes before the file: the feed reads mInFile from the stream's own thread, so
    // closing the file first could pull it away under a running read.
    if (mAVCDeviceStream != nullptr && mDVHSDevice != nullptr)
        mDVHSDevice->DestroyAVCDeviceStream(mAVCDeviceStream);
    if (mInFile != nullptr)
        std::fclose(mInFile);
}

void KXHDVCameraExportController::setPreroll(int32_t preroll, int32_t postroll, bool selectionOnly,
                                             KXKSMovie* usingMovie, uint32_t options)
{
    KXCameraExportController::setPreroll(preroll, postroll, selectionOnly, usingMovie, options);
    mExportMovie = LMRef<KXKSMovie>(usingMovie);
    mMovie = usingMovie ? usingMovie->KSMovie() : nullptr;
    // Measured now, before the black leader and trailer lengthen the movie, because the disk
    // preflight works from this length.
    mHandedInDuration = mMovie ? GetMovieDuration(mMovie) : 0;
    // Three phases are the default; startExportToCamera lowers the count when a stream file is
    // sent or saved.
    mTotalPhases = 3;
    mDVHSDevice = nullptr;
    mAVCDeviceStream = nullptr;
}

void KXHDVCameraExportController::exportMovieToCamera(LMObject* sender)
{
    // Runs before the base class does anything with the movie. A refusal lets go of the movie, so
    // nothing of the abandoned run is kept alive here.
    if (!preflightDiskSpace()) {
        mExportMovie = nullptr;
        mMovie = nullptr;
        return;
    }
    KXCameraExportController::exportMovieToCamera(sender);
}

uint64_t KXHDVCameraExportController::projectVolumeFreeBytes()
{
    _RKProject* project = RKGetProject();
    if (project == nullptr)
        return 0;
    // A missing project or a volume figure that is not positive counts as no free space, which
    // makes the preflight refuse every HDV format.
    const double bytes = RKGetVolumeFreeBytes(project->projectFile.vRefNum);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

int32_t KXHDVCameraExportController::formatId() const
{
    const KXVideoFormat* format = KXVideoFactory::format();
    // Without a format the id is 0, which bytesNeededForStream does not know, so the preflight
    // refuses the export.
    return format ? format->getId() : 0;
}

double KXHDVCameraExportController::formatFrameRate() const
{
    const KXVideoFormat* format = KXVideoFactory::format();
    return format ? format->getFrameRate() : 0.0;
}

std::string KXHDVCameraExportController::cachePath(const char* name)
{
    LMRef<LMString> path = KXCacheFolder::pathToFileWithName(LMString::string(name).get());
    // An empty string stands for "no such path"; callers test for it before they open or write
    // anything.
    return path ? path->utf8() : std::string();
}

uint64_t KXHDVCameraExportController::bytesNeededForStream(int32_t formatId, TimeValue duration, double frameRate)
{
    // Bytes per second: 2,500,000 is 20 Mbit/s and 3,125,000 is 25 Mbit/s. An id outside the four
    // listed gives 0, which the preflight reads as a refusal and not as "needs nothing".
    uint64_t bytesPerSecond = 0;
    switch (formatId) {
    case 4:
    case 9:
        bytesPerSecond = 2500000;
        break;
    case 7:
    case 10:
        bytesPerSecond = 3125000;
        break;
    default:
        return 0;
    }
    // The rate is rounded and held to at least 1, so a missing format's 0.0 cannot divide by zero;
    // 29.97 becomes 30.
    const auto fps = static_cast<uint64_t>(std::max<long long>(1, std::llround(frameRate)));
    // A frame is 100 time units. At 30 fps a duration of 180000 is 1800 frames or 60 seconds, so
    // format 4 needs 61 * 2,500,000 = 152,500,000 bytes. The added second covers the part lost to
    // whole-number division.
    const uint64_t seconds = static_cast<uint64_t>(std::max<TimeValue>(duration, 0)) / 100 / fps;
    return (seconds + 1) * bytesPerSecond;
}

bool KXHDVCameraExportController::preflightDiskSpace()
{
    // Sending an existing stream file encodes nothing, so neither the project's format nor the
    // free space matters.
    if (mExportFromFile)
        return true;
    const uint64_t needed = bytesNeededForStream(formatId(), mHandedInDuration, formatFrameRate());
    // A format that is not HDV is refused here without an alert.
    if (needed == 0)
        return false;
    const uint64_t freeBytes = projectVolumeFreeBytes();
    if (needed <= freeBytes)
        return true;
    LMRef<LMString> neededText = StringUtil::fileSizeStringFromBytes(static_cast<double>(needed));
    LMRef<LMString> freeText = StringUtil::fileSizeStringFromBytes(static_cast<double>(freeBytes));
    // The localized format takes two string objects, the space needed first and the free space
    // second; a translation has to keep both in that order.
    const std::string message = LMString::stringWithFormat(HDVText("cameraExportHDVdiskFull-msg")->utf8().c_str(),
                                                           neededText.get(), freeText.get())
                                    ->utf8();
    HDVAlertWithMessage("cameraExportHDVdiskFull-title", "cameraExportHDVdiskFull-msg", message, "OK", nullptr);
    return false;
}

std::optional<std::string> KXHDVCameraExportController::chooseStreamFile(bool saving)
{
    if (saving) {
        LMRef<LMSavePanel> panel = LMSavePanel::savePanel();
        panel->setTitle(HDVText("SaveAsPanel_Title")->utf8());
        panel->setRequiredFileType("m2t");
        if (runPanelAsSheet(panel.get()) != LMOKButton)
            return std::nullopt;
        return panel->filename();
    }
    // The filter lives on this stack frame, so the panel's delegate is cleared as soon as the
    // panel returns, before the pointer to it goes stale.
    class Filter : public LMSavePanelDelegate {
    public:
        bool shouldShowFilename(LMSavePanel*, const std::string& path) override
        {
            return KXHDVCameraExportController::shouldShowFilename(path);
        }
    } filter;
    LMRef<LMOpenPanel> panel = LMOpenPanel::openPanel();
    panel->setDelegate(&filter);
    const std::vector<std::string> types(sStreamExtensions.begin(), sStreamExtensions.end());
    panel->setAllowedFileTypes(types);
    const int32_t answer = runPanelAsSheet(panel.get());
    panel->setDelegate(nullptr);
    // The name list is checked as well as the button, since front() on an empty list is undefined.
    if (answer != LMOKButton || panel->filenames().empty())
        return std::nullopt;
    // Only a plain stream file is ever sent, whatever was typed into the
    // panel (a pipe would hold the export, another file is no stream).
    if (!shouldShowFilename(panel->filenames().front())) {
        LMBeep();
        return std::nullopt;
    }
    return panel->filenames().front();
}

bool KXHDVCameraExportController::shouldShowFilename(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // Folders are shown so the user can browse into them, apart from those ending in "app" or
    // "TorvelProject", which are directories on disk but not places to look for streams.
    if (S_ISDIR(info.st_mode))
        return !HDVHasExtension(path, "app") && !HDVHasExtension(path, "TorvelProject");
    // Tested before the file is opened, because opening a pipe for reading can block until
    // something writes to it.
    if (!S_ISREG(info.st_mode))
        return false;
    if (std::none_of(sStreamExtensions.begin(), sStreamExtensions.end(),
                     [&](const char* extension) { return HDVHasExtension(path, extension); }))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    // 565 is 3 * 188 + 1, just enough to reach the first byte of the fourth 188-byte packet. A
    // shorter file fails the count below, whatever its extension.
    uint8_t head[565] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47 && head[564] == 0x47;
}

void KXHDVCameraExportController::startExportToCamera()
{
    if (mExportFromFile || mExportToFile) {
        // Sending a file only transmits (1 phase), while saving one mixes and encodes (2 phases);
        // setPercentComplete spreads the bar by this count.
        mTotalPhases = mExportFromFile ? 1 : 2;
        mTSPPath.clear();
        // While this is set wantsSheetUnderScrubber answers no, so the flag must cover the whole
        // time the panel is up and be cleared on every answer.
        mIsPresentingFilePickerSheet = true;
        const std::optional<std::string> chosen = chooseStreamFile(mExportToFile);
        mIsPresentingFilePickerSheet = false;
        // A cancelled panel leaves the path empty; continueStartExportToCamera then returns at
        // once and the editor's movie is still restored below.
        mTSPPath = chosen.value_or(std::string());
    } else {
        mTSPPath = cachePath("HDVExport.mpv");
        if (mTSPPath.empty()) {
            // No cache folder to put the stream in.
            HDVAlert("cameraExportHDVError-title", "cameraExportHDVError-msg", "OK", nullptr);
            restoreEditorMovie();
            return;
        }
    }
    continueStartExportToCamera();
    // The run above is synchronous, further copies included, so the export movie is no longer in
    // use when it is dropped here.
    restoreEditorMovie();
}

void KXHDVCameraExportController::continueStartExportToCamera()
{
    if (mTSPPath.empty())
        return;
    mLastError = 0;
    mCopiesMade = 0;
    mFailedToStart = false;
    mWhichPhase = 0;
    mPercentComplete = 0.0;
    sEncodingTextShown = false;
    showWindow();
    // Each step returns 0 for success and also for a run it does not concern: saving needs no
    // camcorder, and sending a file needs no mixdown or encode. The first error skips the steps
    // after it.
    int16_t err = openCamera();
    if (err == 0)
        err = mixdownAudio();
    if (err == 0)
        err = encodeMovie();
    // Keeps the outcome of the preparation only; the result of the transmission is not recorded
    // here.
    mLastError = err;
    if (err == 0 && !mExportToFile) {
        // Every path through transferToAVCDevice ends in endExportToCamera, which closes the
        // device and the window and shows its own alerts, so its result is not looked at.
        transferToAVCDevice();
    } else {
        const bool cancelled = cancelHasBeenRequested();
        if (mExportToFile && err != 0)
            // The stream file this run began is not left half written.
            HDVDeleteFile(mTSPPath);
        if (cancelled) {
            // A cancel goes through the common end for its teardown and shows no error, even
            // though the cancelled step returned one.
            endExportToCamera();
        } else if (mExportToFile && err == 0) {
            closeWindow();
        } else {
            closeWindow();
            HDVAlertWithMessage("cameraExportHDVError-title", "cameraExportHDVError-msg", HDVErrorMessage(err), "OK",
                             nullptr);
        }
    }
    // Further copies read the same stream file, so it may be deleted only after the transfer and
    // all its nested copies have returned.
    deleteTemporaryFiles();
}

void KXHDVCameraExportController::deleteTemporaryFiles()
{
    if (!mMixdownPath.empty()) {
        HDVDeleteFile(mMixdownPath);
        mMixdownPath.clear();
    }
    // Only the stream in the cache folder is ours to delete; a file the user picked or named
    // stays. The path is kept, so streamPath() still tells where the stream was.
    if (!mTSPPath.empty() && !mExportToFile && !mExportFromFile)
        HDVDeleteFile(mTSPPath);
}

void KXHDVCameraExportController::restoreEditorMovie()
{
    // The leader and trailer went into the export movie: the editor's own
    // is put back and made again.
    if (KXCameraExportServices* services = KXCameraExportController::services()) {
        services->displayMovieView();
        if (mLastMovie)
            services->setMonitorMovie(mLastMovie.get());
        // A selection export brings back the main movie, while a whole-project export has the
        // project's movie generated again.
        if (mSelectionOnly)
            services->updateMainMovie();
        else
            services->generateProjectMovieSuitableForExport(true);
    }
    // Dropped even when there are no services. mMovie is a bare handle kept alive by mExportMovie,
    // so it is cleared before its owner is released.
    mLastMovie = nullptr;
    mMovie = nullptr;
    mExportMovie = nullptr;
}

int16_t KXHDVCameraExportController::openCamera()
{
    // This only finds the device; transferToAVCDevice opens it. The 998 (no deck) and 999 (a deck
    // without a device) end up as the number in the user's error message.
    if (mExportToFile)
        return 0;
    CRKVideoDeck* deck = RKGetCurrentDeck();
    if (deck == nullptr)
        return 998;
    mDVHSDevice = deck->GetDevice();
    return mDVHSDevice == nullptr ? 999 : 0;
}

int16_t KXHDVCameraExportController::mixdownAudio()
{
    if (mExportFromFile)
        return 0;
    mWhichPhase = 0;
    if (mMovie == nullptr)
        return paramErr;
    // Looks for the first enabled sound track, so a movie whose sound tracks are all disabled
    // counts as silent.
    if (GetMovieIndTrackType(mMovie, 1, SoundMediaType, movieTrackMediaType | movieTrackEnabledOnly) == nullptr) {
        // No sound: the encode finds none in the movie and codes silence.
        if (NewMovieTrack(mMovie, 0, 0, 0) == nullptr)
            return -36;
        // Here the audio movie is the export movie itself, not a second one, and encodeMovie must
        // therefore not dispose of it.
        mAudioMovie = mMovie;
        return 0;
    }
    ComponentInstance exporter = KXOpenAIFFExporter();
    if (exporter == nullptr)
        return -991;
    SoundDescriptionHandle description = KXNewPCMSoundDescription();
    if (description == nullptr) {
        // The exporter and the description are released by hand, so each early return from here on
        // has to give back what was obtained before it.
        CloseComponent(exporter);
        return memFullErr;
    }
    OSErr err = static_cast<OSErr>(MovieExportSetSampleDescription(
        exporter, reinterpret_cast<SampleDescriptionHandle>(description), SoundMediaType));
    if (err != noErr) {
        CloseComponent(exporter);
        DisposeHandle(reinterpret_cast<Handle>(description));
        return err;
    }
    // The path is stored before anything is written, so deleteTemporaryFiles also finds a file
    // left by a failed or cancelled conversion. Without a path the later steps are skipped through
    // err and the cleanup at the end still runs.
    mMixdownPath = cachePath("HDVExportAudio.aiff");
    if (mMixdownPath.empty())
        err = fnfErr;
    Handle dataRef = nullptr;
    if (err == noErr) {
        HDVDeleteFile(mMixdownPath);
        dataRef = KSNewPathDataRef(mMixdownPath.c_str());
        if (dataRef == nullptr)
            err = memFullErr;
    }
    if (err == noErr) {
        // The progress procedure carries this controller as its reference and is taken off right
        // after the conversion, since the movie goes on being used afterwards.
        SetMovieProgressProc(mMovie, HDVExportMixdownProgress, reinterpret_cast<long>(this));
        err = ConvertMovieToDataRef(mMovie, nullptr, dataRef, rAliasType, FourCC("AIFF"), FourCC("MVPL"), 0,
                                    exporter);
        SetMovieProgressProc(mMovie, nullptr, 0);
    }
    // The storage handler and the audio movie stay open past this method because the encoder reads
    // the sound through them; encodeMovie closes both.
    if (err == noErr)
        err = OpenMovieStorage(dataRef, rAliasType, 0, &mAudioDataHandler);
    if (err == noErr)
        err = NewMovieFromDataRef(&mAudioMovie, 4, nullptr, dataRef, rAliasType);
    if (dataRef != nullptr)
        DisposeHandle(dataRef);
    CloseComponent(exporter);
    DisposeHandle(reinterpret_cast<Handle>(description));
    return err;
}

int16_t KXHDVCameraExportController::encodeMovie()
{
    if (mExportFromFile)
        return 0;
    mWhichPhase = 1;
    // updatePlayhead counts upwards from this number, so a new encode must start again from 0.
    mLastEncodedFrameNumber = 0;
    HDVDeleteFile(mTSPPath);
    const int32_t err =
        EncodeMovieToHDVStream(mMovie, mAudioMovie, mTSPPath.c_str(), HDVExportEncodeProgress, this);
    // The sound is released whether or not the encode succeeded, and its file is deleted only
    // after the handler and the movie on it are closed.
    if (mAudioDataHandler != nullptr) {
        CloseMovieStorage(mAudioDataHandler);
        mAudioDataHandler = nullptr;
    }
    // For a silent project both handles are the same movie, which mExportMovie still owns;
    // disposing of it here would free it twice.
    if (mAudioMovie != nullptr && mAudioMovie != mMovie)
        DisposeMovie(mAudioMovie);
    mAudioMovie = nullptr;
    HDVDeleteFile(mMixdownPath);
    return static_cast<int16_t>(err);
}

int16_t KXHDVCameraExportController::transferToAVCDevice()
{
    mAVCDeviceStream = nullptr;
    // Stays 2 even when the run has only one phase, since endExportToCamera uses it to tell that a
    // transmission was due.
    mWhichPhase = 2;
    struct stat info {};
    mTSPFilesize = ::stat(mTSPPath.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // Turned off before the device is opened; endExportToCamera turns it on again after closing
    // the device.
    activateDCI(false);
    if (mDVHSDevice != nullptr)
        mDVHSDevice->openDevice();
    if (!putDeckInRecordPauseWithWait(mDVHSDevice)) {
        // Marks a deck that would not pause or record, which keeps endExportToCamera from showing
        // the general stream error and from offering a copy.
        mFailedToStart = true;
        endExportToCamera();
        return -990;
    }
    Tapelink::StringLogger* logger = HDVExportTransmitLogger();
    mInFile = std::fopen(mTSPPath.c_str(), "rb");
    // Without the file or the device the stream stays null, and endExportToCamera then reports the
    // failure to the user.
    if (mInFile != nullptr && mDVHSDevice != nullptr)
        mAVCDeviceStream = mDVHSDevice->CreateMPEGTransmitterForDevicePlug(
            0, HDVExportPullPacket, this, HDVExportTransmitterMessage, this, logger, 2500, 3, 3, 2048);
    if (mAVCDeviceStream == nullptr) {
        endExportToCamera();
        return 0;
    }
    // The feed's counts and flags are set before the stream starts, because its callbacks run on
    // another thread from then on and would otherwise see what the last copy left.
    HDVExportSetSkipCount(kHDVExportStartSkipCount);
    setTransmitterFlushCount(0);
    setTransmitterFlushMode(false);
    HDVExportClearCounts();
    setIsTransmitDone(false);
    if (mDVHSDevice->StartAVCDeviceStream(mAVCDeviceStream) != Tapelink::kIOReturnSuccess) {
        // The camcorder takes no stream: the transmission never began.
        mDVHSDevice->DestroyAVCDeviceStream(mAVCDeviceStream);
        // Cleared so that endExportToCamera neither stops nor destroys this stream again, and
        // takes the null as the sign of a failed start.
        mAVCDeviceStream = nullptr;
        endExportToCamera();
        return 0;
    }
    // The stream is already running when the deck is told to record. The starting skip count holds
    // until the deck has confirmed, and is then set to 0.
    if (!putDeckInRecordWithWait(mDVHSDevice)) {
        mFailedToStart = true;
        endExportToCamera();
        return -899;
    }
    HDVExportSetSkipCount(0);
    // Blocks until the transmission is done, cancelled or stalled, and itself calls
    // endExportToCamera.
    idleExport(true);
    return 0;
}

void KXHDVCameraExportController::setPercentComplete(double p)
{
    double overall = p;
    // The phase's own 0 to 100 is mapped onto the whole bar. With three phases the mixdown fills 0
    // to 2, the encode 2 to 76 and the transmission 76 to 100: an encode at 50 shows 2 + 37 = 39.
    // With two phases the same encode shows 51, and with one phase the value is used as it is.
    if (mTotalPhases == 2)
        overall = mWhichPhase == 0 ? p * 0.02 : 2 + p * 0.98;
    else if (mTotalPhases == 3)
        overall = mWhichPhase == 0 ? p * 0.02 : mWhichPhase == 1 ? 2 + p * 0.74 : 76 + p * 0.24;
    mPercentComplete = overall;
}

void KXHDVCameraExportController::idleExport(bool fromTransmit)
{
    uint32_t now = TickCount();
    if (!fromTransmit) {
        // The progress callbacks may come far more often than the window needs; calls within 3
        // ticks (about 1/20 second) of the last one are dropped.
        if (sLastIdleTick + 3 > now)
            return;
        sLastIdleTick = now;
    }
    const double percent = mPercentComplete.load();
    if (!fromTransmit && mWhichPhase == 0) {
        // Cleared during the mixdown so the encode that follows sets its own heading once.
        sEncodingTextShown = false;
        setValue(percent);
        // The mixdown fills only 0 to 2 of the whole bar, so multiplying by 50 brings back its own
        // percentage: 40 percent done is stored as 0.8 and shown as 40.
        setUpperText(LMString::stringWithFormat(HDVText("cameraExportHDVMixingAudio")->utf8().c_str(), percent * 50.0)
                         .get());
        if (LMRef<LMString> remaining = timeStringForPercent(static_cast<float>(percent / 100.0)))
            setLowerText(remaining.get());
        beResponsive();
        return;
    }
    if (!fromTransmit && mWhichPhase == 1) {
        if (!sEncodingTextShown) {
            setUpperText(HDVText("cameraExportHDVEncoding").get());
            sEncodingTextShown = true;
        }
        // The remaining time is renewed about every 5 seconds (300 ticks), so the estimate does
        // not flicker.
        if (sLastTimeTextTick + 300 < now) {
            if (LMRef<LMString> remaining = timeStringForPercent(static_cast<float>(percent / 100.0)))
                setLowerText(remaining.get());
            sLastTimeTextTick = now;
        }
        updatePlayhead();
        // Read again instead of using percent, since updatePlayhead has just stored a newer value.
        setValue(mPercentComplete.load());
        beResponsive();
        return;
    }
    setUpperText(HDVText("cameraExportHDVWritingToTape").get());
    // The feed moves on while packets or flush answers go out; a feed that
    // stands still this long has lost its camcorder.
    uint64_t lastProgress = ~uint64_t{0};
    // lastProgress starts at a value no real count reaches, so the first pass counts as movement
    // and the stall clock starts from there.
    uint32_t lastMove = TickCount();
    while (!isTransmitDone()) {
        setValue(mPercentComplete.load());
        now = TickCount();
        if (sLastTimeTextTick + 300 < now) {
            if (LMRef<LMString> remaining = timeStringForPercent(static_cast<float>(mPercentComplete.load() / 100.0)))
                setLowerText(remaining.get());
            sLastTimeTextTick = now;
        }
        beResponsive();
        if (cancelHasBeenRequested())
            break;
        // Packets and flush answers are added up because near the end the packet count can stand
        // still while the flush goes on; either one shows the camcorder is still taking data.
        const uint64_t progress = HDVExportPacketCount() + static_cast<uint64_t>(transmitterFlushCount());
        if (progress != lastProgress) {
            lastProgress = progress;
            lastMove = now;
        } else if (now - lastMove > kHDVTransmitStallTicks) {
            // Reached after more than 600 ticks, about 10 seconds, without movement. The unsigned
            // subtraction in the test stays right when the tick counter wraps.
            std::fputs("The HDV transmission stopped moving: the camcorder is taken as lost.\n", stderr);
            setLostCameraConnection(true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100000));
    }
    // Every packet went out: the deck must still be recording, or the tape
    // ended (or the deck stopped) before the movie did.
    int32_t state = 0;
    // State 11 is taken as recording. A poll that fails or a state the deck does not report proves
    // nothing and is not treated as a stop; a converter box is not asked at all.
    if (isTransmitDone() && !cancelHasBeenRequested() && !mUsingConverterBox && mDVHSDevice != nullptr &&
        pollDeckState(mDVHSDevice, &state) && state != kDeckStateNotReported && state != 11) {
        std::fputs("The camcorder stopped recording before the end of the HDV stream.\n", stderr);
        setLostCameraConnection(true);
    }
    endExportToCamera();
}

void KXHDVCameraExportController::updatePlayhead()
{
    const int32_t fps = static_cast<int32_t>(std::lround(formatFrameRate()));
    const int32_t prerollFrames = mPrerollSecs * fps;
    int32_t first = 0;
    int32_t last = 0;
    KXCameraExportServices* services = KXCameraExportController::services();
    if (mSelectionOnly) {
        // The playhead range begins at the selection's offset from the first clip, or at 0 for the
        // whole movie.
        first = services ? services->offsetFromFirstClip() : 0;
        last = first + static_cast<int32_t>(RKGetSelectionSpanFrames());
    } else {
        last = RKGetMovieLength(false);
    }
    if (mMovie == nullptr)
        return;
    int32_t frame = static_cast<int32_t>(GetMovieTime(mMovie, nullptr) / 100);
    // The count moves by one frame until the movie's time is more than 15 frames ahead, so it
    // rises at every call. With 40 as the last frame, a time of 5500 (frame 55) gives 41, while
    // 5600 gives 56.
    if (frame <= mLastEncodedFrameNumber + 15)
        frame = mLastEncodedFrameNumber + 1;
    mLastEncodedFrameNumber = frame;
    const TimeValue frames = GetMovieDuration(mMovie) / 100;
    // Replaces the percentage the encoder's callback has just stored with one taken from the frame
    // count; the duration here includes leader and trailer.
    if (frames > 0)
        setPercentComplete(static_cast<double>(frame) / static_cast<double>(frames) * 100.0);
    // The leader's frames are taken off and the result is held inside the project: with a 5 second
    // leader at 30 fps, frame 120 gives -30 and stays on first, and frame 200 lands 50 frames
    // after it. The max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    if (services)
        services->setPlayHead(std::clamp(first + frame - prerollFrames, first, std::max(first, last)));
}

void KXHDVCameraExportController::endExportToCamera()
{
    // Worked out before the teardown, because the stream pointer is cleared below for every run
    // and would then look like a failed start.
    const bool failedToStart = mAVCDeviceStream == nullptr && mWhichPhase == 2 && !mFailedToStart;
    if (mDVHSDevice != nullptr) {
        if (mAVCDeviceStream != nullptr) {
            // The order matters: the stream is stopped, then destroyed, then the device is closed,
            // and the file the feed reads is closed only after that.
            mDVHSDevice->StopAVCDeviceStream(mAVCDeviceStream);
            mDVHSDevice->DestroyAVCDeviceStream(mAVCDeviceStream);
        }
        mDVHSDevice->closeDevice();
        mAVCDeviceStream = nullptr;
        activateDCI(true);
    }
    if (mInFile != nullptr) {
        std::fclose(mInFile);
        mInFile = nullptr;
    }
    // Tells the deck to stop. An error in answer counts as a lost connection; with a connection
    // already lost or a converter box the command is not sent.
    if (mDci != nullptr && !mLostCameraConnection && !mUsingConverterBox) {
        uint8_t code = 0;
        if (RKAVCWind(nullptr, mDci.get(), kHDVWindStopOperand, &code) != 0)
            mLostCameraConnection = true;
    }
    if (failedToStart)
        HDVAlertWithMessage("cameraExportHDVError-title", "cameraExportHDVError-msg", HDVErrorMessage(-1), "OK", nullptr);
    // A recording that never began (the deck did not record, or the stream
    // could not be made) is no success: no beep and no further copy.
    const bool goOn = !cancelHasBeenRequested() && !failedToStart && !mFailedToStart;
    // Overruns are reported, but the run still counts as complete, so the beep and the offer of a
    // copy follow.
    if (goOn && HDVExportOverrunCount() != 0)
        HDVAlert("cameraExportHDVError-title", "cameraExportDCLOverrun-msg", "OK", nullptr);
    if (goOn && KXPreferences::shouldBeepWhenExportCompletes())
        LMBeep();
    // The default button is the "no" one, so an answer of 1 finishes and any other answer records
    // a further copy.
    if (goOn && !mExportToFile && sMakeAnotherDepth <= kHDVMakeAnotherLimit &&
        HDVAlert("cameraExportHDVMakeAnother-title", "cameraExportHDVMakeAnother-msg", "cameraExportHDVMakeAnother-noBtn",
              "cameraExportHDVMakeAnother-yesBtn") != 1) {
        ++sMakeAnotherDepth;
        ++mCopiesMade;
        mStartTicks = TickCount();
        // The stream is already encoded, so a copy has only the transmission and its percentage
        // fills the whole bar.
        mTotalPhases = 1;
        setPercentComplete(0);
        // Calls endExportToCamera again from inside this one, which may offer the next copy; the
        // depth is lowered only when the whole inner chain has returned.
        transferToAVCDevice();
        --sMakeAnotherDepth;
    }
    closeWindow();
    // Also through a converter box: a stalled transmission recorded nothing.
    if (mLostCameraConnection && sMakeAnotherDepth == 0)
        HDVAlert("cameraExportLostConn-title", "cameraExportLostConn-msg", "OK", nullptr);
}
