// The web-page destination's checks before a share, against a kit double
// and a virtual clock (a wait of 15 seconds takes no real time).
#include "share/pagora/KXPagoraPreflight.h"

#include <gtest/gtest.h>

#include "shell/StringUtil.h"

namespace torvel::share {
namespace {

std::string L(const char* key) {
    return StringUtil::localizedString(key)->utf8();
}

// The transaction double finishes by counting polls instead of by time. isSuccessful and result
// return whatever the test has set, whether or not the transaction has finished.
struct FakeTransaction : LNTransaction {
    int pollsToFinish = 0;  // -1: never finishes
    bool successful = true;
    std::vector<std::string> services;
    int polls = 0;
    // The counter goes up before the comparison, so 0 finishes on the first poll and 100 on the
    // 101st. With -1 the test stops at its first half and the counter stays still.
    bool isFinished() override { return pollsToFinish >= 0 && ++polls > pollsToFinish; }
    bool isSuccessful() override { return successful; }
    std::vector<std::string> result() override { return services; }
};

// One list is shared by the account, session, kit and services doubles, so the order of calls
// across all four can be compared in one place.
struct Log {
    std::vector<std::string> calls;
};

struct FakeAccount : LNMemberAccount {
    Log* log = nullptr;
    int32_t credentials = kLNSuccess;
    std::shared_ptr<FakeTransaction> services = std::make_shared<FakeTransaction>();
    int upgrades = 0;
    int32_t validateCredentials() override {
        log->calls.push_back("validateCredentials");
        return credentials;
    }
    std::shared_ptr<LNTransaction> servicesAvailableForAccount() override {
        log->calls.push_back("servicesAvailableForAccount");
        // The same transaction object answers each query, so its counter starts again here.
        // Without that, a second query with pollsToFinish at 100 would be finished on its first
        // poll, and its wait would go untested.
        services->polls = 0;
        return services;
    }
    void upgradeAccount() override { ++upgrades; }
};

struct FakeSession : LNVaultboxSession {
    Log* log = nullptr;
    int32_t access = kLNSuccess;
    bool exists = false;
    std::string askedPath;
    std::shared_ptr<FakeTransaction> deletion = std::make_shared<FakeTransaction>();
    int32_t validateAccess() override {
        log->calls.push_back("validateAccess");
        return access;
    }
    bool resourceExistsAtPath(const std::string& path) override {
        log->calls.push_back("resourceExistsAtPath");
        askedPath = path;
        return exists;
    }
    std::shared_ptr<LNTransaction> deleteResourceAtPath(const std::string&) override {
        log->calls.push_back("deleteResourceAtPath");
        return deletion;
    }
};

struct FakeKit : LNKit {
    Log* log = nullptr;
    // A null account or session stands for a kit that has none to give; both getters still log the
    // call and hand the null back.
    std::shared_ptr<FakeAccount> account;
    std::shared_ptr<FakeSession> session;
    int signUps = 0;
    std::shared_ptr<LNMemberAccount> accountFromPreferencesWithApplicationID(const std::string&) override {
        log->calls.push_back("account");
        return account;
    }
    void signUpNewMember() override { ++signUps; }
    std::shared_ptr<LNVaultboxSession> vaultboxSessionWithAccount(const std::shared_ptr<LNMemberAccount>&) override {
        log->calls.push_back("session");
        return session;
    }
};

struct FakeServices : KXPagoraPreflightServices {
    Log* log = nullptr;
    // Time moves only when waitForSeconds adds to it, so the elapsed time a test reads is the sum
    // of the waits asked for.
    double now = 100.0;
    int beeps = 0;
    std::vector<std::string> alertTitles;
    std::vector<std::vector<std::string>> alertButtons;
    // The index of the button pressed, counted from 0 in the order passed to runAlert. For the
    // replace question 0 is Replace and 1 is Cancel. Every alert in a run gets the same answer.
    int answer = 0;
    int32_t sessionAnswer = KXPagoraPreflight::kModalSessionContinues;
    std::vector<std::string> opened;
    bool configuration = true;
    void beep() override { ++beeps; }
    int runAlert(const std::string& title, const std::string&, const std::vector<std::string>& buttons) override {
        alertTitles.push_back(title);
        alertButtons.push_back(buttons);
        return answer;
    }
    bool openFile(const std::string& path) override {
        opened.push_back(path);
        return true;
    }
    int32_t respondToUserInterface() override { return sessionAnswer; }
    double secondsSinceStartup() override { return now; }
    void waitForSeconds(double seconds) override { now += seconds; }
    std::optional<KXPagoraConfiguration> loadConfiguration() override {
        log->calls.push_back("configuration");
        if (!configuration) return std::nullopt;
        return KXPagoraConfiguration({{"copyToVaultboxURL", "https://v.example/%@/%@"}}, false);
    }
    std::string applicationID() override { return "org.torvel.Torvel"; }
};

// The members are public because the table of failures reaches them through a reference to this
// class, which protected members would not allow from the class that TEST_F derives.
class KXPagoraPreflightTest : public ::testing::Test {
public:
    // Several tests call this again partway through to get a fresh account and session. It leaves
    // the log, the recorded alerts, the answers, the opened files and the sign-up count as they
    // were, so a test that needs those reset must do it itself.
    void SetUp() override {
        kit.log = services.log = &log;
        kit.account = std::make_shared<FakeAccount>();
        kit.account->log = &log;
        // With both services present, each of the two service queries is satisfied and the checks
        // go on to the session.
        kit.account->services->services = {"Vaultbox", "Email"};
        kit.session = std::make_shared<FakeSession>();
        kit.session->log = &log;
    }
    std::optional<KXPagoraConfiguration> Run(bool uploading = false) {
        return preflight.doPreflightWithFileName("Holiday.mov", uploading);
    }
    Log log;
    FakeKit kit;
    FakeServices services;
    // Declared last because it is built from the kit and the services. SetUp fills the kit only
    // after this construction, and the tests rely on such later changes being seen.
    KXPagoraPreflight preflight{kit, services};
};

TEST_F(KXPagoraPreflightTest, StepsRunInOrder) {
    // An existing movie is what leads to the replace question and the deletion; the default answer
    // of 0 then chooses Replace, so the run reaches its last step.
    kit.session->exists = true;
    auto configuration = Run();
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->url("copyToVaultbox"), "https://v.example/%@/%@");
    EXPECT_EQ(log.calls, (std::vector<std::string>{"configuration", "account", "validateCredentials",
                                                   "servicesAvailableForAccount", "servicesAvailableForAccount",
                                                   "session", "validateAccess", "resourceExistsAtPath",
                                                   "deleteResourceAtPath"}));
    EXPECT_EQ(kit.session->askedPath, "/Movies/Holiday.mov");
    ASSERT_EQ(services.alertTitles.size(), 1u);  // the replace question
    EXPECT_EQ(services.alertButtons[0], (std::vector<std::string>{L("ShareToPagora_ReplaceFile_ReplaceButton"), L("Cancel")}));
}

TEST_F(KXPagoraPreflightTest, EachFailureEndsWithItsAlert) {
    // Each row spoils one thing in an otherwise good setup through arrange. Rows for later steps
    // rely on the earlier ones passing, as "deletion failed" does on an existing file and the
    // answer Replace.
    struct Case {
        const char* name;
        std::function<void(KXPagoraPreflightTest&)> arrange;
        bool uploading;
        const char* alertTitle;  // null: none
    } cases[] = {
        {"upload in flight", [](auto&) {}, true, "ShareToPagora_AlreadyCopying_AlertTitle"},
        {"no configuration", [](auto& t) { t.services.configuration = false; }, false, "ShareToPagora_CantConnect_AlertTitle"},
        {"no account", [](auto& t) { t.kit.account = nullptr; }, false, "ShareToPagora_NoAccount_AlertTitle"},
        {"refused credentials", [](auto& t) { t.kit.account->credentials = kLNBadCredentials; }, false, "ShareToPagora_BadCredentials_AlertTitle"},
        {"no space", [](auto& t) { t.kit.account->credentials = kLNNotEnoughSpace; }, false, "ShareToPagora_NotEnoughSpace_AlertTitle"},
        {"network", [](auto& t) { t.kit.account->credentials = kLNNetworkError; }, false, "ShareToPagora_NetworkError_AlertTitle"},
        {"other code", [](auto& t) { t.kit.account->credentials = 57; }, false, "ShareToPagora_UnknownError_AlertTitle"},
        {"e-mail only", [](auto& t) { t.kit.account->services->services = {"Email"}; }, false, "ShareToPagora_EmailOnlyAccount_AlertTitle"},
        {"no service", [](auto& t) { t.kit.account->services->services = {}; }, false, "ShareToPagora_NoVaultbox_AlertTitle"},
        {"service query failed", [](auto& t) { t.kit.account->services->successful = false; }, false, "ShareToPagora_CantConnect_AlertTitle"},
        {"no session", [](auto& t) { t.kit.session = nullptr; }, false, "ShareToPagora_UnknownError_AlertTitle"},
        {"access refused", [](auto& t) { t.kit.session->access = kLNBadCredentials; }, false, "ShareToPagora_BadCredentials_AlertTitle"},
        {"replace cancelled", [](auto& t) { t.kit.session->exists = true; t.services.answer = 1; }, false, "ShareToPagora_ReplaceFile_AlertTitle"},
        {"deletion failed", [](auto& t) { t.kit.session->exists = true; t.kit.session->deletion->successful = false; }, false, "ShareToPagora_CantReplace_AlertTitle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have left a null account or session, or a failing one. SetUp
        // replaces those, and the lines after it undo what it does not touch, so that arrange
        // starts from a good state.
        SetUp();
        services.alertTitles.clear();
        services.answer = 0;
        services.configuration = true;
        log.calls.clear();
        c.arrange(*this);
        EXPECT_FALSE(Run(c.uploading).has_value());
        if (!c.alertTitle) {
            EXPECT_TRUE(services.alertTitles.empty());
            continue;
        }
        ASSERT_FALSE(services.alertTitles.empty());
        // The last alert is the one that counts: when the deletion fails, the replace question has
        // been recorded before it.
        std::string title = services.alertTitles.back();
        std::string expected = L(c.alertTitle);
        // Some titles carry a place for the file name. The expected text is filled in the same
        // way, with the name that Run passes.
        if (expected.find("%@") != std::string::npos)
            expected = LMString::stringWithFormat(expected.c_str(), LMString::string("Holiday.mov").get())->utf8();
        EXPECT_EQ(title, expected);
    }
}

TEST_F(KXPagoraPreflightTest, AlertButtonsDoWhatTheySay) {
    // The account stays null for both runs below, so the same alert is answered first with button
    // 0, which signs up, and then with button 1, which opens the preferences.
    kit.account = nullptr;
    services.answer = 0;
    Run();
    EXPECT_EQ(kit.signUps, 1);
    services.answer = 1;
    Run();
    EXPECT_EQ(services.opened, (std::vector<std::string>{L("LumenetPreferencesPathCorvane")}));
    // Brings back an account; without it the next line would go through a null pointer.
    SetUp();
    kit.account->services->services = {"Email"};
    services.answer = 0;
    Run();
    EXPECT_EQ(kit.account->upgrades, 1);
}

TEST_F(KXPagoraPreflightTest, AQueryThatNeverFinishesTimesOutOnce) {
    kit.account->services->pollsToFinish = -1;
    double start = services.now;
    EXPECT_FALSE(Run().has_value());
    EXPECT_EQ(services.alertTitles, (std::vector<std::string>{L("ShareToPagora_CantConnect_AlertTitle")}));
    // The wait has to pass the limit but end soon after it. The upper bound also rules out a
    // second full wait, which would roughly double the elapsed time.
    EXPECT_GT(services.now - start, KXPagoraPreflight::kTimeoutSeconds);
    EXPECT_LT(services.now - start, KXPagoraPreflight::kTimeoutSeconds + 0.5);
    // The e-mail query is never asked once the first one failed.
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "servicesAvailableForAccount"), 1);

    // A query that finishes within the time is waited for.
    SetUp();
    services.alertTitles.clear();
    // Both service queries take this long, about twenty seconds together, and the run still
    // succeeds, so the limit applies to each wait and not to their sum.
    kit.account->services->pollsToFinish = 100;  // ten seconds
    EXPECT_TRUE(Run().has_value());
    EXPECT_TRUE(services.alertTitles.empty());
}

TEST_F(KXPagoraPreflightTest, CancelDuringAWaitShowsNothingExceptForTheDeletion) {
    kit.account->services->pollsToFinish = -1;
    // Any value other than kModalSessionContinues would do to set this apart from a running sheet.
    services.sessionAnswer = -1001;  // the user stopped the sheet
    double start = services.now;
    EXPECT_FALSE(Run().has_value());
    EXPECT_TRUE(services.alertTitles.empty());
    // Well below the time limit, so it was the session's answer that ended the wait.
    EXPECT_LT(services.now - start, 1.0);

    SetUp();
    services.alertTitles.clear();
    services.sessionAnswer = -1001;
    kit.session->exists = true;
    // The new account's queries finish on their first poll and pass even though the session has
    // already stopped, so the deletion is the first wait the stop can cut short. Unlike a stopped
    // query, it ends with an alert.
    kit.session->deletion->pollsToFinish = -1;
    services.answer = 0;
    EXPECT_FALSE(Run().has_value());
    ASSERT_EQ(services.alertTitles.size(), 2u);  // the replace question, then could-not-replace
    EXPECT_EQ(services.alertTitles[1],
              LMString::stringWithFormat(L("ShareToPagora_CantReplace_AlertTitle").c_str(),
                                         LMString::string("Holiday.mov").get())->utf8());
}

}  // namespace
}  // namespace torvel::share
