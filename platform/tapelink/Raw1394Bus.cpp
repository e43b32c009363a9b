// The real IEEE 1394 bus: AV/C nodes found through libraw1394 and their
// configuration ROMs, AV/C transactions through libavc1394, and DV
// reception through libiec61883's frame interface on a channel that a
// plug connection sets up.
#include "platform/tapelink/AVCDevice.h"

#include <libavc1394/avc1394.h>
#include <libavc1394/rom1394.h>
#include <libiec61883/iec61883.h>
#include <libraw1394/raw1394.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <thread>
#include <vector>

namespace Tapelink {
namespace {

// Opens a handle on one port; null when libraw1394 or the port is missing.
raw1394handle_t OpenPort(int port)
{
    // The new handle belongs to no port until raw1394_set_port() binds it. The caller owns the
    // result and must destroy it.
    raw1394handle_t handle = raw1394_new_handle();
    if (handle == nullptr)
        return nullptr;
    if (raw1394_set_port(handle, port) < 0) {
        raw1394_destroy_handle(handle);
        return nullptr;
    }
    return handle;
}

int PortCount()
{
    raw1394handle_t handle = raw1394_new_handle();
    if (handle == nullptr)
        return 0;
    raw1394_portinfo ports[16];
    const int count = raw1394_get_port_info(handle, ports, 16);
    raw1394_destroy_handle(handle);
    // An error comes back as a negative count and is turned into no ports, so the callers' loops
    // simply do not run.
    return std::max(count, 0);
}

// One node of one port, found again by its unique identifier after a bus
// reset renumbers the nodes.
class Raw1394Backend : public AVCDeviceBackend {
public:
    // Only stores the port and identifier. open(), startDVOutput() and startDVInput() each open a
    // handle of their own.
    Raw1394Backend(int port, uint64_t guid) : port_(port), guid_(guid) {}
    ~Raw1394Backend() override
    {
        if (transmitting_ != nullptr)
            stopDVInput(transmitting_);
        close();
    }

    IOReturn open() override
    {
        if (handle_ != nullptr)
            return kIOReturnSuccess;
        handle_ = OpenPort(port_);
        if (handle_ == nullptr)
            return kIOReturnNoDevice;
        // A port can open while the device is gone, so opening succeeds only if the identifier is
        // found on the bus. On failure the handle is closed again, which lets a later open() try
        // afresh.
        if (findNode() < 0) {
            close();
            return kIOReturnNoDevice;
        }
        return kIOReturnSuccess;
    }

    void close() override
    {
        if (handle_ != nullptr) {
            avc1394_transaction_block_close(handle_);
            raw1394_destroy_handle(handle_);
            handle_ = nullptr;
        }
    }

    IOReturn command(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                     uint32_t* responseLength) override
    {
        if (handle_ == nullptr)
            return kIOReturnNotOpen;
        // Looked up for every command, because the number found at open() may belong to another
        // device after a bus reset.
        const int node = findNode();
        if (node < 0)
            return kIOReturnNoDevice;
        // AV/C frames travel as big-endian quadlets.
        quadlet_t request[128] = {};
        // Rounds up to whole quadlets and caps at 128, so a command carries at most 512 bytes. 6
        // bytes take 2 quadlets, and the last two bytes stay zero.
        const uint32_t quadlets = std::min<uint32_t>((commandLength + 3) / 4, 128);
        // Byte 0 goes to bits 31-24 and byte 3 to bits 7-0, whatever the host's byte order.
        for (uint32_t i = 0; i < commandLength && i < quadlets * 4; ++i)
            request[i / 4] |= static_cast<quadlet_t>(command[i]) << (24 - 8 * (i % 4));
        unsigned int answeredQuadlets = 0;
        // 0xFFC0 is the local bus in a 16-bit node address, so node 2 becomes 0xFFC2. The last
        // argument limits the retries.
        quadlet_t* answer = avc1394_transaction_block2(handle_, static_cast<nodeid_t>(0xFFC0 | node), request,
                                                       static_cast<int>(quadlets), &answeredQuadlets, 2);
        if (answer == nullptr)
            return errno == EAGAIN ? kIOFireWireBusReset : kIOReturnTimeout;
        // *responseLength is the buffer's capacity on entry and the bytes written on return. A
        // longer answer is cut to fit.
        const uint32_t bytes = std::min<uint32_t>(answeredQuadlets * 4, *responseLength);
        // The answer belongs to libavc1394, so it is copied out before the transaction is closed
        // below.
        for (uint32_t i = 0; i < bytes; ++i)
            response[i] = static_cast<uint8_t>(answer[i / 4] >> (24 - 8 * (i % 4)));
        *responseLength = bytes;
        avc1394_transaction_block_close(handle_);
        return kIOReturnSuccess;
    }

    IOReturn startDVOutput(DVReceiver* receiver) override
    {
        if (receiving_ != nullptr)
            return kIOReturnNotPermitted;
        // The stream gets its own handle, so its event loop does not run on the one command() uses
        // for transactions.
        streamHandle_ = OpenPort(port_);
        if (streamHandle_ == nullptr)
            return kIOReturnNoDevice;
        const int node = findNode();
        int outputPlug = -1, inputPlug = -1, bandwidth = 0;
        // Plugs passed as -1 let libiec61883 choose them, and it writes back the plugs and
        // bandwidth used. Here the device is the output side and this machine the input side.
        channel_ = node < 0 ? -1
                            : iec61883_cmp_connect(streamHandle_, static_cast<nodeid_t>(0xFFC0 | node), &outputPlug,
                                                   raw1394_get_local_id(streamHandle_), &inputPlug, &bandwidth);
        if (channel_ < 0)
            channel_ = 63; // a camcorder broadcasting without plug control
        // Kept because stopStream() must name the same plugs, channel and bandwidth to undo the
        // connection.
        outputPlug_ = outputPlug;
        inputPlug_ = inputPlug;
        bandwidth_ = bandwidth;
        // The reference passed along is the receiver itself, not this object; frameArrived() casts
        // it back to DVReceiver.
        frames_ = iec61883_dv_fb_init(streamHandle_, &Raw1394Backend::frameArrived, receiver);
        // stopStream() undoes whatever was set up so far. receiving_ is still null at this point,
        // so a later start is not refused.
        if (frames_ == nullptr || iec61883_dv_fb_start(frames_, channel_) != 0) {
            stopStream();
            return kIOReturnNoResources;
        }
        receiving_ = receiver;
        stop_ = false;
        thread_ = std::thread([this] { pump(); });
        return kIOReturnSuccess;
    }

    void stopDVOutput(DVReceiver* receiver) override
    {
        // A receiver that did not start the stream cannot stop it for the one that did.
        if (receiver != receiving_)
            return;
        // The thread must have ended before stopStream() runs, because pump() uses the handle that
        // it destroys. The flag is seen within one poll timeout, about 50 ms, once any running
        // callback returns.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        stopStream();
        receiving_ = nullptr;
    }

    // The stream into the node's input plug: connected by plug control when
    // the node has plugs, else broadcast on channel 63; each packet's DIF
    // blocks are cut from the frame the transmitter supplies, and a frame
    // period the transmitter leaves empty repeats the last frame, as a DV
    // output shows its picture still.
    // The supply is asked on the stream's own thread, which libiec61883
    // calls back for each packet.
    IOReturn startDVInput(DVTransmitter* transmitter) override
    {
        if (transmitting_ != nullptr)
            return kIOReturnNotPermitted;
        // Separate from the command and reception handles, so sending and receiving can each run
        // their own loop.
        xmitHandle_ = OpenPort(port_);
        if (xmitHandle_ == nullptr)
            return kIOReturnNoDevice;
        const int node = findNode();
        int outputPlug = -1, inputPlug = -1, bandwidth = 0;
        // The reverse of reception: this machine is the output side and the device the input side.
        xmitChannel_ = node < 0 ? -1
                                : iec61883_cmp_connect(xmitHandle_, raw1394_get_local_id(xmitHandle_), &outputPlug,
                                                       static_cast<nodeid_t>(0xFFC0 | node), &inputPlug, &bandwidth);
        if (xmitChannel_ < 0)
            xmitChannel_ = 63;
        xmitOutputPlug_ = outputPlug;
        xmitInputPlug_ = inputPlug;
        xmitBandwidth_ = bandwidth;
        // The size set here is what packetWanted() takes as the length of a frame, so it must
        // match what the transmitter supplies.
        xmitFrame_.assign(transmitter->frameBytes(), 0);
        xmitOffset_ = 0;
        xmitHasFrame_ = false;
        // Set before the stream starts, because packetWanted() reaches the transmitter through
        // this member.
        transmitting_ = transmitter;
        xmit_ = iec61883_dv_xmit_init(xmitHandle_, transmitter->isPal() ? 1 : 0, &Raw1394Backend::packetWanted, this);
        // stopTransmit() also clears transmitting_, so a failed start leaves the backend ready for
        // another try.
        if (xmit_ == nullptr || iec61883_dv_xmit_start(xmit_, xmitChannel_) != 0) {
            stopTransmit();
            return kIOReturnNoResources;
        }
        xmitStop_ = false;
        // Each loop iteration lets the library call packetWanted() on this thread. The 50 ms poll
        // timeout lets the loop see xmitStop_ even when the bus is silent.
        xmitThread_ = std::thread([this] {
            pollfd descriptor{raw1394_get_fd(xmitHandle_), POLLIN, 0};
            while (!xmitStop_) {
                if (poll(&descriptor, 1, 50) > 0)
                    raw1394_loop_iterate(xmitHandle_);
            }
        });
        return kIOReturnSuccess;
    }

    void stopDVInput(DVTransmitter* transmitter) override
    {
        if (transmitter != transmitting_)
            return;
        // Joined before stopTransmit(), which closes the stream and the handle that the thread's
        // loop works on.
        xmitStop_ = true;
        if (xmitThread_.joinable())
            xmitThread_.join();
        stopTransmit();
    }

private:
    static int packetWanted(unsigned char* data, int difBlocks, unsigned int, void* refCon)
    {
        auto* self = static_cast<Raw1394Backend*>(refCon);
        // A DIF block is 80 bytes, so 6 blocks make a packet of 480 bytes and a 120,000-byte frame
        // spans 250 packets.
        const size_t bytes = static_cast<size_t>(std::max(difBlocks, 0)) * 80;
        // Offset 0 marks a frame boundary, the only point where a new frame is asked for. A
        // picture is therefore never replaced halfway through.
        if (self->xmitOffset_ == 0 || self->xmitOffset_ >= self->xmitFrame_.size()) {
            // Filled apart from the current frame, so if the transmitter has none, the last frame
            // stays whole and is sent again.
            std::vector<uint8_t> next(self->xmitFrame_.size());
            if (self->transmitting_->supplyFrame(next.data())) {
                self->xmitFrame_.swap(next);
                self->xmitHasFrame_ = true;
            }
            self->xmitOffset_ = 0;
        }
        // The offset stays 0 here, so until the first frame arrives the transmitter is asked again
        // for each packet.
        if (!self->xmitHasFrame_) {
            // Nothing to show yet: blank blocks, which no device takes for a
            // picture (a negative answer would end the stream).
            std::memset(data, 0, bytes);
            return 0;
        }
        // Limits the copy to what is left of the frame, so it never reads beyond the buffer.
        const size_t take = std::min(bytes, self->xmitFrame_.size() - self->xmitOffset_);
        std::memcpy(data, self->xmitFrame_.data() + self->xmitOffset_, take);
        self->xmitOffset_ += take;
        // Wrapping to 0 makes the next packet ask for a new frame.
        if (self->xmitOffset_ >= self->xmitFrame_.size())
            self->xmitOffset_ = 0;
        return 0;
    }

    void stopTransmit()
    {
        // The order matters: the stream is closed first, then the plug connection is released, and
        // the handle both depend on is destroyed last. The null checks let this run after a start
        // that failed partway.
        if (xmit_ != nullptr) {
            iec61883_dv_close(xmit_);
            xmit_ = nullptr;
        }
        if (xmitHandle_ != nullptr) {
            // If the device has left the bus, or no input plug was set, there is nothing to
            // disconnect.
            const int node = findNode();
            if (node >= 0 && xmitInputPlug_ >= 0)
                iec61883_cmp_disconnect(xmitHandle_, raw1394_get_local_id(xmitHandle_), xmitOutputPlug_,
                                        static_cast<nodeid_t>(0xFFC0 | node), xmitInputPlug_, xmitChannel_,
                                        xmitBandwidth_);
            raw1394_destroy_handle(xmitHandle_);
            xmitHandle_ = nullptr;
        }
        // Cleared last, since packetWanted() uses it for as long as the stream exists; null also
        // permits the next startDVInput().
        transmitting_ = nullptr;
    }

    static int frameArrived(unsigned char* data, int length, int complete, void* refCon)
    {
        auto* receiver = static_cast<DVReceiver*>(refCon);
        // An incomplete or empty frame is not passed on; the receiver gets a corruption message in
        // its place. Returning 0 in both cases keeps the stream running.
        if (complete && length > 0)
            receiver->deliverFrame(data, static_cast<uint32_t>(length));
        else
            receiver->deliverMessage(kDVFrameCorrupted);
        return 0;
    }

    void pump()
    {
        // Frames are delivered from inside raw1394_loop_iterate(), so the receiver's callbacks run
        // on this thread. The 50 ms timeout bounds how long stop_ can go unseen on a silent bus.
        pollfd descriptor{raw1394_get_fd(streamHandle_), POLLIN, 0};
        while (!stop_) {
            if (poll(&descriptor, 1, 50) > 0)
                raw1394_loop_iterate(streamHandle_);
        }
    }

    void stopStream()
    {
        // Also used by a start that failed partway, so each part is checked before it is released.
        // Closing the frame stream comes first because it still uses the handle.
        if (frames_ != nullptr) {
            iec61883_dv_fb_close(frames_);
            frames_ = nullptr;
        }
        if (streamHandle_ != nullptr) {
            // Must come before the handle is destroyed, as it may be the only open one findNode()
            // can search with.
            const int node = findNode();
            if (node >= 0 && outputPlug_ >= 0)
                iec61883_cmp_disconnect(streamHandle_, static_cast<nodeid_t>(0xFFC0 | node), outputPlug_,
                                        raw1394_get_local_id(streamHandle_), inputPlug_, channel_, bandwidth_);
            raw1394_destroy_handle(streamHandle_);
            streamHandle_ = nullptr;
        }
    }

    // The node number that carries the identifier now, or -1.
    int findNode()
    {
        // Any open handle will do, as all are bound to the same port. Streams can therefore find
        // the device even if open() was never called.
        raw1394handle_t handle = handle_ != nullptr ? handle_ : streamHandle_ != nullptr ? streamHandle_ : xmitHandle_;
        if (handle == nullptr)
            return -1;
        const int nodes = raw1394_get_nodecount(handle);
        for (int node = 0; node < nodes; ++node) {
            if (rom1394_get_guid(handle, static_cast<nodeid_t>(node)) == guid_)
                return node;
        }
        return -1;
    }

    int port_;
    uint64_t guid_;
    raw1394handle_t handle_ = nullptr;
    raw1394handle_t streamHandle_ = nullptr;
    iec61883_dv_fb_t frames_ = nullptr;
    DVReceiver* receiving_ = nullptr;
    // A plug of -1 means none was set, and the disconnect is then skipped.
    int channel_ = -1, outputPlug_ = -1, inputPlug_ = -1, bandwidth_ = 0;
    // Atomic because the stopping thread writes it while pump() reads it without a lock.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    raw1394handle_t xmitHandle_ = nullptr;
    iec61883_dv_t xmit_ = nullptr;
    DVTransmitter* transmitting_ = nullptr;
    std::vector<uint8_t> xmitFrame_;
    // Bytes of xmitFrame_ already sent. While the stream runs, packetWanted() moves it without a
    // lock, so other threads must leave it alone until the thread is joined.
    size_t xmitOffset_ = 0;
    bool xmitHasFrame_ = false;
    int xmitChannel_ = -1, xmitOutputPlug_ = -1, xmitInputPlug_ = -1, xmitBandwidth_ = 0;
    std::atomic<bool> xmitStop_{false};
    std::thread xmitThread_;
};

} // namespace

bool Raw1394AdapterPresent() { return PortCount() > 0; }

// Returns devices only for identifiers not in `known`, while `present`, if given, receives every
// AV/C node seen. Comparing the two lists tells the caller which known devices have gone.
std::vector<std::unique_ptr<AVCDevice>> Raw1394ScanBus(const std::vector<uint64_t>& known,
                                                       std::vector<uint64_t>* present)
{
    std::vector<std::unique_ptr<AVCDevice>> found;
    const int ports = PortCount();
    for (int port = 0; port < ports; ++port) {
        raw1394handle_t handle = OpenPort(port);
        // A port that cannot be opened is skipped, so the others are still scanned.
        if (handle == nullptr)
            continue;
        const int nodes = raw1394_get_nodecount(handle);
        for (int node = 0; node < nodes; ++node) {
            rom1394_directory directory{};
            // A node whose configuration ROM cannot be read is passed over and does not appear in
            // `present` either.
            if (rom1394_get_directory(handle, static_cast<nodeid_t>(node), &directory) < 0)
                continue;
            if (rom1394_get_node_type(&directory) == ROM1394_NODE_TYPE_AVC) {
                AVCDeviceCapabilities capabilities;
                capabilities.guid = rom1394_get_guid(handle, static_cast<nodeid_t>(node));
                capabilities.hasAVCCapability = true;
                // Command support is judged by whether the node has a tape recorder subunit; an
                // AV/C node without one is still listed, with this flag false.
                capabilities.supportsFCP =
                    avc1394_check_subunit_type(handle, static_cast<nodeid_t>(node), AVC1394_SUBUNIT_TYPE_VCR) != 0;
                if (capabilities.supportsFCP) {
                    // The tape's output signal mode (bit 7 set for a 50 Hz
                    // system), so a 625/50 camcorder is not taken for 525/60.
                    const quadlet_t mode = avc1394_transaction(
                        handle, static_cast<nodeid_t>(node),
                        AVC1394_CTYPE_STATUS | AVC1394_SUBUNIT_TYPE_VCR | AVC1394_SUBUNIT_ID_0 |
                            AVC1394_VCR_COMMAND_OUTPUT_SIGNAL_MODE | 0xFF,
                        2);
                    // The low byte of the request is a 0xFF placeholder that the device replaces
                    // with its mode. It is taken only from a stable answer; otherwise dvMode keeps
                    // its default.
                    if (AVC1394_MASK_RESPONSE(mode) == AVC1394_RESPONSE_STABLE)
                        capabilities.dvMode = static_cast<uint8_t>(mode & 0xFF);
                }
                if (present != nullptr)
                    present->push_back(capabilities.guid);
                // Matched by identifier and not by node number, so a renumbered device is not
                // created twice.
                if (std::find(known.begin(), known.end(), capabilities.guid) == known.end()) {
                    // The label may be null, and it belongs to the directory freed below, so the
                    // name is copied into a string first.
                    std::string name = directory.label != nullptr ? directory.label : "";
                    // The backend gets the port and identifier, not this scan's handle, so the
                    // handle can be destroyed while the device lives on.
                    found.push_back(std::make_unique<AVCDevice>(
                        name, std::make_unique<Raw1394Backend>(port, capabilities.guid), capabilities));
                }
            }
            rom1394_free_directory(&directory);
        }
        raw1394_destroy_handle(handle);
    }
    return found;
}

} // namespace Tapelink
