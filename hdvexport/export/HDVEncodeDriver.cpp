/*
 * Turns a project format id into encoder settings, runs the encoder over the movie and leaves the
 * stream in a file. The entry function fills the settings, builds a client from them, takes the
 * frame count from the client's reader and then starts the encoder, which pulls pictures and sound
 * from the client and hands finished blocks back. The client owns the file, the movie reader and
 * one frame buffer reused for each picture. Failures travel as exceptions through the encoder and
 * become result codes in the entry function.
 */
#include "hdvexport/export/HDVEncodeDriver.h"

#include <cstring>

#include "encoder/Exceptions.h"
#include "encoder/MPEG2Encoder.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoBridge.h"
#include "platform/media/KSMovies.h"

// Fields not assigned here keep what the caller passed in, so the zeros for an unknown id depend
// on a freshly constructed structure. The movies, path, frame count and start time code are not
// touched.
void FillHDVEncodeSettings(int32_t formatId, HDVEncodeSettings* s) {
    s->meOptionE = 2;
    s->meOptionCapitalE = 2;
    s->frameRateIndex = 4;
    const bool is720 = formatId == 4 || formatId == 9;
    const bool is1080 = formatId == 7 || formatId == 10;
    // An unknown id is not reported here. Width and height stay 0, and the encode fails later,
    // when the client's frame buffer refuses a size that is not positive.
    if (!is720 && !is1080) return;
    s->aspectRatio = 3;
    s->rateControlMode = 4;
    s->qscaleMode = 2;
    s->anchorSpacing = 3;
    s->bbiPattern = 1;
    s->meFlags = 1;
    if (is720) {
        s->width = 1280;
        s->height = 720;
        s->streamType = 6;
        s->videoFormat = 5;
        s->progressive = 1;
        s->gopSize = 6;
        s->closedGOP = 1;
        s->averageBitRate = s->maximumBitRate = 18300000;
        s->meOptionCapitalE = 0;
        s->features = 2;
        s->topFieldFirst = 0;
    } else {
        s->width = 1440;
        s->height = 1080;
        s->streamType = 8;
        s->videoFormat = 16;
        s->progressive = 0;
        s->gopSize = 15;
        s->closedGOP = 0;
        s->averageBitRate = s->maximumBitRate = 25000000;
        s->meOptionCapitalE = 2;
        s->features = 0x102;
        s->topFieldFirst = 1;
    }
    // Must follow the size branch, whose GOP length it replaces: id 9 goes from 6 to 12, id 10
    // from 15 to 12. Both stay multiples of the anchor spacing 3.
    if (formatId == 9 || formatId == 10) {
        s->frameRateIndex = 3;
        s->gopSize = 12;
    }
}

// The movies and the path text are borrowed and must outlive the client; later error messages
// still read the path. Opening with "wb" empties an existing file before the movie is checked.
TestClient::TestClient(const HDVEncodeSettings& s)
    : movie(s.movie),
      audioMovie(s.audioMovie),
      outputPath(s.outputPath),
      width(s.width),
      height(s.height),
      topFieldFirst(s.topFieldFirst) {
    // A std::string must not be built from a null pointer, so a null path becomes empty text and
    // then fails like a file that cannot be opened.
    const std::string path = outputPath ? outputPath : "";
    outputFile = outputPath ? std::fopen(outputPath, "wb") : nullptr;
    if (!outputFile) throw M2V::Exception("Can't open file '" + path + "' for writing\n");
    reader = std::make_unique<KestrelMovieReader>(movie, audioMovie, width, height);
    frameBuffer = std::make_unique<KSFrameBuffer2vuy>(width, height);
}

// Closes the file when close() has not run, as after a failed encode. A destructor must not throw,
// so the result is dropped; whoever needs it calls close() first.
TestClient::~TestClient() {
    if (outputFile) std::fclose(outputFile);
}

void TestClient::close() {
    if (!outputFile) return;
    std::FILE* file = outputFile;
    // Cleared before anything can throw, so that the destructor does not close the same file twice
    // and a later writeOutput() is refused.
    outputFile = nullptr;
    // Buffered bytes may meet a full disk only here, so both results count. fclose runs even after
    // a failed flush, to release the file.
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed)
        throw M2V::Exception(std::string("Can't complete the file '") + outputPath + "': " + std::strerror(errno) +
                             "\n");
}

int TestClient::reportProgress(uint32_t, uint32_t) { return 0; }
int TestClient::prepareFrame(uint32_t) { return 0; }
int TestClient::releaseFrame(uint32_t) { return 0; }

// Lends the encoder a pointer to the one shared buffer: the pixels hold until the next call
// renders over them. Errors and cancelling leave as exceptions.
int TestClient::getFrame(uint32_t frame, M2V::FrameDescriptor* d) {
    reader->readFrame(static_cast<int32_t>(frame), frameBuffer.get());
    d->pixels = frameBuffer->pixels.get();
    d->rowBytes = static_cast<uint32_t>(width * frameBuffer->bytesPerPixel);
    d->reserved3 &= ~0xFFu;
    d->fieldCount = 2;
    d->progressiveFrame = 0;
    d->topFieldFirst = static_cast<uint32_t>(topFieldFirst);
    return 0;
}

int TestClient::writeOutput(const M2V::OutputBlock* block) {
    if (!outputFile) throw M2V::Exception(std::string("The file '") + outputPath + "' is closed\n");
    if (block->byteCount == 0) return 0;
    // A full count means that the bytes were accepted, perhaps only into the stdio buffer, which
    // is why close() checks again.
    if (std::fwrite(block->data, 1, block->byteCount, outputFile) != block->byteCount)
        throw M2V::Exception(std::string("Can't write to the file '") + outputPath + "': " + std::strerror(errno) +
                             "\n");
    return 0;
}

int TestClient::getAudioSamples(M2V::AudioRequest* request) {
    // Sound put into a Layer II frame is heard 481 samples (512 - 32 + 1:
    // the analysis and synthesis filter banks) after the frame's time stamp:
    // the mixdown is read that far ahead, so that each sample is heard with
    // the picture it belongs to. The first 10 ms go into the filter banks.
    constexpr int32_t kLayerIIDelaySamples = 481;
    const auto count = static_cast<int32_t>(request->sampleCount);
    // A request from sample 0 reads from 481, one from 1152 reads from 1633. The last requests run
    // past the sound, where readAudio() fills in silence.
    request->bytesDelivered = static_cast<uint32_t>(reader->readAudio(
        static_cast<int32_t>(request->firstSample) + kLayerIIDelaySamples, &count, request->buffer, static_cast<int32_t>(request->bufferBytes)));
    return 0;
}

// Best effort: the name is relative to the working directory, each call replaces the last one's
// data, and a failure does not stop the encode.
void TestClient::writeIndexInfo(uint32_t byteCount, const void* data) {
    std::FILE* file = std::fopen("indexinfo.tmp", "wb");
    if (!file) return;
    std::fwrite(data, 1, byteCount, file);
    std::fclose(file);
}

void TestClient::receiveGopIndex(const uint32_t*, const uint32_t*) {}
void TestClient::writeMarkerInfo(uint32_t, const void*) {}

int32_t TestClient::frameCount() const { return reader ? reader->frameCount() : 0; }

// The frame count must already be in the settings. The file stays open afterwards; the caller
// closes it.
int32_t RunHDVEncode(TestClient& client, const HDVEncodeSettings& s) {
    M2V::MPEG2Encoder encoder(&client);
    encoder.setAudioParams({kHDVAudioSampleRate, kHDVAudioChannels, kHDVAudioBitRate});
    encoder.setStreamType(s.streamType);
    encoder.setAspectRatio(s.aspectRatio);
    encoder.setFrameDimensions(static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height));
    encoder.setVideoFormat(s.videoFormat);
    encoder.setFrameRate(s.frameRateIndex);
    encoder.setProgressive(static_cast<uint32_t>(s.progressive));
    encoder.setGOP(static_cast<uint32_t>(s.gopSize), static_cast<uint32_t>(s.anchorSpacing),
                   static_cast<uint32_t>(s.closedGOP), static_cast<uint32_t>(s.bbiPattern));
    encoder.setBitRate(static_cast<uint32_t>(s.averageBitRate), static_cast<uint32_t>(s.maximumBitRate));
    M2V::TimeCode start;
    // Index 0 is the drop-frame flag, not the hours: {1, 10, 0, 0, 2} means 10:00:00 and 2
    // pictures, with the flag set.
    start.dropFrame = static_cast<uint32_t>(s.startTimeCode[0]);
    start.hours = static_cast<uint32_t>(s.startTimeCode[1]);
    start.minutes = static_cast<uint32_t>(s.startTimeCode[2]);
    start.seconds = static_cast<uint32_t>(s.startTimeCode[3]);
    start.pictures = static_cast<uint32_t>(s.startTimeCode[4]);
    encoder.setStartTimeCode(start);
    encoder.setGOP(static_cast<uint32_t>(s.gopSize), static_cast<uint32_t>(s.anchorSpacing),
                   static_cast<uint32_t>(s.closedGOP), static_cast<uint32_t>(s.bbiPattern));
    encoder.setPartialSequence(static_cast<uint32_t>(s.partialSequence));
    encoder.setBitRateAccuracy(s.bitRateAccuracy);
    encoder.setMotionEstimation(s.meOptionE, s.meOptionCapitalE, s.meFlags);
    encoder.setFeatures(s.features);
    encoder.setRateControlMode(s.rateControlMode);
    encoder.setQScaleMode(s.qscaleMode);
    return encoder.encode(s.frameCount, M2V::kSinglePass, nullptr, nullptr);
}

int32_t EncodeMovieToHDVStream(Movie movie, Movie audioMovie, const char* outputPath, HDVProgressCallback progress,
                               void* reference) {
    return EncodeMovieToHDVStreamForFormat(KXGetVideoFormatId(), movie, audioMovie, outputPath, progress, reference);
}

int32_t EncodeMovieToHDVStreamForFormat(int32_t formatId, Movie movie, Movie audioMovie, const char* outputPath,
                                        HDVProgressCallback progress, void* reference) {
    HDVEncodeSettings s;
    s.movie = movie;
    s.audioMovie = audioMovie;
    s.outputPath = outputPath;
    // A null movie skips the hints and is refused by the reader's constructor, which ends as
    // kHDVEncodeFailed.
    if (movie) {
        SetMoviePlayHints(movie, 0, hintsSingleField);
        SetMoviePlayHints(movie, hintsHighQuality, hintsHighQuality);
    }
    FillHDVEncodeSettings(formatId, &s);
    try {
        TestClient client(s);
        client.movieReader()->progressCallback = progress;
        if (progress) client.movieReader()->progressReference = reference;
        // Known only once the client holds its reader. The client keeps no copy of the count;
        // RunHDVEncode() takes it from s.
        s.frameCount = client.frameCount();
        const int32_t result = RunHDVEncode(client, s);
        // An exception from here replaces the result, so a stream whose last bytes did not reach
        // the file does not count as done.
        client.close();
        return result;
    } catch (const M2V::UserCanceledException&) {
        return kHDVEncodeCancelled;
    } catch (const M2V::Exception& e) {
        // Some messages end in a newline and some do not; one is added only where it is missing.
        std::fprintf(stderr, "HDV encode failed: %s%s", e.what(),
                     e.message.empty() || e.message.back() != '\n' ? "\n" : "");
        return kHDVEncodeFailed;
    } catch (int32_t error) {
        std::fprintf(stderr, "HDV encode failed: media error %d\n", static_cast<int>(error));
        // 0 and 1 would read as done and cancelled, so as error numbers they become -2. Other
        // numbers pass unchanged.
        return error == 0 || error == kHDVEncodeCancelled ? kHDVEncodeFailed : error;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "HDV encode failed: %s\n", e.what());
        return kHDVEncodeFailed;
    } catch (...) {
        std::fprintf(stderr, "HDV encode failed\n");
        return kHDVEncodeFailed;
    }
}
