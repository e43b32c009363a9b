// The song list's sorting and search over 1,000 and 10,000 tracks, beside
// the same work on plain strings; medians in ms, per-track µs and ratios.
#include "audio/PQSongbankPlaylist.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// An odd count gives the median one middle run: with 7 sorted times the index 7 / 2 = 3 picks the
// fourth.
constexpr int kRuns = 7;

// Each run calls prepare before the clock starts, so setting up data costs nothing in the figure.
// One slow run, such as a first one with cold caches, moves the median little.
double medianMs(const std::function<void()>& prepare, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Joins 2 to 4 syllables (2 plus a remainder of 0 to 2) and capitalises the first letter by its
// ASCII offset, 'k' becoming 'K'. This relies on the syllables starting with a lower-case letter.
std::string word(std::mt19937& random)
{
    static const char* syllables[] = {"ka", "lo", "mi", "ran", "te", "su", "vel", "do", "ne", "pri"};
    std::string text;
    const int n = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < n; ++i)
        text += syllables[random() % 10];
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

struct Texts {
    std::string artist, title;
    int32_t duration;
};

} // namespace

int main()
{
    std::printf("%-28s %7s %10s %10s %10s %7s\n", "work", "tracks", "ms", "us/track", "ref ms", "ratio");
    for (int count : {1000, 10000}) {
        // The fixed seed restarts the same sequence for both counts, so the 1,000 tracks are also
        // the first 1,000 of the 10,000.
        std::mt19937 random(7);
        std::vector<Texts> texts;
        for (int i = 0; i < count; ++i)
            texts.push_back({(random() % 3 == 0 ? "The " : "") + word(random) + " " + word(random),
                             word(random) + " " + word(random), static_cast<int32_t>(random() % 600000)});
        auto makePlaylist = [&] {
            auto playlist = LMMake<PQSongbankPlaylist>();
            for (const Texts& t : texts)
                playlist->addToPlaylist(PQSongbankPlaylistItem::playlistItemWithTrackID(
                    nullptr, LMString::string(t.artist).get(), LMString::string(t.title).get(), t.duration,
                    LMURL::fileURLWithPath("/music/" + t.title).get()).get());
            return playlist;
        };
        // Shared by reference with the lambdas below: fresh and keep fill it, the timed work sorts
        // or filters it, and the last printout reads it.
        LMRef<PQSongbankPlaylist> playlist;
        std::vector<Texts> plain;
        const auto report = [&](const char* work, double ms, double reference) {
            // Milliseconds times 1000 over the count gives µs per track: 5 ms for 1,000 tracks is
            // 5 µs. A zero reference prints a ratio of 0 instead of dividing by it.
            std::printf("%-28s %7d %10.2f %10.3f %10.2f %7.1f\n", work, count, ms, ms * 1000.0 / count, reference,
                        reference > 0 ? ms / reference : 0.0);
        };
        // A new playlist before each run makes every timed sort the first one that playlist has
        // done.
        auto fresh = [&] { playlist = makePlaylist(); };
        auto keep = [&] {
            if (!playlist)
                playlist = makePlaylist();
        };
        auto copyPlain = [&] { plain = texts; };
        const double firstArtist = medianMs(fresh, [&] { playlist->sortByColumnType(1, 0); });
        const double plainArtist = medianMs(copyPlain, [&] {
            std::stable_sort(plain.begin(), plain.end(), [](const Texts& a, const Texts& b) { return a.artist < b.artist; });
        });
        report("artist, sort keys made", firstArtist, plainArtist);
        // Makes the next keep build a new playlist. The first descending run then pays for a first
        // sort, and the median of seven leaves that run out.
        playlist = nullptr;
        for (const auto& [name, type, order] : {std::tuple{"artist, descending", 1, 1}, std::tuple{"song", 2, 0},
                                                std::tuple{"time, descending", 3, 1}}) {
            // The init-captures copy the structured bindings, which a C++17 lambda may not capture
            // implicitly.
            const double ms = medianMs(keep, [&, type = type, order = order] { playlist->sortByColumnType(type, order); });
            const double reference = medianMs(copyPlain, [&, type = type] {
                std::stable_sort(plain.begin(), plain.end(), [type](const Texts& a, const Texts& b) {
                    // The direction is fixed by type here: time and artist descending, title
                    // ascending. It must match the order value in the tuple above, so a new row
                    // needs a change in both places.
                    return type == 3 ? a.duration > b.duration : type == 2 ? a.title < b.title : a.artist > b.artist;
                });
            });
            report(name, ms, reference);
        }
        auto search = LMString::string("rAn");
        // Clearing outside the clock makes each run set the text on an unfiltered list, not repeat
        // a filter already in force.
        const double filter = medianMs([&] { playlist->clearFilterText(); }, [&] { playlist->setFilterText(search.get()); });
        // The reference needs no prepare step, since it only reads texts. It lowers copies of both
        // strings, so its needle is written "ran", the lower-case form of "rAn".
        const double plainFilter = medianMs([] {}, [&] {
            std::vector<const Texts*> found;
            for (const Texts& t : texts) {
                std::string a = t.artist, b = t.title;
                std::transform(a.begin(), a.end(), a.begin(), ::tolower);
                std::transform(b.begin(), b.end(), b.begin(), ::tolower);
                if (b.find("ran") != std::string::npos || a.find("ran") != std::string::npos)
                    found.push_back(&t);
            }
        });
        report("search \"rAn\"", filter, plainFilter);
        // The filter from the last timed run is still set, so the first number counts its matches.
        std::printf("%-28s %7d %10zu of %zu\n", "  tracks found", count, playlist->filteredCount(), playlist->fullCount());
    }
    return 0;
}
