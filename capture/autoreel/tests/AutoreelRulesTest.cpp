/*
 * Calls the functions of KXAutoreelRules directly with plain numbers and strings, so no camera,
 * disk or window is needed. The tests share no state and can run in any order. ChapterPlaces is
 * the one rule here that remembers: it is built from the chapters a movie has, and each add()
 * changes what later allows() calls answer. Many cases sit in pairs on either side of a limit,
 * where a changed comparison or rounding shows first.
 */
#include "capture/autoreel/KXAutoreelRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace R = KXAutoreelRules;

TEST(AutoreelRules, CameraStates)
{
    // States 11 to 14 and 16 count as recording modes and are refused for it; 0 and 1 are refused
    // without being recording modes. 15 and 17 lie beside that range yet are acceptable.
    for (int32_t state = 0; state <= 17; ++state) {
        const bool refused = state == 0 || state == 1 || (state >= 11 && state <= 14) || state == 16;
        EXPECT_EQ(R::isAcceptableCameraState(state), !refused) << state;
        EXPECT_EQ(R::isRecordingModeState(state), state >= 11 && state != 15 && state != 17 && state <= 16) << state;
    }
}

TEST(AutoreelRules, TinyClipsAndDiskNeeds)
{
    EXPECT_EQ(R::tinyClipFrames(25.0), 68);                 // 68.75 cut
    EXPECT_EQ(R::tinyClipFrames(30000.0 / 1001.0), 82);     // 82.4 cut
    EXPECT_DOUBLE_EQ(R::neededSeconds(false, 10), 37.5);
    // The clip count matters only when the flag is true, and then only past the first clip: four
    // clips need 3.0 seconds more than one.
    EXPECT_DOUBLE_EQ(R::neededSeconds(true, 1), 37.5);
    EXPECT_DOUBLE_EQ(R::neededSeconds(true, 4), 40.5);
}

TEST(AutoreelRules, SongsAreCutAfterTheOneThatReachesTheEnd)
{
    // Lengths are summed until the sum reaches the movie's: 400, 800, 1200 keeps three songs for
    // 1000. The first song stays even for a movie of length 0.
    const struct {
        std::vector<int64_t> songs;
        int64_t movie;
        size_t kept;
    } cases[] = {
        {{}, 1000, 0},
        {{400, 400, 400}, 1000, 3},
        {{400, 600, 400}, 1000, 2}, // exactly at the end
        {{5000, 100}, 1000, 1},
        {{100, 100}, 1000, 2},
        {{100}, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(R::songsToKeep(c.songs, c.movie), c.kept);
}

TEST(AutoreelRules, VolumeIsDrawnToItsTarget)
{
    EXPECT_FLOAT_EQ(R::volumeTarget(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(R::volumeTarget(1.25f), 0.5f);
    EXPECT_FLOAT_EQ(R::volumeAt(0.5f, 0), 1.0f);
    // The volume falls in a straight line from 1.0 over 180 steps, then holds: halfway, 1.0 - 0.5
    // * 90 / 180 = 0.75.
    EXPECT_FLOAT_EQ(R::volumeAt(0.5f, 90), 0.75f);
    EXPECT_FLOAT_EQ(R::volumeAt(0.5f, 180), 0.5f);
    EXPECT_FLOAT_EQ(R::volumeAt(0.5f, 400), 0.5f);
}

TEST(AutoreelRules, ChapterPlaces)
{
    // At 25 frames a second a chapter needs 25 frames before it from the start, but more than 25
    // to any neighbour: 100 blocks 125, 99 does not. The list may be unsorted, and the distance
    // between 2147483000 and -2147483000 does not fit in 32 bits.
    const struct {
        int32_t frame;
        std::vector<int32_t> chapters;
        bool allowed;
    } cases[] = {
        {24, {}, false},       {25, {}, true},          {125, {100}, false},       {125, {99}, true},
        {125, {150}, false},   {125, {151}, true},      {125, {99, 151}, true},    {125, {151, 99}, true},
        {125, {10, 99, 124, 4000}, false}, {125, {4000, 125}, false}, {2147483000, {2147483020}, false},
        {2147483000, {-2147483000}, true}, {25, {-5}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(R::ChapterPlaces(c.chapters, 25).allows(c.frame), c.allowed) << c.frame;

    // At most 98 chapters in all: those the movie had and those added.
    std::vector<int32_t> many;
    // These run downwards from 100000 to 90500, far from the frames tried below, so only the added
    // chapters and the total can refuse one.
    for (int32_t i = 0; i < 96; ++i)
        many.push_back(100000 - i * 100);
    R::ChapterPlaces places(many, 25);
    EXPECT_TRUE(places.allows(500));
    places.add(500);
    EXPECT_FALSE(places.allows(525)) << "a second after the one just added";
    EXPECT_FALSE(places.allows(475)) << "a second before the one just added";
    EXPECT_TRUE(places.allows(700));
    places.add(700);
    EXPECT_EQ(places.size(), 98u);
    EXPECT_FALSE(places.allows(900));
}

TEST(AutoreelRules, PlaylistLineShowsWhatFitsThenTheRest)
{
    // Every character is 10 wide: three lines of a 63-wide field less the
    // trailer's width, times 0.8, leave room for 12 characters.
    auto width = [](const std::string& text) { return static_cast<float>(text.size()) * 10.0f; };
    // The trailer takes 30, so the room is (189 - 30) * 0.8 = 127.2.
    const struct {
        std::vector<std::string> titles;
        const char* line;
    } cases[] = {
        {{}, "."},
        {{"One", "Two"}, "One, Two."},
        {{"Alpha", "Bravo", "Charlie", "Delta"}, "Alpha, +3."},
        {{"Alpha", "Bravo", "Charlie"}, "Alpha, +2."},
        {{"Alpha", "LongLongLong"}, "Alpha, ."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(R::playlistLine(c.titles, 63, ", ", "+%d", width), c.line);
}

// A title keeps every whole character that fits in 254 bytes; short titles,
// whatever their last character, are kept as they are.
TEST(AutoreelRules, TitleIsCutAtWholeCharacters)
{
    EXPECT_EQ(R::titleForPlugin("Café"), "Café");
    EXPECT_EQ(R::titleForPlugin("夏休み"), "夏休み");
    EXPECT_EQ(R::titleForPlugin("Beach 🏖"), "Beach 🏖");
    EXPECT_EQ(R::titleForPlugin(""), "");

    struct Character {
        const char* name;
        std::string bytes;
    };
    const Character characters[] = {{"ASCII", "a"}, {"accented", "é"}, {"CJK", "夏"}, {"emoji", "🏖"}};
    for (const Character& c : characters) {
        for (size_t total = 250; total <= 260; ++total) {
            // ASCII, then three of the character, ending at the total: the
            // cut meets each byte of the character in turn.
            std::vector<std::string> pieces(total - 3 * c.bytes.size(), "x");
            pieces.insert(pieces.end(), 3, c.bytes);
            std::string text;
            std::string expected;
            for (const std::string& piece : pieces) {
                text += piece;
                // Once one piece fails to fit, no later one can, because the pieces after the
                // ASCII run are equally long. For 255 bytes ending in three 3-byte characters, 246
                // + 3 + 3 = 252 bytes are kept.
                if (expected.size() + piece.size() <= R::kMaxTitleBytes)
                    expected += piece;
            }
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(text.size()) + " bytes");
            const std::string title = R::titleForPlugin(text);
            EXPECT_EQ(title, expected);
            EXPECT_LE(title.size(), R::kMaxTitleBytes);
        }
    }
}
