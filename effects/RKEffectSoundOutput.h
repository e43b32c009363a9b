#pragma once
// The sound output through which renders mix the audio of the source frames
// a plug-in hands back: one for the project's video standard, made again
// when the standard changes, with a sound stream per handed-back frame.
struct RKSoundOutput;
struct RKSoundStream;

// Makes the output for the project's format when there is none or the
// format changed since it was made (disposing the old one); answers it.
RKSoundOutput* RKEnsureEffectSoundOutput();
// A new stream on that output; none when there is no output.
RKSoundStream* RKNewEffectSoundStream();
// Disposes the output (with the render globals).
void RKDisposeEffectSoundOutput();
