#include "capture/RKVideoDeck.h"

#include "capture/RKVideoCaptor.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

using DeckSlots = std::array<std::unique_ptr<CRKVideoDeck>, kRKMaxDecks>;

// The list is rebuilt on the device manager's thread while the main thread
// reads it: every look at the slots happens under this lock. Decks taken
// out stay alive in the disposal list, so a pointer the main thread holds
// stays good until RKDisposeRemovedDecks.
struct DeckListState {
    std::recursive_mutex mutex;
    std::unique_ptr<DeckSlots> decks;
    std::vector<std::unique_ptr<CRKVideoDeck>> disposal;
    int32_t count = 0;
};

DeckListState& DeckList()
{
    static DeckListState state;
    return state;
}

std::unique_ptr<DeckSlots> NewDeckSlots()
{
    std::unique_ptr<DeckSlots> slots(new (std::nothrow) DeckSlots());
    if (!slots)
        RKThrowFailure(kRKOSStatusFailure, -108, "FAILED TO ALLOCATE LIST OF VIDEO DECKS");
    return slots;
}

// Removes the deck in a slot into the disposal list.
void RemoveDeckInSlot(DeckListState& list, size_t slot)
{
    std::unique_ptr<CRKVideoDeck> deck = std::move((*list.decks)[slot]);
    --list.count;
    RKQueueDeckForDisposal(std::move(deck));
}

} // namespace

CRKVideoDeck::CRKVideoDeck(int32_t type) : mType(type) {}

CRKVideoDeck::~CRKVideoDeck() = default;

int32_t CRKVideoDeck::GetType() { return mType; }

void CRKVideoDeck::GetFrameGeometry(int32_t* width, int32_t* height, float* inversePixelAspect)
{
    if (width != nullptr)
        *width = RKMediaLayer().KXGetVideoWidth();
    if (height != nullptr)
        *height = RKMediaLayer().KXGetVideoHeight();
    if (inversePixelAspect != nullptr)
        *inversePixelAspect = static_cast<float>(1.0 / RKMediaLayer().KXGetPixelAspectRatio());
}

double CRKVideoDeck::GetMicrosecondsPerFrame() { return 1000000.0 / RKMediaLayer().KXGetVideoFrameRate(); }

void CRKVideoDeck::SetTimeCritical(uint8_t critical) { mIsTimeCritical = critical; }

uint8_t CRKVideoDeck::IsTimeCritical() { return mIsTimeCritical; }

void CRKVideoDeck::SetName(uint32_t length, const char* bytes)
{
    if (length >= 256)
        RKThrowArgumentFailure();
    if (length > 0)
        std::memcpy(mNameString, bytes, length);
    mNameString[length] = 0;
    mNameLen = length;
}

uint32_t CRKVideoDeck::GetName(char* buffer) const
{
    if (buffer != nullptr)
        std::memcpy(buffer, mNameString, mNameLen);
    return mNameLen;
}

void RKCreateDeckList()
{
    DeckListState& list = DeckList();
    std::lock_guard lock(list.mutex);
    std::unique_ptr<DeckSlots> slots = NewDeckSlots();
    // Decks of an earlier list wait for disposal rather than vanish under a reader.
    if (list.decks) {
        for (size_t slot = 0; slot < list.decks->size(); ++slot) {
            if ((*list.decks)[slot])
                RemoveDeckInSlot(list, slot);
        }
    }
    list.decks = std::move(slots);
    list.count = 0;
}

void RKRefreshDeckList(uint8_t keepType3, int32_t mode)
{
    DeckListState& list = DeckList();
    std::vector<CRKVideoDeck*> listed;
    {
        std::lock_guard lock(list.mutex);
        if (!list.decks)
            RKCreateDeckList();
        if (mode != 1 && list.count > 0) {
            for (auto& deck : *list.decks)
                listed.push_back(deck.get());
        }
    }
    // Validation talks to the devices and may take seconds: it runs without
    // the lock, on decks that only this thread removes.
    for (CRKVideoDeck* deck : listed) {
        if (deck == nullptr)
            continue;
        bool remove = false;
        try {
            remove = !deck->Validate() || (keepType3 == 0 && deck->GetType() == 3);
        } catch (const RKException&) {
            remove = true;
        }
        if (!remove)
            continue;
        std::lock_guard lock(list.mutex);
        for (size_t slot = 0; slot < list.decks->size(); ++slot) {
            if ((*list.decks)[slot].get() == deck)
                RemoveDeckInSlot(list, slot);
        }
    }
    if (mode != 2)
        RKDiscoverDecks();
}

bool RKAddDeck(std::unique_ptr<CRKVideoDeck>& deck)
{
    if (!deck)
        RKThrowArgumentFailure();
    DeckListState& list = DeckList();
    std::vector<CRKVideoDeck*> listed;
    {
        std::lock_guard lock(list.mutex);
        if (!list.decks)
            RKCreateDeckList();
        for (auto& slot : *list.decks)
            listed.push_back(slot.get());
    }
    bool added = true;
    for (CRKVideoDeck* other : listed) {
        if (other != nullptr && deck->IsSameDevice(other)) {
            added = false;
            break;
        }
    }
    if (!deck->Validate())
        added = false;
    if (!added)
        return false;
    std::lock_guard lock(list.mutex);
    if (list.count > kRKMaxDecks - 1)
        RKThrowFailure(kRKOSStatusFailure, 0, "CAN'T ADD ANY MORE DECKS. LIST FULL");
    for (auto& slot : *list.decks) {
        if (!slot) {
            slot = std::move(deck);
            ++list.count;
            return true;
        }
    }
    RKThrowFailure(kRKOSStatusFailure, 0, "CAN'T ADD ANY MORE DECKS. LIST FULL");
}

void RKReplaceDeck(CRKVideoDeck* old, std::unique_ptr<CRKVideoDeck> replacement)
{
    if (old == nullptr)
        RKThrowArgumentFailure();
    DeckListState& list = DeckList();
    std::lock_guard lock(list.mutex);
    if (!list.decks || !replacement)
        return;
    for (auto& slot : *list.decks) {
        if (slot.get() == old) {
            // The replaced deck may still be in a reader's hands: it goes
            // the way of removed decks, deleted at the next disposal.
            list.disposal.push_back(std::move(slot));
            slot = std::move(replacement);
            return;
        }
    }
}

CRKVideoDeck* RKGetNthDeck(int32_t n)
{
    DeckListState& list = DeckList();
    std::lock_guard lock(list.mutex);
    if (!list.decks || n < 1)
        return nullptr;
    int32_t seen = 0;
    for (auto& slot : *list.decks) {
        if (slot && ++seen == n)
            return slot.get();
    }
    return nullptr;
}

int32_t RKCountDecks()
{
    DeckListState& list = DeckList();
    std::lock_guard lock(list.mutex);
    return list.count;
}

void RKQueueDeckForDisposal(std::unique_ptr<CRKVideoDeck> deck)
{
    DeckListState& list = DeckList();
    std::lock_guard lock(list.mutex);
    // A disposal list with no fixed room: a deck removed while ten others
    // wait is kept until the next disposal too, never leaked.
    if (deck)
        list.disposal.push_back(std::move(deck));
}

void RKDisposeRemovedDecks()
{
    DeckListState& list = DeckList();
    std::vector<std::unique_ptr<CRKVideoDeck>> disposal;
    {
        std::lock_guard lock(list.mutex);
        disposal.swap(list.disposal);
    }
}

void RKDisposeDeckList()
{
    DeckListState& list = DeckList();
    std::unique_ptr<DeckSlots> decks;
    std::vector<std::unique_ptr<CRKVideoDeck>> disposal;
    {
        std::lock_guard lock(list.mutex);
        decks = std::move(list.decks);
        disposal.swap(list.disposal);
        list.count = 0;
    }
}
