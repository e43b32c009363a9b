// The clip info panel: what it shows for each kind of clip, and what its
// confirmation applies (name, colour, length) as one undo step.
#include "ShellGuiSupport.h"

#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMColor.h"
#include "shell/KXClipInfoController.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "shell/StringUtil.h"
#include "shell/tests/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// The length texts the panel may read back, and the clips whose cells were
// told to let go of their movies.
class LengthServices final : public KXMenuServices {
public:
    std::map<std::string, int32_t> frames;
    int droppedMovies = 0;
    LengthServices() { KXInstallMenuServices(this); }
    ~LengthServices() override { KXInstallMenuServices(nullptr); }
    int32_t framesFromTimecode(const std::string& text) override { return frames.count(text) ? frames[text] : -1; }
    void clipCellDropMovie(_RKClip*) override { ++droppedMovies; }
};

// The undo steps copy and compare the clips' (empty) marker lists, and a
// new length moves their chapter markers, through the timeline's services.
class MarkerTimeline final : public RKTimelineServices {
public:
    MarkerTimeline() { RKInstallTimelineServices(this); }
    ~MarkerTimeline() override { RKInstallTimelineServices(nullptr); }
    int32_t KXGetPlayHead() override { return RKGetProject()->playHead; }
    void KXSetPlayHead(int32_t frame) override { RKGetProject()->playHead = frame; }
    LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) override
    {
        return array ? array->mutableCopy() : LMMutableArray::array();
    }
    bool isArrayIdenticalToArray(LMArray* a, LMArray* b) override
    {
        return (!a || a->count() == 0) && (!b || b->count() == 0);
    }
    void deselectMarkersInArray(LMArray*, bool) override {}
    void adjustChapterMarkers(LMArray*, LMMutableArray*, int64_t, int64_t, int64_t) override {}
};

// The window's views, idle; the monitor's updates are counted.
struct IdleMonitorWindow final : KXIdleMainWindowServices {
    int movieUpdates = 0;
    IdleMonitorWindow() { KXInstallMainWindowServices(this); }
    ~IdleMonitorWindow() override { KXInstallMainWindowServices(nullptr); }
    bool monitorIsPlaying() override { return false; }
    float monitorRate() override { return 0.0f; }
    void setMonitorRate(float) override {}
    void monitorStart(LMObject*) override {}
    void monitorStop(LMObject*) override {}
    void scrubberMoveInDirection(char16_t, int32_t) override {}
    void beginMicListener() override {}
    void endMicListener() override {}
    LMRef<LMString> currentVideoFormatName() override { return nullptr; }
    bool isHighDefinitionFormat() override { return false; }
    void updateMainMovie() override { ++movieUpdates; }
};

// Clips made here have no movie of either kind.
class InfoServices final : public ShellGui::Services {
public:
    bool KXIsMPEG4Clip(_RKClip*) override { return false; }
};

std::string localized(const char* key)
{
    return StringUtil::localizedString(key)->utf8();
}

class ClipInfoPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShellTest::clearProject(project);
        RKSetProjectOpen(1);
        RKClearUndoStack();
    }
    void TearDown() override
    {
        panel.setClip(nullptr);
        RKClearUndoStack();
        RKSetProjectOpen(0);
        ShellTest::clearProject(project);
        LMLateReleasePool drain;
    }
    // A clip of the timeline, selected alone.
    _RKClip* selectedClip(const char* name, RKClipKind kind, int64_t out)
    {
        _RKClip* clip = ShellTest::makeClip(name, ++ids, kind, 0, out);
        RKAppendListItem(&project->timelineClips, clip);
        clip->selected = 1;
        return clip;
    }
    std::string name(_RKClip* clip) { return clip->name ? clip->name->utf8() : ""; }
    std::string shown(const LMRef<LMTextField>& field) { return field->stringValue()->utf8(); }
    bool colourWellShown() { return panel.window()->contentView()->viewWithTag(KXClipInfoController::kColorWellTag); }

    InfoServices services;
    MarkerTimeline timeline;
    IdleMonitorWindow window;
    LengthServices program;
    _RKProject* project = RKGetProject();
    uint64_t ids = 0;
    KXClipInfoController& panel = KXClipInfoController::sharedInstance();
};

// A black clip given a colour becomes a colour clip named as one (a name the
// user typed stays); pure black keeps a colour clip a colour clip. Either
// way the colour is stored, the thumbnail and the cell's movie are let go,
// and the confirmation is one undo step.
TEST_F(ClipInfoPanelTest, TheColourWellMakesAColourClipAndKeepsATypedName)
{
    const struct {
        const char* typed; // the name field's text at the confirmation
        bool red;          // red picked, else black
        bool colourBefore;
        bool colourAfter;
        std::string named;
    } cases[] = {
        {nullptr, true, false, true, localized("kInterfaceColor")},
        {"Sky", true, false, true, "Sky"},
        {nullptr, false, false, false, localized("kInterfaceBlack")},
        {nullptr, false, true, true, localized("kInterfaceBlack")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed ? c.typed : "-") + (c.red ? " red" : " black"));
        ShellTest::clearProject(project);
        _RKClip* clip = selectedClip(localized("kInterfaceBlack").c_str(), kRKBlackClip, 90);
        if (c.colourBefore) {
            RKMakeColorClip(clip);
            RKSetClipName(LMString::string(localized("kInterfaceBlack")).get(), clip);
            clip->color = {0x8000, 0x8000, 0x8000};
        }
        panel.setClip(KXClipInfoController::clipForInfoPanel());
        ASSERT_EQ(panel.clip(), clip);
        EXPECT_TRUE(colourWellShown());
        EXPECT_TRUE(panel.mDurationTextField->isEditable());
        if (c.typed)
            panel.mNameTextField->setStringValue(c.typed);
        panel.mClipColorWell->setColor(LMColor::colorWithDeviceRed(c.red ? 1 : 0, 0, 0, 1).get());
        const int dropped = program.droppedMovies;
        const int updates = window.movieUpdates;
        panel.updateClipInfo(nullptr);
        EXPECT_EQ(clip->color.red > 0xFF00, c.red);
        EXPECT_EQ(clip->color.green, 0);
        EXPECT_EQ(RKClipHasColorFlag(clip), c.colourAfter);
        EXPECT_EQ(name(clip), c.named);
        EXPECT_EQ(program.droppedMovies, dropped + 1);
        EXPECT_EQ(window.movieUpdates, updates + 1);
        EXPECT_EQ(clip->thumbnailWorld, nullptr);
        EXPECT_EQ(RKGetUndoStepKind(), 40);
    }
}

// The length of a black clip (as of a still): a positive count sets the
// out point from 0; no count, or none above 0, beeps and keeps the length
// while the other edits still apply. An unchanged text reads nothing.
TEST_F(ClipInfoPanelTest, ATypedLengthIsTakenOnlyWhenPositive)
{
    program.frames = {{"0:03:00", 90}, {"0:00:00", 0}};
    const struct {
        const char* typed;
        int64_t out;
        bool beeps;
    } cases[] = {
        {"0:03:00", 90, false},
        {"0:00:00", 150, true},
        {"2a", 150, true},
        {nullptr, 150, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "unchanged");
        ShellTest::clearProject(project);
        _RKClip* still = selectedClip("Beach", kRKBlackClip, 150);
        still->inPoint = 30;
        still->outPoint = 180;
        panel.setClip(KXClipInfoController::clipForInfoPanel());
        EXPECT_TRUE(panel.mDurationTextField->isEditable());
        if (c.typed)
            panel.mDurationTextField->setStringValue(c.typed);
        panel.mNameTextField->setStringValue("Harbour");
        const uint64_t beeps = LMBeepCount();
        panel.updateClipInfo(nullptr);
        EXPECT_EQ(still->outPoint - still->inPoint, c.out);
        if (c.typed && !c.beeps)
            EXPECT_EQ(still->inPoint, 0);
        EXPECT_EQ(LMBeepCount() - beeps, c.beeps ? 1u : 0u);
        EXPECT_EQ(name(still), "Harbour");
    }
}

// An empty name field leaves the clip's name; a plain clip's length is
// read-only; the still's field takes a bezel 2 points higher and gives it
// back for the next plain clip; a rendered pan-and-zoom still is read-only.
TEST_F(ClipInfoPanelTest, NamesAndTheLengthFieldPerKindOfClip)
{
    _RKClip* plain = selectedClip("Harbour", kRKFileClip, 75);
    panel.setClip(plain);
    const LMRect base = panel.mDurationTextField->frame();
    EXPECT_FALSE(panel.mDurationTextField->isEditable());
    EXPECT_EQ(shown(panel.mCaptureDateField), localized("captureDateUnknown"));
    panel.mNameTextField->setStringValue("");
    panel.updateClipInfo(nullptr);
    EXPECT_EQ(name(plain), "Harbour");

    _RKClip* still = ShellTest::makeClip("Beach", ++ids, kRKStillClip, 0, 150);
    RKAppendListItem(&project->shelfClips, still);
    panel.setClip(still);
    EXPECT_TRUE(panel.mDurationTextField->isEditable());
    EXPECT_EQ(panel.mDurationTextField->frame().origin.y, base.origin.y + 2);
    panel.setClip(still); // shown again: no second move
    EXPECT_EQ(panel.mDurationTextField->frame().origin.y, base.origin.y + 2);
    panel.setClip(plain);
    EXPECT_FALSE(panel.mDurationTextField->isEditable());
    EXPECT_EQ(panel.mDurationTextField->frame().origin.y, base.origin.y);

    _RKClip* rendered = ShellTest::makeClip("Moving", ++ids, kRKPanZoomClip, 0, 150);
    RKAppendListItem(&project->shelfClips, rendered);
    panel.setClip(rendered);
    EXPECT_FALSE(panel.mDurationTextField->isEditable());
    EXPECT_EQ(panel.mDurationTextField->frame().origin.y, base.origin.y);
}

// The clip the panel shows: the shelf's only selected clip comes before the
// timeline's; two selected in one list count as none there.
TEST_F(ClipInfoPanelTest, TheShelfsSelectedClipComesFirst)
{
    _RKClip* timeline = selectedClip("Harbour", kRKFileClip, 75);
    EXPECT_EQ(KXClipInfoController::clipForInfoPanel(), timeline);
    _RKClip* shelf = ShellTest::makeClip("Beach", ++ids, kRKStillClip, 0, 150);
    shelf->selected = 1;
    RKAppendListItem(&project->shelfClips, shelf);
    EXPECT_EQ(KXClipInfoController::clipForInfoPanel(), shelf);
    _RKClip* second = ShellTest::makeClip("Pier", ++ids, kRKStillClip, 0, 150);
    second->selected = 1;
    RKAppendListItem(&project->shelfClips, second);
    EXPECT_EQ(KXClipInfoController::clipForInfoPanel(), timeline);
}

// An audio clip: "captureDateNA", a read-only length, no colour well.
TEST_F(ClipInfoPanelTest, AnAudioClipShowsNoDateAndNoColour)
{
    _RKAudioClip* voice = ShellTest::makeAudio("Voice", ++ids, kRKVoiceTrack, 0, 4.0);
    RKAppendListItem(&project->audioClips, voice);
    _RKClip* black = selectedClip("Black", kRKBlackClip, 90);
    panel.setClip(black);
    EXPECT_TRUE(colourWellShown());
    panel.setClip(voice);
    EXPECT_EQ(shown(panel.mCaptureDateField), localized("captureDateNA"));
    EXPECT_FALSE(panel.mDurationTextField->isEditable());
    EXPECT_FALSE(colourWellShown());
    EXPECT_EQ(shown(panel.mNameTextField), "Voice");
}

// A typed name too long for the record (255 bytes) is cut to 126
// characters, and to 62 when that is still too long; a character is never
// split.
TEST_F(ClipInfoPanelTest, ALongNameIsCutToWholeCharacters)
{
    const auto times = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    const struct {
        std::string typed;
        std::string kept;
    } cases[] = {
        {times("a", 255), times("a", 255)},
        {times("a", 256), times("a", 126)},
        {times("\xC3\xA9", 128), times("\xC3\xA9", 126)},             // two bytes each
        {times("\xE2\x82\xAC", 130), times("\xE2\x82\xAC", 62)},     // three bytes each
        {times("\xF0\x9F\x8E\xA5", 64), times("\xF0\x9F\x8E\xA5", 62)}, // four bytes each
    };
    for (const auto& c : cases) {
        _RKClip* clip = selectedClip("Harbour", kRKFileClip, 75);
        panel.setClip(clip);
        panel.mNameTextField->setStringValue(c.typed);
        panel.updateClipInfo(nullptr);
        EXPECT_EQ(name(clip), c.kept) << c.typed.size() << " bytes typed";
        clip->selected = 0;
    }
}

} // namespace
