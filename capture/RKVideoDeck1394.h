#pragma once
// The deck for a camcorder or tape deck on the IEEE 1394 bus that answers
// AV/C tape commands, and the deck for devices that deliver DV but cannot
// be remote-controlled (converter boxes, devices that never report a
// transport state); the discovery that lists the bus's devices as decks and
// the probe that tells whether a device sends DV frames.
#include "capture/DVDeckStateChecker.h"
#include "capture/RKVideoDeck.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tapelink {
class AVCDevice;
class AVCDeviceController;
}

class CRKVideoDeck1394 : public CRKVideoDeck {
public:
    explicit CRKVideoDeck1394(Tapelink::AVCDevice* device);
    ~CRKVideoDeck1394() override;

    uint8_t GetVideoFormat() override;
    void Reserved() override {}
    int32_t GetState(uint32_t* transportOperand, bool force) override;
    void GetTimeCode(RKTimeCode* timeCode) override;
    bool CanRecord() override;
    void Seek(const RKTimeCode* timeCode) override;
    void Play(uint8_t operand) override;
    void PlayPause() override;
    void Stop() override;
    void Wind(uint8_t operand) override;
    void Record() override;
    void RecordPause() override;
    std::unique_ptr<CRKVideoCaptor> CreateCaptor() override;
    Tapelink::AVCDevice* GetDevice() override { return mDevice; }
    bool Validate() override;
    bool IsSameDevice(CRKVideoDeck* other) override;
    // Asks the device for its transport state (on the polling thread when
    // there is one).
    virtual void UpdateState();

    void Open();
    void Close();
    void ReadTimeCode();
    bool IsDeviceOpen() const { return mDeviceOpen; }
    int32_t CachedState() const { return mState; }
    int32_t LastStatus() const { return mLastStatus; }
    DVDeckStateChecker* StateChecker() { return mStateChecker.get(); }

protected:
    std::atomic<bool> mDeviceOpen{false};
    Tapelink::AVCDevice* mDevice;
    std::atomic<int32_t> mState{0};
    std::atomic<int32_t> mLastStatus{0};
    uint8_t mVideoFormat = 0;
    std::atomic<uint32_t> mTransportOperand{0};
    std::atomic<uint32_t> mLastStateTick{0};
    std::atomic<int32_t> mTimeCode[4]; // hours, minutes, seconds, frames
    uint32_t mLastTimeCodeTick = 0;
    std::unique_ptr<DVDeckStateChecker> mStateChecker;
    void* mPreviewer = nullptr;

    // RECORD with an operand; a failure carries the length-prefixed message.
    void SendRecord(uint8_t operand, const unsigned char* failureMessage);
    // The device was opened here (not before).
    bool OpenedHere(bool wasOpen) const { return !wasOpen && mDeviceOpen; }
};

class CRKVideoDeck1394NoControl : public CRKVideoDeck1394 {
public:
    explicit CRKVideoDeck1394NoControl(Tapelink::AVCDevice* device);

    int32_t GetType() override { return 2; }
    uint8_t GetVideoFormat() override;
    int32_t GetState(uint32_t* transportOperand, bool force) override;
    void GetTimeCode(RKTimeCode* timeCode) override;
    bool CanRecord() override { return true; }
    void Play(uint8_t operand) override;
    void PlayPause() override;
    void Stop() override;
    void Wind(uint8_t) override {}
    void Record() override;
    void RecordPause() override;
    bool Validate() override;

private:
    uint32_t mLastFormatCheckTick = 0;
};

// Where the discovery finds the bus's devices: the device manager's
// controller. Tests install their own; NULL goes back to the process's.
void RKInstallDeckDeviceController(Tapelink::AVCDeviceController* controller);
Tapelink::AVCDeviceController& KXAVCManagerSharedController();

bool RKIsConverterBox(const char* deviceName);
// Whether the device sends DV frames; the first frame's length goes to
// *frameSize when given (0 when none came).
bool RKProbeDVStream(Tapelink::AVCDevice* device, int32_t* frameSize);

// Made by the DV captor's own code: the captor of a DV deck.
std::unique_ptr<CRKVideoCaptor> RKNewDVCaptor(CRKVideoDeck1394* deck);
