// Clip cells and their records: the base and video keys, the media file of a
// record and the names that are refused, refused records that cost only
// themselves, the disposal watch and the volume state around a drag, clip
// movies made on demand, and the cell repository.
#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXMarker.h"
#include "timeline/KXMarkerController.h"
#include "timeline/KXTimelineAudioClipCell.h"
#include "timeline/KXTimelineTransitionCell.h"
#include "timeline/KXVideoClipCell.h"
#include "timeline/tests/RecordServices.h"

#include "core/RKClipFileRef.h"
#include "core/RKProject.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/FilePath.h"
#include "shell/KXProject.h"
#include "shell/tests/ProjectTestSupport.h"
#include "timeline/KXClipRecordValues.h"
#include "timeline/KXTimelineSnapping.h"

#include "audio/KXWaveCache.h"
#include "core/KXNotificationsBridge.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMImage.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXPreferences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

LMRef<LMNumber> N(int64_t value)
{
    return LMNumber::numberWithInteger(value);
}

LMRef<LMString> S(std::string_view text)
{
    return LMString::string(text);
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ClipRecordTest : public ::testing::Test {
protected:
    timelinetest::RecordServices services;
    _RKProject* project = RKGetProject();
    fs::path root;
    fs::path media;

    void SetUp() override
    {
        ShellTest::clearProject(project);
        // File records of earlier tests go, as they go when a project
        // closes: a new file on a reused inode would find their frame counts.
        RKDisposeAllClipFileRefs();
        project->videoStandard = 1;
        root = fs::path(::testing::TempDir()) / ("cliprecords-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        ASSERT_TRUE(KXProject::createProjectInDirectory(
            LMURL::fileURLWithPath((root / "Trip.TorvelProject").string()).get()));
        media = root / "Trip.TorvelProject" / "Media";
        fs::create_directories(media);
        touch(media / "Sunset.dv", "sunset");
    }
    void TearDown() override
    {
        ShellTest::clearProject(project);
        KXCellRepository::freeCellsAndResetRepository();
        RKDisposeAllClipFileRefs();
        KXProject::projectFolderPath(nullptr);
        fs::remove_all(root);
    }

    // A cell read here whose record is in no list: its record goes into the
    // trash list, which the test's end empties.
    template <class Cell>
    LMRef<Cell> kept(LMRef<Cell> cell)
    {
        if (cell && cell->rkClip())
            RKAppendClip(&project->videoTrashClips, cell->rkClip());
        return cell;
    }

    static void touch(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // A video record of the kind over the media file (none: no file).
    static LMRef<LMMutableDictionary> videoRecord(const char* name, int64_t kind, const char* file = nullptr)
    {
        auto record = LMMutableDictionary::dictionary();
        record->setObject(S("4"), "version");
        record->setObject(S(name), "name");
        record->setObject(S("video"), "class");
        record->setObject(N(kind), "type");
        if (file)
            record->setObject(S(file), "file");
        return record;
    }

    // The failure the cell's reader raises, or "" when it reads.
    std::string readFailure(LMDictionary* record)
    {
        try {
            KXVideoClipCell::cellWithPropertyList(record, project);
        } catch (const LMException& failure) {
            return failure.reason() ? failure.reason()->utf8() : std::string("(no reason)");
        }
        return {};
    }

    static std::string fileName(_RKClip* clip)
    {
        if (!clip || !clip->clipFileRef)
            return {};
        LMRef<LMString> path = FilePath::fullFileNameFromFLRef(&clip->clipFileRef->fileRef);
        return path ? fs::path(path->utf8()).filename().string() : std::string();
    }
};

TEST_F(ClipRecordTest, BaseKeysAreWrittenOnlyWhenTheyCarrySomething)
{
    LMRef<KXVideoClipCell> cell = kept(KXVideoClipCell::cellWithPropertyList(videoRecord("plain", 1).get(), project));
    ASSERT_TRUE(cell);
    _RKClip* clip = cell->rkClip();
    EXPECT_EQ(clip->clipCell, cell.get());
    EXPECT_EQ(KXCellRepository::sharedRepository()->cellForRKClip(clip), cell.get());
    // A record without an identifier takes the project's next one.
    EXPECT_NE(clip->uniqueID, 0u);
    LMRef<KXVideoClipCell> second = kept(KXVideoClipCell::cellWithPropertyList(videoRecord("other", 1).get(), project));
    EXPECT_NE(second->rkClip()->uniqueID, clip->uniqueID);
    EXPECT_EQ(clip->mediaDuration, -1);
    EXPECT_EQ(clip->mediaTimeScale, -1);

    LMRef<LMMutableDictionary> written = cell->objectAsPropertyList();
    for (const char* absent : {"file", "isSelected", "volume", "volumeMarkers", "chapterMarkers", "clipSpeed",
                               "replacedClips", "pluginName", "recordDate", "framesTakenBefore"})
        EXPECT_EQ(written->objectForKey(absent), nullptr) << absent;
    EXPECT_EQ(written->objectForKeyOfClass<LMString>("version")->utf8(), "4");
    EXPECT_EQ(written->objectForKeyOfClass<LMString>("class")->utf8(), "video");
    // A clip not placed on the shelf writes no place.
    clip->shelfX = clip->shelfY = -1;
    EXPECT_EQ(cell->objectAsPropertyList()->objectForKey("shelfX"), nullptr);
    EXPECT_EQ(cell->objectAsPropertyList()->objectForKey("shelfY"), nullptr);

    // Volumes are kept in 256ths; a record's volume saturates to 16 bits and
    // NaN is unity, while negative values within range stay as written.
    struct Case {
        double written;
        int16_t kept;
    };
    for (const Case& c : {Case{0.3, 76}, Case{1.5, 384}, Case{-0.5, -128}, Case{1000.0, 32767},
                          Case{-1000.0, -32768}, Case{std::nan(""), 256}, Case{1e30, 32767}}) {
        LMRef<LMMutableDictionary> record = videoRecord("loud", 1);
        record->setObject(LMNumber::numberWithDouble(c.written), "volume");
        LMRef<KXVideoClipCell> read = kept(KXVideoClipCell::cellWithPropertyList(record.get(), project));
        EXPECT_EQ(read->rkClip()->volume, c.kept) << c.written;
    }
    cell->setVolume(0.3f);
    EXPECT_EQ(cell->volume(), 0.296875f);
    EXPECT_DOUBLE_EQ(LMCast<LMNumber>(cell->objectAsPropertyList()->objectForKey("volume"))->doubleValue(), 0.296875);
}

// An audio record holds its length in whole seconds under "duration", its
// track as 1 (music) or 2 (voice), the trimmed span only when it is set and
// the push pin only when it names a video clip.
TEST_F(ClipRecordTest, AudioRecordKeysKeepTheirStoredForms)
{
    touch(media / "Song.aiff", "song");
    const auto readAudio = [&](LMDictionary* record) {
        LMRef<KXTimelineAudioClipCell> cell = KXTimelineAudioClipCell::cellWithPropertyList(record, project);
        if (cell && cell->audioClip())
            RKAddAudioClipToList(&project->audioTrashClips, cell->audioClip());
        return cell;
    };
    _RKAudioClip* voice = ShellTest::makeAudio("voice", 30, kRKVoiceTrack, 12, 12.97);
    RKAddAudioClipToList(&project->audioTrashClips, voice);
    LMRef<KXTimelineAudioClipCell> cell = KXTimelineAudioClipCell::cellWithAudioClip(voice, nullptr);
    LMRef<LMMutableDictionary> written = cell->objectAsPropertyList();
    EXPECT_EQ(KXRecordInteger(written.get(), "duration", -1), 12);
    EXPECT_EQ(KXRecordInteger(written.get(), "track", -1), 2);
    for (const char* absent : {"durationSeconds", "trimmedStartFrame", "trimmedEndFrame", "pushPins"})
        EXPECT_EQ(written->objectForKey(absent), nullptr) << absent;
    LMRef<KXTimelineAudioClipCell> back = readAudio(written.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->audioClip()->durationSeconds, 12.0);
    EXPECT_EQ(back->audioClip()->track, kRKVoiceTrack);
    EXPECT_EQ(back->audioClip()->startFrame, 12);
    // The seconds are not a media duration: that one comes from the file.
    EXPECT_EQ(back->audioClip()->mediaDuration, -1);

    voice->track = kRKMusicTrack;
    voice->trimmedEndFrame = 300;
    voice->pushPins[0] = {14, 3, 4, 0, 99, 7};
    voice->durationSeconds = -4.0;
    written = cell->objectAsPropertyList();
    EXPECT_EQ(KXRecordInteger(written.get(), "duration", -1), 0);
    EXPECT_EQ(KXRecordInteger(written.get(), "track", -1), 1);
    EXPECT_EQ(KXRecordInteger(written.get(), "trimmedStartFrame", -1), 0);
    EXPECT_EQ(KXRecordInteger(written.get(), "trimmedEndFrame", -1), 300);
    ASSERT_NE(written->objectForKeyOfClass<LMArray>("pushPins"), nullptr);
    back = readAudio(written.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->audioClip()->track, kRKMusicTrack);
    EXPECT_EQ(back->audioClip()->trimmedEndFrame, 300);
    EXPECT_EQ(back->audioClip()->pushPins[0].clipUniqueID, 14u);
    EXPECT_EQ(back->audioClip()->pushPins[0].origPinFrameInVideo, 7);
    cell->unbind();

    // Damaged values: any track but 2 is the music track; a length that is
    // not a finite, positive number of seconds is 0, a huge one is capped;
    // a pin without its original frame reads 0 there.
    struct Case {
        LMRef<LMObject> track, duration;
        RKAudioTrack readTrack;
        double readSeconds;
    };
    const Case cases[] = {
        {N(0), LMNumber::numberWithDouble(std::nan("")), kRKMusicTrack, 0.0},
        {N(3), LMNumber::numberWithDouble(INFINITY), kRKMusicTrack, kKXAudioRecordMaxSeconds},
        {S("2"), LMNumber::numberWithDouble(-INFINITY), kRKVoiceTrack, 0.0},
        {LMArray::array(), S("7.9 seconds"), kRKMusicTrack, 7.0},
        {N(2), LMNumber::numberWithDouble(1e300), kRKVoiceTrack, kKXAudioRecordMaxSeconds},
    };
    for (const Case& c : cases) {
        auto record = LMMutableDictionary::dictionary();
        record->setObject(S("audio"), "class");
        record->setObject(S("Song.aiff"), "file");
        record->setObject(c.track, "track");
        record->setObject(c.duration, "duration");
        auto pin = LMMutableDictionary::dictionary();
        pin->setObject(N(5), "clipUID");
        record->setObject(LMArray::arrayWithObjects({pin}), "pushPins");
        LMRef<KXTimelineAudioClipCell> read = readAudio(record.get());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->audioClip()->track, c.readTrack);
        EXPECT_EQ(read->audioClip()->durationSeconds, c.readSeconds);
        EXPECT_EQ(read->audioClip()->pushPins[0].clipUniqueID, 5u);
        EXPECT_EQ(read->audioClip()->pushPins[0].origPinFrameInVideo, 0);
    }

    // The media file keeps its host type code across a save and reopen, read
    // through a link; an unknown one stays unknown. A protected song
    // stays protected, so the share window still refuses it.
    touch(media / "Bought.m4a", "song");
    touch(media / "Untyped", "noise");
    touch(media / "Plain.aiff", "noise");
    fs::create_symlink("Bought.m4a", media / "Link.m4a");
    const auto setType = [&](const char* name, OSType type) {
        FLRef ref{};
        Boolean isFolder = false;
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const std::uint8_t*>((media / name).c_str()), &ref, &isFolder), noErr);
        FLCatalogInfo info{};
        ASSERT_EQ(FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr), noErr);
        info.deskInfo.file.fileType = type;
        ASSERT_EQ(FLSetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info), noErr);
    };
    setType("Bought.m4a", 'm4p ');
    EXPECT_FALSE(RKAudioListHasProtectedFile(project->audioTrashClips));
    const std::pair<const char*, OSType> types[] = {
        {"Untyped", '????'}, {"Plain.aiff", 'AIFF'}, {"Link.m4a", 'm4p '}, {"Bought.m4a", 'm4p '}};
    for (const auto& [file, type] : types) {
        auto record = LMMutableDictionary::dictionary();
        record->setObject(S("audio"), "class");
        record->setObject(S(file), "file");
        LMRef<KXTimelineAudioClipCell> read = readAudio(record.get());
        ASSERT_TRUE(read && read->audioClip()->clipFile) << file;
        EXPECT_EQ(read->audioClip()->clipFile->fileType, type) << file;
    }
    EXPECT_TRUE(RKAudioListHasProtectedFile(project->audioTrashClips));
}

// The track cell of an audio clip follows what the core says of its clip:
// an invalidated waveform loses both its files, the movie and the snap
// points; a changed file resets the images after the delay, an import at
// once; another clip's address or 0 changes nothing. Only the snap points
// inside the audible part are offered, as timeline frames.
TEST_F(ClipRecordTest, AudioTrackCellFollowsItsClipAndOffersItsQuietFrames)
{
    struct Monitor : KXIdleMainWindowServices {
        bool playing = false;
        bool monitorIsPlaying() override { return playing; }
        float monitorRate() override { return 1.0f; }
        void setMonitorRate(float) override {}
        void scrubberMoveInDirection(char16_t, int32_t) override {}
        void beginMicListener() override {}
        void endMicListener() override {}
        bool isHighDefinitionFormat() override { return false; }
        LMRef<LMString> currentVideoFormatName() override { return nullptr; }
        void monitorStart(LMObject*) override {}
        void monitorStop(LMObject*) override {}
    } monitor;
    KXInstallMainWindowServices(&monitor);
    struct Uninstall {
        ~Uninstall() { KXInstallMainWindowServices(nullptr); }
    } uninstall;
    touch(media / "Song.aiff", "song");
    auto record = LMMutableDictionary::dictionary();
    record->setObject(S("audio"), "class");
    record->setObject(S("Song.aiff"), "file");
    LMRef<KXTimelineAudioClipCell> cell = KXTimelineAudioClipCell::cellWithPropertyList(record.get(), project);
    ASSERT_TRUE(cell && cell->audioClip());
    _RKAudioClip* clip = cell->audioClip();
    RKAddAudioClipToList(&project->audioTrashClips, clip);
    LMRef<KXAudioClipTrackCell> track = LMAdopt(new KXAudioClipTrackCell(cell.get()));
    const fs::path wvf = KXWaveCache::getWaveformCachedFileName(clip)->utf8();
    const fs::path snp = KXWaveCache::getSnapCacheFileName(clip)->utf8();
    const auto writeFiles = [&] {
        fs::create_directories(wvf.parent_path());
        const std::vector<uint32_t> pixels(40 * 29, 0xff452661u);
        LMRef<LMData> png = LMImage::imageWithPixels(pixels.data(), 40, 29, 40 * 4)->PNGRepresentation();
        ASSERT_TRUE(png);
        std::ofstream(wvf, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->length()));
        std::ofstream out(snp, std::ios::binary);
        const uint32_t words[] = {6, 10, 100, 500, 49, 50, 400};
        for (uint32_t w : words) {
            const char bytes[] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
            out.write(bytes, 4);
        }
    };
    writeFiles();
    ASSERT_NE(track->getWaveformImageHiRes(), nullptr);
    clip->startFrame = 1000;
    clip->inPoint = 50;
    clip->outPoint = 400;
    std::vector<KXSnapLocation> snaps;
    track->addWaveSnapLocs(&snaps, LMMakeRect(0, 20, 500, 40));
    ASSERT_EQ(snaps.size(), 3u);
    const int32_t frames[] = {1100, 1050, 1400};
    for (size_t i = 0; i < snaps.size(); ++i) {
        EXPECT_EQ(snaps[i].frame, frames[i]);
        EXPECT_EQ(snaps[i].top, 40.0f);
        EXPECT_EQ(snaps[i].bottom, 40.0f);
    }

    cell->setMovie(S("movie").get());
    for (uintptr_t other : {uintptr_t{0}, reinterpret_cast<uintptr_t>(clip) + 8}) {
        KXPostWaveformInvalidated(other);
        EXPECT_TRUE(fs::exists(wvf) && fs::exists(snp) && cell->hasMovie()) << other;
    }
    KXPostWaveformInvalidated(reinterpret_cast<uintptr_t>(clip));
    EXPECT_FALSE(fs::exists(wvf));
    EXPECT_FALSE(fs::exists(snp));
    EXPECT_FALSE(cell->hasMovie());
    // The images stay until the next reset; the snap points are read again.
    EXPECT_TRUE(track->hasWaveformImages());
    ASSERT_NE(track->getWaveSnapLocs(), nullptr);
    EXPECT_TRUE(track->getWaveSnapLocs()->empty());

    KXPreferences::setShowWaveforms(false);
    EXPECT_EQ(KXAudioClipTrackCell::getResetWaveformsDelayTime(), 30.0);
    KXPreferences::setShowWaveforms(true);
    EXPECT_EQ(KXAudioClipTrackCell::getResetWaveformsDelayTime(), 0.5);
    monitor.playing = true;
    EXPECT_EQ(KXAudioClipTrackCell::getResetWaveformsDelayTime(), 3.0);
    track->resetWaveforms();
    EXPECT_TRUE(track->hasWaveformImages()) << "a reset while the monitor plays waits";
    monitor.playing = false;

    KXPostClipFileRefUpdated(reinterpret_cast<uintptr_t>(clip) + 8);
    KXPostClipFileRefUpdated(reinterpret_cast<uintptr_t>(clip));
    EXPECT_TRUE(track->hasWaveformImages()) << "the reset waits for its delay";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (track->hasWaveformImages() && std::chrono::steady_clock::now() < deadline)
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.1).get());
    EXPECT_FALSE(track->hasWaveformImages());

    writeFiles();
    LMNotificationCenter::defaultCenter().postNotificationName(
        "AudioClipImported", LMNumber::numberWithInteger(reinterpret_cast<intptr_t>(clip)));
    EXPECT_TRUE(track->hasWaveformImages()) << "an import resets at once from the kept file";
    ASSERT_NE(track->getWaveSnapLocs(), nullptr);
    EXPECT_EQ(track->getWaveSnapLocs()->size(), 6u);
    KXPreferences::setShowWaveforms(false);
}

// Whether a clip's media shows a waveform, by its file's type as the cell
// first sees it and as the type changes afterwards (no reset between).
TEST_F(ClipRecordTest, AudioTrackCellSupportsWavesByTheFilesType)
{
    touch(media / "Song.aiff", "song");
    constexpr OSType none = 0, unknown = FourCC("????"), aiff = FourCC("AIFF"), wave = FourCC("WAVE"),
                     song = FourCC("m4p ");
    struct Case {
        const char* what;
        bool file;
        std::vector<std::pair<OSType, bool>> typesThenAnswers;
    };
    const Case cases[] = {
        {"no file", false, {{none, false}}},
        {"a protected song", true, {{song, true}}},
        {"a known type", true, {{aiff, true}}},
        {"an unknown type, then known, then unknown again", true, {{unknown, false}, {aiff, true}, {unknown, true}}},
        {"type 0, then known", true, {{none, false}, {none, false}, {wave, true}}},
    };
    for (const Case& c : cases) {
        auto record = LMMutableDictionary::dictionary();
        record->setObject(S("audio"), "class");
        record->setObject(S("tune"), "name");
        if (c.file)
            record->setObject(S("Song.aiff"), "file");
        LMRef<KXTimelineAudioClipCell> cell = KXTimelineAudioClipCell::cellWithPropertyList(record.get(), project);
        ASSERT_TRUE(cell && cell->audioClip()) << c.what;
        _RKAudioClip* clip = cell->audioClip();
        RKAddAudioClipToList(&project->audioTrashClips, clip);
        ASSERT_EQ(clip->clipFile != nullptr, c.file) << c.what;
        LMRef<KXAudioClipTrackCell> track = LMAdopt(new KXAudioClipTrackCell(cell.get()));
        for (auto [type, answer] : c.typesThenAnswers) {
            if (clip->clipFile)
                clip->clipFile->fileType = type;
            EXPECT_EQ(track->supportsWaves(), answer) << c.what << " " << type;
        }
    }
}

TEST_F(ClipRecordTest, RefusedRecordsGiveTheirMessagesAndLeaveNothingBehind)
{
    auto shortSliders = videoRecord("blurred", 6);
    shortSliders->setObject(S("no such effect"), "pluginName");
    shortSliders->setObject(N(105), "pluginType");
    shortSliders->setObject(LMArray::arrayWithObjects({LMNumber::numberWithDouble(0.5)}), "filterSliderValues");
    auto badMarker = videoRecord("marked", 1);
    badMarker->setObject(LMArray::arrayWithObjects({S("not a marker")}), "volumeMarkers");
    timelinetest::addPlugin("Blur", 105);
    struct Case {
        LMRef<LMDictionary> record;
        std::string message;
    };
    const std::vector<Case> cases = {
        {videoRecord("zero", 0), "can't parse project - no/invalid clipType for zero"},
        {videoRecord("seven", 7), "can't parse project - no/invalid clipType for seven"},
        {[] {
             auto r = videoRecord("untyped", 1);
             r->removeObjectForKey("type");
             return LMRef<LMDictionary>(r);
         }(),
         "can't parse project - no/invalid clipType for untyped"},
        {badMarker, "can't init KXMarker; bad object:not a marker"},
    };
    const size_t before = KXCellRepository::sharedRepository()->count();
    for (const Case& c : cases)
        EXPECT_EQ(readFailure(const_cast<LMDictionary*>(c.record.get())), c.message);
    // Too few slider values refuse the record rather than read past them.
    EXPECT_NE(readFailure(shortSliders.get()), "");
    EXPECT_EQ(KXCellRepository::sharedRepository()->count(), before);
    try {
        KXVideoClipCell::cellWithPropertyList(LMArray::array().get(), project);
        ADD_FAILURE() << "an array was read as a clip";
    } catch (const LMException& failure) {
        EXPECT_EQ(failure.reason()->utf8(), "plist is not a dictionary, or newProj==nil, can't make RKClip.");
    }
    // Kind 262 reads as 6; a type is taken in its low 8 bits.
    LMRef<KXVideoClipCell> wide = kept(KXVideoClipCell::cellWithPropertyList(videoRecord("wide", 262).get(), project));
    EXPECT_EQ(wide->rkClip()->kind, kRKPanZoomClip);
}

// A black or colour clip whose colour is missing, too short or not a list
// is read as a black clip of its own kind: refusing it made the whole
// project report clips that could not be read.
TEST_F(ClipRecordTest, BlackClipsWithoutAUsableColourAreReadAsBlack)
{
    struct Case {
        const char* name;
        LMRef<LMObject> colour; // null: no colour at all
        bool colourClip;
        _RKClipColor read;
    };
    const std::vector<Case> cases = {
        {"no colour", nullptr, false, {0, 0, 0}},
        {"two values", LMArray::arrayWithObjects({N(1), N(2)}), true, {0, 0, 0}},
        {"empty", LMArray::array(), false, {0, 0, 0}},
        {"a string", S("65535 0 0"), true, {0, 0, 0}},
        {"three values", LMArray::arrayWithObjects({N(65535), N(32768), N(1)}), true, {65535, 32768, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = videoRecord(c.name, 5);
        record->removeObjectForKey("solidColorClipColor");
        if (c.colour)
            record->setObject(c.colour.get(), "solidColorClipColor");
        if (c.colourClip)
            record->setObject(LMNumber::numberWithBool(true), "isFullColorClip");
        LMRef<KXVideoClipCell> cell = kept(KXVideoClipCell::cellWithPropertyList(record.get(), project));
        _RKClip* clip = cell->rkClip();
        EXPECT_EQ(clip->kind, kRKBlackClip);
        EXPECT_EQ(clip->color.red, c.read.red);
        EXPECT_EQ(clip->color.green, c.read.green);
        EXPECT_EQ(clip->color.blue, c.read.blue);
        EXPECT_EQ((clip->clipFlags & kRKClipIsFullColorClip) != 0, c.colourClip);
    }
}

TEST_F(ClipRecordTest, ChapterMarkersReadOutOfOrderAreSorted)
{
    auto record = videoRecord("chaptered", 262);
    auto markers = LMMutableArray::array();
    for (int location : {50, 10, 30}) {
        auto marker = LMMutableDictionary::dictionary();
        marker->setObject(N(location), "location");
        marker->setObject(S("at " + std::to_string(location)), "title");
        markers->addObject(marker);
    }
    record->setObject(markers, "chapterMarkers");
    LMRef<KXVideoClipCell> cell = kept(KXVideoClipCell::cellWithPropertyList(record.get(), project));
    LMMutableArray* read = cell->rkClip()->chapterMarkers;
    ASSERT_EQ(read->count(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(KXChapterMarkerAt(read, i)->title()->utf8(), "at " + std::to_string(10 + 20 * i));
}

// Another program's file, or a damaged one, may list a clip's volume
// markers out of order or hide a marker that starts no ramp. The envelope
// editor counts on the order and maps a handle back to the clip's marker by
// counting the markers that show: read as they stand, a click on one handle
// dragged a hidden marker instead and removed the clicked one as "passed".
TEST_F(ClipRecordTest, VolumeMarkersReadOutOfOrderOrHiddenWithoutARampAreMadeWhole)
{
    struct Stored {
        int location;
        double volume;
        unsigned flags;
    };
    constexpr unsigned H = kKXMarkerHidden, R = kKXMarkerRampStart;
    auto record = videoRecord("enveloped", 262);
    auto markers = LMMutableArray::array();
    for (Stored m : {Stored{200, 1.0, 0}, Stored{50, 0.5, H}, Stored{150, 0.5, R | H}, Stored{100, 0.5, 0}}) {
        auto marker = LMMutableDictionary::dictionary();
        marker->setObject(N(m.location), "location");
        marker->setObject(LMNumber::numberWithDouble(m.volume), "volume");
        marker->setObject(N(m.flags), "flags");
        markers->addObject(marker);
    }
    record->setObject(markers, "volumeMarkers");
    LMRef<KXVideoClipCell> cell = kept(KXVideoClipCell::cellWithPropertyList(record.get(), project));
    LMMutableArray* read = cell->rkClip()->volumeMarkers;
    ASSERT_EQ(read->count(), 4u);
    const std::pair<int32_t, uint32_t> expected[] = {{50, 0}, {100, 0}, {150, R | H}, {200, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(KXMarkerAt(read, i)->location(), expected[i].first) << i;
        EXPECT_EQ(KXMarkerAt(read, i)->flags(), expected[i].second) << i;
    }
}

TEST_F(ClipRecordTest, ProjectReaderDropsOnlyTheRefusedRecords)
{
    auto list = LMMutableArray::array();
    list->addObject(videoRecord("first", 1, "Sunset.dv"));
    list->addObject(videoRecord("bad kind", 9));
    list->addObject(videoRecord("gone", 1, "gone.dv"));
    list->addObject(videoRecord("last", 1));
    KXProject::initCliplist(&project->shelfClips, list.get(), project);
    EXPECT_EQ(ShellTest::names(project->shelfClips, false), (std::vector<std::string>{"first", "last"}));
    // The missing file is reported by name.
    ASSERT_FALSE(services.shell.alerts.empty());
    EXPECT_EQ(services.shell.alerts.back(), "cantOpen:gone.dv");
    EXPECT_EQ(fileName(project->shelfClips), "Sunset.dv");
}

TEST_F(ClipRecordTest, MediaFileNamesAreResolvedInsideTheMediaFolderOnly)
{
    // An old name with a slash gives its file the dashed name.
    fs::create_directories(media / "Beach");
    touch(media / "Beach" / "Sunset.dv", "beach sunset");
    LMRef<KXVideoClipCell> beach =
        kept(KXVideoClipCell::cellWithPropertyList(videoRecord("beach", 1, "Beach/Sunset.dv").get(), project));
    ASSERT_TRUE(beach);
    EXPECT_EQ(fileName(beach->rkClip()), "Beach-Sunset.dv");
    EXPECT_EQ(readText(media / "Beach-Sunset.dv"), "beach sunset");
    EXPECT_FALSE(fs::exists(media / "Beach" / "Sunset.dv"));
    EXPECT_EQ(beach->objectAsPropertyList()->objectForKeyOfClass<LMString>("file")->utf8(), "Beach-Sunset.dv");

    // Never over a file of the dashed name: the clip keeps the file it names.
    fs::create_directories(media / "Park");
    touch(media / "Park" / "Swing.dv", "park swing");
    touch(media / "Park-Swing.dv", "another clip");
    LMRef<KXVideoClipCell> park =
        kept(KXVideoClipCell::cellWithPropertyList(videoRecord("park", 1, "Park/Swing.dv").get(), project));
    ASSERT_TRUE(park);
    EXPECT_EQ(readText(media / "Park-Swing.dv"), "another clip");
    EXPECT_EQ(readText(media / "Park" / "Swing.dv"), "park swing");

    // A rename that fails (the dashed name is one byte too long for the file
    // system) goes on with the old name: the clip keeps its file.
    const std::string longName(251, 'n');
    fs::create_directories(media / "Trip");
    touch(media / "Trip" / longName, "long");
    LMRef<KXVideoClipCell> trip =
        kept(KXVideoClipCell::cellWithPropertyList(videoRecord("trip", 1, ("Trip/" + longName).c_str()).get(), project));
    ASSERT_TRUE(trip);
    EXPECT_EQ(fileName(trip->rkClip()), longName);
    EXPECT_EQ(readText(media / "Trip" / longName), "long");

    // Names that leave the Media folder are refused and touch nothing.
    touch(root / "outside.dv", "not the project's");
    fs::create_symlink(root / "outside.dv", media / "link.dv");
    fs::create_directories(root / "x");
    // Nor is anything but a plain file: a pipe, a folder, or an old name of
    // a folder (which is not given the dashed name either).
    ASSERT_EQ(::mkfifo((media / "pipe.dv").c_str(), 0600), 0);
    fs::create_directories(media / "Old" / "Folder");
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    for (const char* name : {"../x", "/etc/passwd", "..", ".", "", "a//b.dv", "../outside.dv", "link.dv",
                             "Beach/../../outside.dv", "pipe.dv", "Old", "Old/Folder"}) {
        EXPECT_EQ(readFailure(videoRecord("escape", 1, name).get()), "can't parse project - unable to make FLRef. (-50)")
            << name;
    }
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(readText(root / "outside.dv"), "not the project's");

    // A missing file is reported and the record dropped; "___" is missing too.
    services.shell.alerts.clear();
    EXPECT_FALSE(kept(KXVideoClipCell::cellWithPropertyList(videoRecord("gone", 1, "gone.dv").get(), project)));
    EXPECT_FALSE(kept(KXVideoClipCell::cellWithPropertyList(videoRecord("unnamed", 1, "___").get(), project)));
    EXPECT_EQ(services.shell.alerts, (std::vector<std::string>{"cantOpen:gone.dv", "cantOpen:___"}));
}

// An audio record whose "file" would reach outside the Media folder is a
// missing file: no cell, the record made for it disposed of, the user told
// by the name's last component, nothing outside touched; an old name with a
// slash still gets its dashed file.
TEST_F(ClipRecordTest, AudioRecordsNamingFilesOutsideTheMediaFolderAreMissingFiles)
{
    touch(root / "outside.aiff", "not the project's");
    fs::create_symlink(root / "outside.aiff", media / "link.aiff");
    ASSERT_EQ(::mkfifo((media / "pipe.aiff").c_str(), 0600), 0);
    fs::create_directories(media / "Old" / "Folder");
    fs::create_directories(media / "Band");
    touch(media / "Band" / "Song.aiff", "band song");
    const auto audioRecord = [](const char* file) {
        auto record = LMMutableDictionary::dictionary();
        record->setObject(S("audio"), "class");
        record->setObject(S("tune"), "name");
        record->setObject(S(file), "file");
        return record;
    };
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    struct Case {
        const char* file;
        const char* told;
    };
    const Case cases[] = {
        {"../outside.aiff", "outside.aiff"}, {"/etc/passwd", "passwd"},  {"..", ".."},
        {"Band/../../outside.aiff", "outside.aiff"}, {"a//b.aiff", "b.aiff"}, {"", ""},
        {"link.aiff", "link.aiff"},          {"pipe.aiff", "pipe.aiff"}, {"Old", "Old"},
    };
    for (const Case& c : cases) {
        services.shell.alerts.clear();
        LMRef<KXTimelineAudioClipCell> cell;
        EXPECT_NO_THROW(cell = KXTimelineAudioClipCell::cellWithPropertyList(audioRecord(c.file).get(), project))
            << c.file;
        EXPECT_FALSE(cell) << c.file;
        EXPECT_EQ(services.shell.alerts, std::vector<std::string>{std::string("cantOpen:") + c.told}) << c.file;
    }
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(readText(root / "outside.aiff"), "not the project's");

    LMRef<KXTimelineAudioClipCell> band =
        KXTimelineAudioClipCell::cellWithPropertyList(audioRecord("Band/Song.aiff").get(), project);
    ASSERT_TRUE(band && band->audioClip() && band->audioClip()->clipFile);
    RKAddAudioClipToList(&project->audioTrashClips, band->audioClip());
    EXPECT_EQ(readText(media / "Band-Song.aiff"), "band song");
    EXPECT_EQ(band->objectAsPropertyList()->objectForKeyOfClass<LMString>("file")->utf8(), "Band-Song.aiff");
}

TEST_F(ClipRecordTest, RepositoryKeepsOneCellPerRecordAndResetsWithoutFreeingWatchedCells)
{
    KXCellRepository* repository = KXCellRepository::sharedRepository();
    EXPECT_EQ(repository->cellForRKClip(nullptr), nullptr);
    _RKClip* clip = ShellTest::makeClip("clip", 1, kRKFileClip, 0, 50);
    _RKClip* transition = ShellTest::makeClip("dissolve", 2, kRKTransitionClip, 0, 10);
    _RKClip* still = ShellTest::makeClip("still", 3, kRKStillClip, 0, 10);
    KXCommonVideoClipCell* cell = repository->cellForRKClip(clip);
    EXPECT_EQ(repository->cellForRKClip(clip), cell);
    EXPECT_TRUE(LMCast<KXVideoClipCell>(cell));
    EXPECT_TRUE(LMCast<KXTimelineTransitionCell>(repository->cellForRKClip(transition)));
    EXPECT_TRUE(LMCast<KXVideoClipCell>(repository->cellForRKClip(still)));
    _RKAudioClip* audio = ShellTest::makeAudio("song", 4, 0, 0, 2.0);
    EXPECT_EQ(repository->existingCellForRKAudioClip(audio), nullptr);
    const size_t entries = repository->count();
    repository->removeCellForClip(audio);
    EXPECT_EQ(repository->count(), entries);
    KXTimelineAudioClipCell* audioCell = repository->cellForRKAudioClip(audio, nullptr);
    EXPECT_EQ(repository->existingCellForRKAudioClip(audio), audioCell);

    // A reset keeps the watched cell; asking again makes a second cell that
    // takes over the back pointer, and both are unbound when the record goes.
    LMRef<KXCommonVideoClipCell> first(cell);
    KXCellRepository::resetRepository();
    EXPECT_EQ(first->rkClip(), clip);
    KXCommonVideoClipCell* second = KXCellRepository::sharedRepository()->cellForRKClip(clip);
    EXPECT_NE(second, first.get());
    EXPECT_EQ(clip->clipCell, second);
    LMRef<KXCommonVideoClipCell> keepSecond(second);
    DisposeClip(clip);
    EXPECT_EQ(first->rkClip(), nullptr);
    EXPECT_EQ(keepSecond->rkClip(), nullptr);
    EXPECT_EQ(KXCellRepository::sharedRepository()->cellForRKClip(clip == nullptr ? nullptr : nullptr), nullptr);

    // Rebinding to its own record leaves the cell bound but out of the
    // repository until it is entered again.
    KXCommonVideoClipCell* stillCell = KXCellRepository::sharedRepository()->cellForRKClip(still);
    stillCell->setRKClip(still);
    EXPECT_EQ(still->clipCell, stillCell);
    EXPECT_EQ(still->disposalWatchers->count(), 2u); // the cell once, and the one before the reset
    KXCellRepository::sharedRepository()->setCellForClip(stillCell, still);
    EXPECT_EQ(KXCellRepository::sharedRepository()->cellForRKClip(still), stillCell);
    DisposeClip(transition);
    DisposeClip(still);
    DisposeAudioClip(audio);
}

// A cell that reports its end.
class EndingCell : public KXVideoClipCell {
public:
    explicit EndingCell(bool* ended) : mEnded(ended) {}
    ~EndingCell() override { *mEnded = true; }

private:
    bool* mEnded;
};

TEST_F(ClipRecordTest, FreeingTheRepositoryFreesCellsOnlyItHeld)
{
    bool ended = false;
    _RKClip* clip = ShellTest::makeClip("clip", 1, kRKFileClip, 0, 50);
    {
        auto cell = LMMake<EndingCell>(&ended);
        KXCellRepository::sharedRepository()->setCellForClip(cell.get(), clip);
    }
    EXPECT_FALSE(ended);
    KXCellRepository::freeCellsAndResetRepository();
    EXPECT_TRUE(ended);
    DisposeClip(clip);
}

TEST_F(ClipRecordTest, DisposalWatchAndMoviesMadeOnDemand)
{
    // A shelf of a thousand clips opens no movie until one is asked for.
    std::vector<_RKClip*> clips;
    for (int i = 0; i < 1000; ++i) {
        clips.push_back(ShellTest::makeClip("clip", 100 + i, kRKFileClip, 0, 10));
        RKAppendClip(&project->shelfClips, clips.back());
        KXCellRepository::sharedRepository()->cellForRKClip(clips.back());
    }
    EXPECT_EQ(services.media.moviesMade, 0);
    KXCommonVideoClipCell* cell = KXCellRepository::sharedRepository()->cellForRKClip(clips[5]);
    ASSERT_TRUE(cell->movie());
    EXPECT_EQ(cell->movie(), cell->movie());
    EXPECT_EQ(services.media.moviesMade, 1);
    EXPECT_EQ(timelinetest::CountedMovie::live, 1);
    // Another record's disposal leaves the cell bound; its own unbinds it
    // and lets the movie go.
    LMRef<KXCommonVideoClipCell> kept(cell);
    cell->willDisposeOfRKClip(clips[6]);
    EXPECT_EQ(cell->rkClip(), clips[5]);
    RKDisposeClipList(&project->shelfClips);
    EXPECT_EQ(kept->rkClip(), nullptr);
    EXPECT_EQ(kept->movie(), nullptr);
    EXPECT_EQ(timelinetest::CountedMovie::live, 0);
    EXPECT_EQ(KXCellRepository::sharedRepository()->count(), 0u);

    // Binding a still or a filter clip drops the movie even while it
    // renders; a rendering transition keeps it.
    struct Case {
        RKClipKind kind;
        bool keeps;
    };
    for (const Case& c : {Case{kRKStillClip, false}, Case{kRKPanZoomClip, false}, Case{kRKTransitionClip, true}}) {
        _RKClip* rendering = ShellTest::makeClip("rendering", 7, c.kind, 0, 10);
        rendering->runtimeState.flags |= kRKClipRendering;
        LMRef<KXVideoClipCell> bound = KXVideoClipCell::cellWithRKClip(nullptr);
        auto movie = LMMake<timelinetest::CountedMovie>();
        bound->setMovie(movie.get());
        bound->setRKClip(rendering);
        EXPECT_EQ(bound->hasMovie(), c.keeps) << int(c.kind);
        DisposeClip(rendering);
    }
}

TEST_F(ClipRecordTest, VolumeStateAroundADragIsRestoredAndRefittedOnce)
{
    _RKClip* clip = ShellTest::makeClip("clip", 1, kRKFileClip, 0, 100);
    RKAppendClip(&project->timelineClips, clip);
    KXCommonVideoClipCell* cell = KXCellRepository::sharedRepository()->cellForRKClip(clip);
    // Nothing saved: a restore leaves what the edit made.
    cell->saveVolumeStateBeforeEdit();
    EXPECT_EQ(cell->savedMarkerArray(), nullptr);
    clip->volumeMarkers->addObject(LMMake<KXMarker>(20, 0.5f, 0));
    cell->restoreVolumeStateAfterEdit();
    EXPECT_EQ(clip->volumeMarkers->count(), 1u);

    clip->volumeMarkers->removeAllObjects();
    for (auto [location, volume] : {std::pair{0, 1.0f}, std::pair{40, 0.25f}, std::pair{100, 1.0f}})
        clip->volumeMarkers->addObject(LMMake<KXMarker>(location, volume, 0));
    cell->saveVolumeStateBeforeEdit();
    EXPECT_EQ(cell->savedInPoint(), 0);
    EXPECT_EQ(cell->savedOutPoint(), 100);
    // The drag trims the in point in steps and moves markers as it goes.
    clip->inPoint = 10;
    KXMarkerController::adjustVolumeMarkersForNewInPoint(clip, 0);
    clip->inPoint = 30;
    KXMarkerController::adjustVolumeMarkersForNewInPoint(clip, 10);
    cell->restoreVolumeStateAfterEdit();
    EXPECT_EQ(cell->savedMarkerArray(), nullptr);

    // Expected: the saved envelope re-fitted once for the in point 30.
    _RKClip* expected = ShellTest::makeClip("expected", 2, kRKFileClip, 0, 100);
    for (auto [location, volume] : {std::pair{0, 1.0f}, std::pair{40, 0.25f}, std::pair{100, 1.0f}})
        expected->volumeMarkers->addObject(LMMake<KXMarker>(location, volume, 0));
    expected->inPoint = 30;
    KXMarkerController::adjustVolumeMarkersForNewInPoint(expected, 0);
    ASSERT_EQ(clip->volumeMarkers->count(), expected->volumeMarkers->count());
    for (size_t i = 0; i < expected->volumeMarkers->count(); ++i) {
        auto* got = LMCast<KXMarker>(clip->volumeMarkers->objectAtIndex(i));
        auto* want = LMCast<KXMarker>(expected->volumeMarkers->objectAtIndex(i));
        EXPECT_TRUE(got->isIdentical(want)) << i << ": " << got->description() << " vs " << want->description();
    }
    DisposeClip(expected);

    EXPECT_EQ(cell->audioStartFrame(), 0);
    clip->inPoint = 100;
    clip->outPoint = 250;
    EXPECT_EQ(cell->audioEndFrame(), 150);
}

TEST_F(ClipRecordTest, StartPositionSumsThePlayedLengthsBefore)
{
    _RKClip* a = ShellTest::makeClip("a", 1, kRKFileClip, 0, 100);
    _RKClip* b = ShellTest::makeClip("b", 2, kRKFileClip, 0, 100);
    _RKClip* c = ShellTest::makeClip("c", 3, kRKFileClip, 0, 100);
    b->clipSpeed = 1.0f; // double speed: half its frames
    for (_RKClip* clip : {a, b, c})
        RKAppendClip(&project->timelineClips, clip);
    KXCellRepository* repository = KXCellRepository::sharedRepository();
    EXPECT_EQ(repository->cellForRKClip(a)->startPos(), 0);
    EXPECT_EQ(repository->cellForRKClip(c)->startPos(), 150);
    EXPECT_EQ(KXVideoClipCell::cellWithRKClip(nullptr)->startPos(), 0);
}

TEST_F(ClipRecordTest, TitleTransitionAndFilterSettingsKeepTheirUnits)
{
    _PluginRec* title = timelinetest::addPlugin("Scrolling Title", 101);
    timelinetest::addPlugin("Cross Dissolve", 103);
    auto record = videoRecord("title", kRKTitleClip);
    record->setObject(S("Scrolling Title"), "pluginName");
    record->setObject(N(101), "pluginType");
    // A font name longer than its field is cut on a character boundary.
    std::string font(254, 'a');
    font += "\xC3\xA9\xC3\xA9"; // two two-byte characters across the 255th byte
    record->setObject(S(font), "titleFontName");
    record->setObject(LMArray::arrayWithObjects({N(65535), N(0), N(1)}), "titleForegroundColor");
    record->setObject(LMArray::arrayWithObjects({N(0), N(0), N(0), N(7)}), "titleBackgroundColor");
    record->setObject(N(127), "titleSpeed");
    record->setObject(N(-20), "titleFontSize");
    LMRef<KXVideoClipCell> cell = kept(KXVideoClipCell::cellWithPropertyList(record.get(), project));
    ASSERT_TRUE(cell);
    const _RKPluginTitleInfo* settings = cell->rkClip()->effect->titleInfo;
    ASSERT_TRUE(settings);
    EXPECT_EQ(cell->rkClip()->effect->plugin, title);
    EXPECT_EQ(std::string(settings->font), std::string(254, 'a'));
    EXPECT_EQ(settings->fore.red, 65535);
    EXPECT_EQ(settings->fore.blue, 1);
    EXPECT_FLOAT_EQ(settings->speed, 127.0f / 255.0f);
    EXPECT_EQ(settings->fontSizeScale, 0.0f);
    EXPECT_FLOAT_EQ(settings->hangTime, 0.35f);
    LMRef<LMMutableDictionary> written = cell->objectAsPropertyList();
    EXPECT_EQ(KXRecordInteger(written.get(), "titleSpeed", 0), 127);
    EXPECT_EQ(written->objectForKeyOfClass<LMString>("pluginName")->utf8(), "Scrolling Title");

    // A transition without a direction gets 4; an unknown plug-in with an
    // index out of range falls back to the first between-clips transition.
    auto transition = videoRecord("fade", kRKTransitionClip);
    transition->setObject(S("Gone Plug-in"), "pluginName");
    transition->setObject(N(103), "pluginType");
    transition->setObject(N(999), "pluginIndex");
    transition->setObject(N(127), "transitionSpeed");
    LMRef<KXTimelineTransitionCell> fade = kept(KXTimelineTransitionCell::cellWithPropertyList(transition.get(), project));
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->rkClip()->effect->transitionInfo->direction, 4);
    EXPECT_EQ(fade->rkClip()->effect->plugin, RKGetPluginByKindAndIndex(103, 0));
    EXPECT_EQ(fade->objectAsPropertyList()->objectForKeyOfClass<LMString>("class")->utf8(), "transition");

    // Fade-in without slider values stays 0.
    timelinetest::addPlugin("Blur", 105);
    auto filter = videoRecord("blur", kRKPanZoomClip);
    filter->setObject(S("Blur"), "pluginName");
    filter->setObject(N(105), "pluginType");
    filter->setObject(N(12), "filterFadeinFrames");
    LMRef<KXVideoClipCell> blurred = kept(KXVideoClipCell::cellWithPropertyList(filter.get(), project));
    ASSERT_TRUE(blurred && blurred->rkClip()->filterEffect);
    EXPECT_EQ(blurred->rkClip()->filterEffect->filterInfo->fadeInFrames, 0);
}

} // namespace
