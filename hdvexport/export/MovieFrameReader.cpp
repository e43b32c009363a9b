/*
 * Draws the movie at a frame's time into the frame buffer's graphics world and packs the lines,
 * and fetches the sound's bytes straight from its media. The constructor finds the tracks, sets
 * the hints and scales the movie, so the reads need no further setup. Both movies are borrowed,
 * and the reader remembers which world it last attached so that it attaches again only when the
 * buffer changes.
 */
#include "hdvexport/export/MovieFrameReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "encoder/Exceptions.h"
#include "media/KXMovieHelpers.h"
#include "platform/flint/FLErrors.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSampleDescriptions.h"

namespace {

constexpr int32_t kUnitsPerFrame = 100;
constexpr int32_t kBytesPerSampleFrame = 4;
// Sample index and media time are the same at this rate.
constexpr uint32_t kMixdownRate = 48000;

}  // namespace

// A missing sound movie, or one without an enabled sound track, is no error: audioMedia stays null
// and readAudio() gives silence.
KestrelMovieReader::KestrelMovieReader(Movie videoMovie, Movie soundMovie, int32_t width, int32_t height)
    : audioMovie(soundMovie), movie(videoMovie) {
    // Checked first, so that nothing is held when it throws.
    if (!movie || !GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly))
        throw M2V::Exception("The movie has no enabled video track to encode");
    if (audioMovie) {
        Track sound = GetMovieIndTrackType(audioMovie, 1, AudioMediaCharacteristic,
                                           movieTrackCharacteristic | movieTrackEnabledOnly);
        if (sound) {
            audioMedia = GetTrackMedia(sound);
            sampleHandle = NewHandle(0);
        }
    }
    // The second argument holds the values, the third the hints to change: high quality goes on,
    // single field goes off.
    SetMoviePlayHints(movie, hintsHighQuality, hintsHighQuality);
    SetMoviePlayHints(movie, 0, hintsSingleField);
    GetMovieBox(movie, &movieBox);
    if (width != 0 || height != 0) setOutputSize(width, height);
}

// The world belongs to a frame buffer, so the movie is detached from it. The movie must therefore
// still exist when the reader is destroyed.
KestrelMovieReader::~KestrelMovieReader() {
    if (movie && currentGWorld) SetMovieGWorld(movie, nullptr, nullptr);
    if (sampleHandle) DisposeHandle(sampleHandle);
}

void KestrelMovieReader::setOutputSize(int32_t width, int32_t height) {
    if (movieBox.top == 0 && movieBox.left == 0 && movieBox.right == width && movieBox.bottom == height) return;
    movieBox = Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    // The matrix is reset before the box is set; the other way round the reset would undo the
    // scaling.
    SetMovieMatrix(movie, nullptr);
    SetMovieBox(movie, &movieBox);
}

// A partial last frame is dropped: a duration of 1850 gives 18.
int32_t KestrelMovieReader::frameCount() const { return GetMovieDuration(movie) / kUnitsPerFrame; }

int KestrelMovieReader::readFrame(int32_t frame, FrameBuffer* buffer) {
    auto* packed = dynamic_cast<KSFrameBuffer2vuy*>(buffer);
    if (!packed) ThrowMediaError(paramErr, __FILE__, __LINE__);
    GWorldPtr world = packed->gworld();
    if (world != currentGWorld) {
        SetMovieGWorld(movie, world, nullptr);
        UpdateMovie(movie);
        currentGWorld = world;
    }
    // Frame 7 is drawn at time 700. MoviesTask() must run before pack(), which copies whatever the
    // world holds.
    SetMovieTimeValue(movie, frame * kUnitsPerFrame);
    MoviesTask(movie, 0);
    if (const OSErr status = GetMoviesError()) ThrowMediaError(status, __FILE__, __LINE__);
    packed->pack();
    if (progressCallback) {
        const int32_t total = frameCount();
        // Of 8 frames, frame 2 reports 25 and frame 7 reports 87.5. A movie shorter than one frame
        // reports 100 instead of dividing by zero.
        const double percent = total > 0 ? double(frame) * 100 / total : 100.0;
        if (progressCallback(percent, progressReference) == 1) throw M2V::UserCanceledException();
    }
    return 0;
}

int32_t KestrelMovieReader::readAudio(int32_t firstSample, const int32_t* count, void* out, int32_t outBytes) {
    const int32_t wanted = count ? std::max(*count, 0) : 0;
    const int64_t wantedBytes = int64_t{wanted} * kBytesPerSampleFrame;
    // 1152 sample frames make 4608 bytes; a smaller buffer lowers the limit to its own size. A
    // null or negative count asks for nothing.
    const int32_t limit = static_cast<int32_t>(std::min<int64_t>(wantedBytes, outBytes));
    auto* bytes = static_cast<uint8_t*>(out);
    int32_t got = 0;
    // The sound media is cut into chunks and one fetch ends with its chunk:
    // fetch until the request is met or the sound ends.
    while (audioMedia && got + kBytesPerSampleFrame <= limit) {
        // After 2000 bytes the next fetch starts 500 sample frames further on.
        const TimeValue at = firstSample + got / kBytesPerSampleFrame;
        long size = 0, samples = 0;
        TimeValue sampleTime = 0;
        SoundDescriptionHandle description = reinterpret_cast<SoundDescriptionHandle>(NewHandle(0));
        const OSErr status =
            GetMediaSample(audioMedia, sampleHandle, limit - got, &size, at, &sampleTime, nullptr,
                           reinterpret_cast<SampleDescriptionHandle>(description), nullptr,
                           (limit - got) / kBytesPerSampleFrame, &samples, nullptr);
        // Both answers are copied out because the description is disposed before they are used.
        bool bigEndian = true, usable = false;
        if (status == noErr && description && GetHandleSize(reinterpret_cast<Handle>(description)) >=
                                                   static_cast<Size>(sizeof(SoundDescription))) {
            const SoundDescription& d = **description;
            // The rate is 16.16 fixed point, so the shift leaves whole hertz.
            usable = d.numChannels == 2 && d.sampleSize == 16 && d.sampleRate >> 16 == kMixdownRate &&
                     (d.dataFormat == FourCC("twos") || d.dataFormat == FourCC("sowt"));
            bigEndian = d.dataFormat != FourCC("sowt");
        }
        if (description) DisposeHandle(reinterpret_cast<Handle>(description));
        // Sound that is not 16-bit stereo PCM would be encoded as noise, and
        // at another rate it would play at the wrong speed.
        if (status == noErr && size > 0 && !usable) ThrowMediaError(invalidSampleDescription, __FILE__, __LINE__);
        // An answer for another time would put sound in the wrong place, so it ends the loop like
        // an error does, and the rest becomes silence.
        if (status != noErr || sampleTime != at || size <= 0) break;
        int32_t n = static_cast<int32_t>(std::min<long>(size, limit - got));
        // Whole sample frames only, or left and right would change places in the next fetch: 4610
        // bytes become 4608.
        n -= n % kBytesPerSampleFrame;
        if (n <= 0) break;
        std::memcpy(bytes + got, *sampleHandle, static_cast<size_t>(n));
        // The mixdown is an AIFF file: its samples are big-endian.
        if (bigEndian != (std::endian::native == std::endian::big))
            for (int32_t i = got; i + 1 < got + n; i += 2) std::swap(bytes[i], bytes[i + 1]);
        got += n;
    }
    if (got < limit) std::memset(bytes + got, 0, static_cast<size_t>(limit - got));
    // Silence counts as delivered, so the answer is the limit. The maximum matters for a negative
    // outBytes, which gives 0.
    return std::max(got, limit);
}
