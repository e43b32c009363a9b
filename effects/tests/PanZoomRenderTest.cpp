// Pan-and-zoom renders: the eased move and the fitted image, one frame on
// the processor and with OpenGL, the scheduling of renders (park and wake,
// cancel, failures, the clip's replacement) over a stub frame step, and
// whole renders into DV files and into movies of projects that are not DV,
// read back with ffprobe and ffmpeg.
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "effects/KXPanZoomMove.h"
#include "effects/KXPanZoomRenderer.h"
#include "effects/RKEffectFrames.h"
#include "effects/RKEffectRender.h"
#include "effects/tests/RenderTestHost.h"
#include "media/KXMovieHelpers.h"
#include "platform/flint/FLFiles.h"
#include "platform/gl/GLImageQuad.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// Checks pan-and-zoom renders from the arithmetic of the move up to the finished files. The
// scheduling tests swap the frame step for a stub that notes frame numbers and drive the
// renderer's timers by hand, so they need no waiting. The file tests leave the real step in place,
// run the main loop until the rendered clip has taken the still's place, and compare decoded
// frames with frames drawn here. The renderer's mode, frame step and list of renders are shared by
// the whole process, so a test sets the mode and stub before its request, and the fixture puts
// them back afterwards.
void RKSetProjectOpen(uint8_t open);

namespace {

namespace fs = std::filesystem;
using torvel::testsupport::RunTool;

// ---- The move ----

TEST(PanZoomMove, EasingCheckpointsAndEnds)
{
    // The expected values follow the fraction n / (frames - 1). Frame 5 of 11 is at 0.5: zooming
    // in squares it to 0.25, zooming out takes its root, about 0.707. With one frame the divisor
    // would be 0, so that case pins the answer to the start.
    struct Case {
        float z0, z1;
        int n, frames;
        double e;
    } cases[] = {
        {1.0f, 2.0f, 0, 11, 0.0},          {1.0f, 2.0f, 10, 11, 1.0},
        {1.0f, 2.0f, 5, 11, 0.25},         // zooming in starts slowly
        {2.0f, 1.0f, 5, 11, std::sqrt(0.5)}, // zooming out starts fast
        {1.5f, 1.5f, 5, 11, 0.25},         // no zoom change eases as a zoom-in
        {1.0f, 2.0f, 0, 1, 0.0},           // one frame: the start
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.e, KXPanZoomEase(c.n, c.frames, c.z0, c.z1), 1e-12) << c.z0 << "→" << c.z1 << " n=" << c.n;

    // The fields are the start x and y, the end x and y, then the start and end zoom.
    const KXPanZoomMove move{10, -20, -30, 40, 1.2f, 1.8f};
    // The end is reached on the last frame, number 49 of 50, and not one frame later.
    const KXPanZoomFramePlace first = KXPanZoomPlaceAt(move, 0, 50), last = KXPanZoomPlaceAt(move, 49, 50);
    // The literal stays a float because the move holds floats: 1.2f widened to double is not 1.2,
    // and EXPECT_DOUBLE_EQ would see the difference.
    EXPECT_DOUBLE_EQ(1.2f, first.zoom);
    EXPECT_DOUBLE_EQ(10, first.x);
    EXPECT_DOUBLE_EQ(-20, first.y);
    EXPECT_DOUBLE_EQ(1.8f, last.zoom);
    EXPECT_DOUBLE_EQ(-30, last.x);
    EXPECT_DOUBLE_EQ(40, last.y);
}

TEST(PanZoomMove, FitLeavesBarsAndPositiveYMovesUp)
{
    // A 2:1 picture in a 720 × 480 frame of pixels 0.9 wide.
    const KXPanZoomFit fit = KXPanZoomFitImage(800, 400, 0.9, 720, 480);
    // The width is counted in frame pixels: 800 / 0.9 is 888.9, rounded to 889. Fitted to 720
    // columns the picture is about 324 rows high, which leaves bars of about 78 rows.
    EXPECT_EQ(889, fit.imageWidth);
    EXPECT_NEAR(0.0, fit.minX, 0.6);
    EXPECT_NEAR(720.0, fit.maxX, 0.6);
    EXPECT_GT(fit.minY, 35.0f); // bars above and below
    EXPECT_NEAR(480.0 - fit.maxY, fit.minY, 1e-3);

    const KXPanZoomImageRect still = KXPanZoomImageRectIn(fit, {1, 0, 0}, 720, 480);
    // Rows are counted downward, so moving the picture up by 30 makes its top 30 smaller.
    const KXPanZoomImageRect up = KXPanZoomImageRectIn(fit, {1, 0, 30}, 720, 480);
    EXPECT_NEAR(fit.minY, still.top, 1e-3);
    EXPECT_NEAR(still.top - 30, up.top, 1e-9);

    // Drawn: a white picture over black bars, top rows black.
    KXPanZoomPixels white;
    // 80 by 40 has the same 2:1 shape as the picture that was fitted, so the same rectangle serves
    // for it.
    white.width = 80;
    white.height = 40;
    white.words.assign(80 * 40, 0xFFFFFFFFu);
    // The filler is neither black nor white, so a pixel that the drawing skips fails the checks
    // below.
    std::vector<std::uint32_t> frame(720 * 480, 0x12345678u);
    KXPanZoomDrawFrame(white, still, frame.data(), 720, 480, 720);
    // The first pixel lies in the top bar, row 240 column 360 in the picture, and the last pixel
    // in the bottom bar.
    EXPECT_EQ(0xFF000000u, frame[0]);
    EXPECT_EQ(0xFFFFFFFFu, frame[240 * 720 + 360]);
    EXPECT_EQ(0xFF000000u, frame[479 * 720 + 719]);
}

// A picture whose four quarters differ, so framing mistakes show.
KXPanZoomPixels Quarters(int w, int h)
{
    KXPanZoomPixels p;
    p.width = w;
    p.height = h;
    p.words.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red tells left from right and green top from bottom, so a mirrored or upside-down
            // frame scores badly.
            const std::uint32_t r = x < w / 2 ? 230 : 20, g = y < h / 2 ? 200 : 40;
            // Blue climbs steadily from left to right, 127 at x 600 of 1200, so a sideways shift
            // shows away from the quarters' borders too.
            const std::uint32_t b = static_cast<std::uint32_t>((x * 255) / w);
            p.words[static_cast<std::size_t>(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return p;
}

// Peak signal-to-noise ratio in decibels over red, green and blue, leaving alpha out. Both
// pictures must have the same size, as b is read by a's indexes, and must not be empty, as the sum
// is divided by the count. A difference of 10 in each channel gives a mean square of 100 and so
// 28.1 dB.
double Psnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
            sum += d * d;
        }
    const double mse = sum / (a.size() * 3.0);
    // Equal pictures would divide by zero, so they get 99, above the floors used here.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The OpenGL drawing and the processor's agree on the same move: the
// texture's resampling and edge pixels are what may differ.
constexpr double kGLAgainstProcessorFloorDb = 28.0;

TEST(PanZoomMove, OpenGLAndProcessorFramesAgree)
{
    const KXPanZoomPixels image = Quarters(1200, 800);
    const KXPanZoomFit fit = KXPanZoomFitImage(1200, 800, 0.9, 720, 480);
    // The texture is square although the picture is 3:2. Drawing it into the fitted rectangle
    // undoes the stretch.
    const KXPanZoomPixels square = KXPanZoomResample(image, 1024, 1024);
    std::string reason;
    auto quad = GLImageQuad::create(720, 480, square.words.data(), 1024, &reason);
    ASSERT_NE(nullptr, quad) << reason;
    const KXPanZoomMove move{0, 0, 60, -25, 1.0f, 1.6f};
    // The first, middle and last of 15 frames.
    for (int n : {0, 7, 14}) {
        const KXPanZoomFramePlace place = KXPanZoomPlaceAt(move, n, 15);
        // Rows are 724 words long for 720 drawn pixels, so a drawing that took the width for the
        // row length would come out slanted.
        std::vector<std::uint32_t> gl(724 * 480), cpu(724 * 480);
        std::string error;
        ASSERT_TRUE(quad->draw(fit.minX, fit.minY, fit.maxX, fit.maxY, place.zoom, place.x, place.y, gl.data(), 724,
                               &error))
            << error;
        KXPanZoomDrawFrame(image, KXPanZoomImageRectIn(fit, place, 720, 480), cpu.data(), 720, 480, 724);
        // The four spare words at the end of a row are no part of the picture. Setting them equal
        // in both buffers keeps their contents from counting as a difference.
        for (int y = 0; y < 480; ++y)
            for (int x = 720; x < 724; ++x)
                gl[y * 724 + x] = cpu[y * 724 + x] = 0;
        EXPECT_GT(Psnr(gl, cpu), kGLAgainstProcessorFloorDb) << "frame " << n;
    }
}

// ---- Scheduling over a stub step ----

struct PanZoomServices : RenderTestServices {
    int mainMovieUpdates = 0;
    int trackUpdates = 0;
    // Fixed ratios, 59/54 for PAL and 10/11 otherwise. The tests ask for the same value when they
    // work out the framing they expect.
    double KXGetPixelAspectRatio() override { return Pal() ? 59.0 / 54.0 : 10.0 / 11.0; }
    void updateMainMovie() override { ++mainMovieUpdates; }
    void updateVideoTrack() override { ++trackUpdates; }
    void setCellMovie(LMObject*, LMObject*) override {}
    // When set, marking a file throws. This gives a test a failure late in a render's set-up, when
    // the new clip and its file already exist.
    bool failMarkingFiles = false;
    void KXMarkFileRefAsMachineGenerated(const FLRef*) override
    {
        if (failMarkingFiles)
            RKThrowFailure(kRKFileIOFailure, 0, "the file cannot be marked", "test", __LINE__);
    }
};

// Holds an open project, a test picture and the stub's notes. The derived fixtures replace SetUp
// to open another format and inherit the rest, including the cleaning up.
class PanZoomRenderTest : public ::testing::Test {
protected:
    // Declared before the project that is made from them, so they are destroyed after it.
    PanZoomServices services;
    std::unique_ptr<RenderProject> project;
    torvel::testsupport::TempFolder pictures{"torvel-pz"};
    std::string still;
    // The frame numbers the stub was asked for, in order and across renders; a test that starts
    // over clears them.
    std::vector<int> steps;
    // Frames count from 0, so -1 matches none and no step fails.
    int failAt = -1;
    // Chooses what a failing step throws: a plain standard exception, or the project's own failure
    // when false.
    bool throwPlain = false;

    void SetUp() override { Open(1); }
    void TearDown() override
    {
        // Renders are abandoned while the project still exists, so none is left that refers to its
        // clips.
        KXPanZoomRenderer::abandonAllRenders();
        // The stub holds a pointer to this fixture and must not outlive it.
        KXPanZoomRenderer::setFrameStepForTesting(nullptr);
        // Undecided makes the next request choose the mode afresh instead of inheriting this
        // test's.
        KXPanZoomRenderer::setModeForTesting(KXPanZoomRenderer::Mode::Undecided);
        project.reset();
        RKSetProjectOpen(0);
    }
    void Open(std::uint8_t format)
    {
        project = std::make_unique<RenderProject>(services, format);
        RKSetProjectOpen(1);
        still = (fs::path(pictures.path()) / "still.png").string();
        // The picture is made when the folder does not have it yet. If ffmpeg fails, the assertion
        // ends SetUp with a fatal failure and gtest skips the test's body.
        if (!fs::exists(still)) {
            auto made = RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360", "-frames:v",
                                 "1", "-y", still});
            ASSERT_EQ(0, made.status) << made.err;
        }
    }
    // Sets the mode as well as the step, so no capability probe or preference has a say. With a
    // single render one tick then runs one frame step, and a test can stop between any two frames.
    void StubSteps()
    {
        KXPanZoomRenderer::setModeForTesting(KXPanZoomRenderer::Mode::OpenGL);
        KXPanZoomRenderer::setFrameStepForTesting([this](std::int32_t n) {
            // Noted before the failure is raised, so the failing frame is in the list too: with
            // failAt 2 it reads 0, 1, 2.
            steps.push_back(n);
            if (n == failAt) {
                if (throwPlain)
                    throw std::runtime_error("a step's own failure");
                RKThrowFailure(kRKOSStatusFailure, -34, "disk full", "test", __LINE__);
            }
        });
    }
    // Appends to the timeline unless another list is given. The clip runs from 0 to frames, so its
    // length is the number of frames to render, and its zoom and sideways shift make the move a
    // real one. The list is passed by the address of its head, so an empty list can be given its
    // first clip.
    _RKClip* AppendStill(int frames, const char* name, _RKClip** list = nullptr)
    {
        _RKClip* clip = RKCreateClip(1, true);
        clip->kind = kRKStillClip;
        clip->inPoint = 0;
        clip->outPoint = frames;
        clip->stillStartZoom = 1.0f;
        clip->stillEndZoom = 1.5f;
        clip->stillEndX = 20;
        RKSetClipName(LMString::stringWithUTF8String(name).get(), clip);
        RKAppendClip(list ? list : &RKGetProject()->timelineClips, clip);
        return clip;
    }
    // Counts from 0. After a render the tests look the clip up by its place, since the rendered
    // clip takes the still's place in the list and the old pointer no longer stands for it.
    static _RKClip* At(_RKClip* list, int index)
    {
        return static_cast<_RKClip*>(RKGetNthListItem(list, static_cast<int16_t>(index)));
    }
    // Runs the renderer's timers by hand, without a run loop or any waiting.
    static void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            KXPanZoomRenderer::runTimersForTesting();
    }
};

TEST_F(PanZoomRenderTest, ACompleteRenderTakesTheStillsPlaceKeepingWhatTheUserSet)
{
    StubSteps();
    _RKClip* first = AppendStill(30, "before");
    _RKClip* clip = AppendStill(6, "still");
    AppendStill(30, "after");
    clip->selected = 1;
    clip->shelfX = 3;
    // The second argument is a former length to give back if the render ends early, 0 for none.
    // The last one marks a still from the photo library.
    EXPECT_TRUE(KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false));
    ASSERT_EQ(1, KXPanZoomRenderer::rendersInProgress());
    EXPECT_TRUE(clip->runtimeState.flags & kRKClipRendering);
    Tick(2);
    // The new name must reach the rendered clip, so what the user sets has to be taken over at the
    // end of the render and not when it was asked for.
    RKSetClipName(LMString::stringWithUTF8String("renamed").get(), clip); // during the render
    // Four frames are left. The spare ticks let the replacement happen and would show a frame
    // drawn twice or past the end.
    Tick(10);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), steps);
    EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
    _RKClip* rendered = At(RKGetProject()->timelineClips, 1);
    ASSERT_NE(nullptr, rendered);
    EXPECT_EQ(first, At(RKGetProject()->timelineClips, 0));
    EXPECT_EQ(kRKPanZoomClip, rendered->kind);
    EXPECT_EQ(0, rendered->inPoint);
    EXPECT_EQ(6, rendered->outPoint);
    EXPECT_EQ("renamed", RKGetClipName(rendered)->utf8());
    EXPECT_EQ(1, rendered->selected);
    EXPECT_EQ(3, rendered->shelfX);
    EXPECT_FLOAT_EQ(1.5f, rendered->stillEndZoom);
    EXPECT_FALSE(rendered->runtimeState.flags & kRKClipRendering);
    // Still three clips: the rendered one replaced the still and was not added beside it.
    EXPECT_EQ(3, RKCountListItems(RKGetProject()->timelineClips));
}

// The effects pane's buttons follow a replaced clip only where they can see
// it: a selected clip on the timeline.
TEST_F(PanZoomRenderTest, ReplacingASelectedTimelineStillUpdatesTheEffectsButtons)
{
    StubSteps();
    struct Case {
        bool onShelf;
        bool selected;
        int updates;
    };
    for (const Case& c : {Case{false, true, 1}, Case{false, false, 0}, Case{true, true, 0}}) {
        int updates = 0;
        // The hook counts into a variable of this round, so each round installs its own.
        KXPanZoomRenderer::setSelectedClipReplacedHook([&updates] { ++updates; });
        // Earlier rounds' clips stay in the project, which does no harm because a round watches
        // its own clip's render.
        _RKClip* clip = AppendStill(4, "still", c.onShelf ? &RKGetProject()->shelfClips : nullptr);
        clip->selected = c.selected;
        KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false);
        Tick(1);
        EXPECT_EQ(0, updates) << "before the replacement";
        Tick(10);
        EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
        EXPECT_EQ(c.updates, updates) << "shelf " << c.onShelf << ", selected " << c.selected;
    }
    // The last hook refers to a counter that went away with the loop, so it must not stay
    // installed.
    KXPanZoomRenderer::setSelectedClipReplacedHook(nullptr);
}

TEST_F(PanZoomRenderTest, ADeletedStillParksItsRenderAndItsReturnWakesIt)
{
    StubSteps();
    _RKClip* clip = AppendStill(5, "still");
    KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false);
    Tick(2);
    // Taken off the list but not freed: the record is copied further down to play the part of the
    // undo.
    RKRemoveClipFromList(&RKGetProject()->timelineClips, clip); // the user deletes it
    // This tick finds the clip gone and parks the render without drawing, which is why the steps
    // stay at 0 and 1.
    Tick(1);
    EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
    EXPECT_EQ(1, KXPanZoomRenderer::parkedRenders());
    KXPanZoomRenderer::cancelAllRenders(); // parked renders stay parked
    EXPECT_EQ(1, KXPanZoomRenderer::parkedRenders());
    Tick(3);
    EXPECT_EQ((std::vector<int>{0, 1}), steps);

    // An undo brings back a record with the same identifier.
    _RKClip* back = RKCopyClip(clip);
    // Waking goes by the identifier and not by the pointer, for back is a different record from
    // clip.
    back->uniqueID = clip->uniqueID;
    RKAppendClip(&RKGetProject()->timelineClips, back);
    // The render goes on at frame 2, where it stopped, instead of starting over.
    Tick(6);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), steps);
    EXPECT_EQ(0, KXPanZoomRenderer::parkedRenders());
    EXPECT_EQ(kRKPanZoomClip, At(RKGetProject()->timelineClips, 0)->kind);
    // The clip is on no list any more, so the test has to free it.
    DisposeClip(clip);
}

// Undo steps around a render: the one taken before the request gives back
// the still with its picture; one taken while it rendered gives back the
// rendered clip, never a still marked as rendering that nothing will finish.
TEST_F(PanZoomRenderTest, UndoAfterARenderBringsBackAStillWithItsPictureOrTheRenderedClip)
{
    StubSteps();
    _RKClip* clip = AppendStill(4, "still");
    FLRef file{};
    Boolean folder = false;
    ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(still.c_str()), &file, &folder));
    RKSetClipFileFromFLRef(clip, &file);
    ASSERT_NE(nullptr, clip->clipFileRef);
    // Detaching hands the string over to the record, which keeps it from here on.
    clip->clipFileRef->stillImageName = LMString::string("still.png").detach();
    clip->clipFileRef->stillThumbName = LMString::string("still thumb.png").detach();

    RKRecordUndoStep(1); // the move is set
    ASSERT_TRUE(KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false));
    Tick(2);
    AppendStill(3, "other"); // edits while it renders
    // This step catches the still in the middle of its render, with two of its four frames done.
    RKRecordUndoStep(1);
    AppendStill(3, "third");
    Tick(10);
    ASSERT_EQ(kRKPanZoomClip, At(RKGetProject()->timelineClips, 0)->kind);

    // The timeline now holds the rendered clip, "other" and "third". One undo goes back to the
    // step taken during the render, with two clips, and the next to the step before the request,
    // with the still alone.
    RKPerformUndo();
    ASSERT_EQ(2, RKCountListItems(RKGetProject()->timelineClips));
    _RKClip* back = At(RKGetProject()->timelineClips, 0);
    EXPECT_EQ(kRKPanZoomClip, back->kind) << "the step taken during the render";
    EXPECT_FALSE(back->runtimeState.flags & kRKClipRendering);
    // The clip that came back is already rendered, so no render may be left waiting for it.
    EXPECT_EQ(0, KXPanZoomRenderer::parkedRenders());

    RKPerformUndo();
    ASSERT_EQ(1, RKCountListItems(RKGetProject()->timelineClips));
    back = At(RKGetProject()->timelineClips, 0);
    EXPECT_EQ(kRKStillClip, back->kind) << "the step taken before the request";
    ASSERT_NE(nullptr, back->clipFileRef);
    ASSERT_NE(nullptr, back->clipFileRef->stillImageName);
    EXPECT_EQ("still.png", back->clipFileRef->stillImageName->utf8());
    ASSERT_NE(nullptr, back->clipFileRef->stillThumbName);

    // Two redos go forward through both steps to the three clips, the first of them rendered.
    RKPerformRedo();
    RKPerformRedo();
    EXPECT_EQ(3, RKCountListItems(RKGetProject()->timelineClips));
    EXPECT_EQ(kRKPanZoomClip, At(RKGetProject()->timelineClips, 0)->kind);
}

TEST_F(PanZoomRenderTest, EndedRendersAreUndoneAsTheirKindAsks)
{
    StubSteps();
    // A still with a former length gets it back; a photo-library still
    // leaves its list; a failed step (either kind of failure) ends the render.
    _RKClip* timed = AppendStill(8, "timed");
    _RKClip* photo = AppendStill(8, "photo");
    _RKClip* untimed = AppendStill(8, "untimed");
    KXPanZoomRenderer::applyPanZoomInBackground(timed, 90, still, false);
    KXPanZoomRenderer::applyPanZoomInBackground(photo, 0, still, true);
    KXPanZoomRenderer::applyPanZoomInBackground(untimed, 0, still, false);
    EXPECT_EQ(3, KXPanZoomRenderer::rendersInProgress());
    Tick(2);
    // The user's cancel, which undoes each of the three renders in its own way.
    KXPanZoomRenderer::cancelAllRenders();
    EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
    EXPECT_EQ(0, timed->inPoint);
    EXPECT_EQ(90, timed->outPoint);
    // A former length of 0 means there is none to give back, so the clip keeps its 8 frames.
    EXPECT_EQ(8, untimed->outPoint);
    EXPECT_FALSE(RKListContainsItem(RKGetProject()->timelineClips, photo));
    EXPECT_FALSE(timed->runtimeState.flags & kRKClipRendering);
    EXPECT_EQ(2, RKCountListItems(RKGetProject()->timelineClips));
    // The cancel took the photo off the list without freeing it, so the test does.
    DisposeClip(photo);

    // A step may throw the project's own failure or a plain standard exception. Either must end
    // the render and leave the still usable for another request, which the second round makes.
    for (bool plain : {false, true}) {
        // The cancelled renders above left their frame numbers here.
        steps.clear();
        failAt = 2;
        throwPlain = plain;
        KXPanZoomRenderer::applyPanZoomInBackground(untimed, 0, still, false);
        Tick(8);
        EXPECT_EQ((std::vector<int>{0, 1, 2}), steps) << "no step after a failure, plain=" << plain;
        EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
        EXPECT_EQ(kRKStillClip, untimed->kind);
        EXPECT_FALSE(untimed->runtimeState.flags & kRKClipRendering);
    }
}

TEST_F(PanZoomRenderTest, ASecondRequestEndsTheFirstWithoutRemovingTheClip)
{
    StubSteps();
    _RKClip* clip = AppendStill(4, "photo");
    KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, true);
    Tick(1);
    // Ending the first render the way a user's cancel does would take this photo-library still off
    // the timeline, just when the second render needs it.
    KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, true);
    EXPECT_EQ(1, KXPanZoomRenderer::rendersInProgress());
    EXPECT_TRUE(RKListContainsItem(RKGetProject()->timelineClips, clip));
    Tick(6);
    // The leading 0 is the first render's one frame; the second render then starts again from 0.
    EXPECT_EQ((std::vector<int>{0, 0, 1, 2, 3}), steps);
    EXPECT_EQ(kRKPanZoomClip, At(RKGetProject()->timelineClips, 0)->kind);
}

TEST_F(PanZoomRenderTest, AMissingPictureOrAFailedSetUpLeavesNothingBehind)
{
    StubSteps();
    _RKClip* clip = AppendStill(4, "still");
    // Kept to show that a refused request leaves the clip's identity as it was.
    const std::uint64_t id = clip->uniqueID;
    // Each failure is answered, so the caller can tell the user.
    EXPECT_FALSE(KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, (fs::path(pictures.path()) / "gone.png").string(),
                                                             false));
    EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
    EXPECT_EQ(id, clip->uniqueID);

    // The set-up fails after the new clip and its file.
    services.failMarkingFiles = true;
    EXPECT_FALSE(KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false));
    EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
    EXPECT_FALSE(clip->runtimeState.flags & kRKClipRendering);
    // The file made during the set-up must go again when the set-up fails, or the media folder
    // would collect files that no clip uses.
    EXPECT_EQ(0u, CountFiles(services.mediaFolder));
}

// Closing the project or quitting while a photo-library still renders
// stops the render and keeps the still (the user is told its render starts
// again), where the user's own cancel takes the photo out again.
TEST_F(PanZoomRenderTest, ClosingWhileRenderingKeepsThePhotoLibraryStill)
{
    StubSteps();
    _RKClip* photo = AppendStill(8, "photo");
    KXPanZoomRenderer::applyPanZoomInBackground(photo, 0, still, true);
    Tick(2);
    ASSERT_EQ(1, KXPanZoomRenderer::rendersInProgress());
    RKStopAllEffectRendersForClosing();
    EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
    // An assertion that stops the test, since the checks after it read the photo.
    ASSERT_TRUE(RKListContainsItem(RKGetProject()->timelineClips, photo));
    EXPECT_EQ(kRKStillClip, photo->kind);
    EXPECT_FALSE(photo->runtimeState.flags & kRKClipRendering);
}

TEST_F(PanZoomRenderTest, ClosingTheProjectAbandonsParkedRenders)
{
    StubSteps();
    _RKClip* clip = AppendStill(4, "still");
    KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false);
    Tick(1);
    RKRemoveClipFromList(&RKGetProject()->timelineClips, clip);
    // One frame is done by now. This tick finds the clip gone and parks the render.
    Tick(1);
    ASSERT_EQ(1, KXPanZoomRenderer::parkedRenders());
    KXPanZoomRenderer::abandonAllRenders();
    EXPECT_EQ(0, KXPanZoomRenderer::parkedRenders());
    // A later project's clip of the same identifier wakes nothing.
    _RKClip* other = AppendStill(4, "other");
    // The identifier is what wakes a parked render, so a clip with the same one would start it
    // again if it had not been abandoned.
    other->uniqueID = clip->uniqueID;
    Tick(3);
    EXPECT_EQ(kRKStillClip, other->kind);
    DisposeClip(clip);
}

TEST(PanZoomMode, ThePreferenceSelectsOpenGLWhereTheProbeFindsNone)
{
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    std::uint32_t video = 0, texture = 16 * 1024 * 1024;
    for (bool force : {false, true}) {
        defaults.setBool(force, "forceEnableOpenGLFeatures");
        // The mode is settled by the next request when it is undecided, so this makes each round
        // decide anew.
        KXPanZoomRenderer::setModeForTesting(KXPanZoomRenderer::Mode::Undecided);
        // There is no clip and no picture, so nothing can be rendered. The call serves to make the
        // renderer settle its mode, which happens even for a request like this.
        KXPanZoomRenderer::applyPanZoomInBackground(nullptr, 0, "/nonexistent.png", false);
        EXPECT_EQ(force ? KXPanZoomRenderer::Mode::OpenGL : KXPanZoomRenderer::Mode::Processor,
                  KXPanZoomRenderer::mode());
        // The mode stays for the process whatever the preference says later.
        defaults.setBool(!force, "forceEnableOpenGLFeatures");
        KXPanZoomRenderer::applyPanZoomInBackground(nullptr, 0, "/nonexistent.png", false);
        EXPECT_EQ(force ? KXPanZoomRenderer::Mode::OpenGL : KXPanZoomRenderer::Mode::Processor,
                  KXPanZoomRenderer::mode());
    }
    (void)video;
    (void)texture;
    // The preference and the mode belong to the whole process, so both go back for the tests that
    // follow.
    defaults.setBool(false, "forceEnableOpenGLFeatures");
    KXPanZoomRenderer::setModeForTesting(KXPanZoomRenderer::Mode::Undecided);
}

// ---- Whole renders into DV files ----

// Runs the main loop until the clip at the list's index is a rendered one
// or a minute has passed.
_RKClip* AwaitRendered(int index)
{
    // Gives up after 120 seconds on the steady clock, which does not jump when the time of day is
    // set. The null answer then fails the caller's assertion.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
        // Looked up on every pass, as the record at this place changes when the render finishes.
        _RKClip* clip = static_cast<_RKClip*>(RKGetNthListItem(RKGetProject()->timelineClips, static_cast<int16_t>(index)));
        // The kind alone is not enough: the render must also have left the list of those in
        // progress before a test reads its file.
        if (clip && clip->kind == kRKPanZoomClip && KXPanZoomRenderer::rendersInProgress() == 0)
            return clip;
        // The main loop has to run for the renderer's timers and its replacement of the clip.
        // Short turns of 0.05 seconds keep the wait close to the render's real length.
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.05).get());
    }
    return nullptr;
}

// Gives an empty string when the clip has no file or its path cannot be made.
std::string ClipPath(_RKClip* clip)
{
    std::uint8_t path[4096] = {};
    if (!clip->clipFileRef || FLRefMakePath(&clip->clipFileRef->fileRef, path, sizeof path) != noErr)
        return {};
    return reinterpret_cast<const char*>(path);
}

// A rendered frame as 0xAARRGGBB words, decoded by ffmpeg.
std::vector<std::uint32_t> FrameOf(const std::string& file, int n, int w, int h, const fs::path& folder)
{
    const std::string raw = (folder / "frame.raw").string();
    // The select filter counts frames from 0. The comma inside eq() is escaped because a bare
    // comma would separate two filters.
    auto run = RunTool({"ffmpeg", "-v", "error", "-i", file, "-vf", "select=eq(n\\," + std::to_string(n) + ")",
                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-y", raw});
    // The bytes come as blue, green, red, alpha, which a little-endian machine reads as 0xAARRGGBB
    // words.
    std::vector<std::uint32_t> words(static_cast<std::size_t>(w) * h);
    std::ifstream in(raw, std::ios::binary);
    // A failed run or a file too short for a whole frame gives an empty vector, which the callers'
    // size checks catch.
    if (run.status != 0 || !in.read(reinterpret_cast<char*>(words.data()), words.size() * 4))
        words.clear();
    return words;
}

// The 640 × 360 test still as 0xAARRGGBB words, decoded by ffmpeg; none
// when it cannot be read.
KXPanZoomPixels StillPixels(const std::string& still, const fs::path& folder)
{
    KXPanZoomPixels picture;
    const std::string raw = (folder / "still.raw").string();
    auto run = RunTool({"ffmpeg", "-v", "error", "-i", still, "-f", "rawvideo", "-pix_fmt", "bgra", "-y", raw});
    // The size at which Open makes the still. A picture of another size would be read with its
    // rows out of step.
    picture.width = 640;
    picture.height = 360;
    picture.words.resize(640 * 360);
    std::ifstream in(raw, std::ios::binary);
    if (run.status != 0 || !in.read(reinterpret_cast<char*>(picture.words.data()), picture.words.size() * 4))
        picture.words.clear();
    return picture;
}

// DV's compression and 4:1:1 or 4:2:0 colour leave this much of the drawn frame.
constexpr double kDVRoundTripFloorDb = 24.0;

struct RenderCase {
    KXPanZoomRenderer::Mode mode;
    // The project format that SetUp hands to Open.
    std::uint8_t format;
    // The display aspect ratio as ffprobe prints it.
    const char* aspect;
};

class PanZoomFileTest : public PanZoomRenderTest, public ::testing::WithParamInterface<RenderCase> {
protected:
    // Replaces the base SetUp rather than adding to it, so the project is opened once, in the
    // case's format.
    void SetUp() override { Open(GetParam().format); }
};

TEST_P(PanZoomFileTest, TheFileHoldsTheMoveFrameForFrame)
{
    const RenderCase c = GetParam();
    // No stub is installed, so this render draws and writes real frames.
    KXPanZoomRenderer::setModeForTesting(c.mode);
    const int frames = 12;
    _RKClip* clip = AppendStill(frames, "still");
    clip->stillStartZoom = 1.0f;
    clip->stillEndZoom = 1.8f;
    clip->stillStartX = 0;
    clip->stillEndX = -40;
    clip->stillEndY = 30;
    // Read before the request, because the rendered clip replaces the still when the render is
    // done.
    const KXPanZoomMove move = KXPanZoomMoveOfClip(clip);
    KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false);
    ASSERT_EQ(1, KXPanZoomRenderer::rendersInProgress());
    _RKClip* rendered = AwaitRendered(0);
    ASSERT_NE(nullptr, rendered);
    const std::string file = ClipPath(rendered);
    ASSERT_FALSE(file.empty());
    const int frameSize = services.KXGetFrameBufferSize();
    // DV frames have a fixed size, so the file's length gives the frame count exactly. At 120,000
    // bytes a frame, 12 frames make 1,440,000 bytes.
    EXPECT_EQ(static_cast<std::uintmax_t>(frames) * frameSize, fs::file_size(file));

    // Counting makes ffprobe decode the stream, so the number is of frames that can be read and
    // not a figure from a header.
    auto probe = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames,display_aspect_ratio", "-of", "default=nw=1", file});
    ASSERT_EQ(0, probe.status) << probe.err;
    EXPECT_NE(std::string::npos, probe.out.find("nb_read_frames=" + std::to_string(frames))) << probe.out;
    EXPECT_NE(std::string::npos, probe.out.find(std::string("display_aspect_ratio=") + c.aspect)) << probe.out;

    // First and last frames against the framing drawn here from the same picture.
    const int w = 720, h = services.KXGetVideoHeight();
    const KXPanZoomPixels picture = StillPixels(still, pictures.path());
    ASSERT_FALSE(picture.words.empty());
    const KXPanZoomFit fit = KXPanZoomFitImage(640, 360, services.KXGetPixelAspectRatio(), w, h);
    // The two ends show a move that starts late or stops one frame short.
    for (int n : {0, frames - 1}) {
        std::vector<std::uint32_t> expected(static_cast<std::size_t>(w) * h);
        // The expected frame comes from the processor's drawing in either mode. For the OpenGL
        // case this therefore compares the two drawings as well as the trip through the file.
        KXPanZoomDrawFrame(picture, KXPanZoomImageRectIn(fit, KXPanZoomPlaceAt(move, n, frames), w, h),
                           expected.data(), w, h, w);
        const auto got = FrameOf(file, n, w, h, pictures.path());
        // Must stop the test here, as Psnr reads the second picture by the first one's size.
        ASSERT_EQ(expected.size(), got.size()) << "frame " << n;
        EXPECT_GT(Psnr(expected, got), kDVRoundTripFloorDb) << "frame " << n;
    }
}

// Beside ffmpeg's zoompan over the same still: a centred zoom to 2 ends on
// the middle of the picture, 320 × 180 of its pixels widened 2.25 times and
// heightened 2.045 times in a 720 × 480 frame of pixels 10/11 wide, which is
// zoompan's 720 × 368 picture in the frame's middle rows.
TEST_F(PanZoomRenderTest, TheLastFrameOfACentredZoomIsZoompansPicture)
{
    KXPanZoomRenderer::setModeForTesting(KXPanZoomRenderer::Mode::Processor);
    _RKClip* clip = AppendStill(6, "still");
    clip->stillStartZoom = 1.0f;
    clip->stillEndZoom = 2.0f;
    // AppendStill sets a sideways shift of 20; without it the zoom stays on the centre.
    clip->stillEndX = 0;
    KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false);
    _RKClip* rendered = AwaitRendered(0);
    ASSERT_NE(nullptr, rendered);
    // Frame 5 is the last of six, where the zoom has reached 2.
    const auto ours = FrameOf(ClipPath(rendered), 5, 720, 480, pictures.path());
    ASSERT_EQ(720u * 480u, ours.size());

    const std::string raw = (fs::path(pictures.path()) / "zoompan.raw").string();
    auto run = RunTool({"ffmpeg", "-v", "error", "-i", still, "-vf",
                        "zoompan=z=2:x=iw/2-iw/zoom/2:y=ih/2-ih/zoom/2:d=1:s=720x368", "-frames:v", "1", "-f",
                        "rawvideo", "-pix_fmt", "bgra", "-y", raw});
    ASSERT_EQ(0, run.status) << run.err;
    std::vector<std::uint32_t> theirs(720 * 368);
    std::ifstream in(raw, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(theirs.data()), theirs.size() * 4));
    // The picture's 368 rows lie in the middle of 480: (480 - 368) / 2 is 56 rows of bar above,
    // and the picture ends before row 424.
    const std::vector<std::uint32_t> middle(ours.begin() + 56 * 720, ours.begin() + 424 * 720);
    // Lower than the floor for DV alone, since two different scalers are compared on top of DV's
    // loss.
    EXPECT_GT(Psnr(middle, theirs), 22.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PanZoomFileTest,
                         ::testing::Values(RenderCase{KXPanZoomRenderer::Mode::Processor, 1, "4:3"},
                                           RenderCase{KXPanZoomRenderer::Mode::OpenGL, 2, "4:3"},
                                           RenderCase{KXPanZoomRenderer::Mode::Processor, 6, "16:9"}));

// A project that is not DV: the frames go into a movie in the new clip's
// file, on either path; MPEG-4 codes no single picture, so they are kept as
// pixels, as the media layer keeps stills.
class PanZoomMovieTest : public PanZoomRenderTest, public ::testing::WithParamInterface<KXPanZoomRenderer::Mode> {
protected:
    void SetUp() override
    {
        Open(3);
        // Set before a test makes its request, so the render finds a codec that is not DV.
        services.codec = FourCC("mp4v");
    }
};

TEST_P(PanZoomMovieTest, TheMovieHoldsTheMoveFrameForFrame)
{
    KXPanZoomRenderer::setModeForTesting(GetParam());
    const int frames = 10;
    _RKClip* clip = AppendStill(frames, "still");
    clip->stillEndZoom = 1.6f;
    clip->stillEndX = 30;
    clip->stillEndY = -20;
    const KXPanZoomMove move = KXPanZoomMoveOfClip(clip);
    ASSERT_TRUE(KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false));
    _RKClip* rendered = AwaitRendered(0);
    ASSERT_NE(nullptr, rendered);
    // The replacement keeps the still's length.
    EXPECT_EQ(frames, rendered->outPoint - rendered->inPoint);
    ASSERT_TRUE(rendered->clipFileRef);
    EXPECT_EQ(FourCC("MooV"), rendered->clipFileRef->fileType);
    const std::string file = ClipPath(rendered);
    auto probe = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames,codec_name,width,height", "-of", "default=nw=1", file});
    ASSERT_EQ(0, probe.status) << probe.err;
    EXPECT_NE(std::string::npos, probe.out.find("nb_read_frames=" + std::to_string(frames))) << probe.out;
    // The project's codec is MPEG-4, yet the stream is raw pixels.
    EXPECT_NE(std::string::npos, probe.out.find("codec_name=rawvideo")) << probe.out;
    EXPECT_NE(std::string::npos, probe.out.find("width=720")) << probe.out;

    const KXPanZoomPixels picture = StillPixels(still, pictures.path());
    ASSERT_FALSE(picture.words.empty());
    const int w = 720, h = 480;
    const KXPanZoomFit fit = KXPanZoomFitImage(640, 360, services.KXGetPixelAspectRatio(), w, h);
    for (int n : {0, frames - 1}) {
        std::vector<std::uint32_t> expected(static_cast<std::size_t>(w) * h);
        KXPanZoomDrawFrame(picture, KXPanZoomImageRectIn(fit, KXPanZoomPlaceAt(move, n, frames), w, h),
                           expected.data(), w, h, w);
        const auto got = FrameOf(file, n, w, h, pictures.path());
        ASSERT_EQ(expected.size(), got.size()) << "frame " << n;
        // Raw pixels lose less than DV does, so the DV floor is an easy bound here; a wrong frame
        // or a wrong framing would still fall below it.
        EXPECT_GT(Psnr(expected, got), kDVRoundTripFloorDb) << "frame " << n;
    }
}

// Both modes must meet the same expectations, with frames drawn by the processor as the measure.
INSTANTIATE_TEST_SUITE_P(Modes, PanZoomMovieTest,
                         ::testing::Values(KXPanZoomRenderer::Mode::Processor, KXPanZoomRenderer::Mode::OpenGL));

// The render thread draws while the main thread deletes the clip, and
// closes the project under it: the thread reads no list, the parked render
// is abandoned, nothing is freed twice.
TEST_F(PanZoomRenderTest, TheThreadRendersWhileTheMainThreadEditsAndCloses)
{
    KXPanZoomRenderer::setModeForTesting(KXPanZoomRenderer::Mode::Processor);
    // Long enough that the render should still be running when the clip is deleted, after three
    // turns of the loop of 0.1 seconds each.
    _RKClip* clip = AppendStill(400, "long");
    KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, still, false);
    ASSERT_EQ(1, KXPanZoomRenderer::rendersInProgress());
    for (int i = 0; i < 3; ++i) {
        // Changes the clip's name on the main thread while the render thread is drawing.
        RKSetClipName(LMString::stringWithFormat("name %d", i).get(), clip);
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.1).get());
    }
    // The record leaves the list but stays allocated until the end of the test.
    RKRemoveClipFromList(&RKGetProject()->timelineClips, clip);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Parking needs the main loop to run, so the wait turns it, for at most 60 seconds.
    while (KXPanZoomRenderer::parkedRenders() == 0 && std::chrono::steady_clock::now() < limit)
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.05).get());
    EXPECT_EQ(1, KXPanZoomRenderer::parkedRenders());
    KXPanZoomRenderer::abandonAllRenders();
    EXPECT_EQ(0, KXPanZoomRenderer::parkedRenders());
    EXPECT_EQ(0, KXPanZoomRenderer::rendersInProgress());
    // Freed after the render was abandoned, so no render refers to the clip any longer.
    DisposeClip(clip);
}

} // namespace
