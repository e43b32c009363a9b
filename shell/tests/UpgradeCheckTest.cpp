/*
 * Tests the upgrade check from version parsing to the weekly schedule, against the process's
 * shared user defaults, which the fixture empties before each test. Small offer dictionaries are
 * judged by KXUpgradeOfferSuits in a KXUpgradeContext of host version, product version, language
 * and a flag for a check the user asked for. Answers to offers are written through
 * KXUpgradeController, then checked both by asking again and by reading the stored value itself.
 * The schedule tests call timeForAutoUpgradeCheck repeatedly, because each result depends on the
 * date the previous call left behind.
 */
#include "shell/KXUpgradeChecker.h"
#include "shell/KXUpgradeController.h"
#include "shell/KXPreferences.h"
#include "shell/tests/ShellTestSupport.h"

#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <gtest/gtest.h>

namespace {

using ShellTest::S;

class UpgradeCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults object outlives a test, so a silenced version, check date or list address
        // left by one test would change the next. Both the application's domain and the shared
        // suite domain need emptying, since answers are kept in each.
        LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
        LMRef<LMDictionary> empty = LMDictionary::dictionary();
        defaults.setPersistentDomain(empty.get(), defaults.applicationDomain());
        defaults.setPersistentDomain(empty.get(), kKXHearthsuiteDomain);
    }
    ShellTest::NeighbourDouble neighbours;
};

// Each value becomes a string, versions included, so the filter has to parse the version bounds
// itself.
LMRef<LMMutableDictionary> offer(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    LMRef<LMMutableDictionary> dictionary = LMMutableDictionary::dictionary();
    for (const auto& [key, value] : entries)
        dictionary->setObject(S(value), key);
    return dictionary;
}

KXUpgradeVersion V(const char* text)
{
    return KXUpgradeVersion::parse(text);
}

TEST_F(UpgradeCheckTest, VersionsCompareNumberByNumber)
{
    // The second number decides (0 < 1), so the larger third number, 16, has no say. Missing
    // numbers count as zero, which makes 10.4 equal to 10.4.0.
    EXPECT_LT(V("2.0.16"), V("2.1.0"));
    EXPECT_GT(V("10.4"), V("10.3.9"));
    EXPECT_EQ(V("10.4"), V("10.4.0"));
    EXPECT_EQ(V("3"), V("3.0.0"));
    EXPECT_TRUE(V("").isZero());
    // Text without a leading number is not an error; it yields the zero version.
    EXPECT_TRUE(V("beta").isZero());
    // Reading stops at the letter, so the 3 after it is dropped and the third part stays 0.
    EXPECT_EQ(V("1.2b3").parts, (std::array<int32_t, 3>{1, 2, 0}));
    // The hexadecimal digits are read as decimal ones: 0x1039 splits into 10, 3 and 9.
    EXPECT_EQ(KXUpgradeVersion::fromPacked(0x1039), V("10.3.9"));
    EXPECT_EQ(KXUpgradeVersion::fromPacked(0x1040), V("10.4.0"));
}

TEST_F(UpgradeCheckTest, OffersAreFilteredByHostProductAndLanguage)
{
    // The last member is true, as for a requested check. These offers carry no product name, and
    // an automatic check would refuse them for that alone.
    const KXUpgradeContext on1034{V("10.3.4"), V("1.0.0"), "en", true};
    const KXUpgradeContext on1040{V("10.4.0"), V("1.0.0"), "en", true};
    struct Case {
        LMRef<LMMutableDictionary> offer;
        bool on1034;
        bool on1040;
    };
    // Bounds are inclusive: a maximum product of 1.0.0 accepts product 1.0.0. A bound of zero
    // means no limit, so a maximum system of "0" still admits 10.4.0. The language is required and
    // must match exactly, so "en_US" does not suit "en". In the first row 10.3.4 is below 10.3.9
    // and fails, while 10.4.0 passes.
    const Case cases[] = {
        {offer({{"min os", "10.3.9"}, {"language", "en"}}), false, true},
        {offer({{"language", "en"}}), true, true},
        {offer({{"max os", "10.3.9"}, {"language", "en"}}), true, false},
        {offer({{"min os", "0.0.0"}, {"max os", "0"}, {"language", "en"}}), true, true},
        {offer({{"language", "de"}}), false, false},
        {offer({{"language", "en_US"}}), false, false},
        {offer({}), false, false},
        {offer({{"min product", "1.0.1"}, {"language", "en"}}), false, false},
        {offer({{"max product", "0.9.16"}, {"language", "en"}}), false, false},
        {offer({{"min product", "0.9.16"}, {"max product", "1.0.0"}, {"language", "en"}}), true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(KXUpgradeOfferSuits(cases[i].offer.get(), on1034), cases[i].on1034) << "case " << i;
        EXPECT_EQ(KXUpgradeOfferSuits(cases[i].offer.get(), on1040), cases[i].on1040) << "case " << i;
    }
}

TEST_F(UpgradeCheckTest, AnAutomaticCheckShowsOnlyOffersTheUserHasNotSilenced)
{
    // The two contexts differ only in the last flag, so a different verdict on the same offer
    // comes from that flag.
    const KXUpgradeContext automatic{V("10.4.0"), V("1.0.0"), "en", false};
    const KXUpgradeContext requested{V("10.4.0"), V("1.0.0"), "en", true};
    auto app = offer({{"language", "en"}, {"new product name", "Torvel"}, {"new product version", "2.0"}});
    auto suite = offer({{"language", "en"}, {"new product name", "Hearthsuite"}, {"new product version", "5.0"}});
    auto other = offer({{"language", "en"}, {"new product name", "Something Else"}, {"new product version", "1.0"}});
    auto nameless = offer({{"language", "en"}, {"new product version", "1.0"}});
    EXPECT_TRUE(KXUpgradeOfferSuits(app.get(), automatic));
    EXPECT_TRUE(KXUpgradeOfferSuits(suite.get(), automatic));
    // An automatic check accepts only offers named for the application or the suite; another name,
    // or none, is shown on request only.
    EXPECT_FALSE(KXUpgradeOfferSuits(other.get(), automatic));
    EXPECT_FALSE(KXUpgradeOfferSuits(nameless.get(), automatic));
    EXPECT_TRUE(KXUpgradeOfferSuits(other.get(), requested));
    EXPECT_TRUE(KXIsSuiteUpgradeItem(suite.get()));
    EXPECT_FALSE(KXIsSuiteUpgradeItem(app.get()));

    // The application's offer silenced: NO in its own "AskAboutUpgrades".
    KXUpgradeController::setAskAboutUpgrade(false, S("2.0").get());
    // The answer is matched through the offer's "new product version", here "2.0". A requested
    // check passes over it.
    EXPECT_FALSE(KXUpgradeOfferSuits(app.get(), automatic));
    EXPECT_TRUE(KXUpgradeOfferSuits(app.get(), requested));
    LMRef<LMDictionary> offers = KXPreferences::dictionaryForKey("AskAboutUpgrades");
    // ASSERT stops the test here, because the next lines dereference the result.
    ASSERT_TRUE(offers);
    auto* stored = LMCast<LMNumber>(offers->objectForKey("2.0"));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->boolValue());
    // Asked again later: a cancelled offer of the application comes back at the next check.
    KXUpgradeController::setAskAboutUpgrade(true, S("2.0").get());
    EXPECT_TRUE(KXUpgradeOfferSuits(app.get(), automatic));
}

TEST_F(UpgradeCheckTest, TheSuiteStoreKeepsDatesInItsSharedDomain)
{
    LMRef<LMString> version = S("5.0");
    EXPECT_TRUE(KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), false));
    // The second argument set to true gets past a waiting date, but not past a final refusal, as
    // the steps below show.
    EXPECT_TRUE(KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), true));
    // Cancelled with the box off: quiet for seven days, but not silenced for good.
    KXUpgradeController::setAskAboutHearthsuiteUpgrade(true, version.get());
    EXPECT_FALSE(KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), false));
    EXPECT_TRUE(KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), true));
    // Reads the domain directly, without the controller, to pin the stored form: a dictionary from
    // version string to date.
    LMRef<LMObject> stored =
        LMUserDefaults::standardUserDefaults().objectForKeyInDomain("AskAboutUpgrades", kKXHearthsuiteDomain);
    auto* date = LMCast<LMDate>(LMCast<LMDictionary>(stored.get())->objectForKey("5.0"));
    ASSERT_TRUE(date);
    // Seven days are 604800 seconds; the 60 allow for time passing between the write and this
    // line.
    EXPECT_NEAR(date->timeIntervalSinceNow(), 7 * 86400.0, 60);
    // The box on: for good.
    KXUpgradeController::setAskAboutHearthsuiteUpgrade(false, version.get());
    EXPECT_FALSE(KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), false));
    EXPECT_FALSE(KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), true));
    // A date in the past lets the offer through again.
    LMRef<LMMutableDictionary> past = LMMutableDictionary::dictionary();
    past->setObject(LMDate::dateWithTimeIntervalSinceNow(-60), "5.0");
    // This replaces the whole dictionary, so the final refusal stored for "5.0" just before is
    // gone.
    LMUserDefaults::standardUserDefaults().setObjectInDomain(past.get(), "AskAboutUpgrades", kKXHearthsuiteDomain);
    EXPECT_TRUE(KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), false));
}

TEST_F(UpgradeCheckTest, TheScheduleChecksWeeklyAfterAQuietFirstRun)
{
    // First run: no check, the date falls one to seven days ahead.
    EXPECT_FALSE(KXUpgradeChecker::timeForAutoUpgradeCheck());
    LMRef<LMDate> first = KXPreferences::nextUpgradeCheck();
    ASSERT_TRUE(first);
    EXPECT_GE(first->timeIntervalSinceNow(), 86400.0 - 60);
    EXPECT_LE(first->timeIntervalSinceNow(), 7 * 86400.0 + 60);
    // Before the date: no check, the date stays.
    EXPECT_FALSE(KXUpgradeChecker::timeForAutoUpgradeCheck());
    // Compared as absolute times, since the interval from now shrinks between the two calls.
    EXPECT_DOUBLE_EQ(KXPreferences::nextUpgradeCheck()->timeIntervalSinceReferenceDate(),
                     first->timeIntervalSinceReferenceDate());
    // After it: one check, and the date moves a week past this launch.
    KXPreferences::setNextUpgradeCheck(LMDate::dateWithTimeIntervalSinceNow(-10).get());
    // The call that answers true also moves the date, so asking again at once answers false.
    EXPECT_TRUE(KXUpgradeChecker::timeForAutoUpgradeCheck());
    EXPECT_NEAR(KXPreferences::nextUpgradeCheck()->timeIntervalSinceNow(), 7 * 86400.0, 60);
    EXPECT_FALSE(KXUpgradeChecker::timeForAutoUpgradeCheck());
}

TEST_F(UpgradeCheckTest, OnlyWebAddressesAreFetchedOrOpened)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/updates.plist", true}, {"http://127.0.0.1:8080/u", true},
        {"HTTPS://Example.org/", true},              {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},              {"ftp://example.org/x", false},
        {"https://", false},                         {"https:///path", false},
        {"https://example.org/a b", false},          {"", false},
        {"-https://example.org", false},             {"https://exa\nmple.org", false},
    };
    for (const auto& [address, web] : cases)
        EXPECT_EQ(KXIsWebAddress(address), web) << address;
}

TEST_F(UpgradeCheckTest, TheListAddressIsASetting)
{
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(KXUpgradeListAddress().rfind("https://", 0), 0u);
    LMUserDefaults::standardUserDefaults().setObject(S("http://127.0.0.1:1/list").get(), "WebUpgradeServerURL");
    EXPECT_EQ(KXUpgradeListAddress(), "http://127.0.0.1:1/list");
    LMUserDefaults::standardUserDefaults().setObject(S("").get(), "WebUpgradeServerURL");
    EXPECT_EQ(KXUpgradeListAddress(), "");
}

TEST_F(UpgradeCheckTest, TheUserAgentNamesProgramHostAndLanguage)
{
    const std::string agent = KXUpgradeUserAgent();
    // The version after the slash is left unchecked, so a new release number does not break the
    // test.
    EXPECT_EQ(agent.rfind("Torvel/", 0), 0u) << agent;
    EXPECT_NE(agent.find(" (Linux; U; PPC Halcyon 10.4.0; en)"), std::string::npos) << agent;
}

} // namespace
