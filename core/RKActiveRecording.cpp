// Stopping whatever records while an edit, a save or the quit begins.
#include "core/RKProjectFile.h"

#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"

void RKStopActiveRecording()
{
    if (RKAudio().RKIsMicrophoneRecording())
        RKAudio().RKStopMicrophoneRecording();
    if (RKIsExportingToCamera() && RKGetCaptureState() != 0)
        RKCapture().RKEndDVCapture(0, 0);
}
