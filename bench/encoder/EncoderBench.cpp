// The whole encoder against ffmpeg's MPEG-2 encoder, like for like. Both
// sides are whole processes that read the same raw 4:2:2 file (made once by
// ffmpeg's lavfi source) and write a 4:2:0 elementary stream file: ours is
// this program started again as "encode", ffmpeg codes with -pix_fmt yuv420p.
// Both run at the same constant rate and buffer, the same GOP, interlaced
// coding for 1080i, held to the same processors (1, 2 and 8) with as many
// threads; each pair runs back to back, five times, and the median is shown.
// Processor time is the user and system time of the child, all threads.
// Each stream's luma PSNR (mean and worst picture) comes from ffmpeg's psnr
// filter, its buffer from the model of encoder/tests/VbvCheck.h. The landed
// figures, before and after each round of work, are in this folder's README.
//
//   encoder_bench [frames (100)] [repeats (5)] [sources (testsrc2,mandelbrot,noise)]
//                 [threads (1,2,4,8)] [formats (1080i,720p)]
//   encoder_bench encode <format> <raw file> <frames> <stream file>   (ours alone, e.g. for a profiler)

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/MPEG2Encoder.h"
#include "encoder/tests/VbvCheck.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// One row serves both sides: the child started as "encode" sets our encoder from it, and the
// parent builds ffmpeg's arguments from the same size, rate, GOP and scan.
struct Format {
    const char* name;
    int width, height;
    bool interlaced;
    uint32_t bitRate;
    // Of these only gop and closed also shape ffmpeg's command. The others go unchanged to our
    // encoder's setters.
    uint32_t streamType, videoFormat, gop, closed, features;
    int32_t bigE;
};

// The settings the HDV export codes each picture size with, at 25 pictures a second.
const Format kFormats[] = {
    {"1080i", 1440, 1080, true, 25000000, 7, 16, 12, 0, 0x102, 2},
    {"720p", 1280, 720, false, 19000000, 5, 5, 6, 1, 0x2, 0},
};

// The pointer is into the constant table and stays valid for the whole run. Null means an unknown
// name: "encode" then prints its usage, while the comparison skips that format.
const Format* FormatNamed(const std::string& name) {
    for (const Format& f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

// Packed 4:2:2 takes two bytes a pixel, so a 1080i picture is 1440 x 1080 x 2 = 3,110,400 bytes.
// The raw file is these pictures end to end with no header.
size_t FrameBytes(const Format& f) { return size_t(f.width) * size_t(f.height) * 2; }

std::string Size(const Format& f) { return std::to_string(f.width) + "x" + std::to_string(f.height); }

// The system adds up only children that have ended and been waited for, and the sum never goes
// back. One reading therefore means little; Timed takes the difference of two.
double ChildProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Reads each picture from the raw file when the encoder asks for it and
// writes the stream to its file as it comes.
class FileClient : public M2V::MPEG2EncoderClient {
public:
    // The format is kept by reference and the files are not closed here, so the caller must keep
    // all three alive for as long as the encoder uses this client.
    FileClient(const Format& f, FILE* in, FILE* out) : format(f), in(in), out(out) {}
    int prepareFrame(uint32_t) override { return 0; }
    // The picture stays in held until releaseFrame is called with the same number. The pointer
    // given out stays good meanwhile, since adding or erasing other entries does not move a map's
    // elements. A nonzero return reports a failed read.
    int getFrame(uint32_t frame, M2V::FrameDescriptor* d) override {
        std::vector<uint8_t>& picture = held[frame];
        // A released picture's memory is read into again, as ffmpeg reuses
        // its frames, rather than a new one cleared each time.
        if (!spare.empty()) {
            // Swapping hands the memory over without copying and leaves an empty vector to pop.
            picture.swap(spare.back());
            spare.pop_back();
        }
        // A reused buffer already has this size, so nothing is cleared; only a new one is filled
        // with zeros before the read.
        picture.resize(FrameBytes(format));
        // Seeking by number lets pictures be asked for in any order. The product is made in off_t
        // because frame 1000 at 1080i starts at byte 3,110,400,000, beyond a signed 32-bit value.
        // A read past the file's end comes back short and fails.
        if (fseeko(in, off_t(frame) * off_t(picture.size()), SEEK_SET) != 0 ||
            std::fread(picture.data(), 1, picture.size(), in) != picture.size())
            return 1;
        d->pixels = picture.data();
        d->rowBytes = uint32_t(2 * format.width);
        d->fieldCount = 2;
        d->progressiveFrame = format.interlaced ? 0 : 1;
        // Interlaced pictures are declared top field first, which matches the "-top 1" given to
        // ffmpeg.
        d->topFieldFirst = format.interlaced ? 1 : 0;
        return 0;
    }
    int releaseFrame(uint32_t frame) override {
        auto picture = held.find(frame);
        if (picture != held.end()) {
            // The memory is moved to spare before the entry is erased. A number that is not held
            // is ignored.
            spare.push_back(std::move(picture->second));
            held.erase(picture);
        }
        return 0;
    }
    // A short write, as on a full disk, is reported to the encoder as 1.
    int writeOutput(const M2V::OutputBlock* block) override {
        return std::fwrite(block->data, 1, block->byteCount, out) == block->byteCount ? 0 : 1;
    }
    void log(int level, const char* text, ...) override {
        if (level > 1) return;
        va_list arguments;
        va_start(arguments, text);
        std::vfprintf(stderr, text, arguments);
        va_end(arguments);
    }

private:
    const Format& format;
    FILE* in;
    FILE* out;
    // Each buffer is in held or in spare, not both. A new one is made only when spare is empty, so
    // their total follows the most pictures held at one time, not the length of the clip.
    std::map<uint32_t, std::vector<uint8_t>> held;
    std::vector<std::vector<uint8_t>> spare;
};

// Runs in a process of its own, so its start, its file reading and its writing are all within the
// time the parent measures. The return value becomes the exit status.
int EncodeOurs(const Format& f, const char* raw, int frames, const char* stream) {
    FILE* in = std::fopen(raw, "rb");
    FILE* out = std::fopen(stream, "wb");
    if (!in || !out) {
        std::fprintf(stderr, "cannot open %s or %s\n", raw, stream);
        return 1;
    }
    FileClient client(f, in, out);
    int result;
    {
        // The inner block ends the encoder's life before the files are closed, so its destructor
        // runs while the client and both files are still usable.
        M2V::MPEG2Encoder encoder(&client);
        encoder.setStreamType(f.streamType);
        encoder.setAspectRatio(3);
        encoder.setFrameDimensions(f.width, f.height);
        encoder.setVideoFormat(f.videoFormat);
        encoder.setFrameRate(3);
        encoder.setProgressive(f.interlaced ? 0 : 1);
        encoder.setGOP(f.gop, 3, f.closed, 1);
        encoder.setBitRate(f.bitRate, f.bitRate);
        encoder.setMotionEstimation(2, f.bigE, 1);
        encoder.setFeatures(f.features);
        // The legend that main prints describes this mode, the quantiser scale and the motion
        // search in words, so a change to these calls needs the text there changed too.
        encoder.setRateControlMode(4);
        encoder.setQScaleMode(2);
        result = encoder.encode(frames, M2V::kSinglePass, nullptr, nullptr);
    }
    std::fclose(in);
    // Buffered bytes may reach the disk only at fclose, so its result counts as well. It stands
    // first in the condition so that the file is closed even when the encode failed.
    return std::fclose(out) == 0 && result == 0 ? 0 : 1;
}

// The PSNR values stay 0 when no picture could be compared.
struct Quality {
    double meanPsnr = 0, worstPsnr = 0;
    size_t bytes = 0;
    std::string buffer;
};

// Judges one finished stream against the raw source: size from the file, PSNR from ffmpeg's
// statistics file, buffer from the VBV model. Ours and ffmpeg's streams both go through it, so the
// two are judged alike.
Quality Measure(const Format& f, const std::string& stream, const std::string& raw, const std::string& stats) {
    Quality q;
    const std::vector<uint8_t> bytes = torvel::testsupport::ReadFileBytes(stream);
    q.bytes = bytes.size();
    // Both inputs are renumbered 0, 1, 2 and so on, so that pictures pair up by count and not by
    // the times each input carries. Both are brought to yuv420p because the filter needs one pixel
    // format.
    RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", Size(f),
             "-r", "25", "-i", raw, "-lavfi",
             "[0:v]settb=1,setpts=N,format=yuv420p[a];[1:v]settb=1,setpts=N,format=yuv420p[b];[a][b]psnr=stats_file=" +
                 stats,
             "-f", "null", "-"});
    std::vector<double> psnr;
    FILE* s = std::fopen(stats.c_str(), "r");
    char line[512];
    while (s && std::fgets(line, sizeof line, s)) {
        const char* at = std::strstr(line, "psnr_y:");
        if (!at) continue;
        // Seven characters are skipped, the length of "psnr_y:". ffmpeg writes "inf" for identical
        // pictures; 99 takes its place to keep the mean finite, so one such picture and one of 41
        // dB average 70.
        const double v = std::strncmp(at + 7, "inf", 3) == 0 ? 99.0 : std::atof(at + 7);
        psnr.push_back(v);
    }
    if (s) std::fclose(s);
    if (!psnr.empty()) {
        double sum = 0;
        for (double v : psnr) sum += v;
        // This averages the decibels of the pictures, not their squared errors: 40 and 50 dB give
        // 45, where pooling the errors would give about 42.6.
        q.meanPsnr = sum / double(psnr.size());
        q.worstPsnr = *std::min_element(psnr.begin(), psnr.end());
    }
    const EncoderTest::VbvReport vbv = EncoderTest::CheckVbv(bytes);
    // snprintf cuts a longer error text to fit and still ends it with a zero.
    char text[128];
    if (!vbv.ok) std::snprintf(text, sizeof text, "fails: %s", vbv.error.c_str());
    else
        std::snprintf(text, sizeof text, "%.2f..%.2f Mb%s", vbv.lowestFullness / 1e6, vbv.highestFullness / 1e6,
                      vbv.constantRate ? "" : " (VBR model)");
    q.buffer = text;
    return q;
}

struct Timing {
    double seconds = 0, processorSeconds = 0;
};

// Depends on RunTool having waited for the child, since processor time is added only then. It also
// counts other children that end between the two readings, so runs must not overlap.
Timing Timed(const std::vector<std::string>& args) {
    const double processorStart = ChildProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto run = RunTool(args);
    Timing t;
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.processorSeconds = ChildProcessorSeconds() - processorStart;
    if (run.status != 0) std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), run.err.c_str());
    return t;
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper of the middle
// two: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Holds this process, and so the children it starts, to the first n of the
// processors it was given.
bool HoldToProcessors(const cpu_set_t& all, int n) {
    cpu_set_t held;
    CPU_ZERO(&held);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &held), ++taken;
    return taken == n && sched_setaffinity(0, sizeof held, &held) == 0;
}

// Empty items are dropped, so "1,,4," gives "1" and "4".
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream s(list);
    for (std::string item; std::getline(s, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// The machine's load over the last minute (other programs' runnable threads
// show here); 0 when it cannot be read.
double LoadAverage() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// "noise" is not a source of its own here but the test picture with a noise filter behind it.
// Other names go to lavfi as they are, so "mandelbrot" at 720p becomes
// "mandelbrot=size=1280x720:rate=25".
std::string LavfiSpec(const std::string& source, const Format& f) {
    const std::string size = "size=" + Size(f) + ":rate=25";
    if (source == "noise") return "testsrc2=" + size + ",noise=alls=24:allf=t+u";
    return source + "=" + size;
}

}  // namespace

int main(int argc, char** argv) {
    // The child's side of the program. It has to be handled before the numbered arguments, which
    // would otherwise read "encode" as a frame count.
    if (argc > 1 && std::string(argv[1]) == "encode") {
        // All six entries of argv are needed; with fewer, the name is not even looked up and the
        // usage is shown.
        const Format* f = argc > 5 ? FormatNamed(argv[2]) : nullptr;
        if (!f) {
            std::fprintf(stderr, "usage: encoder_bench encode 1080i|720p <raw file> <frames> <stream file>\n");
            return 2;
        }
        return EncodeOurs(*f, argv[3], std::atoi(argv[4]), argv[5]);
    }
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<std::string> sources = Split(argc > 3 ? argv[3] : "testsrc2,mandelbrot,noise");
    std::vector<int> threadCounts;
    for (const std::string& t : Split(argc > 4 ? argv[4] : "1,2,4,8")) threadCounts.push_back(std::atoi(t.c_str()));
    const std::vector<std::string> formats = Split(argc > 5 ? argv[5] : "1080i,720p");
    char self[4096];
    // readlink does not end the text with a zero, so one byte is kept back for it. Starting the
    // program by this path makes the child the same binary wherever it was called from.
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) return 1;
    self[selfLength] = 0;
    cpu_set_t all;
    CPU_ZERO(&all);
    // The processors allowed at the start are recorded once. Each hold is chosen from this set and
    // not from the hold before it, so the thread counts may come in any order.
    if (sched_getaffinity(0, sizeof all, &all) != 0) return 1;

    TempFolder folder("torvel-encoder-bench");
    std::printf("%d pictures at 25 a second; each side a whole process from the same raw 4:2:2 file to a 4:2:0\n"
                "stream file; median of %d runs back to back. fps on the wall clock (the machine's load shows\n"
                "there), processor ms a picture (user and system, all threads); PSNR-Y mean (worst picture).\n"
                "ours: 4:2:0 Main Profile at the constant rate below (rate control mode 4, the non-linear\n"
                "  quantiser scale), the hierarchical motion search with field vectors (1080i), the\n"
                "  rate-distortion mode decision, eight fixed bands of macroblock rows (single rows for the\n"
                "  stages that allow them) shared by as many threads as processors (at most eight); the\n"
                "  bytes do not depend on the threads.\n"
                "ffmpeg: mpeg2video with its defaults for what is not set (motion search epzs, macroblock\n"
                "  decision simple, linear quantiser scale), -pix_fmt yuv420p, the same rate as -b:v, -minrate\n"
                "  and -maxrate, our stream's buffer as -bufsize, the same GOP and two B pictures, interlaced\n"
                "  DCT and motion top field first at 1080i, closed GOPs at 720p, -threads as the processors\n"
                "  (slice threads). Each run is held to the first n processors of this process.\n",
                frames, repeats);
    for (const std::string& formatName : formats) {
        const Format* f = FormatNamed(formatName);
        if (!f) continue;
        for (const std::string& source : sources) {
            // The name carries format and source, so pictures of one combination are not mistaken
            // for those of another.
            const std::string raw = folder / (formatName + "-" + source + ".uyvy");
            if (RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", LavfiSpec(source, *f),
                         "-frames:v", std::to_string(frames), "-pix_fmt", "uyvy422", "-f", "rawvideo", raw})
                    .status != 0) {
                std::fprintf(stderr, "ffmpeg could not make the %s pictures\n", source.c_str());
                return 1;
            }
            const std::string ours = folder / "ours.m2v", peer = folder / "peer.m2v";
            // The buffer ffmpeg gets is the one our stream declares.
            if (RunTool({self, "encode", formatName, raw, std::to_string(frames), ours}).status != 0) return 1;
            // The untimed run above has to come first: the buffer size in its stream becomes
            // ffmpeg's -bufsize, in bits, and without it the peer command could not be built.
            const EncoderTest::StreamLayout layout = EncoderTest::ParseStream(torvel::testsupport::ReadFileBytes(ours));
            const std::string rate = std::to_string(f->bitRate), buffer = std::to_string(layout.vbvBufferBits);
            std::printf("\n%s%s %.0f Mbit/s, %s, GOP %u/3%s, buffer %s bits\n", Size(*f).c_str(),
                        f->interlaced ? "i" : "p", f->bitRate / 1e6, source.c_str(), f->gop,
                        f->closed ? " closed" : "", buffer.c_str());
            // Only the thread count varies between calls. The command shown and the commands timed
            // both come from here, so they cannot drift apart.
            auto peerCommand = [&](int threads) {
                std::vector<std::string> peerArgs{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo",
                                                  "-pix_fmt", "uyvy422", "-s", Size(*f), "-r", "25", "-i", raw,
                                                  "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v",
                                                  "mpeg2video", "-threads", std::to_string(threads), "-b:v", rate,
                                                  "-minrate", rate, "-maxrate", rate, "-bufsize", buffer, "-g",
                                                  std::to_string(f->gop), "-bf", "2"};
                // No row of kFormats is both interlaced and closed, so at most one of these two
                // -flags options is passed.
                if (f->interlaced) peerArgs.insert(peerArgs.end(), {"-flags", "+ilme+ildct", "-top", "1"});
                // ffmpeg closes its GOPs only without scene-change detection.
                if (f->closed) peerArgs.insert(peerArgs.end(), {"-flags", "+cgop", "-sc_threshold", "1000000000"});
                peerArgs.insert(peerArgs.end(), {"-f", "mpeg2video", peer});
                return peerArgs;
            };
            {
                // Shows the command for the first thread count; the other rows differ from it only
                // in the number after -threads. An empty list shows it for one thread.
                std::string line;
                for (const std::string& a : peerCommand(threadCounts.empty() ? 1 : threadCounts.front()))
                    line += (line.empty() ? "" : " ") + a;
                std::printf("ffmpeg's command: %s\n", line.c_str());
            }
            std::printf("%-3s %7s %7s %6s | %6s %6s %6s | %9s %9s | %14s %14s | %-20s %-20s %5s\n", "thr", "ours", "ffmpeg",
                        "ratio", "ours", "ffmpeg", "ratio", "ours", "ffmpeg", "ours dB", "ffmpeg dB", "ours buffer",
                        "ffmpeg buffer", "load");
            std::printf("%-3s %7s %7s %6s | %6s %6s %6s | %9s %9s |\n", "", "fps", "fps", "", "ms", "ms", "", "bytes",
                        "bytes");
            for (int threads : threadCounts) {
                // The hold is set on this process and inherited by both children. It is the only
                // way the thread count reaches our side, whose command line carries none.
                if (!HoldToProcessors(all, threads)) {
                    std::printf("%-3d cannot hold the run to %d processors\n", threads, threads);
                    continue;
                }
                const std::vector<std::string> peerArgs = peerCommand(threads);
                std::vector<double> oursFps, peerFps, oursMs, peerMs;
                for (int r = 0; r < repeats; ++r) {
                    // Both streams are removed first, so that what is measured after the loop
                    // cannot be left over from an earlier repeat or thread count.
                    std::remove(ours.c_str());
                    std::remove(peer.c_str());
                    // The two sides take turns within each repeat, so a slow change in the
                    // machine's load touches both about equally.
                    const Timing a = Timed({self, "encode", formatName, raw, std::to_string(frames), ours});
                    const Timing b = Timed(peerArgs);
                    oursFps.push_back(frames / a.seconds);
                    peerFps.push_back(frames / b.seconds);
                    // Processor time counts all threads: 6 s spent on 100 pictures is 60 ms a
                    // picture, whether one thread did the work or eight shared it.
                    oursMs.push_back(1000 * a.processorSeconds / frames);
                    peerMs.push_back(1000 * b.processorSeconds / frames);
                }
                // The full set is given back before measuring, so the untimed PSNR and buffer
                // checks are not slowed by the hold.
                sched_setaffinity(0, sizeof all, &all);
                // Each repeat writes to the same names, so these are the streams of the last one.
                // Times are medians over the repeats, but size, PSNR and buffer come from this
                // single pair.
                const Quality a = Measure(*f, ours, raw, folder / "ours.psnr");
                const Quality b = Measure(*f, peer, raw, folder / "peer.psnr");
                const double fa = Median(oursFps), fb = Median(peerFps), ma = Median(oursMs), mb = Median(peerMs);
                // The speed ratio is ours over ffmpeg's and the cost ratio is ffmpeg's over ours,
                // so above 1 favours ours in both: 50 against 40 fps gives 1.25, and 60 against 90
                // ms gives 1.50.
                std::printf("%-3d %7.2f %7.2f %6.2f | %6.1f %6.1f %6.2f | %9zu %9zu | %6.2f (%5.2f) %6.2f (%5.2f) | %-20s %-20s "
                            "%5.1f\n",
                            threads, fa, fb, fa / fb, ma, mb, mb / ma, a.bytes, b.bytes, a.meanPsnr, a.worstPsnr,
                            b.meanPsnr, b.worstPsnr, a.buffer.c_str(), b.buffer.c_str(), LoadAverage());
                // Output to a pipe or file is held in a buffer; flushing shows each row as soon as
                // it is done, which matters in a long run.
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
