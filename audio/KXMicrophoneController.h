#pragma once
// The microphone: the default input device followed through a hardware
// listener, its live level handed to the meter, and the voice-over
// recording that the record button starts and stops (the sequence grabber,
// its timer and the clip growing with the recording). Class operations on
// the main thread, except the listener and the input callback, which the
// hardware calls on its own threads.
#include "audio/AudioHW.h"
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/sound/SequenceGrabber.h"

#include <cstdint>
#include <memory>

class KXMicrophoneView;
class RecordButtonView;

// What the metering asks of the program around it: whether the audio pane
// is the selected pane, and where the meter and the record button are.
class KXMicrophoneHost {
public:
    virtual ~KXMicrophoneHost() = default;
    virtual bool audioTabSelected() = 0;
    virtual KXMicrophoneView* audioMicrophoneView() = 0;
    virtual RecordButtonView* micRecordButton() = 0;
};

class KXMicrophoneController : public LMObject {
public:
    KXMicrophoneController() = default;
    static KXMicrophoneController* sharedInstance();
    static void setHost(KXMicrophoneHost* host);

    // ---- Metering ----
    static void beginMicListener();
    static void endMicListener();
    static bool audioTabSelected();
    static void resetDefaultMic();
    static void deleteDefaultMic();
    static void beginMicIdle();
    static void endMicIdle();
    static void disableMicButton();
    static void setNextValue(float level);
    static bool isListening();
    static AudioHWDevice* defaultMic();
    // The level of one input buffer list: 1 + ln(peak) / 4 over the first
    // frame of every 32, 0 for a peak of exp(-4) or less.
    static float levelOfInput(const AudioBufferList* input);
    // The hardware's calls.
    static OSStatus micListener(AudioHardwarePropertyID property, void* clientData);
    static OSStatus micInput(AudioDeviceID device, const AudioTimeStamp* now, const AudioBufferList* input,
                             const AudioTimeStamp* inputTime, AudioBufferList* output,
                             const AudioTimeStamp* outputTime, void* clientData);

    // ---- Recording ----
    static Component findSGComponent();
    static void configureSGComponent();
    static void configureSGAudioChannel();
    static void startRecording(_RKAudioClip* clip);
    void micRecord(LMTimer* timer);
    static void stopRecording();
    // The clip from the file (when given) or from the time since the start.
    static void updateClip(_RKAudioClip* clip, const FLRef* file);
    static double startTime();
    static void setStartTime(double seconds);
    static LMTimer* recordingTimer();
    static _RKAudioClip* recordingClip();
    static SeqGrabComponent grabber();
    // The record button's press: starts recording when its state is now
    // "started", stops it when "stopped".
    static void toggleMicRecord(RecordButtonView* sender);
};

// The voice-over entry points the core and the program call.
void RKStartMicrophoneRecording();
void RKStopMicrophoneRecording();
bool RKIsMicrophoneRecording();

// The undo kind of a recording and the least free space it needs.
inline constexpr uint8_t kRKRecordVoiceUndoKind = 15;
inline constexpr double kRKMinimumRecordingFreeBytes = 1280000;
