// Reads a movie the way another program on the machine plays it (through
// the media framework, references followed, volume tweens applied) and
// prints the loudness of each sound track heard alone, second by second:
//   torvel_movie_levels [--ntsc] MOVIE
//   sound TRACK SECONDS            (a line for each enabled sound track)
//   level TRACK SECOND GAIN RMS PEAK
// GAIN is the track's volume at the middle of the second (1.0 unity), RMS
// and PEAK the sound's over the second (1.0 full scale). The window tests
// use it on the movies the program hands to other applications. DV sound
// is read as that of a DV-PAL project unless --ntsc is given.
#include "media/RKDVAudio.h"
#include "media/tests/DVFormatDouble.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSoundMix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    const bool ntsc = argc == 3 && std::strcmp(argv[1], "--ntsc") == 0;
    if (argc != 2 && !ntsc) {
        std::fprintf(stderr, "usage: torvel_movie_levels [--ntsc] MOVIE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    InstallDVFormat(ntsc ? 1 : 2);
    RKRegisterDVSoundDecompressor();
    Handle ref = KSNewPathDataRef(path);
    Movie movie = nullptr;
    if (!ref || NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType) != noErr || !movie) {
        std::fprintf(stderr, "torvel_movie_levels: %s is not a movie this machine reads\n", path);
        if (ref)
            DisposeHandle(ref);
        return 1;
    }
    DisposeHandle(ref);
    const TimeScale scale = GetMovieTimeScale(movie);
    std::vector<Track> sounds;
    for (long i = 1; Track track = GetMovieIndTrackType(movie, i, SoundMediaType, movieTrackMediaType); ++i)
        if (GetTrackEnabled(track))
            sounds.push_back(track);
    constexpr long kRate = 48000;
    std::vector<float> mix(2 * kRate);
    int status = 0;
    for (std::size_t n = 0; n < sounds.size(); ++n) {
        // The track heard alone: the others are turned off while it plays.
        for (Track other : sounds)
            SetTrackEnabled(other, other == sounds[n]);
        const double seconds = static_cast<double>(GetTrackDuration(sounds[n])) / scale;
        std::printf("sound %zu %.3f\n", n + 1, seconds);
        for (long second = 0; second < static_cast<long>(std::ceil(seconds)); ++second) {
            // A second that cannot be mixed is reported, never measured as
            // silence.
            if (const OSErr err =
                    KSMixMovieSound(movie, static_cast<TimeValue>(second * scale), kRate, kRate, 2, mix.data());
                err != noErr) {
                std::fprintf(stderr, "torvel_movie_levels: track %zu, second %ld: error %d\n", n + 1, second, err);
                status = 1;
                continue;
            }
            double sum = 0, peak = 0;
            for (float v : mix) {
                sum += static_cast<double>(v) * v;
                peak = std::max(peak, std::fabs(static_cast<double>(v)));
            }
            const double gain = KSGetSoundTrackGain(sounds[n], static_cast<TimeValue>(second * scale + scale / 2));
            std::printf("level %zu %ld %.4f %.5f %.5f\n", n + 1, second, gain, std::sqrt(sum / mix.size()), peak);
        }
    }
    for (Track track : sounds)
        SetTrackEnabled(track, true);
    DisposeMovie(movie);
    if (status)
        std::fprintf(stderr, "torvel_movie_levels: some sound of %s could not be read\n", path);
    return status;
}
