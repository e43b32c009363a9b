// The DV layer's road to the core: the video-format bridge and the core's
// state. Kept out of unity batches (see CMakeLists.txt).
#include "media/internal/DVCoreAccess.h"
#include "core/RKAudioServices.h"
#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKMediaLayerServices.h"

namespace rkdv {

// Passes the DV layer's requests on to the core: format, movie and DV file calls go to the
// RKMediaLayer() service, sound calls to RKAudio(), and project format, version and file size to
// plain core functions. Nothing is cached here, so a format query reflects what the core answers
// at that moment. Files and file references arrive as untyped pointers and are cast back to the
// core's types without a check, so the caller must pass the matching kind.
std::uint8_t CurrentFormatId() { return RKMediaLayer().KXGetVideoFormatId(); }
std::int32_t CurrentFrameSize() { return RKMediaLayer().KXGetFrameBufferSize(); }
double CurrentFrameRate() { return RKMediaLayer().KXGetVideoFrameRate(); }
std::uint32_t CurrentCodecType() { return RKMediaLayer().KXGetVideoCodecType(); }
std::int32_t CurrentWidth() { return RKMediaLayer().KXGetVideoWidth(); }
std::int32_t CurrentHeight() { return RKMediaLayer().KXGetVideoHeight(); }
std::int32_t CurrentTimeScale() { return RKMediaLayer().KXGetVideoTimescale(); }
double CurrentDisplayAspectRatio() { return RKMediaLayer().getDisplayAspectRatio(); }
void SetFormatTrackDimensions(MovieRecord* movie) { RKMediaLayer().setTrackDimensions(movie); }
std::int64_t FormatMovieDurationFrames(MovieRecord* movie) { return RKMediaLayer().getMovieDurationFrames(movie); }
std::uint8_t ProjectFormat() { return RKGetProjectVideoFormat(); }
std::int32_t KestrelVersion() { return RKGetKestrelVersion(); }
std::uint64_t FileSize(const void* fileRef) { return RKGetFileSize(static_cast<const FLRef*>(fileRef)); }

void CloseDVFile(void* file) { RKMediaLayer().RKCloseDVFile(static_cast<RKDVFileRecord*>(file)); }
// A void** cannot stand in for the RKDVFileRecord** the core takes, so the pointer goes through a
// typed local. Storing it back hands the caller whatever value the core left there. The file
// argument itself is dereferenced and must not be null.
void DisposeDVFileRef(void** file)
{
    auto* record = static_cast<RKDVFileRecord*>(*file);
    RKMediaLayer().RKDisposeDVFileRef(&record);
    *file = record;
}

// A null clip counts as playing forward, so callers need no check of their own.
bool ClipIsReversed(const _RKClip* clip) { return clip && clip->reverseDirection; }

RKSoundStreamBuffer* GetFreeSoundStreamBuffer(RKSoundStream* stream) { return RKAudio().RKGetFreeSoundStreamBuffer(stream); }
void QueueSoundStreamBuffer(RKSoundStream* stream, RKSoundStreamBuffer* buffer)
{
    RKAudio().RKQueueSoundStreamBuffer(stream, buffer);
}
void StartSoundStream(RKSoundStream* stream, std::intptr_t argument) { RKAudio().RKStartSoundStream(stream, argument); }
void FeedSoundStream(RKSoundStream* stream, std::intptr_t argument) { RKAudio().RKFeedSoundStream(stream, argument); }
void SoundOutputSetOutput(RKSoundOutput* output, std::int32_t sampleCount)
{
    RKAudio().RKSoundOutputSetOutput(output, sampleCount);
}
RKSoundSourceData* GetSoundOutputSourceData(RKSoundOutput* output) { return RKAudio().RKGetSoundOutputSourceData(output); }
SoundOutputEntry SoundOutputComponentEntry() { return RKAudio().RKSoundOutputComponentEntry(); }
// Streams first: the outputs' start-up relies on the streams' callback.
void InitSoundStreamsAndOutputs()
{
    RKAudio().RKInitSoundStreams();
    RKAudio().RKInitSoundOutputs();
}

} // namespace rkdv
