// What follows a capture on the way back to edit mode: the captured clips
// that do not fit the project's format are boxed, have their widescreen
// flag rewritten, or are left, by the format and the boxing preference; the
// switch to edit mode always completes.
#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "shell/KXAppController.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The format, the camera and the clips' fit as the follow-up asks for
// them; what it asks the importer to do is recorded.
class FollowUpServices final : public KXMenuServices {
public:
    uint8_t format = 1;
    double aspect = 4.0 / 3.0;
    bool transcodes = false;
    std::map<const _RKClip*, ClipFit> fit;
    std::string done;
    std::vector<_RKClip*> handed;
    FollowUpServices() { KXInstallMenuServices(this); }
    ~FollowUpServices() override { KXInstallMenuServices(nullptr); }
    uint8_t videoFormatId() override { return format; }
    double displayAspectRatio() override { return aspect; }
    bool cameraWillTranscode() override { return transcodes; }
    ClipFit capturedClipFit(_RKClip* clip) override { return fit.count(clip) ? fit[clip] : ClipFit::Fits; }
    // What the importer does with the clips (nothing unless told).
    std::function<void(const std::vector<_RKClip*>&)> importer;
    void boxVideoClips(const std::vector<_RKClip*>& clips, bool letterbox) override
    {
        done = letterbox ? "letterbox" : "pillarbox";
        handed = clips;
        if (importer)
            importer(clips);
    }
    void updateWidescreenBitForVideoClips(const std::vector<_RKClip*>& clips) override
    {
        done = "widescreen";
        handed = clips;
    }
};

// The window's views, idle.
struct IdleWindow final : KXIdleMainWindowServices {
    IdleWindow() { KXInstallMainWindowServices(this); }
    ~IdleWindow() override { KXInstallMainWindowServices(nullptr); }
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
};

class CaptureFollowUpTest : public ::testing::Test {
protected:
    IdleWindow window;
    ShellTest::NeighbourDouble neighbours;
    ShellTest::ProjectDocumentShellDouble shell;
    ShellTest::ProjectDocumentMediaDouble media;
    ShellTest::ProjectNeighboursDouble others;
    FollowUpServices program;
    _RKProject* project = RKGetProject();
    bool wasLaunching = KXAppController::isLaunching();
    std::vector<_RKClip*> owned;

    void SetUp() override
    {
        LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
        defaults.setPersistentDomain(LMDictionary::dictionary().get(), defaults.applicationDomain());
        ShellTest::clearProject(project);
        RKSetProjectOpen(1);
        // No monitor to bring up to date here.
        KXAppController::setLaunching(true);
    }
    void TearDown() override
    {
        KXAppController::setLaunching(wasLaunching);
        // Records the follow-up did not dispose of.
        for (_RKClip* clip : owned)
            if (clip)
                DisposeClip(clip);
        RKSetProjectOpen(0);
        ShellTest::clearProject(project);
    }
    _RKClip* clip(const char* name)
    {
        owned.push_back(ShellTest::makeClip(name, owned.size() + 1, kRKFileClip, 0, 25));
        return owned.back();
    }
    static void announce(_RKClip* clip)
    {
        LMNotificationCenter::defaultCenter().postNotificationName(
            KXNotifications::KXCapturedClip,
            LMNumber::numberWithInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(clip))));
    }
    // The boxed records were disposed of by the follow-up.
    void forgetBoxed()
    {
        if (program.done == "letterbox" || program.done == "pillarbox")
            for (_RKClip*& each : owned)
                for (_RKClip* boxed : program.handed)
                    if (each == boxed)
                        each = nullptr;
    }
};

TEST_F(CaptureFollowUpTest, TheFormatAndTheBoxingPreferenceChooseOneFollowUp)
{
    using Fit = KXMenuServices::ClipFit;
    struct Case {
        uint8_t format;
        double aspect;
        bool boxing;
        std::vector<Fit> clips;
        const char* done; // "" for none
        size_t handed;
    };
    const double wide = 16.0 / 9.0;
    const double standard = 4.0 / 3.0;
    const Case cases[] = {
        // DV 4:3: boxing letterboxes the misfits only; without it their
        // widescreen flag is rewritten.
        {1, standard, true, {Fit::Misfit, Fit::Fits, Fit::Misfit}, "letterbox", 2},
        {2, standard, false, {Fit::Misfit}, "widescreen", 1},
        // DV 16:9.
        {5, wide, true, {Fit::Misfit}, "pillarbox", 1},
        {6, wide, false, {Fit::Misfit}, "widescreen", 1},
        // HDV and the other formats without boxing: left as they are.
        {3, wide, false, {Fit::Misfit}, "", 0},
        {9, standard, false, {Fit::Misfit}, "", 0},
        // Nothing to do: every clip fits, or has no media to look at.
        {1, standard, true, {Fit::Fits, Fit::Fits}, "", 0},
        {5, wide, true, {Fit::NoMedia}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + (c.boxing ? " boxing" : ""));
        program.format = c.format;
        program.aspect = c.aspect;
        program.done.clear();
        program.handed.clear();
        program.fit.clear();
        KXPreferences::setDoAutoDvPillarLetterboxing(c.boxing);
        KXAppController controller;
        for (Fit fit : c.clips) {
            _RKClip* captured = clip("captured");
            program.fit[captured] = fit;
            announce(captured);
        }
        ASSERT_EQ(controller.clipsCaptured().size(), c.clips.size());
        controller.setNeedToSwitchToEditMode(true);
        controller.captureStateChangedGuts(true);
        EXPECT_EQ(program.done, c.done);
        EXPECT_EQ(program.handed.size(), c.handed);
        for (_RKClip* handed : program.handed)
            EXPECT_EQ(program.fit[handed], Fit::Misfit);
        EXPECT_TRUE(controller.clipsCaptured().empty());
        EXPECT_TRUE(controller.clipsNeedArc().empty());
        EXPECT_FALSE(controller.needToSwitchToEditMode()) << "the switch to edit mode completes";
        EXPECT_FALSE(controller.boxing());
        forgetBoxed();
    }
}

TEST_F(CaptureFollowUpTest, AClipAnnouncedTwiceIsOnceAndAConvertingCameraAddsNone)
{
    KXPreferences::setDoAutoDvPillarLetterboxing(true);
    KXAppController controller;
    _RKClip* captured = clip("twice");
    program.fit[captured] = KXMenuServices::ClipFit::Misfit;
    announce(captured);
    announce(captured);
    EXPECT_EQ(controller.clipsCaptured().size(), 1u);

    program.transcodes = true;
    announce(clip("converted later"));
    EXPECT_EQ(controller.clipsCaptured().size(), 1u);

    controller.setNeedToSwitchToEditMode(true);
    controller.captureStateChangedGuts(true);
    EXPECT_EQ(program.done, "letterbox");
    EXPECT_EQ(program.handed, std::vector<_RKClip*>{captured});
    forgetBoxed();
}

TEST_F(CaptureFollowUpTest, ClosingTheProjectWindowFollowsUpTheCapturedClipsUnlessACaptureRuns)
{
    // A 4:3 DV project without boxing: the misfit's widescreen flag is
    // rewritten.
    KXPreferences::setDoAutoDvPillarLetterboxing(false);
    KXAppController controller;
    _RKClip* captured = clip("captured");
    program.fit[captured] = KXMenuServices::ClipFit::Misfit;
    announce(captured);
    // While the capture runs, the clips wait.
    RKSetCaptureState(1);
    controller.captureStateChanged();
    RKSetCaptureState(0);
    EXPECT_TRUE(program.done.empty());
    EXPECT_EQ(controller.clipsCaptured().size(), 1u);
    EXPECT_TRUE(controller.closeProjectWindowAndSave(false));
    EXPECT_EQ(program.done, "widescreen") << "the misfit is followed up before the window goes";
    EXPECT_EQ(program.handed, std::vector<_RKClip*>{captured});
    EXPECT_TRUE(controller.clipsCaptured().empty());
}

// The disk fills while the second of two selected clips is converted: the
// first stays converted in its place, the record it replaced goes (the leak
// checker sees it otherwise), the second is left as it was, and the failure
// reaches the caller for its alert.
TEST_F(CaptureFollowUpTest, ALetterboxThatFailsHalfwayKeepsTheConvertedClipAndDisposesTheReplacedOne)
{
    _RKClip* first = ShellTest::makeClip("first", 1, kRKFileClip, 0, 25);
    _RKClip* second = ShellTest::makeClip("second", 2, kRKFileClip, 0, 25);
    first->selected = second->selected = 1;
    RKAppendListItem(&project->timelineClips, first);
    RKAppendListItem(&project->timelineClips, second);
    program.importer = [this](const std::vector<_RKClip*>& clips) {
        ASSERT_EQ(clips.size(), 2u);
        RKInsertListItemAfter(&project->timelineClips, ShellTest::makeClip("converted", 3, kRKFileClip, 0, 25),
                              clips[0]);
        RKRemoveListItem(&project->timelineClips, clips[0]);
        RKThrowFailure(kRKFileIOFailure, -34, "the disk is full");
    };
    KXAppController controller;
    EXPECT_THROW(controller.letterboxClip(nullptr), RKException);
    EXPECT_EQ(ShellTest::names(project->timelineClips, false), (std::vector<std::string>{"converted", "second"}));
}

TEST_F(CaptureFollowUpTest, TheBoxingQuestionsAnswersAndLeavingCameraModeWithNothingCaptured)
{
    KXAppController controller;
    // Nothing captured: straight back.
    controller.setNeedToSwitchToEditMode(true);
    controller.captureStateChangedGuts(true);
    EXPECT_FALSE(controller.needToSwitchToEditMode());
    EXPECT_TRUE(program.done.empty());

    // Any answer but the first button leaves the clips and completes the
    // switch.
    KXPreferences::setDoAutoDvPillarLetterboxing(false);
    program.format = 9;
    controller.setNeedToSwitchToEditMode(true);
    controller.alertDidEnd(1001, 1234);
    EXPECT_FALSE(controller.needToSwitchToEditMode());
    EXPECT_TRUE(program.done.empty());
}

} // namespace
