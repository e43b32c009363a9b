// OBEX headers as they go on the wire, device addresses and the TCP peers
// of the environment.
#include "platform/bluetooth/BTDevice.h"
#include "platform/bluetooth/BTOBEXSession.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(OBEXHeaders, NamesAreBigEndianUTF16WithTheirZeroAndLengthsFourBytes)
{
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : {Case{"a", {0x01, 0, 7, 0, 'a', 0, 0}},
                          Case{"\xC3\xA9", {0x01, 0, 7, 0, 0xE9, 0, 0}},
                          Case{"\xF0\x9F\x8E\xA5", {0x01, 0, 9, 0xD8, 0x3C, 0xDF, 0xA5, 0, 0}},
                          Case{"", {0x01, 0, 5, 0, 0}}}) {
        OBEXHeaderSet headers;
        ASSERT_TRUE(OBEXAddNameHeader(c.name, headers));
        EXPECT_EQ(OBEXHeadersToBytes(headers), c.bytes) << c.name;
    }
    // Text that is not UTF-8 makes no header.
    for (const std::string bad : {"\xC3", "\xFF", "a\x80"}) {
        OBEXHeaderSet headers;
        EXPECT_FALSE(OBEXAddNameHeader(bad, headers));
    }
    OBEXHeaderSet length;
    ASSERT_TRUE(OBEXAddLengthHeader(0x01020304, length));
    EXPECT_EQ(OBEXHeadersToBytes(length), (std::vector<uint8_t>{0xC3, 1, 2, 3, 4}));
}

TEST(BTDevices, AddressesAndTheEnvironmentsTCPPeers)
{
    const auto address = BTDeviceAddressFromString("00:1a:7D:da:71:13");
    ASSERT_TRUE(address);
    EXPECT_EQ(BTDeviceAddressToString(*address), "00:1A:7D:DA:71:13");
    for (const char* bad : {"", "00:1A:7D:DA:71", "00:1A:7D:DA:71:1G", "00-1A-7D-DA-71-13"})
        EXPECT_FALSE(BTDeviceAddressFromString(bad)) << bad;

    // Peers with a port; anything else in the list is passed over.
    ::setenv("TORVEL_OBEX_TCP_PEERS", "127.0.0.1:650,nohost,::1:7000,x:0", 1);
    std::vector<std::string> names;
    for (const BTDevice& device : BTKnownDevices())
        if (device.isTCPPeer())
            names.push_back(device.name());
    EXPECT_EQ(names, (std::vector<std::string>{"127.0.0.1:650", "::1:7000"}));
    EXPECT_TRUE(BTLocalControllerAvailable());
    EXPECT_TRUE(BTLocalControllerPoweredOn());
    EXPECT_EQ(BTWhyNoDevices(), "");
    const auto record = BTKnownDevices().back().serviceRecordForUUID16(kBTServiceClassOBEXObjectPush);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->transport, BTServiceRecord::Transport::TCP);
    EXPECT_EQ(record->port, 7000);
    ::unsetenv("TORVEL_OBEX_TCP_PEERS");

    // A session to a port where nothing listens fails at once, and says so.
    BTServiceRecord nowhere;
    nowhere.transport = BTServiceRecord::Transport::TCP;
    nowhere.host = "127.0.0.1";
    nowhere.port = 1;
    auto session = BTOBEXSession::withServiceRecord(nowhere);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->connect(0, 8000, {}, {}), kOBEXSessionTransportDiedError);
    EXPECT_EQ(session->availableCommandPayloadLength(kOBEXOpCodePut), 0u);
}
