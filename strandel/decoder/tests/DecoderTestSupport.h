#pragma once
// Decoding whole streams into movies for the decoder's tests: a will-write
// call-back that gives every clip (scene) a movie writer of its own, as the
// capture does, and what ffprobe says of the movies and their sources.

#include "strandel/decoder/MP2Dec_API.h"
#include "strandel/ts/tests/TsTestSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class KSMovieWriter;
class MP2Dec_AudioVideoDecoder;

namespace dectest {

// One movie per clip in `folder` ("clip-<n>.mov"), opened at the clip's
// first sample and closed (with its audio track start) by finish().
class MovieSplitter {
public:
    MovieSplitter(std::string folder, MP2Dec_AudioVideoDecoder* decoder);
    ~MovieSplitter();
    static unsigned char WillWrite(MP2Dec_Output* output, unsigned char* bytes, int size, _WillWriteCallbackInfo* info,
                                   void* refcon);
    // After Start returned: gives the output its own writer back and closes
    // every clip's movie; answers the first close result that is not 0.
    int finish();
    std::string pathOf(int clip) const;
    std::vector<int> clips() const;
    int samples(int clip, EFrameType type) const;

private:
    std::string mFolder;
    MP2Dec_AudioVideoDecoder* mDecoder;
    KSMovieWriter* mOriginal = nullptr;
    bool mSwapped = false;
    std::map<int, std::unique_ptr<KSMovieWriter>> mWriters;
    std::map<std::pair<int, int>, int> mCounts;
};

struct DecodeRun {
    int startResult = -100;
    int finishResult = -100;
    int progressCalls = 0;
    double lastProgress = -1;
    std::vector<std::string> movies;
    std::map<int, int> audioTrackStart; // per clip
};

// Decodes the transport-stream file with the video and audio output types
// into one movie per clip in folder.
DecodeRun decodeToMovies(const std::string& stream, const std::string& folder,
                         EOutputType videoOutput = eOutputMovie, EOutputType audioOutput = eOutputMovie);

// The same stream played as a tape by the simulated camcorder and received
// live, the capture cached in cacheFolder ("HDVCache_*.m2t"); once the tape
// has been played and received, the capture is stopped.
struct LiveRun : DecodeRun {
    int stopResult = -100;
    int throwAwayWhileRunning = -100;
};
LiveRun decodeLiveToMovies(const std::string& tape, const std::string& folder, const std::string& cacheFolder);

// ffprobe's view of one stream of a movie.
struct ProbeStream {
    std::string codecType;
    std::string codecTag;
    int64_t frames = -1;
    double duration = -1;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
};
std::vector<ProbeStream> probeStreams(const std::string& path);
double probeDuration(const std::string& path);

} // namespace dectest
