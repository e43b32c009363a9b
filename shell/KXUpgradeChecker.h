#pragma once
// The weekly check for newer versions: a list of offers fetched from the
// address the "WebUpgradeServerURL" setting names (the built-in https
// address when the setting is absent, no check when it is empty), filtered
// for this computer, this version and the user's language, and shown one
// dialog per offer. Only http and https addresses are ever fetched or
// opened; nothing downloaded is ever run: the list is read as a property
// list and a picture as an image, and both are size-capped.
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class LMArray;
class LMMutableArray;
class KXUpgradeController;

// A version as three numbers, compared number by number ("2.0.16" comes
// before "2.1.0"). Missing or unreadable parts are 0.
struct KXUpgradeVersion {
    std::array<int32_t, 3> parts{};
    static KXUpgradeVersion parse(std::string_view text);
    // The host's packed version code (0x1039 is 10.3.9).
    static KXUpgradeVersion fromPacked(int32_t packed);
    bool isZero() const { return parts == std::array<int32_t, 3>{}; }
    auto operator<=>(const KXUpgradeVersion&) const = default;
};

// What an offer is checked against.
struct KXUpgradeContext {
    KXUpgradeVersion host;
    KXUpgradeVersion product;
    std::string language;
    bool reportErrors = false;
};

// True when the offer fits the host and product bounds and the language,
// and (unless every offer is to be shown) the user has not silenced it.
bool KXUpgradeOfferSuits(const LMDictionary* offer, const KXUpgradeContext& context);
// True for an offer of the suite rather than of the application.
bool KXIsSuiteUpgradeItem(const LMDictionary* offer);
// True for an address this program may fetch or open: http or https with a host.
bool KXIsWebAddress(std::string_view address);
// The address of the list: the setting, else the built-in one; empty: no check.
std::string KXUpgradeListAddress();
// The "User-Agent" header of the check's requests.
std::string KXUpgradeUserAgent();
// The first of the application's localizations in the user's order of preference.
std::string KXPreferredUpgradeLanguage();
// The host's version and the application's short version.
KXUpgradeVersion KXUpgradeHostVersion();
KXUpgradeVersion KXUpgradeProductVersion();

class KXUpgradeChecker final : public LMObject {
public:
    // At launch: a silent check when the schedule says it is time.
    static void checkForUpdates();
    // From the menu: a check with progress and error alerts, whatever the schedule.
    static void forceCheckForUpdates();
    // True when an automatic check is due; moves and stores the schedule.
    static bool timeForAutoUpgradeCheck();
    // Checks that have not ended yet.
    static size_t liveCheckers();

    explicit KXUpgradeChecker(bool reportErrors);
    ~KXUpgradeChecker() override;

private:
    struct Exchange;
    static void launch(bool reportErrors);
    void start();
    void startRequest(const std::string& address);
    void requestEnded(int outcome, int status, std::vector<uint8_t> body);
    void listArrived(const std::vector<uint8_t>& body);
    void pictureArrived(const std::vector<uint8_t>& body);
    void finishLoadingItem();
    void cancel();
    void end();

    LMRef<KXUpgradeController> mUpgradeController;
    bool mReportErrors = false;
    LMRef<LMMutableArray> mUpgradeDicts;
    size_t mPictureLoadingIndex = 0;
    std::shared_ptr<Exchange> mConnection;
};
