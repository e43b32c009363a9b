// The Titles plug-in loaded from its bundle and driven through a recording
// host: entry results, what each style answers at get information, and the
// traces of drawing calls the styles make frame by frame.
#include "effects/tests/RecordingHost.h"

#include "effects/RKPluginLists.h"
#include "effects/tests/PluginTestHost.h"
#include "effects/RKTitleSettings.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace {

using torvel::testsupport::TempFolder;

// Directions as the settings and the default direction store them; note that right comes before
// left.
enum { kUp = 1, kDown = 2, kRight = 3, kLeft = 4 };

// Looks the bundle up once for the whole run and gives null when it cannot be had, which SetUp
// turns into a failure.
RKPluginMain TitlesEntry()
{
    static LMBundle* bundle = LMBundle::bundleWithPath(TORVEL_TITLES_BUNDLE);
    return bundle ? reinterpret_cast<RKPluginMain>(bundle->functionPointerForName("main")) : nullptr;
}

// Gives each test a new host and new services. The services are declared first, so they exist
// before the host and outlive it.
class TitlesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use the entry
        // without checking it.
        ASSERT_NE(nullptr, TitlesEntry());
        host.setEntry(TitlesEntry());
    }
    PluginTestServices services;
    RecordingHost host;
};

// Pins the order of the checks: the style number first, then the block, then its version, then the
// message.
TEST_F(TitlesTest, EntryAnswersUnknownStylesBeforeCheckingTheBlock)
{
    RKPluginMain entry = TitlesEntry();
    // 0 and 15 lie just outside the styles 1 to 14 and give 6 even without a block; a known style
    // without a block gives 3.
    EXPECT_EQ(6, entry(0, nullptr));
    EXPECT_EQ(6, entry(15, nullptr));
    EXPECT_EQ(3, entry(3, nullptr));
    host.params.version = 3;
    EXPECT_EQ(10, entry(3, &host.params));
    host.params.version = 4;
    host.params.message = 9;
    // A byte copy of the whole block, so that a change to any field shows, including fields this
    // test does not know.
    _PluginParams before;
    std::memcpy(&before, &host.params, sizeof before);
    EXPECT_EQ(0, entry(3, &host.params));
    EXPECT_EQ(0, std::memcmp(&before, &host.params, sizeof before)) << "an unknown message changes nothing";
    EXPECT_TRUE(host.calls.empty());
}

// What one style must answer. Direction 0 means that the style writes a zero, which is different
// from leaving the field alone.
struct InfoRow {
    short index;
    int textMode;
    std::uint32_t flags;
    int direction; // -1: not written
    const char* group;
};

TEST_F(TitlesTest, GetInformationFollowsTheStyleTable)
{
    const InfoRow rows[] = {
        {1, 2, 0x3F, kDown, "Motion"},   {2, 2, 0x43C, -1, "Fades"},     {3, 3, 0x43C, -1, "Fades"},
        {4, 2, 0x1F, kLeft, "Motion"},   {5, 2, 0x3D, kDown, "Motion"},  {6, 2, 0x3D, kDown, "Motion"},
        {7, 4, 0x1E, kLeft, "Captions"}, {8, 3, 0x1D, kUp, "Credits"},   {9, 3, 0x1D, kUp, "Credits"},
        {10, 2, 0x7F, kUp, "Motion"},    {11, 4, 0x1D, kUp, "Credits"},  {12, 2, 0x3C, 0, "Captions"},
        {13, 2, 0x43C, 0, "Typing"},     {14, 2, 0x43C, 0, "Typing"},
    };
    // Both kinds of text are supplied because the loop mixes styles that read pairs with styles
    // that read the text block.
    host.setPairs({{"One", "First"}, {"Two", "Second"}});
    host.setBlock("A line\nanother line");
    for (const InfoRow& row : rows) {
        SCOPED_TRACE("style " + std::to_string(row.index));
        // 99 is not a direction, so finding it afterwards proves that the style did not write the
        // field. The group name is cleared too, or the previous style's answer could pass for this
        // one's.
        host.params.defaultDirection = 99;
        std::memset(host.params.groupName, 0, sizeof host.params.groupName);
        ASSERT_EQ(0, host.send(row.index, kRKPluginMessageGetInfo));
        EXPECT_EQ(kRKPluginKindTitle, host.params.kind);
        EXPECT_EQ(row.textMode, host.params.textMode);
        EXPECT_EQ(row.flags, host.params.flags);
        EXPECT_EQ(row.direction < 0 ? 99 : row.direction, host.params.defaultDirection);
        EXPECT_STREQ(row.group, host.params.groupName);
        EXPECT_EQ(0xEA00, host.params.defaultColor.red);
        EXPECT_GT(host.params.duration, 0);
        EXPECT_EQ(host.params.duration, host.params.afterFrames) << "over the clip, the title follows it";
    }
    // Over black there is no clip for the title to follow, so the same request must now give zero.
    host.info.overBlack = 1;
    ASSERT_EQ(0, host.send(2, kRKPluginMessageGetInfo));
    EXPECT_EQ(0, host.params.afterFrames);
}

// The placeholder picture is drawn with a block that already carries someone's privateData; the
// pointer must come back unchanged and its memory must still be the caller's to dispose of.
TEST_F(TitlesTest, PlaceHolderLeavesTheCallersBlockAsItWas)
{
    void* theirs = host.params.procs->allocateClear(16);
    host.params.privateData = theirs;
    // Fills in placeHolderFrame, which the check on the fetched frame needs below.
    ASSERT_EQ(0, host.send(6, kRKPluginMessageGetInfo));
    host.params.message = kRKPluginMessagePlaceHolder;
    _PluginParams before;
    std::memcpy(&before, &host.params, sizeof before);
    // Drops the calls made so far, so the counts below cover the placeholder alone.
    host.calls.clear();
    ASSERT_EQ(0, TitlesEntry()(6, &host.params));
    EXPECT_EQ(0, std::memcmp(&before, &host.params, sizeof before));
    const auto frames = host.of("getFrame");
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(host.params.placeHolderFrame, frames[0].frame) << "the finished title";
    EXPECT_EQ(2u, host.drawn().size()) << "both lines of the finished title";
    host.params.procs->dispose(theirs);
}

// Speed 0 and hang time 0 give 30 frames, with ramps of ten frames at both ends.
TEST_F(TitlesTest, CenteredFadesInAndOutOverThirtyFrames)
{
    host.recordOnly = true; // the trace is what counts here
    host.info.speed = 0;
    host.info.hangTime = 0;
    ASSERT_EQ(0, host.send(2, kRKPluginMessageGetInfo));
    EXPECT_EQ(30, host.params.duration);
    EXPECT_EQ(15, host.params.placeHolderFrame);
    // The level rises by a tenth of 255 a frame and is cut to a whole number: frame 1 gives 25.5,
    // so 25, and frame 9 gives 229. The way down mirrors this counted from frame 29, so frame 20
    // is nine tenths again and the last frame is already at zero.
    const std::pair<int, int> expected[] = {{0, 0}, {1, 25}, {9, 229}, {10, 255}, {19, 255}, {20, 229}, {29, 0}};
    for (const auto& [frame, opacity] : expected) {
        SCOPED_TRACE(frame);
        host.calls.clear();
        ASSERT_EQ(0, host.render(2, frame, 30));
        const auto drawn = host.drawn();
        ASSERT_EQ(2u, drawn.size());
        EXPECT_EQ(opacity, drawn[0].opacity);
        EXPECT_EQ(opacity, drawn[1].opacity);
        EXPECT_EQ(frame, host.of("getFrame").at(0).frame);
        EXPECT_EQ(256, host.of("putFrame").at(0).level) << "level 255 goes back as 256";
    }
    host.params.preview = 1;
    host.calls.clear();
    ASSERT_EQ(0, host.render(2, 5, 30));
    EXPECT_TRUE(host.of("putFrame").empty()) << "previews hand no frame back";
}

// Three pairs of 30 frames make 90, while the placeholder stays in the middle of the first pair.
TEST_F(TitlesTest, CenteredMultipleShowsEachPairInTurn)
{
    host.info.speed = 0;
    host.info.hangTime = 0;
    host.setPairs({{"First", "one"}, {"Second", "two"}, {"Third", "three"}});
    ASSERT_EQ(0, host.send(3, kRKPluginMessageGetInfo));
    EXPECT_EQ(90, host.params.duration);
    EXPECT_EQ(15, host.params.placeHolderFrame);
    struct {
        int frame;
        const char* title;
        // Frame 30 is the faded end of the first pair. Frames 31 and 61 are each frame 1 of their
        // pair and so have the first step of the fade, 25.
        int opacity;
    } const rows[] = {{30, "First", 0}, {31, "Second", 25}, {61, "Third", 25}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        host.calls.clear();
        ASSERT_EQ(0, host.render(3, row.frame, 90));
        ASSERT_FALSE(host.drawn().empty());
        EXPECT_EQ(row.title, host.drawn()[0].text);
        EXPECT_EQ(row.opacity, host.drawn()[0].opacity);
    }
    // 95 less three times 30 leaves 5 with a pair index of 3, one past the last of the three
    // pairs.
    EXPECT_EQ(3, host.render(3, 95, 90)) << "past the last pair";
}

// Checks that the length follows from the distance to travel plus the pause, and that the limits
// given for the duration leave the pause out.
TEST_F(TitlesTest, ScrollingTitleTimesItsRunFromTheDistance)
{
    host.plainWidths = true;
    host.info.speed = 0;
    host.info.hangTime = 0;
    host.info.dir = kUp;
    // 35 characters at 40 are too wide for 90 % of 640: the subtitle fits at 32.
    host.setPairs({{"Short", "abcdefghijklmnopqrstuvwxyzabcdefghi"}});
    ASSERT_EQ(0, host.send(10, kRKPluginMessageGetInfo));
    EXPECT_EQ(40, host.params.spare62);
    EXPECT_EQ(186 + 10, host.params.duration) << "558 / 3 frames of motion and the pause";
    // The same 186 frames of motion without the ten of the pause.
    EXPECT_EQ(186, host.params.minDuration);
    EXPECT_EQ(1340, host.params.maxDuration) << "the speed range is capped";
    // Now the other extreme, a very long title at full speed: the motion may not go over 1340, nor
    // the total over 1340 + 10.
    host.info.dir = kLeft;
    host.info.speed = 1;
    host.setPairs({{"An exceedingly long title that runs on and on well past the frame's edges", nullptr}});
    ASSERT_EQ(0, host.send(10, kRKPluginMessageGetInfo));
    EXPECT_LE(host.params.duration, 1350);
    EXPECT_EQ(1340, host.params.maxDuration);
    // Direction 0 gives no distance, so this also covers a run whose motion has no frames to
    // divide by.
    host.info.dir = 0;
    ASSERT_EQ(0, host.send(10, kRKPluginMessageGetInfo));
    EXPECT_EQ(10, host.params.duration) << "with no direction the pause alone";
    EXPECT_EQ(0, host.render(10, 5, 10)) << "a run with no motion still draws";
}

// Follows the title's height over 110 frames: 50 of motion, a pause of 10 and 50 more of motion.
TEST_F(TitlesTest, ScrollingTitleStopsInTheMiddleForThePause)
{
    host.recordOnly = true; // the trace is what counts here
    host.info.dir = kUp;
    host.info.hangTime = 0; // a pause of 10 frames
    const int total = 110, hold = (total - 10) / 2;
    std::vector<float> ys;
    // The start, the first, middle and last frames of the pause (50, 55 and 60), the first frame
    // after it and the very last frame.
    for (int frame : {0, hold, hold + 5, hold + 10, hold + 11, total - 1}) {
        host.calls.clear();
        ASSERT_EQ(0, host.render(10, frame, total));
        ys.push_back(host.drawn().at(0).y);
    }
    EXPECT_GT(ys[0], host.height()) << "the title starts below the frame";
    EXPECT_FLOAT_EQ(ys[1], ys[2]);
    EXPECT_FLOAT_EQ(ys[1], ys[3]);
    // Smaller values are higher in the frame, so the title moves on upwards right after the pause
    // and ends above the top edge.
    EXPECT_LT(ys[4], ys[3]);
    EXPECT_LT(ys[5], 0);
}

// Checks the credits' length at both ends of the speed range, the spacing of the rows and where
// the block starts and ends.
TEST_F(TitlesTest, RollingCreditsRowsAreOneLineHeightApart)
{
    host.recordOnly = true; // the trace is what counts here
    host.info.fontSizeScale = 0.42f; // 18 * 1.13 = 20 points at 480 lines
    host.info.dir = kUp;
    host.setPairs({{"Director", "A. Person"}, {"Camera", "B. Person"}});
    ASSERT_EQ(0, host.send(9, kRKPluginMessageGetInfo));
    host.info.speed = 1;
    ASSERT_EQ(0, host.send(9, kRKPluginMessageGetInfo));
    EXPECT_EQ(1350, host.params.duration);
    host.info.speed = 0;
    ASSERT_EQ(0, host.send(9, kRKPluginMessageGetInfo));
    EXPECT_EQ(90, host.params.duration);
    host.calls.clear();
    ASSERT_EQ(0, host.render(9, 45, 90));
    const auto drawn = host.drawn();
    std::vector<float> rows;
    // Keeps only the left-hand texts, one for each pair, since the names and the dots of the
    // leader are drawn as calls of their own.
    for (const auto& call : drawn)
        if (call.text == "Director" || call.text == "Camera")
            rows.push_back(call.y);
    ASSERT_EQ(2u, rows.size());
    EXPECT_FLOAT_EQ(25.0f, rows[1] - rows[0]);
    EXPECT_EQ(20.0f, drawn[0].size);
    // At frame 0 the first row stands a size and 24 lines below the frame.
    host.calls.clear();
    ASSERT_EQ(0, host.render(9, 0, 90));
    // 480 + 20 + 24 = 524, so the first row starts out of sight.
    EXPECT_FLOAT_EQ(480 + 20 + 24, host.drawn().at(0).y);
    // Going up, the block (its extent of 75) leaves the top at the end.
    host.calls.clear();
    ASSERT_EQ(0, host.render(9, 90, 90));
    // One full length later the first row is at -99, high enough for the whole extent of 75 to be
    // out of the frame.
    EXPECT_FLOAT_EQ(-24 - 75, host.drawn().at(0).y);
    // Counts in the calls kept from frame 45, not in those of the last render.
    int dots = 0;
    for (const auto& call : drawn)
        dots += call.text == ".";
    EXPECT_GT(dots, 10) << "a dot leader between the lines";
}

// Damaged slider numbers in the stored title settings (a negative speed gave
// a negative length) read as the nearest end: the credits roll for the
// shortest or the longest time.
TEST_F(TitlesTest, RollingCreditsFromDamagedSettingsHaveASaneLength)
{
    // XDG_CONFIG_HOME is pointed at a temporary folder before the defaults are asked for, so the
    // damaged numbers are not meant for the user's own settings.
    TempFolder config("torvel-title-prefs");
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    auto& defaults = LMUserDefaults::standardUserDefaults();
    host.recordOnly = true;
    host.setPairs({{"Director", "A. Person"}});
    // Values just outside the range stand beside the 32-bit extremes, which would show a wrong
    // sign or an overflow on the way to the duration. The two lengths are those that speeds 0 and
    // 1 give in the test of the rows.
    const struct {
        std::int64_t stored;
        int duration;
    } cases[] = {{-128, 90}, {-1, 90}, {std::numeric_limits<std::int32_t>::min(), 90},
                 {256, 1350}, {std::numeric_limits<std::int32_t>::max(), 1350}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto stored = LMMutableDictionary::dictionary();
        stored->setObject(LMNumber::numberWithInteger(c.stored), "speed");
        defaults.setObject(stored.get(), "TitleInfo");
        // Reads the stored number into the host's settings, so that the request below sees it as a
        // style would.
        RKReadTitleInfoPrefs(&host.info);
        ASSERT_EQ(0, host.send(9, kRKPluginMessageGetInfo));
        EXPECT_EQ(c.duration, host.params.duration);
    }
}

// Checks the height of the first row against the direction and the share of the run that has
// passed.
TEST_F(TitlesTest, ScrollPositionsFollowTheDirection)
{
    host.recordOnly = true; // the trace is what counts here
    host.info.fontSizeScale = 0.42f; // rows of 25 lines at 20 points: an extent of 75 for two pairs
    host.setPairs({{"Director", "A. Person"}, {"Camera", "B. Person"}});
    // The two ends are 524 and -99, a span of 623, so half way through either direction expects
    // 212.5.
    const float below = 480 + 20 + 24, above = -24 - 75;
    struct {
        int direction, frame;
        // Going up the position is not limited: frame 180 of 90 expects two spans. Going down it
        // stands at 1.2 spans, about 648.6, from frame 90 on. Direction 0 moves like up.
        float y;
    } const rows[] = {
        {kUp, 0, below},      {kUp, 45, below - 0.5f * (below - above)}, {kUp, 180, below - 2 * (below - above)},
        {kDown, 0, above},    {kDown, 45, above + 0.5f * (below - above)}, {kDown, 90, above + 1.2f * (below - above)},
        {kDown, 180, above + 1.2f * (below - above)}, {0, 45, below - 0.5f * (below - above)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.direction) + " at " + std::to_string(row.frame));
        host.info.dir = static_cast<std::uint8_t>(row.direction);
        host.calls.clear();
        ASSERT_EQ(0, host.render(9, row.frame, 90));
        EXPECT_NEAR(row.y, host.drawn().at(0).y, 0.01f);
    }
}

// The band and its text swap colours: with white text the band has its own colour, and with
// coloured text the band takes that colour and the text turns white.
TEST_F(TitlesTest, StripeBandTakesTheTextColourUnlessItIsWhite)
{
    host.info.speed = 0;
    host.info.hangTime = 0;
    // Frame 15 of 30 is away from both fades, so the band shows its full level of 245.
    ASSERT_EQ(0, host.render(12, 15, 30));
    auto bands = host.of("paintRect");
    ASSERT_FALSE(bands.empty());
    EXPECT_EQ(0x4B00, bands[0].color.red);
    EXPECT_EQ(0x6500, bands[0].color.blue);
    EXPECT_EQ(245, bands[0].opacity);
    EXPECT_EQ(0, bands[0].rect.left);
    // The first and the last rectangle are looked at, because the band may be painted in several
    // pieces.
    EXPECT_EQ(636, bands.back().rect.right) << "the band stops 4 pixels short of a width divisible by 4";
    // The height has to be an even number of lines.
    EXPECT_EQ(0, (bands[0].rect.bottom - bands[0].rect.top) % 2);
    host.info.fore = RKPluginColor{0xEA00, 0, 0};
    host.calls.clear();
    ASSERT_EQ(0, host.render(12, 15, 30));
    bands = host.of("paintRect");
    EXPECT_EQ(0xEA00, bands[0].color.red);
    EXPECT_EQ(0, bands[0].color.green);
    // A red text would have no green, so green at 0xEA00 shows that the text was drawn white.
    EXPECT_EQ(0xEA00, host.drawn().at(0).color.green) << "white text on a red band";
    host.calls.clear();
    // At the frame equal to the length both the band and the text have faded to nothing, yet both
    // are still drawn.
    ASSERT_EQ(0, host.render(12, 30, 30));
    EXPECT_EQ(0, host.of("paintRect").at(0).opacity);
    EXPECT_EQ(0, host.drawn().at(0).opacity);
}

// Twenty minutes are 1200 seconds, which makes 30000 frames at 25 a second and 35964 at 29.97.
TEST_F(TitlesTest, TextBlockDurationIsLimitedToTwentyMinutes)
{
    host.recordOnly = true; // the trace is what counts here
    std::string block;
    // 800 lines at the slowest roll would run longer than the limit under both standards, so the
    // limit is what comes back.
    for (int i = 0; i < 800; ++i)
        block += "line " + std::to_string(i) + "\n";
    host.setBlock(block);
    host.info.speed = 1;
    for (const auto& [standard, limit] : {std::pair{2, 30000}, std::pair{1, 35964}}) {
        host.standard = static_cast<std::uint8_t>(standard);
        ASSERT_EQ(0, host.send(11, kRKPluginMessageGetInfo));
        EXPECT_EQ(limit, host.params.maxDuration);
        EXPECT_EQ(limit, host.params.duration);
    }
    host.setBlock("");
    // The opposite case, settings with no block at all: the length must still be above zero and
    // drawing must succeed without any text.
    host.info.block = nullptr;
    host.info.blockLength = 0;
    host.info.speed = 0;
    ASSERT_EQ(0, host.send(11, kRKPluginMessageGetInfo));
    // 480 lines a frame at 27 units and one line of 22.5 * 1.75.
    EXPECT_EQ(static_cast<int>(480 / 27.0f + 22.5f * 1.75f / 27), host.params.duration);
    EXPECT_EQ(0, host.render(11, 10, host.params.duration));
    EXPECT_TRUE(host.drawn().empty());
}

TEST_F(TitlesTest, TextBlocksOfTwoEffectsKeepTheirOwnText)
{
    host.info.dir = kUp;
    // The scrolling text block and the music-video caption lay their text out
    // once per effect: neither another effect nor an earlier begin of the
    // same record may lend it its text.
    const _PluginParams fresh = host.params;
    // 11 is the scrolling text block and 7 the music-video caption.
    for (short style : {11, 7}) {
        SCOPED_TRACE(style);
        // Two records start from the same unused block. The host holds one block at a time, so
        // each record is copied in before a call and copied back after it; without the copy back,
        // whatever the call stored in the block would be lost.
        _PluginParams first = fresh, second = fresh;
        host.setBlock("first block");
        host.params = first;
        ASSERT_EQ(0, host.send(style, kRKPluginMessageBegin));
        first = host.params;
        host.params = second;
        host.setBlock("second block");
        ASSERT_EQ(0, host.send(style, kRKPluginMessageBegin));
        second = host.params;
        // Draws frame 40 of 100 for one record and returns the first text drawn. When nothing is
        // drawn it returns an empty string, which matches none of the expected texts.
        auto drawnText = [&](_PluginParams* block, const char* text) {
            host.setBlock(text);
            host.params = *block;
            host.params.frameOffset = 40;
            host.params.frameCount = 100;
            host.calls.clear();
            EXPECT_EQ(0, host.send(style, kRKPluginMessageDrive));
            *block = host.params;
            return host.drawn().empty() ? std::string() : host.drawn()[0].text;
        };
        // The first record is driven only after the second has begun, so text shared between them
        // would show here.
        EXPECT_EQ("first block", drawnText(&first, "first block"));
        EXPECT_EQ("second block", drawnText(&second, "second block"));
        // The host begins a record again (after a frame that failed, without
        // an end) once the text has been edited: the new text shows.
        host.setBlock("edited block");
        host.params = first;
        // Begins the first record a second time with no end in between.
        ASSERT_EQ(0, host.send(style, kRKPluginMessageBegin));
        first = host.params;
        EXPECT_EQ("edited block", drawnText(&first, "edited block"));
        // Both records get their end, each with its own block in place, before the next style
        // starts.
        host.params = first;
        host.send(style, kRKPluginMessageEnd);
        host.params = second;
        host.send(style, kRKPluginMessageEnd);
    }
}

// The direction right in the settings sets the alignment here, although the style's default is
// left.
TEST_F(TitlesTest, MusicVideoRightAlignsAgainstTheRightMargin)
{
    host.plainWidths = true;
    host.info.dir = kRight;
    host.setBlock("Artist\nSong\nAlbum");
    ASSERT_EQ(0, host.send(7, kRKPluginMessageGetInfo));
    EXPECT_EQ(2, host.params.spare59);
    EXPECT_EQ(kLeft, host.params.defaultDirection);
    host.calls.clear();
    ASSERT_EQ(0, host.render(7, 10, 100));
    const auto drawn = host.drawn();
    ASSERT_EQ(3u, drawn.size());
    const float margin = 640 - 18.0f;
    // The size is 22 and the line height 20.9, cut to 20.
    const int size = static_cast<int>(22 * 1.0f), lineHeight = static_cast<int>(size * 0.95f);
    // Lines are drawn from the bottom up, so the last line of the block is the first call.
    EXPECT_EQ("Album", drawn[0].text);
    EXPECT_EQ("Artist", drawn[2].text);
    // With plain widths a character counts as half its size, so x plus that width is the right
    // edge of the line. It should be 622 for all three lines, whatever their length.
    for (const auto& call : drawn)
        EXPECT_NEAR(margin, call.x + call.size * static_cast<float>(call.text.size()) / 2, 1.0f) << call.text;
    EXPECT_FLOAT_EQ(480 - 18, drawn[0].y);
    // Two line heights above the lowest line: 462 - 40 = 422.
    EXPECT_FLOAT_EQ(480 - 18 - 2 * lineHeight, drawn[2].y);
    host.info.tvSafe = 1;
    host.calls.clear();
    ASSERT_EQ(0, host.render(7, 10, 100));
    // Inside the margin for television the lowest line rises to 480 - (48 + 7) = 425.
    EXPECT_FLOAT_EQ(480 - (48 + size / 3), host.drawn().at(0).y);
}

// The number of characters shown is the frame divided by ten, cut to a whole number.
TEST_F(TitlesTest, TypewriterTypesOneCharacterEveryCharacterTime)
{
    host.recordOnly = true; // the trace is what counts here
    host.info.speed = 1; // ten frames a character
    host.setPairs({{"abc", nullptr}});
    ASSERT_EQ(0, host.send(13, kRKPluginMessageGetInfo));
    EXPECT_EQ(22, host.params.spare60) << "Courier";
    // Null means that no text call is made at all, as at frame 0; the empty string means that a
    // call is made with nothing typed yet. Frames 29 and 30 lie on the two sides of the last step.
    const std::pair<int, const char*> typed[] = {{0, nullptr}, {1, ""}, {9, ""}, {10, "a"}, {29, "ab"}, {30, "abc"}};
    for (const auto& [frame, text] : typed) {
        SCOPED_TRACE(frame);
        host.calls.clear();
        ASSERT_EQ(0, host.render(13, frame, 60));
        if (!text) {
            EXPECT_TRUE(host.drawn().empty());
            continue;
        }
        ASSERT_EQ(1u, host.drawn().size());
        EXPECT_EQ(text, host.drawn()[0].text);
    }
    // Draws the same frame as a preview and as output; the output's x must be 1.125 times the
    // preview's.
    host.params.preview = 1;
    host.calls.clear();
    ASSERT_EQ(0, host.render(13, 30, 60));
    const float preview = host.drawn().at(0).x;
    host.params.preview = 0;
    host.calls.clear();
    ASSERT_EQ(0, host.render(13, 30, 60));
    EXPECT_FLOAT_EQ(preview * 1.125f, host.drawn().at(0).x);
}

// The cursor stands alone for the first 60 frames, and typing starts after them.
TEST_F(TitlesTest, VideoTerminalBlinksBeforeTyping)
{
    host.recordOnly = true; // the trace is what counts here
    host.info.speed = 1;
    host.setPairs({{"abc", nullptr}});
    ASSERT_EQ(0, host.send(14, kRKPluginMessageGetInfo));
    // Ten frames for each of the three characters and one more, the 60 frames of waiting and 34 at
    // the end make 134.
    EXPECT_EQ((3 + 1) * 10 + 60 + 34, host.params.duration);
    // Steps of seven frames sample the wait without fixing the rhythm of the blinking: each sample
    // may show the cursor or a blank.
    for (int frame = 1; frame < 60; frame += 7) {
        host.calls.clear();
        ASSERT_EQ(0, host.render(14, frame, 200));
        ASSERT_EQ(1u, host.drawn().size());
        const std::string cursor = host.drawn()[0].text;
        EXPECT_TRUE(cursor == "_" || cursor == " ") << frame;
    }
    host.calls.clear();
    ASSERT_EQ(0, host.render(14, 60, 200));
    EXPECT_EQ("_", host.drawn().at(0).text);
    host.calls.clear();
    // 15 frames after the wait one character is complete, and the cursor follows it.
    ASSERT_EQ(0, host.render(14, 75, 200));
    EXPECT_EQ("a_", host.drawn().at(0).text);
}

// The title lands after 240 frames, shakes for four frames and then rests.
TEST_F(TitlesTest, BounceSettlesAfterFourHoldFrames)
{
    host.info.hangTime = 0;
    host.info.speed = 1;
    host.info.dir = kUp;
    ASSERT_EQ(0, host.send(1, kRKPluginMessageGetInfo));
    const int motion = 240, total = motion + 8;
    ASSERT_EQ(total, host.params.duration);
    std::vector<float> titleY;
    // Hold 0 is the landing position, against which the other frames are measured.
    for (int hold = 0; hold <= 5; ++hold) {
        host.calls.clear();
        ASSERT_EQ(0, host.render(1, motion + hold, total));
        titleY.push_back(host.drawn().at(0).y);
    }
    // The swings get smaller, 2 and -2, then 1 and -1, and from the fifth hold frame on the title
    // is back at its place.
    const float offsets[] = {0, 2, -2, 1, -1, 0};
    for (int hold = 0; hold <= 5; ++hold)
        EXPECT_FLOAT_EQ(titleY[0] + offsets[hold], titleY[hold]) << hold;
}

// Each letter takes four frames and shrinks by 1.5 times its final size a frame: 6, 4.5, 3 and
// 1.5.
TEST_F(TitlesTest, FlyingLettersShrinkAsTheyLand)
{
    host.plainWidths = true;
    host.info.speed = 0; // four frames a letter
    host.info.dir = kDown;
    host.setPairs({{"ab", "c"}});
    std::vector<float> sizes;
    for (int frame = 0; frame < 5; ++frame) {
        host.calls.clear();
        ASSERT_EQ(0, host.render(5, frame, 100));
        // The flying letter is drawn last, after the text that has already landed.
        sizes.push_back(host.drawn().back().size);
    }
    // The host still holds the calls of frame 4, whose first text is the landed letter at its
    // final size; the check on its text below needs the same calls.
    const float size = sizes[4] > 0 ? host.drawn().front().size : 0;
    const float factors[] = {6, 4.5f, 3, 1.5f};
    for (int frame = 0; frame < 4; ++frame)
        EXPECT_FLOAT_EQ(factors[frame] * size, sizes[frame]) << frame;
    EXPECT_EQ("a", host.drawn().front().text) << "frame 4 shows the first letter landed";
    host.calls.clear();
    ASSERT_EQ(0, host.render(5, 99, 100));
    ASSERT_EQ(2u, host.drawn().size()) << "both lines and no flying letter";
    EXPECT_EQ("ab", host.drawn()[0].text);
    EXPECT_EQ("c", host.drawn()[1].text);
}

// The title is 300 bytes of two-byte characters, while a Pascal string holds at most 255. Since
// 255 is odd, a cut at the limit would split a character, so the drawn length must be even.
TEST_F(TitlesTest, LongLinesAreCutBetweenWholeCharacters)
{
    std::string title;
    for (int i = 0; i < 150; ++i)
        title += "\xC3\xA9"; // é, two bytes
    host.setPairs({{title.c_str(), nullptr}});
    for (short style : {2, 6, 10, 13}) {
        SCOPED_TRACE(style);
        host.calls.clear();
        ASSERT_EQ(0, host.send(style, kRKPluginMessageGetInfo));
        // A style without a placeholder frame is drawn at frame 40 instead.
        ASSERT_EQ(0, host.render(style, host.params.placeHolderFrame > 0 ? host.params.placeHolderFrame : 40,
                                 host.params.duration));
        ASSERT_FALSE(host.drawn().empty());
        const std::string drawn = host.drawn().back().text;
        EXPECT_LE(drawn.size(), 255u);
        EXPECT_EQ(0u, drawn.size() % 2) << "no half character";
    }
    EXPECT_EQ(300u, std::strlen(host.info.pairs[0].title)) << "the settings keep the whole line";
}

// A failure in the host must come back unchanged as the result of the step, and the settings must
// be released on the failing paths as well.
TEST_F(TitlesTest, HostFailuresEndTheStepWithTheirResult)
{
    // The host fails before any text can be drawn. Style 7 reads the block, so it needs a caption
    // to get that far.
    host.failSlot = "getFrame";
    host.failSlotResult = 7;
    for (short style : {1, 2, 7, 10}) {
        host.setBlock("caption");
        EXPECT_EQ(7, host.render(style, 5, 60)) << style;
    }
    // Now the background succeeds and the failure comes from the text itself, at frame 15, where
    // the title is fully visible.
    host.failSlot = "drawText";
    host.failSlotResult = 6;
    EXPECT_EQ(6, host.render(2, 15, 30));
    host.failSlot.clear();
    // Without pairs, both the request for information and a frame answer 3.
    host.setPairs({});
    EXPECT_EQ(3, host.send(2, kRKPluginMessageGetInfo));
    EXPECT_EQ(3, host.render(6, 5, 60));
    // Counts over the whole test, so a single path that kept its settings would make the numbers
    // differ.
    EXPECT_EQ(host.of("getTitleInfo").size(), host.of("releaseTitleInfo").size()) << "settings always go back";
}

// One frame of each style over a clip, saved for looking at.
TEST_F(TitlesTest, EveryStyleDrawsAFrame)
{
    // In the order of the style numbers, which start at 1, so style 1 is at index 0.
    const char* names[] = {"bounce", "centered", "centered-multiple", "drifting", "flying-letters", "flying-words",
                           "music-video", "rolling-centered", "rolling", "scrolling-title", "scrolling-block",
                           "stripe", "typewriter", "video-terminal"};
    // The pictures go to the folder named by TORVEL_SCREENSHOTS, or to the temporary folder when
    // it is not set.
    const char* folder = std::getenv("TORVEL_SCREENSHOTS");
    const std::filesystem::path out =
        folder ? std::filesystem::path(folder) : std::filesystem::temp_directory_path() / "torvel-titles";
    std::filesystem::create_directories(out);
    host.setPairs({{"Summer Holiday", "by the sea"}, {"Camera", "Anna"}, {"Music", "The Waves"}});
    host.setBlock("The Waves\nSummer Song\nFrom the album Shore Lines");
    host.info.dir = kUp;
    for (short style = 1; style <= 14; ++style) {
        SCOPED_TRACE(names[style - 1]);
        host.clear(0);
        ASSERT_EQ(0, host.send(style, kRKPluginMessageGetInfo));
        const int total = host.params.duration;
        // Two thirds of the way most styles have their text in place; the rolling styles 8, 9 and
        // 11 are taken half way, while their text is passing through the frame.
        int frame = total * 2 / 3;
        if (style == 8 || style == 9 || style == 11)
            frame = total / 2;
        if (style == 3)
            frame = total / 6; // the middle of the first pair
        ASSERT_EQ(0, host.render(style, frame, total));
        // Counts the pixels that differ from the cleared picture, so a style that succeeds without
        // drawing anything fails here.
        EXPECT_GT(host.changedPixels(0), 200) << "the title shows";
        EXPECT_TRUE(host.savePNG((out / (std::string("title-") + names[style - 1] + ".png")).string()));
    }
}

} // namespace

namespace {

// The host finds the bundle in its plug-in folder, lists every style under
// its programmer name and asks each for its information.
TEST(TitlesBundleTest, HostListsEveryStyleFromThePlugInFolder)
{
    PluginTestServices services;
    // Scans the folder that holds the bundle, not the bundle itself, as a host looks for its
    // plug-ins.
    RKScanPluginFolder(std::filesystem::path(TORVEL_TITLES_BUNDLE).parent_path());
    // Five names taken from the whole range of styles stand for the list; an entry that is not
    // null shows that the record can be called.
    for (const char* name : {"Bounce In To Center", "Centered Title", "Rolling Credits", "Typewriter", "Video Terminal"}) {
        _PluginRec* plugin = RKFindPluginByName(name);
        ASSERT_NE(nullptr, plugin) << name;
        EXPECT_EQ(kRKPluginKindTitle, plugin->kind) << name;
        EXPECT_NE(nullptr, plugin->entry) << name;
    }
    // The index is the style number that the tests above send for the centred title.
    EXPECT_EQ(2, RKFindPluginByName("Centered Title")->index);
}

} // namespace
