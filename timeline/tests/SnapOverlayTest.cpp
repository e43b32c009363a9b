// The snap overlay over a 300-frame movie drawn 600 points wide: its lines,
// whether it draws, and the snap sound, played once for each new snap.
#include "timeline/KXSnapOverlay.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMView.h"
#include "platform/sound/LMSound.h"
#include "shell/KXPreferences.h"

#include <gtest/gtest.h>

namespace {

class SnapOverlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
    void SetUp() override
    {
        KXPreferences::setPlaySnapSounds(true);
        mView = LMMake<LMView>(LMMakeRect(0, 0, 700, 120));
        mOverlay->setOwnerView(mView.get());
        mOverlay->setFrame(LMMakeRect(0, 0, 600, 120));
        mOverlay->setCoordinateSpace(LMMakeRect(0, 0, 300, 120));
    }
    // The sounds a drawing pass asked for.
    uint64_t soundsOfPass()
    {
        const uint64_t before = LMSound::playCount();
        mOverlay->drawInRect(mOverlay->frame());
        return LMSound::playCount() - before;
    }

    LMRef<LMView> mView;
    LMRef<KXSnapOverlay> mOverlay = KXSnapOverlay::snapOverlay();
};

TEST_F(SnapOverlayTest, TheSoundPlaysOncePerNewSnap)
{
    ASSERT_NE(LMSound::soundNamed("TorvelSnap"), nullptr) << "the sound is among the resources";
    mOverlay->addSnapLineAtFrame(40, 100, 10);
    EXPECT_EQ(soundsOfPass(), 1u);
    EXPECT_EQ(soundsOfPass(), 0u) << "the same lines again";
    // Another top at the same frame is the same snap.
    mOverlay->deleteSnapLines();
    mOverlay->addSnapLineAtFrame(40, 60, 10);
    EXPECT_EQ(soundsOfPass(), 0u);
    // A second line, or the line at another frame, is new.
    mOverlay->addSnapLineAtFrame(90, 60, 10);
    EXPECT_EQ(soundsOfPass(), 1u);
    mOverlay->deleteSnapLines();
    mOverlay->addSnapLineAtFrame(41, 60, 10);
    EXPECT_EQ(soundsOfPass(), 1u);
    // A pass without lines forgets them: the same line after it is new.
    mOverlay->deleteSnapLines();
    EXPECT_EQ(soundsOfPass(), 0u);
    EXPECT_TRUE(mOverlay->lastLines().empty());
    mOverlay->addSnapLineAtFrame(41, 60, 10);
    EXPECT_EQ(soundsOfPass(), 1u);
    // The preference silences it.
    KXPreferences::setPlaySnapSounds(false);
    mOverlay->deleteSnapLines();
    mOverlay->addSnapLineAtFrame(7, 60, 10);
    EXPECT_EQ(soundsOfPass(), 0u);
    KXPreferences::setPlaySnapSounds(true);
}

TEST_F(SnapOverlayTest, AnOverlayTooSmallOrOverLessThanAFrameDrawsNothingAndForgets)
{
    struct Case {
        const char* what;
        LMRect frame;
        LMRect space;
    };
    for (const Case& c : {Case{"narrow", LMMakeRect(0, 0, 9.5f, 120), LMMakeRect(0, 0, 300, 120)},
                          Case{"low", LMMakeRect(0, 0, 600, 9.5f), LMMakeRect(0, 0, 300, 120)},
                          Case{"under a frame", LMMakeRect(0, 0, 600, 120), LMMakeRect(0, 0, 0.5f, 120)}}) {
        SCOPED_TRACE(c.what);
        mOverlay->deleteSnapLines();
        mOverlay->setFrame(LMMakeRect(0, 0, 600, 120));
        mOverlay->setCoordinateSpace(LMMakeRect(0, 0, 300, 120));
        mOverlay->addSnapLineAtFrame(40, 100, 10);
        soundsOfPass();
        ASSERT_EQ(mOverlay->lastLines().size(), 1u);
        mOverlay->setFrame(c.frame);
        mOverlay->setCoordinateSpace(c.space);
        EXPECT_FALSE(mOverlay->isDrawable());
        EXPECT_EQ(soundsOfPass(), 0u);
        EXPECT_TRUE(mOverlay->lastLines().empty());
    }
    mOverlay->setIsVisible(false);
    EXPECT_FALSE(mOverlay->isDrawable());
}

} // namespace
