// The audio service entry points over the sound output and the streams.
#include "audio/RKAudioServiceEntries.h"

#include "audio/KXMicrophoneController.h"
#include "audio/RKSoundEffects.h"
#include "audio/RKSoundOutput.h"
#include "audio/RKSoundStreams.h"
#include "audio/RKThreadPolicy.h"

// The leading :: picks the free function of the same name. Without it the call would find this
// member again and recurse without end; the same holds for the other forwarding methods here.
bool RKAudioServiceEntries::RKIsMicrophoneRecording() { return ::RKIsMicrophoneRecording(); }
void RKAudioServiceEntries::RKStopMicrophoneRecording() { ::RKStopMicrophoneRecording(); }

// Only records of the sound-effects list are read; any other answers as
// an empty folder.
namespace {
// The cast to the derived record is made only after the address was found in the sound-effects
// list. The search compares addresses and does not read the item, so null or an item of another
// list gives null. Each call walks the list, so its cost grows with the number of effects.
RKSoundFXRec* soundEffectRecord(_RKListBaseItem* item)
{
    return RKSoundEffectsListHolds(item) ? static_cast<RKSoundFXRec*>(item) : nullptr;
}
} // namespace

LMRef<LMString> RKAudioServiceEntries::soundEffectName(_RKListBaseItem* soundEffect)
{
    RKSoundFXRec* record = soundEffectRecord(soundEffect);
    // A record without a name gets the same answer as an unknown item, so the caller receives a
    // string object in both cases.
    return record && record->name ? record->name : LMString::string();
}
double RKAudioServiceEntries::soundEffectDuration(_RKListBaseItem* soundEffect)
{
    RKSoundFXRec* record = soundEffectRecord(soundEffect);
    return record ? record->seconds : 0.0;
}
bool RKAudioServiceEntries::soundEffectIsFolder(_RKListBaseItem* soundEffect)
{
    RKSoundFXRec* record = soundEffectRecord(soundEffect);
    // An item that is not in the list counts as a folder, which matches the zero length
    // soundEffectDuration gives for it.
    return !record || record->isCategory;
}
// Hands out the dispatcher's address; nothing is opened or called here.
ComponentRoutine RKAudioServiceEntries::RKSoundOutputComponentEntry() { return RKSoundOutputComponentDispatch; }
void RKAudioServiceEntries::RKInitSoundStreams() { ::RKInitSoundStreams(); }
void RKAudioServiceEntries::RKInitSoundOutputs() { ::RKInitSoundOutputs(); }
// The free function works on the component instance, not on the output record, so the instance is
// taken out here. A null output is passed on as a null instance.
void RKAudioServiceEntries::RKSoundOutputSetOutput(RKSoundOutput* output, int32_t sampleCount)
{
    ::RKSoundOutputSetOutput(output ? output->instance : nullptr, sampleCount);
}
RKSoundSourceData* RKAudioServiceEntries::RKGetSoundOutputSourceData(RKSoundOutput* output)
{
    return ::RKGetSoundOutputSourceData(output);
}
RKSoundStreamBuffer* RKAudioServiceEntries::RKGetFreeSoundStreamBuffer(RKSoundStream* stream)
{
    return ::RKGetFreeSoundStreamBuffer(stream);
}
void RKAudioServiceEntries::RKQueueSoundStreamBuffer(RKSoundStream* stream, RKSoundStreamBuffer* buffer)
{
    ::RKQueueSoundStreamBuffer(stream, buffer);
}
// The DV layer's extra argument has no meaning for the streams.
void RKAudioServiceEntries::RKStartSoundStream(RKSoundStream* stream, intptr_t) { ::RKStartSoundStream(stream); }
// The second argument is dropped here too, as in RKStartSoundStream.
void RKAudioServiceEntries::RKFeedSoundStream(RKSoundStream* stream, intptr_t) { ::RKFeedSoundStream(stream); }
RKSoundStream* RKAudioServiceEntries::RKNewSoundStream(RKSoundOutput* output) { return ::RKNewSoundStream(output); }
void RKAudioServiceEntries::RKDisposeSoundStream(RKSoundStream* stream) { ::RKDisposeSoundStream(stream); }
// The level goes through unchanged; no range is applied at this layer.
void RKAudioServiceEntries::RKSetPlaybackVolumeLevel(int16_t level) { ::RKSetPlaybackVolumeLevel(level); }
int16_t RKAudioServiceEntries::RKGetPlaybackVolumeLevel() { return ::RKGetPlaybackVolumeLevel(); }
int32_t RKAudioServiceEntries::RKSetThreadSchedulingPolicy(int32_t policy, int32_t basePriority)
{
    return ::RKSetThreadSchedulingPolicy(policy, basePriority);
}
