// Opening a folder of photos in the photo library, at 1,000 and 10,000
// photos: the time to list the album, to the first 20 thumbnails and to all
// of them, from an empty thumbnail folder, beside ffmpeg making the same
// thumbnails one file after another (a plain thumbnailer), with the ratio,
// and the time of a second opening, which finds every thumbnail made.
//
//   photo_library_bench [photos ...]   (1000 10000 by default)
#include "photos/KXPhotoLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Times are in seconds. A zero in first means the twentieth thumbnail has not been seen yet, which
// Measure relies on to record it once.
struct Run {
    size_t photos = 0;
    double listed = 0, first = 0, all = 0, plain = 0, reopened = 0;
};

// Fills run for one size. It returns false when ffmpeg fails or when the two openings list
// different numbers of photos. The folder should be new, since thumbnails left in it would shorten
// the first opening.
bool Measure(const fs::path& folder, int count, Run& run)
{
    const fs::path photos = folder / "photos", thumbs = folder / "thumbs", plain = folder / "plain";
    fs::create_directories(photos);
    fs::create_directories(plain);
    // Distinct 640 x 480 JPEGs: one ffmpeg run writes them all.
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=640x480:r=25 -frames:v " + std::to_string(count) +
                             " -q:v 3 -start_number 1 '" + (photos / "p%d.jpg").string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the photos\n");
        return false;
    }

    // The clock starts before the library is constructed and is not reset until the plain run, so
    // listed, first and all each include the opening.
    auto start = std::chrono::steady_clock::now();
    KXPhotoLibrary library(photos.string(), thumbs.string());
    auto pictures = library.picturesOfAlbum(0);
    run.photos = pictures.size();
    run.listed = Seconds(start);
    // Readiness is polled, so first and all are only as fine as one pass of this loop. The hour's
    // limit keeps a stalled thumbnail from hanging the bench.
    for (;;) {
        const auto ready = std::count_if(pictures.begin(), pictures.end(), [](const auto& p) { return p->thumbnailReady(); });
        if (ready >= 20 && run.first == 0)
            run.first = Seconds(start);
        if (ready == static_cast<long>(pictures.size()) || Seconds(start) > 3600)
            break;
        if (library.waitForThumbnails(0.01))
            break;
    }
    // The wait can end the loop before another count is taken, leaving first unset; it then gets
    // the finishing time.
    if (run.first == 0)
        run.first = Seconds(start);
    run.all = Seconds(start);

    start = std::chrono::steady_clock::now();
    // Numbering from 1 matches the -start_number given when the photos were made. Each pass
    // launches its own ffmpeg, so process start-up is part of the plain time.
    for (int i = 1; i <= count; ++i) {
        const std::string one = "ffmpeg -v error -y -i '" + (photos / ("p" + std::to_string(i) + ".jpg")).string() +
                                "' -vf scale=320:-1 -q:v 5 '" + (plain / ("t" + std::to_string(i) + ".jpg")).string() + "'";
        if (std::system(one.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make thumbnail %d\n", i);
            return false;
        }
    }
    run.plain = Seconds(start);

    start = std::chrono::steady_clock::now();
    KXPhotoLibrary again(photos.string(), thumbs.string());
    const auto second = again.picturesOfAlbum(0);
    run.reopened = Seconds(start);
    return second.size() == run.photos;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    // The floor of 20 keeps the first-20 mark reachable: an argument of 5, or one that is not a
    // number (atoi gives 0), runs 20 photos.
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(20, std::atoi(argv[i])));
    if (counts.empty())
        counts = {1000, 10000};
    std::string pattern = (fs::temp_directory_path() / "torvel-photo-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root(pattern);
    std::printf("%8s %9s %10s %9s %9s %11s %8s %11s\n", "photos", "listed s", "first20 s", "all s", "per s",
                "ffmpeg s", "ratio", "reopen s");
    int status = 0;
    for (int count : counts) {
        Run run;
        const fs::path folder = root / std::to_string(count);
        if (!Measure(folder, count, run)) {
            status = 1;
            break;
        }
        // The ratio is all over plain, so below 1 the library is faster: 5 s against 50 s prints
        // 0.10.
        std::printf("%8zu %9.3f %10.2f %9.2f %9.1f %11.2f %8.2f %11.3f\n", run.photos, run.listed, run.first, run.all,
                    run.photos / run.all, run.plain, run.all / run.plain, run.reopened);
        std::fflush(stdout);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::printf("ratio: the library's time to every thumbnail over the plain thumbnailer's (ffmpeg a file)\n");
    std::error_code ignored;
    // This also clears the folder of a failed size, as the break above skips its own removal.
    fs::remove_all(root, ignored);
    return status;
}
