// Bundles: resources, localized and enumerated strings, string lists, code.
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, so a test can name a file in a language folder that does not
// exist yet.
void writeList(const fs::path& file, LMPropertyList list) {
    fs::create_directories(file.parent_path());
    list.writeFile(file);
}

LMPropertyList strings(std::initializer_list<const char*> items) {
    LMPropertyList::Array array;
    for (const char* item : items)
        array.emplace_back(item);
    return LMPropertyList(std::move(array));
}

// Gives each test a temporary folder of its own to build a bundle in. mFolder is initialized from
// mTemp and so has to be declared after it.
class BundleFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mTemp.valid()); }
    torvel::testsupport::TempFolder mTemp{"torvel-bundle"};
    const fs::path mFolder = mTemp.path();
};

TEST(LMBundle, TheApplicationsStringsResolve) {
    LMBundle* main = LMBundle::mainBundle();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bundleIdentifier(), "org.torvel.Torvel");
    EXPECT_EQ(LMBundle::bundleWithIdentifier("org.torvel.Torvel"), main);
    EXPECT_TRUE(main->objectForInfoDictionaryKey("LCBundleVersion"));

    EXPECT_EQ(main->localizedStringForKey("unknownCameraState", " ")->utf8(), "Camera state %d");
    // A missing key answers the value the caller gives, else the key.
    EXPECT_EQ(main->localizedStringForKey("no-such-key", " ")->utf8(), " ");
    EXPECT_EQ(main->localizedStringForKey("no-such-key", "")->utf8(), "no-such-key");

    // Each case looks up an index in a named table of one shared resource. An index without an
    // entry and an unknown table both answer null and raise nothing, so callers have to test the
    // result.
    struct Case {
        const char* table;
        uint32_t index;
        const char* text; // null: no entry
    } cases[] = {
        {"alertStrings", 7, "An error occurred: %@"},
        {"generalStrings", 2, "KB"},
        {"kUndoMenuStrings", 1, "Undo %@"},
        {"kUndoMenuStrings", 3, "Can't Undo"},
        {"titleStrings", 0, "My Cool Movie"},
        // The text block's own default, not the text kept for a missing table.
        {"titleStrings", 4, "Type the words of your title here"},
        {"kCameraStates", 13, "Ejected"},
        {"kCameraStates", 18, nullptr},
        {"generalStrings", 3, nullptr},
        {"noSuchTable", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.index));
        LMRef<LMString> text = main->stringFromEnumeration(c.table, c.index, "EnumeratedStrings", "plist");
        if (c.text) {
            ASSERT_TRUE(text);
            EXPECT_EQ(text->utf8(), c.text);
        } else {
            EXPECT_FALSE(text);
        }
    }
    // A resource that can't be loaded is an error, unlike an unknown table within a loaded one:
    // the call raises and the reason names the file. ADD_FAILURE is reached only if the call
    // returns.
    try {
        main->stringFromEnumeration("alertStrings", 0, "NoSuchResource", "plist");
        ADD_FAILURE() << "no exception";
    } catch (const LMException& e) {
        EXPECT_EQ(e.name(), LMGenericException);
        EXPECT_EQ(e.reason()->utf8(), "can't load NoSuchResource.plist: (null)");
    }
}

// Builds a small bundle with two languages, an enumeration table, a string list and a broken
// strings file, then checks path identity, the choice of language, both kinds of indexed lookup
// and the cache.
TEST_F(BundleFolder, LocalizationsStringListsAndTheEnumerationCache) {
    writeList(mFolder / "Info.plist", LMPropertyList::Dictionary{{"LCBundleIdentifier", "org.torvel.test.Strings"}});
    const fs::path resources = mFolder / "Resources";
    writeList(resources / "en.lproj" / "Localizable.strings", LMPropertyList::Dictionary{{"Hello", "Hello"}});
    writeList(resources / "de.lproj" / "Localizable.strings", LMPropertyList::Dictionary{{"Hello", "Hallo"}});
    writeList(resources / "en.lproj" / "EnumeratedStrings.plist",
              LMPropertyList::Dictionary{{"menuName", strings({"Cross Dissolve", "Push"})}});
    writeList(resources / "StringLists.plist",
              LMPropertyList::Dictionary{{"16000", strings({"Cross Dissolve", ""})}});
    // The property list is cut off before its closing tags. Looking up a key in this table further
    // down answers the key and does not raise.
    std::ofstream(resources / "Broken.strings") << "<plist><dict>";

    LMBundle* bundle = LMBundle::bundleWithPath(mFolder);
    ASSERT_TRUE(bundle);
    // The path is normalized before the lookup: a folder spelled with a dot and a step into
    // Resources and back is the same bundle object.
    EXPECT_EQ(LMBundle::bundleWithPath(mFolder / "." / "Resources" / ".."), bundle);
    EXPECT_EQ(LMBundle::bundleWithIdentifier("org.torvel.test.Strings"), bundle);
    EXPECT_FALSE(LMBundle::bundleWithPath(mFolder / "missing"));

    // The region is dropped to find a folder: de_DE leads to de.lproj. With fr, which has no
    // folder here, the English one answers. The variable is consulted again after each change,
    // though the bundle object stays the same.
    setenv("LANGUAGE", "de_DE", 1);
    EXPECT_EQ(bundle->localizedStringForKey("Hello", "")->utf8(), "Hallo");
    setenv("LANGUAGE", "fr", 1);
    EXPECT_EQ(bundle->pathForResource("Localizable", "strings"), resources / "en.lproj" / "Localizable.strings");
    unsetenv("LANGUAGE");
    // Info.plist does exist one level above Resources, so the empty answer shows that a name
    // leading out of the resources is refused.
    EXPECT_FALSE(bundle->pathForResource("../Info", "plist"));
    EXPECT_EQ(bundle->localizedStringForKey("Hello", "", "Broken")->utf8(), "Hello");

    // Positions in a string list count from one, so 1 gives the first item. The enumeration tables
    // below count from zero: there, index 1 gives "Push", the second item.
    EXPECT_EQ(bundle->indexedString(16000, 1), "Cross Dissolve");
    EXPECT_EQ(bundle->indexedString(16000, 2), "");
    EXPECT_EQ(bundle->indexedString(16000, 3), "");
    EXPECT_EQ(bundle->indexedString(15000, 1), "");
    EXPECT_EQ(bundle->indexedString(16000, 0), "");

    EXPECT_EQ(bundle->stringFromEnumeration("menuName", 1, "EnumeratedStrings", "plist")->utf8(), "Push");
    // Read once per process: a later change of the file is not seen.
    writeList(resources / "en.lproj" / "EnumeratedStrings.plist",
              LMPropertyList::Dictionary{{"menuName", strings({"Changed"})}});
    // The file on disk now says "Changed" at index 0, so the old text can only come from the
    // cache.
    EXPECT_EQ(bundle->stringFromEnumeration("menuName", 0, "EnumeratedStrings", "plist")->utf8(), "Cross Dissolve");
}

// Copies a real plug-in into a bundle, calls a function in it, then tries bundles whose code is
// unnamed, outside the folder, not code or not there.
TEST_F(BundleFolder, LoadsCodeLocallyAndFindsFunctionsByName) {
    fs::copy_file(TORVEL_TEST_PLUGIN, mFolder / "TestPlugIn.so");
    writeList(mFolder / "Info.plist", LMPropertyList::Dictionary{{"LCBundleExecutable", "TestPlugIn.so"}});
    LMBundle* bundle = LMBundle::bundleWithPath(mFolder);
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->isLoaded());
    // Asking for a function loads the code on demand: isLoaded is false before this call and true
    // after it, with no explicit load. The cast must match the function's real signature, as the
    // lookup can't check it.
    auto entry = reinterpret_cast<int (*)(int)>(bundle->functionPointerForName("TorvelTestPlugInEntry"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry(1), 43);
    EXPECT_TRUE(bundle->isLoaded());
    // In a loaded bundle an unknown name gives null and raises nothing.
    EXPECT_FALSE(bundle->functionPointerForName("NoSuchFunction"));
    // Loaded locally: its symbols are not visible to the rest of the process.
    EXPECT_FALSE(dlsym(RTLD_DEFAULT, "TorvelTestPlugInEntry"));

    // From the folder Escapes, "../TestPlugIn.so" names the working plug-in copied above, so its
    // failure comes from the path leaving the bundle and not from the file.
    struct Case {
        const char* folder;
        const char* executable; // null: no code named
        const char* contents;
    } cases[] = {
        {"NoCode", nullptr, nullptr},
        {"Escapes", "../TestPlugIn.so", nullptr},
        {"NotCode", "NotCode.so", "this is not a shared object"},
        {"Missing", "Missing.so", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = mFolder / c.folder;
        LMPropertyList::Dictionary info;
        if (c.executable)
            info["LCBundleExecutable"] = LMPropertyList(c.executable);
        // Written for each case, even with an empty dictionary, so bundleWithPath finds a bundle
        // and the failure comes when the code is loaded.
        writeList(folder / "Info.plist", LMPropertyList(info));
        if (c.contents)
            std::ofstream(folder / c.executable) << c.contents;
        LMBundle* other = LMBundle::bundleWithPath(folder);
        ASSERT_TRUE(other);
        EXPECT_THROW(other->load(), LMException);
        // A bundle that names no code raises on an explicit load but answers null when asked for a
        // function. One that names code it can't load raises on both.
        if (c.executable)
            EXPECT_THROW(other->functionPointerForName("TorvelTestPlugInEntry"), LMException);
        else
            EXPECT_FALSE(other->functionPointerForName("TorvelTestPlugInEntry"));
        EXPECT_FALSE(other->isLoaded());
    }
}

} // namespace

TEST(LMBundleSystem, SystemFrameworkIsTheCLibrary) {
    LMBundle* system = LMBundle::systemFramework("System.framework");
    ASSERT_NE(system, nullptr);
    // Asking again for the same framework gives the same object; an unknown framework gives null
    // and raises nothing.
    EXPECT_EQ(system, LMBundle::systemFramework("System.framework"));
    EXPECT_NE(system->functionPointerForName("getrlimit"), nullptr);
    EXPECT_EQ(system->functionPointerForName("noSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(LMBundle::systemFramework("NoSuch.framework"), nullptr);
}
