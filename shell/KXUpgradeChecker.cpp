/*
 * Fetches a list of upgrade offers over HTTP, keeps those that suit this system, product and
 * language, loads their pictures one at a time and hands the offers to the upgrade controller. The
 * first answer goes through requestEnded to listArrived, later ones to pictureArrived, and
 * finishLoadingItem starts the next picture or shows the offers. mUpgradeDicts tells the phases
 * apart: it is null until the list has arrived. Requests run on their own threads, while answers
 * are handled on the main thread. liveSet holds a checker until end() takes it out, so every path
 * must lead there.
 */
#include "shell/KXUpgradeChecker.h"

#include "platform/flint/FLMachine.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMImage.h"
#include "platform/net/HTTPExchange.h"
#include "shell/KXMainProgress.h"
#include "shell/KXPreferences.h"
#include "shell/KXUpgradeController.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unordered_set>

namespace {

constexpr double kDaySeconds = 24.0 * 60 * 60;
// Used for connecting and for stalls separately, not as a limit on the whole transfer, which may
// take longer while data keeps coming.
constexpr long kRequestTimeoutSeconds = 60;
// Neither the list nor a picture is allowed to grow past these.
constexpr size_t kMaxListBytes = size_t(1) << 20;
// 4 shifted left by 20 is 4194304 bytes, four times the 1048576 allowed for the list.
constexpr size_t kMaxPictureBytes = size_t(4) << 20;
constexpr float kMaxPictureSide = 4096;

// The vector is never deleted, so static destruction at exit neither destroys a checker nor waits
// for its request thread.
std::vector<LMRef<KXUpgradeChecker>>& liveSet()
{
    // Checkers own themselves until they end; kept for the life of the process.
    static auto* checkers = new std::vector<LMRef<KXUpgradeChecker>>();
    return *checkers;
}

// Gives an empty string for a null offer, a missing key and a value that is not a string alike;
// callers that must tell these from real text ask hasKey first.
std::string stringValue(const LMDictionary* offer, std::string_view key)
{
    auto* value = offer ? LMCast<LMString>(offer->objectForKey(key)) : nullptr;
    return value ? value->utf8() : std::string();
}

bool hasKey(const LMDictionary* offer, std::string_view key)
{
    return offer && LMCast<LMString>(offer->objectForKey(key)) != nullptr;
}

// True when the version lies inside the offer's bounds; a missing bound, or
// one that reads as 0.0.0, is not tested.
bool withinBounds(const LMDictionary* offer, std::string_view minKey, std::string_view maxKey,
                  const KXUpgradeVersion& version)
{
    // Both bounds are inclusive: with a minimum of 10.3 and a maximum of 10.4, version 10.4.0
    // passes and 10.4.1 does not, since the missing third part of the bound reads as 0.
    if (hasKey(offer, minKey)) {
        const KXUpgradeVersion low = KXUpgradeVersion::parse(stringValue(offer, minKey));
        if (!low.isZero() && version < low)
            return false;
    }
    if (hasKey(offer, maxKey)) {
        const KXUpgradeVersion high = KXUpgradeVersion::parse(stringValue(offer, maxKey));
        if (!high.isZero() && version > high)
            return false;
    }
    return true;
}

std::string localized(const char* key)
{
    // A text without a localization comes back as its key, so the result can be compared or shown
    // without a null test.
    LMRef<LMString> text = StringUtil::localizedString(key);
    return text ? text->utf8() : std::string(key);
}

} // namespace

// Versions.

KXUpgradeVersion KXUpgradeVersion::parse(std::string_view text)
{
    // Reads at most three numbers separated by dots and stops at the first character that fits
    // neither. "10.4" sets two parts, "1.2b3" gives 1 and 2 and drops the rest, and text that does
    // not begin with a digit sets nothing.
    KXUpgradeVersion version;
    size_t at = 0;
    for (size_t part = 0; part < 3 && at < text.size(); ++part) {
        int64_t number = 0;
        bool digits = false;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Capped after every digit, so the 64-bit sum never exceeds INT32_MAX * 10 + 9 however
            // many digits follow, and the cast below always fits. "99999999999" becomes
            // 2147483647.
            number = std::min<int64_t>(number * 10 + (text[at] - '0'), INT32_MAX);
            digits = true;
            ++at;
        }
        if (!digits)
            break;
        version.parts[part] = static_cast<int32_t>(number);
        if (at >= text.size() || text[at] != '.')
            break;
        ++at;
    }
    return version;
}

// The packed number holds one decimal digit in each group of four bits, two of them for the first
// part. 0x1045 gives 10 * 1 + 0, then 4, then 5: version 10.4.5.
KXUpgradeVersion KXUpgradeVersion::fromPacked(int32_t packed)
{
    KXUpgradeVersion version;
    version.parts[0] = 10 * ((packed >> 12) & 0xF) + ((packed >> 8) & 0xF);
    version.parts[1] = (packed >> 4) & 0xF;
    version.parts[2] = packed & 0xF;
    return version;
}

KXUpgradeVersion KXUpgradeHostVersion()
{
    static const KXUpgradeVersion host = [] {
        int32_t packed = 0;
        // A failed call leaves the host at 0.0.0. Offers with a real "min os" are then turned
        // down, while any "max os" is met. The answer is worked out once and kept.
        if (Gestalt(gestaltSystemVersion, &packed) != noErr)
            packed = 0;
        return KXUpgradeVersion::fromPacked(packed);
    }();
    return host;
}

KXUpgradeVersion KXUpgradeProductVersion()
{
    static const KXUpgradeVersion product = [] {
        LMBundle* bundle = LMBundle::mainBundle();
        LMRef<LMObject> entry = bundle ? bundle->objectForInfoDictionaryKey("LCBundleShortVersionString") : nullptr;
        auto* text = LMCast<LMString>(entry);
        // A missing or non-string bundle entry reads as 0.0.0, which fails every "min product"
        // bound above zero.
        return KXUpgradeVersion::parse(text ? text->utf8() : std::string());
    }();
    return product;
}

std::string KXPreferredUpgradeLanguage()
{
    // The localizations the application has, by their folder names.
    std::vector<std::string> localizations;
    if (LMBundle* bundle = LMBundle::mainBundle()) {
        std::error_code error;
        // With an error code given, a folder that cannot be opened yields no entries instead of
        // throwing, and the function falls back to "en".
        for (const auto& entry : std::filesystem::directory_iterator(bundle->resourcePath(), error))
            if (entry.path().extension() == ".lproj")
                localizations.push_back(entry.path().stem().string());
        // Directory order is unspecified; sorting makes the last fallback, the first localization,
        // the same on every run.
        std::sort(localizations.begin(), localizations.end());
    }
    if (localizations.empty())
        return "en";
    // The user's languages, most wanted first: "de_AT.UTF-8" names "de_AT", then "de".
    std::vector<std::string> wanted;
    // The first variable that names a usable language decides, and the later ones are not read.
    // "C" and "POSIX" name no language, so a variable holding only these passes the choice on to
    // the next.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        std::string list(value);
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            item = item.substr(0, item.find_first_of(".@"));
            if (!item.empty() && item != "C" && item != "POSIX") {
                wanted.push_back(item);
                // The bare language follows its regional form, so it is tried before the user's
                // next choice. "de_AT:fr" gives de_AT, de, fr, fr; with the localizations en, de
                // and fr the answer is de. The doubled fr changes nothing.
                wanted.push_back(item.substr(0, item.find('_')));
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        if (!wanted.empty())
            break;
    }
    for (const std::string& language : wanted)
        if (std::find(localizations.begin(), localizations.end(), language) != localizations.end())
            return language;
    return std::find(localizations.begin(), localizations.end(), "en") != localizations.end() ? "en"
                                                                                             : localizations.front();
}

bool KXIsWebAddress(std::string_view address)
{
    auto startsWith = [&](std::string_view scheme) {
        if (address.size() <= scheme.size())
            return false;
        for (size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i])
                return false;
        return true;
    };
    std::string_view rest;
    if (startsWith("https://"))
        rest = address.substr(8);
    else if (startsWith("http://"))
        rest = address.substr(7);
    else
        return false;
    // The host would be empty if a path, query or fragment began right after the scheme.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    // Spaces and control characters, line breaks among them, would break up the request line or
    // header the address is put into. Bytes from 0x80 up pass this test.
    return std::none_of(address.begin(), address.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

std::string KXUpgradeListAddress()
{
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    // A stored value wins over the localized address even when it is not a string; it then counts
    // as an empty address, for which start() makes no check.
    if (LMRef<LMObject> stored = defaults.objectForKey("WebUpgradeServerURL")) {
        auto* text = LMCast<LMString>(stored.get());
        return text ? text->utf8() : std::string();
    }
    return localized("WebUpgradeServerURL");
}

std::string KXUpgradeUserAgent()
{
    LMBundle* bundle = LMBundle::mainBundle();
    LMRef<LMObject> entry = bundle ? bundle->objectForInfoDictionaryKey("LCBundleVersion") : nullptr;
    auto* version = LMCast<LMString>(entry);
    const KXUpgradeVersion host = KXUpgradeHostVersion();
    char hostText[64];
    // The version is the host's, so 10.4.5 ends up as "PPC Halcyon 10.4.5" between the "U" and the
    // language. A failed version query sends 0.0.0.
    std::snprintf(hostText, sizeof hostText, "PPC Halcyon %d.%d.%d", host.parts[0], host.parts[1], host.parts[2]);
    return localized("WebUpgradeAppName") + "/" + (version ? version->utf8() : std::string()) + " (" +
           localized("WebUpgradeComputerLine") + "; U; " + hostText + "; " + KXPreferredUpgradeLanguage() + ")";
}

bool KXIsSuiteUpgradeItem(const LMDictionary* offer)
{
    // The key is tested as well because stringValue returns an empty string for an offer without a
    // name.
    return hasKey(offer, "new product name") &&
           stringValue(offer, "new product name") == localized("WebUpgradeHearthsuiteName");
}

bool KXUpgradeOfferSuits(const LMDictionary* offer, const KXUpgradeContext& context)
{
    if (!offer)
        return false;
    // The tests that need only the offer and the context come first, so the controller is asked
    // just about offers that could be shown here.
    if (!withinBounds(offer, "min os", "max os", context.host) ||
        !withinBounds(offer, "min product", "max product", context.product))
        return false;
    // The match is exact: an offer for "de" does not suit a context of "de_AT", and one without a
    // language suits nobody.
    if (!hasKey(offer, "language") || stringValue(offer, "language") != context.language)
        return false;
    // A check the user asked for takes every offer that fits, whatever its name; the controller is
    // asked about it later, in finishLoadingItem.
    if (context.reportErrors)
        return true;
    LMRef<LMString> version = LMString::string(stringValue(offer, "new product version"));
    const std::string name = stringValue(offer, "new product name");
    if (hasKey(offer, "new product name") && name == localized("WebUpgradeHearthsuiteName"))
        return KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), false);
    if (hasKey(offer, "new product name") && name == localized("WebUpgradeAppName"))
        return KXUpgradeController::askAboutUpgradeVersion(version.get());
    return false;
}

// The running request: its thread, and the flag that stops it.
struct KXUpgradeChecker::Exchange {
    std::atomic<bool> cancelled{false};
    std::thread thread;
    ~Exchange()
    {
        // The flag has to be set before the join, or the join would wait for the whole transfer.
        // Destroying a std::thread that is still joinable ends the program, so the join cannot be
        // left out. The owner's thread still waits until the transfer next looks at the flag.
        cancelled = true;
        if (thread.joinable())
            thread.join();
    }
};

void KXUpgradeChecker::checkForUpdates()
{
    // The question also moves the stored date, so asking it anywhere else would use up a due
    // check.
    if (timeForAutoUpgradeCheck())
        launch(false);
}

void KXUpgradeChecker::forceCheckForUpdates()
{
    // Neither reads nor moves the stored date, so the automatic schedule stays as it was.
    launch(true);
}

void KXUpgradeChecker::launch(bool reportErrors)
{
    // Kept alive before it starts: an answer can come back while the
    // progress panel opens.
    LMRef<KXUpgradeChecker> checker = LMMake<KXUpgradeChecker>(reportErrors);
    liveSet().push_back(checker);
    checker->start();
}

size_t KXUpgradeChecker::liveCheckers()
{
    return liveSet().size();
}

bool KXUpgradeChecker::timeForAutoUpgradeCheck()
{
    LMRef<LMDate> next = KXPreferences::nextUpgradeCheck();
    LMRef<LMDate> moved;
    bool due = false;
    if (!next) {
        // The first run checks nothing; its first check falls on one of the next seven days.
        std::random_device entropy;
        std::mt19937 generator(static_cast<uint32_t>(LMDate::timeIntervalSinceReferenceDateNow()) ^ entropy());
        // The remainder is 0 to 6, so the first check falls 1 to 7 days from now.
        const int days = static_cast<int>(generator() % 7) + 1;
        moved = LMDate::dateWithTimeIntervalSinceNow(days * kDaySeconds);
    } else if (next->timeIntervalSinceNow() < 0) {
        due = true;
        // Counted from now, not from the date that was missed: a check that was due three weeks
        // ago is made once, and the next follows in seven days.
        moved = LMDate::dateWithTimeIntervalSinceNow(7 * kDaySeconds);
    }
    if (moved) {
        // Stored before the request goes out, so a check that then fails is not tried again until
        // the new date.
        KXPreferences::setNextUpgradeCheck(moved.get());
        KXPrefsSynchronize();
    }
    return due;
}

KXUpgradeChecker::KXUpgradeChecker(bool reportErrors) : mReportErrors(reportErrors) {}

void KXUpgradeChecker::start()
{
    const std::string address = KXUpgradeListAddress();
    if (!KXIsWebAddress(address)) {
        // No address (or one that is not a web address): no check. A requested
        // check says why it found nothing.
        if (!address.empty())
            std::fprintf(stderr, "Torvel: the update list's address is not an http or https address; no check\n");
        // The captured reference keeps the checker alive until the block has run, and end() there
        // takes it out of the live list.
        LMPerformOnMainThread([self = LMRef<KXUpgradeChecker>(this)] {
            if (self->mReportErrors)
                LMRunAlertPanel(StringUtil::localizedString("WebUpgradeDialogTitle").get(),
                                StringUtil::localizedString("WebUpgradeNetworkError").get(),
                                StringUtil::localizedString("OK").get(), nullptr, nullptr);
            self->end();
        }, false);
        return;
    }
    if (!mReportErrors) {
        startRequest(address);
        return;
    }
    // The panel is up before the request goes out: an answer that came while
    // it opens would close it from inside its own opening.
    KXMainProgress::openWithTitle(StringUtil::localizedString("WebUpgradeCheckingText").get(), nullptr, nullptr, true,
                                  100, true, false);
    // The user may have cancelled while the panel was opening; no request has gone out yet, so
    // closing the panel and ending is enough.
    if (KXMainProgress::didUserCancel()) {
        KXMainProgress::close();
        end();
        return;
    }
    startRequest(address);
    // The panel's Stop ends the check while the list is on its way.
    LMRef<KXUpgradeChecker> self(this);
    // Looks every 0.2 seconds. The timer's block holds a reference, so the checker cannot be
    // destroyed before the timer is invalidated, which happens as soon as the list has arrived,
    // the request is gone or the user cancels.
    LMTimer::scheduledTimerWithTimeInterval(
        0.2,
        [self](LMTimer* timer) {
            if (self->mUpgradeDicts || !self->mConnection) {
                timer->invalidate();
                return;
            }
            if (KXMainProgress::didUserCancel()) {
                timer->invalidate();
                KXMainProgress::close();
                self->cancel();
            }
        },
        true);
}

KXUpgradeChecker::~KXUpgradeChecker()
{
    // Stops and joins a request that is still running. The panel belongs to requested checks only,
    // so a silent one leaves it alone.
    mConnection.reset();
    if (mReportErrors && KXMainProgress::isOpen())
        KXMainProgress::close();
}

void KXUpgradeChecker::startRequest(const std::string& address)
{
    mConnection.reset();
    auto exchange = std::make_shared<Exchange>();
    torvel::net::HTTPRequest request("GET", address);
    request.setHeaderField("User-Agent", KXUpgradeUserAgent());
    // Never an answer kept by a cache on the way.
    request.setHeaderField("Cache-Control", "no-cache");
    request.setHeaderField("Pragma", "no-cache");
    // Before the list has arrived mUpgradeDicts is null and this is the list's request; afterwards
    // it is a picture's.
    const size_t limit = mUpgradeDicts ? kMaxPictureBytes : kMaxListBytes;
    // The thread gets a raw and a weak pointer but no owning one. If it held the last owning
    // reference, the exchange would be destroyed on its own thread and try to join itself. The raw
    // pointer stays valid because the destructor joins before the exchange goes away.
    std::weak_ptr<Exchange> weak = exchange;
    KXUpgradeChecker* owner = this;
    exchange->thread = std::thread([request = std::move(request), limit, weak, owner, raw = exchange.get()] {
        torvel::net::HTTPExchangeOptions options;
        options.followRedirects = true;
        options.connectTimeoutSeconds = kRequestTimeoutSeconds;
        options.stallTimeoutSeconds = kRequestTimeoutSeconds;
        options.maxBodyBytes = limit;
        options.shouldCancel = [raw] { return raw->cancelled.load(); };
        torvel::net::HTTPResponse response;
        const auto outcome = torvel::net::PerformHTTPExchange(request, response, options);
        if (raw->cancelled)
            return;
        LMPerformOnMainThread(
            [weak, owner, outcome, status = response.statusCode, body = std::move(response.body)]() mutable {
                // An answer of a request that was cancelled or replaced is ignored.
                std::shared_ptr<Exchange> running = weak.lock();
                // The exchange may be gone by the time this block runs, which the weak pointer
                // shows. From here on the local reference keeps it alive, so a reset of
                // mConnection further down does not destroy it until the block returns.
                if (!running || running->cancelled)
                    return;
                auto& live = liveSet();
                // The owner is a bare pointer and may already be destroyed, so it is only compared
                // with the live checkers until one matches. Comparing the connection as well turns
                // away an answer that belongs to an earlier request.
                auto found = std::find_if(live.begin(), live.end(),
                                          [owner](const LMRef<KXUpgradeChecker>& c) { return c.get() == owner; });
                if (found == live.end() || owner->mConnection != running)
                    return;
                // requestEnded can reach end(), which drops the live list's reference while the
                // method is still running.
                LMRef<KXUpgradeChecker> keep = *found;
                keep->requestEnded(static_cast<int>(outcome), status, std::move(body));
            },
            false);
    });
    mConnection = std::move(exchange);
}

void KXUpgradeChecker::requestEnded(int outcome, int status, std::vector<uint8_t> body)
{
    // Both are needed: a completed exchange can still carry an error page, for instance with
    // status 404.
    const bool arrived = outcome == static_cast<int>(torvel::net::HTTPOutcome::Completed) && status >= 200 && status < 300;
    if (!mUpgradeDicts) {
        if (!arrived) {
            std::fprintf(stderr, "Torvel: the update list could not be fetched (outcome %d, status %d)\n", outcome, status);
            if (mReportErrors) {
                // A silent check ends with nothing but the log line; a requested one takes its
                // panel down before the alert comes up.
                KXMainProgress::close();
                LMRunAlertPanel(StringUtil::localizedString("WebUpgradeDialogTitle").get(),
                                StringUtil::localizedString("WebUpgradeNetworkError").get(),
                                StringUtil::localizedString("OK").get(), nullptr, nullptr);
            }
            end();
            return;
        }
        listArrived(body);
        return;
    }
    // A picture that does not arrive leaves its offer with the application's icon.
    if (arrived)
        pictureArrived(body);
    finishLoadingItem();
}

void KXUpgradeChecker::listArrived(const std::vector<uint8_t>& body)
{
    // Set before anything can fail, because a non-null array marks the list phase as over for
    // requestEnded, startRequest and the cancel timer.
    mUpgradeDicts = LMMutableArray::array();
    LMRef<LMArray> updates;
    try {
        const LMPropertyList list =
            LMPropertyList::fromXML(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        LMRef<LMObject> root = list.toObject();
        if (auto* dictionary = LMCast<LMDictionary>(root.get()))
            updates = LMRef<LMArray>(LMCast<LMArray>(dictionary->objectForKey("updates")));
    } catch (const std::exception& failure) {
        // updates stays null then, so the loop below adds nothing and the check goes on as with a
        // list that has no offers.
        std::fprintf(stderr, "Torvel: the update list is not a property list: %s\n", failure.what());
    }
    mUpgradeController = LMMake<KXUpgradeController>();
    const KXUpgradeContext context{KXUpgradeHostVersion(), KXUpgradeProductVersion(), KXPreferredUpgradeLanguage(),
                                   mReportErrors};
    // Entries that are not dictionaries are skipped. The kept ones are copied as mutable, since
    // "picture URL" is taken out and "image" put in later.
    for (size_t i = 0; updates && i < updates->count(); ++i)
        if (auto* offer = LMCast<LMDictionary>(updates->objectAtIndex(i)); offer && KXUpgradeOfferSuits(offer, context))
            mUpgradeDicts->addObject(offer->mutableCopy());
    if (mUpgradeDicts->count() > 0) {
        // An "image" that came with the list would be taken for a loaded picture; only
        // pictureArrived may set that key.
        for (size_t i = 0; i < mUpgradeDicts->count(); ++i)
            LMCast<LMMutableDictionary>(mUpgradeDicts->objectAtIndex(i))->removeObjectForKey("image");
        finishLoadingItem();
        return;
    }
    if (mReportErrors) {
        KXMainProgress::close();
        LMBundle* bundle = LMBundle::mainBundle();
        LMRef<LMObject> entry = bundle ? bundle->objectForInfoDictionaryKey("LCBundleShortVersionString") : nullptr;
        auto* version = LMCast<LMString>(entry);
        LMRef<LMString> format = StringUtil::localizedString("WebUpgradeNoNewUpdates");
        LMRunAlertPanel(LMString::stringWithFormat(format->UTF8String(), version ? version : LMString::string().get()).get(),
                        LMString::string().get(), StringUtil::localizedString("OK").get(), nullptr, nullptr);
    }
    end();
}

// Puts the picture into the offer at mPictureLoadingIndex, the one whose request was started last.
// Data that cannot be decoded, or a picture with an empty side or one above 4096, leaves the offer
// without an "image"; requestEnded goes on to the next offer either way.
void KXUpgradeChecker::pictureArrived(const std::vector<uint8_t>& body)
{
    if (mPictureLoadingIndex >= mUpgradeDicts->count())
        return;
    LMRef<LMData> data = LMData::dataWithBytes(body.data(), body.size());
    LMRef<LMImage> image;
    try {
        image = LMImage::imageWithData(data.get());
    } catch (const std::exception&) {
        image = nullptr;
    }
    if (!image)
        return;
    const LMSize size = image->size();
    if (size.width <= 0 || size.height <= 0 || size.width > kMaxPictureSide || size.height > kMaxPictureSide)
        return;
    LMCast<LMMutableDictionary>(mUpgradeDicts->objectAtIndex(mPictureLoadingIndex))->setObject(image, "image");
}

// Called once after the list and again after each picture request, whether it succeeded or not.
// With pictures on offers 0 and 2 of three, the first call requests 0, the second passes 0 and 1
// and requests 2, and the third finds none left and shows all three.
void KXUpgradeChecker::finishLoadingItem()
{
    mConnection.reset();
    for (size_t i = mPictureLoadingIndex; i < mUpgradeDicts->count(); ++i) {
        auto* offer = LMCast<LMMutableDictionary>(mUpgradeDicts->objectAtIndex(i));
        if (!hasKey(offer, "picture URL"))
            continue;
        const std::string address = stringValue(offer, "picture URL");
        // Removed before the request, so that the next call, which starts again at this same
        // index, moves past the offer instead of fetching its picture forever.
        offer->removeObjectForKey("picture URL");
        // Only web addresses are fetched; another picture address is passed over.
        if (!KXIsWebAddress(address))
            continue;
        mPictureLoadingIndex = i;
        startRequest(address);
        return;
    }
    if (KXMainProgress::isOpen())
        KXMainProgress::close();
    // Local references keep the controller, the offers and the checker alive for the whole loop,
    // even if showing an offer leads to the members being released.
    LMRef<KXUpgradeController> controller = mUpgradeController;
    LMRef<LMMutableArray> offers = mUpgradeDicts;
    LMRef<KXUpgradeChecker> keep(this);
    for (size_t i = 0; i < offers->count(); ++i) {
        auto* offer = LMCast<LMMutableDictionary>(offers->objectAtIndex(i));
        LMRef<LMString> version = LMString::string(stringValue(offer, "new product version"));
        const std::string name = stringValue(offer, "new product name");
        // Offers under any name other than the two known ones stay silenced. They get this far
        // only in a requested check, because KXUpgradeOfferSuits turns them down in an automatic
        // one.
        bool silenced = true;
        if (hasKey(offer, "new product name") && name == localized("WebUpgradeHearthsuiteName"))
            silenced = !KXUpgradeController::askAboutHearthsuiteUpgradeVersion(version.get(), true);
        else if (hasKey(offer, "new product name") && name == localized("WebUpgradeAppName"))
            silenced = !KXUpgradeController::askAboutUpgradeVersion(version.get());
        controller->showUpgrade(offer, silenced);
    }
    end();
}

void KXUpgradeChecker::cancel()
{
    // Set first, so that an answer already posted to the main thread is ignored when its block
    // runs.
    if (mConnection)
        mConnection->cancelled = true;
    end();
}

void KXUpgradeChecker::end()
{
    auto& live = liveSet();
    // The live list may hold the last reference. Without this one, erasing the entry could destroy
    // the checker before mConnection is reset below. A second call finds nothing to erase and
    // changes nothing.
    LMRef<KXUpgradeChecker> keep(this);
    live.erase(std::remove_if(live.begin(), live.end(), [this](const LMRef<KXUpgradeChecker>& c) { return c.get() == this; }),
               live.end());
    mConnection.reset();
}
