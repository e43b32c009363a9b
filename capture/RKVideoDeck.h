#pragma once
// Decks: anything that delivers video to the editor (a camcorder or tape
// deck on the IEEE 1394 bus, with or without remote transport control), and
// the process-wide list of up to ten of them that the device manager
// rebuilds when the bus changes. The list owns its decks; a deck taken out
// waits in a disposal list, still readable, until RKDisposeRemovedDecks.
#include <cstdint>
#include <memory>

namespace Tapelink {
class AVCDevice;
}
class CRKVideoCaptor;

// Hours, minutes, seconds, frames; -1 in a field means unknown.
struct RKTimeCode {
    int32_t hours;
    int32_t minutes;
    int32_t seconds;
    int32_t frames;
};

// Deck states.
enum : int32_t {
    kRKDeckStateUnknown = 0,
    kRKDeckStateNoDeck = 1,
    kRKDeckStateStopped = 2,
    kRKDeckStatePlaying = 3,
    kRKDeckStateStepForward = 4,
    kRKDeckStateStepBack = 5,
    kRKDeckStateRewinding = 6,
    kRKDeckStateFastForwarding = 7,
    kRKDeckStatePlayPaused = 8,
    kRKDeckStateForwardShuttle = 9,
    kRKDeckStateReverse = 10,
    kRKDeckStateRecording = 11,
    kRKDeckStateRecordPaused = 12,
    kRKDeckStateEjected = 13,
    kRKDeckStateTrayOpen = 14,
    kRKDeckStateTrayClosed = 15,
    kRKDeckStateNoControl = 16,
    kRKDeckStateReserved = 17,
};

inline constexpr int32_t kRKMaxDecks = 10;

class CRKVideoDeck {
public:
    explicit CRKVideoDeck(int32_t type);
    virtual ~CRKVideoDeck();
    CRKVideoDeck(const CRKVideoDeck&) = delete;
    CRKVideoDeck& operator=(const CRKVideoDeck&) = delete;

    virtual int32_t GetType();
    // The current format's frame size and 1 / its pixel aspect; null
    // pointers are skipped.
    virtual void GetFrameGeometry(int32_t* width, int32_t* height, float* inversePixelAspect);
    virtual double GetMicrosecondsPerFrame();
    virtual uint8_t GetVideoFormat() = 0;
    virtual void Reserved() = 0;
    virtual int32_t GetState(uint32_t* transportOperand, bool force) = 0;
    virtual void GetTimeCode(RKTimeCode* timeCode) = 0;
    virtual bool CanRecord() = 0;
    virtual void Seek(const RKTimeCode* timeCode) = 0;
    virtual void Play(uint8_t operand) = 0;
    virtual void PlayPause() = 0;
    virtual void Stop() = 0;
    virtual void Wind(uint8_t operand) = 0;
    virtual void Record() = 0;
    virtual void RecordPause() = 0;
    // The caller owns the captor.
    virtual std::unique_ptr<CRKVideoCaptor> CreateCaptor() = 0;
    virtual void SetTimeCritical(uint8_t critical);
    virtual uint8_t IsTimeCritical();
    virtual Tapelink::AVCDevice* GetDevice() = 0;
    virtual bool Validate() = 0;
    virtual bool IsSameDevice(CRKVideoDeck* other) = 0;

    // A name of 256 bytes or more is refused (failure mode 16).
    void SetName(uint32_t length, const char* bytes);
    // Copies the name (without terminator) when a buffer is given; its length.
    uint32_t GetName(char* buffer) const;

protected:
    uint8_t mOpen = 0;
    char mNameString[256] = {};
    uint32_t mNameLen = 0;
    int32_t mType;
    uint8_t mIsTimeCritical = 0;
};

void RKCreateDeckList();
// keepType3: keep decks of type 3 when pruning; mode 1 only adds, mode 2
// only prunes, anything else does both.
void RKRefreshDeckList(uint8_t keepType3, int32_t mode);
// Takes the deck when it is added (the pointer is then empty); a duplicate
// or a deck that fails its validation stays the caller's. The eleventh deck
// throws "CAN'T ADD ANY MORE DECKS. LIST FULL".
bool RKAddDeck(std::unique_ptr<CRKVideoDeck>& deck);
// The slot holding `old` gets `replacement`; `old` waits for disposal.
void RKReplaceDeck(CRKVideoDeck* old, std::unique_ptr<CRKVideoDeck> replacement);
// Counted from 1, in slot order; null past the count.
CRKVideoDeck* RKGetNthDeck(int32_t n);
int32_t RKCountDecks();
void RKQueueDeckForDisposal(std::unique_ptr<CRKVideoDeck> deck);
void RKDisposeRemovedDecks();
// Deletes every deck, listed or waiting for disposal (quit, tests).
void RKDisposeDeckList();

// The discovery that fills the list from the bus (RKVideoDeck1394.cpp).
void RKDiscoverDecks();
