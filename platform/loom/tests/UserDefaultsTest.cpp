// User defaults: the search order of domains, registered fallbacks, files.
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "testsupport/CommaLocale.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks LMUserDefaults against real files in a temporary folder. SetUp points XDG_CONFIG_HOME
// there before a test body makes its defaults object, and the application's domain then lies under
// Torvel, suites and the global domain under preferences. Values are set through one object, pass
// to the files at synchronize(), and are read back through a second object, LMPropertyList or
// Python's plistlib. The later tests treat a file as shared with other programs: damaged, edited
// meanwhile, linked, or written by two processes at once.
class UserDefaultsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mTemp.valid());
        setenv("XDG_CONFIG_HOME", mFolder.c_str(), 1);
    }
    // Runs before the fixture's members are destroyed, so the variable is gone by the time the
    // folder's owner is.
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    torvel::testsupport::TempFolder mTemp{"torvel-defaults"};
    // Initialized from mTemp, so it must stay declared after it.
    const fs::path mFolder = mTemp.path();
};

TEST_F(UserDefaultsFolder, FallsBackThroughTheDomainsToRegisteredValues) {
    LMUserDefaults defaults("org.torvel.Test");
    defaults.registerDefaults(LMDictionary::dictionaryWithObjects({
        {"AutoUpgradeCheck", LMNumber::numberWithBool(true)},
        {"MasterVolume", LMNumber::numberWithDouble(0.75)},
        {"DefaultVideoFormat", LMString::string("DV-NTSC")},
        {"LumenetMember", LMString::string("registered")},
    }).get());
    EXPECT_TRUE(defaults.boolForKey("AutoUpgradeCheck"));
    EXPECT_FLOAT_EQ(defaults.floatForKey("MasterVolume"), 0.75f);
    EXPECT_EQ(defaults.stringForKey("DefaultVideoFormat")->utf8(), "DV-NTSC");
    // A missing key gives null as an object and zero as an integer, so integerForKey alone cannot
    // tell a missing key from a stored 0.
    EXPECT_FALSE(defaults.objectForKey("NoSuchKey"));
    EXPECT_EQ(defaults.integerForKey("NoSuchKey"), 0);

    defaults.setBool(false, "AutoUpgradeCheck");
    EXPECT_FALSE(defaults.boolForKey("AutoUpgradeCheck"));
    // Removes the application's own false, which uncovers the registered true again; the
    // registered value itself was not touched by setBool.
    defaults.removeObjectForKey("AutoUpgradeCheck");
    EXPECT_TRUE(defaults.boolForKey("AutoUpgradeCheck"));

    // Application, then suite, then global, then registered.
    defaults.addSuiteNamed("org.torvel.suite");
    // The same key is now set from the farthest domain to the nearest, and each new value hides
    // the one before it.
    defaults.setObjectInDomain(LMString::string("global").get(), "LumenetMember", LMGlobalDomain);
    EXPECT_EQ(defaults.stringForKey("LumenetMember")->utf8(), "global");
    defaults.setObjectInDomain(LMString::string("suite").get(), "LumenetMember", "org.torvel.suite");
    EXPECT_EQ(defaults.stringForKey("LumenetMember")->utf8(), "suite");
    defaults.setObject(LMString::string("application").get(), "LumenetMember");
    EXPECT_EQ(defaults.stringForKey("LumenetMember")->utf8(), "application");
    // Takes the suite out of the search, and the next line removes the application's value. What
    // shows through is the global value, still ahead of the registered one.
    defaults.removeSuiteNamed("org.torvel.suite");
    defaults.removeObjectForKey("LumenetMember");
    EXPECT_EQ(defaults.stringForKey("LumenetMember")->utf8(), "global");

    // Typed readings of text values, as the framework gives them.
    defaults.setObject(LMString::string("12 frames").get(), "Count");
    defaults.setObject(LMString::string("YES").get(), "Flag");
    // The leading digits are read and the rest of the text is ignored.
    EXPECT_EQ(defaults.integerForKey("Count"), 12);
    EXPECT_TRUE(defaults.boolForKey("Flag"));
    // A text is not turned into an array: a value of the wrong type reads as null.
    EXPECT_FALSE(defaults.arrayForKey("Flag"));
}

TEST_F(UserDefaultsFolder, DomainsAreStoredAsPropertyListFiles) {
    {
        // Lives in a scope of its own, so the writer is gone before the files are examined and a
        // new reader has to take its values from disk.
        LMUserDefaults defaults("org.torvel.Test");
        defaults.setInteger(41, "PrefsFileVersion");
        defaults.setObjectInDomain(LMArray::arrayWithObjects({LMString::string("file:///music.xml")}).get(),
                                   "SongbankRecentDatabases", "org.torvel.suite");
        defaults.setObjectInDomain(LMString::string("member").get(), "LumenetMember", LMGlobalDomain);
        EXPECT_TRUE(defaults.synchronize());
    }
    const fs::path application = mFolder / "Torvel" / "org.torvel.Test.plist";
    const fs::path suite = mFolder / "preferences" / "org.torvel.suite.plist";
    const fs::path global = mFolder / "preferences" / "LMGlobalDomain.plist";
    for (const auto& file : {application, suite, global})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    // A parser independent of ours reads the file. The comparison is with the whole dictionary, so
    // a suite or global key that strayed into the application's file fails it too. The failed
    // assertion makes python3 exit with a non-zero status.
    const auto check = torvel::testsupport::RunTool(
        {"python3", "-c", "import plistlib,sys; assert plistlib.load(open(sys.argv[1],'rb'))=={'PrefsFileVersion': 41}",
         application.string()});
    EXPECT_EQ(check.status, 0);

    // Another program changes the shared domain; a new reader and a
    // synchronize both see it.
    LMUserDefaults defaults("org.torvel.Test");
    defaults.addSuiteNamed("org.torvel.suite");
    EXPECT_EQ(defaults.integerForKey("PrefsFileVersion"), 41);
    EXPECT_EQ(defaults.arrayForKey("SongbankRecentDatabases")->count(), 1u);
    LMPropertyList changed(LMPropertyList::Dictionary{{"AskAboutUpgrades", LMPropertyList("later")}});
    // Replaces the suite's whole file, so SongbankRecentDatabases is no longer in it.
    changed.writeFile(suite);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey("AskAboutUpgrades")->utf8(), "later");
    // This object had read the key but not changed it, so the file's newer state wins and the key
    // disappears here as well.
    EXPECT_FALSE(defaults.objectForKey("SongbankRecentDatabases"));
    // LumenetMember is the one key that was put in the global domain.
    EXPECT_EQ(defaults.persistentDomainForName(LMGlobalDomain)->count(), 1u);
}

TEST_F(UserDefaultsFolder, AnUnreadableFileIsKeptAsideNotLost) {
    fs::create_directories(mFolder / "Torvel");
    const fs::path file = mFolder / "Torvel" / "org.torvel.Test.plist";
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the defaults object reads it.
    std::ofstream(file) << "<plist><dict><key>truncated";
    LMUserDefaults defaults("org.torvel.Test");
    // Reading a damaged file of the application's own domain does not throw: the domain starts
    // empty and the damaged content goes to a file with .unreadable added to its name.
    EXPECT_FALSE(defaults.objectForKey("anything"));
    fs::path aside = file;
    aside += ".unreadable";
    EXPECT_TRUE(fs::exists(aside));
    defaults.setBool(true, "Fresh");
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_TRUE(LMPropertyList::readFile(file).find("Fresh")->asBoolean());

    // A second unreadable file goes beside the first copy, not over it.
    std::ofstream(file) << "<plist><dict><key>again";
    // The file that held Fresh has just been overwritten with damaged text, so a new object finds
    // nothing there.
    EXPECT_TRUE(LMUserDefaults("org.torvel.Test").objectForKey("Fresh") == nullptr);
    fs::path second = file;
    second += ".unreadable-2";
    EXPECT_TRUE(fs::exists(second));
    // The first copy still has its own text, so the second damage did not replace it.
    EXPECT_NE(torvel::testsupport::ReadFileText(aside.string()).find("truncated"), std::string::npos);

    // A domain's name becomes part of a file name, so one that would lead out of the preferences
    // folder is refused.
    EXPECT_THROW(defaults.setObjectInDomain(LMString::string("x").get(), "k", "../escape"), LMException);
    EXPECT_THROW(LMUserDefaults(""), LMException);
    // A value with no property-list form changes nothing.
    struct NotAPropertyList final : LMObject {};
    // Refused when it is set, not later at synchronize().
    EXPECT_THROW(defaults.setObject(LMMake<NotAPropertyList>().get(), "k"), LMException);
}

// A German user's locale writes "1,5" with printf: numbers that go into
// files are written and read with "." all the same.
TEST_F(UserDefaultsFolder, NumbersInFilesUseAPointWhateverTheLocale) {
    torvel::testsupport::CommaDecimalLocale comma;
    ASSERT_TRUE(comma.ready()) << comma.error();
    EXPECT_EQ(LMString::stringWithFormat("%.2f %g", 1.5, 0.25)->utf8(), "1.50 0.25");
    const std::string xml = LMPropertyList::real(1.25).toXML();
    EXPECT_NE(xml.find("<real>1.25</real>"), std::string::npos) << xml;
    EXPECT_DOUBLE_EQ(LMPropertyList::fromXML(xml).asReal(), 1.25);
    LMUserDefaults defaults("org.torvel.Locale");
    // Stored as text, so doubleForKey has to parse it. A parser that followed the comma locale
    // would stop at the point and give 2.
    defaults.setObject(LMString::string("2.5").get(), "StillDuration");
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("StillDuration"), 2.5);
    defaults.synchronize();
    // Reads the value from the file that was written under the comma locale.
    LMUserDefaults again("org.torvel.Locale");
    EXPECT_DOUBLE_EQ(again.doubleForKey("StillDuration"), 2.5);
}

// A shared domain's file belongs to other programs too: when it cannot be
// read it stays where it is and nothing is written over it.
TEST_F(UserDefaultsFolder, AnUnreadableSharedDomainIsLeftAlone) {
    fs::create_directories(mFolder / "preferences");
    const fs::path file = mFolder / "preferences" / "org.torvel.shared.plist";
    const std::string damaged = "<plist><dict><key>theirs";
    std::ofstream(file) << damaged;
    LMUserDefaults defaults("org.torvel.Test");
    defaults.addSuiteNamed("org.torvel.shared");
    EXPECT_FALSE(defaults.objectForKey("theirs"));
    // The change is held in memory and can be read at once, though the domain's file cannot be
    // read.
    defaults.setObjectInDomain(LMString::string("ours").get(), "Key", "org.torvel.shared");
    EXPECT_EQ(defaults.stringForKey("Key")->utf8(), "ours");
    // Reports that a change is still unwritten. The damaged file keeps its exact bytes and, unlike
    // the application's own file, gets no .unreadable companion.
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(torvel::testsupport::ReadFileText(file.string()), damaged);
    EXPECT_FALSE(fs::exists(fs::path(file.string() + ".unreadable")));
    // Once the other program has mended it, the change is written into it.
    LMPropertyList(LMPropertyList::Dictionary{{"theirs", LMPropertyList("kept")}}).writeFile(file);
    EXPECT_TRUE(defaults.synchronize());
    const LMPropertyList written = LMPropertyList::readFile(file);
    // The pending change is merged into what the file now holds: their key stays and ours is
    // added.
    EXPECT_EQ(written.find("theirs")->asString(), "kept");
    EXPECT_EQ(written.find("Key")->asString(), "ours");
}

// Python's plistlib (as other programs use it) writes unsigned 64-bit
// integers; such a shared domain reads, and survives our write whole, in
// place, with its permissions and its link.
TEST_F(UserDefaultsFolder, ASharedDomainFromPlistlibSurvivesOurWrite) {
    fs::create_directories(mFolder / "preferences");
    fs::create_directories(mFolder / "elsewhere");
    const fs::path real = mFolder / "elsewhere" / "shared.plist";
    const fs::path file = mFolder / "preferences" / "org.torvel.shared.plist";
    // Both numbers are above the largest signed 64-bit integer, 2**63-1, so they need an unsigned
    // reading.
    const auto made = torvel::testsupport::RunTool(
        {"python3", "-c",
         "import plistlib,sys; plistlib.dump({'Big': 2**63, 'Max': 2**64-1, 'Name': 'other'}, open(sys.argv[1],'wb'))",
         real.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // Owner read and write, nothing for group or others: a file newly created with ordinary
    // permissions would differ from this.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // The domain's path is a link, so a writer that renamed a new file over it would leave a plain
    // file there and the real one unchanged.
    fs::create_symlink(real, file);

    LMUserDefaults defaults("org.torvel.Test");
    defaults.addSuiteNamed("org.torvel.shared");
    EXPECT_EQ(defaults.stringForKey("Name")->utf8(), "other");
    auto big = LMRef<LMNumber>(LMCast<LMNumber>(defaults.objectForKey("Max")));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->unsignedIntegerValue(), UINT64_MAX);
    defaults.setObjectInDomain(LMString::string("ours").get(), "Key", "org.torvel.shared");
    ASSERT_TRUE(defaults.synchronize());

    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Opens the file through the link and expects the other program's three entries with our one
    // added. The dictionary after the comma is printed when the assertion fails.
    const auto check = torvel::testsupport::RunTool(
        {"python3", "-c",
         "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb'));"
         "assert d=={'Big': 2**63, 'Max': 2**64-1, 'Name': 'other', 'Key': 'ours'}, d",
         file.string()});
    EXPECT_EQ(check.status, 0) << check.err;
}

// Two programs changing one domain at once, each synchronizing after every
// change: both keep every key, in the application's domain and in a suite.
TEST_F(UserDefaultsFolder, TwoProgramsWritingOneDomainKeepEachOthersKeys) {
    constexpr int kRounds = 40;
    // Makes its own defaults object, so after the fork each process works with separate memory and
    // the two meet just in the files.
    auto writeKeys = [](const std::string& who) {
        LMUserDefaults defaults("org.torvel.Test");
        bool ok = true;
        for (int i = 0; i < kRounds; ++i) {
            // The prefix keeps the two sets of keys apart, as in parent-0 and child-0, so a
            // missing key means that one process wrote over the other's work.
            const std::string key = who + "-" + std::to_string(i);
            defaults.setInteger(i, key);
            defaults.setObjectInDomain(LMNumber::numberWithInteger(i).get(), key, "org.torvel.shared");
            // synchronize() stands first so that it still runs after an earlier round has failed.
            ok = defaults.synchronize() && ok;
        }
        return ok;
    };
    // From here both processes run writeKeys at the same time on the same two domains.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(writeKeys("child") ? 0 : 1);
    const bool parentOk = writeKeys("parent");
    int status = 0;
    // The child has to be finished before the files are read, or its last rounds could be missing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(parentOk);
    for (const fs::path& file : {mFolder / "Torvel" / "org.torvel.Test.plist",
                                 mFolder / "preferences" / "org.torvel.shared.plist"}) {
        SCOPED_TRACE(file.string());
        const LMPropertyList written = LMPropertyList::readFile(file);
        // Two writers with 40 keys each make 80, with nothing lost and nothing extra.
        EXPECT_EQ(written.asDictionary().size(), 2u * kRounds);
        for (const char* who : {"parent", "child"})
            for (int i = 0; i < kRounds; ++i) {
                const LMPropertyList* value = written.find(std::string(who) + "-" + std::to_string(i));
                ASSERT_NE(value, nullptr) << who << " " << i;
                EXPECT_EQ(value->asInteger(), i);
            }
    }
}

} // namespace
