// The core's random edit run over the real clip cells and their services,
// its save step a real save of the project file followed by a reopen: after
// each reopen the project holds what was saved (clips in their order with
// their points, kinds, speeds, identifiers, flags, volumes, effects and
// markers, their kept pieces and filtered originals, the audio clips with
// their trims, volumes, tracks and locks, both trashes), and the run goes
// on from there.
//
// TORVEL_SEED is the first seed, TORVEL_SEED_COUNT how many follow it,
// TORVEL_EDIT_STEPS each run's length.
#include "timeline/KXCellRepository.h"
#include "timeline/tests/RecordServices.h"

#include "core/KXObjectBridge.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "core/tests/EditTestSupport.h"
#include "core/tests/RandomEditRun.h"
#include "core/tests/UndoInvariants.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTitleSettings.h"
#include "platform/loom/foundation/LMException.h"
#include "shell/KXProject.h"
#include "shell/tests/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFirstSeed = 1;
constexpr uint64_t kSeedCount = 3;
constexpr long kSteps = 1500;

// The real effect records, made as the effects engine makes them: a
// transition's plug-in of its kind with its settings, a title's with its
// own.
class SavedRunEffects : public edittest::EditEffectsOver<timelinetest::RecordEffects> {
public:
    RKEffectRecord* transitionEffect(uint8_t pluginKind) override
    {
        const char* name = pluginKind == kRKPluginKindTransitionAtStart ? "Fade In"
                           : pluginKind == kRKPluginKindTransitionAtEnd ? "Fade Out"
                                                                         : "Cross Dissolve";
        RKEffectRecord* effect = ::RKNewEffect();
        effect->plugin = timelinetest::addPlugin(name, pluginKind);
        effect->transitionInfo =
            reinterpret_cast<RKPluginTransitionInfo*>(RKNewPtrClear(sizeof(RKPluginTransitionInfo)));
        effect->transitionInfo->direction = 4;
        return effect;
    }
    _PluginRec* titleStyleList() override { return gRKTitlePlugins; }
    void RKDisposeTitlePairs(int16_t count, _RKTitlePair* pairs) override { ::RKDisposeTitlePairs(count, pairs); }
    // No titles pane here: its preview and its over-black box answer nothing.
    LMObject* previewView(int32_t) override { return nullptr; }
    void RKRunEffectPreview(LMObject*, _PluginRec*, int32_t, int32_t) override {}
    void setTitlesOverBlack(bool) override {}
    void addBlackPreviewAndText() override {}
    RKEffectRecord* titleEffect() override
    {
        RKEffectRecord* effect = ::RKNewEffect();
        effect->plugin = timelinetest::addPlugin("Scrolling Title", kRKPluginKindTitle);
        effect->titleInfo = reinterpret_cast<_RKPluginTitleInfo*>(RKNewPtrClear(sizeof(_RKPluginTitleInfo)));
        std::strcpy(effect->titleInfo->font, "DejaVu Sans");
        return effect;
    }
};

// The shell's project side with the edit desk; no main window here, so no
// scrubber selection to reset.
class SavedRunShell : public edittest::EditShellOver<ShellTest::ProjectDocumentShellDouble> {
public:
    void resetScrubberSelection() override {}
    float controlFloatValue(LMObject*) override { return 0.0f; }
    bool currentEventIsMouseUp() override { return true; }
    // A failed edit that the core withdraws is told with an alert: the run
    // keeps it instead of waiting for a user to answer.
    void KXShowRKExceptionAlert(RKException failure) override { exceptionAlerts.push_back(failure.failureMode); }
    std::vector<RKFailureMode> exceptionAlerts;
};

using SavedRunServices = timelinetest::RecordServicesOf<SavedRunShell, SavedRunEffects>;

// The project file keeps an audio clip's length in whole seconds (its
// file gives the exact length when it is there).
coretest::ProjectState inWholeSeconds(coretest::ProjectState state)
{
    for (auto* list : {&state.audio, &state.audioTrash})
        for (coretest::AudioRecord& record : *list)
            record.seconds = std::trunc(record.seconds);
    return state;
}

class SavedRandomEdits : public ::testing::Test {
protected:
    SavedRunServices services;
    _RKProject* project = RKGetProject();
    fs::path root;

    void SetUp() override
    {
        closeProject();
        startProject();
    }
    void TearDown() override
    {
        closeProject();
        KXProject::projectFolderPath(nullptr);
        fs::remove_all(root);
    }

    // A new project package, open, as a freshly started program has it.
    void startProject()
    {
        project->videoStandard = 1;
        root = fs::path(::testing::TempDir()) / ("saved-random-edits-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        ASSERT_TRUE(KXProject::createProjectInDirectory(
            LMURL::fileURLWithPath((root / "Edits.TorvelProject").string()).get()));
        fs::create_directories(root / "Edits.TorvelProject" / "Media");
        RKSetProjectOpen(1);
    }

    void closeProject()
    {
        services.shell.clearPasteboard();
        RKClearUndoStack();
        RKDropSavedStateSnapshot();
        ShellTest::clearProject(project);
        KXCellRepository::freeCellsAndResetRepository();
        RKDisposeAllClipFileRefs();
        RKSetProjectOpen(0);
        KXReleaseObject(project->bookmarks);
        *project = _RKProject{};
    }

    // An open locks each locked audio clip to the video clip now under its
    // pinned frame, at that frame (a lock on a frame its clip no longer
    // holds moves to the clip that does); with none there, it is unlocked.
    void expectLocksReanchored(coretest::ProjectState& state)
    {
        size_t index = 0;
        for (_RKListBaseItem* item = project->audioClips; item != nullptr; item = item->next, ++index) {
            const auto* clip = static_cast<_RKAudioClip*>(item);
            const _RKAudioPushPin& pin = clip->pushPins[0];
            if (pin.clipUniqueID == 0)
                continue;
            coretest::AudioRecord& record = state.audio.at(index);
            int32_t offset = -1;
            const int32_t frame = clip->startFrame + pin.pinFrameInAudio;
            _RKClip* under = frame < 0 ? nullptr : RKFindClipAtFrame(project->timelineClips, frame, &offset);
            if (under == nullptr) {
                record.pinnedTo = 0;
                record.pinFrameInVideo = record.pinFrameInAudio = 0;
            } else {
                record.pinnedTo = under->uniqueID;
                record.pinFrameInVideo = offset;
            }
        }
    }

    // Saved through the project file and opened again: the project as it
    // was saved, less the undo history the open starts afresh.
    void saveAndReopen()
    {
        coretest::FollowListChanges();
        coretest::ProjectState saved = inWholeSeconds(coretest::CaptureProjectState());
        expectLocksReanchored(saved);
        // The edits' questions went before; the save and the open ask none.
        services.shell.alerts.clear();
        services.shell.criticalAlerts.clear();
        ASSERT_EQ(RKSaveProject(project, 0), 1);
        RKOpenProject(project, nullptr);
        ASSERT_TRUE(RKIsProjectOpen());
        EXPECT_TRUE(services.shell.alerts.empty()) << services.shell.alerts.front();
        EXPECT_TRUE(services.shell.criticalAlerts.empty()) << services.shell.criticalAlerts.front();
        coretest::FollowListChanges();
        const coretest::ProjectState opened = inWholeSeconds(coretest::CaptureProjectState());
        EXPECT_TRUE(opened == saved) << "the reopened project differs from the saved one:"
                                     << coretest::DescribeDifferences(opened, saved) << "\nsaved as\n  "
                                     << coretest::DescribeState(saved);
        EXPECT_EQ(RKGetUndoLevel(), 0);
    }
};

TEST_F(SavedRandomEdits, EveryReopenGivesBackTheProjectAsSaved)
{
    const uint64_t first = coretest::NumberFromEnvironment("TORVEL_SEED", kFirstSeed);
    const uint64_t count = coretest::NumberFromEnvironment("TORVEL_SEED_COUNT", kSeedCount);
    const long steps = static_cast<long>(coretest::NumberFromEnvironment("TORVEL_EDIT_STEPS", kSteps));
    for (uint64_t seed = first; seed < first + count && !HasFailure(); ++seed) {
        try {
            coretest::RunRandomEdits(seed, steps, [this](coretest::EditRun&) { saveAndReopen(); });
        } catch (const RKException& failure) {
            FAIL() << "TORVEL_SEED=" << seed << ": core failure "
                   << (failure.errorMessage ? failure.errorMessage : "?");
        } catch (const LMException& failure) {
            FAIL() << "TORVEL_SEED=" << seed << ": " << failure.reason()->utf8();
        }
        closeProject();
        startProject();
    }
}

} // namespace
