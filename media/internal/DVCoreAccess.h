#pragma once
// What the DV layer and the movie object ask of the editing core and of the
// current video format, in plain types. The one file behind it includes the
// core's service headers, whose graphics handle names are not the graphics
// stand-in's; no other file of this library includes them.
#include <cstdint>

struct MovieRecord;

struct _RKClip;
struct RKSoundStream;
struct ComponentParameters;
struct RKSoundOutput;
struct RKSoundStreamBuffer;
struct SoundComponentData;
using RKSoundSourceData = SoundComponentData;

namespace rkdv {

std::uint8_t CurrentFormatId();     // the format object's identifier, 1 to 10
std::int32_t CurrentFrameSize();    // bytes of one stored frame
double CurrentFrameRate();
std::uint32_t CurrentCodecType();
std::int32_t CurrentWidth();
std::int32_t CurrentHeight();
std::int32_t CurrentTimeScale();    // the frame rate × 100, truncated
double CurrentDisplayAspectRatio();
// The format utilities: sets the movie's first video track to the format's
// size; the movie's length in frames of the format.
void SetFormatTrackDimensions(MovieRecord* movie);
std::int64_t FormatMovieDurationFrames(MovieRecord* movie);
std::uint8_t ProjectFormat();       // the project record's format identifier
std::int32_t KestrelVersion();
std::uint64_t FileSize(const void* fileRef); // an FLRef
// The buffered DV file object attached to a format sequence.
void CloseDVFile(void* file);
void DisposeDVFileRef(void** file);
bool ClipIsReversed(const _RKClip* clip);

// The audio subsystem's sound streams and outputs.
RKSoundStreamBuffer* GetFreeSoundStreamBuffer(RKSoundStream* stream);
void QueueSoundStreamBuffer(RKSoundStream* stream, RKSoundStreamBuffer* buffer);
void StartSoundStream(RKSoundStream* stream, std::intptr_t argument);
void FeedSoundStream(RKSoundStream* stream, std::intptr_t argument);
void SoundOutputSetOutput(RKSoundOutput* output, std::int32_t sampleCount);
RKSoundSourceData* GetSoundOutputSourceData(RKSoundOutput* output);
void InitSoundStreamsAndOutputs();
// The sound output device's entry point, for its registration.
using SoundOutputEntry = std::int32_t (*)(ComponentParameters*, char**);
SoundOutputEntry SoundOutputComponentEntry();

} // namespace rkdv
