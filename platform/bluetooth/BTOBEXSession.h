#pragma once
// OBEX sessions of the Bluetooth framework: a client of the Object Push
// service over a stream (an RFCOMM channel of a phone, or TCP for peers
// reached over the network), with the requests CONNECT, PUT, ABORT and
// DISCONNECT. Requests are written at once; their responses arrive on the
// main thread, in order, as events given to the request's handler. A
// transport that fails, or a response that does not come within the
// session's time limit, gives a session-error event.
#include "platform/bluetooth/BTDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Event types.
inline constexpr uint32_t kOBEXSessionEventTypeConnectCommandResponseReceived = 0x4F434543;    // 'OCEC'
inline constexpr uint32_t kOBEXSessionEventTypeDisconnectCommandResponseReceived = 0x4F434544; // 'OCED'
inline constexpr uint32_t kOBEXSessionEventTypePutCommandResponseReceived = 0x4F434550;        // 'OCEP'
inline constexpr uint32_t kOBEXSessionEventTypeGetCommandResponseReceived = 0x4F434547;        // 'OCEG'
inline constexpr uint32_t kOBEXSessionEventTypeSetPathCommandResponseReceived = 0x4F434553;    // 'OCES'
inline constexpr uint32_t kOBEXSessionEventTypeAbortCommandResponseReceived = 0x4F434541;      // 'OCEA'
inline constexpr uint32_t kOBEXSessionEventTypeError = 0x4F474545;                             // 'OGEE'

// Operation codes (without the final bit) and response codes.
inline constexpr uint8_t kOBEXOpCodeConnect = 0x80;
inline constexpr uint8_t kOBEXOpCodeDisconnect = 0x81;
inline constexpr uint8_t kOBEXOpCodePut = 0x02;
inline constexpr uint8_t kOBEXOpCodeAbort = 0xFF;
inline constexpr uint8_t kOBEXFinalBit = 0x80;
inline constexpr uint8_t kOBEXResponseCodeContinueWithFinalBit = 0x90;
inline constexpr uint8_t kOBEXResponseCodeSuccessWithFinalBit = 0xA0;
inline constexpr uint8_t kOBEXResponseCodeNotAcceptableWithFinalBit = 0xC6;

// Status codes of the session's calls and of error events.
inline constexpr int32_t kOBEXSuccess = 0;
inline constexpr int32_t kOBEXGeneralError = -21850;
inline constexpr int32_t kOBEXNoResourcesError = -21851;
inline constexpr int32_t kOBEXBadArgumentError = -21853;
inline constexpr int32_t kOBEXTimeoutError = -21854;
inline constexpr int32_t kOBEXSessionNotConnectedError = -21876;
inline constexpr int32_t kOBEXSessionTransportDiedError = -21880;
inline constexpr int32_t kOBEXSessionBusyError = -21875;

struct OBEXSessionEvent {
    uint32_t type = 0;
    int32_t error = 0;          // error events only
    uint8_t responseCode = 0;   // with its final bit
    uint16_t maxPacketLength = 0; // connect responses only: the peer's
    std::vector<uint8_t> headers; // the response's header block
};

using OBEXSessionEventHandler = std::function<void(const OBEXSessionEvent&)>;

// Headers: added to a header set, then made into the bytes of a request.
struct OBEXHeaderSet {
    std::vector<uint8_t> bytes;
};
// The Name header (0x01): the text as big-endian UTF-16, ending in a zero.
bool OBEXAddNameHeader(const std::string& utf8Name, OBEXHeaderSet& headers);
// The Length header (0xC3): four bytes, big-endian.
bool OBEXAddLengthHeader(uint32_t length, OBEXHeaderSet& headers);
std::vector<uint8_t> OBEXHeadersToBytes(const OBEXHeaderSet& headers);

class BTOBEXSession : public std::enable_shared_from_this<BTOBEXSession> {
public:
    // A session for the record's service; the transport opens with the
    // CONNECT. Null for a record that names no service.
    static std::shared_ptr<BTOBEXSession> withServiceRecord(const BTServiceRecord& record);
    ~BTOBEXSession();
    BTOBEXSession(const BTOBEXSession&) = delete;
    BTOBEXSession& operator=(const BTOBEXSession&) = delete;

    // Opens the transport (10 s at most) and sends CONNECT offering the
    // packet length; a failure answers its status and nothing is sent.
    int32_t connect(uint8_t flags, uint16_t maxPacketLength, const std::vector<uint8_t>& headers,
                    OBEXSessionEventHandler handler);
    // PUT with its headers and the body (an End-of-Body header on the final
    // packet, a Body header otherwise).
    int32_t put(bool finalPacket, const std::vector<uint8_t>& headers, const std::vector<uint8_t>& body,
                OBEXSessionEventHandler handler);
    int32_t abort(const std::vector<uint8_t>& headers, OBEXSessionEventHandler handler);
    int32_t disconnect(const std::vector<uint8_t>& headers, OBEXSessionEventHandler handler);

    // The packet length both ends accept: the smaller of the offered and
    // the peer's once connected, 255 before.
    uint16_t maxPacketLength() const noexcept { return mMaxPacketLength; }
    // What a command of the operation can carry as body beside its headers;
    // 0 when not connected.
    size_t availableCommandPayloadLength(uint8_t opcode) const noexcept;
    bool hasOpenTransport() const noexcept { return mSocket >= 0; }
    const BTServiceRecord& serviceRecord() const noexcept { return mRecord; }
    // How long a response may take (30 s unless set).
    void setResponseTimeout(double seconds) noexcept { mResponseTimeout = seconds; }

private:
    struct Reader;
    explicit BTOBEXSession(const BTServiceRecord& record);
    int32_t send(uint8_t opcode, const std::vector<uint8_t>& packet, uint32_t eventType,
                 OBEXSessionEventHandler handler);
    void closeTransport();

    BTServiceRecord mRecord;
    int mSocket = -1;
    uint16_t mOfferedPacketLength = 0;
    uint16_t mMaxPacketLength = 255;
    bool mConnected = false;
    double mResponseTimeout = 30;
    std::shared_ptr<Reader> mReader;
};
