#pragma once
// The Bluetooth destination (the "Bluetooth" tab): writes the movie to share
// as a 3GPP file into the "Bluetooth" folder of "Shared Movies", lets the
// user pick a phone in the device selector, finds its OBEX Object Push
// service and sends the file with CONNECT, PUT in chunks (the last one with
// the final bit) and DISCONNECT, each step told in the sheet's progress line
// and the tab's message line. The sheet stays open during the transfer and
// its Stop aborts it; the transfer ends through completeTransfer, which lets
// everything go and closes the sheet.
#include "platform/bluetooth/BTDevice.h"
#include "platform/bluetooth/BTOBEXSession.h"
#include "platform/loom/views/LMTextField.h"
#include "share/sheet/KXShareTabController.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LMTimer;

class KXShareToBluetooth : public KXShareTabController {
public:
    // The transfer's states, as updateUI takes them.
    enum State : int32_t {
        kConnecting = 0,
        kBadFile = 1,
        kCancelledByUser = 2,
        kDaemonNotFound = 3,
        kUnknownError = 4,
        kInvalidTarget = 5,
        kPutFileError = 6,
        kConnectionEstablished = 7,
        kConnectionFailed = 8,
        kTransferring = 9,
        kTransferFailed = 10,
        kAborting = 11,
        kAborted = 12,
        kComplete = 15,
        kDisconnecting = 16,
        kIdle = 19,
        kRefused = 22,
        kCancelledByUserToo = -1001,
    };
    enum class Ending { None, Success, Error };
    // The text key, and how the transfer ends, for a state.
    static const char* textKeyForState(int32_t state);
    static Ending endingForState(int32_t state);

    KXShareToBluetooth();
    ~KXShareToBluetooth() override;

    void shareWindowWillOpen() override {}
    void updateEstimatedSizeText() override;
    bool canEnableShareButton() override;
    bool supportsSharingSelection() override { return true; }
    bool wantsDeinterlace() override { return false; }
    bool shouldKeepWindowOpenAfterSharing() override { return true; }
    bool shareMovie(KXKSMovie* movie) override;
    void requestAbort() override;
    LMRef<LMView> makeTabView(LMRect frame) override;

    void sendToBluetoothWithFile(const std::string& path);
    // The start of a transfer of the file: false (the state reported) when
    // there is no file at the path.
    bool prepareTransferWithFile(const std::string& path);
    // The transfer once the device's Object Push record is known (the
    // device picked another way than by the selector, as tests do).
    void sendToDevice(const BTDevice& device);
    void beginOBEXSession(const std::optional<BTServiceRecord>& record);
    void completeTransfer();
    void updateUI(int32_t state, int32_t errorCode, uint32_t bytesSent, uint32_t bytesTotal);

    bool weHaveBluetoothHardware() const;
    bool bluetoothIsOn() const;
    const std::string& currentFilePath() const noexcept { return mCurrentFilePath; }
    const std::string& friendlyFileName() const noexcept { return mFriendlyFileName; }
    int32_t error() const noexcept { return mError; }
    bool transferInProgress() const noexcept { return mTransferInProgress; }
    bool sessionIsOpen() const noexcept { return mOBEXSession != nullptr; }
    LMTextField* messageField() const noexcept { return mMessageTextField.get(); }
    // The states reported so far (tests).
    const std::vector<int32_t>& reportedStates() const noexcept { return mReported; }
    void clearReportedStates() { mReported.clear(); }
    // The pauses of a second (tests shorten them).
    void setPause(double seconds) noexcept { mPause = seconds; }

private:
    void sessionResponse(const OBEXSessionEvent& event);
    void connectHandler(const OBEXSessionEvent& event);
    void putHandler(const OBEXSessionEvent& event);
    void abortHandler(const OBEXSessionEvent& event);
    void disconnectHandler(const OBEXSessionEvent& event);
    void startFilePut();
    // The next chunk, or none; sets last when it reaches the end.
    std::optional<std::vector<uint8_t>> getNextFileChunk(uint32_t optionalHeaderLength, bool* isLastChunk);
    void completeTransferLater();
    void abortTimerFired();
    void informSheetWeAreDoneAndClose(bool close, bool switchTabs, const LMString* message);
    OBEXSessionEventHandler handler();
    void releaseTransfer();

    LMRef<LMTextField> mMessageTextField;
    std::shared_ptr<BTOBEXSession> mOBEXSession;
    BTDeviceAddress mCurrentTargetAddress{};
    std::string mFriendlyFileName;
    std::FILE* mCurrentFile = nullptr;
    bool mCurrentFileIsArchive = false;
    std::string mCurrentFilePath;
    uint32_t mCurrentFileSize = 0;
    uint32_t mDataSentSoFar = 0;
    uint32_t mLastFileOffset = 0;
    uint16_t mMaxPacketLength = 0;
    std::vector<uint8_t> mTempPutDataBuffer;
    int32_t mError = 0;
    int32_t mStartOfNewTransfer = 0;
    std::vector<uint8_t> mPutHeadersDataRef;
    bool mTransferInProgress = false;
    bool mAbortIsDesired = false;
    LMRef<LMTimer> mAbortTimer;
    // Which transfer a delayed step belongs to: a step of an ended one
    // does nothing.
    std::shared_ptr<int> mAlive;
    double mPause = 1.0;
    std::vector<int32_t> mReported;
};
