// Opening a folder of 2,000 photos in the photo library: the time to list
// the album, to the first 20 thumbnails and to all of them, from an empty
// thumbnail folder, beside ffmpeg making the same thumbnails one file after
// another (a plain thumbnailer), and the time of a second opening, which
// finds every thumbnail made.
//
//   photo_library_bench [photos]   (2000 by default)
#include "photos/KXPhotoLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(20, std::atoi(argv[1])) : 2000;
    const fs::path folder = fs::temp_directory_path() / "torvel-photo-library-bench";
    const fs::path photos = folder / "photos", thumbs = folder / "thumbs", plain = folder / "plain";
    fs::remove_all(thumbs);
    fs::remove_all(plain);
    fs::create_directories(photos);
    fs::create_directories(plain);
    // 2000 distinct 1600 x 1200 JPEGs: one ffmpeg run writes them all.
    if (!fs::exists(photos / ("p" + std::to_string(count) + ".jpg"))) {
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1600x1200:r=25 -frames:v " +
                                 std::to_string(count) + " -q:v 3 -start_number 1 '" + (photos / "p%d.jpg").string() + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the photos\n");
            return 1;
        }
    }

    auto start = std::chrono::steady_clock::now();
    KXPhotoLibrary library(photos.string(), thumbs.string());
    auto pictures = library.picturesOfAlbum(0);
    const double listed = Seconds(start);
    double first = 0;
    for (;;) {
        const auto ready = std::count_if(pictures.begin(), pictures.end(), [](const auto& p) { return p->thumbnailReady(); });
        if (ready >= 20 && first == 0)
            first = Seconds(start);
        if (ready == static_cast<long>(pictures.size()) || Seconds(start) > 3600)
            break;
        if (library.waitForThumbnails(0.01))
            break;
    }
    if (first == 0)
        first = Seconds(start);
    const double all = Seconds(start);

    start = std::chrono::steady_clock::now();
    for (int i = 1; i <= count; ++i) {
        const std::string one = "ffmpeg -v error -y -i '" + (photos / ("p" + std::to_string(i) + ".jpg")).string() +
                                "' -vf scale=320:-1 -q:v 5 '" + (plain / ("t" + std::to_string(i) + ".jpg")).string() + "'";
        if (std::system(one.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make thumbnail %d\n", i);
            return 1;
        }
    }
    const double plainAll = Seconds(start);

    start = std::chrono::steady_clock::now();
    KXPhotoLibrary again(photos.string(), thumbs.string());
    const auto second = again.picturesOfAlbum(0);
    const double reopened = Seconds(start);

    std::printf("%zu photos: listed in %.3f s, first 20 thumbnails %.2f s, all %.2f s (%.1f a second)\n",
                pictures.size(), listed, first, all, pictures.size() / all);
    std::printf("plain thumbnailer (ffmpeg a file): all %.2f s (%.1f a second); library / plain: %.2f\n", plainAll,
                count / plainAll, all / plainAll);
    std::printf("second opening, every thumbnail made: %.3f s for %zu photos\n", reopened, second.size());
    return 0;
}
