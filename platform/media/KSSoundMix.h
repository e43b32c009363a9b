#pragma once
// The playback mix of a movie's sound: what the monitor plays and what a
// sound export hears.
//
// Every enabled sound track used in the movie (GetTrackUsage) plays
// through its edit list (its offset and the gaps between edits are silence)
// at a gain of its volume / 256, times the movie's volume / 256. Where a
// tween track drives the track's volume (a volume input in the sound
// media's input map, KSModifierTracks.h), the tween's value / 256 scales
// that gain from the tween's first sample on and keeps its last value after
// its last sample; before its first sample the gain is the volume's alone.
// So a track set to volume 0 is silent whatever drives it. Disabled tracks,
// tween tracks and every other kind of track are not heard.
//
// Uncompressed sound is read directly: 'twos' and 'sowt' (8 to 32 bits),
// 'raw ' and 'NONE' (8-bit offset binary; 'NONE' of 16 bits is 'twos'),
// 'in24', 'in32', 'fl32' and 'fl64' (big-endian unless the description
// carries an 'enda' atom of 1). A sample frame plays from its start
// time to the next one (no interpolation between frames). Compressed sound
// (one packet a sample: AAC 'mp4a', MPEG audio '.mp3', IMA 'ima4', ...) is
// decoded through libavcodec, and DV sound ('dvca', whole DV frames) by the
// decompressor the application registers for it.
#include "platform/media/KSMovies.h"

// Decodes one sample of the format: up to maxFrames frames of 16-bit sound,
// interleaved in the channels of the sample description, into frames;
// answers the frames decoded (0 for a sample that holds no sound).
using KSSoundDecompressProc = long (*)(const std::uint8_t* sample, std::size_t size, short channels,
                                        std::int16_t* frames, long maxFrames);
// Makes the decompressor decode sound of that format (replacing an earlier
// one); NULL removes it. Safe from any thread.
void KSRegisterSoundDecompressor(OSType format, KSSoundDecompressProc proc);

// The gain (1.0 unity, before the movie's volume) that the mix applies to
// a sound track at a movie time; 0 for a track that is not heard.
double KSGetSoundTrackGain(Track soundTrack, TimeValue movieTime);

// Mixes frameCount frames of the movie's sound starting at startTime
// (movie units), at sampleRate frames per second, into out: channels (1 or
// 2) interleaved floats, 1.0 full scale, not clipped. A mono track plays
// in both channels; a stereo track mixed to one channel is averaged. The
// frames are mixed even when a track cannot be read; the answer is then
// the first track's failure (cantFindHandler for sound the mix cannot
// decode), else noErr.
OSErr KSMixMovieSound(Movie movie, TimeValue startTime, long frameCount, double sampleRate, short channels,
                      float* out);
