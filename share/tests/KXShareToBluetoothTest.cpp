// The Bluetooth destination's transfer against a scripted OBEX peer on
// loopback TCP: the file arrives whole in PUTs no longer than the peer's
// packet length with the final bit only on the last, a small file goes in
// one final PUT, a refused CONNECT ends the transfer without a PUT, an
// abort is sent at the next put response, a phone that refuses the file
// gives state 22, and the peer of the system (obex_test) receives the file
// byte for byte.
#include "platform/bluetooth/BTOBEXSession.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "share/sheet/KXShareToBluetooth.h"
#include "share/sheet/KXShareWindowController.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

using namespace torvel::testsupport;

namespace {

// One OBEX request as the peer read it.
struct Request {
    std::vector<uint8_t> bytes;
    uint8_t opcode() const { return bytes[0]; }
};

// A peer that answers each request with what its script gives, on a port
// of 127.0.0.1 of its own.
class ScriptedOBEXPeer {
public:
    using Script = std::function<std::vector<uint8_t>(const Request&, size_t index)>;
    explicit ScriptedOBEXPeer(Script script) : mScript(std::move(script))
    {
        mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(mListener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(mListener, 1) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no loopback port");
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    ~ScriptedOBEXPeer()
    {
        ::shutdown(mListener, SHUT_RDWR);
        if (mClient >= 0)
            ::shutdown(mClient, SHUT_RDWR);
        mThread.join();
        ::close(mListener);
        if (mClient >= 0)
            ::close(mClient);
    }
    uint16_t port() const { return mPort; }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequests;
    }

private:
    bool readAll(uint8_t* into, size_t size)
    {
        for (size_t done = 0; done < size;) {
            const ssize_t got = ::recv(mClient, into + done, size - done, 0);
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
    void serve()
    {
        mClient = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (mClient < 0)
            return;
        for (size_t index = 0;; ++index) {
            Request request;
            request.bytes.resize(3);
            if (!readAll(request.bytes.data(), 3))
                return;
            const size_t length = static_cast<size_t>(request.bytes[1]) << 8 | request.bytes[2];
            request.bytes.resize(std::max<size_t>(length, 3));
            if (length > 3 && !readAll(request.bytes.data() + 3, length - 3))
                return;
            {
                std::lock_guard<std::mutex> guard(mLock);
                mRequests.push_back(request);
            }
            const std::vector<uint8_t> answer = mScript(request, index);
            if (!answer.empty() && ::send(mClient, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
                return;
        }
    }

    Script mScript;
    int mListener = -1;
    int mClient = -1;
    uint16_t mPort = 0;
    std::mutex mLock;
    std::vector<Request> mRequests;
    std::thread mThread;
};

std::vector<uint8_t> response(uint8_t code)
{
    return {code, 0, 3};
}

std::vector<uint8_t> connectResponse(uint8_t code, uint16_t packetLength)
{
    return {code, 0, 7, 0x10, 0, static_cast<uint8_t>(packetLength >> 8), static_cast<uint8_t>(packetLength)};
}

// A peer that takes CONNECT with the packet length, every PUT (Continue,
// Success for the final one) and DISCONNECT.
ScriptedOBEXPeer::Script acceptingPeer(uint16_t packetLength)
{
    return [packetLength](const Request& request, size_t) {
        switch (request.opcode()) {
        case 0x80: return connectResponse(0xA0, packetLength);
        case 0x02: return response(0x90);
        default: return response(0xA0);
        }
    };
}

// The headers of a request after its prefix (3 bytes, 7 for CONNECT) as
// (id, value) pairs.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> headersOf(const Request& request)
{
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> headers;
    size_t at = request.opcode() == 0x80 ? 7 : 3;
    while (at < request.bytes.size()) {
        const uint8_t id = request.bytes[at];
        size_t size = 0;
        size_t value = 0;
        switch (id >> 6) {
        case 0:
        case 1:
            size = static_cast<size_t>(request.bytes[at + 1]) << 8 | request.bytes[at + 2];
            value = 3;
            break;
        case 2: size = 2; value = 1; break;
        default: size = 5; value = 1; break;
        }
        headers.emplace_back(id, std::vector<uint8_t>(request.bytes.begin() + static_cast<std::ptrdiff_t>(at + value),
                                                      request.bytes.begin() + static_cast<std::ptrdiff_t>(at + size)));
        at += size;
    }
    return headers;
}

std::vector<uint8_t> randomBytes(size_t size)
{
    std::mt19937 random(static_cast<unsigned>(size));
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

class KXShareToBluetoothTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        destination.setPause(0.05);
        // The sheet's window holds the progress bar and text.
        KXShareWindowController::sharedInstance()->setController("Bluetooth", &destination);
        (void)KXShareWindowController::sharedInstance()->window();
    }
    void TearDown() override { KXShareWindowController::sharedInstance()->setController("Bluetooth", nullptr); }

    // Sends the file to the peer and runs the loop until the transfer has
    // been completed (20 s at most).
    void send(const std::string& path, uint16_t port, std::function<void()> whileSending = {})
    {
        destination.clearReportedStates();
        ASSERT_TRUE(destination.prepareTransferWithFile(path));
        destination.sendToDevice(BTDevice::tcpPeer("127.0.0.1", port));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool poked = false;
        while (std::chrono::steady_clock::now() < until && !completed()) {
            if (whileSending && !poked && destination.transferInProgress()) {
                poked = true;
                whileSending();
            }
            LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.01).get());
        }
        // What was still due of it.
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.2).get());
        ASSERT_TRUE(completed()) << "the transfer did not end";
    }
    bool completed() const { return !destination.sessionIsOpen() && destination.currentFilePath().empty(); }
    bool reported(int32_t state) const
    {
        const auto& states = destination.reportedStates();
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    KXShareToBluetooth destination;
    TempFolder folder{"bluetooth"};
};

TEST_F(KXShareToBluetoothTest, AFileArrivesWholeInPutsOfThePeersLengthWithTheFinalBitOnTheLast)
{
    struct Case {
        size_t bytes;
        uint16_t packetLength;
        size_t puts;
    };
    // 20,000 bytes in packets of 1,000 (994 bytes of body each, the first
    // less its headers); a file of 1,024 bytes and one of none in one PUT.
    for (const Case c : {Case{20'000, 1000, 21}, Case{1024, 8000, 1}, Case{0, 8000, 1}}) {
        SCOPED_TRACE(c.bytes);
        const std::vector<uint8_t> data = randomBytes(c.bytes);
        const std::string path = folder / "Trip.3gp";
        ASSERT_TRUE(WriteFileBytes(path, data));
        ScriptedOBEXPeer peer(acceptingPeer(c.packetLength));
        send(path, peer.port());
        const std::vector<Request> requests = peer.requests();
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests.front().opcode(), 0x80);
        EXPECT_EQ(requests.back().opcode(), 0x81);
        std::vector<uint8_t> received;
        size_t puts = 0;
        for (size_t i = 1; i + 1 < requests.size(); ++i) {
            const Request& put = requests[i];
            ASSERT_EQ(put.opcode() & 0x7F, 0x02);
            EXPECT_LE(put.bytes.size(), c.packetLength);
            const bool last = i + 2 == requests.size();
            EXPECT_EQ((put.opcode() & 0x80) != 0, last) << "PUT " << i;
            for (const auto& [id, value] : headersOf(put)) {
                if (id == 0x48 || id == 0x49) {
                    EXPECT_EQ(id == 0x49, last);
                    received.insert(received.end(), value.begin(), value.end());
                } else if (id == 0x01) {
                    EXPECT_EQ(i, 1u);
                    // "Trip.3gp" as big-endian UTF-16 with its ending zero.
                    const std::vector<uint8_t> name{0, 'T', 0, 'r', 0, 'i', 0, 'p', 0, '.', 0, '3', 0, 'g', 0, 'p', 0, 0};
                    EXPECT_EQ(value, name);
                } else if (id == 0xC3) {
                    EXPECT_EQ(value, (std::vector<uint8_t>{0, 0, static_cast<uint8_t>(c.bytes >> 8 & 0xFF),
                                                           static_cast<uint8_t>(c.bytes & 0xFF)}));
                }
            }
            ++puts;
        }
        EXPECT_EQ(puts, c.puts);
        EXPECT_EQ(received, data);
        EXPECT_EQ(destination.reportedStates().back(), KXShareToBluetooth::kIdle);
        EXPECT_EQ(destination.error(), 0);
        // Only a file of more than 1,024 bytes counts as in progress.
        EXPECT_FALSE(destination.transferInProgress());
    }
}

TEST_F(KXShareToBluetoothTest, RefusalsAndAbortsEndTheTransferCleanly)
{
    const std::string path = folder / "Trip.3gp";
    ASSERT_TRUE(WriteFileBytes(path, randomBytes(50'000)));
    // A CONNECT the peer refuses, with the connect fields or with the bare
    // response many phones send: state 8, no PUT, the session let go.
    for (const std::vector<uint8_t>& refusal : {connectResponse(0xC3, 8000), response(0xC3)}) {
        ScriptedOBEXPeer peer([refusal](const Request& request, size_t) {
            return request.opcode() == 0x80 ? refusal : response(0xA0);
        });
        send(path, peer.port());
        EXPECT_TRUE(reported(KXShareToBluetooth::kConnectionFailed)) << refusal.size();
        EXPECT_FALSE(reported(KXShareToBluetooth::kTransferring)) << refusal.size();
        for (const Request& request : peer.requests())
            EXPECT_NE(request.opcode() & 0x7F, 0x02);
    }
    {
        // A phone that refuses the file: state 22 after DISCONNECT.
        ScriptedOBEXPeer peer([](const Request& request, size_t) {
            return request.opcode() == 0x80 ? connectResponse(0xA0, 8000)
                                            : response((request.opcode() & 0x7F) == 0x02 ? 0xC6 : 0xA0);
        });
        send(path, peer.port());
        EXPECT_TRUE(reported(KXShareToBluetooth::kRefused));
        EXPECT_EQ(peer.requests().back().opcode(), 0x81);
    }
    {
        // Stop while sending: ABORT at the next put response, then
        // DISCONNECT; the peer's acknowledgement gives state 12.
        // The abort timer (the pause) must not end it before the next
        // put response, even on a loaded machine.
        destination.setPause(1.0);
        ScriptedOBEXPeer peer(acceptingPeer(1000));
        send(path, peer.port(), [this] { destination.requestAbort(); });
        destination.setPause(0.05);
        const std::vector<Request> requests = peer.requests();
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests[requests.size() - 2].opcode(), 0xFF);
        EXPECT_EQ(requests.back().opcode(), 0x81);
        EXPECT_TRUE(reported(KXShareToBluetooth::kAborting));
        EXPECT_TRUE(reported(KXShareToBluetooth::kAborted));
        EXPECT_LT(requests.size(), 40u) << "the file went on after the abort";
    }
    {
        // A transfer after the failed ones starts afresh and ends in 19.
        ScriptedOBEXPeer peer(acceptingPeer(8000));
        send(path, peer.port());
        EXPECT_EQ(destination.reportedStates().back(), KXShareToBluetooth::kIdle);
        EXPECT_EQ(destination.error(), 0);
    }
}

TEST_F(KXShareToBluetoothTest, ThePeerOfTheSystemReceivesTheFileByteForByte)
{
    if (!ToolOnPath("obex_test"))
        GTEST_SKIP() << "obex_test (openobex-apps) is needed";
    // obex_test serves on TCP port 650 and keeps what it receives in its
    // working folder.
    const std::string served = folder / "served";
    std::filesystem::create_directories(served);
    const std::vector<uint8_t> data = randomBytes(123'457);
    const std::string path = folder / "Trip.3gp";
    ASSERT_TRUE(WriteFileBytes(path, data));
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        ::dup2(input[0], 0);
        ::close(input[1]);
        if (::chdir(served.c_str()) != 0)
            ::_exit(127);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::execlp("obex_test", "obex_test", "-i", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ASSERT_EQ(::write(input[1], "s\n", 2), 2);
    // Its port opens (seen in the kernel's table: a connection would be
    // the one obex_test serves).
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream lines(table);
            for (std::string line; std::getline(lines, line) && !listening;)
                listening = line.find(":028A ") != std::string::npos && line.find(" 0A ") != std::string::npos;
        }
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!listening) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        ::close(input[1]);
        GTEST_SKIP() << "obex_test could not serve on port 650";
    }
    send(path, 650);
    ::close(input[1]);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    EXPECT_EQ(destination.reportedStates().back(), KXShareToBluetooth::kIdle);
    EXPECT_EQ(ReadFileBytes(served + "/Trip.3gp"), data);
}

} // namespace
