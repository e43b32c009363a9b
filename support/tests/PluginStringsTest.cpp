// Enumerated strings of a plug-in bundle, sliders, character counts and
// strings made for a font.
#include "support/CommonStringUtil.h"
#include "support/EnumeratedStrings.h"
#include "support/TitleTextMeasure.h"

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMString.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Writes property lists into a temporary folder as plug-in bundles, then looks their strings up by
// key and index, directly and through the helpers that fill buffers and sliders. The bundles are
// made once for the whole suite: one has strings, the other starts with nothing but its
// identifier. A string can be asked for by bundle or by identifier, and the fixture's tests look a
// bundle up directly before they rely on its identifier. The tests without the fixture cover the
// application's own strings, the key names, character counts and the reading of C strings for a
// font.
const std::string kLong130(130, 'x');

// Creates the missing parent folders first, so a caller can name a file deep inside a bundle that
// does not exist yet.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    torvel::testsupport::WriteFileText(path, text);
}

// A plug-in bundle in a private folder, its strings as the tests need them.
class PluginBundle : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share these files and whatever
    // one of them adds.
    static void SetUpTestSuite() {
        sTemp = std::make_unique<torvel::testsupport::TempFolder>("torvel-strings");
        ASSERT_TRUE(sTemp->valid());
        sFolder = sTemp->path();
        writeFile(sFolder / "Titles.bundle" / "Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>LCBundleIdentifier</key><string>org.torvel.test.titles</string></dict></plist>");
        // minMaxLabel holds pairs: slider i takes entries 2i and 2i + 1, so slider 1 gets "Sharp"
        // and "Soft". The progress strings are an empty one, one too long for a 128-byte buffer
        // and one that just fits. There is no groupName array, which a test relies on.
        writeFile(sFolder / "Titles.bundle" / "Resources" / "EnumeratedStrings.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>menuName</key><array><string>Bounce</string><string>Centered</string>"
                  "<string>Drifting</string></array>"
                  "<key>sliderLabel</key><array><string>Size</string><string>Blur</string></array>"
                  "<key>minMaxLabel</key><array><string>Small</string><string>Large</string>"
                  "<string>Sharp</string><string>Soft</string></array>"
                  "<key>progressString</key><array><string></string><string>" +
                      kLong130 + "</string><string>" + std::string(127, 'y') +
                      "</string></array>"
                      "</dict></plist>");
        // Has no strings file until AMissingFileIsTriedAgainOnTheNextCall writes one, so no other
        // test should expect strings in it.
        writeFile(sFolder / "Empty.bundle" / "Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>LCBundleIdentifier</key><string>org.torvel.test.empty</string></dict></plist>");
    }
    static void TearDownTestSuite() { sTemp.reset(); }

    static LMBundle* titles() { return LMBundle::bundleWithPath(sFolder / "Titles.bundle"); }

    static inline std::unique_ptr<torvel::testsupport::TempFolder> sTemp;
    static inline fs::path sFolder;
    LMRef<LMString> enumerated = LMString::string("EnumeratedStrings");
    LMRef<LMString> plist = LMString::string("plist");
    LMRef<LMString> identifier = LMString::string("org.torvel.test.titles");
};

// Turns a missing string into readable text, so a failed lookup is reported as a mismatch instead
// of dereferencing null.
std::string text(const LMString* s) {
    return s ? s->utf8() : std::string("(null)");
}

TEST_F(PluginBundle, NumberedStringsStopAtTheEndOfTheirArray) {
    LMBundle* bundle = titles();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(text(StringFromEnumeration(gMenuNameKey, 0, bundle, enumerated.get(), plist.get())), "Bounce");
    EXPECT_EQ(text(StringFromEnumeration(gMenuNameKey, 2, bundle, enumerated.get(), plist.get())), "Drifting");
    // The array has three entries, so index 3 is the first one past its end.
    EXPECT_EQ(StringFromEnumeration(gMenuNameKey, 3, bundle, enumerated.get(), plist.get()), nullptr);
    // Read as a signed number this index would be -1, which a signed bounds check could let
    // through.
    EXPECT_EQ(StringFromEnumeration(gMenuNameKey, 0xFFFFFFFFu, bundle, enumerated.get(), plist.get()), nullptr);
    EXPECT_EQ(StringFromEnumeration(gGroupNameKey, 0, bundle, enumerated.get(), plist.get()), nullptr);
    // The cast selects the overload that takes a bundle; the same function also accepts an
    // identifier string in this position.
    EXPECT_EQ(StringFromEnumeration(gMenuNameKey, 0, static_cast<const LMBundle*>(nullptr), enumerated.get(),
                                    plist.get()),
              nullptr);
    // The kept list hands out the same string each time.
    EXPECT_EQ(StringFromEnumeration(gMenuNameKey, 1, bundle, enumerated.get(), plist.get()),
              StringFromEnumeration(gMenuNameKey, 1, identifier.get(), enumerated.get(), plist.get()));
    EXPECT_EQ(StringFromEnumeration(gMenuNameKey, 0, LMString::string("org.torvel.nobody").get(), enumerated.get(),
                                    plist.get()),
              nullptr);
}

TEST_F(PluginBundle, CopiesOnlyStringsThatExistAndFit) {
    // The calls below name the bundle only by its identifier, so it is first looked up directly.
    // Doing this here keeps the test independent of the ones that ran before it.
    ASSERT_TRUE(StringFromEnumeration(gMenuNameKey, 0, titles(), enumerated.get(), plist.get()));
    // The copying call is not told the buffer's size. 127 bytes and a terminator fill this buffer
    // exactly, while 130 bytes would overrun it and must be refused whole, not cut short.
    char buffer[128];
    struct Case {
        const char* name;
        std::uint32_t index;
        bool copied;
        std::string expected;
    } cases[] = {
        {"empty string", 0, false, "untouched"},
        {"130 bytes", 1, false, "untouched"},
        {"127 bytes and the terminator", 2, true, std::string(127, 'y')},
        {"past the end", 3, false, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(buffer, 0, sizeof buffer);
        std::strcpy(buffer, "untouched");
        // An empty string counts as nothing to copy: the call returns false and the buffer keeps
        // "untouched", just as for an index past the end.
        EXPECT_EQ(CopyStringFromEnumeration(buffer, gProgressStringKey, c.index, identifier.get()), c.copied);
        EXPECT_EQ(std::string(buffer), c.expected);
    }
}

TEST_F(PluginBundle, AddSliderFillsOneSliderFromItsLabels) {
    ASSERT_TRUE(StringFromEnumeration(gMenuNameKey, 0, titles(), enumerated.get(), plist.get()));
    _PluginParams params{};
    std::strcpy(params.sliders[0].label, "kept");
    // Slider 1 reads sliderLabel entry 1 and minMaxLabel entries 2 and 3. Slider 0 must not
    // change.
    EXPECT_TRUE(AddSlider(&params, 1, 0.25f, identifier.get()));
    EXPECT_FLOAT_EQ(params.sliders[1].value, 0.25f);
    EXPECT_STREQ(params.sliders[1].label, "Blur");
    EXPECT_STREQ(params.sliders[1].minLabel, "Sharp");
    EXPECT_STREQ(params.sliders[1].maxLabel, "Soft");
    EXPECT_STREQ(params.sliders[0].label, "kept");
    // Slider 2 has no strings: its value is set, its labels keep what they held.
    std::strcpy(params.sliders[2].label, "old");
    // Slider 2 would need label 2 and limits 4 and 5, all past the ends of their arrays. A false
    // result therefore does not mean that nothing was changed, since the value is already set.
    EXPECT_FALSE(AddSlider(&params, 2, 0.5f, identifier.get()));
    EXPECT_FLOAT_EQ(params.sliders[2].value, 0.5f);
    EXPECT_STREQ(params.sliders[2].label, "old");
    // Only three sliders exist.
    const _PluginParams before = params;
    // An index outside 0 to 2 must leave the whole structure alone, including the value that is
    // set even when the labels are missing.
    EXPECT_FALSE(AddSlider(&params, 3, 1.0f, identifier.get()));
    EXPECT_FALSE(AddSlider(&params, -1, 1.0f, identifier.get()));
    EXPECT_EQ(std::memcmp(&before, &params, sizeof params), 0);
}

TEST_F(PluginBundle, AMissingFileIsTriedAgainOnTheNextCall) {
    LMBundle* bundle = LMBundle::bundleWithPath(sFolder / "Empty.bundle");
    ASSERT_TRUE(bundle);
    // This failure must not be remembered: the same bundle object is asked again once the file
    // exists.
    EXPECT_EQ(StringFromEnumeration(gMenuNameKey, 0, bundle, enumerated.get(), plist.get()), nullptr);
    // Placed at the top of the bundle, whereas the Titles bundle keeps its file in Resources. Both
    // places must be searched.
    writeFile(sFolder / "Empty.bundle" / "EnumeratedStrings.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
              "<key>menuName</key><array><string>Late</string></array></dict></plist>");
    EXPECT_EQ(text(StringFromEnumeration(gMenuNameKey, 0, bundle, enumerated.get(), plist.get())), "Late");

    // Neither the dictionary nor the list is closed. Malformed text must give an empty result, as
    // an absent file does.
    writeFile(sFolder / "broken.plist", "<plist><dict><key>a</key>");
    EXPECT_FALSE(CreatePropertyListFromFile(sFolder / "broken.plist"));
    EXPECT_FALSE(CreatePropertyListFromFile(sFolder / "absent.plist"));
    EXPECT_TRUE(CreatePropertyListFromFile(sFolder / "Empty.bundle" / "EnumeratedStrings.plist"));
}

TEST(PluginStrings, TheApplicationsOwnStringsAreFoundByItsIdentifier) {
    auto identifier = LMString::string("org.torvel.Torvel");
    // No bundle is looked up first here, so the application's identifier has to be known without
    // it. The temporary strings live until the end of this statement, which covers the call.
    const LMString* first = StringFromEnumeration(LMString::string("generalStrings").get(), 0, identifier.get(),
                                                  LMString::string("EnumeratedStrings").get(),
                                                  LMString::string("plist").get());
    EXPECT_EQ(text(first), "GB");
    char buffer[256];
    // Filled with non-zero bytes, so a terminator found afterwards can only have been written by
    // the call.
    std::memset(buffer, 'x', sizeof buffer);
    GetStringFromResource(128, 1, buffer);
    EXPECT_EQ(std::memchr(buffer, '\0', sizeof buffer) != nullptr, true);
}

TEST(PluginStrings, KeysAndCharacterCounts) {
    // These are the key names that the property lists use; changing one would leave the matching
    // array in a bundle unfound.
    EXPECT_EQ(gProgrammerNameKey->utf8(), "programmerName");
    EXPECT_EQ(gMenuNameKey->utf8(), "menuName");
    EXPECT_EQ(gSliderLabelKey->utf8(), "sliderLabel");
    EXPECT_EQ(gMinMaxLabelKey->utf8(), "minMaxLabel");
    EXPECT_EQ(gProgressStringKey->utf8(), "progressString");
    EXPECT_EQ(gGroupNameKey->utf8(), "groupName");

    struct Case {
        // Characters are counted, not bytes: the second text is two bytes but one character, the
        // third six bytes but two. Null counts as empty.
        const char* text;
        std::int16_t characters;
    } cases[] = {{"abc", 3}, {"\xC3\xA9", 1}, {"\xE6\x97\xA5\xE6\x9C\xAC", 2}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        EXPECT_EQ(StringLength(c.text, 22), c.characters);
    }
}

TEST(PluginStrings, StringsForAFontReadTheSystemEncoding) {
    auto font = LMString::string("Courier");
    // A null C string gives an empty string object, not null, so the result can be used without a
    // check.
    EXPECT_EQ(CommonStringUtil::stringWithCString(nullptr, font.get())->utf8(), "");
    // C3 A9 is a complete two-byte sequence, so the text is read as UTF-8. The lone 8E below is a
    // continuation byte with no lead byte, which makes that text invalid and brings in the
    // fallback.
    EXPECT_EQ(CommonStringUtil::stringWithCString("caf\xC3\xA9", font.get())->utf8(), "caf\xC3\xA9");
    // Bytes that are not UTF-8 are read as Mac Roman (0x8E is e acute).
    EXPECT_EQ(CommonStringUtil::stringWithCString("caf\x8E", nullptr)->utf8(), "caf\xC3\xA9");
}

} // namespace
