// Menu validation by mode and tag: each mode's list of available tags, the
// tags that bypass the mode check, the rules that read the format and the
// project, and the titles the validator sets.
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMApplication.h"
#include "shell/KXContextualMenuController.h"
#include "shell/KXDynamicMenu.h"
#include "shell/KXFullResolution.h"
#include "shell/KXSaveFrameController.h"
#include "platform/gfx/GWorld.h"
#include "shell/KXMenuValidator.h"
#include "shell/StringUtil.h"
#include "shell/tests/CoreFailureReporting.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <tuple>

using ShellTest::reportingCoreFailures;

namespace {

// The program's state as the validator asks for it.
class FakeMenuServices final : public KXMenuServices {
public:
    // The defaults describe an ordinary moment: a project open, its window in front, nothing busy
    // or playing. A test changes just the fields its case is about.
    bool busy = false, sheet = false, playing = false, camera = false, projectWindowMain = true, open = true;
    bool tweencode = true;
    int32_t cpu = 0;
    uint8_t format = 1;
    double aspect = 4.0 / 3.0;
    bool fullResolution = false;
    // Construction registers this object as the one the validator asks, and destruction registers
    // null, whichever object was registered by then. A temporary of this class therefore takes the
    // place of the fixture's object and leaves none behind.
    FakeMenuServices() { KXInstallMenuServices(this); }
    ~FakeMenuServices() override { KXInstallMenuServices(nullptr); }
    bool coreIsBusy() override { return busy; }
    bool projectWindowDisabledByModalDialogOrSheet() override { return sheet; }
    bool monitorIsPlaying() override { return playing; }
    bool isInCameraMode() override { return camera; }
    bool projectWindowIsMain() override { return projectWindowMain; }
    bool isProjectOpen() override { return open; }
    bool isTweencodeInstalled() override { return tweencode; }
    int32_t cpuType() override { return cpu; }
    // The burner, trash, playhead and pasteboard answers are constants, since no test here varies
    // them.
    bool hasBurner() override { return false; }
    bool inFullVideoResolution() override { return fullResolution; }
    bool projectTrashHasClips() override { return false; }
    uint8_t videoFormatId() override { return format; }
    double displayAspectRatio() override { return aspect; }
    int32_t playHead() override { return 0; }
    std::vector<std::string> pasteboardTypes() override { return {}; }
};

// The doubles and the fake program are members, so they are in place before SetUp touches the
// project and stay until TearDown is through. The project comes from RKGetProject and is not owned
// here, which is why it is emptied both before and after a test.
class MenuValidatorTest : public ::testing::Test {
protected:
    ShellTest::NeighbourDouble neighbours;
    ShellTest::ProjectDocumentShellDouble shell;
    ShellTest::ProjectDocumentMediaDouble media;
    ShellTest::ProjectNeighboursDouble others;
    FakeMenuServices program;
    _RKProject* project = RKGetProject();

    void SetUp() override
    {
        ShellTest::clearProject(project);
        RKSetProjectOpen(1);
        reportingCoreFailures([] { RKClearUndoStack(); });
    }
    void TearDown() override
    {
        // Undo steps recorded by one test must not reach the next: the undo tests begin by
        // expecting that there is nothing to undo.
        reportingCoreFailures([] { RKClearUndoStack(); });
        RKSetProjectOpen(0);
        ShellTest::clearProject(project);
    }
    // A new item that carries nothing but the tag goes to the validator, so the answer depends on
    // the tag, the fake program and the project, not on an earlier validation.
    static bool enabled(int32_t tag)
    {
        auto item = LMMake<LMMenuItem>("item", nullptr, "");
        item->setTag(tag);
        return KXMenuValidator::validateMenuItem(item.get());
    }
    static std::string titleAfterValidating(int32_t tag)
    {
        auto item = LMMake<LMMenuItem>("item", nullptr, "");
        item->setTag(tag);
        // The result is dropped, as the title is what counts here: the validator writes it into
        // the item as it decides. An item whose title it leaves alone comes back as "item".
        KXMenuValidator::validateMenuItem(item.get());
        return item->title()->utf8();
    }
};

// Tags without a rule of their own show the mode lists alone.
TEST_F(MenuValidatorTest, EachModeLeavesOnlyItsOwnTags)
{
    enum Mode { Playing, Camera, OtherWindow, NoProject };
    // Some tags appear under several modes to show that the lists differ: 233 is available while
    // playing and in camera mode but not without a project, and 700 is available in camera mode
    // but not behind another window.
    const struct {
        Mode mode;
        int32_t tag;
        bool enabled;
    } cases[] = {
        {Playing, 100, true},     {Playing, 233, true},     {Playing, 925, true},     {Playing, 201, false},
        {Playing, 241, false},    {Camera, 225, true},      {Camera, 700, true},      {Camera, 233, true},
        {Camera, 705, false},     {Camera, 900, false},     {OtherWindow, 241, true}, {OtherWindow, 225, true},
        {OtherWindow, 700, false}, {OtherWindow, 905, false}, {NoProject, 201, true}, {NoProject, 205, true},
        {NoProject, 225, false},  {NoProject, 233, false},  {NoProject, 700, false},
    };
    for (const auto& each : cases) {
        // Each flag is set from a comparison in every round, so the mode of the previous case is
        // switched off again and exactly one mode is on. For OtherWindow, projectWindowMain
        // becomes false while open stays true.
        program.playing = each.mode == Playing;
        program.camera = each.mode == Camera;
        program.projectWindowMain = each.mode != OtherWindow;
        program.open = each.mode != NoProject;
        EXPECT_EQ(enabled(each.tag), each.enabled) << "mode " << each.mode << ", tag " << each.tag;
    }
    // With no mode on every tag without a rule is available.
    program = FakeMenuServices();
    // The temporary assigned above registered itself when made and null when destroyed. Without
    // this call the validator would have no services to ask, although program holds the default
    // values again.
    KXInstallMenuServices(&program);
    for (int32_t tag : {100, 201, 225, 233, 241, 700, 905})
        EXPECT_TRUE(enabled(tag)) << tag;
}

TEST_F(MenuValidatorTest, ABusyCoreOrASheetDisablesEverythingButTheBypassingTags)
{
    // The two causes are tried one at a time: the first round has a busy core and no sheet, the
    // second a sheet and an idle core.
    for (bool busy : {true, false}) {
        program.busy = busy;
        program.sheet = !busy;
        for (int32_t tag : {100, 105, 201, 240, 605})
            EXPECT_FALSE(enabled(tag)) << tag;
        for (int32_t tag : {475, 480, 484, 850, 853, 859})
            EXPECT_TRUE(enabled(tag)) << tag;
        // The intermediate codec's items need the codec and a processor that
        // is not a PowerPC 750.
        EXPECT_TRUE(enabled(851));
        EXPECT_TRUE(enabled(852));
        // Each condition is broken alone, the processor for 851 and the codec for 852, and put
        // back afterwards, so that the second round starts from the same state as the first.
        program.cpu = 264;
        EXPECT_FALSE(enabled(851));
        program.cpu = 0;
        program.tweencode = false;
        EXPECT_FALSE(enabled(852));
        program.tweencode = true;
    }
}

TEST_F(MenuValidatorTest, ImportIntoTheTwoLimitedFormatsOnlyWhileTheProjectIsEmpty)
{
    // With an empty timeline every one of the ten formats allows an import, including 3 and 8,
    // which the next loop expects to refuse it.
    for (uint8_t format : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
        program.format = format;
        EXPECT_TRUE(enabled(KXMenuTag::kImport)) << int(format);
    }
    // A single clip is enough to end the empty state. From here on format 1 still imports, while 3
    // and 8 do not.
    RKAppendClip(&project->timelineClips, ShellTest::makeClip("clip", 1, kRKFileClip, 0, 50));
    for (uint8_t format : {1, 3, 8}) {
        program.format = format;
        EXPECT_EQ(enabled(KXMenuTag::kImport), format != 3 && format != 8) << int(format);
    }
    // With no project open the mode check lets it through and the rule
    // decides.
    program.open = false;
    // Setting open to false changes the fake's answer alone; the clip is still in the timeline.
    // That is why format 3 stays refused here and format 2 is accepted.
    program.format = 3;
    EXPECT_FALSE(enabled(KXMenuTag::kImport));
    program.format = 2;
    EXPECT_TRUE(enabled(KXMenuTag::kImport));
}

TEST_F(MenuValidatorTest, UndoAndRedoTitlesFollowTheStepsAndUndoIsOffWhilePlaying)
{
    // With no step recorded both items are off, yet they still get a title: entry 3 of the table
    // for Undo and entry 4 for Redo.
    EXPECT_FALSE(enabled(KXMenuTag::kUndo));
    EXPECT_EQ(titleAfterValidating(KXMenuTag::kUndo),
              StringUtil::localizedStringFromEnumeration("kUndoMenuStrings", 3)->utf8());
    EXPECT_FALSE(enabled(KXMenuTag::kRedo));
    EXPECT_EQ(titleAfterValidating(KXMenuTag::kRedo),
              StringUtil::localizedStringFromEnumeration("kUndoMenuStrings", 4)->utf8());

    // The constant is constexpr, so the lambda below can use it without capturing it.
    constexpr uint8_t kMove = 6;
    RKAppendClip(&project->timelineClips, ShellTest::makeClip("clip", 1, kRKFileClip, 0, 50));
    reportingCoreFailures([] { RKRecordUndoStep(kMove); });
    ASSERT_EQ(RKGetUndoStepKind(), kMove);
    EXPECT_TRUE(enabled(KXMenuTag::kUndo));
    // Entry 1 is a format pattern and the step's kind is itself the index of the name put into it,
    // so kind 6 takes entry 6. The table thus has to keep the order of the core's step kinds.
    const std::string expected =
        LMString::stringWithFormat(StringUtil::localizedStringFromEnumeration("kUndoMenuStrings", 1)->utf8().c_str(),
                                   StringUtil::localizedStringFromEnumeration("kUndoMenuStrings", kMove))
            ->utf8();
    EXPECT_EQ(titleAfterValidating(KXMenuTag::kUndo), expected);
    // The expected title is built from the same pattern, so equality alone would also hold if the
    // pattern had no place for the name. Finding the name in the title rules that out.
    EXPECT_NE(expected.find(StringUtil::localizedStringFromEnumeration("kUndoMenuStrings", kMove)->utf8()),
              std::string::npos);
    // The names are the core's step kinds.
    for (const auto& [kind, name] : {std::pair<uint8_t, const char*>{7, "Undo Cut"}, {8, "Undo Clear"}, {9, "Undo Paste"},
                                     {10, "Undo Split"}, {35, "Undo Paste Over"}}) {
        // The stack is emptied before each step so that the title can come from this kind alone.
        // The titles are spelled out here, not read from the table, so an entry moved by one place
        // is noticed.
        reportingCoreFailures([kind] {
            RKClearUndoStack();
            RKRecordUndoStep(kind);
        });
        EXPECT_EQ(titleAfterValidating(KXMenuTag::kUndo), name);
    }
    // Undo is not in the playback list.
    program.playing = true;
    // The step of kind 35 from the loop is still on the stack, so there is something to undo and
    // playback is what turns the item off.
    EXPECT_FALSE(enabled(KXMenuTag::kUndo));
}

TEST_F(MenuValidatorTest, TheLockItemReadsLockAndIsOffWithNothingSelected)
{
    // The timeline is empty, so no clip can be selected. The item is off but its title is still
    // set.
    EXPECT_FALSE(enabled(KXMenuTag::kLockAudio));
    EXPECT_EQ(titleAfterValidating(KXMenuTag::kLockAudio),
              StringUtil::localizedString("kInterfaceLockAudioClipAtPlayhead")->utf8());
}

TEST_F(MenuValidatorTest, LetterboxForFourByThreeAndPillarboxOtherwiseOnlyWithPlainClipsSelected)
{
    _RKClip* plain = ShellTest::makeClip("plain", 1, kRKFileClip, 0, 50);
    RKAppendClip(&project->timelineClips, plain);
    // The clip is in the timeline but not yet selected, and the aspect is the default 4:3. The
    // first case below has the same aspect and expects the item on, so the selection makes the
    // difference.
    EXPECT_FALSE(enabled(KXMenuTag::kLetterbox));
    plain->selected = 1;
    // The ratio 1.5 is neither 4:3 nor 16:9; it shows that pillarbox belongs to whatever is not
    // 4:3, not to 16:9 alone. In each case exactly one of the two items is on.
    const struct {
        double aspect;
        bool letterbox, pillarbox;
    } cases[] = {{4.0 / 3.0, true, false}, {16.0 / 9.0, false, true}, {1.5, false, true}};
    for (const auto& each : cases) {
        program.aspect = each.aspect;
        EXPECT_EQ(enabled(KXMenuTag::kLetterbox), each.letterbox) << each.aspect;
        EXPECT_EQ(enabled(KXMenuTag::kPillarbox), each.pillarbox) << each.aspect;
    }
    // A reversed clip at normal speed is no plain clip; nor is a rendering
    // one.
    plain->reverseDirection = 1;
    // The aspect is still 1.5 from the last case, where pillarbox was on with this clip selected.
    // The change in the clip is therefore what turns it off.
    EXPECT_FALSE(KXMenuValidator::normalVideoClip(plain));
    EXPECT_FALSE(enabled(KXMenuTag::kPillarbox));
    plain->reverseDirection = 0;
    // The direction was put back first, so the rendering flag is the one thing that now keeps the
    // clip from counting as plain.
    plain->runtimeState.flags |= kRKClipRendering;
    EXPECT_TRUE(KXMenuValidator::renderingClip(plain));
    EXPECT_FALSE(enabled(KXMenuTag::kPillarbox));
}

TEST_F(MenuValidatorTest, FullResolutionItemIsOffOnceTheWindowHasThatFrame)
{
    EXPECT_TRUE(enabled(KXMenuTag::kFullVideoResolution));
    program.fullResolution = true;
    EXPECT_FALSE(enabled(KXMenuTag::kFullVideoResolution));
    // It stays available while playing and in camera mode.
    program.fullResolution = false;
    // Both modes are on at once, and the frame flag was cleared before, as it would turn the item
    // off by itself.
    program.playing = true;
    program.camera = true;
    EXPECT_TRUE(enabled(KXMenuTag::kFullVideoResolution));
}

// A run-time menu made before the main menu exists joins the menu bar at
// its first item.
TEST(DynamicMenuTest, AMenuMadeBeforeTheMenuBarJoinsItAtItsFirstItem)
{
    LMApplication& app = LMApplication::sharedApplication();
    // The application object is shared with the other tests, so its menu bar is kept here and put
    // back at the end.
    LMRef<LMMenu> previous(app.mainMenu());
    app.setMainMenu(nullptr);
    auto dynamic = LMMake<KXDynamicMenu>("Debug");
    EXPECT_FALSE(dynamic->isAddedToMenuBar());
    auto main = LMMake<LMMenu>("Main");
    app.setMainMenu(main.get());
    // By the time this item is added there is a main menu, so the run-time menu has to be in the
    // bar afterwards, as a single item titled "Debug" whose submenu is the menu itself.
    LMMenuItem* item = dynamic->addItem("Log", nullptr, nullptr, 851);
    EXPECT_TRUE(dynamic->isAddedToMenuBar());
    ASSERT_EQ(main->numberOfItems(), 1);
    EXPECT_EQ(main->itemAtIndex(0)->submenu(), dynamic->getMenu());
    EXPECT_EQ(main->itemAtIndex(0)->title()->utf8(), "Debug");
    EXPECT_EQ(dynamic->getItem(851), item);
    EXPECT_EQ(dynamic->getItem(852), nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->state(), LMOffState);
    // Position 0 puts the item in front of "Log", which was added earlier.
    LMMenuItem* first = dynamic->insertItem("First", nullptr, nullptr, 850, 0);
    EXPECT_EQ(dynamic->getMenu()->itemAtIndex(0), first);
    // Added once.
    dynamic->ensureAddedToMenuBar();
    EXPECT_EQ(main->numberOfItems(), 1);
    app.setMainMenu(previous.get());
}

// Save Frame As writes the drawn frame as a JPEG file of its size, in one
// step: a write that fails (the file-size limit standing for a full disk)
// leaves no file, not even a temporary one.
class FrameDrawer final : public KXMenuServices {
public:
    FrameDrawer() { KXInstallMenuServices(this); }
    ~FrameDrawer() override { KXInstallMenuServices(nullptr); }
    GWorldPtr drawFrameForSaving() override
    {
        // A Rect lists top, left, bottom, right, so this is 768 wide and 576 high. The world is
        // not disposed of here but handed to the caller.
        const Rect bounds{0, 0, 576, 768};
        GWorldPtr world = nullptr;
        EXPECT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), 0);
        PixMapHandle pixels = GetGWorldPixMap(world);
        auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels));
        for (int y = 0; y < 576; ++y) {
            // Rows are found through the row bytes of the pixel map, not as 768 times 4, because a
            // row may be padded at its end.
            auto* row = reinterpret_cast<uint32_t*>(base + y * GetPixRowBytes(pixels));
            // Two bytes run from 0 to 255 across and down the picture: x = 767 and y = 0 give
            // 0xFFFF00FF. The lowest byte, x ^ y, changes from pixel to pixel, detail that JPEG
            // cannot shrink much; the failing write further down needs a file larger than 4096
            // bytes.
            for (int x = 0; x < 768; ++x)
                row[x] = 0xFF000000u | (uint32_t(x * 255 / 767) << 16) | (uint32_t(y * 255 / 575) << 8) |
                         uint32_t((x ^ y) & 0xFF);
        }
        return world;
    }
};

// Returns the codec, width and height of the first video stream as one comma-separated line with
// its line break. If the tool cannot be started or reads no stream the text is empty, and the
// caller's comparison fails.
std::string probe(const std::filesystem::path& file)
{
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                                "-of csv=p=0 '" + file.string() + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST(SaveFrameTest, TheFrameIsAJPEGOfItsSizeAndAFailedWriteLeavesNoFile)
{
    FrameDrawer drawer;
    // The process id keeps two runs at the same time apart. The folder is emptied first because
    // its files are counted at the end, and a leftover from an earlier process with the same id
    // would be counted too.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("saveframe-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path frame = folder / "frame.jpg";
    std::string reason;
    ASSERT_TRUE(KXSaveFrameController::saveFrameToPath(frame.string(), KXSaveFrameController::FileType::JPEG, &reason))
        << reason;
    // ffprobe names the codec of a JPEG file mjpeg, and the width comes before the height.
    EXPECT_EQ(probe(frame), "mjpeg,768,576\n");
    // The other format: a picture file whose frame is the same size.
    const std::filesystem::path picture = folder / "frame.pct";
    ASSERT_TRUE(KXSaveFrameController::saveFrameToPath(picture.string(), KXSaveFrameController::FileType::PICT, &reason))
        << reason;
    {
        std::ifstream in(picture, std::ios::binary);
        // A PICT file starts with 512 bytes of header, then a 2-byte size and the 8-byte frame,
        // whose bottom and right are at 518 and 520. The version opcode and version 2 follow at
        // 522 and 524, which makes 526 bytes. Numbers are big-endian: 576 is stored as 02 40.
        unsigned char header[526] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        // A file shorter than 526 bytes puts the stream in a failed state, so the zeros left in
        // the buffer are never compared.
        ASSERT_TRUE(in);
        EXPECT_EQ(header[518] << 8 | header[519], 576);
        EXPECT_EQ(header[520] << 8 | header[521], 768);
        EXPECT_EQ(header[522] << 8 | header[523], 0x0011);
        EXPECT_EQ(header[524] << 8 | header[525], 0x02FF);
    }
    // The picture has to go before the count at the end, which expects frame.jpg alone.
    std::filesystem::remove(picture);

    // The disk "fills" after 4 KB: the write fails, nothing is left.
    const std::filesystem::path full = folder / "full.jpg";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Once ignored, the write
    // returns an error instead, so this has to come before the limit is lowered.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Just the soft limit is lowered. The hard one stays as it was, which lets the process raise
    // the soft limit again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the signal handler are back, so that a
    // failure report written to a file is not cut off by the limit as well.
    const bool written =
        KXSaveFrameController::saveFrameToPath(full.string(), KXSaveFrameController::FileType::JPEG, &reason);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(std::filesystem::exists(full));
    size_t files = 0;
    // The loop counts whatever is in the folder, so a temporary file is noticed under whatever
    // name it was written.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 1u) << "only the first frame";
    std::filesystem::remove_all(folder);
}

// The full-resolution frame: the window's extra space {365, 249} around
// the video, a 1280 x 800 screen unless said otherwise.
TEST(FullResolutionTest, TheVideoShrinksAtItsAspectButNeverBelowTheMinimumAndTheTopLeftCornerComesInside)
{
    // The extra space is added to the size of the video: in the first case 720 x 480 becomes a
    // window of 1085 x 729. On this screen the video can have at most 1280 - 365 = 915 by 800 -
    // 249 = 551.
    const LMSize extra = LMMakeSize(365, 249);
    const LMRect screen = LMMakeRect(0, 0, 1280, 800);
    const struct {
        const char* what;
        LMRect visible;
        // The minimum is for the whole window, the wanted size for the video alone. In the fourth
        // case 700 x 500 less the extra space leaves 335 x 251; at 3:2 the height decides, and the
        // video becomes 376.5 x 251.
        LMSize minimum, wanted;
        // y grows upwards and the top left corner is what is kept. In the first case the top is at
        // 100 + 600 = 700, so a height of 729 would put the bottom at -29, and it moves up to 0.
        // In the fourth the top comes down to 400, which gives y = 400 - 500 = -100.
        LMRect frame, expected;
    } cases[] = {
        {"fits; the bottom moves up into the screen", screen, {700, 500}, {720, 480}, LMMakeRect(100, 100, 800, 600),
         LMMakeRect(100, 0, 1085, 729)},
        {"too wide: the maximum width at 16:9; past the right edge it moves left", screen, {700, 500}, {1920, 1080},
         LMMakeRect(200, 50, 800, 600), LMMakeRect(0, 0, 1280, 915.0f / (1920.0f / 1080.0f) + 249)},
        {"too tall: the maximum height at 3:4", screen, {700, 500}, {720, 960}, LMMakeRect(0, 0, 800, 800),
         LMMakeRect(0, 0, 551.0f * 0.75f + 365, 800)},
        {"a screen smaller than the minimum: the minimum, the left and top edges win",
         LMMakeRect(0, 0, 600, 400), {700, 500}, {720, 480}, LMMakeRect(50, 50, 800, 600),
         LMMakeRect(0, -100, 251.0f * 1.5f + 365, 500)},
        {"a visible frame with fractions is made integral first", LMMakeRect(0.5f, 0.5f, 1279.0f, 799.0f), {700, 500},
         {720, 480}, LMMakeRect(100, 100, 800, 600), LMMakeRect(100, 0, 1085, 729)},
    };
    for (const auto& each : cases) {
        const LMRect got = KXRectRequiredForFullResolution(extra, each.visible, each.minimum, each.wanted, each.frame);
        // Sizes such as 915 / (16 / 9) + 249 = 763.6875 come from float division, so the values
        // are compared with a small tolerance for rounding.
        EXPECT_FLOAT_EQ(got.origin.x, each.expected.origin.x) << each.what;
        EXPECT_FLOAT_EQ(got.origin.y, each.expected.origin.y) << each.what;
        EXPECT_FLOAT_EQ(got.size.width, each.expected.size.width) << each.what;
        EXPECT_FLOAT_EQ(got.size.height, each.expected.size.height) << each.what;
    }
}

// The contextual menus take the menu bar's items by tag: the same title,
// action, target and tag; an item the bar lacks is left out, with no
// separator doubled or leading; a new menu bar makes them again.
TEST(ContextualMenuTest, ItemsAreTheMenuBarsCommandsOfTheirTags)
{
    LMApplication& app = LMApplication::sharedApplication();
    LMRef<LMMenu> previous(app.mainMenu());
    auto target = LMMake<LMView>(LMMakeRect(0, 0, 1, 1));
    auto bar = LMMake<LMMenu>("Main");
    auto edit = LMMake<LMMenu>("Edit");
    // The five actions differ from each other, so an item that took over the action of another
    // command would be found out below, even where title and action do not match in meaning.
    for (auto [title, action, tag] : {std::tuple{"Cut", &LMCutAction, KXMenuTag::kCut},
                                      std::tuple{"Paste", &LMPasteAction, KXMenuTag::kPaste},
                                      std::tuple{"Clear", &LMDeleteAction, KXMenuTag::kDeleteSelection},
                                      std::tuple{"Split", &LMCopyAction, KXMenuTag::kSplit},
                                      std::tuple{"Effects", &LMSelectAllAction, 4}}) {
        LMMenuItem* item = edit->addItemWithTitle(title, action, "");
        item->setTag(tag);
        item->setTarget(target.get());
    }
    // The commands sit in a submenu of the bar, not in the bar itself, so the search by tag has to
    // go down a level to find them.
    bar->addItemWithTitle("Edit", nullptr, "")->setSubmenu(edit.get());
    KXContextualMenuController& menus = KXContextualMenuController::sharedInstance();
    app.setMainMenu(nullptr);
    EXPECT_EQ(menus.menuNamed("timelineVideoClipMenu"), nullptr) << "no menu bar yet";
    app.setMainMenu(bar.get());

    // Writes a menu as one line, each item followed by a blank and a separator shown as "-". A
    // null menu and an empty one both give an empty text.
    auto titles = [](LMMenu* menu) {
        std::string all;
        for (int32_t i = 0; menu && i < menu->numberOfItems(); ++i) {
            LMMenuItem* item = menu->itemAtIndex(i);
            all += item->isSeparatorItem() ? std::string("-") : item->title()->utf8();
            all += ' ';
        }
        return all;
    };
    LMMenu* video = menus.menuNamed("timelineVideoClipMenu");
    EXPECT_EQ(titles(video), "Cut Paste Clear - Split - Effects ");
    // The transition menu loses the item that the bar lacks, and no separator is left hanging at
    // its end.
    EXPECT_EQ(titles(menus.menuNamed("timelineTransitionClipMenu")), "Cut Paste Clear ") << "no pane 3 in the bar";
    EXPECT_EQ(titles(menus.menuNamed("timelinePlayHeadMenu")), "Split - Paste ");
    for (int32_t i = 0; video && i < video->numberOfItems(); ++i) {
        LMMenuItem* item = video->itemAtIndex(i);
        if (item->isSeparatorItem())
            continue;
        // The item is matched to its command by tag, the same key the controller is given, and
        // must then have that command's action and the shared target view.
        LMMenuItem* command = edit->itemWithTag(item->tag());
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(item->action(), command->action());
        EXPECT_EQ(item->target(), target.get());
    }
    // The same pointer comes back for a second request as long as the menu bar has not changed.
    EXPECT_EQ(menus.menuNamed("timelineVideoClipMenu"), video) << "made once";
    EXPECT_EQ(menus.menuNamed("noSuchMenu"), nullptr);

    // This bar has no items, so none of the tags can be found and nothing of the earlier menu may
    // remain.
    auto other = LMMake<LMMenu>("Main");
    app.setMainMenu(other.get());
    EXPECT_EQ(titles(menus.menuNamed("timelineVideoClipMenu")), "") << "made again from the new bar";
    app.setMainMenu(previous.get());
    // The controller outlives this test. The reset makes it drop menus built from the bars above,
    // whose items point to a target view that belongs to this test.
    menus.reset();
}

} // namespace
