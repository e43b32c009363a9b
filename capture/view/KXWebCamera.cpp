// The web-camera half of the camera-mode view: the sequence grabber set up
// on the camera chosen in the camera menu, its preview drawn into the
// view's own port, recordings into a new movie file of the project's Media
// folder that grow a clip while they run, and their end: kept as recorded
// in a web-camera project, converted to the project's format otherwise.
#include "capture/view/KXSeqGrabberView.h"

#include "capture/RKCaptureSession.h"
#include "capture/view/IIDCNotifier.h"
#include "capture/view/KXWebCameraRules.h"
#include "capture/view/KXWebCameraState.h"
#include "core/KXFileBridge.h"
#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "import/KXImportController.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoBridge.h"
#include "media/RKDiskManager.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/CopyBits.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/media/KSCompressionSequences.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSampleDescriptions.h"
#include "shell/KXAlerts.h"
#include "shell/KXPreferences.h"
#include "shell/KXThumbUtil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

// The one record is built on the first call and lives until the program ends. Every caller gets
// the same object by reference, so a change made through it is seen by the idle step, the set-up
// and the recording code alike.
KXWebCameraGlobals& KXWebCameraState()
{
    static KXWebCameraGlobals globals;
    return globals;
}

// The lock is recursive because its holders nest: initializeSGGrabber keeps it for the whole
// set-up and, when that fails, calls disposeSGGrabber, which takes it again on the same thread. A
// plain mutex would hang there.
std::recursive_mutex& KXGrabberLock()
{
    static std::recursive_mutex lock;
    return lock;
}

double KXNowSeconds()
{
    return LMDate::timeIntervalSinceReferenceDateNow();
}

namespace {

// The record of the recording data callback: where recorded pictures are
// shown while the grabber writes them.
struct KXSGImageProc {
    // Where the picture lies in the port. imSeqGrabberViewSGSetChannelBounds sets it and ends the
    // running sequence in the same step, because a sequence keeps the scaling it was begun with.
    Rect destRect{0, 0, 0, 0};
    // Borrowed from the view's mPreviewWorld. makePreviewWorld clears it before that world is
    // disposed and sets it again once a new one exists; while it is null, recorded pictures are
    // not shown.
    GWorldPtr port = nullptr;
    KXSeqGrabberView* view = nullptr;
    SGChannel channel = nullptr;
    // 0 means that no sequence is running, and the next recorded picture then begins one.
    ImageSequence sequence = 0;
};
// Owns the record whose bare address the grabber holds as the callback's refCon. It has to outlive
// the grabber's use of it, so disposeSGGrabber closes the grabber first and frees the record
// afterwards.
std::unique_ptr<KXSGImageProc> sSGImageProc;

void KXDisposeSGImageProc()
{
    // The sequence is ended before the record goes, since the record holds its sole number.
    // Without a record, or with a sequence of 0, there is nothing to end.
    if (sSGImageProc && sSGImageProc->sequence)
        CDSequenceEnd(sSGImageProc->sequence);
    sSGImageProc.reset();
}

bool TracingWebCamera()
{
    // The environment is read once, on the first call; setting the variable later in the same run
    // changes nothing.
    static const bool tracing = std::getenv("TORVEL_TRACE_CAMERA") != nullptr;
    return tracing;
}

// A web-camera recording that could not start (its file, its storage or the
// grabber refused) or that the grabber ended: told, not left silent.
void WebRecordingFailed(const char* what, long status)
{
    std::fprintf(stderr, "camera: web camera recording %s (%ld)\n", what, status);
    KXAlertWithTitleAndMessageKeys(1, "kAlertCaptureFailed", "kAlertCaptureFailedExplain", false);
}

[[noreturn]] void Raise(const char* format, long status)
{
    char text[256];
    // Each format passed in must hold exactly one %d, which is why the long status is narrowed to
    // int. A longer text is cut to 255 characters. initializeSGGrabber catches the exception and
    // undoes the partial set-up.
    std::snprintf(text, sizeof text, format, static_cast<int>(status));
    throw LMException(LMGenericException, std::string_view(text));
}

[[noreturn]] void RaiseText(const std::string& text)
{
    throw LMException(LMGenericException, std::string_view(text));
}

// A name as the grabber takes it: length-prefixed, at most 255 bytes.
std::vector<uint8_t> PString(const std::string& text)
{
    const std::string cut = KXCutNameAtCharacter(text, 255);
    // One byte more than the text, for the length in front: "Cam" becomes the four bytes 3, 'C',
    // 'a', 'm', and an empty name a single 0. The cut above keeps the length within what one byte
    // can hold.
    std::vector<uint8_t> bytes(cut.size() + 1);
    bytes[0] = static_cast<uint8_t>(cut.size());
    std::memcpy(bytes.data() + 1, cut.data(), cut.size());
    return bytes;
}

// Shows each picture the grabber records in the view's port, through one
// decompression sequence per recording set up on the first picture.
OSErr KXSGRecordingDataProc(SGChannel channel, Ptr data, long length, long*, long, TimeValue, short, long refCon)
{
    auto* record = reinterpret_cast<KXSGImageProc*>(refCon);
    // The order of the tests matters: refCon is compared with the current record before its fields
    // are read. Data of another channel, such as sound, and data arriving outside a recording are
    // passed over with noErr, so the grabber goes on recording without anything being shown.
    if (record == nullptr || record != sSGImageProc.get() || channel != record->channel || !gCaptureRecording ||
        record->port == nullptr)
        return noErr;
    // The format is known once the channel has its first picture, so the sequence is begun here
    // and not at set-up. It is begun again after the bounds change, which sets the number back to
    // 0.
    if (record->sequence == 0) {
        Handle description = NewHandle(0);
        if (description == nullptr)
            return memFullErr;
        if (const ComponentResult status = SGGetChannelSampleDescription(channel, description)) {
            DisposeHandle(description);
            return static_cast<OSErr>(status);
        }
        const auto* d = reinterpret_cast<const ImageDescription*>(*description);
        // A Rect lists top, left, bottom, right, hence height before width. The matrix then scales
        // this source to destRect: a picture of 640 by 480 shown in 320 by 240 is halved both
        // ways.
        const Rect source{0, 0, d->height, d->width};
        MatrixRecord matrix;
        RectMatrix(&matrix, &source, &record->destRect);
        const OSErr status = DecompressSequenceBegin(&record->sequence,
                                                     reinterpret_cast<ImageDescriptionHandle>(description), record->port,
                                                     nullptr, &source, &matrix, srcCopy, nullptr, 0, codecNormalQuality,
                                                     bestSpeedCodec);
        DisposeHandle(description);
        if (status != noErr) {
            // Back to 0, so that the next picture tries again and nobody ends a sequence that
            // never began.
            record->sequence = 0;
            return status;
        }
    }
    const OSErr status = DecompressSequenceFrameS(record->sequence, data, length, 0, nullptr, nullptr);
    // The picture is now in the port, not yet on the screen; marking the view dirty has it drawn
    // at its next redraw.
    if (status == noErr && record->view)
        record->view->setNeedsDisplay(true);
    return status;
}

bool IsDVFormatId(int32_t format)
{
    return format == 1 || format == 2 || format == 5 || format == 6;
}

} // namespace

// --- Setting up and tearing down -------------------------------------------

Rect KXSeqGrabberView::viewRectAsInkwell() const
{
    // The view's float bounds become 16-bit whole numbers. Origin and size are truncated
    // separately and then added, so a top of 0 and a height of 240.9 give a bottom of 240, and the
    // size does not depend on a fraction in the origin.
    const LMRect b = bounds();
    Rect r;
    r.top = static_cast<int16_t>(std::trunc(b.origin.y));
    r.left = static_cast<int16_t>(std::trunc(b.origin.x));
    r.bottom = static_cast<int16_t>(r.top + std::trunc(b.size.height));
    r.right = static_cast<int16_t>(r.left + std::trunc(b.size.width));
    return r;
}

bool KXSeqGrabberView::makePreviewWorld()
{
    const Rect r = viewRectAsInkwell();
    // The port starts at 0,0 whatever the view's origin is. Each side is at least 1, so a view
    // shrunk to nothing still gets a world of 1 by 1 instead of empty bounds.
    const Rect bounds{0, 0, static_cast<int16_t>(std::max(1, r.bottom - r.top)),
                      static_cast<int16_t>(std::max(1, r.right - r.left))};
    if (mPreviewWorld) {
        Rect now{};
        GetPortBounds(mPreviewWorld, &now);
        // Comparing bottom and right is enough, as both rectangles start at 0,0. While a recording
        // runs, a port of the wrong size is also kept and reported as good, and the idle step
        // replaces it when the recording is over.
        if (now.bottom == bounds.bottom && now.right == bounds.right)
            return true;
        // The grabber draws into the port: it is pointed elsewhere first.
        if (mSeqGrabber && !gCaptureRecording)
            SGSetGWorld(mSeqGrabber, nullptr);
        else if (mSeqGrabber)
            return true;
        // The recording callback must not draw into a world about to be disposed; with a null port
        // it skips its pictures until the new world is entered below.
        if (sSGImageProc && sSGImageProc->port == mPreviewWorld) {
            sSGImageProc->port = nullptr;
        }
        DisposeGWorld(mPreviewWorld);
        mPreviewWorld = nullptr;
    }
    if (NewGWorld(&mPreviewWorld, 32, &bounds, nullptr, nullptr, 0) != noErr)
        mPreviewWorld = nullptr;
    if (mPreviewWorld && mSeqGrabber)
        SGSetGWorld(mSeqGrabber, mPreviewWorld);
    if (mPreviewWorld && sSGImageProc)
        sSGImageProc->port = mPreviewWorld;
    // False means that the view has no port at all. The old world is already gone by then, so
    // there is nothing to fall back on.
    return mPreviewWorld != nullptr;
}

void KXSeqGrabberView::setFrame(LMRect frame)
{
    LMView::setFrame(frame);
    // The frame change is just noted here. Replacing the port means pointing the grabber
    // elsewhere, which idleWebCamera does at its next step outside a recording.
    mPreviewBoundsChanged = true;
}

void KXSeqGrabberView::configureSGComponent()
{
    // Cleared first, so that a throw further down leaves disposeSGGrabber no stale world to free.
    // This relies on the earlier world having been disposed, as disposeSGGrabber does whenever it
    // runs.
    mOffscreenGWorldPtr = nullptr;
    mOffscreenRect = Rect{0, 0, 0, 0};
    const char* where = "[KXSeqGrabberView configureSGComponent]";
    const ComponentDescription wanted{SeqGrabComponentType, 0, kPlatformManufacturer, 0, 0};
    Component component = FindNextComponent(nullptr, &wanted);
    if (component == nullptr)
        RaiseText(std::string(where) + " FindNextComponent failed.");
    mSeqGrabber = OpenComponent(component);
    if (mSeqGrabber == nullptr)
        RaiseText(std::string(where) + " OpenComponent failed.");
    if (const ComponentResult status = SGInitialize(mSeqGrabber))
        Raise("SGInitialize failed:%d", status);
    // makePreviewWorld already hands the port to the grabber but ignores the status. The call
    // after it repeats the step so that a refusal ends the set-up.
    if (!makePreviewWorld())
        Raise("SGSetGWorld failed:%d", memFullErr);
    if (const ComponentResult status = SGSetGWorld(mSeqGrabber, mPreviewWorld))
        Raise("SGSetGWorld failed:%d", status);
    // This world has the size of the project's video frame, not of the view. The grabber is
    // pointed at it when a recording starts, and the clip's thumbnail is copied from it.
    const Rect frame{0, 0, static_cast<int16_t>(KXGetVideoHeight()), static_cast<int16_t>(KXGetVideoWidth())};
    GWorldPtr world = nullptr;
    const OSErr status = NewGWorld(&world, 32, &frame, nullptr, nullptr, 0);
    if (status != noErr || world == nullptr)
        Raise("NewGWorld failed:%d", status != noErr ? status : memFullErr);
    // The field is set after the world is known to be good, so the teardown never sees a failed
    // one.
    mOffscreenGWorldPtr = world;
    mOffscreenRect = frame;
}

void KXSeqGrabberView::configureSGVideoChannel()
{
    KXWebCameraGlobals& state = KXWebCameraState();
    if (const ComponentResult status = SGNewChannel(mSeqGrabber, SGVideoChannelType, &mVideoChannel))
        Raise("SGNewChannel or SGSetChannelBounds failed:%d", status);
    Rect source{};
    SGGetSrcVideoBounds(mVideoChannel, &source);

    const KXWebCameraChoice choice{state.selectedCameraName, state.selectedCameraInput, state.builtInCameraName,
                                   state.builtInCameraInput};
    const KXWebCameraDevice device = KXChooseWebCamera(choice);
    // With the default choice the channel keeps the device it opened with. A chosen name that the
    // grabber refuses does not fail the set-up either: the channel stays on its own device and
    // mOculetActive is left as it was.
    if (device.useDefault) {
        mOculetActive = false;
    } else {
        const std::vector<uint8_t> name = PString(device.name);
        if (SGSetChannelDevice(mVideoChannel, name.data()) == noErr) {
            SGSetChannelDeviceInput(mVideoChannel, device.input);
            mOculetActive = device.builtIn;
        }
    }
    if (const ComponentResult status = SGSetChannelUsage(mVideoChannel, seqGrabPreview | seqGrabRecord))
        Raise("SGNewChannel or SGSetChannelBounds failed:%d", status);

    // An old built-in camera needs one start of its picture before it
    // delivers at full size.
    if (mOculetActive && state.firmwareWarmUpPending && IIDCNotifier::oculetFirmwareVersion() <= 0x65 &&
        IIDCNotifier::oculetIrisIsOpen()) {
        const Rect small{0, 0, 240, 320};
        SGSetChannelBounds(mVideoChannel, &small);
        SGStartPreview(mSeqGrabber);
        SGStop(mSeqGrabber);
        // Cleared after the start and stop have been done, so the warm-up runs once. With a closed
        // iris the block is skipped and the flag stays set, leaving the warm-up to a later set-up.
        state.firmwareWarmUpPending = false;
    }

    // The new record must be in place before the bounds are set below, because that call writes
    // destRect into it, and before initializeSGGrabber passes its address to the grabber.
    KXDisposeSGImageProc();
    sSGImageProc = std::make_unique<KXSGImageProc>();
    sSGImageProc->view = this;
    sSGImageProc->channel = mVideoChannel;
    sSGImageProc->port = mPreviewWorld;
    const Rect r = viewRectAsInkwell();
    // The same size as the view but moved to 0,0, since the channel draws in the port's
    // coordinates.
    const Rect local{0, 0, static_cast<int16_t>(r.bottom - r.top), static_cast<int16_t>(r.right - r.left)};
    if (const int16_t status = imSeqGrabberViewSGSetChannelBounds(&local))
        Raise("SGNewChannel or SGSetChannelBounds failed:%d", status);
    mPreviewBoundsChanged = false;

    const OSType codecType = KXGetVideoCodecType();
    if (const ComponentResult status = SGSetVideoCompressorType(mVideoChannel, codecType))
        Raise("couldn't set dvc compressor type: %d", status);
    CodecInfo info{};
    // Asked for its status alone: it tells whether the project's codec exists here before the
    // channel is told to compress with it. The info itself is not read.
    if (const OSErr status = GetCodecInfo(&info, codecType, bestFidelityCodec))
        Raise("couldn't find codec for Oculet: %d", status);
    if (const ComponentResult status =
            SGSetVideoCompressor(mVideoChannel, 32, nullptr, codecNormalQuality, codecNormalQuality, 30))
        Raise("couldn't set codec for Oculet: %d", status);
    // The status is not looked at, so a camera that refuses the project's rate still gets its
    // preview.
    SGSetFrameRate(mVideoChannel, KXGetVideoFrameRate());
}

void KXSeqGrabberView::configureSGAudioChannel()
{
    KXWebCameraGlobals& state = KXWebCameraState();
    // Unlike the picture channel, a missing sound channel does not end the set-up. The pointer is
    // put back to null so that disposeSGGrabber does not dispose a channel that was never made.
    if (SGNewChannel(mSeqGrabber, SGSoundChannelType, &mAudioChannel) != noErr || mAudioChannel == nullptr) {
        mAudioChannel = nullptr;
        // Pictures only: the user is told once per set-up.
        if (mOculetActive)
            KXAlertWithTitleAndMessageKeys(1, "OculetNoMic-title", "OculetNoMic-msg", false);
        else
            KXAlertWithTitleAndMessageKeys(1, "WebCamNoMic-title", "WebCamNoMic-msg", false);
        return;
    }
    const KXWebCameraChoice choice{state.selectedCameraName, state.selectedCameraInput, state.builtInCameraName,
                                   state.builtInCameraInput};
    // When the name is refused, the input is not set either, as it belongs to that device; the
    // channel then keeps its own default source.
    if (KXUseBuiltInMicrophone(choice, state.builtInMicrophoneName, state.builtInMicrophoneInput)) {
        const std::vector<uint8_t> name = PString(state.builtInMicrophoneName);
        if (SGSetChannelDevice(mAudioChannel, name.data()) == noErr)
            SGSetChannelDeviceInput(mAudioChannel, state.builtInMicrophoneInput);
    }
    SGSetChannelUsage(mAudioChannel, seqGrabPreview | seqGrabRecord | seqGrabPlayDuringRecord);
    SGSetChannelVolume(mAudioChannel, 0x0010);
}

void KXSeqGrabberView::initializeSGGrabber()
{
    std::lock_guard hold(KXGrabberLock());
    // A second call while a grabber is open changes nothing but the flag. To move to another
    // camera or format, disposeSGGrabber has to come first, as sgToggleCapture does.
    if (mSeqGrabber) {
        mSGInitializing = false;
        return;
    }
    // The order is fixed: the channels need the open component, the callback needs the record made
    // with the video channel, and the preview starts when all of them are set. An LMException from
    // any step leads to the catch below.
    try {
        configureSGComponent();
        configureSGVideoChannel();
        configureSGAudioChannel();
        SGSetDataProc(mSeqGrabber, KXSGRecordingDataProc, reinterpret_cast<long>(sSGImageProc.get()));
        if (const OSErr status = startSequenceGrabber())
            Raise("couldn't start SG preview (%d)", status);
        // With the iris closed the preview has nothing to show, so the Import button stays off
        // although the set-up succeeded.
        const bool irisClosed = mOculetActive && !IIDCNotifier::oculetIrisIsOpen();
        mImportEnabled = !irisClosed;
        if (mImportButton)
            mImportButton->setEnabled(!irisClosed);
        updateImportButton();
        // A web camera has no tape to move, so the whole transport row is switched off.
        mTransportEnabled = false;
        if (mControlView)
            for (LMButton* button : {mControlView->rewindButton(), mControlView->stopButton(), mControlView->playButton(),
                                     mControlView->pauseButton(), mControlView->fastForwardButton()})
                button->setEnabled(false);
        if (TracingWebCamera())
            std::fprintf(stderr, "camera: web camera on \"%s\"\n", KXWebCameraState().selectedCameraName.c_str());
    } catch (const LMException& failure) {
        if (TracingWebCamera())
            std::fprintf(stderr, "camera: web camera failed: %s\n", failure.reason()->utf8().c_str());
        // Frees whatever part of the set-up was reached; the teardown tests each piece before
        // letting it go. The view is then left without a web camera.
        disposeSGGrabber();
        updateImportButton();
    }
    mSGInitializing = false;
    setNeedsDisplay(true);
}

void KXSeqGrabberView::disposeSGGrabber()
{
    std::lock_guard hold(KXGrabberLock());
    // Channels belong to the component, so they are disposed while it is still open.
    if (mSeqGrabber && mVideoChannel)
        SGDisposeChannel(mSeqGrabber, mVideoChannel);
    if (mSeqGrabber && mAudioChannel)
        SGDisposeChannel(mSeqGrabber, mAudioChannel);
    mVideoChannel = nullptr;
    if (mSeqGrabber) {
        CloseComponent(mSeqGrabber);
        setCameraStates(currentCameraState(), -1);
        mOculetActive = false;
        mSeqGrabber = nullptr;
        mAudioChannel = nullptr;
        // After the close, since until then the grabber may still call back with this record's
        // address.
        KXDisposeSGImageProc();
    }
    // Disposed after the grabber is closed, because a recording has the grabber drawing into it.
    // mPreviewWorld is not freed here: the next set-up reuses it when the size still fits.
    if (mOffscreenGWorldPtr)
        DisposeGWorld(mOffscreenGWorldPtr);
    mOffscreenGWorldPtr = nullptr;
    mOffscreenRect = Rect{0, 0, 0, 0};
    // A recording cut off by the teardown still had its file written by the
    // grabber's close; the storage made for it goes too.
    disposeRecordingStorage();
}

void KXSeqGrabberView::disposeRecordingStorage()
{
    // The movie goes before the storage it is kept in. Each piece is tested and set to null
    // afterwards, so this may run after a creation that failed halfway and may be called twice.
    if (mRecordingMovie)
        DisposeMovie(mRecordingMovie);
    if (mRecordingStorage)
        CloseMovieStorage(mRecordingStorage);
    if (mRecordingDataRef)
        DisposeHandle(mRecordingDataRef);
    mRecordingMovie = nullptr;
    mRecordingStorage = nullptr;
    mRecordingDataRef = nullptr;
}

OSErr KXSeqGrabberView::startSequenceGrabber()
{
    // No grabber counts as success, so callers can restart the preview without asking whether a
    // camera is there.
    if (!mSeqGrabber)
        return noErr;
    return static_cast<OSErr>(SGStartPreview(mSeqGrabber));
}

OSErr KXSeqGrabberView::stopSequenceGrabber()
{
    if (!mSeqGrabber)
        return noErr;
    return static_cast<OSErr>(SGStop(mSeqGrabber));
}

int16_t KXSeqGrabberView::imSeqGrabberViewSGSetChannelBounds(const Rect* r)
{
    if (!mSeqGrabber || !mVideoChannel || r == nullptr)
        return paramErr;
    // The channel is paused while its bounds change, and at the end put back to what it was, so a
    // grabber that was already paused does not start to run.
    std::uint8_t paused = 0;
    SGGetPause(mSeqGrabber, &paused);
    SGPause(mSeqGrabber, 1);
    const Rect placed = KXPillarBoxedBounds(*r, KXGetVideoFormatId());
    const auto status = static_cast<int16_t>(SGSetChannelBounds(mVideoChannel, &placed));
    // The running sequence was begun with a matrix for the old place. It is ended here, and the
    // next recorded picture begins one for the new destRect.
    if (sSGImageProc) {
        if (sSGImageProc->sequence)
            CDSequenceEnd(sSGImageProc->sequence);
        sSGImageProc->sequence = 0;
        sSGImageProc->destRect = placed;
    }
    // The bars beside a pillar-boxed picture are black.
    if (mPreviewWorld && !gCaptureRecording) {
        PixMapHandle pixels = GetGWorldPixMap(mPreviewWorld);
        Rect whole{};
        GetPixBounds(pixels, &whole);
        // Zero bytes are black pixels. The length is row bytes times rows, which includes any
        // padding at the end of a row: 240 rows of 1280 bytes make 307,200. During a recording the
        // port keeps its pictures, so it is not wiped.
        std::memset(GetPixBaseAddr(pixels), 0,
                    static_cast<size_t>(GetPixRowBytes(pixels)) * static_cast<size_t>(whole.bottom - whole.top));
    }
    SGPause(mSeqGrabber, paused);
    return status;
}

bool KXSeqGrabberView::willNeedTranscode() const
{
    if (!mSeqGrabber)
        return false;
    // Format 8 is the web-camera format, in which a recording is kept as it is. Without a grabber
    // the answer is false, so a recording whose grabber is gone is kept unconverted.
    return RKGetProjectVideoFormat() != 8;
}

double KXSeqGrabberView::sequenceGrabberRecordingRunTime()
{
    const double start = KXWebCameraState().recordingStartTime;
    // A start time of 0.0 stands for no recording. Begun at 100.0 and asked at 112.5, this gives
    // 12.5 seconds.
    return start == 0.0 ? 0.0 : KXNowSeconds() - start;
}

// --- The idle step -----------------------------------------------------------

void KXSeqGrabberView::idleWebCamera()
{
    // With the iris closed the grabber is not driven at all. The slow timer still calls here, and
    // once the iris opens the step goes on below and brings back the fast timer.
    if (mOculetActive && !IIDCNotifier::oculetIrisIsOpen()) {
        if (mUsingFastTimer)
            installSlowTimer();
        setNeedsDisplay(true);
        return;
    }
    ComponentResult status = noErr;
    {
        std::lock_guard hold(KXGrabberLock());
        status = SGIdle(mSeqGrabber);
    }
    if (status == kSGRecordTimeLimitErr) {
        // The grabber ended the recording at its time limit.
        if (TracingWebCamera())
            std::fprintf(stderr, "camera: web camera time limit\n");
        // toggleCapture ends the recording here as the user's click would, so the clip is finished
        // in the usual way.
        toggleCapture(nullptr);
        return;
    }
    if (status != noErr) {
        if (TracingWebCamera())
            std::fprintf(stderr, "camera: web camera idle failed %d\n", static_cast<int>(status));
        // Read first, because ending the recording clears the global. The recording must end
        // before the grabber is disposed, since its counts and the return to the preview need the
        // open grabber. The alert comes last, when the state is settled.
        const bool wasRecording = gCaptureRecording != 0;
        if (wasRecording)
            toggleCapture(this);
        disposeSGGrabber();
        setNeedsDisplay(true);
        // The recording ended before the user asked: its clip keeps what
        // was recorded, and the user hears why it is short.
        if (wasRecording)
            WebRecordingFailed("stopped", status);
        return;
    }
    updateSGClipDuration();
    if (!mUsingFastTimer)
        installFastTimer();
    if (mPreviewBoundsChanged && !gCaptureRecording) {
        // The port is resized before the bounds are set, because setting them also blackens the
        // port, and a new world must be blackened too.
        makePreviewWorld();
        const Rect r = viewRectAsInkwell();
        const Rect local{0, 0, static_cast<int16_t>(r.bottom - r.top), static_cast<int16_t>(r.right - r.left)};
        imSeqGrabberViewSGSetChannelBounds(&local);
        mPreviewBoundsChanged = false;
    }
    setNeedsDisplay(true);
}

void KXSeqGrabberView::makeRecordingThumbnail()
{
    // Cleared before anything can fail, so the thumbnail is tried once per recording and not on
    // every idle step.
    mThumbnailPending = false;
    if (mNewClip == nullptr || mOffscreenGWorldPtr == nullptr || mNewClip->thumbnailWorld != nullptr)
        return;
    const Rect thumb{0, 0, 90, 120};
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &thumb, nullptr, nullptr, 0) != noErr || world == nullptr)
        return;
    Rect source{};
    GetPortBounds(mOffscreenGWorldPtr, &source);
    if (mThumbnailFromWideSwitch) {
        // Switched from a wide project on a wide display: the middle of the
        // picture, as the wide preview showed it.
        const Rect whole = source;
        const auto w = static_cast<int16_t>(std::trunc(0.18 * (whole.right - whole.left)));
        const auto h = static_cast<int16_t>(std::trunc(0.18 * (whole.bottom - whole.top)));
        source.top = static_cast<int16_t>(source.top + w);
        source.bottom = static_cast<int16_t>(source.bottom - w);
        source.left = static_cast<int16_t>(source.left + h);
        source.right = static_cast<int16_t>(source.right - h);
        if (source.bottom <= source.top || source.right <= source.left)
            source = whole;
    }
    CopyBits(GetPortBitMapForCopyBits(mOffscreenGWorldPtr), GetPortBitMapForCopyBits(world), &source, &thumb, srcCopy,
             nullptr);
    // The world passes to the clip here. The test at the top for an existing thumbnailWorld keeps
    // this from overwriting, and so losing, one that the clip already holds.
    mNewClip->thumbnailWorld = world;
    try {
        // A thumbnail that cannot be stored must not disturb the running recording, so the failure
        // is dropped.
        KXSetClipThumbnailFromGWorld(mNewClip);
    } catch (const RKException&) {
    }
}

void KXSeqGrabberView::updateSGClipDuration()
{
    // The wait of a tenth of a second gives the grabber time to draw a picture into the offscreen
    // world from which the thumbnail is copied.
    if (mThumbnailPending && gCaptureRecording && sequenceGrabberRecordingRunTime() > 0.1)
        makeRecordingThumbnail();
    const double start = KXWebCameraState().recordingStartTime;
    if (start == 0.0 || mNewClip == nullptr)
        return;
    const double seconds = KXNowSeconds() - start;
    // The length is reckoned from the clock, in whole frames rounded down: 2.49 seconds at 30
    // frames a second is 74.7, so 74. It is an estimate; endWebCameraRecording replaces it with
    // the movie's own count when the recording is kept.
    const auto frames = static_cast<int64_t>(std::floor(seconds * KXGetVideoFrameRate()));
    try {
        RKSetClipOutPoint(mNewClip, frames);
    } catch (const RKException&) {
    }
    // The shelf's cell shows the growing length once a second; on the
    // timeline the clip is left alone until the movie is complete.
    static int64_t sLastShownSecond = -1;
    const auto second = static_cast<int64_t>(seconds);
    // The idle step runs many times a second, so the list is told when the whole second changes:
    // 3.1 and 3.9 seconds cause one redraw, 4.0 the next. The walk finds the clip just on the
    // shelf, so a timeline clip causes none.
    if (second != sLastShownSecond) {
        sLastShownSecond = second;
        _RKProject* project = RKGetProject();
        for (_RKClip* each = project->shelfClips; each != nullptr; each = static_cast<_RKClip*>(each->next))
            if (each == mNewClip) {
                KXNotifyListChanged(&project->shelfClips);
                break;
            }
    }
}

// --- Recording -------------------------------------------------------------

void KXSeqGrabberView::sgToggleCapture(LMObject*)
{
    if (gCaptureRecording) {
        // Reset first, because endWebCameraRecording sets it only if the grabber gives its counts;
        // a number from an earlier recording would otherwise raise the alert again.
        mPicturesLost = 0;
        endWebCameraRecording();
        // The clip keeps what was recorded, in its place; then the user
        // hears that pictures of the camera are not in it.
        if (mPicturesLost > 0)
            KXAlertWithTitleAndMessageKeys(1, "kAlertWebCameraPicturesLost", "kAlertWebCameraPicturesLostExplain",
                                           false);
        return;
    }
    KXWebCameraGlobals& state = KXWebCameraState();
    if (mOculetActive && !IIDCNotifier::oculetIrisIsOpen()) {
        LMBeep();
        return;
    }
    int32_t format = RKGetProjectVideoFormat();
    bool switchedOnWideDisplay = false;
    if (format != 8 && RKIsProjectEmpty(RKGetProject())) {
        // The first recording into an empty project makes it a web-camera
        // project, and the grabber starts again in that format.
        const bool wide = std::fabs(KXGetDisplayAspectRatio() - 16.0 / 9.0) < 1e-9;
        RKSetProjectVideoFormat(8);
        // Read back, as the change may not have been taken. The grabber is then made anew because
        // its codec, frame rate and offscreen size all come from the project's format. If it does
        // not come back, no recording starts.
        if (RKGetProjectVideoFormat() == 8) {
            switchedOnWideDisplay = wide;
            disposeSGGrabber();
            mSGInitializing = true;
            initializeSGGrabber();
            if (!mSeqGrabber)
                return;
        }
        format = RKGetProjectVideoFormat();
    }

    // The media file: a movie in the project's Media folder.
    LMRef<LMString> baseName = KXLocalizedString("baseClipNameVideo");
    FLRef file{};
    FLSpec spec{};
    // The file is made before the grabber is touched, so a failure here leaves the preview running
    // and has nothing to undo.
    if (const OSErr made = KXCreateProjectMediaFile(baseName.get(), &file, &spec, FourCC("MVPL"), FourCC("MooV"));
        made != noErr) {
        WebRecordingFailed("did not start", made);
        return;
    }
    uint8_t pathBytes[4096] = {};
    FLRefMakePath(&file, pathBytes, sizeof pathBytes);
    const std::string path(reinterpret_cast<const char*>(pathBytes));
    // Used on each failure after this point, so that no empty movie stays in the project. The
    // error code form of remove does not throw, and the reason for the failed start is still told.
    auto removeFile = [&path] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    };
    OSType dataRefType = 0;
    if (KXCreateMovieStorageForFLRef(&file, FourCC("MooV"), 0, createMovieFileDeleteCurFile, &mRecordingStorage,
                                     &mRecordingMovie, &mRecordingDataRef, &dataRefType) != noErr) {
        // The creation may have got partway, so its pieces are freed before the file is removed
        // from under them.
        disposeRecordingStorage();
        removeFile();
        WebRecordingFailed("did not start", ioErr);
        return;
    }
    if (const ComponentResult handed =
            SGSetDataRef(mSeqGrabber, mRecordingDataRef, dataRefType, seqGrabToDisk | seqGrabAppendToFile);
        handed != noErr) {
        disposeRecordingStorage();
        removeFile();
        WebRecordingFailed("did not start", handed);
        return;
    }

    // The time limit: about 50,000 KB of the volume stay free.
    const int64_t seconds = KXWebCameraRecordSeconds(RKGetVolumeFreeBytes(RKGetProject()->projectFile.vRefNum));
    // The grabber counts in ticks of a sixtieth of a second: 100 seconds are passed as 6000. When
    // the limit is reached, SGIdle returns kSGRecordTimeLimitErr and idleWebCamera ends the
    // recording.
    SGSetMaximumRecordTime(mSeqGrabber, static_cast<unsigned long>(seconds * 60));

    // The grabber moves from the preview port to the offscreen world at full frame size. From now
    // on the view's port is filled by KXSGRecordingDataProc. Each step runs only if the one before
    // it succeeded.
    ComponentResult started = SGSetGWorld(mSeqGrabber, mOffscreenGWorldPtr);
    if (started == noErr)
        started = SGSetChannelBounds(mVideoChannel, &mOffscreenRect);
    if (started == noErr)
        started = SGStartRecord(mSeqGrabber);
    if (started != noErr) {
        if (TracingWebCamera())
            std::fprintf(stderr, "camera: web camera would not record (%d)\n", static_cast<int>(started));
        // The way back to the preview: stop, port, bounds, start. The storage and the file go
        // after that, when the grabber has been stopped and no longer writes to them.
        SGStop(mSeqGrabber);
        SGSetGWorld(mSeqGrabber, mPreviewWorld);
        const Rect r = viewRectAsInkwell();
        const Rect local{0, 0, static_cast<int16_t>(r.bottom - r.top), static_cast<int16_t>(r.right - r.left)};
        imSeqGrabberViewSGSetChannelBounds(&local);
        startSequenceGrabber();
        disposeRecordingStorage();
        removeFile();
        WebRecordingFailed("did not start", started);
        return;
    }
    // Set after the grabber has really started. These flags keep the preview port from being
    // replaced and let the callback draw, so a failed start must not leave them on.
    gCaptureRecording = 1;
    RKSetWebCameraRecording(true);
    state.recordingStartTime = KXNowSeconds();

    // The clip grows while the recording runs.
    _RKClip* clip = KXCreateClip(true);
    // The grabber is already recording, so returning alone would leave it running. toggleCapture
    // ends it; with no clip, endWebCameraRecording just restores the preview.
    if (clip == nullptr) {
        toggleCapture(this);
        return;
    }
    clip->kind = kRKFileClip;
    std::string name = std::filesystem::path(path).stem().string();
    RKSetClipName(LMString::string(name).get(), clip);
    RKSetClipFileFromFLRef(clip, &file);
    clip->shelfX = -1;
    clip->shelfY = -1;
    mNewClip = clip;
    _RKProject* project = RKGetProject();
    // The list is chosen once: the recording ends in the list it began in,
    // whatever the preference says by then.
    mRecordingToTimeline = KXPreferences::shouldImportToTimeline();
    _RKClip** list = mRecordingToTimeline ? &project->timelineClips : &project->shelfClips;
    RKAppendClip(list, clip);
    RKSelectNothing();
    RKSelectListItem(clip);
    RKGetCurrentSelection();

    // The clip's picture: the recording's first picture, taken once the
    // grabber has drawn it (the preview may have just started again).
    mThumbnailPending = clip->thumbnailWorld == nullptr;
    mThumbnailFromWideSwitch = switchedOnWideDisplay;
    KXNotifyListChangedAddedItem(list, clip);
    if (TracingWebCamera())
        std::fprintf(stderr, "camera: web camera recording into %s\n", path.c_str());
}

void KXSeqGrabberView::finishWebCameraRecording()
{
    // Either sign is enough: a clip still held without the flag would leave mNewClip pointing into
    // a project that is about to go.
    if (!RKIsWebCameraRecording() && mNewClip == nullptr)
        return;
    if (TracingWebCamera())
        std::fprintf(stderr, "camera: web camera recording ends before the project goes\n");
    // Both kinds of failure are caught and logged, so that saving, closing or quitting can go on.
    try {
        endWebCameraRecording();
    } catch (const RKException& failure) {
        std::fprintf(stderr, "Torvel: the web camera's recording did not end cleanly: %s\n",
                     failure.errorMessage ? failure.errorMessage : "failure");
    } catch (const LMException& failure) {
        std::fprintf(stderr, "Torvel: the web camera's recording did not end cleanly: %s\n", failure.what());
    }
    // Whatever happened, nothing points at the project's records any more.
    gCaptureRecording = 0;
    RKSetWebCameraRecording(false);
    mNewClip = nullptr;
    KXWebCameraState().recordingStartTime = 0.0;
    if (mImportButton)
        mImportButton->setState(0);
    if (TracingWebCamera())
        std::fprintf(stderr, "camera: capture stopped\n");
}

void KXSeqGrabberView::endWebCameraRecording()
{
    // Decided before the grabber is stopped, so that the window and the conversion further down
    // follow the same answer.
    const bool transcode = willNeedTranscode();
    // The conversion has a progress window of its own, open from the end of
    // the recording to the converted clip.
    LMRef<KXImportController> converter;
    if (transcode) {
        converter = LMMake<KXImportController>();
        converter->setTitleText(KXLocalizedString("TranscodingProgressTitle").get());
        converter->setUpperText(KXLocalizedString("TranscodingProgressPreparing").get());
        converter->showWindow();
        if (TracingWebCamera())
            std::fprintf(stderr, "camera: conversion window open\n");
    }
    // Called on every way out. The reference is cleared after the first call, so a second one does
    // nothing.
    auto closeConverter = [&converter] {
        if (converter) {
            converter->closeWindow();
            converter = nullptr;
            if (TracingWebCamera())
                std::fprintf(stderr, "camera: conversion window closed\n");
        }
    };
    // Cleared before SGStop, so that pictures delivered while the grabber stops are no longer
    // drawn, and so that setting the bounds below wipes the port again.
    gCaptureRecording = 0;
    RKSetWebCameraRecording(false);
    SGRecordedFrameCounts counts;
    bool counted = false;
    if (mSeqGrabber) {
        std::lock_guard hold(KXGrabberLock());
        // The counts are read after the stop, when they are final. The grabber then returns to the
        // preview port, and the storage is let go after that, as the grabber writes to it until it
        // has stopped.
        SGStop(mSeqGrabber);
        counted = SGGetRecordedFrameCounts(mSeqGrabber, &counts) == noErr;
        SGSetGWorld(mSeqGrabber, mPreviewWorld);
    }
    disposeRecordingStorage();
    if (counted) {
        if (TracingWebCamera())
            std::fprintf(stderr,
                         "camera: web camera recorded %lld frames, %lld repeated, %lld late, %lld pictures missed\n",
                         static_cast<long long>(counts.frames), static_cast<long long>(counts.repeated),
                         static_cast<long long>(counts.late), static_cast<long long>(counts.missed));
        mPicturesLost = counts.lost();
    }
    const Rect r = viewRectAsInkwell();
    const Rect local{0, 0, static_cast<int16_t>(r.bottom - r.top), static_cast<int16_t>(r.right - r.left)};
    // A grabber that is gone counts as success, so the clip is still finished. If the bounds are
    // refused, the conversion, the undo step and the restart of the preview are all skipped.
    const int16_t bounded = mSeqGrabber ? imSeqGrabberViewSGSetChannelBounds(&local) : int16_t{noErr};
    if (bounded != noErr) {
        // The clip and its file stay as they are.
        closeConverter();
        KXWebCameraState().recordingStartTime = 0.0;
        mNewClip = nullptr;
        return;
    }
    KXWebCameraState().recordingStartTime = 0.0;
    _RKClip* clip = mNewClip;
    // Let go of before the conversion, so that an idle step no longer sets the out point of this
    // clip, which may be disposed below.
    mNewClip = nullptr;
    _RKProject* project = RKGetProject();
    _RKClip** list = mRecordingToTimeline ? &project->timelineClips : &project->shelfClips;
    if (clip == nullptr || clip->clipFileRef == nullptr) {
        closeConverter();
        startSequenceGrabber();
        return;
    }
    uint8_t pathBytes[4096] = {};
    FLRefMakePath(&clip->clipFileRef->fileRef, pathBytes, sizeof pathBytes);
    const std::string path(reinterpret_cast<const char*>(pathBytes));
    std::string name = std::filesystem::path(path).filename().string();

    // Stays true unless a conversion has succeeded, so that a failed conversion does not cost the
    // user the recording.
    bool keepRecording = true;
    if (transcode) {
        if (TracingWebCamera())
            std::fprintf(stderr, "camera: web camera converting %s\n", path.c_str());
        const LMPoint location{static_cast<float>(clip->shelfX), static_cast<float>(clip->shelfY)};
        // The callback is given the path at which the recording now lies and answers whether a
        // clip came of it. Failures become false here and do not leave the callback as exceptions.
        const KXTranscodeResult result = KXTranscodeRecording(path, [&](const std::string& moved) {
            RKSelectNothing();
            try {
                LMRef<LMString> movedPath = LMString::string(moved);
                Movie movie = KXOpenMovieFileAtPath(movedPath.get());
                if (movie == nullptr) {
                    // A file that does not open as a movie is imported by its name instead; an
                    // empty result counts as failure.
                    const KXImportResults made = converter->importFilenames(
                        {KXImportItem::path(moved)}, 0, list, nullptr, location,
                        std::vector<std::string>{std::filesystem::path(moved).stem().string()});
                    return !made.empty();
                }
                // The movie in the project's time scale, its sound and
                // picture of one length, converted as it is now.
                SetMovieTimeScale(movie, KXGetVideoTimescale());
                const bool trimmed = KXTrimLongerTrack(movie);
                if (TracingWebCamera())
                    std::fprintf(stderr, "camera: web camera tracks %s\n", trimmed ? "of one length" : "left as they are");
                // The import gives no result here, so success is read from the list: 4 items
                // before and 5 after mean that a clip was made, 4 and 4 that none was.
                const size_t before = RKCountListItems(*list);
                LMRef<LMURL> url = LMURL::fileURLWithPath(moved);
                try {
                    converter->importMovie(movie, url.get(), list, nullptr, location);
                } catch (...) {
                    // The movie is disposed on this path too, and the exception passed on to the
                    // handlers below, which turn it into false.
                    KXDisposeMovie(&movie);
                    throw;
                }
                KXDisposeMovie(&movie);
                // The clip the conversion made is the list's new item.
                return RKCountListItems(*list) > before;
            } catch (const RKException&) {
                return false;
            } catch (const LMException&) {
                return false;
            }
        });
        if (result.outcome == KXTranscodeOutcome::Converted) {
            keepRecording = false;
            // The converted clip takes the place of the recorded one. The old clip leaves the list
            // before it is freed, and its file reference is detached and set to null before being
            // disposed, so that DisposeClip does not meet a freed one. The clip must not be
            // touched after this.
            RKRemoveListItem(list, clip);
            KXNotifyListChanged(list);
            _RKClipFileRef* ref = clip->clipFileRef;
            RKRemoveClipFileRef(ref);
            clip->clipFileRef = nullptr;
            RKCloseClipFileForks(ref);
            RKDisposeClipFileRef(ref);
            DisposeClip(clip);
        } else if (TracingWebCamera()) {
            std::fprintf(stderr, "camera: web camera conversion failed; the recording is kept\n");
        }
    }
    if (keepRecording) {
        try {
            // The length guessed from the clock while recording gives way to what the file holds:
            // the clip runs from 0 to the counted end. If the count cannot be read, the clip keeps
            // its last guessed length.
            RKRereadClipMediaFrameCount(clip);
            const int64_t count = RKUpdateClipMediaTime(clip);
            RKChangeClipInOutPoints(clip, 0, count);
        } catch (const RKException& failure) {
            if (TracingWebCamera())
                std::fprintf(stderr, "camera: web camera clip length unread (%d)\n", failure.osStatus);
        }
        // The file may have been opened several times, so it is closed until the count is 0. The
        // loop relies on each close lowering openCount.
        while (clip->clipFileRef->openCount > 0)
            RKCloseClipFileForks(clip->clipFileRef);
        KXNotifyListChanged(list);
    }
    closeConverter();
    // Recorded when the list holds its final clip, recorded or converted, so that the step does
    // not catch the half-finished state. The preview starts again after that.
    RKRecordUndoStep(14);
    startSequenceGrabber();
    if (TracingWebCamera())
        std::fprintf(stderr, "camera: web camera recording ended (%s)\n", name.c_str());
}
