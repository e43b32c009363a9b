// The timeline movie of 100, 1,000 and 10,000 clips: a full rebuild, then
// one edit of each kind brought in by an incremental update, each printed
// beside a full rebuild of the same edited timeline (what the update
// saves). A rebuild that grows faster than its clips shows in its time a
// clip. The clips' movies are small uncompressed pictures in memory, so
// the times are the builder's and the movie model's edits, not decoding.
#include "media/KXMovieBuilder.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"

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

_RKClip* At(_RKClip* list, int index)
{
    return static_cast<_RKClip*>(RKGetNthListItem(list, static_cast<int16_t>(index)));
}

// Times the rebuild and the edits at one size; false when the movie does
// not match its list. *fast: every edit took under 50 ms.
bool Measure(int clips, bool* fast)
{
    _RKClip* list = nullptr;
    _RKListBaseItem* tail = nullptr;
    for (int i = 0; i < clips; ++i)
        RKAppendClip(&list, MakeNumberedClip(i, 30, i % 7, 15 + i % 11), &tail);
    LMRef<KXMovieBuilder> builder = KXMovieBuilder::movieBuilderWithName(LMString::string("Timeline").get());
    const double rebuild = Seconds([&] { builder->rebuildWithVideoList(list, nullptr); });
    std::printf("timeline movie of %d clips: full rebuild %.1f ms (%.3f ms a clip)\n", clips, rebuild * 1e3,
                rebuild * 1e3 / clips);
    struct Edit {
        const char* what;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        {"trim a clip in the middle", [&] { At(list, clips / 2)->outPoint -= 3; }},
        {"move a clip from the front to the back",
         [&] {
             _RKClip* first = list;
             RKRemoveListItem(&list, first);
             RKAppendListItem(&list, first);
         }},
        {"delete a clip in the middle",
         [&] {
             _RKClip* clip = At(list, clips / 3);
             RKRemoveListItem(&list, clip);
             clip->clipCell->release();
             clip->clipCell = nullptr;
             DisposeClip(clip);
         }},
        {"insert a clip at the front", [&] { RKInsertListItemAt(&list, MakeNumberedClip(5000, 30, 0, 20), 0); }},
    };
    std::printf("%-40s %12s %14s %8s\n", "edit", "update (ms)", "rebuild (ms)", "ratio");
    *fast = true;
    for (const Edit& edit : edits) {
        edit.apply();
        const double update = Seconds([&] { builder->updateWithVideoList(list, nullptr, false); });
        if (!builder->doesMovieExactlyMatchVideoList(list)) {
            std::printf("%s: the movie does not match the list\n", edit.what);
            return false;
        }
        auto fresh = KXMovieBuilder::movieBuilderWithName(LMString::string("Timeline").get());
        const double full = Seconds([&] { fresh->rebuildWithVideoList(list, nullptr); });
        std::printf("%-40s %12.2f %14.1f %7.0fx\n", edit.what, update * 1e3, full * 1e3, full / update);
        *fast = *fast && update < 0.050;
    }
    FreeClipList(&list);
    return true;
}

} // namespace

// With a number, that size alone (to profile one size); the goal is then
// not judged.
int main(int argc, char** argv)
{
    Scope scope(1);
    bool fast = false;
    std::vector<int> sizes{100, 1000, 10000};
    if (argc > 1)
        sizes = {std::atoi(argv[1])};
    for (const int clips : sizes) {
        if (clips <= 0 || !Measure(clips, &fast))
            return 1;
        std::printf("\n");
    }
    if (argc <= 1)
        std::printf("goal: every edit under 50 ms at 10,000 clips: %s\n", fast ? "met" : "missed");
    return 0;
}
