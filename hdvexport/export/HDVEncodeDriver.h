#pragma once
// Encodes the export movie and its mixed-down sound into one HDV transport
// stream file: every encoder setting comes from the project's HDV format;
// the encoder's multiplexing client codes the sound and packs the stream,
// which TestClient writes to the file.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "encoder/MPEG2EncoderClient.h"
#include "hdvexport/export/MovieFrameReader.h"

struct HDVEncodeSettings {
    Movie movie = nullptr;
    Movie audioMovie = nullptr;
    const char* outputPath = nullptr;
    int32_t frameCount = 0;
    int32_t startTimeCode[5] = {};  // drop-frame flag, hours, minutes, seconds, frames
    int32_t width = 0, height = 0;
    int32_t gopSize = 0, anchorSpacing = 0, closedGOP = 0, bbiPattern = 0;
    int32_t progressive = 0;
    int32_t partialSequence = 0;
    double bitRateAccuracy = 0.0;
    int32_t averageBitRate = 0, maximumBitRate = 0;
    uint8_t streamType = 0, aspectRatio = 0, videoFormat = 0, frameRateIndex = 0;
    uint8_t meOptionE = 0, meOptionCapitalE = 0, rateControlMode = 0, qscaleMode = 0;
    uint32_t features = 0;
    uint32_t meFlags = 0;
    int32_t topFieldFirst = 0;
};

// The settings of a project format (4 and 9: 720p at 29.97 and 25 fps; 7
// and 10: 1080i at 29.97 and 25 fps); any other id leaves them zero but for
// motion estimation 2, 2 and frame-rate index 4.
void FillHDVEncodeSettings(int32_t formatId, HDVEncodeSettings* settings);

// The sound every HDV stream carries.
inline constexpr uint32_t kHDVAudioSampleRate = 48000;
inline constexpr uint32_t kHDVAudioChannels = 2;
inline constexpr uint32_t kHDVAudioBitRate = 384000;

// Results besides the toolbox's error numbers.
inline constexpr int32_t kHDVEncodeDone = 0;
inline constexpr int32_t kHDVEncodeCancelled = 1;
inline constexpr int32_t kHDVEncodeNothingToEncode = -1;
// The encoder, the multiplexer or the stream file failed; the reason is on
// standard error.
inline constexpr int32_t kHDVEncodeFailed = -2;

// The encoder's client for the HDV stream file.
class TestClient : public M2V::MPEG2EncoderClient {
public:
    // Opens the output file; throws M2V::Exception when it cannot.
    explicit TestClient(const HDVEncodeSettings& settings);
    ~TestClient() override;
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    int reportProgress(uint32_t done, uint32_t total) override;
    int prepareFrame(uint32_t frame) override;
    int getFrame(uint32_t frame, M2V::FrameDescriptor* descriptor) override;
    int releaseFrame(uint32_t frame) override;
    // Appends the block to the file; throws M2V::Exception when the file
    // takes fewer bytes.
    int writeOutput(const M2V::OutputBlock* block) override;
    int getAudioSamples(M2V::AudioRequest* request) override;
    void writeIndexInfo(uint32_t byteCount, const void* data) override;
    void receiveGopIndex(const uint32_t* gopWord, const uint32_t* pictureWords) override;
    void writeMarkerInfo(uint32_t byteCount, const void* data) override;

    int32_t frameCount() const;
    // Writes out and closes the stream file; throws M2V::Exception when the
    // file could not be completed.
    void close();

    KestrelMovieReader* movieReader() const { return reader.get(); }

private:
    Movie movie;
    Movie audioMovie;
    const char* outputPath;
    std::FILE* outputFile = nullptr;
    int32_t width;
    int32_t height;
    int32_t topFieldFirst;
    std::unique_ptr<KestrelMovieReader> reader;
    std::unique_ptr<KSFrameBuffer2vuy> frameBuffer;
};

// One encode of the client's movie with the settings: the encoder's result
// (-1 for a movie of no frames); the encoder's and the client's exceptions
// pass through.
int32_t RunHDVEncode(TestClient& client, const HDVEncodeSettings& settings);

// 0 done, 1 cancelled, -1 nothing to encode, otherwise an error number (the
// caller keeps the low 16 bits). The project's format comes from the media
// layer.
int32_t EncodeMovieToHDVStream(Movie movie, Movie audioMovie, const char* outputPath,
                               HDVProgressCallback progress, void* reference);
// The same for a given project format id.
int32_t EncodeMovieToHDVStreamForFormat(int32_t formatId, Movie movie, Movie audioMovie, const char* outputPath,
                                        HDVProgressCallback progress, void* reference);
