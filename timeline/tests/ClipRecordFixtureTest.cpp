// A project of every kind of clip record written to its project file, checked
// by outside property-list tools, read back and written again unchanged; and a
// seeded run of edits with undo and redo that leaves no cell behind.
#include "timeline/KXCellRepository.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXMarker.h"
#include "timeline/tests/RecordServices.h"

#include "core/RKClipFileRef.h"
#include "core/RKException.h"
#include "platform/loom/foundation/LMException.h"
#include "core/RKClipMedia.h"
#include "core/RKMemory.h"
#include "core/RKProjectFile.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "effects/RKTitleSettings.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "shell/KXProject.h"
#include "shell/tests/ProjectTestSupport.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// GCC tells of the address sanitizer through a macro, Clang through __has_feature. The Clang test
// sits in an #if of its own because a preprocessor without __has_feature could not parse the call
// on the #elif line. Either way the macro switches on the leak check at the end of the seeded run.
#define TORVEL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define TORVEL_LEAK_CHECK 1
#endif
#endif

namespace fs = std::filesystem;
using torvel::testsupport::RunTool;

namespace {

// Each test gets a real project folder on disk and fills the one project record that RKGetProject
// hands out. Records, undo steps, cells and file references live outside the fixture object, so
// SetUp and TearDown both clear shared state. Inside a test the pattern is the same: build
// records, take their XML with projectXML, clear project and cells, read back and compare. Helpers
// that use ASSERT_ return void, as GoogleTest requires, and a failed ASSERT_ leaves the helper,
// not the test that called it.
class ClipRecordFixtureTest : public ::testing::Test {
protected:
    timelinetest::RecordServices services;
    _RKProject* project = RKGetProject();
    fs::path root;
    fs::path media;
    // Stays empty unless the second save differs from the first; then it holds the output of diff.
    std::string diffText;

    void SetUp() override
    {
        ShellTest::clearProject(project);
        // File records of earlier tests go, as they go when a project
        // closes: a new file on a reused inode would find their frame counts.
        RKDisposeAllClipFileRefs();
        project->videoStandard = 1;
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders. The folder is still removed first, since a process id can come round
        // again after a run that ended before TearDown.
        root = fs::path(::testing::TempDir()) / ("cliprecord-fixture-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // A failure here ends SetUp, and GoogleTest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(KXProject::createProjectInDirectory(
            LMURL::fileURLWithPath((root / "Fixture.TorvelProject").string()).get()));
        media = root / "Fixture.TorvelProject" / "Media";
        fs::create_directories(media);
        // Each file holds just its own name as text. The tests need files that exist, so that a
        // file reference can be made for them, not media that plays.
        for (const char* name : {"Beach.dv", "Still.dv", "Title.dv", "Cross.dv", "Blur.dv", "Song.aiff"})
            std::ofstream(media / name) << name;
    }
    void TearDown() override
    {
        ShellTest::clearProject(project);
        RKClearUndoStack();
        KXCellRepository::freeCellsAndResetRepository();
        RKDisposeAllClipFileRefs();
        KXProject::projectFolderPath(nullptr);
        fs::remove_all(root);
    }

    // The name has to be one of the files SetUp wrote to the Media folder. The temporary path
    // string lives until FLPathMakeRef has returned, so its c_str pointer is good for the whole
    // call.
    void bindFile(_RKClip* clip, const char* name)
    {
        FLRef ref{};
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>((media / name).string().c_str()), &ref, nullptr),
                  noErr);
        RKSetClipFileFromFLRef(clip, &ref);
    }

    // Two volume markers, one plain and one that starts a ramp, and one chapter. The outside check
    // reads the second volume marker by index, so the order in which they are added matters.
    static void addMarkers(_RKClip* clip)
    {
        clip->volumeMarkers->addObject(LMMake<KXMarker>(0, 1.0f, 0));
        clip->volumeMarkers->addObject(LMMake<KXMarker>(25, 0.5f, kKXMarkerRampStart));
        clip->chapterMarkers->addObject(LMMake<KXChapterMarker>(12, LMString::string("Arrival").get()));
    }

    // Sets the plug-in and nothing else. Callers that want settings attach titleInfo,
    // transitionInfo or filterInfo themselves; the test of clips without effect settings relies on
    // none being added here.
    static RKEffectRecord* effectOf(_PluginRec* plugin)
    {
        RKEffectRecord* effect = RKNewEffect();
        effect->plugin = plugin;
        return effect;
    }

    // Every kind of record, nested lists, markers, chapters, audio and trash.
    void buildProject()
    {
        // The numbers are written out as plug-in types: the title clip is expected to come back
        // with pluginType 101.
        _PluginRec* titlePlugin = timelinetest::addPlugin("Scrolling Title", 101);
        _PluginRec* crossPlugin = timelinetest::addPlugin("Cross Dissolve", 103);
        _PluginRec* blurPlugin = timelinetest::addPlugin("Blur", 105);

        // The arguments after the name are the unique id, the kind, and the first and end frame.
        // Ids run from 11 to 21 over video and audio clips together, and the song's push pin
        // refers to one of them.
        _RKClip* beach = ShellTest::makeClip("Beach", 11, kRKFileClip, 10, 160);
        bindFile(beach, "Beach.dv");
        beach->shelfX = 2;
        beach->shelfY = 1;
        // More than a signed 32-bit integer can hold (2147483647), so a writer or reader that took
        // the date as signed would show up in the comparison.
        beach->recordDate = 3400000000u;
        // Volume is kept here as an integer and written as a fraction of 256: 76 / 256 = 0.296875,
        // which a binary fraction holds exactly, so the outside check can compare with ==.
        beach->volume = 76;
        beach->selected = 1;
        beach->clipSpeed = -0.5f;
        beach->reverseDirection = 1;
        beach->mediaDuration = 40000;
        beach->mediaTimeScale = 2997;
        addMarkers(beach);
        RKAppendClip(&project->shelfClips, beach);

        _RKClip* still = ShellTest::makeClip("Still", 12, kRKStillClip, 0, 150);
        bindFile(still, "Still.dv");
        // A file reference of an earlier test may come back for a file that
        // reuses its place on disk: its names are replaced, not dropped.
        for (auto [field, name] : {std::pair{&still->clipFileRef->stillImageName, "photo.jpg"},
                                   std::pair{&still->clipFileRef->stillThumbName, "photo-thumb.jpg"}}) {
            // The field holds a reference of its own. The old string is released before detach
            // hands the new one over; without the release the earlier name would leak, and without
            // the null test a fresh record would fail.
            if (*field)
                (*field)->release();
            *field = LMString::string(name).detach();
        }
        still->stillStartX = 0.25f;
        still->stillEndZoom = 1.5f;
        still->clipFlags = kRKClipNonInterlaced;
        RKAppendClip(&project->shelfClips, still);

        // A clip with no file behind it: the written record must carry the colour and leave out
        // the file key. The three components cover the top, the middle and nearly the bottom of
        // the 16-bit range.
        _RKClip* colour = ShellTest::makeClip("Colour", 13, kRKBlackClip, 0, 90);
        colour->clipFlags = kRKClipIsFullColorClip;
        colour->color = {65535, 32768, 1};
        RKAppendClip(&project->timelineClips, colour);

        _RKClip* title = ShellTest::makeClip("Title", 14, kRKTitleClip, 0, 120);
        bindFile(title, "Title.dv");
        title->effect = effectOf(titlePlugin);
        // The block comes zero-filled, so the settings not assigned below are written as zero and
        // not as stray memory.
        auto* settings = reinterpret_cast<_RKPluginTitleInfo*>(RKNewPtrClear(sizeof(_RKPluginTitleInfo)));
        std::strcpy(settings->font, "Helvetica-Bold");
        settings->fore = {65535, 65535, 65535};
        settings->back = {0, 0, 4096};
        settings->overBlack = 1;
        // Title speed and font size are written as whole numbers out of 255 with the fraction cut
        // off: 0.5 * 255 = 127.5 gives 127, and 0.75 * 255 = 191.25 gives 191. The outside check
        // expects exactly these.
        settings->speed = 0.5f;
        settings->dir = 3;
        settings->fontSizeScale = 0.75f;
        settings->hangTime = 0.35f;
        settings->slider1 = 0.125f;
        // The count has to match the number of pairs allocated on the next line.
        settings->pairCount = 2;
        settings->pairs = RKNewTitlePairs(2, nullptr);
        RKSetTitlePairStrings(&settings->pairs[0], "Summer", "2026");
        // Non-ASCII text checks the encoding on the way out and back. The null subtitle must lead
        // to a pair without a pairSubtitle key, not to an empty string.
        RKSetTitlePairStrings(&settings->pairs[1], "Été", nullptr);
        title->effect->titleInfo = settings;
        // A clip nested in the title, not a member of the timeline list. It is written inside the
        // title's record and has no track of its own.
        _RKClip* replaced = ShellTest::makeClip("Under the title", 15, kRKFileClip, 0, 120);
        bindFile(replaced, "Beach.dv");
        RKAppendClip(&title->replacedClips, replaced);
        addMarkers(title);
        RKAppendClip(&project->timelineClips, title);

        // Thirty frames long, made of the 15 taken before and the 15 taken after. The speed is
        // scaled as for titles: 0.25 * 255 = 63.75 is written as 63.
        _RKClip* cross = ShellTest::makeClip("Cross", 16, kRKTransitionClip, 0, 30);
        bindFile(cross, "Cross.dv");
        cross->effect = effectOf(crossPlugin);
        cross->effect->transitionInfo =
            reinterpret_cast<RKPluginTransitionInfo*>(RKNewPtrClear(sizeof(RKPluginTransitionInfo)));
        cross->effect->transitionInfo->speed = 0.25f;
        cross->effect->transitionInfo->direction = 2;
        cross->framesTakenBefore = 15;
        cross->framesTakenAfter = 15;
        RKAppendClip(&project->timelineClips, cross);

        _RKClip* blur = ShellTest::makeClip("Blur", 17, kRKPanZoomClip, 0, 60);
        bindFile(blur, "Blur.dv");
        // A filter hangs on filterEffect, where the title and the transition use effect. The last
        // number of its settings, 7, comes back as filterFadeoutFrames.
        blur->filterEffect = effectOf(blurPlugin);
        blur->filterEffect->filterInfo =
            reinterpret_cast<RKPluginFilterInfo*>(RKNewPtrClear(sizeof(RKPluginFilterInfo)));
        *blur->filterEffect->filterInfo = {{0.5f, 0.25f, 1.0f}, 5, 7};
        _RKClip* filtered = ShellTest::makeClip("Filtered", 18, kRKFileClip, 0, 60);
        bindFile(filtered, "Beach.dv");
        filtered->clipFlags = kRKClipEatenByFilter;
        RKAppendClip(&blur->filteredClips, filtered);
        // This flag is kept in the runtime state, yet it has to survive a save: the outside check
        // looks for it as deinterlaceBeforeExport.
        blur->runtimeState.flags |= kRKClipDeinterlaceBeforeExport;
        RKAppendClip(&project->timelineClips, blur);

        // Clips in the trash belong to no track, so the written record must have no track key.
        _RKClip* trashed = ShellTest::makeClip("Trashed", 19, kRKFileClip, 0, 10);
        RKAppendClip(&project->videoTrashClips, trashed);

        // The length is 12.5 seconds, which at 30 frames a second is the 375 used as trimmed end
        // below. The file is expected to show a duration of 12 and no durationSeconds key. Track 0
        // here is written as track 1, and track 1 of the trashed voice as track 2.
        _RKAudioClip* song = ShellTest::makeAudio("Song", 20, 0, 30, 12.5);
        FLRef ref{};
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>((media / "Song.aiff").string().c_str()), &ref,
                                nullptr),
                  noErr);
        RKSetAudioClipFile(song, &ref, 0);
        song->trimmedStartFrame = 0;
        song->trimmedEndFrame = 375;
        song->volume = 300;
        song->mediaDuration = 37500;
        song->mediaTimeScale = 2997;
        // The first value is a clip's unique id: 14 is the title, so the pin refers to a record
        // that is in the project.
        song->pushPins[0] = {14, 3, 4, -1, 99, 7};
        song->volumeMarkers->addObject(LMMake<KXMarker>(100, 0.5f, 0));
        song->chapterMarkers->addObject(LMMake<KXChapterMarker>(50, LMString::string("Chorus").get()));
        RKAddAudioClipToList(&project->audioClips, song);
        RKAddAudioClipToList(&project->audioTrashClips, ShellTest::makeAudio("Old voice", 21, 1, 0, 2.0));
        // Higher than any id given out above, the highest being 21.
        project->lastClipUniqueID = 40;
        project->selection.selType = kRKTimelineSelection;
        project->selection.frameSel.startFrame = 10;
        project->selection.frameSel.endFrame = 20;
        project->timelineZoom = 2.0f;
        project->relativePlayHeadPosition = 0.5f;
    }

    void seededEdits();
    void saveAndOpen();

    // The tests compare this text directly, so it has to come out the same for equal records, key
    // order included.
    std::string projectXML() { return LMPropertyList::fromObject(KXProject::objectAsPropertyList(project).get()).toXML(); }
};

TEST_F(ClipRecordFixtureTest, EveryKindOfRecordRoundTripsThroughTheProjectFile)
{
    buildProject();
    const std::string first = projectXML();
    const fs::path file = root / "first.plist";
    std::ofstream(file, std::ios::binary) << first;
    // When TORVEL_WRITE_FIXTURE is set, even to an empty value, the stored fixture is overwritten
    // before it is compared below. The comparison then says only that the second save matches the
    // first, so look over the changed fixture before keeping it.
    const fs::path fixture = fs::path(TORVEL_TIMELINE_FIXTURE_DIR) / "clip-records.plist";
    if (std::getenv("TORVEL_WRITE_FIXTURE"))
        std::ofstream(fixture, std::ios::binary) << first;

    // Read into a fresh project and written again: the same file.
    ShellTest::clearProject(project);
    // The cells point back to records that were just cleared. They go before the read, so that the
    // new records start with no cell from the first project.
    KXCellRepository::freeCellsAndResetRepository();
    LMRef<LMObject> read = LMPropertyList::readFile(file).toObject();
    // The checks that follow walk the timeline list, so a failed read has to stop the test here.
    ASSERT_TRUE(KXProject::initWithPropertyList(read.get(), project));
    EXPECT_EQ(ShellTest::names(project->shelfClips, false), (std::vector<std::string>{"Beach", "Still"}));
    EXPECT_EQ(ShellTest::names(project->timelineClips, false),
              (std::vector<std::string>{"Colour", "Title", "Cross", "Blur"}));
    EXPECT_EQ(ShellTest::names(project->audioClips, true), std::vector<std::string>{"Song"});
    // Title is second on the timeline, which is why its nested list is reached through next. If
    // there is no second clip, null goes in and the comparison fails with a message.
    EXPECT_EQ(ShellTest::names(project->timelineClips->next ? static_cast<_RKClip*>(project->timelineClips->next)
                                                                   ->replacedClips
                                                             : nullptr,
                               false),
              std::vector<std::string>{"Under the title"});
    const std::string second = projectXML();
    std::ofstream(root / "second.plist", std::ios::binary) << second;
    if (second != first)
        RunTool({"diff", "-u", file.string(), (root / "second.plist").string()}).out.swap(diffText);
    // Comparing inside EXPECT_TRUE keeps a failure down to the diff; EXPECT_EQ would print both
    // documents in full.
    EXPECT_TRUE(second == first) << "the second save differs:\n" << diffText;
    // The fixture kept with the sources is what this project writes.
    // Plug-in indexes depend on the plug-ins this build carries; the names
    // are what the fixture pins down.
    const auto withoutIndexes = [](std::string text) {
        // Takes out the key together with its integer, negative ones included. It is applied to
        // both texts, so whatever white space is left around the gap is the same on either side.
        return std::regex_replace(text, std::regex("<key>pluginIndex</key>\\s*<integer>-?[0-9]+</integer>"), "");
    };
    // The inner lambda runs on the spot and reads the whole fixture. A fixture that cannot be
    // opened reads as an empty string, so it shows up as a difference.
    const bool asFixture = withoutIndexes(second) == withoutIndexes([&] {
        std::ifstream in(fixture, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    std::string fixtureDiff;
    if (!asFixture)
        RunTool({"diff", "-u", fixture.string(), (root / "second.plist").string()}).out.swap(fixtureDiff);
    EXPECT_TRUE(asFixture) << "differs from " << fixture << ":\n" << fixtureDiff;

    // Outside tools: well-formed XML, a property list plistutil turns into
    // its binary form and back, and Python reads the same values from both.
    const auto lint = RunTool({"xmllint", "--noout", file.string()});
    // Whether the tool started is asked apart from its exit status, so a machine without it gives
    // a different failure from a malformed file. The two tools below are handled the same way.
    ASSERT_TRUE(lint.started);
    EXPECT_EQ(lint.status, 0) << lint.err;
    const fs::path binary = root / "first.bplist";
    const auto toBinary = RunTool({"plistutil", "-i", file.string(), "-o", binary.string()});
    ASSERT_TRUE(toBinary.started);
    EXPECT_EQ(toBinary.status, 0) << toBinary.err;
    // The script gets the XML file and the binary one, and checks values by the keys found in the
    // file, independently of the code that wrote them. The clips dictionary holds top-level clips
    // by name; nested ones are reached through their parent. The track list expects the two shelf
    // clips first, on track 0, then the four timeline clips on track 1. Several assertions check
    // that a key is absent, which reading back in the same program could not show.
    const char* check = R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f: xml = plistlib.load(f)
with open(sys.argv[2], 'rb') as f: binary = plistlib.load(f)
assert xml == binary, 'the binary form differs'
clips = {c['name']: c for c in xml['videoClips']}
assert [c['track'] for c in xml['videoClips']] == [0, 0, 1, 1, 1, 1]
beach = clips['Beach']
assert beach['file'] == 'Beach.dv' and beach['volume'] == 0.296875 and beach['isSelected'] is True
assert beach['clipSpeed'] == -0.5 and beach['reverseDirection'] is True and beach['recordDate'] == 3400000000
assert beach['volumeMarkers'][1]['volume'] == 0.5 and beach['chapterMarkers'][0]['title'] == 'Arrival'
title = clips['Title']
assert title['titleSpeed'] == 127 and title['titleFontSize'] == 191 and title['pluginType'] == 101
assert title['titlePairs'] == [{'pairTitle': 'Summer', 'pairSubtitle': '2026'}, {'pairTitle': 'Été'}]
assert title['replacedClips'][0]['name'] == 'Under the title' and 'track' not in title['replacedClips'][0]
assert clips['Cross']['class'] == 'transition' and clips['Cross']['transitionSpeed'] == 63
blur = clips['Blur']
assert blur['filterSliderValues'] == [0.5, 0.25, 1.0] and blur['filterFadeoutFrames'] == 7
assert blur['filteredClips'][0]['clipEatenByFilter'] is True and blur['deinterlaceBeforeExport'] is True
assert clips['Colour']['solidColorClipColor'] == [65535, 32768, 1] and 'file' not in clips['Colour']
assert clips['Still']['stillImage'] == 'photo.jpg' and clips['Still']['stillEndZoom'] == 1.5
song = xml['audioClips'][0]
assert song['class'] == 'audio' and song['file'] == 'Song.aiff' and song['trimmedEndFrame'] == 375
assert song['pushPins'][0]['clipUID'] == 14 and song['chapterMarkers'][0]['title'] == 'Chorus'
assert song['duration'] == 12 and song['track'] == 1 and 'durationSeconds' not in song
old = xml['audioTrashClips'][0]
assert old['track'] == 2 and 'pushPins' not in old and 'trimmedStartFrame' not in old
assert xml['videoTrashClips'][0]['name'] == 'Trashed' and 'track' not in xml['videoTrashClips'][0]
print('ok')
)";
    const auto python = RunTool({"python3", "-c", check, file.string(), binary.string()});
    ASSERT_TRUE(python.started);
    EXPECT_EQ(python.status, 0) << python.err;
    // A failed assertion ends Python with a nonzero status and its trace on the error output; this
    // line also makes sure that the script ran to its last statement.
    EXPECT_EQ(python.out, "ok\n");
}

// A transition or title without its plug-in's settings (an old project's,
// or one whose plug-in went) still keeps the frames it took: the pieces are
// written and read back with it.
TEST_F(ClipRecordFixtureTest, KeptPiecesOfAClipWithoutEffectSettingsRoundTrip)
{
    // Two different gaps are covered: this transition has no effect record at all, while the title
    // below has an effect with a plug-in but no title settings. The frames add up: 3 taken before
    // and 3 after make the length of 6, and the pieces are frames 27 to 30 of one clip and 0 to 3
    // of the other.
    _RKClip* bare = ShellTest::makeClip("Bare", 31, kRKTransitionClip, 0, 6);
    bare->framesTakenBefore = 3;
    bare->framesTakenAfter = 3;
    RKAppendClip(&bare->replacedClips, ShellTest::makeClip("Before", 32, kRKFileClip, 27, 30));
    RKAppendClip(&bare->replacedClips, ShellTest::makeClip("After", 33, kRKFileClip, 0, 3));
    RKAppendClip(&project->timelineClips, bare);
    _RKClip* title = ShellTest::makeClip("Unset", 34, kRKTitleClip, 0, 5);
    title->effect = effectOf(timelinetest::addPlugin("Scrolling Title", 101)); // no title settings
    RKAppendClip(&title->replacedClips, ShellTest::makeClip("Under", 35, kRKFileClip, 10, 15));
    RKAppendClip(&project->timelineClips, title);
    const std::string written = projectXML();
    ShellTest::clearProject(project);
    KXCellRepository::freeCellsAndResetRepository();
    ASSERT_TRUE(KXProject::initWithPropertyList(LMPropertyList::fromXML(written).toObject().get(), project));
    // Must be an ASSERT: the next checks follow the list head and its next pointer, which exist
    // once both names are confirmed.
    ASSERT_EQ(ShellTest::names(project->timelineClips, false), (std::vector<std::string>{"Bare", "Unset"}));
    EXPECT_EQ(ShellTest::names(project->timelineClips->replacedClips, false),
              (std::vector<std::string>{"Before", "After"}));
    EXPECT_EQ(ShellTest::names(static_cast<_RKClip*>(project->timelineClips->next)->replacedClips, false),
              std::vector<std::string>{"Under"});
    EXPECT_EQ(projectXML(), written);
}

TEST_F(ClipRecordFixtureTest, CoreSaveAndOpenKeepEveryClip)
{
    // Caught here so that the failure shows the core's own message, which may be null, or the
    // reason carried by the platform exception.
    try {
        saveAndOpen();
    } catch (const RKException& failure) {
        FAIL() << "core failure: " << (failure.errorMessage ? failure.errorMessage : "?");
    } catch (const LMException& failure) {
        FAIL() << "failure: " << failure.reason()->utf8();
    }
    // Also reached when an ASSERT_ in saveAndOpen fails, since that returns from the helper alone.
    // TearDown does not set the flag back itself.
    RKSetProjectOpen(0);
}

void ClipRecordFixtureTest::saveAndOpen()
{
    buildProject();
    RKSetProjectOpen(1);
    const std::string before = projectXML();
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    // Copied before the project is cleared and put back afterwards, because the open call is given
    // no file of its own and has to find it in the project record.
    const FLSpec spec = project->projectFile;
    RKSetProjectOpen(0);
    ShellTest::clearProject(project);
    KXCellRepository::freeCellsAndResetRepository();
    project->projectFile = spec;
    RKOpenProject(project, nullptr);
    // The flag was set to 0 above, so finding it set shows that the open itself got through.
    ASSERT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(ShellTest::names(project->timelineClips, false),
              (std::vector<std::string>{"Colour", "Title", "Cross", "Blur"}));
    // Open puts its own selection and play head in place; the clips are as saved.
    const LMRef<LMMutableDictionary> saved =
        LMCast<LMDictionary>(LMPropertyList::fromXML(before).toObject())->mutableCopy();
    const LMRef<LMMutableDictionary> opened = KXProject::objectAsPropertyList(project)->mutableCopy();
    // The open checks audio locks against the clips it finds: compare the
    // audio records without them.
    for (LMMutableDictionary* dictionary : {saved.get(), opened.get()}) {
        auto* audio = dictionary->objectForKeyOfClass<LMArray>("audioClips");
        auto unlocked = LMMutableArray::array();
        // Push pins are taken out of a copy of each record, and the copies go into a new array, so
        // the records held by the original arrays stay as they were.
        for (const LMRef<LMObject>& record : audio->objects()) {
            LMRef<LMMutableDictionary> copy = LMCast<LMDictionary>(record.get())->mutableCopy();
            copy->removeObjectForKey("pushPins");
            unlocked->addObject(copy);
        }
        dictionary->setObject(unlocked, "audioClips");
    }
    // Only the four clip lists are compared, since selection and play head are expected to differ
    // after an open.
    for (const char* key : {"videoClips", "audioClips", "videoTrashClips", "audioTrashClips"})
        EXPECT_TRUE(LMIsEqual(saved->objectForKey(key), opened->objectForKey(key)))
            << key << "\n" << LMPropertyList::fromObject(opened->objectForKey(key)).toXML();
}

TEST_F(ClipRecordFixtureTest, SeededEditsWithUndoAndRedoLeaveNoCellBehind)
{
    try {
        seededEdits();
    } catch (const RKException& failure) {
        FAIL() << "core failure: " << (failure.errorMessage ? failure.errorMessage : "?");
    } catch (const LMException& failure) {
        FAIL() << "failure: " << failure.reason()->utf8();
    }
    // TearDown would clear all this too, but it runs after the leak check. Records, undo steps and
    // cells have to be gone by then, or what they still hold could hide a lost cell or be counted
    // as one.
    ShellTest::clearProject(project);
    RKClearUndoStack();
    KXCellRepository::freeCellsAndResetRepository();
#ifdef TORVEL_LEAK_CHECK
    // Returns nonzero when it finds leaks and lets the process go on. It looks at the whole
    // process, so memory lost by an earlier test in the same run is counted here as well.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

void ClipRecordFixtureTest::seededEdits()
{
    // The standard fixes the output of mt19937 for a given seed, and plain remainders are used
    // instead of a distribution, whose results may differ between libraries. A failing step can
    // therefore be repeated.
    std::mt19937 random(4602);
    // Ids 100 to 111 with lengths 30 to 41; the clips at 3, 7 and 11 are transitions. Clips added
    // later take ids from 500 up, one per step, so no two clips made here share an id.
    for (int i = 0; i < 12; ++i)
        RKAppendClip(&project->timelineClips, ShellTest::makeClip("clip", 100 + i, i % 4 == 3 ? kRKTransitionClip
                                                                                                 : kRKFileClip,
                                                                  0, 30 + i));
    const auto showAll = [&] {
        for (_RKListBaseItem* item = project->timelineClips; item; item = item->next)
            KXCellRepository::sharedRepository()->cellForRKClip(static_cast<_RKClip*>(item));
    };
    showAll();
    for (int step = 0; step < 200; ++step) {
        const int count = static_cast<int>(RKCountListItems(project->timelineClips));
        switch (random() % 5) {
        case 0: { // remove a clip
            // The last clip stays, so removal cannot empty the list. The step is skipped before
            // anything is recorded for undo.
            if (count < 2)
                break;
            // Recorded before the list changes, as in the other edits, so that undo has the state
            // from before the edit to return to.
            RKRecordUndoStep(6);
            auto* clip = static_cast<_RKClip*>(RKGetNthListItem(project->timelineClips, random() % count));
            // Unlinked first and disposed of after, so the list does not point to a freed record
            // at any time.
            RKRemoveClipFromList(&project->timelineClips, clip);
            DisposeClip(clip);
            break;
        }
        case 1: // add a clip
            RKRecordUndoStep(6);
            RKAppendClip(&project->timelineClips, ShellTest::makeClip("new", 500 + step, kRKFileClip, 0, 10));
            break;
        case 2: { // a volume edit through the cell
            // Guards the remainder below, which would divide by zero on an empty list.
            if (count < 1)
                break;
            RKRecordUndoStep(12);
            auto* clip = static_cast<_RKClip*>(RKGetNthListItem(project->timelineClips, random() % count));
            KXCellRepository::sharedRepository()->cellForRKClip(clip)->setVolume(0.5f);
            break;
        }
        case 3:
            // Called whether or not there is anything to undo, and redo likewise. The repository
            // is reset straight after, before showAll asks for the cells of the records now in the
            // list.
            RKPerformUndo();
            KXCellRepository::resetRepository();
            break;
        default:
            RKPerformRedo();
            KXCellRepository::resetRepository();
            break;
        }
        showAll();
        // Every shown cell stands for a live record and is named by it.
        for (_RKListBaseItem* item = project->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            // The link is checked both ways, from cell to record and from record to cell. ASSERT
            // stops at the first step that breaks it, before later edits go through a stale
            // pointer.
            ASSERT_EQ(KXCellRepository::sharedRepository()->cellForRKClip(clip)->rkClip(), clip);
            ASSERT_EQ(clip->clipCell, KXCellRepository::sharedRepository()->cellForRKClip(clip));
        }
    }
}

} // namespace
