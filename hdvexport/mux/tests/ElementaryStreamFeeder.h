#pragma once
// Feeds an MPEG-2 video elementary stream and a run of Layer II frames to a
// multiplexer the way the encoder's multiplexing client does: one call per
// group of pictures with the audio frames the multiplexer asks for, then the
// drain. Used by the tests and the benchmark.

#include <cstdint>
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
// group's start, every unit to the next picture or group.
std::vector<PictureGroup> splitVideoGroups(const std::vector<uint8_t>& es);

struct AudioFrames {
    std::vector<const uint8_t*> data;
    std::vector<int32_t> sizes;
    int32_t sampleRate = 0;
    int32_t bitRate = 0;
};

AudioFrames splitLayer2Frames(const std::vector<uint8_t>& es);

enum class Layout { Transport1, Transport3, Transport4, SystemStream };

struct FeedResult {
    std::vector<uint8_t> stream;
    int32_t groups = 0;
    int32_t audioFramesFed = 0;
    int32_t drainCalls = 0;
};

// Multiplexes the two streams (audio may be empty); the output is appended
// to a buffer, or, with a sink, handed to it block by block and not kept.
FeedResult feedMultiplexer(Layout layout, const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio,
                           void (*sink)(const uint8_t*, size_t, void*) = nullptr, void* sinkContext = nullptr,
                           int32_t repeatGroups = 1);

}  // namespace torvel::mux::testing
