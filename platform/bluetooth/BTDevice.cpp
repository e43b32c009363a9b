/*
 * Collects the devices a file can be sent to and finds where their services listen. BTKnownDevices
 * joins what the system's Bluetooth service reports over D-Bus with the TCP peers named in the
 * environment. For a Bluetooth device, performSDPQuery must succeed before serviceRecordForUUID16
 * has anything to return: the query runs on its own thread and leaves its record in a cache shared
 * by the whole process, keyed by address, so another BTDevice with the same address sees it too. A
 * TCP peer bypasses both the query and the cache.
 */
#include "platform/bluetooth/BTDevice.h"

#include "platform/loom/runloop/LMPerform.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace {

// The records found by queries, by device address (main thread and query
// threads).
std::mutex& recordLock()
{
    static std::mutex lock;
    return lock;
}
std::map<BTDeviceAddress, std::vector<std::pair<uint16_t, BTServiceRecord>>>& recordCache()
{
    // Callers hold recordLock for as long as they use the returned reference, since a query thread
    // may be changing the same vector.
    static std::map<BTDeviceAddress, std::vector<std::pair<uint16_t, BTServiceRecord>>> cache;
    return cache;
}

struct TCPPeer {
    std::string host;
    uint16_t port;
};

// Reads the variable anew at each call and drops entries that don't parse. With "phone:650,x:0,y"
// only phone at port 650 is returned: 0 is out of range and "y" has no colon.
std::vector<TCPPeer> tcpPeers()
{
    std::vector<TCPPeer> peers;
    const char* list = std::getenv("TORVEL_OBEX_TCP_PEERS");
    if (!list)
        return peers;
    const std::string text = list;
    // With no comma left, end becomes text.size() and start moves one past it, which ends the
    // loop. A trailing comma gives one empty last entry, dropped for want of a colon.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string entry = text.substr(start, end - start);
        // The last colon splits the entry, so a host may hold colons itself: "::1:650" gives host
        // "::1" and port 650.
        const size_t colon = entry.rfind(':');
        if (colon != std::string::npos && colon > 0) {
            char* stop = nullptr;
            const long port = std::strtol(entry.c_str() + colon + 1, &stop, 10);
            // Text after the digits leaves stop short of the ending zero. An empty port reads as 0
            // and an overflowing one as the largest long, so the range check refuses both and the
            // cast loses nothing.
            if (stop && *stop == 0 && port > 0 && port < 65536)
                peers.push_back({entry.substr(0, colon), static_cast<uint16_t>(port)});
        }
        start = end + 1;
    }
    return peers;
}

bdaddr_t toBluez(const BTDeviceAddress& address)
{
    // The library keeps addresses least significant byte first.
    bdaddr_t out;
    for (size_t i = 0; i < 6; ++i)
        out.b[i] = address[5 - i];
    return out;
}

// The first controller's facts; none without one.
std::optional<hci_dev_info> firstController()
{
    const int id = hci_get_route(nullptr);
    if (id < 0)
        return std::nullopt;
    hci_dev_info info{};
    if (hci_devinfo(id, &info) < 0)
        return std::nullopt;
    return info;
}

// The RFCOMM channel of the device's Object Push service; a status.
int32_t queryChannel(const BTDeviceAddress& address, uint16_t uuid16, uint8_t* channel)
{
    // The all-zero local address leaves the choice of adapter to the system.
    bdaddr_t any{};
    bdaddr_t target = toBluez(address);
    sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
    if (!session)
        return kBTSDPFailed;
    uuid_t uuid;
    sdp_uuid16_create(&uuid, uuid16);
    // The lists hold pointers to uuid and range, not copies. Both locals must outlive the request,
    // and the lists are freed below without a function for their data.
    sdp_list_t* search = sdp_list_append(nullptr, &uuid);
    // The high half is the first attribute id and the low half the last, so 0x0000ffff asks for
    // the attributes from 0x0000 to 0xffff.
    uint32_t range = 0x0000ffff;
    sdp_list_t* attributes = sdp_list_append(nullptr, &range);
    sdp_list_t* found = nullptr;
    // Stays a failure unless some record yields a channel, so a device that answers without the
    // service is reported like one that can't be reached.
    int32_t status = kBTSDPFailed;
    if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &found) == 0) {
        // The first record with a usable channel ends the search.
        for (sdp_list_t* item = found; item && status != 0; item = item->next) {
            auto* record = static_cast<sdp_record_t*>(item->data);
            sdp_list_t* protocols = nullptr;
            if (sdp_get_access_protos(record, &protocols) == 0) {
                const int port = sdp_get_proto_port(protocols, RFCOMM_UUID);
                // RFCOMM channels run from 1 to 30; 0 means that the record names no RFCOMM port.
                if (port > 0 && port < 31) {
                    *channel = static_cast<uint8_t>(port);
                    status = 0;
                }
                // Each element is a list of its own, so the inner lists go first and the outer one
                // after. What they point to belongs to the record, which is freed with found.
                for (sdp_list_t* p = protocols; p; p = p->next)
                    sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
                sdp_list_free(protocols, nullptr);
            }
        }
        sdp_list_free(found, reinterpret_cast<sdp_free_func_t>(sdp_record_free));
    }
    sdp_list_free(search, nullptr);
    sdp_list_free(attributes, nullptr);
    sdp_close(session);
    return status;
}

} // namespace

std::optional<BTDeviceAddress> BTDeviceAddressFromString(const std::string& text)
{
    // Six pairs of digits and five colons make 17 characters, which also keeps the indexing below
    // in range.
    if (text.size() != 17)
        return std::nullopt;
    BTDeviceAddress address{};
    for (size_t i = 0; i < 6; ++i) {
        // Colons are expected at 2, 5, 8, 11 and 14, just before each pair but the first.
        if (i > 0 && text[i * 3 - 1] != ':')
            return std::nullopt;
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[i * 3 + j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return std::nullopt;
            // "1A" gives 1, then 1 * 16 + 10 = 26.
            value = value * 16 + static_cast<unsigned>(digit);
        }
        address[i] = static_cast<uint8_t>(value);
    }
    return address;
}

std::string BTDeviceAddressToString(const BTDeviceAddress& address)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
}

BTDevice BTDevice::bluetoothDevice(const BTDeviceAddress& address, std::string name)
{
    BTDevice device;
    device.mAddress = address;
    // A device without a name is shown by its address, so name() isn't empty.
    device.mName = name.empty() ? BTDeviceAddressToString(address) : std::move(name);
    return device;
}

BTDevice BTDevice::tcpPeer(std::string host, uint16_t port)
{
    BTDevice device;
    device.mTCP = true;
    device.mHost = std::move(host);
    device.mPort = port;
    // Reads mHost, because host has already been moved from.
    device.mName = device.mHost + ":" + std::to_string(port);
    return device;
}

std::optional<BTServiceRecord> BTDevice::serviceRecordForUUID16(uint16_t uuid) const
{
    // The peer's record is made from its own fields at each call, with no query needed. Other
    // service classes have none.
    if (mTCP) {
        if (uuid != kBTServiceClassOBEXObjectPush)
            return std::nullopt;
        BTServiceRecord record;
        record.transport = BTServiceRecord::Transport::TCP;
        record.host = mHost;
        record.port = mPort;
        return record;
    }
    std::lock_guard<std::mutex> guard(recordLock());
    const auto found = recordCache().find(mAddress);
    if (found == recordCache().end())
        return std::nullopt;
    // The record is copied out while the lock is held, so the caller's copy is unaffected by a
    // later query.
    for (const auto& [kind, record] : found->second)
        if (kind == uuid)
            return record;
    return std::nullopt;
}

void BTDevice::performSDPQuery(uint16_t uuid, std::function<void(int32_t status)> completion) const
{
    if (mTCP) {
        // Reports success without contacting the peer, and for whatever class was asked, so the
        // caller still has to look at serviceRecordForUUID16. The completion goes through the main
        // thread as it does for a Bluetooth device.
        LMPerformOnMainThread([completion] { completion(0); }, false);
        return;
    }
    // The detached thread works on copies and doesn't touch this, so the BTDevice may be destroyed
    // while the query runs.
    const BTDeviceAddress address = mAddress;
    std::thread([address, uuid, completion] {
        uint8_t channel = 0;
        const int32_t status = queryChannel(address, uuid, &channel);
        if (status == 0) {
            BTServiceRecord record;
            record.address = address;
            record.channel = channel;
            // The record is stored, and the lock released at the end of this block, before the
            // completion is posted. The completion can therefore read the record at once.
            std::lock_guard<std::mutex> guard(recordLock());
            auto& records = recordCache()[address];
            // Keeps one record per class, the newest. A failed query doesn't come here and leaves
            // an earlier record in place.
            std::erase_if(records, [uuid](const auto& entry) { return entry.first == uuid; });
            records.emplace_back(uuid, record);
        }
        LMPerformOnMainThread([completion, status] { completion(status); }, false);
    }).detach();
}

bool BTLocalControllerAvailable()
{
    return firstController().has_value() || !tcpPeers().empty();
}

bool BTLocalControllerPoweredOn()
{
    // Peers are usable whatever the state of the controller, so they are checked first.
    if (!tcpPeers().empty())
        return true;
    std::optional<hci_dev_info> controller = firstController();
    return controller && hci_test_bit(HCI_UP, &controller->flags);
}

std::string BTWhyNoDevices()
{
    // Availability is tested first, because a missing controller also counts as not powered on and
    // would be given the wrong reason.
    if (!BTLocalControllerAvailable())
        return "no Bluetooth controller";
    if (!BTLocalControllerPoweredOn())
        return "the Bluetooth controller is off";
    return {};
}

std::vector<BTDevice> BTKnownDevices()
{
    std::vector<BTDevice> devices;
    if (firstController()) {
        // The system's Bluetooth service: every object with a device
        // interface, paired or seen.
        QDBusMessage call = QDBusMessage::createMethodCall("org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                                                           "GetManagedObjects");
        // Blocks the calling thread for up to 5000 ms. An error or a timeout only leaves out the
        // Bluetooth devices; the TCP peers are still added.
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // Must be const: the const beginMap and its companions read the argument, while the
            // others write one. The reply is a map of object paths to maps of interface names to
            // property maps, hence the two nested loops.
            const QDBusArgument objects = reply.arguments().at(0).value<QDBusArgument>();
            objects.beginMap();
            while (!objects.atEnd()) {
                objects.beginMapEntry();
                QDBusObjectPath path;
                objects >> path;
                objects.beginMap();
                while (!objects.atEnd()) {
                    objects.beginMapEntry();
                    QString interface;
                    QVariantMap properties;
                    objects >> interface >> properties;
                    // The entry is closed before the filter below, so that continue leaves the
                    // reader at the start of the next one.
                    objects.endMapEntry();
                    if (interface != QLatin1String("org.bluez.Device1"))
                        continue;
                    const auto address = BTDeviceAddressFromString(properties.value("Address").toString().toStdString());
                    // A missing Address property reads as empty text, fails to parse and drops the
                    // object.
                    if (address)
                        devices.push_back(BTDevice::bluetoothDevice(
                            *address, properties.value("Alias", properties.value("Name")).toString().toStdString()));
                }
                objects.endMap();
                objects.endMapEntry();
            }
            objects.endMap();
        }
    }
    for (const TCPPeer& peer : tcpPeers())
        devices.push_back(BTDevice::tcpPeer(peer.host, peer.port));
    return devices;
}
