// The renderers' sound output for the audio of handed-back source frames.
#include "effects/RKEffectSoundOutput.h"

#include "audio/RKSoundOutput.h"
#include "audio/RKSoundStreams.h"
#include "core/RKCoreState.h"

namespace {

RKSoundOutput* gRKEffectSoundOutput = nullptr;
std::uint8_t gRKEffectSoundOutputFormat = 0;

} // namespace

RKSoundOutput* RKEnsureEffectSoundOutput()
{
    const std::uint8_t format = RKGetProjectVideoFormat();
    if (gRKEffectSoundOutput && format != gRKEffectSoundOutputFormat)
        RKDisposeEffectSoundOutput();
    if (!gRKEffectSoundOutput) {
        // Only the PAL formats (2 and 6) run at 25 frames per second.
        gRKEffectSoundOutput = RKNewSoundOutputForStandard(format != 2 && format != 6);
        gRKEffectSoundOutputFormat = format;
    }
    return gRKEffectSoundOutput;
}

RKSoundStream* RKNewEffectSoundStream()
{
    RKSoundOutput* output = RKEnsureEffectSoundOutput();
    return output ? RKNewSoundStream(output) : nullptr;
}

void RKDisposeEffectSoundOutput()
{
    if (gRKEffectSoundOutput)
        RKDisposeSoundOutput(gRKEffectSoundOutput);
    gRKEffectSoundOutput = nullptr;
    gRKEffectSoundOutputFormat = 0;
}
