// Decodes an HDV-like transport stream into a Tweencode movie through the
// whole decoder (file input and parser, MPEG-2 pictures through Quickvane,
// Layer II sound, the Tweencode encoder and the movie writer; no display)
// and prints its speed beside ffmpeg transcoding the same stream into a
// movie of 4:2:2 JPEG frames at -q:v 2 with 16-bit big-endian PCM (demuxer,
// MPEG-2 decoder, scaler to 4:2:2, JPEG coder and movie muxer: the same work
// with ffmpeg's own parts and threading). Beside the speeds, each movie's
// Y', Cb and Cr PSNR against ffmpeg's plain decode of the stream, frame by
// frame in showing order (see matchMovie), shows what each side's decode
// and 4:2:2 coding keep, with the pictures either side lost or repeated.
//
//   strandel_movie_bench [stream.ts]
// Without a file it makes 60 s of 1440x1080 interlaced MPEG-2 at 25 Mbit/s
// with Layer II audio in a private temporary folder and removes it after.

#include "bench/strandel-ts/BenchStream.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads raw frames of a fixed size from an ffmpeg process.
class FramePipe {
public:
    FramePipe(const std::string& command, std::size_t frameBytes) : m_bytes(frameBytes)
    {
        std::fprintf(stderr, "+ %s\n", command.c_str());
        m_pipe = ::popen(command.c_str(), "r");
    }
    ~FramePipe()
    {
        if (m_pipe)
            ::pclose(m_pipe);
    }
    FramePipe(const FramePipe&) = delete;
    FramePipe& operator=(const FramePipe&) = delete;
    // False at the end of the frames (or when the process could not start).
    bool next(std::vector<uint8_t>& frame)
    {
        frame.resize(m_bytes);
        return m_pipe && std::fread(frame.data(), 1, m_bytes, m_pipe) == m_bytes;
    }

private:
    std::FILE* m_pipe = nullptr;
    std::size_t m_bytes;
};

std::string commandOutput(const std::string& command)
{
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
            text.append(chunk, n);
        ::pclose(pipe);
    }
    return text;
}

// The presentation times (90 kHz) of every picture stored in the stream, in
// showing order, and how many of them come before the first I picture in
// decoding order: B pictures of an open GOP whose forward reference is not
// in the stream, which a decoder drops.
struct StreamPictures {
    std::vector<int64_t> times;
    std::size_t leading = 0;
};
StreamPictures streamPictures(const std::string& stream)
{
    StreamPictures pictures;
    std::istringstream lines(commandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 '" + stream + "'"));
    int64_t firstKey = -1;
    for (std::string line; std::getline(lines, line);) {
        long long pts = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lld,%7s", &pts, flags) != 2)
            continue;
        if (firstKey < 0 && flags[0] == 'K')
            firstKey = pts;
        pictures.times.push_back(pts);
    }
    std::sort(pictures.times.begin(), pictures.times.end());
    pictures.leading = static_cast<std::size_t>(
        std::count_if(pictures.times.begin(), pictures.times.end(), [&](int64_t t) { return t < firstKey; }));
    return pictures;
}

// The presentation times of the pictures ffmpeg's decoder gives, in order.
std::vector<int64_t> decodedTimes(const std::string& stream)
{
    std::vector<int64_t> times;
    std::istringstream lines(commandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp -of csv=p=0 '" + stream + "'"));
    for (std::string line; std::getline(lines, line);) {
        long long pts = 0;
        if (std::sscanf(line.c_str(), "%lld", &pts) == 1)
            times.push_back(pts);
    }
    return times;
}

struct Reference {
    int width = 1440, height = 1080;
    bool interlaced = true;
    StreamPictures stream;
    std::vector<int64_t> decoded; // ffmpeg's pictures' times
};

// A movie of full-range 4:2:2 JPEG frames matched frame by frame against
// ffmpeg's 4:2:0 decode of the stream: movie frame m is expected to show
// the stream's picture `first + m` in showing order (first: the leading
// pictures without a forward reference, which both decoders drop), unless
// its luma matches a neighbouring picture better by far (a picture dropped
// or shown twice), which is followed; when none of the neighbours is the
// same picture, the pictures up to two groups of pictures on are searched
// (a run of pictures lost). Pictures the movie lacks (lost),
// frames showing a picture again (repeated) and frames with no picture of
// the stream near them (extra) are counted, never compared against the
// wrong picture.
struct Match {
    long compared = 0, movieFrames = 0, missing = 0, repeated = 0, extra = 0;
    double psnr[3] = {}, worst[3] = {99, 99, 99};
    std::string slipNote;
};

double psnrOf(double squared, double samples)
{
    return squared <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * samples / squared);
}

Match matchMovie(const std::string& movie, const std::string& stream, const Reference& ref)
{
    const std::size_t luma = static_cast<std::size_t>(ref.width) * ref.height;
    const int chromaWidth = ref.width / 2;
    // ffmpeg's own decode, every picture it gives with no frame added or dropped.
    FramePipe theirs("ffmpeg -v error -nostdin -i '" + stream + "' -map 0:v:0 -fps_mode passthrough -f rawvideo "
                     "-pix_fmt yuv420p pipe:1", luma * 3 / 2);
    // The movie's own samples from its first, not its edit's start.
    FramePipe ours("ffmpeg -v error -nostdin -ignore_editlist 1 -c:v mjpeg -i '" + movie + "' -map 0:v:0 -fps_mode "
                   "passthrough -f rawvideo -pix_fmt yuvj422p pipe:1", luma * 2);

    // The stream's showing-order index of each of ffmpeg's pictures.
    std::vector<long> decodedIndex;
    for (int64_t t : ref.decoded) {
        const auto at = std::lower_bound(ref.stream.times.begin(), ref.stream.times.end(), t);
        decodedIndex.push_back(at != ref.stream.times.end() && *at == t ? at - ref.stream.times.begin() : -1);
    }
    // ffmpeg's pictures kept around the one expected next.
    std::deque<std::pair<long, std::vector<uint8_t>>> window;
    std::size_t read = 0;
    auto fill = [&](long upTo) {
        while (read < decodedIndex.size() && (window.empty() || window.back().first < upTo)) {
            std::vector<uint8_t> frame;
            if (!theirs.next(frame)) {
                read = decodedIndex.size();
                break;
            }
            window.emplace_back(decodedIndex[read++], std::move(frame));
        }
    };
    // Luma squared error, every fourth line, for telling pictures apart.
    auto lumaDistance = [&](const std::vector<uint8_t>& m, const std::vector<uint8_t>& r) {
        double sum = 0;
        for (int y = 0; y < ref.height; y += 4)
            for (int x = 0; x < ref.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * ref.width + x;
                const double e = 16 + m[i] * 219.0 / 255.0 - r[i];
                sum += e * e;
            }
        return sum;
    };

    // How far ahead a lost run of pictures is looked for (two groups of
    // pictures), and the luma PSNR below which two pictures are not the same.
    constexpr long kLookAhead = 32;
    constexpr double kSamePicture = 35;
    const double sampledLuma = static_cast<double>((ref.height + 3) / 4) * ref.width;
    Match match;
    double squared[3] = {}, samples[3] = {};
    long expected = static_cast<long>(ref.stream.leading);
    long lastShown = expected - 1;
    std::vector<uint8_t> frame;
    while (ours.next(frame)) {
        ++match.movieFrames;
        fill(expected + 2);
        while (!window.empty() && window.front().first < expected - 2)
            window.pop_front();
        const std::vector<uint8_t>* best = nullptr;
        long bestIndex = -1;
        double bestDistance = 0, expectedDistance = -1;
        for (const auto& [index, picture] : window) {
            const double d = lumaDistance(frame, picture);
            if (index == expected)
                expectedDistance = d;
            if (!best || d < bestDistance)
                best = &picture, bestIndex = index, bestDistance = d;
        }
        if (!best) {
            ++match.extra;
            continue;
        }
        // None of them the same picture (a decode keeps luma far above
        // kSamePicture): the movie may have lost more than two pictures, so
        // the pictures further on are searched; without this every later
        // frame would be compared against the wrong picture.
        if (psnrOf(bestDistance, sampledLuma) < kSamePicture) {
            fill(expected + kLookAhead);
            for (const auto& [index, picture] : window) {
                if (index <= expected + 2)
                    continue;
                const double d = lumaDistance(frame, picture);
                if (d * 10 < bestDistance)
                    best = &picture, bestIndex = index, bestDistance = d;
            }
        }
        // Another picture is taken only when it is ten times closer.
        if (expectedDistance >= 0 && (bestIndex == expected || bestDistance * 10 > expectedDistance)) {
            bestIndex = expected;
            for (const auto& [index, picture] : window)
                if (index == expected)
                    best = &picture;
        } else if (match.slipNote.empty()) {
            match.slipNote = "movie frame " + std::to_string(match.movieFrames - 1) + " shows stream picture " +
                             std::to_string(bestIndex) + ", not " + std::to_string(expected);
        }
        if (bestIndex <= lastShown)
            ++match.repeated;
        else if (bestIndex > lastShown + 1)
            match.missing += bestIndex - lastShown - 1;
        lastShown = std::max(lastShown, bestIndex);
        expected = bestIndex + 1;

        const uint8_t* m = frame.data();
        const uint8_t* r = best->data();
        double frameSquared[3] = {};
        for (std::size_t i = 0; i < luma; ++i) {
            const double e = 16 + m[i] * 219.0 / 255.0 - r[i];
            frameSquared[0] += e * e;
        }
        // ffmpeg's chroma brought to 4:2:2 by interpolating rows within each
        // field (or the frame when progressive), the rows of a 4:2:0 plane
        // sitting between luma rows.
        const int step = ref.interlaced ? 2 : 1;
        for (int plane = 1; plane < 3; ++plane) {
            const uint8_t* mc = m + luma + luma / 2 * (plane - 1);
            const uint8_t* rc = r + luma + luma / 4 * (plane - 1);
            const int fieldRows = ref.height / 2 / step;
            for (int y = 0; y < ref.height; ++y) {
                const int field = y % step, fieldLine = y / step, k = fieldLine / 2;
                const int other = std::clamp(fieldLine % 2 ? k + 1 : k - 1, 0, fieldRows - 1);
                const uint8_t* near = rc + static_cast<std::size_t>(k * step + field) * chromaWidth;
                const uint8_t* far = rc + static_cast<std::size_t>(other * step + field) * chromaWidth;
                const uint8_t* row = mc + static_cast<std::size_t>(y) * chromaWidth;
                for (int x = 0; x < chromaWidth; ++x) {
                    const double e = 128 + (row[x] - 128) * 224.0 / 255.0 - (0.75 * near[x] + 0.25 * far[x]);
                    frameSquared[plane] += e * e;
                }
            }
        }
        const double planeSamples[3] = {double(luma), double(luma / 2), double(luma / 2)};
        for (int plane = 0; plane < 3; ++plane) {
            squared[plane] += frameSquared[plane];
            samples[plane] += planeSamples[plane];
            match.worst[plane] = std::min(match.worst[plane], psnrOf(frameSquared[plane], planeSamples[plane]));
        }
        ++match.compared;
    }
    // The stream's pictures after the movie's last frame.
    match.missing += std::max<long>(0, static_cast<long>(ref.stream.times.size()) - 1 - lastShown);
    for (int plane = 0; plane < 3; ++plane)
        match.psnr[plane] = psnrOf(squared[plane], samples[plane]);
    return match;
}

void printMatch(const char* name, const Match& m)
{
    std::printf("  %-36s %7.2f %7.2f %7.2f   %6.2f %6.2f %6.2f   %5ld %5ld %5ld %5ld\n", name, m.psnr[0], m.psnr[1],
                m.psnr[2], m.worst[0], m.worst[1], m.worst[2], m.compared, m.missing, m.repeated, m.extra);
    if (!m.slipNote.empty())
        std::printf("    first out of order: %s\n", m.slipNote.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    using strandelbench::benchRun;
    using strandelbench::benchSeconds;
    const std::string folder = strandelbench::benchFolder("strandel-movie-bench");
    if (folder.empty())
        return 1;
    const std::string path = argc > 1 ? argv[1] : strandelbench::benchMakeStream(folder, 60);
    if (path.empty()) {
        fs::remove_all(folder);
        return 1;
    }
    std::printf("stream: %s (%.1f MB)\n", path.c_str(), static_cast<double>(fs::file_size(path)) / 1e6);
    benchRun("cat '" + path + "' > /dev/null");
    auto frames = [](const std::string& movie) {
        std::string command = "ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 '" + movie +
                              "'";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        long count = 0;
        if (pipe) {
            if (std::fscanf(pipe, "%ld", &count) != 1)
                count = 0;
            ::pclose(pipe);
        }
        return count;
    };

    const std::string ours = folder + "/ours.mov";
    auto started = std::chrono::steady_clock::now();
    int result = 0;
    {
        MP2Dec_AudioVideoDecoder decoder(eInputFile, eOutputMovie, eOutputMovie, 0, path.c_str(), ours.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        result = decoder.Start();
    }
    const double oursSeconds = benchSeconds(started);
    const long oursFrames = frames(ours);

    const std::string theirs = folder + "/ffmpeg.mov";
    started = std::chrono::steady_clock::now();
    const bool transcoded = benchRun("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + path +
                                     "' -c:v mjpeg -q:v 2 -pix_fmt yuvj422p -c:a pcm_s16be '" + theirs + "'");
    const double theirsSeconds = benchSeconds(started);
    const long theirsFrames = transcoded ? frames(theirs) : 0;

    std::printf("decoder to Tweencode movie (Start %d): %ld frames, %.2f s, %.1f frames/s, %.1f MB\n", result,
                oursFrames, oursSeconds, oursFrames / oursSeconds, static_cast<double>(fs::file_size(ours)) / 1e6);
    if (transcoded)
        std::printf("ffmpeg -c:v mjpeg -q:v 2 (yuvj422p, pcm_s16be, mov): %ld frames, %.2f s, %.1f frames/s, %.1f MB\n",
                    theirsFrames, theirsSeconds, theirsFrames / theirsSeconds,
                    static_cast<double>(fs::file_size(theirs)) / 1e6);
    Reference ref;
    {
        int width = 0, height = 0;
        char order[32] = {};
        const std::string probed = commandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                                 "stream=width,height,field_order -of csv=p=0 '" + path + "'");
        if (std::sscanf(probed.c_str(), "%d,%d,%31[^,\n]", &width, &height, order) >= 2)
            ref.width = width, ref.height = height, ref.interlaced = std::string(order) != "progressive";
    }
    ref.stream = streamPictures(path);
    ref.decoded = decodedTimes(path);
    std::printf("stream: %zu pictures (%zu before the first I picture); ffmpeg's decode gives %zu\n",
                ref.stream.times.size(), ref.stream.leading, ref.decoded.size());
    std::printf("against ffmpeg's decode of the stream, frames matched by showing order (dB; chroma of the decode\n"
                "brought to 4:2:2 within each %s):\n", ref.interlaced ? "field" : "frame");
    std::printf("  %-36s %7s %7s %7s   %6s %6s %6s   %5s %5s %5s %5s\n", "", "Y'", "Cb", "Cr", "worst", "", "",
                "same", "lost", "again", "extra");
    printMatch("decoder's movie", matchMovie(ours, path, ref));
    if (transcoded)
        printMatch("ffmpeg's movie", matchMovie(theirs, path, ref));
    std::printf("ratio (decoder / ffmpeg, frames per second): %.2f\n",
                transcoded && theirsSeconds > 0 ? (oursFrames / oursSeconds) / (theirsFrames / theirsSeconds) : 0.0);
    fs::remove_all(folder);
    return 0;
}
