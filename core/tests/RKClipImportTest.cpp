// Exploding selected stills and colour clips into ordinary DV clips: the
// frames written, the clips that replace them, nothing done without stills,
// and failures that leave the timeline as it was.
#include "EditTestSupport.h"

#include "core/RKClipImport.h"
#include "core/RKClipFileRef.h"
#include "core/RKUndo.h"
#include "core/RKFilePaths.h"
#include "platform/flint/FLForks.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using edittest::EditTest;

// A draw port that stands for itself; drawing fails for the clips named.
class ExplodeMedia : public coretest::TestMediaLayer {
public:
    std::string failingDrawing;
    int silentFrames = 0;
    int portsOpen = 0;
    RKDVDrawPort* KXInitDrawPort() override
    {
        ++portsOpen;
        // The address of the counter serves as a port that is not null. Nothing in this double
        // reads through it.
        return reinterpret_cast<RKDVDrawPort*>(&portsOpen);
    }
    GWorldPtr drawPortWorld(RKDVDrawPort*) override { return nullptr; }
    bool KXDrawClipFrameIntoPort(_RKClip* clip, int32_t frame, GWorldPtr, bool ignoreCropped) override
    {
        EXPECT_EQ(frame, 0);
        EXPECT_TRUE(ignoreCropped);
        // A clip without a name draws, and an empty failingDrawing lets each named clip of these
        // tests draw as well.
        return clip->name == nullptr || clip->name->utf8() != failingDrawing;
    }
    // The first byte marks the frame as compressed; RKWriteRepeatedDVFrame looks for it, which
    // proves that compression came before writing.
    void KXCompressPort(RKDVDrawPort**, void* frame) override { static_cast<uint8_t*>(frame)[0] = 0x1f; }
    void writeSilentDVFrameAudio(void*) override { ++silentFrames; }
    void KXCleanupDrawPort(RKDVDrawPort** port, void*) override
    {
        // Opening adds one and cleaning up takes one away, so a count of 0 after a command, failed
        // or not, means that no port was left open.
        --portsOpen;
        *port = nullptr;
    }
    _RKClip* KXCreateClip(uint8_t) override { return RKCreateClip(formatId, true); }
};

// Media files made in a folder; each repeated frame is counted.
class ExplodeEffects : public edittest::EditEffects {
public:
    std::string folder;
    int made = 0;
    std::vector<int32_t> written;
    int16_t RKMakeMediaFileForName(LMString* name, FLRef* file, uint32_t, uint32_t fileType) override
    {
        EXPECT_EQ(fileType, FourCC("dvc!"));
        // The running number keeps names apart, so the first file made for a clip S is "S 1.dv".
        // The name is cut off the path again below, because the file is created from its parent
        // folder and leaf name.
        const std::string path = folder + "/" + name->utf8() + " " + std::to_string(++made) + ".dv";
        FLRef parent{};
        FLPathMakeRef(reinterpret_cast<const uint8_t*>(folder.c_str()), &parent, nullptr);
        const std::string leaf = path.substr(folder.size() + 1);
        return FLCreateFileUnicode(&parent, static_cast<uint32_t>(leaf.size()), leaf.c_str(), kFLCatInfoNone, nullptr,
                                   file, nullptr);
    }
    int16_t RKWriteRepeatedDVFrame(int16_t fork, const void* frame, int32_t count) override
    {
        EXPECT_NE(fork, 0);
        EXPECT_EQ(static_cast<const uint8_t*>(frame)[0], 0x1f);
        // One frame is handed over with the number of times to repeat it; only that number is
        // kept, so a still of 30 frames adds a single entry of 30.
        written.push_back(count);
        return noErr;
    }
};

class ExplodeShell : public edittest::EditShell {
public:
    bool cancelProgress = false;
    std::vector<std::string> upperTexts;
    void KXMainProgressSetUpperText(LMString* text) override { upperTexts.push_back(text ? text->utf8() : ""); }
    void KXMainProgressSetValue(double) override {}
    void KXMainProgressUpdateTimeEstimate() override {}
    bool KXMainProgressDidUserCancel() override { return cancelProgress; }
};

class coreExplodeStills : public EditTest {
protected:
    ExplodeShell explodeShell;
    torvel::testsupport::TempFolder folder{"torvel-explode"};
    ExplodeMedia explodeMedia;
    ExplodeEffects explodeEffects;

    void SetUp() override
    {
        EditTest::SetUp();
        // These doubles go in after the base set-up, so that they are the ones in force whatever
        // it has installed.
        RKInstallMediaLayerServices(&explodeMedia);
        RKInstallEffectsServices(&explodeEffects);
        RKInstallShellServices(&explodeShell);
        explodeEffects.folder = folder.path();
    }

    void TearDown() override
    {
        EditTest::TearDown();
        // Exploded clips point at file records, so the records are disposed only after the base
        // tear-down has run.
        RKDisposeAllClipFileRefs();
    }

    // Gives each clip as name, kind number and in and out points, such as "S:4:0-30" for a still
    // of 30 frames. In these tests 1 is a file clip, 4 a still and 5 a black or colour clip.
    std::string kinds() const
    {
        std::string text;
        for (auto* clip = project->timelineClips; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
            text += (text.empty() ? "" : " ") + clip->name->utf8() + ":" + std::to_string(clip->kind) + ":" +
                    std::to_string(clip->inPoint) + "-" + std::to_string(clip->outPoint);
        return text;
    }
};

TEST_F(coreExplodeStills, StillsAndColourClipsBecomeDVClipsOfTheirPlayedLength)
{
    add(&project->timelineClips, "A", 0, 40, 100, true);
    addKind(&project->timelineClips, "S", kRKStillClip, 30, true);
    _RKClip* colour = addKind(&project->timelineClips, "C", kRKBlackClip, 20, true);
    RKMakeColorClip(colour);
    // The name is set once more after the clip becomes a colour clip, because the expected texts
    // look for C.
    RKSetClipName(LMString::string("C").get(), colour);
    addKind(&project->timelineClips, "K", kRKBlackClip, 10, true);
    RKRecordUndoStep(40);
    RKExplodeSelectedStills(false);
    // All four clips are selected, but only the still and the colour clip turn into kind 1. A is
    // already a file clip, and the plain black K has the same kind number as C yet stays black.
    EXPECT_EQ(kinds(), "A:1:0-40 S:1:0-30 C:1:0-20 K:5:0-10");
    EXPECT_EQ(explodeEffects.written, (std::vector<int32_t>{30, 20}));
    // Silence is written into the frame once for each exploded clip, before the frame is repeated,
    // not once for each frame on disk.
    EXPECT_EQ(explodeMedia.silentFrames, 2);
    EXPECT_EQ(explodeMedia.portsOpen, 0);
    auto* still = static_cast<_RKClip*>(project->timelineClips->next);
    // The new clip takes over the selection of the still it replaces, and its file is closed again
    // by the time the command returns.
    EXPECT_TRUE(still->selected);
    ASSERT_NE(still->clipFileRef, nullptr);
    EXPECT_EQ(still->clipFileRef->fileType, FourCC("dvc!"));
    EXPECT_EQ(still->clipFileRef->openCount, 0);

    RKUndoLastEdit();
    EXPECT_EQ(kinds(), "A:1:0-40 S:4:0-30 C:5:0-20 K:5:0-10");
}

TEST_F(coreExplodeStills, ASelectionWithoutStillsChangesNothingAndLeavesNoStep)
{
    add(&project->timelineClips, "A", 0, 40, 100, true);
    const int16_t level = RKGetUndoLevel();
    // The caller records the step and the command takes it back when there is nothing to explode.
    // The level was read before recording, so equality means that no empty step remains to be
    // undone.
    RKRecordUndoStep(40);
    RKExplodeSelectedStills(false);
    EXPECT_EQ(RKGetUndoLevel(), level);
    EXPECT_EQ(kinds(), "A:1:0-40");
    EXPECT_EQ(explodeEffects.made, 0);
}

TEST_F(coreExplodeStills, AFailedDrawingOrACancelLeavesTheStillWhereItWas)
{
    struct Case {
        const char* what;
        bool failDrawing;
        bool cancel;
        RKFailureMode expected;
    };
    const Case cases[] = {
        {"the drawing fails", true, false, kRKBadArgumentFailure},
        {"the user cancels", false, true, kRKUserCancelledFailure},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        addKind(&project->timelineClips, "S", kRKStillClip, 30, true);
        explodeMedia.failingDrawing = each.failDrawing ? "S" : "";
        explodeShell.cancelProgress = each.cancel;
        // This value stays if nothing is raised, so a command that wrongly succeeds fails the
        // comparison below.
        RKFailureMode failure = kRKNoFailureClass;
        try {
            RKExplodeSelectedStills(true);
        } catch (const RKException& caught) {
            failure = caught.failureMode;
        }
        EXPECT_EQ(failure, each.expected);
        EXPECT_EQ(kinds(), "S:4:0-30");
        EXPECT_EQ(explodeMedia.portsOpen, 0);
        // Both failures strike before a frame reaches the file, and the still keeps its place
        // because it is replaced only once its media has been written.
        EXPECT_TRUE(explodeEffects.written.empty());
        RKDisposeClipList(&project->timelineClips);
    }
}

} // namespace

// ---- Converting a movie into the project's Media folder --------------------

namespace {

// An export that writes part of its file, then answers as it is told.
class ConversionMedia : public coretest::TestMediaLayer {
public:
    OSErr answer = noErr;
    std::string writtenTo;
    FLRef target{};
    void setMovieProgressProc(Movie, MovieProgressUPP, long) override {}
    void setMovieActive(Movie, bool) override {}
    OSErr newDataReferenceForFile(const FLRef* file, Handle* dataRef, OSType* dataRefType) override
    {
        // The conversion call receives only a handle, so the file is remembered here for it. This
        // call therefore has to come first.
        target = *file;
        *dataRef = NewHandle(0);
        *dataRefType = FourCC("alis");
        return noErr;
    }
    OSErr convertMovieToDataRef(Movie, Track, Handle, OSType, OSType, OSType, int32_t, ComponentInstance) override
    {
        EXPECT_TRUE(RKPathOfRef(&target, &writtenTo));
        // Part of the file is on disk before the answer is given, even when that answer is an
        // error. A failed conversion thus really has something to clean up.
        std::ofstream(writtenTo, std::ios::binary) << std::string(4096, 'x');
        return answer;
    }
    // Answers that the movie has no track of the kind asked for.
    Track movieIndTrackType(Movie, int32_t, OSType, int32_t) override { return nullptr; }
};

class ConversionShell : public coretest::TestShell {
public:
    LMRef<LMString> pathForFLRef(const FLRef* file) override
    {
        std::string path;
        return RKPathOfRef(file, &path) ? LMString::string(path) : nullptr;
    }
    bool makeFLRef(LMString* path, FLRef* ref) override
    {
        return path && FLPathMakeRef(reinterpret_cast<const uint8_t*>(path->utf8().c_str()), ref, nullptr) == noErr;
    }
};

class coreMovieConversion : public coretest::CoreTest {
protected:
    torvel::testsupport::TempFolder folder{"torvel-conversion"};
    ConversionMedia conversionMedia;
    ConversionShell conversionShell;

    void SetUp() override
    {
        CoreTest::SetUp();
        // Converted movies are written to the shell's Media folder, which here is the temporary
        // one, so the count at the end sees each file left behind.
        conversionShell.mediaFolder = folder.path();
        RKInstallMediaLayerServices(&conversionMedia);
        RKInstallShellServices(&conversionShell);
    }
};

TEST_F(coreMovieConversion, AFailedOrCancelledConversionLeavesNoFileBehind)
{
    const OSErr answers[] = {noErr, paramErr, userCanceledErr, dskFulErr};
    for (const OSErr answer : answers) {
        SCOPED_TRACE(answer);
        conversionMedia.answer = answer;
        // Cleared for each round, so that a path found afterwards proves that the export ran this
        // time and was not skipped.
        conversionMedia.writtenTo.clear();
        LMRef<LMURL> url = LMURL::fileURLWithPath("/elsewhere/Holiday.mp4");
        FLRef destination{};
        // The movie is only an address that is not null, and the source file need not exist, since
        // the double writes its own bytes and never reads either.
        const OSErr status = RKConvertMovieFile(reinterpret_cast<Movie>(&conversionMedia), url.get(), FLRef{},
                                                &destination, 0, 1, FourCC("dvc!"), nullptr);
        // The status comes back unchanged, so the caller can tell a cancel from a full disk. The
        // file itself may exist only after noErr.
        EXPECT_EQ(status, answer);
        ASSERT_FALSE(conversionMedia.writtenTo.empty());
        EXPECT_EQ(std::filesystem::exists(conversionMedia.writtenTo), answer == noErr);
    }
    // Only the one good conversion is in the Media folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
              1);
}

} // namespace
