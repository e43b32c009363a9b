#pragma once
// Tapelink's AV/C devices: the camcorders and decks on the IEEE 1394 bus,
// their AV/C command transactions, and their DV receive streams. A device
// controller lists the devices of one bus; what stands behind a device (a
// real node reached through libraw1394, libavc1394 and libiec61883, or the
// simulated camcorder of SimulatedDVCamcorder.h) is a bus backend, chosen
// when the controller is made.
//
// Devices stay allocated for the life of their controller: one that leaves
// the bus is only marked detached, so callers holding its address never
// reach freed memory.

#include "platform/tapelink/MPEG2Receiver.h"
#include "platform/tapelink/MPEG2Transmitter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tapelink {

inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CD);
inline constexpr IOReturn kIOReturnTimeout = static_cast<IOReturn>(0xE00002D6);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xE00002C7);
// A bus reset interrupted the transaction.
inline constexpr IOReturn kIOFireWireBusReset = static_cast<IOReturn>(0xE0008014);

// One received DV frame: its bytes and their count first, as the frame
// callbacks read them.
struct DVFrame {
    uint8_t* data;
    uint32_t length;
    uint32_t index; // the receiver's buffer number
};

// Messages of a DV receiver's frame callback.
enum : uint32_t {
    kDVFrameReceivedSuccessfully = 0,
    kDVFrameDropped = 1,
    kDVFrameCorrupted = 2,
    kDVFrameWrongMode = 3, // frames of a lower resolution than the receiver delivers
};

using DVFrameReceivedProc = IOReturn (*)(uint32_t message, DVFrame* frame, void* refCon);
using DVReceiverMessageProc = void (*)(uint32_t message, uint32_t param1, uint32_t param2, void* refCon);

class AVCDevice;
class AVCDeviceCommandInterface;
class AVCDeviceController;

// A DV receiver: a fixed set of frame buffers that the device fills on a
// thread of the bus. Each frame is handed to the frame callback and stays
// the owner's until releaseFrame; a frame arriving while every buffer is
// out is dropped. A callback answer other than success hands the buffer
// straight back.
class DVReceiver {
public:
    static constexpr uint32_t kMaxFrameBytes = 160000;

    DVReceiver(DVFrameReceivedProc frameProc, void* frameRefCon, DVReceiverMessageProc messageProc,
               void* messageRefCon, uint32_t frameBufferCount);
    DVReceiver(const DVReceiver&) = delete;
    DVReceiver& operator=(const DVReceiver&) = delete;

    // kIOReturnBadArgument for a frame that is not one of this receiver's
    // buffers or is not out.
    IOReturn releaseFrame(DVFrame* frame);

    // Called by the bus backend on its thread: copies the bytes into a free
    // buffer and hands it on; false when the frame was dropped.
    bool deliverFrame(const uint8_t* bytes, uint32_t length);
    void deliverMessage(uint32_t message);

    uint32_t framesOut() const;
    uint64_t framesDropped() const { return dropped_.load(); }
    uint32_t frameBufferCount() const { return static_cast<uint32_t>(frames_.size()); }

private:
    DVFrameReceivedProc frameProc_;
    void* frameRefCon_;
    DVReceiverMessageProc messageProc_;
    void* messageRefCon_;
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<DVFrame> frames_;
    std::vector<bool> out_;
    std::atomic<uint64_t> dropped_{0};
};

// A DV transmitter: the frames a device records or shows come from its
// supply callback, which the bus calls at tape pace on a thread of its own,
// one whole frame (120000 bytes for 525/60, 144000 for 625/50) into the
// buffer it gives. The callback may wait for its frame; answering false
// sends nothing for that frame period.
using DVFrameSupplyProc = bool (*)(uint8_t* buffer, uint32_t length, void* refCon);

class DVTransmitter {
public:
    DVTransmitter(bool pal, DVFrameSupplyProc supplyProc, void* refCon)
        : pal_(pal), supplyProc_(supplyProc), refCon_(refCon)
    {
    }
    DVTransmitter(const DVTransmitter&) = delete;
    DVTransmitter& operator=(const DVTransmitter&) = delete;
    bool isPal() const { return pal_; }
    uint32_t frameBytes() const { return pal_ ? 144000u : 120000u; }
    double framesPerSecond() const { return pal_ ? 25.0 : 30000.0 / 1001.0; }
    // Called by the bus backend: false when no frame goes out.
    bool supplyFrame(uint8_t* buffer)
    {
        const bool sent = supplyProc_ != nullptr && supplyProc_(buffer, frameBytes(), refCon_);
        if (sent)
            ++supplied_;
        return sent;
    }
    uint64_t framesSupplied() const { return supplied_.load(); }

private:
    bool pal_;
    DVFrameSupplyProc supplyProc_;
    void* refCon_;
    std::atomic<uint64_t> supplied_{0};
};

// A stream of a device: a DV receiver from its output, or an MPEG-2
// transmitter into its input; and whether it runs.
struct AVCDeviceStream {
    AVCDevice* device = nullptr;
    std::unique_ptr<DVReceiver> pDVReceiver;
    std::unique_ptr<MPEG2Transmitter> pMPEGTransmitter;
    bool running = false;
};

// What stands behind one device: the node's answers to AV/C commands and
// its DV output.
class AVCDeviceBackend {
public:
    virtual ~AVCDeviceBackend() = default;
    virtual IOReturn open() = 0;
    virtual void close() = 0;
    // One AV/C transaction: `command` bytes out, the response into
    // `response` (its room in *responseLength, the bytes given back on
    // return). A silent node answers kIOReturnTimeout.
    virtual IOReturn command(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                             uint32_t* responseLength) = 0;
    // Starts or stops the node's DV output into the receiver; only one
    // receiver at a time.
    virtual IOReturn startDVOutput(DVReceiver* receiver) = 0;
    virtual void stopDVOutput(DVReceiver* receiver) = 0;
    // Starts or stops the DV stream into the node's input plug; only one
    // transmitter at a time. Nodes that take no input answer unsupported.
    virtual IOReturn startDVInput(DVTransmitter*) { return kIOReturnUnsupported; }
    virtual void stopDVInput(DVTransmitter*) {}
    // Starts or stops an MPEG-2 transport stream into the node's input plug
    // (the backend starts the transmitter with what takes its packets);
    // only one at a time. Nodes that take no such input answer unsupported.
    virtual IOReturn startMPEGInput(MPEG2Transmitter*) { return kIOReturnUnsupported; }
    virtual void stopMPEGInput(MPEG2Transmitter*) {}
};

// What the discovery learns of a device.
struct AVCDeviceCapabilities {
    bool hasAVCCapability = false;  // answers AV/C commands
    bool supportsFCP = false;       // a tape subunit was found
    bool isMPEGDevice = false;      // delivers an MPEG-2 transport stream (HDV)
    uint8_t dvMode = 0;             // DV signal mode: bit 7 set for 625/50
    uint8_t mpegMode = 0;           // MPEG signal mode of an HDV device
    uint64_t guid = 0;              // the node's unique identifier (0 on the simulated bus)
};

class AVCDevice {
public:
    AVCDevice(std::string name, std::unique_ptr<AVCDeviceBackend> backend, const AVCDeviceCapabilities& capabilities);
    ~AVCDevice();
    AVCDevice(const AVCDevice&) = delete;
    AVCDevice& operator=(const AVCDevice&) = delete;

    const std::string& deviceName() const { return name_; }
    bool isAttached() const { return attached_.load(); }
    bool capabilitiesDiscovered() const { return discovered_.load(); }
    const AVCDeviceCapabilities& capabilities() const { return capabilities_; }
    bool hasAVCCapability() const { return capabilities_.hasAVCCapability; }
    bool supportsFCP() const { return capabilities_.supportsFCP; }
    bool isMPEGDevice() const { return capabilities_.isMPEGDevice; }
    uint8_t dvMode() const { return capabilities_.dvMode; }
    uint8_t mpegMode() const { return capabilities_.mpegMode; }

    bool isOpened() const { return opened_.load(); }
    // kIOReturnNoDevice once detached; opening an open device succeeds.
    IOReturn openDevice();
    IOReturn closeDevice();
    IOReturn discoverAVCDeviceCapabilities();

    // kIOReturnNotOpen while the device is not open.
    IOReturn AVCCommand(const uint8_t* command, uint32_t commandLength, uint8_t* response, uint32_t* responseLength);

    // A DV receive stream on an output plug of the device. The numeric
    // parameters are the framework's buffer geometry (cycles per segment,
    // segments), the DV mode and the number of frame buffers (at least 1).
    AVCDeviceStream* CreateDVReceiverForDevicePlug(uint32_t plug, DVFrameReceivedProc frameProc, void* frameRefCon,
                                                   DVReceiverMessageProc messageProc, void* messageRefCon,
                                                   StringLogger* logger, uint32_t cyclesPerSegment,
                                                   uint32_t numSegments, uint8_t dvMode, uint32_t numFrameBuffers);
    // An MPEG-2 transmit stream into an input plug of an MPEG device: the
    // pull and message callbacks run on the stream's thread once it is
    // started; the tuning values are MPEG2Transmitter's. Null for a DV
    // device or one that is gone.
    AVCDeviceStream* CreateMPEGTransmitterForDevicePlug(uint32_t plug, MPEG2TransmitterPullProc pullProc,
                                                        void* pullRefCon, MPEG2TransmitterMessageProc messageProc,
                                                        void* messageRefCon, StringLogger* logger,
                                                        uint32_t segmentMicroseconds, uint32_t packetsPerCycle,
                                                        uint32_t segmentsAhead, uint32_t programCycles);
    IOReturn StartAVCDeviceStream(AVCDeviceStream* stream);
    IOReturn StopAVCDeviceStream(AVCDeviceStream* stream);
    IOReturn DestroyAVCDeviceStream(AVCDeviceStream* stream);

    // The DV stream from this machine into the device's input plug: the
    // transmitter stays the caller's and must outlive the stream, which
    // stops on StopDVTransmit or when the device is detached.
    IOReturn StartDVTransmit(DVTransmitter* transmitter);
    IOReturn StopDVTransmit(DVTransmitter* transmitter);

    // The bus's side: the node left (its active command interfaces and its
    // controller's message handler are told the service terminated) or came
    // back (the handler is told it resumed).
    void setAttached(bool attached);
    // A message of this device to its active command interfaces and to its
    // controller's message handler, on the calling thread. A node may send
    // the same message more than once.
    void postMessage(uint32_t messageType);
    void addCommandInterface(AVCDeviceCommandInterface* interface);
    void removeCommandInterface(AVCDeviceCommandInterface* interface);

private:
    std::string name_;
    std::unique_ptr<AVCDeviceBackend> backend_;
    AVCDeviceCapabilities capabilities_;
    std::atomic<bool> attached_{true};
    std::atomic<bool> discovered_{false};
    std::atomic<bool> opened_{false};
    std::mutex mutex_; // one transaction and one stream change at a time
    std::mutex interfacesMutex_;
    std::vector<AVCDeviceCommandInterface*> interfaces_;
    AVCDeviceController* controller_ = nullptr; // set once, when the controller takes the device
    friend class AVCDeviceController;
};

// Device messages delivered to an active command interface.
inline constexpr uint32_t kIOMessageServiceIsTerminated = 0xE0000010;
inline constexpr uint32_t kIOMessageServiceIsSuspended = 0xE0000020;
inline constexpr uint32_t kIOMessageServiceIsResumed = 0xE0000030;
inline constexpr uint32_t kIOMessageServiceIsRequestingClose = 0xE0000100;

class AVCDeviceCommandInterface;
using AVCDeviceMessageProc = IOReturn (*)(AVCDeviceCommandInterface* interface, uint32_t messageType,
                                          void* messageArgument, void* refCon);

// The AV/C command interface of a device that another component (the
// camera export) holds open: the same transactions as the device's own,
// and, while active, the device's messages (the device going away) on the
// thread that saw them.
class AVCDeviceCommandInterface {
public:
    explicit AVCDeviceCommandInterface(AVCDevice* device) : device_(device) {}
    ~AVCDeviceCommandInterface();
    AVCDeviceCommandInterface(const AVCDeviceCommandInterface&) = delete;
    AVCDeviceCommandInterface& operator=(const AVCDeviceCommandInterface&) = delete;
    IOReturn AVCCommand(const uint8_t* command, uint32_t commandLength, uint8_t* response, uint32_t* responseLength)
    {
        return device_ == nullptr ? kIOReturnNoDevice
                                  : device_->AVCCommand(command, commandLength, response, responseLength);
    }
    // Opens the device when it is not open; kIOReturnNoDevice for a device
    // that is gone.
    IOReturn activateWithMessageCallback(AVCDeviceMessageProc proc, void* refCon);
    void deactivate();
    AVCDevice* device() const { return device_; }
    void deliverMessage(uint32_t messageType);

private:
    AVCDevice* device_;
    std::mutex mutex_;
    AVCDeviceMessageProc proc_ = nullptr;
    void* refCon_ = nullptr;
    bool active_ = false;
};

// Which bus a controller lists.
enum class AVCBusBackend {
    kAutomatic, // the 1394 adapter when one is present, else the simulated bus
    kSimulated, // the simulated bus only
    kRaw1394,   // the 1394 adapters through libraw1394
};

// "simulated", "raw1394" or anything else (automatic).
AVCBusBackend AVCBusBackendFromSetting(const std::string& setting);
// Whether the machine has a 1394 adapter that libraw1394 can reach.
bool Raw1394AdapterPresent();

class AVCDeviceController {
public:
    explicit AVCDeviceController(AVCBusBackend backend = AVCBusBackend::kAutomatic);
    ~AVCDeviceController();
    AVCDeviceController(const AVCDeviceController&) = delete;
    AVCDeviceController& operator=(const AVCDeviceController&) = delete;

    // The bus actually used (never kAutomatic).
    AVCBusBackend backend() const { return backend_; }

    // The devices, attached or not, in the order the bus found them.
    std::vector<AVCDevice*> devices();
    // Looks at the bus again: new nodes are added, gone ones detached.
    void rescan();
    // Adds a device (the simulated bus's camcorders); the controller owns it.
    AVCDevice* addDevice(std::unique_ptr<AVCDevice> device);

    // Who hears of a bus reset (the device manager); called on the thread
    // that saw the reset. Null stops the notices.
    void setBusResetHandler(std::function<void()> handler);
    // The bus was reset: the handler is told.
    void busReset();
    // Who hears each device's messages (the device manager): the device and
    // the message, on the thread that saw it. Null stops them.
    using DeviceMessageHandler = std::function<void(AVCDevice* device, uint32_t messageType)>;
    void setDeviceMessageHandler(DeviceMessageHandler handler);
    void deviceMessage(AVCDevice* device, uint32_t messageType);

private:
    AVCBusBackend backend_;
    std::mutex scanMutex_; // one rescan at a time
    std::mutex mutex_;
    std::vector<std::unique_ptr<AVCDevice>> devices_;
    std::function<void()> busResetHandler_;
    DeviceMessageHandler deviceMessageHandler_;
};

// The AV/C nodes of every 1394 adapter's bus (defined in Raw1394Bus.cpp),
// as devices with their tape-subunit capabilities; `present` receives the
// unique identifiers of every AV/C node seen, and nodes whose identifier is
// in `known` are not made again.
std::vector<std::unique_ptr<AVCDevice>> Raw1394ScanBus(const std::vector<uint64_t>& known,
                                                       std::vector<uint64_t>* present);

} // namespace Tapelink
