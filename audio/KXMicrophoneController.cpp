/*
 * Runs the voice-over microphone: a level meter fed by the default input device, and a recorder
 * that captures sound into a new clip's file. Both keep their state in file-level variables, so
 * there is one meter and one recording at a time. Metering goes from beginMicListener through
 * resetDefaultMic to beginMicIdle, after which micInput hands levels to the host's view. Recording
 * goes from RKStartMicrophoneRecording, which makes the clip and its file, to startRecording,
 * whose timer drives micRecord until RKStopMicrophoneRecording ends it. The host must be set
 * first, since beginMicListener does nothing without one.
 */
#include "audio/KXMicrophoneController.h"

#include "audio/KXMicrophoneView.h"
#include "audio/RecordButtonView.h"
#include "core/KXFileBridge.h"
#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "media/KXVideoFactory.h"
#include "media/RKDiskManager.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "shell/KXMainAppDelegate.h"
#include "shell/KXMainWindowServices.h"
#include "shell/PlayControlView.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Metering.
KXMicrophoneHost* gHost = nullptr;
// Null when there is no default input. It can also hold a device of identifier 0, which
// beginMicIdle and endMicIdle leave alone.
std::unique_ptr<AudioHWDevice> gDefaultMic;
bool gListening = false;

// Recording.
bool gRecording = false;
// Set from startRecording until stopRecording and not freed by either: the clip was put on the
// project's audio clip list before recording began.
_RKAudioClip* gRecordingClip = nullptr;
SeqGrabComponent gGrabber = nullptr;
SGChannel gSoundChannel = nullptr;
LMRef<LMTimer> gRecordingTimer;
// Seconds since the reference date. updateClip measures the growing clip from here while no
// finished file can be asked for its length.
double gStartTime = 0;
// The storage, the movie and the data reference are made together by one call in startRecording
// and released together by disposeStorage.
DataHandler gMovieStorage = nullptr;
Movie gStorageMovie = nullptr;
Handle gDataRef = nullptr;

constexpr const char* kMicModule = "KXMicrophoneController";

void hostCall(const std::function<void(KXMicrophoneHost&)>& call)
{
    if (gHost)
        call(*gHost);
}

// The text a grabber failure raises: "[class selector]" filled in.
[[noreturn]] void raiseSetupFailure(const char* selector, const char* what)
{
    LMRef<LMString> where = LMString::stringWithFormat("[%s %s]", "KXMicrophoneController", selector);
    LMException::raise(LMGenericException, what, where.get());
}

// Closes the grabber and its channel (each recording has its own pair).
void closeGrabber()
{
    if (gGrabber) {
        // The channel belongs to the grabber, so it has to go while the component is still open.
        // Clearing both pointers afterwards makes a repeated call harmless.
        if (gSoundChannel)
            SGDisposeChannel(gGrabber, gSoundChannel);
        CloseComponent(gGrabber);
    }
    gSoundChannel = nullptr;
    gGrabber = nullptr;
}

void disposeStorage()
{
    // The movie goes before the storage it was created in. Each part is tested on its own, because
    // a failed start may have made only some of them.
    if (gStorageMovie)
        RKMediaLayer().KXDisposeMovie(gStorageMovie);
    if (gMovieStorage)
        CloseMovieStorage(gMovieStorage);
    if (gDataRef)
        DisposeHandle(gDataRef);
    gStorageMovie = nullptr;
    gMovieStorage = nullptr;
    gDataRef = nullptr;
}

double frameRate()
{
    KXVideoFormat* format = KXVideoFactory::format();
    // Zero stands for no known format. startRecording then falls back to 30 ticks a second, and
    // updateClip counts 0 frames.
    return format ? format->getFrameRate() : 0.0;
}

} // namespace

KXMicrophoneController* KXMicrophoneController::sharedInstance()
{
    // Never deleted, so the pointer that the recording timer's closure captures stays valid for
    // the life of the process.
    static auto* controller = new KXMicrophoneController();
    return controller;
}

void KXMicrophoneController::setHost(KXMicrophoneHost* host)
{
    gHost = host;
}

// ---- Metering ----

bool KXMicrophoneController::audioTabSelected()
{
    return gHost && gHost->audioTabSelected();
}

bool KXMicrophoneController::isListening()
{
    return gListening;
}

AudioHWDevice* KXMicrophoneController::defaultMic()
{
    return gDefaultMic.get();
}

void KXMicrophoneController::beginMicListener()
{
    if (!audioTabSelected() || gListening)
        return;
    try {
        AudioHWSystem::addPropertyListener(kAudioPropertyWildcardPropertyID, &micListener, nullptr);
        // Set once the listener is registered but before the device is looked up. If that lookup
        // throws, the registration still stands and endMicListener will still remove it.
        gListening = true;
        resetDefaultMic();
    } catch (const SNException&) {
        // No hardware to listen to: the same as no input device.
        deleteDefaultMic();
    }
    if (gDefaultMic)
        beginMicIdle();
    else
        disableMicButton();
}

void KXMicrophoneController::endMicListener()
{
    if (!gListening)
        return;
    // A failure to unregister is swallowed so that the device is still stopped and released below.
    try {
        AudioHWSystem::removePropertyListener(kAudioPropertyWildcardPropertyID, &micListener);
    } catch (const SNException&) {
    }
    // Must come before deleteDefaultMic, because stopping the device needs the identifier held in
    // gDefaultMic.
    endMicIdle();
    deleteDefaultMic();
    gListening = false;
}

void KXMicrophoneController::resetDefaultMic()
{
    // Dropped first, so a host call that throws below leaves no device rather than the old one. A
    // running device must have been stopped with endMicIdle before this, or its identifier is lost
    // while micInput is still installed.
    deleteDefaultMic();
    const AudioDeviceID device = AudioHWSystem::defaultInputDevice();
    if (device == kAudioDeviceUnknown)
        return;
    // A device missing from the list gives a device object of identifier 0,
    // for which metering does not start.
    gDefaultMic = std::make_unique<AudioHWDevice>(AudioHWSystem::deviceAtIndex(
        static_cast<uint32_t>(AudioHWSystem::indexOfDevice(device))));
}

void KXMicrophoneController::deleteDefaultMic()
{
    gDefaultMic.reset();
}

void KXMicrophoneController::beginMicIdle()
{
    if (!gDefaultMic || gDefaultMic->identifier() == kAudioDeviceUnknown)
        return;
    hostCall([](KXMicrophoneHost& host) {
        if (RecordButtonView* button = host.micRecordButton())
            button->setEnabled(true);
    });
    const AudioDeviceID device = gDefaultMic->identifier();
    // The start is tried only if micInput was installed. When either call fails the procedure is
    // taken out again, so that a failed start does not leave it registered.
    if (AudioDeviceAddIOProc(device, &micInput, nullptr) != 0 || AudioDeviceStart(device, &micInput) != 0) {
        // The device went away between the question and the start.
        AudioDeviceRemoveIOProc(device, &micInput);
        disableMicButton();
    }
}

void KXMicrophoneController::endMicIdle()
{
    if (gDefaultMic && gDefaultMic->identifier() != kAudioDeviceUnknown) {
        // The device is stopped before its procedure is removed, the reverse of the order in
        // beginMicIdle.
        AudioDeviceStop(gDefaultMic->identifier(), &micInput);
        AudioDeviceRemoveIOProc(gDefaultMic->identifier(), &micInput);
    }
    disableMicButton();
}

void KXMicrophoneController::disableMicButton()
{
    hostCall([](KXMicrophoneHost& host) {
        if (RecordButtonView* button = host.micRecordButton())
            button->setEnabled(false);
    });
    // Drops the meter to zero, which would otherwise stay at the last level heard.
    setNextValue(0.0f);
}

void KXMicrophoneController::setNextValue(float level)
{
    if (!gHost)
        return;
    if (KXMicrophoneView* view = gHost->audioMicrophoneView())
        view->setLevel(level);
}

OSStatus KXMicrophoneController::micListener(AudioHardwarePropertyID property, void*)
{
    // The registration is for the wildcard property, so other hardware changes arrive here too and
    // are passed over.
    if (property != kAudioHardwarePropertyDefaultInputDevice)
        return 0;
    // Heard on the hardware's thread; the change is made on the main thread.
    LMPerformOnMainThread(
        [] {
            // Listening may have ended between the notice and this call. Going on would start a
            // device that endMicListener has already finished with.
            if (!gListening)
                return;
            // Stops the old device while gDefaultMic still names it, and disables the button. Only
            // beginMicIdle enables it again, so with no new device it stays disabled.
            endMicIdle();
            try {
                resetDefaultMic();
            } catch (const SNException&) {
                deleteDefaultMic();
            }
            if (gDefaultMic)
                beginMicIdle();
        },
        false);
    return 0;
}

// Takes the loudest sample over all buffers and channels, looking at one frame in 32, and puts it
// on a logarithmic scale. A peak of 1.0 gives 1.0, 0.5 gives about 0.83, and anything below about
// 0.018 gives 0. The samples must be interleaved 32-bit floats. There is no upper limit: a peak of
// 2.0 gives about 1.17.
float KXMicrophoneController::levelOfInput(const AudioBufferList* input)
{
    float peak = 0.0f;
    if (input) {
        for (uint32_t b = input->mNumberBuffers; b-- > 0;) {
            const AudioBuffer& buffer = input->mBuffers[b];
            // Zero channels would make the frame count below divide by zero.
            if (buffer.mNumberChannels == 0 || !buffer.mData)
                continue;
            const auto* samples = static_cast<const float*>(buffer.mData);
            // Four bytes to a sample: 4096 bytes in 2 channels are 512 frames, of which 16 are
            // looked at.
            const uint32_t frames = buffer.mDataByteSize / (buffer.mNumberChannels * 4);
            for (uint32_t f = 0; f < frames; f += 32)
                for (uint32_t c = 0; c < buffer.mNumberChannels; ++c)
                    peak = std::fmax(peak, std::fabs(samples[f * buffer.mNumberChannels + c]));
        }
    }
    // Silence is handled apart because the logarithm of 0 is minus infinity. An infinite sample
    // gives an infinite level, which the next line turns into 0.
    const float level = peak > 0.0f ? 1.0f + 0.25f * std::log(peak) : 0.0f;
    return level < 0.0f || !std::isfinite(level) ? 0.0f : level;
}

OSStatus KXMicrophoneController::micInput(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* input,
                                          const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void*)
{
    setNextValue(levelOfInput(input));
    return 0;
}

// ---- Recording ----

Component KXMicrophoneController::findSGComponent()
{
    // The zero fields match anything, so only the type and the manufacturer narrow the search, and
    // the null start takes the first match.
    const ComponentDescription looking{SeqGrabComponentType, 0, kPlatformManufacturer, 0, 0};
    return FindNextComponent(nullptr, &looking);
}

void KXMicrophoneController::configureSGComponent()
{
    Component component = findSGComponent();
    if (!component)
        raiseSetupFailure("configureSGComponent", "%@ FindNextComponent failed.");
    gGrabber = OpenComponent(component);
    if (!gGrabber)
        raiseSetupFailure("configureSGComponent", "%@ OpenComponent failed.");
    // gGrabber is already set when this raises, so the handler in startRecording can close it.
    if (const ComponentResult status = SGInitialize(gGrabber))
        LMException::raise(LMGenericException, "SGInitialize failed:%d", status);
}

void KXMicrophoneController::configureSGAudioChannel()
{
    if (SGNewChannel(gGrabber, SGSoundChannelType, &gSoundChannel) != noErr)
        return;
    std::string name;
    // A device that cannot be asked leaves the name empty, and the empty name is then passed on as
    // the driver.
    try {
        const AudioDeviceID device = AudioHWSystem::defaultInputDevice();
        if (device != kAudioDeviceUnknown)
            name = AudioHWDevice(device).name();
    } catch (const SNException&) {
    }
    // A Pascal string: a length byte, then the characters. "Mic" becomes 3, 'M', 'i', 'c'. Names
    // are cut at 255 bytes so that they fit behind the length byte.
    unsigned char driver[256] = {};
    driver[0] = static_cast<unsigned char>(std::min<size_t>(name.size(), 255));
    std::memcpy(driver + 1, name.data(), driver[0]);
    if (const ComponentResult status = SGSetSoundInputDriver(gSoundChannel, driver))
        LMException::raise(LMGenericException, "SGSetSoundInputDriver failed:%d", status);
    if (const ComponentResult status = SGSetChannelUsage(gSoundChannel, seqGrabRecord))
        LMException::raise(LMGenericException, "SGSetChannelUsage failed:%d", status);
}

void KXMicrophoneController::startRecording(_RKAudioClip* clip)
{
    gRecordingClip = clip;
    try {
        // Releases whatever grabber is still open, since the calls below overwrite both pointers.
        closeGrabber();
        configureSGComponent();
        configureSGAudioChannel();
        OSType dataRefType = 0;
        const OSErr status = KXCreateMovieStorageForFLRef(&clip->clipFile->fileRef, kSGMovieCreator, 0,
                                                          createMovieFileDeleteCurFile, &gMovieStorage, &gStorageMovie,
                                                          &gDataRef, &dataRefType);
        // A recording without a file to go into is a failure, not an empty clip.
        if (status != noErr)
            RKThrowFailure(kRKSoundInputFailure, status, "FAILED TO CREATE THE RECORDING'S MOVIE STORAGE", kMicModule,
                           __LINE__);
        // Needs both the open grabber and the data reference just made, and has to precede
        // SGStartRecord so that the sound goes to the clip's file.
        if (const ComponentResult set = SGSetDataRef(gGrabber, gDataRef, dataRefType, seqGrabToDisk | seqGrabAppendToFile))
            RKThrowFailure(kRKSoundInputFailure, set, "FAILED TO POINT THE GRABBER AT THE RECORDING", kMicModule,
                           __LINE__);
        if (const ComponentResult started = SGStartRecord(gGrabber))
            LMException::raise(LMGenericException, "SGStartRecord failed:%d", started);
    } catch (...) {
        // Undoes whatever part of the setup was reached, then passes the failure on. No timer
        // needs stopping, as it is made only after this block has succeeded.
        closeGrabber();
        disposeStorage();
        gRecordingClip = nullptr;
        throw;
    }
    // Read after the grabber has started, so the time spent on setup does not count towards the
    // clip's length.
    gStartTime = LMDate::timeIntervalSinceReferenceDateNow();
    const double rate = frameRate();
    KXMicrophoneController* target = sharedInstance();
    // Ticks once per video frame: every 0.04 seconds at 25 frames a second, or every thirtieth of
    // a second when the rate is unknown.
    gRecordingTimer = LMTimer::scheduledTimerWithTimeInterval(
        rate > 0 ? 1.0 / rate : 1.0 / 30, [target](LMTimer* timer) { target->micRecord(timer); }, true);
}

void KXMicrophoneController::micRecord(LMTimer*)
{
    if (!gGrabber || !gRecordingClip)
        return;
    // Each tick gives the grabber time to work, so recording depends on the timer continuing to
    // fire.
    if (const ComponentResult status = SGIdle(gGrabber)) {
        // The grabber cannot go on: the recording ends with what it has.
        RKStopMicrophoneRecording();
        // Raised after the stop, when the recording state is already cleared. If the stop itself
        // raises, that failure is the one the caller sees.
        LMException::raise(LMGenericException, "SGIdle failed:%d", status);
    }
    // With no file given, the length comes from the clock.
    updateClip(gRecordingClip, nullptr);
}

void KXMicrophoneController::updateClip(_RKAudioClip* clip, const FLRef* file)
{
    if (!clip)
        return;
    // During recording the length is the time since gStartTime. At the stop, the file's own
    // duration replaces that estimate.
    const double seconds =
        file ? RKGetAudioFileDuration(file) : LMDate::timeIntervalSinceReferenceDateNow() - gStartTime;
    // A length of zero leaves the clip with the values of its last update.
    if (seconds == 0)
        return;
    clip->durationSeconds = seconds;
    // Part frames are dropped: 2.5 seconds at 29.97 frames a second is 74.925, stored as 74.
    const auto out = static_cast<int64_t>(seconds * frameRate());
    RKSetAudioClipOutPoint(clip, out);
    clip->trimmedEndFrame = static_cast<int32_t>(out);
    if (clip->clipFile)
        RKSetClipFileFrameCount(clip->clipFile, out);
    // Keeps the play head at the growing end of the clip: a start at frame 100 and 74 frames put
    // it at 174. With no whole frame yet it stays where it is.
    if (out != 0)
        RKTimeline().setPlayHeadWithoutSender(static_cast<int32_t>(clip->startFrame + out));
    LMRef<LMObject> key(RKMusicTrackKey());
    LMNotificationCenter::defaultCenter().postNotificationName(RKListChangedNotification, key);
}

void KXMicrophoneController::stopRecording()
{
    ComponentResult stopped = noErr;
    // The status is kept and raised only at the end, so a failed stop still releases the timer,
    // grabber and storage and still announces the clip.
    if (gGrabber)
        stopped = SGStop(gGrabber);
    if (gRecordingTimer) {
        // Invalidated before the grabber is closed, so no further tick asks for it to be idled.
        gRecordingTimer->invalidate();
        gRecordingTimer = nullptr;
    }
    _RKAudioClip* clip = gRecordingClip;
    closeGrabber();
    // After a failed stop the file is not consulted, and the clip keeps the clock-based length
    // from its last tick.
    if (clip && clip->clipFile && stopped == noErr) {
        const OSType type = RKGetFileType(&clip->clipFile->fileRef);
        // Four question marks stand for an unknown type, in which case the type already on the
        // clip is kept.
        if (type != FourCC("????"))
            clip->clipFile->fileType = type;
        updateClip(clip, &clip->clipFile->fileRef);
    }
    if (clip) {
        // The clip travels as its address in a number, so an observer has to cast it back and
        // gains no ownership of it.
        auto address = LMNumber::numberWithInteger(static_cast<int64_t>(reinterpret_cast<intptr_t>(clip)));
        LMNotificationCenter::defaultCenter().postNotificationName("AudioClipImported", address);
        if (clip->clipFile)
            RKShell().KXMarkFileRefAsMachineGenerated(&clip->clipFile->fileRef);
    }
    gRecordingClip = nullptr;
    disposeStorage();
    if (stopped != noErr)
        LMException::raise(LMGenericException, "SGStop failed:%d", stopped);
}

double KXMicrophoneController::startTime()
{
    return gStartTime;
}

// Moves the point from which updateClip measures a running recording, in seconds since the
// reference date.
void KXMicrophoneController::setStartTime(double seconds)
{
    gStartTime = seconds;
}

LMTimer* KXMicrophoneController::recordingTimer()
{
    return gRecordingTimer.get();
}

_RKAudioClip* KXMicrophoneController::recordingClip()
{
    return gRecordingClip;
}

SeqGrabComponent KXMicrophoneController::grabber()
{
    return gGrabber;
}

void KXMicrophoneController::toggleMicRecord(RecordButtonView* sender)
{
    if (!sender)
        return;
    // The button has changed its state before this runs: "started" asks for a recording to begin,
    // and any other state asks for it to end.
    if (sender->state() == "started") {
        // Songbank and monitor playback are stopped first so that neither runs on under the voice.
        LMNotificationCenter::defaultCenter().postNotificationName(KXStopSongbankPlaybackNotification);
        KXMainWindowServices& window = KXMainWindowNeighbours();
        if (window.monitorIsPlaying())
            window.monitorStop(nullptr);
        try {
            RKStartMicrophoneRecording();
        } catch (...) {
            // The button shows what happened: nothing records.
            sender->setState("stopped");
            // Passed on after the button is reset, so the caller still learns why nothing was
            // recorded.
            throw;
        }
    } else {
        RKStopMicrophoneRecording();
    }
}

// ---- The entry points ----

void RKStartMicrophoneRecording()
{
    if (gRecording)
        return;
    // Taken before the clip is created and the selection changes.
    RKRecordUndoStep(kRKRecordVoiceUndoKind);
    _RKProject* project = RKGetProject();
    const double free = RKGetVolumeFreeBytes(project->projectFile.vRefNum);
    // Free space exactly equal to the minimum is refused too.
    if (free <= kRKMinimumRecordingFreeBytes) {
        LMRef<LMString> format = RKShell().localizedString("kAlertDiskSpaceTooLowToRecord");
        // Without a localized text the panel shows the bare number of free bytes.
        LMRef<LMString> message = LMString::stringWithFormat(format ? format->utf8().c_str() : "%.0f", free);
        RKShell().KXRunAlertPanel(LMString::string("").get(), message.get(), nullptr, nullptr, nullptr);
        return;
    }
    _RKAudioClip* clip = nullptr;
    try {
        clip = RKCreateAudioClip();
    } catch (const RKException&) {
        // An exception and a null result are treated alike, both ending in the failure thrown
        // below.
        clip = nullptr;
    }
    if (!clip)
        RKThrowFailure(kRKProgrammerFailure, 0, "RKCreateAudioClip Failed in AudioBarReceiveHandler",
                       "UNKNOWN MODULE");
    try {
        RKDeselectShelfClips(true);
        RKDeselectTimelineClips(true);
        RKSetCameraMode(0);
        clip->track = kRKVoiceTrack;
        clip->flags |= 0x10;
        // The clip begins at the play head with no length. updateClip extends it as the sound
        // comes in.
        clip->startFrame = project->playHead;
        clip->inPoint = 0;
        clip->trimmedStartFrame = 0;
        clip->trimmedEndFrame = 0;
        clip->durationSeconds = 0.0;
        RKAddAudioClipToList(&project->audioClips, clip);
        RKSelectNothing();
        RKSelectListItem(clip);
        RKGetCurrentSelection();
        try {
            LMRef<LMString> base = RKShell().localizedString("baseClipNameVoice");
            FLRef file{};
            FLSpec spec{};
            RKThrowIfOSErr(KXCreateProjectMediaFile(base.get(), &file, &spec, FourCC("Qlmk"), FourCC("MooV")),
                           kMicModule, __LINE__, nullptr);
            RKSetAudioClipFile(clip, &file, FourCC("MooV"));
        } catch (...) {
            // The clip leaves the list, and the change is announced, before it is disposed of, so
            // that those who read the list on the notice do not find a freed clip.
            RKRemoveAudioClipFromList(&project->audioClips, clip);
            KXNotifyListChanged(&project->audioClips);
            DisposeAudioClip(clip);
            throw;
        }
        uint8_t path[4096] = {};
        RKThrowIfOSErr(FLRefMakePath(&clip->clipFile->fileRef, path, sizeof path), kMicModule, __LINE__, nullptr);
        // The clip is named after its file without folder or extension: "/Media/Voice 1.mov" gives
        // "Voice 1". A name with no slash or no dot is kept whole at that end, because npos + 1
        // wraps to 0 and npos as a length takes everything.
        std::string name(reinterpret_cast<const char*>(path));
        name = name.substr(name.find_last_of('/') + 1);
        name = name.substr(0, name.find_last_of('.'));
        RKSetAudioClipName(LMString::string(name).get(), clip);
        KXMicrophoneController::startRecording(clip);
        // Set only once startRecording has returned, so after a failed start
        // RKStopMicrophoneRecording finds nothing to stop.
        gRecording = true;
    } catch (const RKException&) {
        // The two known kinds of failure pass through with their own text. Others, such as an
        // SNException, become an RKThrowFailure call below.
        throw;
    } catch (const LMException&) {
        throw;
    } catch (...) {
        RKThrowFailure(kRKOSStatusFailure, 9, "FAILED TO BEGIN RECORDING FROM MICROPHONE");
    }
}

void RKStopMicrophoneRecording()
{
    // Done before the test for a recording, so every call enables the controls, even when nothing
    // is being recorded.
    if (PlayControlView* controls = PlayControlView::sharedInstance())
        controls->setControlsEnabled(true);
    if (!gRecording)
        return;
    // Cleared before the work below, which can raise and which posts notifications. A second stop
    // arriving meanwhile returns at the test above.
    gRecording = false;
    // A stop that did not come from the button (saving, quitting, a grabber
    // failure) leaves it showing no recording.
    hostCall([](KXMicrophoneHost& host) {
        RecordButtonView* button = host.micRecordButton();
        if (button && button->state() == "started")
            button->setState("stopped");
    });
    KXMicrophoneController::stopRecording();
}

bool RKIsMicrophoneRecording()
{
    return gRecording;
}
