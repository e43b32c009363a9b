/*
 * Exports the movie as a 3GPP file and pushes it to a Bluetooth device with OBEX. shareMovie leads
 * through device choice and service lookup to connect; from then on the session's events drive the
 * transfer, a "continue" answer to one PUT sending the next chunk until the peer reports success
 * and the link is closed. updateUI shows the states and tells the sheet when one ends the
 * transfer, and completeTransfer frees what was held. Delayed steps and session events carry a
 * weak copy of mAlive, so replacing or clearing that token cancels those of an earlier transfer.
 */
#include "share/sheet/KXShareToBluetooth.h"

#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieExport.h"
#include "media/KXMovieHelpers.h"
#include "platform/bluetooth/BTDeviceSelector.h"
#include "platform/flint/FLErrors.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMProgressIndicator.h"
#include "share/sheet/KXShareSheetServices.h"
#include "share/sheet/KXShareWindowController.h"
#include "shell/DateTimeUtil.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <ctime>
#include <filesystem>
#include <system_error>

namespace {

// Above this many bytes a file counts as a transfer in progress, with a
// determinate bar and ABORT on Stop.
constexpr uint32_t kSmallFileBytes = 1024;
// Offered to the peer in connect; startFilePut then takes the session's own figure instead.
constexpr uint16_t kOfferedPacketLength = 8000;

LMRef<LMString> btText(std::string_view key)
{
    return StringUtil::localizedString(key);
}

bool fileExists(const std::string& path)
{
    // With the error code, a failed look-up counts as a missing file instead of throwing. A folder
    // gives false too.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

} // namespace

KXShareToBluetooth::KXShareToBluetooth() = default;

KXShareToBluetooth::~KXShareToBluetooth()
{
    if (mAbortTimer)
        mAbortTimer->invalidate();
    mOBEXSession = nullptr;
    if (mCurrentFile)
        std::fclose(mCurrentFile);
}

const char* KXShareToBluetooth::textKeyForState(int32_t state)
{
    // Both cancelled states share one text, and a number outside the list gets the unknown-error
    // text.
    switch (state) {
    case kConnecting: return "ShareToBluetooth_UIStatus_ConnectingMessage";
    case kBadFile: return "ShareToBluetooth_UIStatus_BadFileSpecified";
    case kCancelledByUser:
    case kCancelledByUserToo: return "ShareToBluetooth_UIStatus_TransferCanceledByUserMessage";
    case kDaemonNotFound: return "ShareToBluetooth_UIStatus_DaemonNotFoundMessage";
    case kInvalidTarget: return "ShareToBluetooth_UIStatus_InvalidTargetAddress";
    case kPutFileError: return "ShareToBluetooth_UIStatus_PutFileError";
    case kConnectionEstablished: return "ShareToBluetooth_UIStatus_ConnectionEstablished";
    case kConnectionFailed: return "ShareToBluetooth_UIStatus_ConnectionFailed";
    case kTransferring: return "ShareToBluetooth_UIStatus_TransferringQuickStatus";
    case kTransferFailed: return "ShareToBluetooth_UIStatus_TransferringFailed";
    case kAborting: return "ShareToBluetooth_UIStatus_AbortingTransfer";
    case kAborted: return "ShareToBluetooth_UIStatus_TransferAborted";
    case kComplete: return "ShareToBluetooth_UIStatus_TransferringComplete";
    case kDisconnecting: return "ShareToBluetooth_UIStatus_Disconnecting";
    case kIdle: return "ShareToBluetooth_UIStatus_Idle";
    case kRefused: return "ShareToBluetooth_UIStatus_TransferRefused";
    default: return "ShareToBluetooth_UIStatus_UnknownError";
    }
}

KXShareToBluetooth::Ending KXShareToBluetooth::endingForState(int32_t state)
{
    // Decides what updateUI tells the sheet. kIdle is a success because disconnectHandler reports
    // it when no error was noted; a state not listed, kAborted and kCancelledByUser included,
    // counts as an error.
    switch (state) {
    case kConnecting:
    case kConnectionEstablished:
    case kTransferring:
    case kAborting:
    case kDisconnecting: return Ending::None;
    case kComplete:
    case kIdle: return Ending::Success;
    default: return Ending::Error;
    }
}

LMRef<LMView> KXShareToBluetooth::makeTabView(LMRect frame)
{
    auto view = LMMake<LMView>(frame);
    // The label starts 120 below the frame's full height and is 90 high, which leaves 30 over: in
    // a frame 300 high it spans 180 to 270.
    mMessageTextField = LMTextField::labelWithString("", LMMakeRect(30, frame.size.height - 120, frame.size.width - 60, 90));
    mMessageTextField->setFont("", 12);
    mMessageTextField->setAutoresizingMask(LMViewMinYMargin);
    view->addSubview(mMessageTextField.get());
    return view;
}

bool KXShareToBluetooth::weHaveBluetoothHardware() const
{
    return BTLocalControllerAvailable();
}

bool KXShareToBluetooth::bluetoothIsOn() const
{
    return BTLocalControllerPoweredOn();
}

bool KXShareToBluetooth::canEnableShareButton()
{
    return weHaveBluetoothHardware() && bluetoothIsOn();
}

void KXShareToBluetooth::updateEstimatedSizeText()
{
    if (!mMessageTextField)
        return;
    // Missing hardware is tested before the power state, so that a machine without Bluetooth isn't
    // told to switch it on.
    if (!weHaveBluetoothHardware()) {
        mMessageTextField->setStringValue(btText("ShareToBluetooth_NoBlueTooth").get());
        return;
    }
    if (!bluetoothIsOn()) {
        mMessageTextField->setStringValue(btText("ShareToBluetooth_BlueToothNotPoweredOn").get());
        return;
    }
    const int32_t frames = KXShareWindowController::sharedInstance()->selectedClipsOnly()
                               ? static_cast<int32_t>(RKGetSelectionSpanFrames() & 0xFFFFFFFF)
                               : RKGetMovieLength(true);
    double low = 0;
    double high = 0;
    LMRef<LMString> description;
    KXKSMovie::estimatedDiskUsageForExportType(kKXExportTo3GPP, frames, RKGetProjectVideoFormat(), &low, &high,
                                               &description);
    // The upper estimate is the one shown. The localized text serves as the format, so it must
    // hold exactly one placeholder, for a string object.
    mMessageTextField->setStringValue(
        LMString::stringWithFormat(btText("ShareToBluetooth_GetDeviceReady")->utf8().c_str(),
                                   StringUtil::fileSizeStringFromBytes(high).get())
            .get());
}

bool KXShareToBluetooth::shareMovie(KXKSMovie* movie)
{
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    sheet->setProgressMessage(btText("Share_CompressingMovie").get());
    std::string path;
    OSErr status = noErr;
    LMRef<LMString> folder = sheet->createFolderInSharedMoviesFolder("Bluetooth");
    if (folder) {
        // Without a project, or with one that has no name, the default file name is used; a
        // project "Holiday" gives "Holiday.3gp".
        LMRef<LMString> name = RKGetProject() ? KXProject::projectName(RKGetProject()) : nullptr;
        std::string fileName = name ? name->utf8() : std::string();
        if (fileName.empty())
            fileName = btText("Share_DefaultFileName")->utf8();
        path = (std::filesystem::path(folder->utf8()) / (fileName + ".3gp")).string();
        status = sheet->exportMovieCopy(movie, path, true, false, kKXExportTo3GPP);
    }
    if (!folder || status != noErr) {
        // A cancelled export ends quietly; other failures beep and show an alert, with a text of
        // its own for a full disk.
        if (status == userCanceledErr)
            return false;
        LMBeep();
        if (status == dskFulErr)
            LMRunAlertPanel(btText("Share_DiskFullError_Title").get(), btText("Share_DiskFullError_Msg").get(),
                            btText("OK").get(), nullptr, nullptr);
        else
            LMRunAlertPanel(btText("ShareToBluetooth_UnknownError_AlertTitle").get(),
                            LMString::stringWithFormat(btText("ShareToBluetooth_UnknownError_AlertMessage")->utf8().c_str(),
                                                       static_cast<int32_t>(status))
                                .get(),
                            btText("OK").get(), nullptr, nullptr);
        return false;
    }
    // From here on problems reach the user through updateUI, so the answer is true even when no
    // device gets chosen.
    sendToBluetoothWithFile(path);
    return true;
}

OBEXSessionEventHandler KXShareToBluetooth::handler()
{
    // The token is taken when the handler is made. Once mAlive is replaced or cleared, the lock
    // fails and the event is dropped before this object is touched.
    std::weak_ptr<int> alive = mAlive;
    return [this, alive](const OBEXSessionEvent& event) {
        if (alive.lock())
            sessionResponse(event);
    };
}

// Frees the file and the buffers but not the session or mAlive, which the callers reset
// themselves. With nothing held it has no effect.
void KXShareToBluetooth::releaseTransfer()
{
    mCurrentFileIsArchive = false;
    mPutHeadersDataRef.clear();
    if (mCurrentFile) {
        std::fclose(mCurrentFile);
        mCurrentFile = nullptr;
    }
    mCurrentFilePath.clear();
    mTempPutDataBuffer.clear();
}

bool KXShareToBluetooth::prepareTransferWithFile(const std::string& path)
{
    // What an earlier transfer that only reported its state still holds
    // goes now.
    releaseTransfer();
    mOBEXSession = nullptr;
    // A new token per transfer: callbacks of the previous one that are still due find theirs
    // expired.
    mAlive = std::make_shared<int>(0);
    mError = 0;
    mStartOfNewTransfer = 0;
    mTransferInProgress = false;
    mAbortIsDesired = false;
    KXShareWindowController::sharedInstance()->startIndeterminateThreadedAnimation();
    updateUI(kConnecting, 0, 0, 0);
    // Must follow releaseTransfer, which clears the path.
    mCurrentFilePath = path;
    if (!fileExists(path)) {
        updateUI(kBadFile, 0, 0, 0);
        return false;
    }
    mFriendlyFileName = std::filesystem::path(path).filename().string();
    return true;
}

void KXShareToBluetooth::sendToBluetoothWithFile(const std::string& path)
{
    // updateUI(kBadFile) has told the sheet by then, so nothing is added here.
    if (!prepareTransferWithFile(path))
        return;
    BTDeviceSelectorController selector;
    const std::optional<std::vector<BTDevice>> chosen = selector.runModal();
    // No answer and an empty choice are both treated as a cancel; of several chosen devices the
    // first is used.
    if (!chosen || chosen->empty()) {
        updateUI(kCancelledByUser, 0, 0, 0);
        completeTransferLater();
        return;
    }
    sendToDevice(chosen->front());
}

void KXShareToBluetooth::sendToDevice(const BTDevice& device)
{
    // Gives the callbacks a token when prepareTransferWithFile didn't come first; with a null
    // mAlive they would do nothing.
    if (!mAlive)
        mAlive = std::make_shared<int>(0);
    // A record the device already has avoids the query, whose answer comes later through a
    // callback.
    if (std::optional<BTServiceRecord> record = device.serviceRecordForUUID16(kBTServiceClassOBEXObjectPush)) {
        beginOBEXSession(record);
        return;
    }
    std::weak_ptr<int> alive = mAlive;
    // The lambda keeps its own copy of the device, because the caller's list may be gone when the
    // query ends.
    device.performSDPQuery(kBTServiceClassOBEXObjectPush, [this, alive, device](int32_t status) {
        if (!alive.lock())
            return;
        std::optional<BTServiceRecord> record =
            status == 0 ? device.serviceRecordForUUID16(kBTServiceClassOBEXObjectPush) : std::nullopt;
        if (!record) {
            updateUI(kUnknownError, status, 0, 0);
            completeTransferLater();
            return;
        }
        beginOBEXSession(record);
    });
}

void KXShareToBluetooth::beginOBEXSession(const std::optional<BTServiceRecord>& record)
{
    if (!record)
        return;
    mOBEXSession = BTOBEXSession::withServiceRecord(*record);
    if (!mOBEXSession) {
        updateUI(kUnknownError, 0, 0, 0);
        return;
    }
    mCurrentTargetAddress = record->address;
    // Checked again because the file may have disappeared during the device choice and the query.
    if (!fileExists(mCurrentFilePath)) {
        updateUI(kBadFile, 0, 0, 0);
        completeTransferLater();
        return;
    }
    if (mCurrentFile)
        std::fclose(mCurrentFile);
    // "b" reads the bytes unchanged; "e" is the glibc flag that closes the descriptor when another
    // program is executed.
    mCurrentFile = std::fopen(mCurrentFilePath.c_str(), "rbe");
    if (!mCurrentFile) {
        updateUI(kBadFile, 0, 0, 0);
        return;
    }
    mCurrentFileIsArchive = false;
    // Starting the estimate at the next progress update keeps the connection time out of it.
    KXShareWindowController::sharedInstance()->beginTimeEstimatorAtNextProgressUpdate();
    mMaxPacketLength = kOfferedPacketLength;
    const int32_t result = mOBEXSession->connect(0, kOfferedPacketLength, {}, handler());
    if (result != kOBEXSuccess) {
        mOBEXSession = nullptr;
        updateUI(kConnectionFailed, result, 0, 0);
    }
}

void KXShareToBluetooth::sessionResponse(const OBEXSessionEvent& event)
{
    switch (event.type) {
    case kOBEXSessionEventTypeConnectCommandResponseReceived: connectHandler(event); break;
    case kOBEXSessionEventTypeDisconnectCommandResponseReceived: disconnectHandler(event); break;
    case kOBEXSessionEventTypePutCommandResponseReceived: putHandler(event); break;
    case kOBEXSessionEventTypeAbortCommandResponseReceived: abortHandler(event); break;
    // A session error ends the transfer from whatever step it is in: it is reported now and
    // cleaned up after mPause.
    case kOBEXSessionEventTypeError:
        updateUI(kTransferFailed, event.error, 0, 0);
        completeTransferLater();
        break;
    default: break;
    }
}

void KXShareToBluetooth::connectHandler(const OBEXSessionEvent& event)
{
    // A peer that refuses the connection has not taken the file: the
    // transfer ends there.
    if (event.responseCode != kOBEXResponseCodeSuccessWithFinalBit) {
        updateUI(kConnectionFailed, event.responseCode, 0, 0);
        completeTransferLater();
        return;
    }
    updateUI(kConnectionEstablished, 0, 0, 0);
    DateTimeUtil::waitForSeconds(mPause);
    startFilePut();
}

void KXShareToBluetooth::startFilePut()
{
    mDataSentSoFar = 0;
    mLastFileOffset = 0;
    if (!mCurrentFile || !mOBEXSession) {
        updateUI(kBadFile, 0, 0, mCurrentFileSize);
        completeTransferLater();
        return;
    }
    // The size has to be known before the first chunk is read, since getNextFileChunk compares
    // with it to find the last one.
    std::fseek(mCurrentFile, 0, SEEK_END);
    mCurrentFileSize = static_cast<uint32_t>(std::ftell(mCurrentFile) & 0xFFFFFFFF);
    std::fseek(mCurrentFile, 0, SEEK_SET);
    mMaxPacketLength = mOBEXSession->maxPacketLength();
    OBEXHeaderSet headers;
    bool last = false;
    std::optional<std::vector<uint8_t>> chunk;
    // The first PUT carries the name and length headers, so its share of the file is smaller by
    // their size. A maximum packet length of 0 or a header that can't be added leaves chunk unset
    // and takes the failure path below.
    if (mMaxPacketLength != 0 && OBEXAddNameHeader(mFriendlyFileName, headers) &&
        OBEXAddLengthHeader(mCurrentFileSize, headers)) {
        mPutHeadersDataRef = OBEXHeadersToBytes(headers);
        chunk = getNextFileChunk(static_cast<uint32_t>(mPutHeadersDataRef.size()), &last);
    }
    if (!chunk) {
        // Nothing can be sent: the peer is let go and the transfer ends.
        updateUI(kPutFileError, kOBEXGeneralError, 0, mCurrentFileSize);
        completeTransferLater();
        return;
    }
    const int32_t result = mOBEXSession->put(last, mPutHeadersDataRef, *chunk, handler());
    if (result != kOBEXSuccess) {
        updateUI(kPutFileError, result, 0, mCurrentFileSize);
        return;
    }
    // Counts bytes handed to the session, which the peer has not yet acknowledged.
    mDataSentSoFar += static_cast<uint32_t>(chunk->size());
    updateUI(kTransferring, 0, mDataSentSoFar, mCurrentFileSize);
}

// Reads the next piece at mLastFileOffset and moves the offset on. With room for 1000 bytes, 60 of
// headers in the first PUT and a file of 2500, the pieces are 940, 1000 and 560 bytes; the third
// is the last because 1940 + 1000 reaches 2500. nullopt means failure, whereas an empty chunk is
// valid, as for an empty file.
std::optional<std::vector<uint8_t>> KXShareToBluetooth::getNextFileChunk(uint32_t optionalHeaderLength,
                                                                         bool* isLastChunk)
{
    mTempPutDataBuffer.clear();
    const size_t payload = mOBEXSession ? mOBEXSession->availableCommandPayloadLength(kOBEXOpCodePut) : 0;
    if (payload == 0 || payload < optionalHeaderLength || !mCurrentFile)
        return std::nullopt;
    // Whether this is the last chunk is judged by the size asked for, not the bytes read, and in
    // 64 bits so that offset plus size can't wrap.
    const uint32_t size = static_cast<uint16_t>(payload - optionalHeaderLength);
    *isLastChunk = static_cast<uint64_t>(mLastFileOffset) + size >= mCurrentFileSize;
    if (std::fseek(mCurrentFile, mLastFileOffset, SEEK_SET) != 0)
        return std::nullopt;
    std::vector<uint8_t> chunk(size);
    const size_t got = std::fread(chunk.data(), 1, size, mCurrentFile);
    // A short read is normal at the end of the file; it is a failure when the stream reports an
    // error.
    if (got < size && std::ferror(mCurrentFile))
        return std::nullopt;
    chunk.resize(got);
    mLastFileOffset += static_cast<uint32_t>(got);
    mTempPutDataBuffer = chunk;
    return chunk;
}

void KXShareToBluetooth::putHandler(const OBEXSessionEvent& event)
{
    if (!mOBEXSession)
        return;
    auto disconnect = [this] {
        // A peer that is gone gets no DISCONNECT: the transfer ends as if
        // it had answered.
        if (mOBEXSession->disconnect({}, handler()) != kOBEXSuccess)
            disconnectHandler(OBEXSessionEvent{});
    };
    // Tested before the response code, so a wanted abort goes out in place of the next chunk.
    // updateUI sets mTransferInProgress for files above kSmallFileBytes; a smaller one runs on
    // until it ends or the abort timer fires.
    if (mAbortIsDesired && mTransferInProgress) {
        if (mOBEXSession->abort({}, handler()) != kOBEXSuccess)
            disconnect();
        // Cleared so that a further PUT answer doesn't send a second ABORT.
        mTransferInProgress = false;
        return;
    }
    switch (event.responseCode) {
    case kOBEXResponseCodeContinueWithFinalBit: {
        bool last = false;
        // The headers went with the first PUT, so the whole payload is free for file bytes.
        std::optional<std::vector<uint8_t>> chunk = getNextFileChunk(0, &last);
        if (!chunk) {
            updateUI(kTransferFailed, -1, mDataSentSoFar, mCurrentFileSize);
            return;
        }
        const int32_t result = mOBEXSession->put(last, {}, *chunk, handler());
        if (result != kOBEXSuccess) {
            updateUI(kPutFileError, result, mDataSentSoFar, mCurrentFileSize);
            return;
        }
        mDataSentSoFar += static_cast<uint32_t>(chunk->size());
        updateUI(kTransferring, 0, mDataSentSoFar, mCurrentFileSize);
        break;
    }
    case kOBEXResponseCodeSuccessWithFinalBit:
        updateUI(kTransferring, 0, mDataSentSoFar, mCurrentFileSize);
        updateUI(kDisconnecting, 0, 0, 0);
        disconnect();
        break;
    case kOBEXResponseCodeNotAcceptableWithFinalBit:
        // Noted but not shown yet: disconnectHandler reports mError once the disconnect has been
        // answered or has failed.
        mError = kRefused;
        disconnect();
        break;
    default:
        mError = kPutFileError;
        disconnect();
        break;
    }
}

void KXShareToBluetooth::abortHandler(const OBEXSessionEvent& event)
{
    if (event.responseCode == kOBEXResponseCodeSuccessWithFinalBit) {
        updateUI(kAborted, 0, 0, 0);
        // Marks the abort as already reported, so disconnectHandler shows neither kIdle nor the
        // same state again.
        mError = kAborted;
    }
    if (!mOBEXSession || mOBEXSession->disconnect({}, handler()) != kOBEXSuccess)
        disconnectHandler(OBEXSessionEvent{});
}

// The event is not read, so callers without an answer from the peer can pass an empty one.
void KXShareToBluetooth::disconnectHandler(const OBEXSessionEvent&)
{
    // With no error noted the transfer counts as a success: updateUI(kIdle) asks the sheet to
    // close.
    if (mError == 0) {
        DateTimeUtil::waitForSeconds(mPause);
        updateUI(kIdle, 0, 0, 0);
    } else if (mError != kAborted) {
        updateUI(mError, 0, 0, 0);
    }
    completeTransferLater();
}

void KXShareToBluetooth::requestAbort()
{
    // A timer already set means that an abort is under way; further requests change nothing.
    if (mAbortTimer)
        return;
    std::weak_ptr<int> alive = mAlive;
    // The fallback for a peer that doesn't answer: unless updateUI(kAborted) or completeTransfer
    // removes the timer first, it ends the transfer after mPause.
    mAbortTimer = LMTimer::scheduledTimerWithTimeInterval(
        mPause,
        [this, alive](LMTimer*) {
            if (alive.lock())
                abortTimerFired();
        },
        true);
    updateUI(kAborting, 0, 0, 0);
    // Acted on by putHandler at the next PUT answer, or by completeTransfer when the transfer ends
    // before that.
    mAbortIsDesired = true;
}

void KXShareToBluetooth::abortTimerFired()
{
    // The timer is a repeating one, so it is stopped at its first firing.
    if (mAbortTimer) {
        mAbortTimer->invalidate();
        mAbortTimer = nullptr;
    }
    completeTransfer();
}

void KXShareToBluetooth::completeTransferLater()
{
    // If the transfer is completed another way during the pause, or a new one is prepared, this
    // token has expired and the delayed call does nothing.
    std::weak_ptr<int> alive = mAlive;
    LMPerformAfterDelay(
        [this, alive] {
            if (alive.lock())
                completeTransfer();
        },
        mPause);
}

void KXShareToBluetooth::completeTransfer()
{
    // An abort still pending is reported here. One already reported has cleared the flag in
    // updateUI, so it isn't shown twice.
    if (mAbortIsDesired)
        updateUI(kAborted, 0, 0, 0);
    if (mAbortTimer) {
        mAbortTimer->invalidate();
        mAbortTimer = nullptr;
    }
    // The steps still due of this transfer do nothing from now on.
    mAlive = nullptr;
    releaseTransfer();
    // Letting the session go closes the link to the device.
    const bool hadSession = mOBEXSession != nullptr;
    mOBEXSession = nullptr;
    // The pause is left out when no session was open, as after a cancelled device choice.
    if (hadSession)
        DateTimeUtil::waitForSeconds(mPause);
    mTransferInProgress = false;
    mAbortIsDesired = false;
    // The null message leaves the last text of the tab, such as an error, in place.
    informSheetWeAreDoneAndClose(true, false, nullptr);
}

void KXShareToBluetooth::updateUI(int32_t state, int32_t, uint32_t bytesSent, uint32_t bytesTotal)
{
    mReported.push_back(state);
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    LMProgressIndicator* bar = sheet->progressIndicator();
    const Ending ending = endingForState(state);
    if (state == kTransferring) {
        // A fraction from 0 to 1: 300000 of 1200000 bytes give 0.25. The test for 0 covers an
        // empty file, which would divide by zero.
        const float fraction = bytesTotal ? static_cast<float>(bytesSent) / static_cast<float>(bytesTotal) : 0.0f;
        if (bytesTotal > kSmallFileBytes) {
            // A start time other than 0 marks the first progress as seen, so mTransferInProgress
            // isn't set again after putHandler has cleared it for an abort.
            if (mStartOfNewTransfer == 0) {
                mStartOfNewTransfer = static_cast<int32_t>(std::time(nullptr));
                mTransferInProgress = true;
            }
            if (bar) {
                bar->setIndeterminate(false);
                bar->startAnimation(nullptr);
            }
            sheet->setProgressPercent(fraction);
            sheet->showTimeEstimateForPercentDone(fraction);
        }
    } else if (bar) {
        switch (state) {
        case kConnecting:
        case kAborting:
        case kDisconnecting:
            bar->setIndeterminate(true);
            bar->startAnimation(nullptr);
            break;
        case kConnectionEstablished: bar->stopAnimation(nullptr); break;
        case kConnectionFailed:
            bar->stopAnimation(nullptr);
            bar->setIndeterminate(false);
            break;
        case kComplete:
            bar->setIndeterminate(false);
            sheet->setProgressPercent(1.0);
            bar->startAnimation(nullptr);
            break;
        default:
            // Reached by kIdle and by errors other than kConnectionFailed: the bar stops and no
            // longer shows a percentage.
            bar->setIndeterminate(true);
            bar->stopAnimation(nullptr);
            break;
        }
    }
    if (state == kAborted) {
        // The abort is over: completeTransfer must not report it again, and the fallback timer
        // must not fire for it.
        mAbortIsDesired = false;
        if (mAbortTimer) {
            mAbortTimer->invalidate();
            mAbortTimer = nullptr;
        }
    }
    LMRef<LMString> text = btText(textKeyForState(state));
    sheet->setProgressMessage(text.get());
    if (ending == Ending::None)
        return;
    // An ending text also goes into the destination's own tab, where it can be read after the
    // progress display has gone.
    if (mMessageTextField)
        mMessageTextField->setStringValue(text.get());
    if (ending == Ending::Success)
        informSheetWeAreDoneAndClose(true, false, text.get());
    else
        informSheetWeAreDoneAndClose(false, true, text.get());
}

void KXShareToBluetooth::informSheetWeAreDoneAndClose(bool close, bool switchTabs, const LMString* message)
{
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    sheet->endTimeEstimator();
    if (message && mMessageTextField)
        mMessageTextField->setStringValue(message);
    // Closing wins when both flags are set; the message is handed to the sheet just in the other
    // case.
    if (close)
        sheet->sharingDidFinishCloseWindowForController(this);
    else if (switchTabs)
        sheet->sharingDidFinishWithProgressMessage(message, this);
}
