// 10 s of 1080-line pan-and-zoom from a 12-megapixel still: frames a second
// with OpenGL, on the processor, and of ffmpeg's zoompan at the same size.
//
//   panzoom_bench [runs]   (best of 3 runs by default)
#include "effects/KXPanZoomMove.h"
#include "platform/gl/GLImageQuad.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// 250 frames are ten seconds at 25 a second. All three ways make this many, and each rate printed
// is 250 divided by that way's best time.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 250;
constexpr int kStillWidth = 4000, kStillHeight = 3000;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number counts as 0 and is raised to 1, so at least one run is timed and
    // the best times hold real values.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto folder = std::filesystem::temp_directory_path() / "torvel-panzoom-bench";
    std::filesystem::create_directories(folder);
    const std::string still = (folder / "still.png").string(), raw = (folder / "still.raw").string();
    // The PNG is what zoompan reads later. The raw copy holds four bytes a pixel, 4000 x 3000 x 4
    // = 48,000,000 in all, which fills the words below exactly.
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::to_string(kStillWidth) + "x" +
                             std::to_string(kStillHeight) + " -frames:v 1 " + still + " && ffmpeg -v error -y -i " +
                             still + " -f rawvideo -pix_fmt bgra " + raw;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the still\n");
        return 1;
    }
    KXPanZoomPixels image;
    image.width = kStillWidth;
    image.height = kStillHeight;
    image.words.resize(static_cast<std::size_t>(kStillWidth) * kStillHeight);
    std::ifstream in(raw, std::ios::binary);
    in.read(reinterpret_cast<char*>(image.words.data()), static_cast<std::streamsize>(image.words.size() * 4));

    const KXPanZoomMove move{0, 0, -120, 60, 1.0f, 1.5f};
    const KXPanZoomFit fit = KXPanZoomFitImage(kStillWidth, kStillHeight, 1.0, kWidth, kHeight);
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
    // Starting far above a real time lets the first run replace each value through std::min.
    double gl = 1e30, cpu = 1e30, ff = 1e30;
    for (int run = 0; run < runs; ++run) {
        // The clock starts before the resample and the quad's creation, so the set-up is part of
        // the OpenGL time in each run.
        auto start = std::chrono::steady_clock::now();
        const KXPanZoomPixels square = KXPanZoomResample(image, 1024, 1024);
        std::string reason;
        auto quad = GLImageQuad::create(kWidth, kHeight, square.words.data(), 1024, &reason);
        if (!quad) {
            std::fprintf(stderr, "no OpenGL: %s\n", reason.c_str());
            return 1;
        }
        for (int n = 0; n < kFrames; ++n) {
            const KXPanZoomFramePlace p = KXPanZoomPlaceAt(move, n, kFrames);
            quad->draw(fit.minX, fit.minY, fit.maxX, fit.maxY, p.zoom, p.x, p.y, frame.data(), kWidth, &reason);
        }
        gl = std::min(gl, Seconds(start));

        start = std::chrono::steady_clock::now();
        // 1.5 repeats the move's end zoom, so a fitted width of 1440 is prepared at 2160. It must
        // change together with the move above and the cap in the zoompan command.
        const KXPanZoomPixels shown = KXPanZoomResample(
            image, static_cast<int>((fit.maxX - fit.minX) * 1.5f), static_cast<int>((fit.maxY - fit.minY) * 1.5f));
        for (int n = 0; n < kFrames; ++n) {
            const KXPanZoomFramePlace p = KXPanZoomPlaceAt(move, n, kFrames);
            KXPanZoomDrawFrame(shown, KXPanZoomImageRectIn(fit, p, kWidth, kHeight), frame.data(), kWidth, kHeight,
                               kWidth);
        }
        cpu = std::min(cpu, Seconds(start));

        start = std::chrono::steady_clock::now();
        // Zoom grows from 1 by 0.002 a frame and so reaches 1.5 at frame 250. The null output
        // writes no file, but starting ffmpeg and decoding the PNG are within the time.
        const std::string zoompan = "ffmpeg -v error -threads 1 -filter_threads 1 -i " + still +
                                    " -vf \"zoompan=z='min(zoom+0.002,1.5)':d=" + std::to_string(kFrames) +
                                    ":s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                    "\" -pix_fmt bgra -f null -";
        if (std::system(zoompan.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg zoompan failed\n");
            return 1;
        }
        ff = std::min(ff, Seconds(start));
    }
    std::printf("%d frames of %dx%d from %dx%d\n", kFrames, kWidth, kHeight, kStillWidth, kStillHeight);
    // The second figure divides seconds by seconds, so above 1 means faster than zoompan: 0.5 s
    // against 5 s prints 500.0 frames/s and 10.00x.
    std::printf("OpenGL     %8.1f frames/s  %.2fx zoompan\n", kFrames / gl, ff / gl);
    std::printf("processor  %8.1f frames/s  %.2fx zoompan\n", kFrames / cpu, ff / cpu);
    std::printf("zoompan    %8.1f frames/s (one thread, still decoded and scaled per frame)\n", kFrames / ff);
    return 0;
}
