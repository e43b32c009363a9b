#pragma once
// What the transport-stream benchmarks share: timing, outside commands, a
// private folder and an HDV-like stream made with ffmpeg.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace strandelbench {

inline double benchSeconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline bool benchRun(const std::string& command)
{
    std::fprintf(stderr, "+ %s\n", command.c_str());
    return std::system(command.c_str()) == 0;
}

// A private folder under TMPDIR; empty when none could be made.
inline std::string benchFolder(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    std::vector<char> chars(pattern.begin(), pattern.end());
    chars.push_back('\0');
    if (::mkdtemp(chars.data()) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    return chars.data();
}

// 1440x1080 interlaced MPEG-2 at 25 Mbit/s with Layer II audio, as an HDV
// camcorder records it: `seconds` long, made as a 20-second piece looped
// (when longer) into folder/stream.ts. Empty when ffmpeg failed.
inline std::string benchMakeStream(const std::string& folder, double seconds)
{
    const double pieceSeconds = std::min(seconds, 20.0);
    std::string piece = folder + "/piece.ts";
    std::string whole = folder + "/stream.ts";
    if (!benchRun("ffmpeg -hide_banner -loglevel error -nostdin -y -threads 4 -f lavfi -i testsrc2=size=1440x1080:rate=25 "
                  "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t " + std::to_string(pieceSeconds) +
                  " -c:v mpeg2video -b:v 25M -minrate 25M "
                  "-maxrate 25M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct -top 1 -c:a mp2 -b:a 384k -ac 2 -threads 4 "
                  "-f mpegts -pes_payload_size 0 '" + piece + "'"))
        return {};
    const unsigned loops = static_cast<unsigned>((seconds + pieceSeconds - 1) / pieceSeconds);
    if (!benchRun("ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop " + std::to_string(loops - 1) +
                  " -i '" + piece + "' -c copy -t " + std::to_string(seconds) + " -f mpegts -pes_payload_size 0 '" +
                  whole + "'"))
        return {};
    std::filesystem::remove(piece);
    return whole;
}

} // namespace strandelbench
