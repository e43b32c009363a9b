// The capability records of the private 1280 x 800 X server the test runs
// on, and which differences make the change test answer true.
#include "media/KXDisplayGLCaps.h"

#include "testsupport/PrivateXServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The first call passes no array and room for 0 records, which only asks for the count. The second
// call fills an array of exactly that size. The two counts must agree, so a display set that
// changed between the calls fails here and not later in a puzzling field check.
std::vector<KXDisplayCapsRecord> Probe()
{
    std::uint32_t count = 0;
    KXGetDisplayGLCaps(0, nullptr, &count);
    std::vector<KXDisplayCapsRecord> records(count);
    std::uint32_t filled = 0;
    KXGetDisplayGLCaps(count, records.data(), &filled);
    EXPECT_EQ(count, filled);
    return records;
}

TEST(KXDisplayGLCapsTest, OneRecordForTheServersScreen)
{
    const auto records = Probe();
    ASSERT_EQ(1u, records.size());
    const KXDisplayCapsRecord& r = records[0];
    EXPECT_NE(0u, r.displayID);
    EXPECT_EQ(1u, r.glDisplayMask);
    EXPECT_EQ(1280, r.width);
    EXPECT_EQ(800, r.height);
    EXPECT_EQ(0, r.originX);
    EXPECT_EQ(0, r.originY);
    EXPECT_EQ(32, r.bitsPerPixel);
    EXPECT_EQ(0, r.refreshRate) << "Xvfb's mode carries no timing: a mode without a rate records 0 Hz";
    // Xvfb draws in software: no accelerated renderer, so no memory.
    EXPECT_EQ(0, r.videoMemory);
    EXPECT_EQ(0, r.textureMemory);
    EXPECT_EQ(0u, r.rendererID);

    // No array: only the count is cleared.
    std::uint32_t count = 5;
    // Room for 1 record with a null array differs from the count question in Probe, which passes
    // room for 0. The count starts at 5 so that the 0 seen afterwards must have been written by
    // the call.
    KXGetDisplayGLCaps(1, nullptr, &count);
    EXPECT_EQ(0u, count);
}

TEST(KXDisplayGLCapsTest, ChangesThatCountAndOneThatDoesNot)
{
    const auto probed = Probe();
    ASSERT_EQ(1u, probed.size());
    // The untouched records must compare as unchanged first, or the true answers below would prove
    // nothing.
    EXPECT_FALSE(KXDisplayCapsChanged(probed.data(), 1));
    EXPECT_TRUE(KXDisplayCapsChanged(nullptr, 1));
    EXPECT_TRUE(KXDisplayCapsChanged(probed.data(), 0)) << "a display was added";
    // The same record twice keeps the first entry matching the live screen, so the number of
    // records is the difference under test.
    std::vector<KXDisplayCapsRecord> two{probed[0], probed[0]};
    EXPECT_TRUE(KXDisplayCapsChanged(two.data(), 2)) << "a display went away";

    struct Case {
        const char* what;
        std::function<void(KXDisplayCapsRecord&)> change;
        bool changed;
    };
    const Case cases[] = {
        {"display", [](KXDisplayCapsRecord& r) { r.displayID += 1; }, true},
        {"mask", [](KXDisplayCapsRecord& r) { r.glDisplayMask = 2; }, true},
        {"resolution", [](KXDisplayCapsRecord& r) { r.width = 1024; }, true},
        {"height", [](KXDisplayCapsRecord& r) { r.height = 768; }, true},
        {"origin", [](KXDisplayCapsRecord& r) { r.originX = 1280; }, true},
        {"depth", [](KXDisplayCapsRecord& r) { r.bitsPerPixel = 16; }, true},
        {"refresh rate", [](KXDisplayCapsRecord& r) { r.refreshRate += 15; }, true},
        {"texture memory alone", [](KXDisplayCapsRecord& r) { r.textureMemory = 64 << 20; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy of the probed record, so one field differs at a time
        // and no change carries over into the next case.
        KXDisplayCapsRecord record = probed[0];
        c.change(record);
        EXPECT_EQ(c.changed, KXDisplayCapsChanged(&record, 1));
    }
}

TEST(KXDisplayGLCapsTest, NoServerNoDisplays)
{
    // The value is copied into a string because setenv may overwrite or move the storage getenv
    // points to. It is put back at the end since later tests in this process read the same
    // variable.
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", ":none", 1);
    std::uint32_t count = 3;
    KXGetDisplayGLCaps(0, nullptr, &count);
    EXPECT_EQ(0u, count);
    KXDisplayCapsRecord record;
    EXPECT_TRUE(KXDisplayCapsChanged(&record, 1)) << "records that cannot be compared count as changed";
    ::setenv("DISPLAY", saved.c_str(), 1);
}

// A server with two X screens gives two records in screen order, which
// still describe it; once DISPLAY names another server they no longer do.
TEST(KXDisplayGLCapsTest, TwoScreensAndAnotherServer)
{
    torvel::testsupport::PrivateXServer server({"-screen", "0", "1280x800x24", "-screen", "1", "1024x768x16"});
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    // Declared outside the block so that the records outlive the named display and can be compared
    // once more after it.
    std::vector<KXDisplayCapsRecord> records;
    {
        torvel::testsupport::DisplayNamed named(server.name());
        records = Probe();
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ(1u, records[0].glDisplayMask);
        // Each screen has its own bit in the mask: screen 0 gives 1 and screen 1 gives 2.
        EXPECT_EQ(2u, records[1].glDisplayMask);
        EXPECT_EQ(1024, records[1].width);
        EXPECT_EQ(768, records[1].height);
        EXPECT_EQ(16, records[1].bitsPerPixel);
        EXPECT_NE(0u, records[1].displayID) << "the second screen has a screen device: the probe went on";
        EXPECT_FALSE(KXDisplayCapsChanged(records.data(), 2));
    }
    EXPECT_TRUE(KXDisplayCapsChanged(records.data(), 2)) << "DISPLAY names another server";
}

} // namespace
