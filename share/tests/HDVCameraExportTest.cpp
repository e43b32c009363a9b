// Recording an HDV project to the simulated HDV camcorder: a saved stream
// file is the project's HDV transport stream (read by ffprobe) and is kept;
// sending it puts exactly its packets on the tape; recording straight to
// the camera leaves the same kind of stream on the tape and no temporary
// file behind. The disk preflight, the pull feed's answers, further copies,
// a camcorder that stops taking packets and a cancelled save panel.
#include "share/camera/KXHDVCameraExportController.h"
#include "share/camera/KXHDVTransmitFeed.h"

#include "shell/tests/FormatNamesDouble.h"

#include "capture/KXAVCManager.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoDeck1394.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "media/KXKSMovie.h"
#include "media/KXVideoFactory.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/testinput/LMTestInput.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMSavePanel.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/tapelink/SimulatedHDVCamcorder.h"
#include "shell/StringUtil.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

class Services : public KXCameraExportServices {
public:
    std::string clip;
    LMRef<KXKSMovie> shown;
    std::vector<std::string> alerts;
    std::vector<std::string> messages;
    int32_t makeAnotherAnswer = 1; // the default button: no further copy

    LMRef<KXKSMovie> Fresh() const
    {
        Handle ref = KSNewPathDataRef(clip.c_str());
        Movie movie = nullptr;
        const OSErr status = NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType);
        DisposeHandle(ref);
        if (status != noErr || !movie)
            return nullptr;
        SetMovieTimeScale(movie, 2500);
        return KXKSMovie::initWithMovie(movie);
    }
    void stopMonitor() override {}
    LMRef<KXKSMovie> generateProjectMovieSuitableForExport(bool showInMonitor) override
    {
        LMRef<KXKSMovie> movie = Fresh();
        if (showInMonitor)
            shown = movie;
        return movie;
    }
    LMRef<KXKSMovie> monitorMovie() override { return shown; }
    void setMonitorMovie(KXKSMovie* movie) override { shown = LMRef<KXKSMovie>(movie); }
    void displayMovieView() override {}
    void setCameraMode(bool) override {}
    void gotoBeginning() override {}
    void setPlayHead(int32_t) override {}
    void setPlayHeadAtFirstSelectedClip() override {}
    int32_t offsetFromFirstClip() override { return 0; }
    void updateMainMovie() override {}
    int32_t runAlert(const char* titleKey, const char* messageKey, const char* defaultKey,
                     const char* alternateKey) override
    {
        return runAlertWithMessage(titleKey, messageKey, messageKey, defaultKey, alternateKey);
    }
    int32_t runAlertWithMessage(const char* titleKey, const char*, const std::string& message, const char*,
                                const char*) override
    {
        alerts.emplace_back(titleKey);
        messages.push_back(message);
        return std::string(titleKey) == "cameraExportHDVMakeAnother-title" ? makeAnotherAnswer : 1;
    }
};

// The export with the disk, the cache folder and the file panels of a test.
class TestHDVExport : public KXHDVCameraExportController {
public:
    uint64_t freeBytes = uint64_t{1} << 40;
    std::string cache;
    std::optional<std::string> chosen;
    int chooseCalls = 0;
    int32_t formatOverride = 0;

    uint64_t projectVolumeFreeBytes() override { return freeBytes; }
    std::optional<std::string> chooseStreamFile(bool) override
    {
        ++chooseCalls;
        return chosen;
    }
    std::string cachePath(const char* name) override { return cache + "/" + name; }
    int32_t formatId() const override
    {
        return formatOverride != 0 ? formatOverride : KXHDVCameraExportController::formatId();
    }
    void feedFrom(std::FILE* file, uint64_t size, uint32_t phases)
    {
        mInFile = file;
        mTSPFilesize = size;
        mTotalPhases = phases;
        mWhichPhase = 2;
    }
};

class PlayHeadTimeline : public timelinetest::Timeline {
public:
    void KXSetPlayHead(int32_t) override {}
};
class ScrubberShell : public timelinetest::Shell {
public:
    void resetScrubberSelection() override {}
};

std::string Probe(const std::string& path, const char* stream, const char* entries)
{
    const auto probed = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                 "-show_entries", std::string("stream=") + entries, "-of", "compact=p=0", path});
    if (probed.status != 0)
        return "ffprobe failed: " + probed.err;
    // One line of the first stream, without the empty fields of side data.
    std::string line = probed.out.substr(0, probed.out.find('\n'));
    while (!line.empty() && line.back() == '|')
        line.pop_back();
    return line + "\n";
}

class HDVCameraExport : public ::testing::Test {
protected:
    LMLateReleasePool lateReleases;
    // Windows ordered out and the controller's panel go while the toolkit
    // is still up: with no pool open they would live to the thread's end.
    static void TearDownTestSuite()
    {
        LMLateReleasePool pool;
        KXCameraExportController::releaseSharedInstance();
    }
    void SetUp() override
    {
        scope.SetFormat(10); // HDV 1080i at 25 frames a second
        RKInstallTimelineServices(&timeline);
        RKInstallShellServices(&shell);
        KXVideoFactory::reconfigure();
        cache = folder / "Cache";
        std::filesystem::create_directories(cache);
        services.clip = folder / "clip.mov";
        // One second of pictures and tone.
        auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=1440x1080:rate=25:duration=1", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=1", "-shortest", "-c:v", "mjpeg", "-c:a",
                             "pcm_s16be", "-ac", "2", services.clip});
        ASSERT_EQ(0, made.status) << made.err;
        // The tape: a picture of black, and a short stream file to send.
        tape = folder / "tape.m2t";
        made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "color=black:size=1440x1080:rate=25:duration=0.04", "-frames:v", "1", "-c:v", "mpeg2video",
                        "-f", "mpegts", tape});
        ASSERT_EQ(0, made.status) << made.err;
        Tapelink::SimulatedHDVCamcorder::Options options;
        options.speed = 0; // the packets as fast as the camcorder takes them
        camcorder = Tapelink::SimulatedHDVCamcorder::make(tape, options);
        ASSERT_NE(camcorder, nullptr);
        Tapelink::AVCDevice* device = camcorder->plugInto(controller);
        ASSERT_EQ(device->openDevice(), Tapelink::kIOReturnSuccess);
        RKInstallDeckDeviceController(&controller);
        deck = std::make_unique<CRKVideoDeck1394>(device);
        RKSetCurrentDeck(deck.get());
        KXAVCManager::Handlers handlers;
        handlers.dvOutIsOpen = [] { return KXCameraExportController::DVOutIsOpen(); };
        handlers.closeDVOutForBusReset = [] { KXCameraExportController::closeDVOutAfterBusReset(); };
        handlers.didLoseCameraConnection = [] { KXCameraExportController::didLoseCameraConnection(); };
        handlers.onMainThread = [](std::function<void()> work, bool wait) {
            LMPerformOnMainThread(std::move(work), wait);
        };
        KXAVCManager::sharedInstance().installHandlers(handlers);
        KXAVCManager::sharedInstance().listenToBus();
        KXCameraExportController::setServices(&services);
        auto made2 = LMMake<TestHDVExport>();
        ASSERT_TRUE(made2->init());
        made2->cache = cache;
        hdv = made2.get();
        KXHDVCameraExportController::setSharedHDVInstance(made2);
    }
    void TearDown() override
    {
        KXHDVCameraExportController::setSharedHDVInstance(nullptr);
        KXCameraExportController::setServices(nullptr);
        KXAVCManager::sharedInstance().installHandlers({});
        controller.setBusResetHandler(nullptr);
        RKSetCurrentDeck(nullptr);
        deck.reset();
        RKInstallDeckDeviceController(nullptr);
        RKInstallShellServices(&scope.shell);
        RKInstallTimelineServices(&scope.timeline);
    }
    void Export(uint32_t option)
    {
        LMRef<KXKSMovie> movie = services.Fresh();
        ASSERT_TRUE(movie);
        services.alerts.clear();
        services.messages.clear();
        KXCameraExportController::exportMovieToCamera(nullptr, 0, 0, false, movie.get(), option | 4u);
    }
    bool CacheIsEmpty() const { return std::filesystem::is_empty(cache); }

    ShellTest::FormatNamesDouble neighbours;
    timelinetest::Scope scope{2};
    PlayHeadTimeline timeline;
    ScrubberShell shell;
    TempFolder folder{"torvel-hdvexport"};
    std::string cache;
    Services services;
    std::string tape;
    Tapelink::AVCDeviceController controller{Tapelink::AVCBusBackend::kSimulated};
    std::shared_ptr<Tapelink::SimulatedHDVCamcorder> camcorder;
    std::unique_ptr<CRKVideoDeck1394> deck;
    TestHDVExport* hdv = nullptr;
};

TEST_F(HDVCameraExport, SavedStreamIsTheProjectsHDVStreamAndSendingItPutsExactlyItsPacketsOnTape)
{
    // Save: the movie and 5 frames of trailer, 1080i MPEG-2 with Layer II
    // sound in a transport stream; the temporary files are gone.
    const std::string saved = folder / "saved.m2t";
    hdv->chosen = saved;
    Export(KXCameraExportController::kOptionToFile);
    EXPECT_TRUE(services.alerts.empty()) << services.alerts.front();
    EXPECT_EQ(hdv->totalPhases(), 2u);
    EXPECT_EQ(hdv->lastError(), 0);
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_TRUE(CacheIsEmpty());
    EXPECT_EQ(camcorder->packetsRecorded(), 0u);
    EXPECT_EQ(Probe(saved, "v", "codec_name,width,height,nb_read_frames"),
              "codec_name=mpeg2video|width=1440|height=1080|nb_read_frames=30\n");
    EXPECT_EQ(Probe(saved, "a", "codec_name,sample_rate,channels"), "codec_name=mp2|sample_rate=48000|channels=2\n");

    // Send: the tape holds exactly the file's packets; the file is kept.
    const std::vector<uint8_t> stream = ReadFileBytes(saved);
    Export(KXCameraExportController::kOptionFromFile);
    EXPECT_EQ(services.alerts, std::vector<std::string>{"cameraExportHDVMakeAnother-title"});
    EXPECT_EQ(hdv->totalPhases(), 1u);
    EXPECT_EQ(camcorder->transportOpcode(), 0xC4) << "the deck was stopped";
    EXPECT_EQ(camcorder->packetsRecorded(), stream.size() / 188);
    EXPECT_EQ(ReadFileBytes(tape), stream);
    EXPECT_TRUE(std::filesystem::exists(saved));

    // Straight to the camera: a new recording after the first on the tape,
    // and nothing left in the cache folder.
    Export(0);
    EXPECT_EQ(services.alerts, std::vector<std::string>{"cameraExportHDVMakeAnother-title"});
    EXPECT_EQ(hdv->totalPhases(), 3u);
    EXPECT_TRUE(CacheIsEmpty());
    const std::vector<uint8_t> both = ReadFileBytes(tape);
    ASSERT_GT(both.size(), stream.size());
    const std::string second = folder / "second.m2t";
    std::ofstream(second, std::ios::binary)
        .write(reinterpret_cast<const char*>(both.data() + stream.size()),
               static_cast<std::streamsize>(both.size() - stream.size()));
    EXPECT_EQ(Probe(second, "v", "codec_name,width,height,nb_read_frames"),
              "codec_name=mpeg2video|width=1440|height=1080|nb_read_frames=30\n");
    EXPECT_EQ(Probe(second, "a", "codec_name,sample_rate,channels"), "codec_name=mp2|sample_rate=48000|channels=2\n");
}

TEST_F(HDVCameraExport, DiskPreflightNeedsOneSecondMoreThanTheMovieAndNamesBothSizes)
{
    const struct {
        int32_t format;
        TimeValue duration;
        double rate;
        uint64_t needed;
    } rows[] = {{7, 18000 * 100, 29.97, 1878125000ull},
                {10, 250 * 100, 25.0, 11 * 3125000ull},
                {4, 299 * 100, 29.97, 10 * 2500000ull},
                {9, 0, 25.0, 2500000ull},
                {2, 18000 * 100, 25.0, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(KXHDVCameraExportController::bytesNeededForStream(row.format, row.duration, row.rate), row.needed)
            << "format " << row.format;
    }

    // Short of space: the alert with both sizes, and nothing else happens.
    hdv->freeBytes = 1000;
    Export(0);
    EXPECT_EQ(services.alerts, std::vector<std::string>{"cameraExportHDVdiskFull-title"});
    ASSERT_EQ(services.messages.size(), 1u);
    const std::string needed = StringUtil::fileSizeStringFromBytes(2 * 3125000.0)->utf8();
    const std::string free = StringUtil::fileSizeStringFromBytes(1000.0)->utf8();
    EXPECT_NE(services.messages[0].find(needed), std::string::npos) << services.messages[0];
    EXPECT_NE(services.messages[0].find(free), std::string::npos) << services.messages[0];
    EXPECT_EQ(camcorder->transportOpcode(), 0xC4);
    EXPECT_TRUE(CacheIsEmpty());
    EXPECT_FALSE(hdv->isShown());

    // A format that is not HDV stops there without a word.
    hdv->formatOverride = 2;
    Export(0);
    EXPECT_TRUE(services.alerts.empty());
    EXPECT_TRUE(CacheIsEmpty());
}

TEST_F(HDVCameraExport, PullFeedSendsEveryWholePacketThenFlushesThenIsDone)
{
    // 250 packets and a partial one; a size past 4 GiB for the progress.
    const std::string path = folder / "feed.m2t";
    std::vector<uint8_t> bytes(250 * 188 + 100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 188 == 0 ? 0x47 : static_cast<uint8_t>(i * 7);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const uint64_t size = uint64_t{5} << 30;
    hdv->feedFrom(file, size, 1);
    hdv->setIsTransmitDone(false);
    hdv->setTransmitterFlushMode(false);
    hdv->setTransmitterFlushCount(0);
    HDVExportClearCounts();
    HDVExportSetSkipCount(kHDVExportStartSkipCount);
    uint8_t* packet = nullptr;
    bool discontinuity = true;
    // Waiting for the deck: an overrun before the first answer is not
    // counted, one after it is; the wait does not end by itself.
    HDVExportTransmitterMessage(Tapelink::kMpeg2XmitMsgOverrun, 0, 0, hdv);
    EXPECT_EQ(HDVExportOverrunCount(), 0);
    for (int i = 0; i < 4100; ++i)
        ASSERT_EQ(HDVExportPullPacket(&packet, &discontinuity, hdv), -1) << "pull " << i;
    EXPECT_FALSE(discontinuity);
    EXPECT_EQ(HDVExportSkipCount(), 1);
    HDVExportTransmitterMessage(Tapelink::kMpeg2XmitMsgOverrun, 0, 0, hdv);
    EXPECT_EQ(HDVExportOverrunCount(), 1);
    HDVExportTransmitterMessage(7, 0, 0, hdv); // any other message is ignored
    EXPECT_EQ(HDVExportOverrunCount(), 1);
    HDVExportClearCounts();

    HDVExportSetSkipCount(0);
    for (uint32_t n = 0; n < 250; ++n) {
        ASSERT_EQ(HDVExportPullPacket(&packet, &discontinuity, hdv), 0) << "packet " << n;
        ASSERT_TRUE(std::equal(packet, packet + 188, bytes.begin() + n * 188)) << "packet " << n;
        if (n + 1 == 100)
            EXPECT_DOUBLE_EQ(hdv->percentComplete(), 100.0 * 188 / static_cast<double>(size) * 100.0);
    }
    EXPECT_EQ(HDVExportPacketCount(), 250u);
    // The partial packet is never sent: the end of the file, then 301
    // counted answers, then done.
    EXPECT_EQ(HDVExportPullPacket(&packet, &discontinuity, hdv), -1);
    EXPECT_TRUE(hdv->transmitterFlushMode());
    bool restarted = false;
    for (uint32_t i = 0; i <= HDVExportFlushLimit(); ++i) {
        ASSERT_EQ(HDVExportPullPacket(&packet, &discontinuity, hdv), -1);
        ASSERT_FALSE(hdv->isTransmitDone()) << "flush answer " << i;
        if (i == 150 && !restarted) {
            restarted = true;
            // An overrun in the flush starts it again.
            HDVExportTransmitterMessage(Tapelink::kMpeg2XmitMsgOverrun, 0, 0, hdv);
            EXPECT_EQ(hdv->transmitterFlushCount(), 0u);
            EXPECT_FALSE(hdv->transmitterFlushMode());
            ASSERT_EQ(HDVExportPullPacket(&packet, &discontinuity, hdv), -1); // the end again
            i = static_cast<uint32_t>(-1);
        }
    }
    EXPECT_EQ(hdv->transmitterFlushCount(), HDVExportFlushLimit() + 1);
    EXPECT_EQ(HDVExportPullPacket(&packet, &discontinuity, hdv), -1);
    EXPECT_TRUE(hdv->isTransmitDone());
    EXPECT_EQ(HDVExportPacketCount(), 250u);
    std::fclose(file);
    hdv->feedFrom(nullptr, 0, 3);
}

TEST_F(HDVCameraExport, FurtherCopiesStopAfterTwentyAndAStalledCamcorderEndsWithTheLostConnectionAlert)
{
    // A short stream file of the user's.
    const std::string sent = folder / "user.m2t";
    const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=1440x1080:rate=25:duration=0.2", "-c:v", "mpeg2video", "-b:v", "2M",
                               "-f", "mpegts", sent});
    ASSERT_EQ(0, made.status) << made.err;
    const std::vector<uint8_t> stream = ReadFileBytes(sent);
    hdv->chosen = sent;
    services.makeAnotherAnswer = 2; // every time: one more
    Export(KXCameraExportController::kOptionFromFile);
    EXPECT_EQ(hdv->copiesMade(), 20);
    EXPECT_EQ(std::count(services.alerts.begin(), services.alerts.end(), "cameraExportHDVMakeAnother-title"), 20);
    EXPECT_EQ(services.alerts.size(), 20u);
    EXPECT_EQ(camcorder->packetsRecorded(), 21 * stream.size() / 188);
    const std::vector<uint8_t> recorded = ReadFileBytes(tape);
    ASSERT_EQ(recorded.size(), 21 * stream.size());
    for (size_t copy = 0; copy < 21; ++copy)
        ASSERT_TRUE(std::equal(stream.begin(), stream.end(), recorded.begin() + static_cast<long>(copy * stream.size())))
            << "copy " << copy;
    EXPECT_TRUE(std::filesystem::exists(sent));

    // The camcorder stops taking packets: no further copy, the alert.
    services.makeAnotherAnswer = 1;
    camcorder->setInputStalled(true);
    Export(KXCameraExportController::kOptionFromFile);
    EXPECT_EQ(services.alerts, std::vector<std::string>{"cameraExportLostConn-title"});
    EXPECT_TRUE(hdv->lostCameraConnection());
    EXPECT_EQ(camcorder->packetsRecorded(), 21 * stream.size() / 188);
    EXPECT_TRUE(std::filesystem::exists(sent));
    EXPECT_FALSE(camcorder->isTakingInput());
    camcorder->setInputStalled(false);
}

TEST_F(HDVCameraExport, CancellingTheSavePanelLeavesNothingBehindAndAFailedSaveSaysSo)
{
    // A stream file that cannot be written: the error alert, no file, no
    // mixdown left.
    hdv->chosen = folder / "gone/saved.m2t";
    Export(KXCameraExportController::kOptionToFile);
    EXPECT_EQ(services.alerts, std::vector<std::string>{"cameraExportHDVError-title"});
    EXPECT_NE(hdv->lastError(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "gone/saved.m2t"));
    EXPECT_TRUE(CacheIsEmpty());
    EXPECT_FALSE(hdv->isShown());

    hdv->chosen = std::nullopt;
    Export(KXCameraExportController::kOptionToFile);
    EXPECT_EQ(hdv->chooseCalls, 2);
    EXPECT_TRUE(services.alerts.empty());
    EXPECT_TRUE(CacheIsEmpty());
    EXPECT_FALSE(hdv->isShown());
    EXPECT_EQ(camcorder->packetsRecorded(), 0u);
    // The editor has its own movie back.
    ASSERT_TRUE(services.shown);
    EXPECT_EQ(GetMovieDuration(services.shown->KSMovie()), GetMovieDuration(services.Fresh()->KSMovie()));
}

} // namespace

// The file panels as the user meets them: a sheet on the key window, which
// the export waits for; a cancelled sheet chooses nothing and leaves.
class PanelHDVExport : public KXHDVCameraExportController {
public:
    using KXHDVCameraExportController::chooseStreamFile;
};

TEST(HDVCameraExportPanels, TheSaveAndOpenPanelsAreSheetsOnTheKeyWindow)
{
    auto window = LMMake<LMWindow>(LMMakeRect(100, 100, 700, 520), LMTitledWindowMask);
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    auto exporter = LMMake<PanelHDVExport>();
    for (const bool saving : {true, false}) {
        bool sheetSeen = false;
        LMTestInput::later(1.0, [&] {
            LMWindow* sheet = window->attachedSheet();
            sheetSeen = sheet != nullptr && sheet->isSheet();
            if (sheet)
                LMApplication::sharedApplication().endSheet(sheet, LMCancelButton);
            else
                LMApplication::sharedApplication().stopModalWithCode(LMCancelButton);
        });
        EXPECT_FALSE(exporter->chooseStreamFile(saving).has_value()) << (saving ? "save" : "open");
        EXPECT_TRUE(sheetSeen) << (saving ? "the save panel" : "the open panel") << " is no sheet on the key window";
        EXPECT_EQ(window->attachedSheet(), nullptr);
    }
    window->orderOut(nullptr);
}
