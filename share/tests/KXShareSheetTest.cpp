// The share sheet apart from a project: the window's height for each tab
// with "Blank" only while the height changes, the control states a
// destination's answers give with an empty timeline, the time estimate and
// the movie progress routine, the "Shared Movies" folders and the movie-file
// destination's estimate texts, the web-page destination's storage button.
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "effects/RKEffectRender.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieExport.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "share/sheet/KXShareSheetServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "share/sheet/KXShareTabController.h"
#include "share/sheet/KXShareToCamera.h"
#include "share/sheet/KXShareToKestrel.h"
#include "share/sheet/KXShareToPagora.h"
#include "share/tests/DAVTestDelegate.h"
#include "testsupport/ScriptedHTTPServer.h"
#include "share/sheet/KXShareToMail.h"
#include "shell/StringUtil.h"
#include "platform/flint/FourCharCode.h"
#include "share/sheet/KXShareToPlatterly.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/flint/FLTime.h"
#include "platform/loom/views/LMAlert.h"
#include "share/sheet/KXShareWindowController.h"
#include "platform/flint/FLErrors.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovies.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "media/tests/MovieTestDoubles.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/flint/FLMemory.h"
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// Presses the button of the next alert (defined below).
void AnswerNextAlertWith(const std::string& buttonKey, std::string* shown);

// A destination whose tab holds one view of the given height, 20 points
// below the tab's top.
class FakeDestination final : public KXShareTabController {
public:
    FakeDestination(float contentHeight, bool canShare) : mHeight(contentHeight), mCanShare(canShare) {}
    void shareWindowWillOpen() override { ++opened; }
    void updateEstimatedSizeText() override { ++estimates; }
    bool canEnableShareButton() override { return mCanShare; }
    bool supportsSharingSelection() override { return true; }
    bool wantsDeinterlace() override { return false; }
    bool shouldKeepWindowOpenAfterSharing() override { return false; }
    bool shareMovie(KXKSMovie*) override { return true; }
    void requestAbort() override {}
    LMRef<LMView> makeTabView(LMRect frame) override
    {
        auto view = LMMake<LMView>(frame);
        auto inner = LMMake<LMView>(LMMakeRect(10, frame.size.height - 20 - mHeight, 100, mHeight));
        // Held under the tab's top, as the destinations' views are.
        inner->setAutoresizingMask(LMViewMinYMargin);
        view->addSubview(inner.get());
        return view;
    }
    int opened = 0;
    int estimates = 0;

private:
    float mHeight;
    bool mCanShare;
};

// A destination whose answers a test sets.
class AnsweringDestination final : public KXShareTabController {
public:
    void shareWindowWillOpen() override {}
    void updateEstimatedSizeText() override {}
    bool canEnableShareButton() override { return canShare; }
    bool supportsSharingSelection() override { return supportsSelection; }
    bool wantsDeinterlace() override { return deinterlace; }
    bool shouldKeepWindowOpenAfterSharing() override { return false; }
    bool shareMovie(KXKSMovie*) override { return true; }
    void requestAbort() override {}
    LMRef<LMView> makeTabView(LMRect frame) override { return LMMake<LMView>(frame); }
    bool canShare = true;
    bool supportsSelection = true;
    bool deinterlace = false;
};

FakeDestination gTall(150, true);
AnsweringDestination gAnswers;
FakeDestination gShort(60, false);
FakeDestination gSame(150, true);
KXShareToCamera gCamera;
struct CameraCall {
    int32_t preroll = -1;
    int32_t postroll = -1;
    uint32_t options = 99;
    int calls = 0;
} gCameraCall;
// How far the sheet's clock is held behind the real one, in ticks: the
// time text reads the real clock, so the test moves the start instead.
uint32_t gBack = 0;

// Byte counts written as whole kilobytes.
class KilobyteSizes final : public KXNeighbourServices {
public:
    KilobyteSizes() { KXInstallNeighbourServices(this); }
    ~KilobyteSizes() override { KXInstallNeighbourServices(nullptr); }
    KXProjectListHeads currentProjectListHeads() override { return {}; }
    bool isCapturing() override { return false; }
    KXByteSizeText RKFormatByteSize(double bytes) override
    {
        return {std::to_string(static_cast<long long>(bytes / 1000)), "KB"};
    }
    bool KXIsFastMachine() override { return true; }
    bool RKIsMidSpeedMachine() override { return true; }
    bool RKIsFastMachine() override { return true; }
    bool KXFieldBlendingSupported() override { return false; }
    int32_t formatIdForXmlName(std::string_view) override { return 0; }
    LMRef<LMString> xmlNameForFormatId(int32_t) override { return {}; }
    LMSize frameSizeForFormatId(int32_t) override { return {720, 576}; }
    std::string framesToTimecode(int32_t, int32_t) override { return {}; }
};

class ShareSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LMApplication::sharedApplication();
        // The neighbours the shell and the formats ask, for the whole run.
        static KilobyteSizes neighbours;
        KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
        sheet->setController("Kestrel", &gTall);
        sheet->setController("Platterly", &gShort);
        sheet->setController("Mail", &gSame);
        sheet->setController("Pagora", &gAnswers);
        KXShareWindowController::setTickSource([] { return TickCount() - gBack; });
        sheet->window();
    }
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
};

float Top(LMRect r)
{
    return r.origin.y + r.size.height;
}

TEST_F(ShareSheet, TheWindowTakesEachTabsHeightKeepingItsTopAndShowsBlankOnlyWhileItChanges)
{
    // The layout opens on "Mail" (present here), sized for it.
    EXPECT_EQ("Mail", sheet->selectedTabIdentifier());
    const float border = sheet->heightNeededForWindowBorder();
    EXPECT_GT(sheet->heightNeededForTopButtons(), 0.0f);
    EXPECT_GT(sheet->heightNeededForBottomButtons(), 0.0f);
    const struct {
        const char* tab;
        float content;
    } rows[] = {{"Kestrel", 150}, {"Platterly", 60}, {"Kestrel", 150}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tab);
        const LMRect before = sheet->window()->frame();
        sheet->takeBlankWasShown();
        sheet->switchToTab(row.tab, true);
        const LMRect after = sheet->window()->frame();
        // Top buttons, the 20 points above the content, the content, the
        // bottom buttons, less 3, and the border while not a sheet.
        const float expected = sheet->heightNeededForTopButtons() + 20 + row.content +
                               sheet->heightNeededForBottomButtons() - 3.0f + border;
        EXPECT_FLOAT_EQ(expected, after.size.height);
        EXPECT_FLOAT_EQ(Top(before), Top(after));
        EXPECT_EQ(before.size.height != after.size.height, sheet->takeBlankWasShown());
        EXPECT_EQ(row.tab, sheet->selectedTabIdentifier());
    }
    // A tab as tall as the current one: no resize, no "Blank".
    sheet->switchToTab("Mail", true);
    EXPECT_FALSE(sheet->takeBlankWasShown());
    // Without animation "Blank" never shows.
    sheet->switchToTab("Platterly", false);
    EXPECT_FALSE(sheet->takeBlankWasShown());
}

TEST_F(ShareSheet, EachTabAsksForItsEstimateAndTheShareButtonFollowsTheAnswersAndTheTimeline)
{
    const int before = gShort.estimates;
    sheet->switchToTab("Platterly", false);
    EXPECT_EQ(before + 1, gShort.estimates);
    // NO to canEnableShareButton disables Share.
    EXPECT_FALSE(sheet->mShareButton->isEnabled());
    // YES, but no project: the timeline is empty and the check box clear.
    sheet->switchToTab("Kestrel", false);
    EXPECT_FALSE(sheet->mShareButton->isEnabled());
    // The progress tab has no destination: check box and Share disabled.
    sheet->adjustControlStatesForTabIdentifier("Progress");
    EXPECT_FALSE(sheet->mSelectedClipsCheckbox->isEnabled());
    EXPECT_FALSE(sheet->mShareButton->isEnabled());
    // Opening tells every destination once.
    const int opened = gTall.opened;
    sheet->shareWindowWillOpen();
    EXPECT_EQ(opened + 1, gTall.opened);
    EXPECT_EQ(gTall.opened, gShort.opened);
}

TEST_F(ShareSheet, TheTimeLeftShowsAfterTwoSecondsAndNeverForOnePercentOrLess)
{
    LMTextField* time = sheet->progressTimeField();
    // Stopped: nothing.
    sheet->endTimeEstimator();
    sheet->showTimeEstimateForPercentDone(0.5f);
    EXPECT_EQ("", time->stringValue()->utf8());

    const struct {
        uint32_t elapsed;
        float done;
        const char* text;
    } rows[] = {
        {100, 0.5f, ""},                             // under two seconds: not yet
        {1200, 0.005f, ""},                          // 1 % or less: the empty text
        {1200, 0.01f, ""},
        {3600, 0.45f, "About a minute remaining"},   // one minute done, 1.2 left
        {3600, 0.25f, "About 3 minutes remaining"},  // one minute done, 3 left
        {600, 0.5f, "Less than a minute remaining"}, // 10 s done, 10 s left
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.done);
        time->setStringValue("");
        // Started row.elapsed ticks ago by the real clock.
        gBack = row.elapsed;
        sheet->beginTimeEstimator();
        gBack = 0;
        sheet->showTimeEstimateForPercentDone(row.done);
        EXPECT_EQ(row.text, time->stringValue()->utf8());
    }
    // Starting at the next report: the clock starts with that report, so
    // nothing shows yet however long ago the call was.
    gBack = 100000;
    sheet->beginTimeEstimatorAtNextProgressUpdate();
    gBack = 0;
    EXPECT_EQ(0u, sheet->timeEstimatorStartTick());
    sheet->showTimeEstimateForPercentDone(0.5f);
    EXPECT_NE(0u, sheet->timeEstimatorStartTick());
    EXPECT_EQ("", time->stringValue()->utf8());
    sheet->endTimeEstimator();
    EXPECT_FALSE(sheet->timeEstimatorRunning());
}

TEST_F(ShareSheet, TheProgressRoutineMovesTheBarOnPercentReportsAndAnswersCancel)
{
    sheet->resetProgress();
    int asked = 0;
    int32_t answer = LMRunContinuesResponse;
    sheet->setRunModalSessionCallback([&] {
        ++asked;
        return answer;
    });
    EXPECT_EQ(KXShareMovieProgressProc, sheet->progressUPP());
    // Open and close reports: nothing moves, nothing cancels.
    EXPECT_EQ(noErr, KXShareMovieProgressProc(nullptr, 0, 0, 0x8000, 0));
    EXPECT_EQ(noErr, KXShareMovieProgressProc(nullptr, 2, 0, 0x8000, 0));
    EXPECT_EQ(0.0, sheet->progressIndicator()->doubleValue());
    EXPECT_EQ(0, asked);
    EXPECT_EQ(noErr, KXShareMovieProgressProc(nullptr, movieProgressUpdatePercent, 0, 0x4000, 0));
    EXPECT_DOUBLE_EQ(0.25, sheet->progressIndicator()->doubleValue());
    EXPECT_EQ(1, asked);
    // Any answer but "continues" cancels the very next report.
    answer = LMRunStoppedResponse;
    EXPECT_EQ(userCanceledErr, KXShareMovieProgressProc(nullptr, movieProgressUpdatePercent, 0, 0x8000, 0));
    sheet->setRunModalSessionCallback(nullptr);
    EXPECT_EQ(nullptr, sheet->progressUPP());
    // Neither a session nor a callback: it cannot be cancelled.
    EXPECT_EQ(LMRunContinuesResponse, sheet->respondToUserInterface());
}

TEST_F(ShareSheet, SharedMoviesFoldersAreMadeInThePackageAndAFileOfThatNameGivesNone)
{
    TempFolder folder("torvel-shared-movies");
    const std::string package = folder / "Trip.TorvelProject";
    std::filesystem::create_directory(package);
    sheet->setProjectFileForSharedMovies(package + "/Trip.TorvelProj");
    LMRef<LMString> made = sheet->createFolderInSharedMoviesFolder("Platterly");
    ASSERT_TRUE(made);
    EXPECT_EQ(package + "/Shared Movies/Platterly", made->utf8());
    EXPECT_TRUE(std::filesystem::is_directory(made->utf8()));
    // Made again: the same folder, its contents left alone.
    std::ofstream(made->utf8() + "/kept.mov") << "x";
    EXPECT_EQ(made->utf8(), sheet->createFolderInSharedMoviesFolder("Platterly")->utf8());
    EXPECT_TRUE(std::filesystem::exists(made->utf8() + "/kept.mov"));
    // A file where a sub-folder would go, and names that leave the folder.
    std::ofstream(package + "/Shared Movies/Email") << "x";
    for (const char* name : {"Email", "", "..", "a/b"})
        EXPECT_FALSE(sheet->createFolderInSharedMoviesFolder(name)) << name;
    // "Shared Movies" itself a plain file: no folder for anyone.
    const std::string other = folder / "Plain.TorvelProject";
    std::filesystem::create_directory(other);
    std::ofstream(other + "/Shared Movies") << "x";
    sheet->setProjectFileForSharedMovies(other + "/Plain.TorvelProj");
    EXPECT_FALSE(sheet->createSharedMoviesFolder());
    EXPECT_FALSE(sheet->createFolderInSharedMoviesFolder("Pagora"));
    sheet->setProjectFileForSharedMovies("");
}

// What another program left where a shared movie goes is replaced, never
// written through: a link leaves its target alone, a pipe with no reader
// does not hold the share up, and a folder is a file-system error.
TEST_F(ShareSheet, ALinkOrPipeWhereTheMovieGoesIsReplacedAndAFolderRefused)
{
    TempFolder folder("torvel-shared-odd");
    movietest::MovieServicesScope scope;
    const std::string clip = folder / "clip.mov";
    const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=320x240:rate=25:duration=1", "-c:v", "mjpeg", clip});
    ASSERT_EQ(0, made.status) << made.err;
    auto openClip = [&clip] {
        Handle ref = KSNewPathDataRef(clip.c_str());
        Movie movie = nullptr;
        const OSErr status = NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType);
        DisposeHandle(ref);
        return status == noErr && movie ? KXKSMovie::initWithMovie(movie) : LMRef<KXKSMovie>();
    };
    const std::string outside = folder / "outside.txt";
    std::ofstream(outside) << "not a movie";
    const std::string linked = folder / "linked.3gp";
    std::filesystem::create_symlink(outside, linked);
    const std::string piped = folder / "piped.3gp";
    ASSERT_EQ(0, ::mkfifo(piped.c_str(), 0600));
    for (const std::string& path : {linked, piped}) {
        LMRef<KXKSMovie> movie = openClip();
        ASSERT_TRUE(movie);
        EXPECT_EQ(noErr, sheet->exportMovieCopy(movie.get(), path, true, false, kKXExportTo3GPP)) << path;
        std::error_code error;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) << path;
        EXPECT_GT(std::filesystem::file_size(path, error), 1000u) << path;
    }
    std::ifstream in(outside);
    EXPECT_EQ("not a movie", std::string(std::istreambuf_iterator<char>(in), {}));
    // A folder of the movie's name stays, and the share says why.
    const std::string taken = folder / "taken.3gp";
    std::filesystem::create_directory(taken);
    std::ofstream(taken + "/inside") << "x";
    LMRef<KXKSMovie> movie = openClip();
    ASSERT_TRUE(movie);
    EXPECT_EQ(notAFileErr, sheet->exportMovieCopy(movie.get(), taken, true, false, kKXExportTo3GPP));
    EXPECT_TRUE(std::filesystem::exists(taken + "/inside"));
}

// A movie short of pictures that could not be made is written by no
// destination: the movie-file tab shows its numbered alert with the
// status, the others get the status for theirs, and no file is left.
TEST_F(ShareSheet, AMovieShortOfPicturesIsNeverWrittenAndItsStatusReachesTheAlert)
{
    TempFolder folder("torvel-short-movie");
    LMRef<KXKSMovie> movie = KXKSMovie::initWithMovie(NewMovie(0));
    ASSERT_TRUE(movie);
    movie->setMissingPicturesStatus(codecErr);
    const std::string copied = folder / "copy.mov";
    EXPECT_EQ(codecErr, sheet->exportMovieCopy(movie.get(), copied, true, true, kKXExportToEmail));
    EXPECT_FALSE(std::filesystem::exists(copied));

    KXShareToKestrel destination;
    const std::string path = folder / "movie.dv";
    std::string shown;
    AnswerNextAlertWith("OK", &shown);
    EXPECT_EQ(codecErr, destination.exportMovie(movie.get(), path, kKXExportToDV));
    EXPECT_NE(std::string::npos, shown.find(StringUtil::localizedString("ShareToKS_UnknownError_AlertTitle")->utf8()))
        << shown;
    EXPECT_NE(std::string::npos, shown.find("(error " + std::to_string(codecErr) + ")")) << shown;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ShareSheet, MovieFileEstimatesAboveOneThousandBytesAreShown)
{
    const std::string d = "Desc.";
    EXPECT_EQ(d, KXShareToKestrel::estimateText(d, 0, 0));
    EXPECT_EQ(d, KXShareToKestrel::estimateText(d, 1000, 1000));
    EXPECT_EQ(d, KXShareToKestrel::estimateText(d, 5000, 1000));
    EXPECT_EQ("Desc. Estimated size: 2000 KB.", KXShareToKestrel::estimateText(d, 0, 2'000'000));
    EXPECT_EQ("Desc. Estimated size: 2 KB.", KXShareToKestrel::estimateText(d, 1000, 2000));
    EXPECT_EQ("Desc. Estimated size: 1000 KB to 3000 KB.", KXShareToKestrel::estimateText(d, 1'000'000, 3'000'000));
}

TEST_F(ShareSheet, MailEstimatesTakeTheFactorAndWarnAboveTenMegabytesAndNamesAreCleaned)
{
    const std::string d = "Desc.";
    const std::string note = " Many mail services do not accept messages larger than 10 MB.";
    // A high estimate of 0 stands for the low one; both grow by 1.4.
    EXPECT_EQ("Desc. Estimated size: 1 KB to 1 KB.", KXShareToMail::estimateText(d, 800, 0));
    EXPECT_EQ(d, KXShareToMail::estimateText(d, 700, 0));
    EXPECT_EQ("Desc. Estimated size: 14 KB.", KXShareToMail::estimateText(d, 0, 10'000));
    // 7,314,285 x 1.4 is just below 10,240,000 bytes; one more byte is above.
    EXPECT_EQ("Desc. Estimated size: 1400 KB to 10239 KB.", KXShareToMail::estimateText(d, 1'000'000, 7'314'285));
    EXPECT_EQ("Desc. Estimated size: 1400 KB to 10240 KB." + note,
              KXShareToMail::estimateText(d, 1'000'000, 7'314'286));

    const std::string fallback = StringUtil::localizedString("Share_DefaultFileName")->utf8() + ".mov";
    const std::pair<const char*, std::string> names[] = {
        {"", fallback},          {"  ", fallback},           {".mov", fallback},
        {"movie.MOV", "movie.MOV"}, {"a:b", "ab.mov"},       {" Trip/Day\\1\t\n ", "TripDay1.mov"},
        {"x.mov.txt", "x.mov.txt.mov"},
    };
    for (const auto& [field, expected] : names)
        EXPECT_EQ(KXShareToMail::mailFileName(field), expected) << field;

    EXPECT_EQ(KXShareToMail::menuTagForCreator(FourCC("emal")), 3);
    EXPECT_EQ(KXShareToMail::menuTagForCreator(FourCC("CSOm")), 2);
    EXPECT_EQ(KXShareToMail::menuTagForCreator(FourCC("xxxx")), 0);
    EXPECT_EQ(KXShareToMail::menuTagForCreator(0), 0);
    EXPECT_EQ(KXShareToMail::creatorForMenuTag(4), FourCC("OPIM"));
    EXPECT_EQ(KXShareToMail::creatorForMenuTag(7), 0u);
    EXPECT_EQ(KXShareToMail::scriptNameForMenuTag(7), "Mail");
    EXPECT_EQ(KXShareToMail::scriptNameForMenuTag(1), "America Online");
}

// Presses the button (0 the default) of the next alert once it is up, and
// keeps the texts it showed.
void AnswerNextAlert(int button, std::string* shown)
{
    // Looks every 50 ms, in every mode, for the alert's modal window.
    auto timer = LMTimer::timerWithTimeInterval(
        0.05,
        [button, shown](LMTimer* self) {
            LMWindow* modal = LMApplication::sharedApplication().modalWindow();
            if (!modal)
                return;
            self->invalidate();
            std::vector<LMButton*> buttons;
            for (const auto& view : modal->contentView()->subviews()) {
                if (auto* field = dynamic_cast<LMTextField*>(view.get()); field && shown)
                    *shown += field->stringValue()->utf8() + "|";
                if (auto* b = dynamic_cast<LMButton*>(view.get()))
                    buttons.push_back(b);
            }
            ASSERT_GT(buttons.size(), static_cast<size_t>(button));
            buttons[static_cast<size_t>(button)]->performClick(nullptr);
        },
        true);
    LMRunLoop::currentRunLoop().addTimer(timer.get(), LMRunLoopCommonModes);
}

// The open project's timeline and shelf as bare clip records: "s" a
// selected clip, "c" one not selected, "p" a selected photo and "q" one not
// selected, in list order.
class ClipLists {
public:
    ClipLists(const std::string& timeline, const std::string& shelf)
    {
        fill(&RKGetProject()->timelineClips, timeline);
        fill(&RKGetProject()->shelfClips, shelf);
        RKGetCurrentSelection();
    }
    ~ClipLists()
    {
        for (_RKClip** list : {&RKGetProject()->timelineClips, &RKGetProject()->shelfClips})
            while (_RKClip* clip = *list) {
                RKRemoveListItem(list, clip);
                RKDisposePtr(clip);
            }
        RKGetCurrentSelection();
    }
    ClipLists(const ClipLists&) = delete;
    ClipLists& operator=(const ClipLists&) = delete;

private:
    static void fill(_RKClip** list, const std::string& clips)
    {
        for (char c : clips) {
            auto* clip = reinterpret_cast<_RKClip*>(RKNewPtrClear(sizeof(_RKClip)));
            clip->itemType = kRKVideoClipItem;
            clip->outPoint = 25;
            clip->selected = c == 's' || c == 'p' ? 1 : 0;
            if (c == 'p' || c == 'q')
                clip->kind = kRKStillClip;
            RKAppendListItem(list, clip);
        }
    }
};

TEST_F(ShareSheet, TheCheckBoxAndShareFollowTheSelectionTheTimelineAndTheDestinationsAnswers)
{
    struct Case {
        const char* what;
        const char* timeline;
        const char* shelf;
        bool supportsSelection;
        bool canShare;
        bool checkedBefore;
        bool checkBoxEnabled;
        bool checked;
        bool shareEnabled;
    } cases[] = {
        {"no selection sharing: off and cleared", "ss", "", false, true, true, false, false, true},
        {"no selection sharing, empty timeline", "", "s", false, true, true, false, false, false},
        {"shelf selection beside a timeline: kept", "c", "s", true, true, true, true, true, true},
        {"shelf selection beside a timeline: kept clear", "c", "s", true, true, false, true, false, true},
        {"shelf selection, empty timeline: set", "", "s", true, true, false, false, true, true},
        {"one run of timeline clips: kept", "csc", "", true, true, true, true, true, true},
        {"a run of two: kept", "css", "", true, true, true, true, true, true},
        {"clips apart: off and cleared", "scs", "", true, true, true, false, false, true},
        {"nothing selected: off and cleared", "cc", "c", true, true, true, false, false, true},
        {"empty everywhere", "", "", true, true, true, false, false, false},
        {"the destination cannot share", "cs", "", true, false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipLists lists(c.timeline, c.shelf);
        gAnswers.supportsSelection = c.supportsSelection;
        gAnswers.canShare = c.canShare;
        sheet->mSelectedClipsCheckbox->setState(c.checkedBefore ? LMOnState : LMOffState);
        sheet->adjustControlStatesForTabIdentifier("Pagora");
        EXPECT_EQ(c.checkBoxEnabled, sheet->mSelectedClipsCheckbox->isEnabled());
        EXPECT_EQ(c.checked, sheet->selectedClipsOnly());
        EXPECT_EQ(c.shareEnabled, sheet->mShareButton->isEnabled());
    }
    gAnswers.supportsSelection = true;
    gAnswers.canShare = true;
    sheet->mSelectedClipsCheckbox->setState(LMOffState);
}

TEST_F(ShareSheet, ThePreflightStopsAnEmptyTimelineWithItsAlertAndLetsShelfClipsThrough)
{
    const std::string emptyTitle = StringUtil::localizedString("exportTimelineEmpty-title")->utf8();
    {
        // Unselected shelf clips are nothing to share.
        ClipLists lists("", "c");
        std::string shown;
        AnswerNextAlert(0, &shown);
        EXPECT_FALSE(sheet->doPreflight());
        EXPECT_NE(std::string::npos, shown.find(emptyTitle)) << shown;
    }
    const struct {
        const char* timeline;
        const char* shelf;
    } passing[] = {{"", "s"}, {"c", ""}, {"s", "c"}};
    for (const auto& p : passing) {
        SCOPED_TRACE(std::string(p.timeline) + "|" + p.shelf);
        ClipLists lists(p.timeline, p.shelf);
        EXPECT_TRUE(sheet->doPreflight());
    }
}

// An application folder for the disc-authoring destination whose program
// writes its arguments, one a line, to a file.
std::string MakePlatterly(const TempFolder& folder, const std::string& name, const std::string& version)
{
    const std::string app = folder / name;
    std::filesystem::create_directories(app + "/Contents");
    std::ofstream(app + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>LCBundleVersion</key><string>" << version
        << "</string><key>LCBundleExecutable</key><string>platterly</string></dict></plist>\n";
    const std::string program = app + "/Contents/platterly";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return app;
}

std::string WaitForFile(const std::string& path)
{
    for (int i = 0; i < 300 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ShareToPlatterly, TheDiscNeedsWholeSecondsAtTheRoundedRate)
{
    EXPECT_FLOAT_EQ(10 * 1'260'000.0f, KXShareToPlatterly::neededBytes(250, 25.0));
    EXPECT_FLOAT_EQ(9 * 1'260'000.0f, KXShareToPlatterly::neededBytes(249, 25.0));
    EXPECT_FLOAT_EQ(2 * 1'260'000.0f, KXShareToPlatterly::neededBytes(60, 29.97));
    EXPECT_FLOAT_EQ(0.0f, KXShareToPlatterly::neededBytes(100, 0.0));
    // No project name: the default name.
    EXPECT_EQ(StringUtil::localizedString("Share_DefaultFileName")->utf8() + ".mov", KXShareToPlatterly::movieFileName());
}

TEST_F(ShareSheet, TheDiscApplicationIsStartedWithItsArgumentsAndNeverThroughAShell)
{
    TempFolder folder("torvel-platterly");
    KXShareToPlatterly destination;
    // None chosen: the version alert and -99.
    LMUserDefaults::standardUserDefaults().removeObjectForKey("PlatterlyApplication");
    std::string shown;
    AnswerNextAlert(0, &shown);
    EXPECT_EQ(KXShareToPlatterly::kApplicationMissing, destination.launchPlatterlyWithMovieAtPath("/x.mov", false));
    EXPECT_NE(std::string::npos, shown.find("Platterly 3.99 or later")) << shown;
    // Too old: the same.
    const std::string old = MakePlatterly(folder, "Old", "3.98");
    LMUserDefaults::standardUserDefaults().setObject(LMString::string(old).get(), "PlatterlyApplication");
    AnswerNextAlert(0, nullptr);
    EXPECT_EQ(KXShareToPlatterly::kApplicationMissing, destination.launchPlatterlyWithMovieAtPath("/x.mov", false));
    // 3.99: started with the hand-over's arguments, quotes and all.
    const std::string app = MakePlatterly(folder, "Platterly", "3.99");
    LMUserDefaults::standardUserDefaults().setObject(LMString::string(app).get(), "PlatterlyApplication");
    const std::string movie = folder / "it's \"a\" $(touch pwned) movie.mov";
    EXPECT_EQ(KXShareToPlatterly::kHandedOver, destination.launchPlatterlyWithMovieAtPath(movie, false));
    const std::string args = WaitForFile(app + "/Contents/platterly.args");
    EXPECT_EQ("send_platterly_torvelproject\n\n" + movie + "\n0\n", args);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // A program that cannot be started: the time-out alert and -97.
    std::filesystem::remove(app + "/Contents/platterly");
    AnswerNextAlert(0, nullptr);
    EXPECT_EQ(KXShareToPlatterly::kLaunchFailed, destination.launchPlatterlyWithMovieAtPath(movie, false));
    LMUserDefaults::standardUserDefaults().removeObjectForKey("PlatterlyApplication");
}

// Presses the button of the next alert whose title is the text of the
// key, once it is up, and keeps the texts it showed.
void AnswerNextAlertWith(const std::string& buttonKey, std::string* shown)
{
    const std::string wanted = StringUtil::localizedString(buttonKey)->utf8();
    auto timer = LMTimer::timerWithTimeInterval(
        0.05,
        [wanted, shown](LMTimer* self) {
            LMWindow* modal = LMApplication::sharedApplication().modalWindow();
            if (!modal)
                return;
            self->invalidate();
            LMButton* chosen = nullptr;
            for (const auto& view : modal->contentView()->subviews()) {
                if (auto* field = dynamic_cast<LMTextField*>(view.get()); field && shown)
                    *shown += field->stringValue()->utf8() + "|";
                if (auto* b = dynamic_cast<LMButton*>(view.get()); b && b->title()->utf8() == wanted)
                    chosen = b;
            }
            ASSERT_NE(nullptr, chosen) << wanted;
            chosen->performClick(nullptr);
        },
        true);
    LMRunLoop::currentRunLoop().addTimer(timer.get(), LMRunLoopCommonModes);
}

// A music-track clip whose file is a protected song, while it lives.
class ProtectedSong {
public:
    ProtectedSong()
    {
        mFile = reinterpret_cast<_RKClipFileRef*>(RKNewPtrClear(sizeof(_RKClipFileRef)));
        mFile->fileType = FourCC("m4p ");
        mClip = reinterpret_cast<_RKAudioClip*>(RKNewPtrClear(sizeof(_RKAudioClip)));
        mClip->itemType = kRKAudioClipItem;
        mClip->clipFile = mFile;
        RKAppendListItem(reinterpret_cast<_RKListBaseItem**>(&RKGetProject()->audioClips), mClip);
    }
    ~ProtectedSong()
    {
        RKRemoveListItem(reinterpret_cast<_RKListBaseItem**>(&RKGetProject()->audioClips), mClip);
        RKDisposePtr(mClip);
        RKDisposePtr(mFile);
    }
    ProtectedSong(const ProtectedSong&) = delete;
    ProtectedSong& operator=(const ProtectedSong&) = delete;

private:
    _RKClipFileRef* mFile = nullptr;
    _RKAudioClip* mClip = nullptr;
};

// An effect render waiting in the queue, while it lives.
class QueuedRender {
public:
    QueuedRender() : mEffect(RKNewEffect()) { RKQueueEffectRender(mEffect); }
    ~QueuedRender()
    {
        RKUnqueueEffectRender(mEffect);
        RKDisposeEffect(mEffect);
    }
    QueuedRender(const QueuedRender&) = delete;
    QueuedRender& operator=(const QueuedRender&) = delete;

private:
    RKEffectRecord* mEffect;
};

TEST_F(ShareSheet, ThePreflightAsksInItsOrderEmptyThenRenderingThenProtectedSongAlone)
{
    auto text = [](const char* key) { return StringUtil::localizedString(key)->utf8(); };
    const std::string empty = text("exportTimelineEmpty-title");
    const std::string rendering = text("kAlertCantDoThatWhileRendering");
    const std::string song = text("exportTimelineHasProtectedAudioWithNoVideo-title");
    const struct {
        const char* what;
        const char* timeline;
        bool render;
        bool protectedSong;
        std::string alert; // empty: it passes
    } cases[] = {
        {"empty with a render queued: the empty timeline first", "", true, false, empty},
        {"clips with a render queued", "c", true, false, rendering},
        {"a protected song alone with a render queued: the render first", "", true, true, rendering},
        {"a protected song alone", "", false, true, song},
        {"a protected song under video", "c", false, true, ""},
        {"clips and nothing rendering", "c", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClipLists lists(c.timeline, "");
        std::optional<QueuedRender> render;
        if (c.render)
            render.emplace();
        std::optional<ProtectedSong> protectedSong;
        if (c.protectedSong)
            protectedSong.emplace();
        std::string shown;
        if (!c.alert.empty())
            AnswerNextAlert(0, &shown);
        EXPECT_EQ(c.alert.empty(), sheet->doPreflight());
        if (!c.alert.empty()) {
            EXPECT_NE(std::string::npos, shown.find(c.alert)) << shown;
        }
    }
}

TEST_F(ShareSheet, HangingFromAWindowTheSheetTakesEachTabsHeightWithoutTheBorder)
{
    auto parent = LMMake<LMWindow>(LMMakeRect(100, 100, 800, 600), LMTitledWindowMask);
    parent->orderFront(nullptr);
    // Opened the way the menu opens it: a switch before it hangs.
    sheet->switchToTab("Platterly", false);
    EXPECT_FLOAT_EQ(sheet->heightNeededForTopButtons() + 20 + 60 + sheet->heightNeededForBottomButtons() - 3.0f +
                        sheet->heightNeededForWindowBorder(),
                    sheet->window()->frame().size.height);
    int32_t ended = 0;
    LMApplication::sharedApplication().beginSheet(sheet->window(), parent.get(), [&ended](int32_t code) { ended = code; });
    ASSERT_TRUE(sheet->window()->isSheet());
    const struct {
        const char* tab;
        float content;
    } rows[] = {{"Kestrel", 150}, {"Platterly", 60}, {"Mail", 150}, {"Platterly", 60}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tab);
        const LMRect before = sheet->window()->frame();
        sheet->takeBlankWasShown();
        sheet->switchToTab(row.tab, true);
        const LMRect after = sheet->window()->frame();
        EXPECT_FLOAT_EQ(sheet->heightNeededForTopButtons() + 20 + row.content + sheet->heightNeededForBottomButtons() - 3.0f,
                        after.size.height);
        EXPECT_FLOAT_EQ(Top(before), Top(after));
        EXPECT_EQ(before.size.height != after.size.height, sheet->takeBlankWasShown());
        EXPECT_EQ(row.tab, sheet->selectedTabIdentifier());
    }
    LMApplication::sharedApplication().endSheet(sheet->window(), LMRunStoppedResponse);
    EXPECT_EQ(LMRunStoppedResponse, ended);
    sheet->window()->orderOut(nullptr);
    EXPECT_FALSE(sheet->window()->isSheet());
}

// The program's answers: counts the movies asked for and answers none.
class CountingServices final : public KXShareSheetServices {
public:
    LMRef<KXKSMovie> generateProjectMovieSuitableForExport(bool) override
    {
        ++timelineMovies;
        return {};
    }
    LMRef<KXKSMovie> generateMovieForSelectedVideoClipsSuitableForExport() override
    {
        ++selectionMovies;
        return {};
    }
    void updateViewer() override { ++viewerUpdates; }
    int timelineMovies = 0;
    int selectionMovies = 0;
    int viewerUpdates = 0;
};

TEST_F(ShareSheet, TheSlowMotionQuestionComesOnlyForDestinationsThatDeinterlaceAndItsCancelSharesNothing)
{
    // A DV-PAL project (its pictures can be deinterlaced), a photo on the
    // timeline: a still needs its single-field render before sharing.
    const auto standard = RKGetProject()->videoStandard;
    RKGetProject()->videoStandard = 2;
    KXVideoFactory::reconfigure();
    ASSERT_NE(nullptr, KXVideoFactory::format());
    CountingServices services;
    KXShareWindowController::setServices(&services);
    const std::string title = StringUtil::localizedString("sloMoRenderDialog-Title")->utf8();
    const struct {
        const char* what;
        bool deinterlace;
        const char* timeline;
        const char* button; // none: no question
        int movies;
    } cases[] = {
        {"a destination that does not deinterlace", false, "p", nullptr, 1},
        {"nothing to render", true, "", nullptr, 1},
        {"Cancel", true, "p", "Cancel", 0},
        {"Don't Render", true, "p", "sloMoRenderDialog-btn2", 1},
        // Here the render cannot open the photo's media: a failed render
        // counts as Cancel.
        {"Render, and the render fails", true, "p", "sloMoRenderDialog-defaultBtn", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClipLists lists(c.timeline, "");
        gAnswers.deinterlace = c.deinterlace;
        sheet->switchToTab("Pagora", false);
        sheet->mSelectedClipsCheckbox->setState(LMOffState);
        services.timelineMovies = 0;
        std::string shown;
        if (c.button)
            AnswerNextAlertWith(c.button, &shown);
        EXPECT_FALSE(sheet->createMovieToShare());
        EXPECT_EQ(c.movies, services.timelineMovies);
        EXPECT_EQ(c.button != nullptr, shown.find(title) != std::string::npos) << shown;
        // Back on the destination's tab, Share on (with clips to share),
        // nothing in progress.
        EXPECT_EQ("Pagora", sheet->selectedTabIdentifier());
        EXPECT_EQ(*c.timeline != '\0', sheet->mShareButton->isEnabled());
        EXPECT_FALSE(sheet->isExporting());
        EXPECT_EQ(nullptr, sheet->progressUPP());
    }
    gAnswers.deinterlace = false;
    KXShareWindowController::setServices(nullptr);
    KXVideoFactory::instance()->destroyFormat();
    RKGetProject()->videoStandard = standard;
}

TEST_F(ShareSheet, TheCameraTabRefusesTypedTextThatIsNoNumberAndStoresItsSecondsOnlyWhenSharing)
{
    // Its tab alone (the format the opening asks for needs a project).
    bool hdv = false;
    gCamera.setProjectKind([&hdv] { return hdv; });
    auto window = LMMake<LMWindow>(LMMakeRect(0, 0, 540, 240), LMTitledWindowMask);
    window->contentView()->addSubview(gCamera.makeTabView(LMMakeRect(0, 0, 540, 240)).get());
    // No camera export: the tab says why and Share stays off.
    EXPECT_FALSE(gCamera.canEnableShareButton());
    EXPECT_NE(std::string::npos, gCamera.mExportCameraText->stringValue()->utf8().find("not available"));
    KXPreferences::setExportToTapePrerollDuration(3);
    KXPreferences::setExportToTapePostrollDuration(2);
    gCamera.mExportCameraBlackAfter->setIntValue(2);
    const struct {
        const char* typed;
        const char* kept;
    } rows[] = {{"abc", "3"}, {"0", "0"}, {"", ""}, {"7 s", "7 s"}, {"-2", "-2"}, {"00", "3"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        gCamera.mExportCameraBlackBefore->setStringValue(row.typed);
        gCamera.controlTextDidChange();
        EXPECT_EQ(row.kept, gCamera.mExportCameraBlackBefore->stringValue()->utf8());
    }
    // Sharing stores the fields and hands them over with the movie.
    // Choosing the stream option shows its help; the other one puts the
    // tab's own text back.
    const std::string original = gCamera.mExportCameraText->stringValue()->utf8();
    const auto choose = [](size_t option) {
        for (size_t i = 0; i < gCamera.mHDVShareOptions.size(); ++i)
            gCamera.mHDVShareOptions[i]->setState(i == option ? LMOnState : LMOffState);
        gCamera.matrixDidChange();
    };
    choose(1);
    EXPECT_NE(original, gCamera.mExportCameraText->stringValue()->utf8());
    choose(0);
    EXPECT_EQ(original, gCamera.mExportCameraText->stringValue()->utf8());
    gCamera.setCameraExport([](int32_t preroll, int32_t postroll, bool, KXKSMovie*, uint32_t options) {
        gCameraCall = {preroll, postroll, options, gCameraCall.calls + 1};
    });
    gCamera.mExportCameraBlackBefore->setStringValue("5");
    EXPECT_EQ(3, KXPreferences::exportToTapePrerollDuration());
    EXPECT_TRUE(gCamera.shareMovie(nullptr));
    EXPECT_EQ(5, KXPreferences::exportToTapePrerollDuration());
    EXPECT_EQ(1, gCameraCall.calls);
    EXPECT_EQ(5, gCameraCall.preroll);
    EXPECT_EQ(2, gCameraCall.postroll);
    EXPECT_EQ(0u, gCameraCall.options); // a DV project
    // An HDV project: its own preroll preference, the option's tag with 4.
    hdv = true;
    KXPreferences::setExportToTapeHDVPrerollDuration(6);
    choose(1);
    gCamera.mExportCameraBlackBefore->setStringValue("8");
    EXPECT_TRUE(gCamera.shareMovie(nullptr));
    EXPECT_EQ(8, KXPreferences::exportToTapeHDVPrerollDuration());
    EXPECT_EQ(5, KXPreferences::exportToTapePrerollDuration());
    EXPECT_EQ(2u | 4u, gCameraCall.options);
    gCamera.setCameraExport(nullptr);
    gCamera.setProjectKind(KXShareToCamera::isHDVProject);
}

// Buying storage: the service's page, from a configuration fetched afresh,
// goes to the browser; nothing but a web address is ever opened.
TEST(ShareToPagora, BuyingMoreSpaceOpensOnlyTheServicesWebPage)
{
    using torvel::testsupport::HTTPServerRequest;
    using torvel::testsupport::ScriptedHTTPServer;
    std::string buyURL;
    ScriptedHTTPServer server([&buyURL](const HTTPServerRequest& request) {
        if (request.target != "/configuration.plist")
            return ScriptedHTTPServer::Reply(404);
        return ScriptedHTTPServer::Reply(
            200, {{"Content-Type", "application/xml"}},
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>buyMoreSpaceURL</key><string>" +
                buyURL + "</string></dict></plist>");
    });
    torvel::share::DAVAccess client(std::make_unique<torvel::share::DAVNoCredentialSources>());
    KXShareToPagora destination(&client);
    std::vector<std::string> opened;
    std::vector<std::string> alerts;
    destination.setOpener([&opened](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    destination.setAlertRunner([&alerts](const std::string& title, const std::string&, const std::vector<std::string>& buttons) {
        alerts.push_back(title);
        return static_cast<int>(buttons.size()) - 1;  // the last button: Cancel
    });
    auto text = [](const char* key) { return StringUtil::localizedString(key)->utf8(); };
    struct Case {
        const char* member;
        const char* configuration;
        std::string buyURL;
        std::string alert;   // none when empty
        std::string opened;  // none when empty
    } cases[] = {
        {"", "/configuration.plist", "https://store.example/buy", text("ShareToPagora_NoAccount_AlertTitle"), ""},
        {"member", "/missing.plist", "https://store.example/buy",
         text("ShareToPagora_CantBuySpace_UnableToConnect_AlertTitle"), ""},
        {"member", "/configuration.plist", "file:///etc/passwd", text("ShareToPagora_UnableToLaunchBrowser_AlertTitle"), ""},
        {"member", "/configuration.plist", "-display :9", text("ShareToPagora_UnableToLaunchBrowser_AlertTitle"), ""},
        {"member", "/configuration.plist", "https://store.example/buy?member=a%20b", "", "https://store.example/buy?member=a%20b"},
    };
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buyURL);
        client.setMemberName(std::string(c.member));
        defaults.setObject(LMString::string(server.url(c.configuration)).get(), "ShareToPagora_ConfigurationURL");
        buyURL = c.buyURL;
        opened.clear();
        alerts.clear();
        destination.buyMoreSpace();
        EXPECT_EQ(alerts, c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
        EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
    }
    defaults.removeObjectForKey("ShareToPagora_ConfigurationURL");
}

} // namespace
