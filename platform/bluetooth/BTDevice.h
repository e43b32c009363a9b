#pragma once
// Devices of the Bluetooth framework: the local controller, the devices
// the system's Bluetooth service knows (paired or seen), their service
// records found by a service-discovery (SDP) query, and peers that speak
// OBEX over TCP, listed in TORVEL_OBEX_TCP_PEERS ("host:port" entries
// separated by commas) and taken as devices whose Object Push service is
// that address, as on machines without a controller.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using BTDeviceAddress = std::array<uint8_t, 6>; // most significant byte first

// "00:11:22:AA:BB:CC"; none for any other text.
std::optional<BTDeviceAddress> BTDeviceAddressFromString(const std::string& text);
std::string BTDeviceAddressToString(const BTDeviceAddress& address);

// The service class of OBEX Object Push.
inline constexpr uint16_t kBTServiceClassOBEXObjectPush = 0x1105;

struct BTServiceRecord {
    enum class Transport { RFCOMM, TCP };
    Transport transport = Transport::RFCOMM;
    BTDeviceAddress address{}; // RFCOMM
    uint8_t channel = 0;       // RFCOMM
    std::string host;          // TCP
    uint16_t port = 0;         // TCP
};

class BTDevice {
public:
    static BTDevice bluetoothDevice(const BTDeviceAddress& address, std::string name);
    static BTDevice tcpPeer(std::string host, uint16_t port);

    const std::string& name() const noexcept { return mName; }
    const BTDeviceAddress& address() const noexcept { return mAddress; }
    bool isTCPPeer() const noexcept { return mTCP; }
    // The record of the service class found by the last query (a TCP peer
    // has its Object Push record from the start).
    std::optional<BTServiceRecord> serviceRecordForUUID16(uint16_t uuid) const;
    // Asks the device for its records of the service class on a thread of
    // its own (20 s at most); the completion runs on the main thread with
    // 0, or a failure status, after the records are kept.
    void performSDPQuery(uint16_t uuid, std::function<void(int32_t status)> completion) const;

private:
    std::string mName;
    BTDeviceAddress mAddress{};
    bool mTCP = false;
    std::string mHost;
    uint16_t mPort = 0;
};

// Statuses of the queries.
inline constexpr int32_t kBTNoController = -536870212;
inline constexpr int32_t kBTSDPFailed = -536870211;

// Whether the machine has a Bluetooth controller, and whether it is on. TCP
// peers count as a controller that is on.
bool BTLocalControllerAvailable();
bool BTLocalControllerPoweredOn();
// The devices to choose from: those the system's Bluetooth service knows,
// then the TCP peers.
std::vector<BTDevice> BTKnownDevices();
// Why no device can be chosen ("" when some can): no controller, or one
// that is off.
std::string BTWhyNoDevices();
