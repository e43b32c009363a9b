#pragma once
// The HDV encode's source: each frame of the export movie rendered into a
// 4:2:2 frame buffer, and the mixdown movie's sound as 16-bit stereo sample
// frames in native byte order. The export movie counts 100 time units per
// frame; the mixdown is 48,000 Hz, so its media time is the sample index.

#include <cstdint>

#include "hdvexport/export/FrameBuffer.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSTypes.h"

// The progress procedure: percent done; answers 1 to stop.
using HDVProgressCallback = int (*)(double percent, void* reference);

class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual int readFrame(int32_t frame, FrameBuffer* buffer) = 0;
};

class KestrelMovieReader : public FrameReader {
public:
    // Throws M2V::Exception when the movie has no enabled video track.
    KestrelMovieReader(Movie movie, Movie audioMovie, int32_t width, int32_t height);
    ~KestrelMovieReader() override;
    KestrelMovieReader(const KestrelMovieReader&) = delete;
    KestrelMovieReader& operator=(const KestrelMovieReader&) = delete;

    // Renders frame n into the buffer (a KSFrameBuffer2vuy): 0, or the
    // framework's error number thrown as a signed 32-bit value; a progress
    // procedure that answers 1 throws M2V::UserCanceledException.
    int readFrame(int32_t frame, FrameBuffer* buffer) override;
    // The movie's duration / 100.
    int32_t frameCount() const;
    // Up to *count sample frames from firstSample into out (at most
    // outBytes): the bytes put there, always *count x 4 when that fits,
    // padded with silence past the end of the sound. Sound media that is not
    // 16-bit stereo PCM at 48 kHz throws invalidSampleDescription.
    int32_t readAudio(int32_t firstSample, const int32_t* count, void* out, int32_t outBytes);
    // Scales the movie to draw exactly width x height.
    void setOutputSize(int32_t width, int32_t height);

    HDVProgressCallback progressCallback = nullptr;
    void* progressReference = nullptr;

private:
    Movie audioMovie = nullptr;
    Movie movie = nullptr;
    Rect movieBox{};
    GWorldPtr currentGWorld = nullptr;
    Media audioMedia = nullptr;
    Handle sampleHandle = nullptr;
};
