/*
 * Sends OBEX requests over an RFCOMM or TCP socket and reports each answer as an event. Requests
 * are written on the caller's thread, while a reader thread takes the responses and pairs each
 * with the oldest request still waiting. Handlers run on the main thread, where the outcome of
 * CONNECT and DISCONNECT is also noted in the session. So connect comes first, and put and abort
 * are refused until its successful answer has been delivered there, not merely until connect
 * returns. closeTransport ends the reader before the socket is closed.
 */
#include "platform/bluetooth/BTOBEXSession.h"

#include "platform/loom/runloop/LMPerform.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The top two bits of a header id give its form: 00 for text and 01 for bytes, both with a 16-bit
// length, and 11 for a bare four-byte value.
constexpr uint8_t kHeaderName = 0x01;
constexpr uint8_t kHeaderLength = 0xC3;
constexpr uint8_t kHeaderBody = 0x48;
constexpr uint8_t kHeaderEndOfBody = 0x49;
constexpr uint8_t kOBEXVersion = 0x10;
// Opcode and length of every request; a body header's id and length.
constexpr size_t kRequestPrefix = 3;
constexpr size_t kBodyHeaderPrefix = 3;

// Most significant byte first, as OBEX lengths and UTF-16 text are sent: 0x1234 becomes 12 34.
void put16(std::vector<uint8_t>& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

// Waits for the socket to be ready for `events`, `seconds` at most.
bool awaitSocket(int socket, short events, double seconds)
{
    pollfd entry{socket, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(seconds * 1000));
        // A hang-up or an error counts as ready, so that the caller's next socket call reports it.
        if (ready > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// The 10 s limit applies to each wait, not to the whole packet. After a failure part of the packet
// may already be sent, so the stream can't be used for another request.
bool writeAll(int socket, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        if (!awaitSocket(socket, POLLOUT, 10))
            return false;
        // MSG_NOSIGNAL turns a write to a departed peer into an error return; without it SIGPIPE
        // could end the process.
        const ssize_t wrote = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// A non-blocking socket connected to the address, 10 s at most; -1 when
// it could not be.
int connectSocket(int family, int protocol, const sockaddr* address, socklen_t length)
{
    // Non-blocking from the start, so that the wait for the connection is bounded by awaitSocket
    // and not by the system.
    const int socket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (socket < 0)
        return -1;
    if (::connect(socket, address, length) == 0)
        return socket;
    int failure = 0;
    socklen_t size = sizeof failure;
    // A socket also turns writable when its connection fails, so SO_ERROR has to confirm the
    // success.
    if (errno == EINPROGRESS && awaitSocket(socket, POLLOUT, 10) &&
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure == 0)
        return socket;
    ::close(socket);
    return -1;
}

int openTransport(const BTServiceRecord& record)
{
    if (record.transport == BTServiceRecord::Transport::RFCOMM) {
        sockaddr_rc address{};
        address.rc_family = AF_BLUETOOTH;
        // The record holds the most significant byte first and the socket address the least
        // significant, so the bytes are reversed.
        for (size_t i = 0; i < 6; ++i)
            address.rc_bdaddr.b[i] = record.address[5 - i];
        address.rc_channel = record.channel;
        return connectSocket(AF_BLUETOOTH, BTPROTO_RFCOMM, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    addrinfo hints{};
    // The address family is left open, so both IPv4 and IPv6 addresses of the host may come back.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(record.port);
    if (::getaddrinfo(record.host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int socket = -1;
    // Tries the host's addresses in turn until one connects. Each try can take its full 10 s.
    for (addrinfo* each = found; each && socket < 0; each = each->ai_next)
        socket = connectSocket(each->ai_family, each->ai_protocol, each->ai_addr, each->ai_addrlen);
    ::freeaddrinfo(found);
    if (socket >= 0) {
        // Small request packets go out at once instead of waiting to be joined with later data.
        // The result is ignored, as the connection works without the option.
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return socket;
}

} // namespace

// The header is built aside and added only when the whole name converts, so headers is unchanged
// when this returns false. The name "é" (C3 A9) gives code 0xE9 and the header 01 00 07 00 E9 00
// 00.
bool OBEXAddNameHeader(const std::string& utf8Name, OBEXHeaderSet& headers)
{
    // UTF-8 to big-endian UTF-16, with the ending zero.
    std::vector<uint8_t> text;
    for (size_t i = 0; i < utf8Name.size();) {
        const auto c = static_cast<unsigned char>(utf8Name[i]);
        uint32_t code = 0;
        size_t extra = 0;
        if (c < 0x80) code = c;
        else if ((c & 0xE0) == 0xC0) { code = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { code = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { code = c & 0x07; extra = 3; }
        else return false;
        // Refuses a sequence cut off by the end of the name before its bytes are read.
        if (i + extra >= utf8Name.size())
            return false;
        for (size_t j = 1; j <= extra; ++j) {
            const auto next = static_cast<unsigned char>(utf8Name[i + j]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        i += extra + 1;
        // Codes past 16 bits become a surrogate pair. 0x1F600 less 0x10000 is 0xF600, which gives
        // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            put16(text, static_cast<uint16_t>(0xD800 + (code >> 10)));
            put16(text, static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            put16(text, static_cast<uint16_t>(code));
        }
    }
    put16(text, 0);
    // The 16-bit length counts the id and the length field too, hence the 3.
    if (text.size() + 3 > 0xFFFF)
        return false;
    headers.bytes.push_back(kHeaderName);
    put16(headers.bytes, static_cast<uint16_t>(text.size() + 3));
    headers.bytes.insert(headers.bytes.end(), text.begin(), text.end());
    return true;
}

bool OBEXAddLengthHeader(uint32_t length, OBEXHeaderSet& headers)
{
    // This kind of header has a fixed size and carries no length field: 1000 is sent as C3 00 00
    // 03 E8.
    headers.bytes.push_back(kHeaderLength);
    for (int shift = 24; shift >= 0; shift -= 8)
        headers.bytes.push_back(static_cast<uint8_t>(length >> shift));
    return true;
}

std::vector<uint8_t> OBEXHeadersToBytes(const OBEXHeaderSet& headers)
{
    return headers.bytes;
}

// The responses' reader: a thread that reads one packet per request sent,
// in order, and hands each to the main thread as its request's event.
struct BTOBEXSession::Reader {
    // A request waiting for its answer. Responses don't say which request they belong to, so the
    // order in the queue is the only link.
    struct Pending {
        uint8_t opcode;
        uint32_t eventType;
        OBEXSessionEventHandler handler;
    };
    // Guards pending and lastSent, which the sending thread and the reader both change.
    std::mutex lock;
    std::deque<Pending> pending;
    // Start of the current wait: set when a request is queued and again when an answer is matched,
    // so the next request in line gets a full timeout.
    std::chrono::steady_clock::time_point lastSent;
    std::atomic<bool> stop{false};
    std::thread thread;
    // The same descriptor as the session's mSocket; the session closes it, not the reader.
    int socket = -1;
    double timeout = 30;
    // Weak, because the session owns the reader and a strong pointer back would keep both alive
    // for good.
    std::weak_ptr<BTOBEXSession> session;

    void deliver(OBEXSessionEventHandler handler, OBEXSessionEvent event)
    {
        std::weak_ptr<BTOBEXSession> owner = session;
        LMPerformOnMainThread(
            [owner, handler = std::move(handler), event = std::move(event)] {
                // Holds the session until the handler returns, even if the handler drops the last
                // other reference. With the session gone, the event is dropped and the handler
                // isn't called.
                std::shared_ptr<BTOBEXSession> live = owner.lock();
                if (!live)
                    return;
                // The state changes before the handler runs, so a handler told of a successful
                // CONNECT can call put straight away.
                if (event.type == kOBEXSessionEventTypeConnectCommandResponseReceived &&
                    event.responseCode == kOBEXResponseCodeSuccessWithFinalBit) {
                    live->mConnected = true;
                    // Packets must suit both sides: an offer of 8192 answered with 1024 gives
                    // 1024.
                    live->mMaxPacketLength = std::min(live->mOfferedPacketLength, event.maxPacketLength);
                }
                if (event.type == kOBEXSessionEventTypeDisconnectCommandResponseReceived)
                    live->mConnected = false;
                if (handler)
                    handler(event);
            },
            false);
    }

    // Reads exactly `size` bytes unless stopped, the peer goes, or no byte
    // comes in time while a request waits.
    int32_t readExactly(uint8_t* into, size_t size)
    {
        size_t done = 0;
        // A size of 0 succeeds at once, as for a response that is only its three-byte prefix.
        while (done < size) {
            if (stop)
                return kOBEXSessionNotConnectedError;
            pollfd entry{socket, POLLIN, 0};
            // The short wait lets the loop notice stop and the timeout on a silent socket.
            const int ready = ::poll(&entry, 1, 200);
            if (ready < 0 && errno != EINTR)
                return kOBEXSessionTransportDiedError;
            if (ready <= 0) {
                std::lock_guard<std::mutex> guard(lock);
                // Silence counts only while a request waits, so an idle connection can stay open
                // without limit.
                if (!pending.empty() &&
                    std::chrono::steady_clock::now() - lastSent > std::chrono::duration<double>(timeout))
                    return kOBEXTimeoutError;
                continue;
            }
            const ssize_t got = ::recv(socket, into + done, size - done, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // A result of 0 means that the peer has closed its side.
            if (got <= 0)
                return kOBEXSessionTransportDiedError;
            done += static_cast<size_t>(got);
        }
        return kOBEXSuccess;
    }

    void run()
    {
        for (;;) {
            uint8_t prefix[3];
            int32_t status = readExactly(prefix, 3);
            std::vector<uint8_t> packet(prefix, prefix + 3);
            // The length covers the whole packet with its prefix: bytes 00 1F mean 31, of which 28
            // are still to be read.
            const size_t length = static_cast<size_t>(prefix[1]) << 8 | prefix[2];
            // A length below 3 can't be right, and length - 3 would wrap round to a huge size.
            if (status == kOBEXSuccess && length < 3)
                status = kOBEXGeneralError;
            if (status == kOBEXSuccess) {
                packet.resize(length);
                status = readExactly(packet.data() + 3, length - 3);
            }
            // The session is being closed on purpose, so the thread ends without reporting an
            // error to requests still waiting.
            if (stop)
                return;
            Pending request;
            bool answered = false;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!pending.empty()) {
                    request = std::move(pending.front());
                    pending.pop_front();
                    answered = true;
                    lastSent = std::chrono::steady_clock::now();
                }
            }
            if (status != kOBEXSuccess || !answered) {
                // The transport failed, or the peer spoke unasked: the
                // session is over.
                OBEXSessionEvent error;
                error.type = kOBEXSessionEventTypeError;
                error.error = status != kOBEXSuccess ? status : kOBEXGeneralError;
                deliver(answered ? request.handler : OBEXSessionEventHandler(), error);
                if (!answered) {
                    // Who asked last hears of it.
                    std::lock_guard<std::mutex> guard(lock);
                    if (!pending.empty())
                        deliver(pending.back().handler, error);
                }
                return;
            }
            OBEXSessionEvent event;
            event.type = request.eventType;
            // The response code keeps its final bit, which is why it is compared with the
            // WithFinalBit constant.
            event.responseCode = packet[0];
            size_t headers = 3;
            // A refused CONNECT often comes bare, without the connect
            // fields: it is still the peer's answer.
            if (request.opcode == kOBEXOpCodeConnect &&
                (packet.size() >= 7 || packet[0] == kOBEXResponseCodeSuccessWithFinalBit)) {
                // Success without the connect fields leaves the packet size unknown, so it is
                // reported as an error.
                if (packet.size() < 7) {
                    OBEXSessionEvent error;
                    error.type = kOBEXSessionEventTypeError;
                    error.error = kOBEXGeneralError;
                    deliver(request.handler, error);
                    return;
                }
                // Bytes 3 and 4 are the version and flags; 5 and 6 are the peer's largest packet,
                // so 20 00 gives 8192.
                event.maxPacketLength = static_cast<uint16_t>(packet[5] << 8 | packet[6]);
                headers = 7;
            }
            event.headers.assign(packet.begin() + static_cast<std::ptrdiff_t>(headers), packet.end());
            deliver(request.handler, std::move(event));
        }
    }
};

// Returns null for a record that names no endpoint: a TCP one needs a host and a port, an RFCOMM
// one a channel other than 0. The session has to live in a shared_ptr, because connect gives the
// reader weak_from_this and events are delivered only through that pointer.
std::shared_ptr<BTOBEXSession> BTOBEXSession::withServiceRecord(const BTServiceRecord& record)
{
    const bool names = record.transport == BTServiceRecord::Transport::TCP ? !record.host.empty() && record.port != 0
                                                                            : record.channel != 0;
    if (!names)
        return nullptr;
    return std::shared_ptr<BTOBEXSession>(new BTOBEXSession(record));
}

BTOBEXSession::BTOBEXSession(const BTServiceRecord& record) : mRecord(record) {}

BTOBEXSession::~BTOBEXSession()
{
    closeTransport();
}

// Can be called with nothing open. It must not run on the reader's thread, which would then be
// joining itself.
void BTOBEXSession::closeTransport()
{
    if (mReader) {
        // Set before the shutdown, so that the reader, woken by it, takes this for a close and not
        // for a lost peer.
        mReader->stop = true;
        if (mSocket >= 0)
            ::shutdown(mSocket, SHUT_RDWR);
        // The thread uses a raw pointer to the Reader and the same descriptor. It has to end
        // before the Reader is released and before the close lets the system reuse the number.
        if (mReader->thread.joinable())
            mReader->thread.join();
        mReader = nullptr;
    }
    if (mSocket >= 0) {
        ::close(mSocket);
        mSocket = -1;
    }
    mConnected = false;
    // Back to the smallest limit that connect accepts, until another CONNECT is answered.
    mMaxPacketLength = 255;
}

// Room left in one packet, or 0 while not connected. With a limit of 1024 it is 1018 for PUT,
// which also carries a body header's prefix, and 1021 for other requests. Headers passed to put
// come out of the same room.
size_t BTOBEXSession::availableCommandPayloadLength(uint8_t opcode) const noexcept
{
    if (!mConnected)
        return 0;
    const size_t overhead = kRequestPrefix + (opcode == kOBEXOpCodePut ? kBodyHeaderPrefix : 0);
    return mMaxPacketLength > overhead ? mMaxPacketLength - overhead : 0;
}

int32_t BTOBEXSession::send(uint8_t opcode, const std::vector<uint8_t>& packet, uint32_t eventType,
                            OBEXSessionEventHandler handler)
{
    if (mSocket < 0 || !mReader)
        return kOBEXSessionNotConnectedError;
    {
        // The request is queued before it is written, since the answer may arrive before writeAll
        // returns and the reader would take it for one nobody asked for.
        std::lock_guard<std::mutex> guard(mReader->lock);
        mReader->pending.push_back({opcode, eventType, std::move(handler)});
        mReader->lastSent = std::chrono::steady_clock::now();
    }
    if (!writeAll(mSocket, packet)) {
        std::lock_guard<std::mutex> guard(mReader->lock);
        mReader->pending.pop_back();
        return kOBEXSessionTransportDiedError;
    }
    // Success means only that the request was written; the answer comes through the handler.
    return kOBEXSuccess;
}

// Opens the transport on the calling thread, which can block for the time a connection takes, then
// sends CONNECT. Success here doesn't yet make the session connected: deliver does that when the
// peer accepts.
int32_t BTOBEXSession::connect(uint8_t flags, uint16_t maxPacketLength, const std::vector<uint8_t>& headers,
                               OBEXSessionEventHandler handler)
{
    // An open socket refuses a second connect, even after the reader has ended with an error,
    // until closeTransport has run.
    if (mSocket >= 0)
        return kOBEXSessionBusyError;
    // The 7 bytes are the opcode, the length, the version, the flags and the offered packet size.
    // Fitting them and the headers into maxPacketLength also keeps the length within 16 bits.
    if (maxPacketLength < 255 || headers.size() + 7 > maxPacketLength)
        return kOBEXBadArgumentError;
    mSocket = openTransport(mRecord);
    if (mSocket < 0)
        return kOBEXSessionTransportDiedError;
    mOfferedPacketLength = maxPacketLength;
    mReader = std::make_shared<Reader>();
    // These fields are set before the thread starts, because it reads them without the lock.
    mReader->socket = mSocket;
    mReader->timeout = mResponseTimeout;
    mReader->session = weak_from_this();
    mReader->thread = std::thread([reader = mReader.get()] { reader->run(); });
    std::vector<uint8_t> packet{kOBEXOpCodeConnect};
    put16(packet, static_cast<uint16_t>(7 + headers.size()));
    packet.push_back(kOBEXVersion);
    packet.push_back(flags);
    put16(packet, maxPacketLength);
    packet.insert(packet.end(), headers.begin(), headers.end());
    const int32_t status =
        send(kOBEXOpCodeConnect, packet, kOBEXSessionEventTypeConnectCommandResponseReceived, std::move(handler));
    // Closing on failure resets mSocket, so connect can be tried again.
    if (status != kOBEXSuccess)
        closeTransport();
    return status;
}

// Sends one packet of an object; an object of several packets takes one call for each, with
// finalPacket on the last. A body header is written even when body is empty.
int32_t BTOBEXSession::put(bool finalPacket, const std::vector<uint8_t>& headers, const std::vector<uint8_t>& body,
                           OBEXSessionEventHandler handler)
{
    if (!mConnected)
        return kOBEXSessionNotConnectedError;
    // 10 bytes of headers and 100 of body make 3 + 10 + 3 + 100 = 116, and the body header's own
    // length is 103. The check against the limit keeps both within 16 bits.
    const size_t length = kRequestPrefix + headers.size() + kBodyHeaderPrefix + body.size();
    if (length > mMaxPacketLength)
        return kOBEXBadArgumentError;
    std::vector<uint8_t> packet{static_cast<uint8_t>(kOBEXOpCodePut | (finalPacket ? kOBEXFinalBit : 0))};
    put16(packet, static_cast<uint16_t>(length));
    packet.insert(packet.end(), headers.begin(), headers.end());
    // The last packet needs both marks: the final bit in the opcode and End-of-Body in place of
    // Body.
    packet.push_back(finalPacket ? kHeaderEndOfBody : kHeaderBody);
    put16(packet, static_cast<uint16_t>(kBodyHeaderPrefix + body.size()));
    packet.insert(packet.end(), body.begin(), body.end());
    return send(kOBEXOpCodePut, packet, kOBEXSessionEventTypePutCommandResponseReceived, std::move(handler));
}

// Queued like other requests, so its answer is matched only after those of the requests sent
// before it.
int32_t BTOBEXSession::abort(const std::vector<uint8_t>& headers, OBEXSessionEventHandler handler)
{
    if (!mConnected)
        return kOBEXSessionNotConnectedError;
    std::vector<uint8_t> packet{kOBEXOpCodeAbort};
    put16(packet, static_cast<uint16_t>(kRequestPrefix + headers.size()));
    packet.insert(packet.end(), headers.begin(), headers.end());
    return send(kOBEXOpCodeAbort, packet, kOBEXSessionEventTypeAbortCommandResponseReceived, std::move(handler));
}

// Needs only an open socket, so it can also be sent when CONNECT was refused. The session stops
// counting as connected when the answer is delivered, and the socket stays open until
// closeTransport.
int32_t BTOBEXSession::disconnect(const std::vector<uint8_t>& headers, OBEXSessionEventHandler handler)
{
    if (mSocket < 0)
        return kOBEXSessionNotConnectedError;
    std::vector<uint8_t> packet{kOBEXOpCodeDisconnect};
    put16(packet, static_cast<uint16_t>(kRequestPrefix + headers.size()));
    packet.insert(packet.end(), headers.begin(), headers.end());
    return send(kOBEXOpCodeDisconnect, packet, kOBEXSessionEventTypeDisconnectCommandResponseReceived,
                std::move(handler));
}
