// The deck list: numbering, duplicates, the eleventh deck, pruning, the
// deferred disposal, and a rebuild on another thread while this one reads.
#include "capture/RKVideoCaptor.h"
#include "capture/RKVideoDeck.h"
#include "capture/tests/CaptureTestSupport.h"
#include "core/RKException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

namespace {

using capturetest::CaptureEnvironment;

// The count is kept outside the deck so that it can still be read after the deck is destroyed.
struct FakeDeckLog {
    int destroyed = 0;
};

// A deck whose transport does nothing. The list tests need only its device number, which decides
// duplicates, and its validation result, which decides pruning.
class FakeDeck : public CRKVideoDeck {
public:
    FakeDeck(int device, FakeDeckLog* log, bool valid = true) : CRKVideoDeck(1), device(device), log(log), valid(valid) {}
    ~FakeDeck() override { ++log->destroyed; }
    uint8_t GetVideoFormat() override { return 1; }
    void Reserved() override {}
    int32_t GetState(uint32_t*, bool) override { return kRKDeckStateStopped; }
    void GetTimeCode(RKTimeCode*) override {}
    bool CanRecord() override { return true; }
    void Seek(const RKTimeCode*) override {}
    void Play(uint8_t) override {}
    void PlayPause() override {}
    void Stop() override {}
    void Wind(uint8_t) override {}
    void Record() override {}
    void RecordPause() override {}
    std::unique_ptr<CRKVideoCaptor> CreateCaptor() override { return nullptr; }
    Tapelink::AVCDevice* GetDevice() override { return nullptr; }
    bool Validate() override
    {
        // Gives a test a second way to fail validation, by exception instead of by a false answer.
        if (throwOnValidate)
            RKThrowArgumentFailure();
        return valid;
    }
    bool IsSameDevice(CRKVideoDeck* other) override
    {
        auto* deck = dynamic_cast<FakeDeck*>(other);
        return deck != nullptr && deck->device == device;
    }
    int device;
    FakeDeckLog* log;
    bool valid;
    bool throwOnValidate = false;
};

bool Add(int device, FakeDeckLog* log, FakeDeck** added = nullptr)
{
    std::unique_ptr<CRKVideoDeck> deck = std::make_unique<FakeDeck>(device, log);
    // Kept from before the call, since RKAddDeck() empties `deck` when it lists it.
    CRKVideoDeck* raw = deck.get();
    const bool result = RKAddDeck(deck);
    if (added != nullptr)
        *added = result ? static_cast<FakeDeck*>(raw) : nullptr;
    // Ownership must follow the result: the pointer is empty after success and still full after a
    // refusal. A refused deck is then destroyed when this function returns.
    EXPECT_EQ(result, deck == nullptr);
    return result;
}

TEST(DeckList, NumbersNonEmptySlotsAndRefusesDuplicatesAndAnEleventhDeck)
{
    CaptureEnvironment environment;
    FakeDeckLog log;
    RKCreateDeckList();
    // Deck numbers start at 1, so 0 gives null just as a number past the last deck does.
    EXPECT_EQ(RKGetNthDeck(0), nullptr);
    EXPECT_EQ(RKGetNthDeck(1), nullptr);
    for (int device = 1; device <= kRKMaxDecks; ++device)
        ASSERT_TRUE(Add(device, &log));
    EXPECT_EQ(RKCountDecks(), kRKMaxDecks);
    // A second deck for a listed device: refused, not thrown, still ours.
    EXPECT_FALSE(Add(3, &log));
    // The one destroyed deck is the refused duplicate, which Add() still owned.
    EXPECT_EQ(log.destroyed, 1);
    // Device 11 is not listed yet, so the failure comes from the full list and not from a
    // duplicate. A full list throws, where a duplicate only returns false.
    std::unique_ptr<CRKVideoDeck> eleventh = std::make_unique<FakeDeck>(11, &log);
    try {
        RKAddDeck(eleventh);
        FAIL() << "the eleventh deck was listed";
    } catch (const RKException& failure) {
        EXPECT_STREQ(failure.errorMessage, "CAN'T ADD ANY MORE DECKS. LIST FULL");
        EXPECT_EQ(failure.failureMode, kRKOSStatusFailure);
        EXPECT_EQ(failure.osStatus, 0);
    }
    // The exception leaves the deck with the caller.
    EXPECT_NE(eleventh, nullptr);
    EXPECT_EQ(RKGetNthDeck(kRKMaxDecks + 1), nullptr);

    // Deck 1 fails validation: the prune removes it, deck 2 becomes deck 1,
    // and the removed deck stays readable until the disposal.
    auto* first = static_cast<FakeDeck*>(RKGetNthDeck(1));
    auto* second = static_cast<FakeDeck*>(RKGetNthDeck(2));
    first->valid = false;
    second->throwOnValidate = true; // a failing validation removes it too
    RKRefreshDeckList(0, 2);
    EXPECT_EQ(RKCountDecks(), kRKMaxDecks - 2);
    // Devices 1 and 2 have both left the list, so device 3 has moved up to number 1.
    EXPECT_EQ(static_cast<FakeDeck*>(RKGetNthDeck(1))->device, 3);
    EXPECT_EQ(first->device, 1);
    // The refused duplicate is already in the count, so the disposal is measured as a difference.
    // The second call must find nothing left to destroy.
    const int before = log.destroyed;
    RKDisposeRemovedDecks();
    EXPECT_EQ(log.destroyed, before + 2);
    RKDisposeRemovedDecks();
    EXPECT_EQ(log.destroyed, before + 2);
}

TEST(DeckList, NamesUpTo255BytesAndRefusesLongerOnes)
{
    FakeDeckLog log;
    FakeDeck deck(1, &log);
    std::string name(255, 'x');
    deck.SetName(static_cast<uint32_t>(name.size()), name.data());
    char buffer[256] = {};
    EXPECT_EQ(deck.GetName(buffer), 255u);
    EXPECT_EQ(std::string(buffer, 255), name);
    // A null buffer asks for the length alone.
    EXPECT_EQ(deck.GetName(nullptr), 255u);
    std::string longer(256, 'y');
    try {
        deck.SetName(256, longer.data());
        FAIL();
    } catch (const RKException& failure) {
        EXPECT_EQ(failure.failureMode, kRKBadArgumentFailure);
        EXPECT_EQ(failure.errorMessage, nullptr);
    }
    // The refused name must leave the old one in place, so the length is still 255 and not 256.
    EXPECT_EQ(deck.GetName(nullptr), 255u);
}

// The device manager's thread rebuilds the list (adding, pruning, replacing)
// while this thread reads it by number; every deck read stays alive until
// this thread lets the removed ones go.
TEST(DeckList, ReadsStaySafeWhileAnotherThreadRebuildsTheList)
{
    CaptureEnvironment environment;
    FakeDeckLog log;
    RKCreateDeckList();
    // A new seed on each run varies the steps. The trace prints it with a failure on this thread,
    // so the same sequence of steps can be tried again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::atomic<bool> done{false};
    std::thread rebuilder([&] {
        std::mt19937 random(seed);
        for (int step = 0; step < 400; ++step) {
            // Devices run from 0 to 13, more than the list can hold, so adding can meet free
            // slots, duplicates and a full list.
            const int device = static_cast<int>(random() % 14);
            switch (random() % 3) {
            case 0: {
                std::unique_ptr<CRKVideoDeck> deck = std::make_unique<FakeDeck>(device, &log);
                try {
                    // A full list throws and a duplicate is refused. In both cases the deck stays
                    // in the local pointer and is destroyed at the end of the case.
                    RKAddDeck(deck);
                } catch (const RKException&) {
                }
                break;
            }
            case 1:
                if (CRKVideoDeck* deck = RKGetNthDeck(1 + static_cast<int>(random() % 10)))
                    static_cast<FakeDeck*>(deck)->valid = false;
                RKRefreshDeckList(0, 2);
                break;
            default:
                // Replacements get devices 100 to 113, which cannot be mistaken for the added
                // ones.
                if (CRKVideoDeck* deck = RKGetNthDeck(1))
                    RKReplaceDeck(deck, std::make_unique<FakeDeck>(100 + device, &log));
                break;
            }
            EXPECT_LE(RKCountDecks(), kRKMaxDecks);
        }
        done = true;
    });
    while (!done) {
        const int count = RKCountDecks();
        for (int n = 1; n <= count; ++n) {
            // The count may be out of date by now, because the other thread can prune between the
            // two calls, so a number within it can still give null.
            if (CRKVideoDeck* deck = RKGetNthDeck(n)) {
                // Reading the field touches the deck's memory, which is the real check. Every
                // device used here is 0 or above.
                EXPECT_GE(static_cast<FakeDeck*>(deck)->device, 0);
            }
        }
    }
    // The rebuilder must be finished before the disposal, since it too uses decks it has looked
    // up. This loop disposes of nothing, so a deck removed in the middle of a read stays alive.
    rebuilder.join();
    RKDisposeRemovedDecks();
}

} // namespace
