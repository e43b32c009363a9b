// Opening a project of 1,000 and 10,000 colour clips: each clip's movie is
// made (as the clip cells do when the project opens), then the timeline
// movie is built from them. The clips' movies are made both ways side by
// side: each painted and compressed for itself, and from one shared frame
// per colour (what the program does). The clips come in eight colours.
#include "media/KXKSMovie.h"
#include "media/KXMovieBuilder.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "platform/loom/views/LMColor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace timelinetest;

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr _RKClipColor kColours[] = {{0xFFFF, 0, 0},      {0, 0xFFFF, 0},      {0, 0, 0xFFFF}, {0xFFFF, 0xFFFF, 0},
                                 {0xFFFF, 0, 0xFFFF}, {0, 0xFFFF, 0xFFFF}, {0x8000, 0x8000, 0x8000},
                                 {0xFFFF, 0xFFFF, 0xFFFF}};

// The clips' movies made one way, then the timeline movie built; seconds
// for each part. False when a movie could not be made.
bool Open(int clips, bool painted, double* movies, double* build)
{
    _RKClip* list = nullptr;
    _RKListBaseItem* tail = nullptr;
    for (int i = 0; i < clips; ++i) {
        _RKClip* clip = MakeNumberedClip(i, 40, 0, 20 + i % 17);
        clip->kind = kRKBlackClip;
        RKMakeColorClip(clip);
        clip->color = kColours[i % std::size(kColours)];
        RKAppendClip(&list, clip, &tail);
    }
    const LMSize size = LMMakeSize(720, 480);
    bool made = true;
    *movies = Seconds([&] {
        for (_RKClip* clip = list; clip; clip = static_cast<_RKClip*>(clip->next)) {
            auto* cell = static_cast<movietest::TestCell*>(clip->clipCell);
            if (painted) {
                const _RKClipColor& c = clip->color;
                LMRef<LMColor> colour = LMColor::colorWithDeviceRed(c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1);
                cell->movie = KXKSMovie::paintedMovieWithSolidColor(colour.get(),
                                                                    static_cast<int32_t>(clip->outPoint - clip->inPoint), size);
            } else {
                cell->movie = KXKSMovie::createMovieForRKClip(clip);
            }
            made = made && cell->movie;
        }
    });
    LMRef<KXMovieBuilder> builder = KXMovieBuilder::movieBuilderWithName(LMString::string("Timeline").get());
    *build = Seconds([&] { builder->rebuildWithVideoList(list, nullptr); });
    made = made && builder->doesMovieExactlyMatchVideoList(list);
    FreeClipList(&list);
    return made;
}

} // namespace

// With a number, that size alone (to profile one size).
int main(int argc, char** argv)
{
    Scope scope(1);
    std::vector<int> sizes{1000, 10000};
    if (argc > 1)
        sizes = {std::atoi(argv[1])};
    std::printf("%8s %22s %22s %16s %8s\n", "clips", "painted movies (ms)", "shared frame (ms)", "build (ms)",
                "ratio");
    for (const int clips : sizes) {
        double paintedMovies = 0, sharedMovies = 0, paintedBuild = 0, sharedBuild = 0;
        if (clips <= 0 || !Open(clips, true, &paintedMovies, &paintedBuild) ||
            !Open(clips, false, &sharedMovies, &sharedBuild)) {
            std::printf("%d clips: a movie could not be made or the timeline does not match\n", clips);
            return 1;
        }
        std::printf("%8d %22.1f %22.1f %16.1f %7.1fx\n", clips, paintedMovies * 1e3, sharedMovies * 1e3,
                    sharedBuild * 1e3, (paintedMovies + paintedBuild) / (sharedMovies + sharedBuild));
    }
    std::printf("ratio: opening with painted movies against opening with shared frames (movies and build)\n");
    return 0;
}
