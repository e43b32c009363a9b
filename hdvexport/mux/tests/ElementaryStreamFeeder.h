#pragma once
// Feeds an MPEG-2 video elementary stream and a run of Layer II frames to a
// multiplexer the way the encoder's multiplexing client does: one call per
// group of pictures with the audio frames the multiplexer asks for, then the
// drain. Used by the tests and the benchmark.

#include "hdvexport/mux/Multiplexer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torvel::mux::testing {

std::vector<uint8_t> readWholeFile(const std::string& path);

struct PictureGroup {
    std::vector<const uint8_t*> data;
    std::vector<int32_t> sizes;
    std::vector<uint8_t> types;  // one per picture and a final 1
    std::vector<int32_t> headerSizes;
};

// Cuts a video elementary stream into groups: a group starts at a sequence
// header or a group-of-pictures header; picture 0's unit runs from the
// group's start, every unit to the next picture or group. The groups point
// into es.
std::vector<PictureGroup> splitVideoGroups(const uint8_t* es, size_t size);
inline std::vector<PictureGroup> splitVideoGroups(const std::vector<uint8_t>& es) {
    return splitVideoGroups(es.data(), es.size());
}
// Where the last group in es starts (0 when none does after the first byte):
// the bytes before it hold only whole groups.
size_t lastGroupStart(const uint8_t* es, size_t size);

struct AudioFrames {
    std::vector<const uint8_t*> data;
    std::vector<int32_t> sizes;
    int32_t sampleRate = 0;
    int32_t bitRate = 0;
    size_t bytes = 0;  // the whole frames' bytes; a cut frame after them is left out
};

AudioFrames splitLayer2Frames(const uint8_t* es, size_t size);
inline AudioFrames splitLayer2Frames(const std::vector<uint8_t>& es) { return splitLayer2Frames(es.data(), es.size()); }

enum class Layout { Transport1, Transport3, Transport4, SystemStream };

// A multiplexer set up from the first group's sequence header and the audio
// format (sample rate 0: no audio), fed group by group, then drained. Quiet,
// its log keeps nothing from the set-up on.
class MultiplexerFeeder {
public:
    MultiplexerFeeder(Layout layout, const PictureGroup& first, int32_t audioSampleRate, int32_t audioBitRate,
                      bool quiet = false);

    // Audio frames to hand in with a group of n pictures.
    int32_t audioFramesNeeded(int32_t pictures) const;
    // Multiplexes one group with its audio frames; the bytes written are in output().
    int32_t feed(const PictureGroup& group, const std::vector<const uint8_t*>& audioData,
                 const std::vector<int32_t>& audioSizes);
    // One drain call; 0 once the stream is complete.
    int32_t drainOnce();
    const uint8_t* output() const { return out.data(); }
    Multiplexer& multiplexer() { return *mux; }

private:
    int32_t check(int32_t written) const;

    std::unique_ptr<Multiplexer> mux;
    std::vector<uint8_t> out;
    bool hasAudio = false;
};

struct FeedResult {
    std::vector<uint8_t> stream;
    int32_t groups = 0;
    int32_t audioFramesFed = 0;
    int32_t drainCalls = 0;
};

// Multiplexes the two streams (audio may be empty); the output is appended
// to a buffer, or, with a sink, handed to it block by block and not kept.
FeedResult feedMultiplexer(Layout layout, const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio,
                           void (*sink)(const uint8_t*, size_t, void*) = nullptr, void* sinkContext = nullptr);

}  // namespace torvel::mux::testing
